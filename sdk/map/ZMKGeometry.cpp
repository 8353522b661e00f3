/*
 * Defines the world plane's size and converts between coordinates, map points, regions and engine
 * rects. A map point is the engine's Mercator point shifted by half the world so that (0, 0) is
 * the north-west corner, with y flipped to grow south. Every conversion passes through TruncInt,
 * so map points move in whole Mercator units.
 */
#include "sdk/map/ZMKGeometry.h"

#include <algorithm>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VSaturate.h"

using _zerva_vi::_VDPoint;
using _zerva_vi::CVRect;

namespace {

// The world spans longitudes ±180 and latitudes ±85 in the engine's Mercator units.
ZMKMapSize ComputeWorldMapSize() {
  const _VDPoint ne = _zerva_vi::LLToMercator({180, 85});
  const _VDPoint sw = _zerva_vi::LLToMercator({-180, -85});
  return {ne.x - sw.x, ne.y - sw.y};
}

}  // namespace

// WorldHalfWidth and WorldHalfHeight recompute the size in their own function statics, so they do
// not depend on this global's initialisation order.
const ZMKMapSize WorldMapSize = ComputeWorldMapSize();
const ZMKMapRect WorldMapRect = {{0, 0}, WorldMapSize};
// An infinite origin intersects no rect and contains no point.
const ZMKMapRect NullMapRect = {{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
                                {0, 0}};

int TruncInt(double v) { return _zerva_vi::SaturateCast<int>(v); }

long long WorldHalfWidth() {
  // Computed once, on first call, and truncated toward zero.
  static const long long w2 = _zerva_vi::SaturateCast<long long>(ComputeWorldMapSize().width / 2);
  return w2;
}
long long WorldHalfHeight() {
  static const long long h2 = _zerva_vi::SaturateCast<long long>(ComputeWorldMapSize().height / 2);
  return h2;
}

ZMKMapPoint CoordinateToMapPoint(CLLocationCoordinate2D c) {
  const _VDPoint e = _zerva_vi::LLToMercator({c.longitude, c.latitude});
  // Mercator (1000, 2000) becomes map point (w2 + 1000, h2 - 2000); the sign of y flips because
  // north is up in Mercator.
  return {double(WorldHalfWidth() + TruncInt(e.x)), double(WorldHalfHeight() - TruncInt(e.y))};
}

CLLocationCoordinate2D MapPointToCoordinate(ZMKMapPoint p) {
  // This is the inverse, truncated to whole Mercator units before unprojecting.
  const _VDPoint e{double(TruncInt(p.x - double(WorldHalfWidth()))), double(TruncInt(double(WorldHalfHeight()) - p.y))};
  const _VDPoint ll = _zerva_vi::MercatorToLL(e);
  // ll carries longitude in x and latitude in y.
  return {ll.y, ll.x};
}

bool MapRectIntersectsMapRect(const ZMKMapRect& a, const ZMKMapRect& b) {
  const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  // Only a positive overlap counts, so rects that merely share an edge do not intersect. For (0,
  // 0, 10, 10) and (10, 0, 5, 5), w is 0 and the result is false.
  return w > 0 && h > 0;
}

bool MapRectContainsMapPoint(const ZMKMapRect& r, ZMKMapPoint p) {
  // Half-open: the west and north edges are inside, the east and south edges outside.
  return r.origin.x <= p.x && p.x < r.origin.x + r.size.width && r.origin.y <= p.y && p.y < r.origin.y + r.size.height;
}

ZMKMapRect MapRectAddMapPoint(const ZMKMapRect& r, ZMKMapPoint p) {
  const double x = std::min(r.origin.x, p.x), y = std::min(r.origin.y, p.y);
  // Rect (0, 0, 10, 10) plus point (15, -5) gives (0, -5, 15, 15).
  return {{x, y}, {std::max(r.origin.x + r.size.width, p.x) - x, std::max(r.origin.y + r.size.height, p.y) - y}};
}

ZMKRegion MapRectToRegion(const ZMKMapRect& r) {
  const CLLocationCoordinate2D a = MapPointToCoordinate(r.origin);
  const CLLocationCoordinate2D b = MapPointToCoordinate({r.origin.x + r.size.width, r.origin.y + r.size.height});
  // The centre is the unprojected middle of the map rect. Because Mercator is not linear in
  // latitude, it can differ from ByCorners, which averages the corner degrees. Since the origin is
  // the north corner, a.latitude - b.latitude is positive.
  return {MapPointToCoordinate({r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}),
          {a.latitude - b.latitude, b.longitude - a.longitude}};
}

ZMKRegion MapRectToRegionByCorners(const ZMKMapRect& r) {
  const CLLocationCoordinate2D a = MapPointToCoordinate(r.origin);
  const CLLocationCoordinate2D b = MapPointToCoordinate({r.origin.x + r.size.width, r.origin.y + r.size.height});
  return {{(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2},
          {a.latitude - b.latitude, b.longitude - a.longitude}};
}

ZMKMapRect RegionToMapRect(const ZMKRegion& g) {
  const _VDPoint nw = _zerva_vi::LLToMercator(
      {g.center.longitude - g.span.longitudeSpan / 2, g.center.latitude + g.span.latitudeSpan / 2});
  const _VDPoint se = _zerva_vi::LLToMercator(
      {g.center.longitude + g.span.longitudeSpan / 2, g.center.latitude - g.span.latitudeSpan / 2});
  // The north-west corner is passed first and the south-east corner second, in the same edge order
  // EngineRectToMapRect reads.
  return EngineRectToMapRect(CVRect(TruncInt(nw.x), TruncInt(nw.y), TruncInt(se.x), TruncInt(se.y)));
}

CVRect MapRectToEngineRect(const ZMKMapRect& r) {
  const double w2 = double(WorldHalfWidth()), h2 = double(WorldHalfHeight());
  // The north edge goes in top; the Flipped variant swaps top and bottom.
  return CVRect(TruncInt(r.origin.x - w2), TruncInt(h2 - r.origin.y), TruncInt(r.origin.x + r.size.width - w2),
                TruncInt(h2 - (r.origin.y + r.size.height)));
}

CVRect MapRectToEngineRectFlipped(const ZMKMapRect& r) {
  const double w2 = double(WorldHalfWidth()), h2 = double(WorldHalfHeight());
  return CVRect(TruncInt(r.origin.x - w2), TruncInt(h2 - (r.origin.y + r.size.height)),
                TruncInt(r.origin.x + r.size.width - w2), TruncInt(h2 - r.origin.y));
}

ZMKMapRect EngineRectToMapRect(const CVRect& r) {
  // In 64 bits: the engine's int sums wrap for rects near the world's edge.
  const long long w2 = WorldHalfWidth(), h2 = WorldHalfHeight();
  // Edges left -100, top 500, right 100, bottom 300 give origin (w2 - 100, h2 - 500) and size
  // 200×200.
  const long long x = w2 + r.left, y = h2 - r.top;
  return {{double(x), double(y)}, {double((w2 + r.right) - x), double((h2 - r.bottom) - y)}};
}
