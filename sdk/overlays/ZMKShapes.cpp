/*
 * Builds and maintains the point shapes: polylines, polygons and ground overlays keep their
 * geometry as map points, converted once from coordinates, and cache a bounding rect that feeds
 * boundingMapRect, coordinate and the visibility test. Both point setters clear the cache before
 * storing anything, and pointBounds refills it on the next request. A ground overlay also carries
 * a picture, anchor and alpha, and announces a replaced picture through the notification centre.
 */
#include "sdk/overlays/ZMKShapes.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <map>
#include <string>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/overlays/OverlayGeometry.h"

namespace {

bool Finite(const ZMKMapRect& r) { return std::isfinite(r.origin.x) && std::isfinite(r.origin.y); }

// Centre of the rect as a coordinate, or {0,0} when its origin is not finite; e.g. origin
// (100,200) and size 40x60 give the map point (120,230).
CLLocationCoordinate2D CentreOf(const ZMKMapRect& r) {
  if (!Finite(r)) return CLLocationCoordinate2D{0, 0};
  return MapPointToCoordinate(ZMKMapPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2));
}

}  // namespace

// ---- ZMKMultiPoint ----

void ZMKMultiPoint::setPoints(const ZMKMapPoint* points, uint64_t count) {
  // The cache is reset before the input is checked, so null or zero-count input leaves an empty
  // shape with no stale bounds.
  points_.clear();
  boundingRect_ = NullMapRect;
  if (!points || count == 0) return;
  points_.assign(points, points + count);
}

void ZMKMultiPoint::setCoordinates(const CLLocationCoordinate2D* coords, uint64_t count) {
  points_.clear();
  boundingRect_ = NullMapRect;
  if (!coords || count == 0) return;
  points_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) points_.push_back(CoordinateToMapPoint(coords[i]));
}

void ZMKMultiPoint::getCoordinates(CLLocationCoordinate2D* out, uint64_t location, uint64_t length) const {
  if (!out || length == 0 || location >= points_.size()) return;
  // Clamps the copy to the stored points: with 5 points, location 3 and length 10, end is 3 +
  // min(10, 2) = 5 and two coordinates are written.
  const uint64_t end = location + std::min<uint64_t>(length, points_.size() - location);
  for (uint64_t i = location; i < end; ++i) *out++ = MapPointToCoordinate(points_[i]);
}

ZMKMapRect ZMKMultiPoint::pointBounds() {
  // A cached rect is reused only while its origin is finite; the setters store NullMapRect here on
  // every change.
  if (Finite(boundingRect_)) return boundingRect_;
  if (points_.empty()) return NullMapRect;
  // Starts as the zero-size rect at the first point and folds every point in through
  // MapRectAddMapPoint.
  ZMKMapRect r = ZMKMapRectMake(points_[0].x, points_[0].y, 0, 0);
  for (const ZMKMapPoint& p : points_) r = MapRectAddMapPoint(r, p);
  boundingRect_ = r;
  return r;
}

// ---- ZMKPolyline, ZMKPolygon ----

std::shared_ptr<ZMKPolyline> ZMKPolyline::polylineWithPoints(const ZMKMapPoint* points, uint64_t count) {
  auto line = std::make_shared<ZMKPolyline>();
  line->setPoints(points, count);
  return line;
}

std::shared_ptr<ZMKPolyline> ZMKPolyline::polylineWithCoordinates(const CLLocationCoordinate2D* coords,
                                                                  uint64_t count) {
  auto line = std::make_shared<ZMKPolyline>();
  line->setCoordinates(coords, count);
  return line;
}

CLLocationCoordinate2D ZMKPolyline::coordinate() const {
  // pointBounds is non-const because it fills the cache, hence the const_cast.
  return CentreOf(const_cast<ZMKPolyline*>(this)->pointBounds());
}

bool ZMKPolyline::intersectsMapRect(const ZMKMapRect& q) {
  if (points_.empty()) return false;
  const ZMKMapRect b = pointBounds();
  const double bx = b.origin.x, by = b.origin.y, bw = b.size.width, bh = b.size.height;
  const double x = q.origin.x, y = q.origin.y, w = q.size.width, h = q.size.height;
  // Only bounds with both width and height go to the general rect test; flat bounds are checked by
  // hand below.
  if (bw != 0 && bh != 0) return MapRectIntersectsMapRect(b, q);
  if (bw != 0) {  // a horizontal line
    // A horizontal line misses when its y is outside the query's vertical span or its right end,
    // through TruncInt, lies left of the query; otherwise it hits when its left end is not past
    // the query's right edge.
    if (by < y || by > y + h || TruncInt(bx + bw) < x) return false;
    return TruncInt(bx) <= x + w;
  }
  // A vertical line or a single point.
  if (bx < x || bx > x + w || TruncInt(by + bh) < y) return false;
  return TruncInt(by) <= y + h;
}

std::shared_ptr<ZMKPolygon> ZMKPolygon::polygonWithPoints(const ZMKMapPoint* points, uint64_t count) {
  auto polygon = std::make_shared<ZMKPolygon>();
  polygon->setPoints(points, count);
  return polygon;
}

std::shared_ptr<ZMKPolygon> ZMKPolygon::polygonWithCoordinates(const CLLocationCoordinate2D* coords,
                                                               uint64_t count) {
  auto polygon = std::make_shared<ZMKPolygon>();
  polygon->setCoordinates(coords, count);
  return polygon;
}

CLLocationCoordinate2D ZMKPolygon::coordinate() const {
  return CentreOf(const_cast<ZMKPolygon*>(this)->pointBounds());
}

// ---- ZMKGroundOverlay ----

std::shared_ptr<ZMKGroundOverlay> ZMKGroundOverlay::groundOverlayWithPosition(CLLocationCoordinate2D position,
                                                                              double zoomLevel, CGPoint anchor,
                                                                              const std::shared_ptr<UIImage>& icon) {
  auto g = std::make_shared<ZMKGroundOverlay>();
  g->zoomLevel = overlay_geometry::Narrow(zoomLevel);
  g->pt_ = position;
  g->anchor_ = anchor;
  g->icon_ = icon;
  g->isCenterPt = true;
  return g;
}

std::shared_ptr<ZMKGroundOverlay> ZMKGroundOverlay::groundOverlayWithBounds(const ZMKCoordinateBounds& bounds,
                                                                            const std::shared_ptr<UIImage>& icon) {
  auto g = std::make_shared<ZMKGroundOverlay>();
  g->bound_ = bounds;
  g->isCenterPt = false;
  g->icon_ = icon;
  const CLLocationCoordinate2D ne = bounds.northEast, sw = bounds.southWest;
  // Corners in the order north-west, south-west, south-east, north-east, so the point bounds cover
  // the whole picture.
  const CLLocationCoordinate2D corners[4] = {{ne.latitude, sw.longitude}, sw, {sw.latitude, ne.longitude}, ne};
  g->setCoordinates(corners, 4);
  return g;
}

std::shared_ptr<ZMKGroundOverlay> ZMKGroundOverlay::groundOverlayWithCoordinates(const CLLocationCoordinate2D* coords,
                                                                                 uint64_t count) {
  auto g = std::make_shared<ZMKGroundOverlay>();
  // The point-shape form keeps alpha at 0 instead of the default 1.
  g->alpha_ = 0;
  g->setCoordinates(coords, count);
  return g;
}

void ZMKGroundOverlay::setIcon(const std::shared_ptr<UIImage>& icon) {
  // Posts only when a picture was already set and the new one is a different pointer: the first
  // assignment and re-setting the same picture stay silent, while clearing a set picture posts.
  const bool changed = icon_ && icon != icon_;
  icon_ = icon;
  if (!changed) return;
  // weak_from_this gives null when the overlay is not owned by a shared_ptr; the notification then
  // carries a null overlay under "groundoverlay".
  std::shared_ptr<ZMKGroundOverlay> self = std::static_pointer_cast<ZMKGroundOverlay>(weak_from_this().lock());
  std::map<std::string, std::any> info;
  info["groundoverlay"] = self;
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKGroundOverlayUpdate, std::any(),
                                                                             std::move(info));
}

// Clamped to [0, 1]: 1.5 is stored as 1 and -0.2 as 0.
void ZMKGroundOverlay::setAlpha(float alpha) {
  // NaN counts as below: stored as 0.
  alpha_ = alpha > 1 ? 1.0f : (alpha >= 0 ? alpha : 0.0f);
}
