// Any doubles as shape points (NaN, infinities, huge values, repeats, up to
// 70000 of them), circles and arcs, through every shape and every overlay
// renderer on the GL recorder, under a map status made of doubles too.
// Must always return.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/foundation/Log.h"
#include "sdk/overlays/OverlayGeometry.h"
#include "sdk/overlays/ZMKOverlayViews.h"
#include "tests/support/GLRecorder.h"

namespace {

// Reads the fuzz bytes as a stream. next() takes 8 bytes as a raw double, so any bit pattern
// passes through, including NaN and infinities, and it gives 0 once fewer than 8 bytes remain.
// byte() gives 0 when nothing is left, and neither reads past size.
struct Input {
  const uint8_t* data;
  size_t size;
  double next() {
    double v = 0;
    if (size >= 8) {
      std::memcpy(&v, data, 8);
      data += 8, size -= 8;
    }
    return v;
  }
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

// The geometry delegate for every view. A coordinate becomes the point (longitude, latitude), a
// point goes back as {y, x}, rects and map rects pass through field by field, any rect gives an
// empty region, and the map status is whatever the test writes into status.
class Status : public ZMKBaseView {
 public:
  CGPoint convertCoordinateToPoint(CLLocationCoordinate2D c, const UIView*) const override {
    return CGPointMake(c.longitude, c.latitude);
  }
  CLLocationCoordinate2D convertPointToCoordinate(CGPoint p, const UIView*) const override { return {p.y, p.x}; }
  ZMKRegion convertRectToRegion(const CGRect&, const UIView*) const override { return ZMKRegion(); }
  ZMKMapRect convertRectToMapRect(const CGRect& r, const UIView*) const override {
    return ZMKMapRectMake(r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  CGRect convertMapRectToRect(const ZMKMapRect& r, const UIView*) const override {
    return CGRectMake(r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  ZMMapStatus getIntenalMapStatus() const override { return status; }
  ZMMapStatus status;
};

// The polygon clipper's time grows with the crossings of a ring (its own
// fuzzer covers it): tessellated rings here are kept short.
constexpr uint64_t kTessellated = 256;

// Every renderer over a shape's points (the polygon view tessellates its own).
void Render(ZMKOverlayGLBasicView& view, const std::shared_ptr<ZMKOverlay>& overlay, ZMKMultiPoint& shape,
            bool dash) {
  view.strokeColor = UIColor::redColor();
  view.fillColor = UIColor::blueColor();
  view.lineWidth = 3;
  view.lineDash = dash;
  const ZMKMapPoint* p = shape.points();
  const uint64_t n = shape.pointCount();
  // Each renderer gets the same raw points and count; line and region calls run both ways of their
  // boolean flag.
  view.renderLines(p, n, view.strokeColor, view.lineWidth, false);
  view.renderLines(p, n, view.strokeColor, view.lineWidth, true);
  view.renderLines(p, n, std::nullopt, view.lineWidth, true, true);
  view.renderTexturedLines(p, n, view.lineWidth, view.strokeTextureID(), false);
  view.renderRegion(p, n, view.fillColor, true);
  view.renderRegion(p, n, view.fillColor, false);
  // Polygon views tessellate their own ring in glRender, so they are left out here. For other
  // shapes the count is capped, so 70000 points reach this call as 256.
  if (!dynamic_cast<ZMKPolygonView*>(&view)) view.renderATRegion(p, std::min(n, kTessellated), view.fillColor, false);
  (void)overlay->boundingMapRect();
  (void)overlay->coordinate();
  // With no point array the probe rect starts at x 0.
  if (overlay->respondsToIntersectsMapRect()) (void)overlay->intersectsMapRect(ZMKMapRectMake(p ? p[0].x : 0, 0, 10, 10));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The log sink is silenced once per process by the static initializer.
  static const bool quiet = [] {
    SystemLog::SetSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  // The recorder lives for the whole run and Clear at the end drops what each input recorded.
  static GLRecorder gl;
  ScopedGLDispatch use(&gl);
  Input in{data, size};
  auto status = std::make_shared<Status>();
  // The first five doubles make the map status (level, rotation, overlook, centre x and y); a
  // short input leaves the rest at 0.
  status->status.fLevel = in.next();
  status->status.fRotation = in.next();
  status->status.fOverlooking = in.next();
  status->status.ptCenter = ZMPoint{in.next(), in.next()};

  // Points: the doubles that are left, cycled up to the asked count.
  const uint8_t countKind = in.byte();
  std::vector<ZMKMapPoint> seed;
  while (in.size >= 16 && seed.size() < 64) seed.push_back(ZMKMapPoint{in.next(), in.next()});
  size_t count = seed.size();
  // A count byte of 0xFF asks for 70000 points, and 0xF0 to 0xFE ask for 1000 + 100 × (byte −
  // 0xF0), so 0xF3 gives 1300. Any other byte keeps the seed count.
  if (countKind == 0xFF) count = 70000;
  else if (countKind >= 0xF0) count = 1000 + 100 * size_t(countKind - 0xF0);
  std::vector<ZMKMapPoint> points;
  // An empty seed gives no points whatever the count.
  for (size_t i = 0; i < count && !seed.empty(); ++i) {
    ZMKMapPoint p = seed[i % seed.size()];
    // With 3 seeds and count 1000, point 7 is seed[1] with y raised by 2.
    if (count > seed.size()) p.y += double(i / seed.size());  // a long line, not one spot
    points.push_back(p);
  }

  auto line = ZMKPolyline::polylineWithPoints(points.data(), points.size());
  auto lineView = ZMKPolylineView::initWithPolyline(line);
  lineView->setGeometryDelegate(status);
  Render(*lineView, line, *line, true);
  lineView->glRender();

  auto polygon = ZMKPolygon::polygonWithPoints(points.data(), std::min<uint64_t>(points.size(), kTessellated));
  auto polygonView = ZMKPolygonView::initWithPolygon(polygon);
  polygonView->setGeometryDelegate(status);
  Render(*polygonView, polygon, *polygon, false);
  polygonView->glRender();  // tessellated once

  // a, b and c are the first three seeds, or zero points when there are fewer. They feed the
  // circle, rect, arc, ground and path inputs below.
  const ZMKMapPoint a = seed.size() > 0 ? seed[0] : ZMKMapPoint{}, b = seed.size() > 1 ? seed[1] : ZMKMapPoint{};
  const ZMKMapPoint c = seed.size() > 2 ? seed[2] : ZMKMapPoint{};
  // Centre from a and radius b.x; the setters then move it to (b.y, c.x) and give it radius c.y.
  auto circle = ZMKCircle::circleWithCenterCoordinate({a.x, a.y}, b.x);
  circle->setCoordinate({b.y, c.x});
  circle->setRadius(c.y);
  auto circleView = ZMKCircleView::initWithCircle(circle);
  circleView->setGeometryDelegate(status);
  Render(*circleView, circle, *circle, false);
  circleView->glRender();
  circleView->update3DView(float(a.x), float(a.y));
  // Origin a and size b as a rect; it is drawn through the existing circle view.
  auto rectCircle = ZMKCircle::circleWithMapRect(ZMKMapRectMake(a.x, a.y, b.x, b.y));
  Render(*circleView, rectCircle, *rectCircle, true);

  const ZMKMapPoint three[3] = {a, b, c};
  // The same three points go through the fixed three-point, counted and coordinate constructors.
  auto arc = ZMKArcline::arclineWithPoints(three);
  auto raw = ZMKArcline::initWithPoints(three, 3);
  const CLLocationCoordinate2D coords[3] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
  auto geoArc = ZMKArcline::initWithCoordinates(coords, 3);
  auto arcView = ZMKArclineView::initWithArcline(raw);
  arcView->setGeometryDelegate(status);
  // All three arcs are rendered on the view built for raw.
  for (const auto& shape : {arc, raw, geoArc}) Render(*arcView, shape, *shape, false);
  arcView->glRender();

  auto ground = ZMKGroundOverlay::groundOverlayWithBounds({{a.x, a.y}, {b.x, b.y}}, nullptr);
  ground->setAlpha(float(c.x));
  (void)ground->boundingMapRect();
  CLLocationCoordinate2D out[4];
  // Asks for four coordinates from index 0, exactly the size of out.
  ground->getCoordinates(out, 0, 4);

  // Path view over the polyline, with width, frame and conversions taken from raw doubles.
  auto path = std::make_shared<ZMKOverlayPathView>(line);
  path->setGeometryDelegate(status);
  path->lineWidth = c.x;
  path->setFrame(CGRectMake(a.x, a.y, b.x, b.y));
  (void)path->rectForMapRect(ZMKMapRectMake(a.x, a.y, b.x, b.y));
  (void)path->mapPointForPoint(CGPointMake(c.x, c.y));

  gl.Clear();
  return 0;
}
