// The overlay models: bounds, intersection, ground-overlay fields and
// notices, circle rings and three-point arcs.
#include "sdk/overlays/ZMKShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIImage.h"

namespace {

// Wraps a w×h PixelImage as an image at scale 1. Each call returns a new object, so two pictures
// of the same size still count as different icons in the notice test below.
std::shared_ptr<UIImage> Picture(int w, int h) {
  PixelImage p(w, h);
  return UIImage::imageWithCGImage(CGImage::fromPixels(p), 1);
}

// The system log's lines while it lives.
class LogCapture {
 public:
  // The constructor swaps in a sink that appends every logged line and keeps the sink it replaced.
  // The destructor puts that one back, so a capture sees only lines logged while it lives, and
  // nested captures must end in reverse order of creation.
  LogCapture() {
    previous_ = SystemLog::SetSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~LogCapture() { SystemLog::SetSink(previous_); }
  std::vector<std::string> lines;

 private:
  SystemLog::Sink previous_;
};

// Each field is checked on its own with an absolute tolerance. The default 1e-9 suits exact
// map-unit values, while arc bounds built from sampled angles pass 0.1.
void ExpectRect(const ZMKMapRect& r, double x, double y, double w, double h, double tol = 1e-9) {
  EXPECT_NEAR(r.origin.x, x, tol);
  EXPECT_NEAR(r.origin.y, y, tol);
  EXPECT_NEAR(r.size.width, w, tol);
  EXPECT_NEAR(r.size.height, h, tol);
}

double Dist(ZMKMapPoint a, ZMKMapPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TEST(ShapesTest, EmptyShapesHaveNullBoundsAndMeetNothing) {
  // A null point array with a count of 5 is expected to give zero points and a null points
  // pointer, so the null array wins over the count.
  auto line = ZMKPolyline::polylineWithPoints(nullptr, 5);
  auto polygon = ZMKPolygon::polygonWithCoordinates(nullptr, 0);
  for (ZMKOverlay* o : {static_cast<ZMKOverlay*>(line.get()), static_cast<ZMKOverlay*>(polygon.get())}) {
    const ZMKMapRect b = o->boundingMapRect();
    // An empty shape's bounds have an infinite origin on both axes, and its coordinate reads 0,0.
    EXPECT_TRUE(std::isinf(b.origin.x) && std::isinf(b.origin.y));
    EXPECT_EQ(o->coordinate().latitude, 0);
    EXPECT_EQ(o->coordinate().longitude, 0);
  }
  EXPECT_EQ(line->pointCount(), 0u);
  EXPECT_EQ(line->points(), nullptr);
  // Even a rect two billion units wide does not meet a line with no points.
  EXPECT_FALSE(line->intersectsMapRect(ZMKMapRectMake(-1e9, -1e9, 2e9, 2e9)));
  // The empty polygon reports that it does not answer the intersection query at all, rather than
  // answering no.
  EXPECT_FALSE(polygon->respondsToIntersectsMapRect());
}

TEST(ShapesTest, PolylineIntersectionByShapeOfItsBounds) {
  struct Case {
    const char* what;
    std::vector<ZMKMapPoint> points;
    ZMKMapRect query;
    bool meets;
  };
  // The cases pin how a line meets a rect by the shape of its bounds. Zero height or zero width is
  // treated as a segment, a lone point may sit on an edge, and bounds with area must overlap
  // strictly. In the first case the line starts at 10.7 yet meets a query ending at 10.5, so its
  // left edge is taken as its truncation, 10. In the second case the query ends at 9, short of 10
  // either way.
  const Case cases[] = {
      {"horizontal, truncated left edge", {{10.7, 5}, {20, 5}}, ZMKMapRectMake(10, 0, 0.5, 10), true},
      {"horizontal, left of the line", {{10.7, 5}, {20, 5}}, ZMKMapRectMake(5, 0, 4, 10), false},
      {"horizontal, above the rect", {{10, -1}, {20, -1}}, ZMKMapRectMake(0, 0, 30, 10), false},
      {"vertical", {{5, 10}, {5, 20}}, ZMKMapRectMake(0, 15, 10, 10), true},
      {"vertical, left of the rect", {{5, 10}, {5, 20}}, ZMKMapRectMake(6, 0, 10, 30), false},
      {"single point on the edge", {{5, 5}}, ZMKMapRectMake(5, 5, 1, 1), true},
      {"area, strict overlap", {{0, 0}, {10, 10}}, ZMKMapRectMake(5, 5, 10, 10), true},
      {"area, touching only", {{0, 0}, {10, 10}}, ZMKMapRectMake(10, 0, 10, 10), false},
  };
  for (const Case& c : cases) {
    auto line = ZMKPolyline::polylineWithPoints(c.points.data(), c.points.size());
    EXPECT_EQ(line->intersectsMapRect(c.query), c.meets) << c.what;
  }
}

TEST(ShapesTest, BoundsAreCachedAndCoordinatesReadBack) {
  const ZMKMapPoint pts[] = {{100, 200}, {300, 50}, {150, 400}};
  auto polygon = ZMKPolygon::polygonWithPoints(pts, 3);
  // The points span x 100..300 and y 50..400, giving origin 100,50 and size 200×350.
  ExpectRect(polygon->boundingMapRect(), 100, 50, 200, 350);
  const CLLocationCoordinate2D c[] = {{39.9, 116.4}, {39.95, 116.45}};
  auto line = ZMKPolyline::polylineWithCoordinates(c, 2);
  CLLocationCoordinate2D out[3] = {};
  // Start index 1 with a length of 5 on a two-point line copies only the second point into out[0];
  // out[1] and out[2] keep their zeros.
  line->getCoordinates(out, 1, 5);  // never past the last point
  EXPECT_NEAR(out[0].latitude, 39.95, 1e-4);
  EXPECT_EQ(out[1].latitude, 0);
  CLLocationCoordinate2D untouched{7, 7};
  // A start index equal to the point count copies nothing, so the 7 put in beforehand survives.
  line->getCoordinates(&untouched, 2, 1);
  EXPECT_EQ(untouched.latitude, 7);
}

TEST(ShapesTest, GroundOverlayFormsAlphaAndPictureNotices) {
  // The bounds give the north-east corner first, then the south-west; the corners below mix their
  // latitudes and longitudes.
  const ZMKCoordinateBounds b{{39.92, 116.42}, {39.90, 116.38}};
  auto g = ZMKGroundOverlay::groundOverlayWithBounds(b, Picture(4, 4));
  ASSERT_EQ(g->pointCount(), 4u);
  const ZMKMapPoint* p = g->points();
  const ZMKMapPoint nw = CoordinateToMapPoint({39.92, 116.38}), sw = CoordinateToMapPoint({39.90, 116.38});
  const ZMKMapPoint se = CoordinateToMapPoint({39.90, 116.42}), ne = CoordinateToMapPoint({39.92, 116.42});
  // The overlay's four points go north-west, south-west, south-east, north-east.
  for (auto [got, want] : {std::pair{p[0], nw}, {p[1], sw}, {p[2], se}, {p[3], ne}}) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
  }
  // Bounds run from the north-west corner to the south-east one, so se.y − nw.y is the positive
  // height: map y grows southward.
  ExpectRect(g->boundingMapRect(), nw.x, nw.y, se.x - nw.x, se.y - nw.y);
  EXPECT_FALSE(g->isCenterPt);
  EXPECT_TRUE(g->intersectsMapRect(ZMKMapRectMake(0, 0, 1, 1)));

  struct AlphaCase {
    float in, stored;
  };
  // Alpha is clamped into 0..1: 1.5 is stored as 1, −0.2 as 0, and 0.5 unchanged.
  for (AlphaCase c : {AlphaCase{1.5f, 1}, {-0.2f, 0}, {0.5f, 0.5f}}) {
    g->setAlpha(c.in);
    EXPECT_EQ(g->alpha(), c.stored) << c.in;
  }
  // An overlay made from the single north-east coordinate reads alpha 0.
  EXPECT_EQ(ZMKGroundOverlay::groundOverlayWithCoordinates(&b.northEast, 1)->alpha(), 0);

  int notices = 0;
  std::shared_ptr<ZMKGroundOverlay> told;
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  int observer = 0;
  // The observer is keyed by the address of a local int, and its handler captures locals by
  // reference. It must therefore be removed before the test returns, or a later update notice
  // would write to dead stack variables.
  center->addObserver(&observer, [&](const Notification& n) {
    ++notices;
    // The notice carries the overlay under "groundoverlay" as a shared pointer; any_cast throws if
    // the stored type differs, failing the test.
    told = std::any_cast<std::shared_ptr<ZMKGroundOverlay>>(n.userInfo.at("groundoverlay"));
  }, ZMKGroundOverlayUpdate);
  auto positioned = ZMKGroundOverlay::groundOverlayWithPosition({39.9, 116.4}, 15, CGPointMake(0.5, 0.5), nullptr);
  // Made from a position, zoom 15 and anchor 0.5,0.5 without a picture, the overlay is flagged as
  // centre-placed, unlike the one made from bounds.
  EXPECT_TRUE(positioned->isCenterPt);
  EXPECT_EQ(positioned->zoomLevel, 15);
  auto first = Picture(2, 2), second = Picture(2, 2);
  positioned->setIcon(first);   // the first picture: no notice
  positioned->setIcon(first);   // the same again: none
  EXPECT_EQ(notices, 0);
  // Only replacing a set picture with a different object sends the notice, and the notice names
  // this overlay.
  positioned->setIcon(second);  // a new picture: one
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(told, positioned);
  center->removeObserver(&observer);
}

TEST(CirclesTest, MapRectCircleIsAnchoredAtTheRectOrigin) {
  // A 100×50 rect gives radius 50, half its width. The ring's bounds are the 100×100 square from
  // the rect's origin, so the centre is 50,50 and the rect's height plays no part.
  auto c = ZMKCircle::circleWithMapRect(ZMKMapRectMake(0, 0, 100, 50));
  EXPECT_EQ(c->radius(), 50);
  ExpectRect(c->boundingMapRect(), 0, 0, 100, 100);
  const ZMKMapPoint* p = c->points();
  ASSERT_EQ(c->pointCount(), 361u);
  // Point i lies at angle i degrees: p[0] is the centre plus the radius on x, giving 100,50.
  EXPECT_EQ(p[0].x, 100);
  EXPECT_EQ(p[0].y, 50);
  // Plus sine: a quarter turn on lies south (y grows).
  EXPECT_NEAR(p[90].x, 50, 1e-3);
  EXPECT_NEAR(p[90].y, 100, 1e-3);
}

TEST(CirclesTest, MetreCircleStaysInMetresWhenMovedOrResized) {
  const CLLocationCoordinate2D tiananmen{39.9087, 116.3975};
  auto c = ZMKCircle::circleWithCenterCoordinate(tiananmen, 1000);
  // Built from a centre and radius the ring has 360 points, but after the move below it has 361;
  // both counts are pinned.
  ASSERT_EQ(c->pointCount(), 360u);
  // Every ring point is 1000 m from the centre.
  auto ringMetres = [](ZMKCircle& circle, size_t i) {
    const ZMKMapPoint* p = circle.points();
    // Distances are taken between latitude/longitude pairs, so the check is in metres whatever the
    // map scale there. GetDistanceByLL takes longitude before latitude.
    const CLLocationCoordinate2D a = MapPointToCoordinate(p[i]), o = circle.coordinate();
    return _zerva_vi::GetDistanceByLL(a.longitude, a.latitude, o.longitude, o.latitude);
  };
  EXPECT_NEAR(ringMetres(*c, 0), 1000, 10);
  const ZMKMapRect before = c->boundingMapRect();

  // Moved north: still 1000 m, bounds round the new centre.
  const CLLocationCoordinate2D north{45.0, 116.3975};
  c->setCoordinate(north);
  ASSERT_NE(c->points(), nullptr);
  ASSERT_EQ(c->pointCount(), 361u);
  for (size_t i : {size_t(0), size_t(90), size_t(200)}) EXPECT_NEAR(ringMetres(*c, i), 1000, 10) << i;
  const ZMKMapRect after = c->boundingMapRect();
  const ZMKMapPoint centre = CoordinateToMapPoint(north);
  // The new bounds' centre lies within one map unit of the new centre.
  EXPECT_NEAR(after.origin.x + after.size.width / 2, centre.x, 1);
  EXPECT_NEAR(after.origin.y + after.size.height / 2, centre.y, 1);
  EXPECT_GT(after.size.width, before.size.width);  // a metre is more map units further north
  // The first ring point lies half the bounds' width from the centre, so the bounds are the ring's
  // own square.
  EXPECT_NEAR(Dist(c->points()[0], centre), after.size.width / 2, 1);

  // Halving the radius in metres halves the ring's map width at the same centre.
  c->setRadius(500);
  EXPECT_NEAR(ringMetres(*c, 45), 500, 5);
  EXPECT_NEAR(c->boundingMapRect().size.width, after.size.width / 2, 1);

  // An unchanged value keeps the ring as it is.
  const ZMKMapPoint* ring = c->points();
  // Setting the same coordinate again must not rebuild the ring: the points pointer stays the
  // same.
  c->setCoordinate(north);
  EXPECT_EQ(c->points(), ring);
}

TEST(CirclesTest, CircleBeyondThePoleHasScaleZero) {
  // Latitude 91.5 is past the pole, so the metre-to-map scale is zero. The bounds have no width
  // and the ring collapses, with its first and last points equal.
  auto c = ZMKCircle::circleWithCenterCoordinate({91.5, 10}, 1000);
  const ZMKMapPoint* p = c->points();
  EXPECT_EQ(c->boundingMapRect().size.width, 0);
  EXPECT_EQ(p[0].x, p[359].x);
  EXPECT_EQ(p[0].y, p[359].y);
}

namespace {

// The smallest distance of q to any of the points.
double Nearest(const ZMKMapPoint* p, uint64_t n, ZMKMapPoint q) {
  // With no points the result stays 1e300, far above any tolerance used here.
  double best = 1e300;
  for (uint64_t i = 0; i < n; ++i) best = std::min(best, Dist(p[i], q));
  return best;
}

}  // namespace

TEST(ArcsTest, ArcsPassThroughTheirThreePointsWhereverTheStartLies) {
  const double cx = 1000, cy = 1000, r = 500;
  // Places a point at the given angle on a circle of radius 500 about 1000,1000. Positive angles
  // turn south because map y grows southward.
  auto on = [&](double deg) {
    const double a = deg * M_PI / 180;
    return ZMKMapPoint{cx + r * std::cos(a), cy + r * std::sin(a)};  // map frame: y south
  };
  struct Case {
    const char* what;
    double s, v, e;  // angles in the map frame
  };
  const Case cases[] = {
      {"start north of the centre", -100, -10, 60.5},
      {"start south of the centre", 120, 200, 300.5},
      {"start level with the centre (east)", 0, 60, 150.5},
      {"start level with the centre (west)", 180, 250, 330.5},
      {"the other way round", 60, -10, -100.5},
  };
  for (const Case& c : cases) {
    const ZMKMapPoint pts[3] = {on(c.s), on(c.v), on(c.e)};
    auto arc = ZMKArcline::arclineWithPoints(pts);
    const ZMKMapPoint* p = arc->points();
    const uint64_t n = arc->pointCount();
    ASSERT_GT(n, 2u) << c.what;
    // One point per whole degree of the sweep, plus one.
    double sweep = std::fmod(std::fabs(c.e - c.s) + 360, 360);
    // For −100 to 60.5 the sweep is 160.5, so 161 points are expected. For 120 to 300.5 it is
    // 180.5, giving 181.
    EXPECT_EQ(n, uint64_t(std::floor(sweep)) + 1) << c.what;
    // Sampling per whole degree misses the half-degree end. Each input point therefore need only
    // lie within one degree of arc, 500·π/180 ≈ 8.7 units, plus one unit, of some ring point.
    for (const ZMKMapPoint& q : pts) EXPECT_LT(Nearest(p, n, q), r * M_PI / 180 + 1) << c.what;
    for (uint64_t i = 0; i < n; ++i) EXPECT_TRUE(std::isfinite(p[i].x) && std::isfinite(p[i].y)) << c.what;
    // Which end of the list holds the start depends on the turning direction, so either end may
    // match it.
    const bool endsAtStart = Dist(p[0], pts[0]) < 1 || Dist(p[n - 1], pts[0]) < 1;
    EXPECT_TRUE(endsAtStart) << c.what;
    // The bounds are those of the whole circle, 500..1500 on both axes, not of the arc alone.
    ExpectRect(arc->boundingMapRect(), cx - r, cy - r, 2 * r, 2 * r, 0.1);
  }
}

TEST(ArcsTest, CounterClockwiseArcsStartAtTheirEnd) {
  // Counter-clockwise on a north-up map is decreasing angle in the map frame.
  const ZMKMapPoint pts[3] = {{1500, 1000}, {1000, 500}, {500, 1000}};  // east, north, west
  // East, north and west sit at 0, −90 and 180 degrees in the map frame.
  auto arc = ZMKArcline::arclineWithPoints(pts);
  EXPECT_TRUE(arc->isYouArc());
  // A half turn gives 181 points, and the list begins at the arc's end, the west point.
  ASSERT_EQ(arc->pointCount(), 181u);
  EXPECT_LT(Dist(arc->points()[0], pts[2]), 1);
}

TEST(ArcsTest, UnusableInputIsLoggedAndGivesNoPoints) {
  struct Case {
    std::vector<ZMKMapPoint> pts;
    const char* log;
  };
  // The first three cases put a zero coordinate in the start, the through point and the end in
  // turn. The next three repeat a point, and the last puts all three on one line. Each must log
  // exactly its own line.
  const Case cases[] = {
      {{{0, 5}, {1, 2}, {3, 4}}, "弧线绘制失败,弧线起点无效"},
      {{{1, 5}, {1, 0}, {3, 4}}, "弧线绘制失败,弧线途经点无效"},
      {{{1, 5}, {1, 2}, {0, 4}}, "弧线绘制失败,弧线终点无效"},
      {{{1, 5}, {1, 5}, {3, 4}}, "弧线绘制失败,弧线的起点和途经点是同一个点"},
      {{{1, 5}, {2, 2}, {1, 5}}, "弧线绘制失败,弧线的起点和终点是同一个点"},
      {{{1, 5}, {2, 2}, {2, 2}}, "弧线绘制失败,弧线的途经点和终点是同一个点"},
      {{{1, 1}, {2, 2}, {3, 3}}, "三点共线，无法构成一个圆!"},
  };
  for (const Case& c : cases) {
    // A new capture per case, so each sees only the line its own call logs.
    LogCapture log;
    auto arc = ZMKArcline::arclineWithPoints(c.pts.data());
    // Unusable input still yields an arc object, one with no points.
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->pointCount(), 0u) << c.log;
    ASSERT_EQ(log.lines.size(), 1u) << c.log;
    EXPECT_EQ(log.lines[0], c.log);
  }
  LogCapture log;
  const CLLocationCoordinate2D two[2] = {{39.9, 116.4}, {39.91, 116.41}};
  // Two coordinates and a null array with a count of three both give no points, and together they
  // log exactly one line.
  EXPECT_EQ(ZMKArcline::initWithCoordinates(two, 2)->pointCount(), 0u);
  EXPECT_EQ(ZMKArcline::initWithPoints(nullptr, 3)->pointCount(), 0u);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "需传入三个坐标点，才能唯一确定一个圆弧");
}

TEST(ArcsTest, PointsAtTheSidesOfTheCircleStayFinite) {
  // With the single-precision slopes and radius the end point's cosine
  // ratio comes out at 1.0005: unclamped, its angle and the sweep are NaN.
  const ZMKMapPoint pts[3] = {{32861296.359037526, 23114523.11306974},
                              {32860326.576635104, 23112514.55855943},
                              {32865456.258893833, 23112528.18610076}};
  auto arc = ZMKArcline::initWithPoints(pts, 3);
  ASSERT_GT(arc->pointCount(), 100u);
  for (uint64_t i = 0; i < arc->pointCount(); ++i)
    ASSERT_TRUE(std::isfinite(arc->points()[i].x) && std::isfinite(arc->points()[i].y)) << i;
  // The arc must still pass within 50 units of the end point, which lies near the side of the
  // circle.
  EXPECT_LT(Nearest(arc->points(), arc->pointCount(), pts[2]), 50);
}
