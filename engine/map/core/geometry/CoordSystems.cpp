/*
 * Converts between longitude/latitude and the map's mercator coordinates using banded coefficient
 * tables, measures great-circle distances, and applies a stateful offset transform to raw
 * coordinates. The offset state lives in one global record behind g_offsetMutex.
 * ApplyCoordinateOffset and the wgs84 branch of CoordTypeToMercator both run OffsetLocked under
 * that mutex, and ResetCoordinateOffsetState returns the record to its defaults.
 * CoordTypeToMercator chains the steps: an optional offset, then Gcj02LLToZv09LL, then
 * LLToMercator.
 */
#include "engine/map/core/geometry/CoordSystems.h"

#include <cmath>
#include <mutex>

#include "engine/vi/vos/VSaturate.h"

namespace _zerva_vi {

namespace {

const double kLLBands[6] = {75, 60, 45, 30, 15, 0};
// Six rows of ten coefficients, one row per band of kLLBands. ConvertByFactors reads the first two
// for x, the next seven as a polynomial for y, and the last as the divisor of |y|.
const double kLLToMc[6][10] = {
    {-0.0015702102444, 111320.7020616939, 1704480524535203.0, -1.033898737604234e+16, 2.611266785660388e+16,
     -3.51496691766537e+16, 2.659570071840392e+16, -1.072501245418824e+16, 1800819912950474.0, 82.5},
    {0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316, 10774905663.51142,
     -15171875531.51559, 12053065338.62167, -5124939663.577472, 913311935.9512032, 67.5},
    {0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662, 79682215.47186455,
     -115964993.2797253, 97236711.15602145, -43661946.33752821, 8477230.501135234, 52.5},
    {0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245, 992013.7397791013,
     -1221952.21711287, 1340652.697009075, -620943.6990984312, 144416.9293806241, 37.5},
    {-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394, 6070.750963243378,
     54821.18345352118, 9540.606633304236, -2710.55326746645, 1405.483844121726, 22.5},
    {-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718, 0.46104986909093,
     2351.343141331292, 1.58060784298199, 8.77738589078284, 0.37238884252424, 7.45},
};

// The same layout for the reverse direction, with rows chosen by |y| against kMcBands. Example:
// |y| of 4000000 picks row 3, whose limit is 3481989.83.
const double kMcBands[6] = {12890594.86, 8362377.87, 5591021.0, 3481989.83, 1678043.12, 0.0};
const double kMcToLL[6][10] = {
    {1.410526172116255e-08, 8.98305509648872e-06, -1.9939833816331, 200.9824383106796, -187.2403703815547,
     91.6087516669843, -23.38765649603339, 2.57121317296198, -0.03801003308653, 17337981.2},
    {-7.435856389565537e-09, 8.983055097726239e-06, -0.78625201886289, 96.32687599759846, -1.85204757529826,
     -59.36935905485877, 47.40033549296737, -16.50741931063887, 2.28786674699375, 10260144.86},
    {-3.030883460898826e-08, 8.98305509983578e-06, 0.30071316287616, 59.74293618442277, 7.357984074871,
     -25.38371002664745, 13.45380521110908, -3.29883767235584, 0.32710905363475, 6856817.37},
    {-1.981981304930552e-08, 8.983055099779535e-06, 0.03278182852591, 40.31678527705744, 0.65659298677277,
     -4.44255534477492, 0.85341911805263, 0.12923347998204, -0.04625736007561, 4482777.06},
    {3.09191371068437e-09, 8.983055096812155e-06, 6.995724062e-05, 23.10934304144901, -0.00023663490511,
     -0.6321817810242, -0.00663494467273, 0.03430082397953, -0.00466043876332, 2555164.4},
    {2.890871144776878e-09, 8.983055095805407e-06, -3.068298e-08, 7.47137025468032, -3.53937994e-06,
     -0.02145144861037, -1.234426596e-05, 0.00010322952773, -3.23890364e-06, 826088.5},
};

// First band whose limit lies strictly below a; the last band for NaN.
int BandOf(const double bands[6], double a) {
  // Example: |lat| of 50 picks band 2, whose limit of 45 lies below it. Exactly 75 picks band 1,
  // because the limit must be strictly below. A value of 0 also falls through to band 5.
  for (int i = 0; i < 6; ++i)
    if (bands[i] < a) return i;
  return 5;
}

constexpr double kOffsetUnits = 3686400.0;
constexpr double kDegToRad = 0.0174532925199433;

// Holds the time and point of the last reset, a saved point, a counter that is 3 after
// initialisation, and the jitter state.
struct OffsetState {
  uint32_t resetTime = 0;
  uint32_t callTime = 0;
  double prevX = 0, prevY = 0;
  double savedX = 0, savedY = 0;
  double counter = 0;
  double jitter = 0;
  bool wgsInitialised = false;  // CoordTypeToMercator's first-call flag
};

std::mutex g_offsetMutex;
OffsetState g_offset;

double NextJitter(double& r) {
  // Advances r in place and returns it, so two calls in a row give two different values.
  r = r * 314159269.0 + 453806245.0;
  const double q = static_cast<double>(SaturateCast<int32_t>(r * 0.5));
  r = (r - 2.0 * q) * 0.5;
  return r;
}

// Must run with g_offsetMutex held. Call it with init 0 first: that seeds the state and returns
// the input unchanged. Later calls shift the point.
int OffsetLocked(int init, uint32_t longitude, uint32_t latitude, int height, uint32_t time, uint32_t* outLon,
                 uint32_t* outLat) {
  auto fail = [&]() {
    if (outLon) *outLon = 0;
    if (outLat) *outLat = 0;
    return kCoordinateOffsetFailed;
  };
  // Coordinates are in units of 1/kOffsetUnits degree, which is 3600 × 1024, the scale
  // CoordTypeToMercator uses; 116.4° is 429096960. A point outside the longitude and latitude
  // window, or with a height of 5001 or more, fails with both outputs zeroed.
  const double lon = longitude / kOffsetUnits;
  const double lat = latitude / kOffsetUnits;
  if (height >= 5001 || lon < 72.004 || lon > 137.8347 || lat < 0.8293 || lat > 55.8271) return fail();

  OffsetState& st = g_offset;
  const double x = static_cast<double>(longitude);
  const double y = static_cast<double>(latitude);
  if (init == 0) {
    st.counter = 3.0;
    st.resetTime = st.callTime = time;
    st.prevX = st.savedX = x;
    st.prevY = st.savedY = y;
    // Time 0 seeds 0.3; any other time seeds what remains of time after whole multiples of 0.357.
    st.jitter = time == 0 ? 0.3 : time - SaturateCast<int32_t>(time / 0.357) * 0.357;
    if (outLon) *outLon = longitude;
    if (outLat) *outLat = latitude;
    return 0;
  }

  st.callTime = time;
  // The elapsed seconds come from an unsigned difference, so s is never negative, and s <= 0 only
  // for a call at the reset time itself. Calls within 120 seconds of the reset keep the state.
  // Later calls either re-anchor at this point after a speed check or fall back to the saved
  // point.
  const double s = static_cast<uint32_t>(time - st.resetTime) / 1000.0;
  if (s <= 0) {
    st.resetTime = time;
    st.prevX = st.savedX;
    st.prevY = st.savedY;
    st.counter += 3.0;
  } else if (s > 120) {
    if (st.counter == 3.0) {
      st.counter = 0;
      st.savedX = x;
      st.savedY = y;
      const double speed = std::sqrt((x - st.prevX) * (x - st.prevX) + (y - st.prevY) * (y - st.prevY)) / s;
      // A move faster than 3185 units per second since the reset makes the call fail.
      if (speed > 3185) return fail();
      st.resetTime = time;
      st.prevX = x;
      st.prevY = y;
      st.counter = 3.0;
    } else {
      st.resetTime = time;
      st.prevX = st.savedX;
      st.prevY = st.savedY;
      st.counter += 3.0;
    }
  }

  const double a = OffsetLongitudeTerm(lon - 105.0, lat - 35.0);
  const double b = OffsetLatitudeTerm(lon - 105.0, lat - 35.0);
  const double h = height * 0.001;
  const double w = OffsetSeriesSin(time * kDegToRad);
  const double j1 = NextJitter(st.jitter);
  const double j2 = NextJitter(st.jitter);
  // Both shifts share the height and time terms and differ only in their map term and their jitter
  // draw.
  const double A = a + h + w + j1;
  const double B = b + h + w + j2;

  const double sl = OffsetSeriesSin(lat * kDegToRad);
  const double m = 1.0 - 0.00669342 * sl * sl;
  const double n = 6378245.0 / std::sqrt(m);
  const double mm = 6335552.7273521 / (std::sqrt(m) * m);
  // The shifts are divided by latitude-dependent factors, turned into degrees, added to the input
  // and scaled back to units with saturation.
  const double outX = (lon + A * 180.0 / (n * std::cos(lat * kDegToRad) * 3.1415926)) * kOffsetUnits;
  const double outY = (lat + B * 180.0 / (mm * 3.1415926)) * kOffsetUnits;
  if (outLon) *outLon = SaturateCast<uint32_t>(outX);
  if (outLat) *outLat = SaturateCast<uint32_t>(outY);
  return 0;
}

// Compares against a lowercase ascii, folding only A–Z in name, and counts a match only over the
// whole length: 'WGS84' matches 'wgs84', but 'wgs84x' does not.
bool NameIs(const CVString& name, const char* ascii) {
  const int n = name.GetLength();
  int i = 0;
  for (; i < n && ascii[i] != 0; ++i) {
    unsigned short c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned short>(c + ('a' - 'A'));
    if (c != static_cast<unsigned char>(ascii[i])) return false;
  }
  return i == n && ascii[i] == 0;
}

// The pi constant here is the float value, so results differ slightly from those using kDegToRad.
double ToRadiansF(double d) { return d * 3.1415927410125732 / 180.0; }

}  // namespace

// Works on |x| and |y|, then puts the input signs back on the result.
_VDPoint ConvertByFactors(_VDPoint p, const double c[10]) {
  double x = c[0] + c[1] * std::fabs(p.x);
  const double t = std::fabs(p.y) / c[9];
  double y = c[2] + c[3] * t + c[4] * t * t + c[5] * t * t * t + c[6] * t * t * t * t + c[7] * t * t * t * t * t +
             c[8] * t * t * t * t * t * t;
  if (p.x < 0) x = -x;
  if (p.y < 0) y = -y;
  return {x, y};
}

_VDPoint LLToMercator(_VDPoint ll) {
  double a = std::fabs(ll.y);
  // The floor on |lat| only chooses the row; the conversion itself uses ll unchanged.
  if (a < 1e-7) a = 1e-7;
  return ConvertByFactors(ll, kLLToMc[BandOf(kLLBands, a)]);
}

_VDPoint MercatorToLL(_VDPoint mc) {
  double x = mc.x;
  double y = mc.y;
  if (x < -kMercatorBound) x = -kMercatorBound;
  if (x > kMercatorBound) x = kMercatorBound;
  // x is clamped to ±kMercatorBound. A y near zero is pushed out to ±1e-6 on its own side, any
  // other y is clamped the same way, and |y| then picks the row. Example: y = 0 becomes 1e-6 and
  // uses band 5.
  if (y >= 0 && y < 1e-6) {
    y = 1e-6;
  } else if (y < 0 && y > -1e-6) {
    y = -1e-6;
  } else {
    if (y < -kMercatorBound) y = -kMercatorBound;
    if (y > kMercatorBound) y = kMercatorBound;
  }
  return ConvertByFactors({x, y}, kMcToLL[BandOf(kMcBands, std::fabs(y))]);
}

// Returns 0 only for a null out. Otherwise it scales and rotates the point in polar form and adds
// a fixed shift.
int Gcj02LLToZv09LL(_VDPoint in, _VDPoint* out) {
  if (out == nullptr) return 0;
  const double k = 3000.0 * 0.0174532925194;
  const double z = std::sqrt(in.x * in.x + in.y * in.y) + 2e-5 * std::sin(in.y * k);
  const double theta = std::atan2(in.y, in.x) + 3e-6 * std::cos(in.x * k);
  out->x = z * std::cos(theta) + 0.0065;
  out->y = z * std::sin(theta) + 0.006;
  return 1;
}

double OffsetSeriesSin(double v) {
  // Reduces |v| by whole turns of 2π, folds values above π back with a flipped sign, then sums odd
  // powers up to v^11. Example: v = 4 becomes 0.858 with sign -1, giving about -0.757.
  double sign = v < 0 ? -1.0 : 1.0;
  v = std::fabs(v);
  v -= SaturateCast<int32_t>(v / 6.28318530717959) * 6.28318530717959;
  if (v > 3.141592653589793) {
    v -= 3.141592653589793;
    sign = -sign;
  }
  const double v2 = v * v;
  const double v3 = v2 * v, v5 = v3 * v2, v7 = v5 * v2, v9 = v7 * v2, v11 = v9 * v2;
  const double r = v - 0.166666666666667 * v3 + 0.00833333333333333 * v5 - 0.000198412698412698 * v7 +
                   2.75573192239859e-06 * v9 - 2.50521083854417e-08 * v11;
  return sign * r;
}

double OffsetLongitudeTerm(double x, double y) {
  auto S = OffsetSeriesSin;
  return 300.0 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::sqrt(x * x)) +
         0.6667 * (20 * S(18.849555921538762 * x) + 20 * S(6.283185307179588 * x)) +
         0.6667 * (20 * S(3.141592653589794 * x) + 40 * S(1.047197551196598 * x)) +
         0.6667 * (150 * S(0.2617993877991495 * x) + 300 * S(0.1047197551196598 * x));
}

double OffsetLatitudeTerm(double x, double y) {
  auto S = OffsetSeriesSin;
  return -100.0 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::sqrt(x * x)) +
         0.6667 * (20 * S(18.849555921538762 * x) + 20 * S(6.283185307179588 * x)) +
         0.6667 * (20 * S(3.141592653589794 * y) + 40 * S(1.047197551196598 * y)) +
         0.6667 * (160 * S(0.2617993877991495 * y) + 320 * S(0.1047197551196598 * y));
}

// The week argument is not used; the call runs OffsetLocked under the shared mutex.
int ApplyCoordinateOffset(int init, uint32_t longitude, uint32_t latitude, int height, int /*week*/, uint32_t time,
                          uint32_t* outLongitude, uint32_t* outLatitude) {
  std::lock_guard<std::mutex> lock(g_offsetMutex);
  return OffsetLocked(init, longitude, latitude, height, time, outLongitude, outLatitude);
}

void ResetCoordinateOffsetState() {
  std::lock_guard<std::mutex> lock(g_offsetMutex);
  // This also clears wgsInitialised, so the next wgs84 conversion seeds the state again.
  g_offset = OffsetState();
}

_VDPoint CoordTypeToMercator(const CVString& name, float longitude, float latitude) {
  const _VDPoint ll{longitude, latitude};
  // An empty name or 'zv09ll' converts directly, and 'gcj02' goes through Gcj02LLToZv09LL first.
  // Any other name except 'wgs84' yields (0, 0).
  if (name.GetLength() == 0 || NameIs(name, "zv09ll")) return LLToMercator(ll);
  if (NameIs(name, "gcj02")) {
    _VDPoint zv{};
    Gcj02LLToZv09LL(ll, &zv);
    return LLToMercator(zv);
  }
  if (!NameIs(name, "wgs84")) return {0, 0};

  // Degrees become offset units in float arithmetic, at 3600 × 1024 units per degree.
  const uint32_t u = SaturateCast<uint32_t>(longitude * 3600.0f * 1024.0f);
  const uint32_t v = SaturateCast<uint32_t>(latitude * 3600.0f * 1024.0f);
  uint32_t ou = 0, ov = 0;
  {
    // The first call initialises the transform; both calls form one step.
    std::lock_guard<std::mutex> lock(g_offsetMutex);
    // Height and time are always 0 here. A point outside the offset window falls back to
    // converting the input as if it were zv09ll.
    if (OffsetLocked(g_offset.wgsInitialised ? 1 : 0, u, v, 0, 0, &ou, &ov) != 0) return LLToMercator(ll);
    if (!g_offset.wgsInitialised) {
      g_offset.wgsInitialised = true;
      if (OffsetLocked(1, u, v, 0, 0, &ou, &ov) != 0) return LLToMercator(ll);
    }
  }
  // Converts back to degrees, narrowed through float, before the same two steps as the gcj02
  // branch.
  const _VDPoint gcj{static_cast<float>(ou / kOffsetUnits), static_cast<float>(ov / kOffsetUnits)};
  _VDPoint zv{};
  Gcj02LLToZv09LL(gcj, &zv);
  return LLToMercator(zv);
}

// Takes radians in the order lon1, lon2, lat1, lat2, and returns the central angle from the
// spherical law of cosines times 6370996.81. The cosine is snapped to ±1 within machine epsilon,
// so rounding just past 1 never reaches acos.
double GetSphereDistance(double lon1, double lon2, double lat1, double lat2) {
  double c = std::sin(lat1) * std::sin(lat2) + std::cos(lat1) * std::cos(lat2) * std::cos(lon2 - lon1);
  if (1.0 - c < 2.220446049250313e-16)
    c = 1.0;
  else if (c + 1.0 < 2.220446049250313e-16)
    c = -1.0;
  return std::acos(c) * 6370996.81;
}

double GetDistanceByLL(double lon1, double lat1, double lon2, double lat2) {
  auto wrapLon = [](double lon) {
    // Example: 190 wraps to -170 and -190 to 170, while values in [-180, 180] pass unchanged.
    if (lon > 180.0 || lon < -180.0) {
      lon = std::fmod(lon, 360.0);
      if (lon > 180.0)
        lon -= 360.0;
      else if (lon < -180.0)
        lon += 360.0;
    }
    return lon;
  };
  auto latRad = [](double lat) {
    // Latitudes below -74 are raised to -74, and 74 or more returns a fixed radian constant
    // instead of being converted.
    if (lat < -74.0) lat = -74.0;
    if (lat >= 74.0) return 1.29154368241628;
    return ToRadiansF(lat);
  };
  return GetSphereDistance(ToRadiansF(wrapLon(lon1)), ToRadiansF(wrapLon(lon2)), latRad(lat1), latRad(lat2));
}

double GetDistanceByMercator(double x1, double y1, double x2, double y2) {
  // Both points go through MercatorToLL, so its clamping applies, but GetDistanceByLL's longitude
  // wrap and 74° limit do not.
  const _VDPoint a = MercatorToLL({x1, y1});
  const _VDPoint b = MercatorToLL({x2, y2});
  return GetSphereDistance(ToRadiansF(a.x), ToRadiansF(b.x), ToRadiansF(a.y), ToRadiansF(b.y));
}

}  // namespace _zerva_vi
