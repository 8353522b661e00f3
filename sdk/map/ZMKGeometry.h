#pragma once
// The public geometry of the map package: coordinates (degrees), map points
// of the flat world plane (north-west corner at (0, 0), y growing south) and
// coordinate regions, with the conversions between them and the engine's
// Mercator plane (y growing north). Pure functions; any thread.
#include <cmath>
#include <limits>

#include "engine/map/core/ZMTypes.h"
#include "engine/vi/vos/VTypes.h"
#include "platform/location/CLLocationManager.h"

struct ZMKMapPoint {
  double x = 0, y = 0;
};
struct ZMKMapSize {
  double width = 0, height = 0;
};
struct ZMKMapRect {
  ZMKMapPoint origin;
  ZMKMapSize size;
};
struct ZMKRegionSpan {
  double latitudeSpan = 0, longitudeSpan = 0;
};
struct ZMKRegion {
  CLLocationCoordinate2D center;
  ZMKRegionSpan span;
};

inline ZMKMapPoint ZMKMapPointMake(double x, double y) { return {x, y}; }
inline ZMKMapSize ZMKMapSizeMake(double w, double h) { return {w, h}; }
inline ZMKMapRect ZMKMapRectMake(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }
inline ZMKRegion ZMKRegionMake(CLLocationCoordinate2D c, ZMKRegionSpan s) { return {c, s}; }
inline ZMKRegionSpan ZMKRegionSpanMake(double lat, double lon) { return {lat, lon}; }

// The world: LLToMercator(180, 85) - LLToMercator(-180, -85).
extern const ZMKMapSize WorldMapSize;
extern const ZMKMapRect WorldMapRect;
// Origin at +infinity, size 0.
extern const ZMKMapRect NullMapRect;
// Half the world's width and height, truncated.
long long WorldHalfWidth();
long long WorldHalfHeight();

ZMKMapPoint CoordinateToMapPoint(CLLocationCoordinate2D c);
CLLocationCoordinate2D MapPointToCoordinate(ZMKMapPoint p);
bool MapRectIntersectsMapRect(const ZMKMapRect& a, const ZMKMapRect& b);
bool MapRectContainsMapPoint(const ZMKMapRect& r, ZMKMapPoint p);
ZMKMapRect MapRectAddMapPoint(const ZMKMapRect& r, ZMKMapPoint p);
ZMKRegion MapRectToRegion(const ZMKMapRect& r);
ZMKRegion MapRectToRegionByCorners(const ZMKMapRect& r);
ZMKMapRect RegionToMapRect(const ZMKRegion& region);
// Engine rects carry the north edge in top.
_zerva_vi::CVRect MapRectToEngineRect(const ZMKMapRect& r);
_zerva_vi::CVRect MapRectToEngineRectFlipped(const ZMKMapRect& r);
ZMKMapRect EngineRectToMapRect(const _zerva_vi::CVRect& r);

// An int of a double that C would truncate; saturates where C is undefined
// (non-finite or out of range).
int TruncInt(double v);
