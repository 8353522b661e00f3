// Circles and three-point arcs: points computed from a centre and radius.
#include <algorithm>
#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/foundation/Log.h"
#include "sdk/overlays/OverlayGeometry.h"
#include "sdk/overlays/ZMKShapes.h"

namespace {

using overlay_geometry::Narrow;

constexpr float kTwoPi = 6.2831855f;

// The angle of whole degree j, formed in single precision.
double Theta(int j) { return double(float(j) * kTwoPi / 360.0f); }

// acos of a cosine ratio that rounding may push just past ±1.
float ClampedAcos(float ratio) {
  if (ratio > 1.0f) ratio = 1.0f;
  if (ratio < -1.0f) ratio = -1.0f;
  return std::acos(ratio);
}

// Any component that is exactly zero counts as invalid, so a point on the equator or at x = 0 is
// rejected.
bool HasZero(ZMKMapPoint p) { return p.x == 0 || p.y == 0; }
bool HasZero(CLLocationCoordinate2D c) { return c.latitude == 0 || c.longitude == 0; }
bool Same(ZMKMapPoint a, ZMKMapPoint b) { return a.x == b.x && a.y == b.y; }
bool Same(CLLocationCoordinate2D a, CLLocationCoordinate2D b) {
  return a.latitude == b.latitude && a.longitude == b.longitude;
}

template <class P>
bool Validate(const P* p) {
  const char* why = nullptr;
  if (HasZero(p[0])) why = "弧线绘制失败,弧线起点无效";
  else if (HasZero(p[1])) why = "弧线绘制失败,弧线途经点无效";
  else if (HasZero(p[2])) why = "弧线绘制失败,弧线终点无效";
  else if (Same(p[0], p[1])) why = "弧线绘制失败,弧线的起点和途经点是同一个点";
  else if (Same(p[0], p[2])) why = "弧线绘制失败,弧线的起点和终点是同一个点";
  else if (Same(p[1], p[2])) why = "弧线绘制失败,弧线的途经点和终点是同一个点";
  // The checks run in order, and only the first failure is logged.
  if (why) SystemLog::Write(why);
  return !why;
}

}  // namespace

// ---- ZMKCircle ----

double ZMKCircle::MetreScale(double latitude) {
  // NaN too: no scale.
  if (!(std::fabs(std::trunc(latitude)) <= 90)) return 0;
  // Gives map units per metre at this latitude: the mercator x span of 10 degrees of longitude
  // divided by their ground distance. A zero distance gives 0 instead of a division.
  const double x10 = _zerva_vi::LLToMercator({10, latitude}).x, x0 = _zerva_vi::LLToMercator({0, latitude}).x;
  const double d = _zerva_vi::GetDistanceByLL(0, latitude, 10, latitude);
  return d != 0 ? (x10 - x0) / d : 0;
}

// In metres mode the radius is converted at the centre's latitude; otherwise it is already in map
// units.
double ZMKCircle::ringRadius() const { return metres_ ? radius_ * MetreScale(coordinate_.latitude) : radius_; }

void ZMKCircle::updateBounds() {
  const ZMKMapPoint c = CoordinateToMapPoint(coordinate_);
  const double r = ringRadius();
  boundingMapRect_ = ZMKMapRectMake(c.x - r, c.y - r, 2 * r, 2 * r);
}

std::shared_ptr<ZMKCircle> ZMKCircle::circleWithCenterCoordinate(CLLocationCoordinate2D centre, double radiusMetres) {
  std::shared_ptr<ZMKCircle> c(new ZMKCircle());
  c->coordinate_ = centre;
  c->radius_ = radiusMetres;
  c->metres_ = true;
  const double r = c->ringRadius();
  const ZMKMapPoint m = CoordinateToMapPoint(centre);
  c->boundingMapRect_ = ZMKMapRectMake(m.x - r, m.y - r, 2 * r, 2 * r);
  // Builds 360 points from degree 1 to 360, without updateCircle's degree-0 point. invalidate_
  // stays false, so points() returns these until a setter changes something.
  c->points_.resize(360);
  for (int k = 0; k < 360; ++k) {
    const double t = Theta(k + 1);
    c->points_[size_t(k)] = ZMKMapPointMake(m.x + r * std::cos(t), m.y - r * std::sin(t));
  }
  return c;
}

std::shared_ptr<ZMKCircle> ZMKCircle::circleWithMapRect(const ZMKMapRect& rect) {
  std::shared_ptr<ZMKCircle> c(new ZMKCircle());
  // The radius is half the larger side, and the bounds are a square from the rect's origin: a 100
  // by 40 rect at (0, 0) gives r = 50, bounds (0, 0, 100, 100) and centre (50, 50).
  const double r = std::max(rect.size.width, rect.size.height) / 2;
  c->radius_ = r;
  c->metres_ = false;
  c->boundingMapRect_ = ZMKMapRectMake(rect.origin.x, rect.origin.y, 2 * r, 2 * r);
  const double cx = rect.origin.x + r, cy = rect.origin.y + r;
  c->coordinate_ = MapPointToCoordinate(ZMKMapPointMake(cx, cy));
  const double rf = double(Narrow(r));
  c->points_.resize(361);
  c->points_[0] = ZMKMapPointMake(cx + rf, cy);
  for (int j = 1; j <= 360; ++j)
    c->points_[size_t(j)] = ZMKMapPointMake(cx + rf * std::cos(Theta(j)), cy + rf * std::sin(Theta(j)));
  return c;
}

void ZMKCircle::setCoordinate(CLLocationCoordinate2D c) {
  // The comparison is exact, and an unchanged value keeps the points. A change recomputes the
  // bounds now and rebuilds the points on the next points() call.
  if (c.latitude == coordinate_.latitude && c.longitude == coordinate_.longitude) return;
  coordinate_ = c;
  invalidate_ = true;
  updateBounds();
}

void ZMKCircle::setRadius(double r) {
  if (r == radius_) return;
  radius_ = r;
  invalidate_ = true;
  updateBounds();
}

const ZMKMapPoint* ZMKCircle::points() {
  if (invalidate_) updateCircle();
  return ZMKMultiPoint::points();
}

void ZMKCircle::updateCircle() {
  const ZMKMapPoint c = CoordinateToMapPoint(coordinate_);
  const double r = double(Narrow(ringRadius()));
  points_.assign(361, ZMKMapPoint());
  // Builds 361 points, degree 0 through 360, so the ring comes back to its first point.
  points_[0] = ZMKMapPointMake(c.x + r, c.y);
  for (int j = 1; j <= 360; ++j)
    points_[size_t(j)] = ZMKMapPointMake(c.x + r * std::cos(Theta(j)), c.y - r * std::sin(Theta(j)));
  invalidate_ = false;
}

// ---- ZMKArcline ----

bool ZMKArcline::validateInputPoints(const ZMKMapPoint points[3]) { return points && Validate(points); }

bool ZMKArcline::validateInputCoordPoints(const CLLocationCoordinate2D coords[3]) {
  return coords && Validate(coords);
}

std::shared_ptr<ZMKArcline> ZMKArcline::arclineWithPoints(const ZMKMapPoint points[3]) {
  if (!validateInputPoints(points)) return std::shared_ptr<ZMKArcline>(new ZMKArcline());
  return initWithPoints(points, 3);
}

std::shared_ptr<ZMKArcline> ZMKArcline::arclineWithCoordinates(const CLLocationCoordinate2D coords[3]) {
  if (!validateInputCoordPoints(coords)) return std::shared_ptr<ZMKArcline>(new ZMKArcline());
  return initWithCoordinates(coords, 3);
}

std::shared_ptr<ZMKArcline> ZMKArcline::initWithPoints(const ZMKMapPoint* points, uint64_t count) {
  std::shared_ptr<ZMKArcline> arc(new ZMKArcline());
  // Null points or fewer than three give an empty arc with no log, whereas initWithCoordinates
  // logs when given one or two.
  if (points && count >= 3) arc->makeArc(points, false);
  return arc;
}

std::shared_ptr<ZMKArcline> ZMKArcline::initWithCoordinates(const CLLocationCoordinate2D* coords, uint64_t count) {
  std::shared_ptr<ZMKArcline> arc(new ZMKArcline());
  if (!coords || count == 0) return arc;
  if (count < 3) {
    SystemLog::Write("需传入三个坐标点，才能唯一确定一个圆弧");
    return arc;
  }
  const ZMKMapPoint p[3] = {CoordinateToMapPoint(coords[0]), CoordinateToMapPoint(coords[1]),
                            CoordinateToMapPoint(coords[2])};
  arc->makeArc(p, true);
  return arc;
}

bool ZMKArcline::calcArcCenterWithPoints(const ZMKMapPoint p[3], ZMKMapPoint* centre) {
  // The centre is where the perpendicular bisectors of S–V and V–E meet. For S = (0, 0), V = (1,
  // 1), E = (2, 0): k1 = -1, k2 = 1, and x = (0 - 0.5 - 1.5) / -2 = 1, y = 0, so the centre is (1,
  // 0) and the radius 1.
  const ZMKMapPoint S = p[0], V = p[1], E = p[2];
  const ZMKMapPoint M1{(S.x + V.x) / 2, (S.y + V.y) / 2}, M2{(V.x + E.x) / 2, (V.y + E.y) / 2};
  double x, y;
  if (S.y == V.y) {
    // A horizontal S–V has the vertical bisector x = M1.x; if V–E is horizontal too, the points
    // are collinear.
    if (V.y == E.y) return false;
    const double k = double(Narrow((E.x - V.x) / (E.y - V.y)));
    x = M1.x;
    y = M2.y - (M1.x - M2.x) * k;
  } else {
    const double k1 = double(Narrow(-(V.x - S.x) / (V.y - S.y)));
    if (E.y != V.y) {
      const double k2 = double(Narrow(-(E.x - V.x) / (E.y - V.y)));
      if (k1 == k2) return false;
      x = (M2.y - M1.y + M1.x * k1 - M2.x * k2) / double(Narrow(k1 - k2));
      y = k1 * (x - M1.x) + M1.y;
    } else {
      x = M2.x;
      y = (M2.x - M1.x) * k1 + M1.y;
    }
  }
  if (centre) *centre = ZMKMapPointMake(x, y);
  return true;
}

float ZMKArcline::calcArcRadiusWithArcPoint(ZMKMapPoint p, ZMKMapPoint c) {
  return Narrow(std::hypot(p.x - c.x, p.y - c.y));
}

namespace {

// Counter-clockwise from east on a north-up map (map y grows south).
float Psi(ZMKMapPoint p, ZMKMapPoint c, float r) {
  const float a = ClampedAcos(Narrow((p.x - c.x) / r));
  return p.y > c.y ? kTwoPi - a : a;
}

struct Angles {
  float a0, a1, a2;
};

Angles AnglesOf(const ZMKMapPoint p[3], ZMKMapPoint c, float r) {
  // The unwrapped angles satisfy a0 ≤ a1 ≤ a2, walking counter-clockwise from the start through
  // the via point to the end.
  Angles g{Psi(p[0], c, r), Psi(p[1], c, r), Psi(p[2], c, r)};
  // Each below 2π apart; NaN never loops.
  while (g.a1 < g.a0) g.a1 += kTwoPi;
  while (g.a2 < g.a1) g.a2 += kTwoPi;
  return g;
}

}  // namespace

float ZMKArcline::calcArcWithArcPoint(const ZMKMapPoint p[3], ZMKMapPoint c, float r) {
  const Angles g = AnglesOf(p, c, r);
  // s is that counter-clockwise walk. Past one turn it reaches the end before the via point, so 4π
  // - s is returned: start east (0), via west (π) and end north (π/2 + 2π) give 3π/2.
  float s = (g.a1 - g.a0) + (g.a2 - g.a1);
  if (s < kTwoPi) return s;
  if (s == kTwoPi) return 0;
  while (s > kTwoPi) s -= kTwoPi;
  return kTwoPi - s;
}

bool ZMKArcline::isYouArcWithArcPoint(const ZMKMapPoint p[3], ZMKMapPoint c, float r) {
  const Angles g = AnglesOf(p, c, r);
  // True when that walk stays within one turn, so the arc runs counter-clockwise; the result is
  // also kept in isYouArc_.
  isYouArc_ = g.a2 - g.a0 <= kTwoPi;
  return isYouArc_;
}

void ZMKArcline::makeArc(const ZMKMapPoint p[3], bool checkWorld) {
  ZMKMapPoint c;
  // With collinear input the arc keeps no points; a failed world check below leaves the bounds set
  // but no points.
  if (!calcArcCenterWithPoints(p, &c)) {
    SystemLog::Write("三点共线，无法构成一个圆!");
    return;
  }
  const float r = calcArcRadiusWithArcPoint(p[0], c);
  boundingMapRect_ = ZMKMapRectMake(c.x - r, c.y - r, 2.0 * r, 2.0 * r);
  if (checkWorld && (c.y - r < 0 || c.y + r > 40075452 || c.x - r < -268229528 || c.x + r > 349596928)) {
    SystemLog::Write("圆超出边界范围，画弧失败");
    return;
  }
  const float sweep = calcArcWithArcPoint(p, c, r);
  const bool you = isYouArcWithArcPoint(p, c, r);
  // There are n + 1 points for n whole degrees of sweep, as TruncInt gives it, and n is never
  // below 0.
  const int n = std::max(0, TruncInt(double(sweep * 360.0f / kTwoPi)));
  // A start level with the centre takes +acos, as one south of it does.
  const float a = ClampedAcos(Narrow((p[0].x - c.x) / r));
  // phi is measured in map coordinates with y growing south, so a start north of the centre takes
  // -acos.
  const float phi0 = p[0].y < c.y ? -a : a;
  points_.resize(size_t(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float t = n == 0 ? 0.0f : sweep * float(i) / float(n);
    // A counter-clockwise arc runs from phi0 - sweep up to phi0, so its points go from the end
    // back to the start; otherwise they run from the start. With the points above, the sweep is π
    // and phi0 = π, so the points run from (2, 0) through (1, 1) to (0, 0).
    const float phi = you ? phi0 - sweep + t : phi0 + t;
    points_[size_t(i)] = ZMKMapPointMake(c.x + r * std::cos(double(phi)), c.y + r * std::sin(double(phi)));
  }
}
