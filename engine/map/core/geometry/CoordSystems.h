#pragma once
// Conversions between the engine's coordinate systems: WGS-84, the national
// offset system GCJ-02, the service's own longitude/latitude ("zv09ll") and
// map units (the service's Mercator metres), plus great-circle distances.
#include <cstdint>

#include "engine/vi/vos/VString.h"

namespace _zerva_vi {

// A pair of doubles: x is the longitude or map x, y the latitude or map y.
struct _VDPoint {
  double x;
  double y;
};

// Bound of map units in both axes.
constexpr double kMercatorBound = 20037508.342;

_VDPoint ConvertByFactors(_VDPoint p, const double c[10]);
_VDPoint LLToMercator(_VDPoint ll);
_VDPoint MercatorToLL(_VDPoint mc);

// 1, or 0 when out is null.
int Gcj02LLToZv09LL(_VDPoint in, _VDPoint* out);

// Result of a refused offset transform.
constexpr int kCoordinateOffsetFailed = -27137;

// WGS-84 to GCJ-02 in units of 1/3686400 degree. Keeps process-wide state
// (time base, previous positions, jitter generator) under a lock.
int ApplyCoordinateOffset(int init, uint32_t longitude, uint32_t latitude, int height, int week, uint32_t time,
                          uint32_t* outLongitude, uint32_t* outLatitude);
// Back to the start-up state (also forgets that "wgs84" was initialised).
void ResetCoordinateOffsetState();

double OffsetSeriesSin(double v);
double OffsetLongitudeTerm(double x, double y);
double OffsetLatitudeTerm(double x, double y);

// Map units of a point given in the named system ("zv09ll" or empty,
// "gcj02", "wgs84", any case); (0, 0) for any other name.
_VDPoint CoordTypeToMercator(const CVString& name, float longitude, float latitude);

double GetSphereDistance(double lon1, double lon2, double lat1, double lat2);
double GetDistanceByLL(double lon1, double lat1, double lon2, double lat2);
double GetDistanceByMercator(double x1, double y1, double x2, double y2);

}  // namespace _zerva_vi
