#include "engine/map/core/geometry/CoordSystems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace _zerva_vi {
namespace {

constexpr double kUnits = 3686400.0;

TEST(CoordSystems, MercatorRoundTripAcrossBands) {
  // The two fitted tables agree closely up to 74 degrees; above, where the
  // service's own conversions stop, they part by up to half a degree.
  const double lats[] = {0, 0.5, 10, 20, 39.9, 50, 70, 74, 80, -39.9, -80};
  const double lons[] = {0, 116.4, -73.98, 179.9};
  for (double lat : lats) {
    for (double lon : lons) {
      const _VDPoint mc = LLToMercator({lon, lat});
      EXPECT_LE(std::fabs(mc.x), kMercatorBound);
      const _VDPoint ll = MercatorToLL(mc);
      EXPECT_NEAR(ll.x, lon, 1e-6) << lon << "," << lat;
      EXPECT_NEAR(ll.y, lat, std::fabs(lat) <= 74 ? 5e-5 : 0.5) << lon << "," << lat;
    }
  }
  // Beijing in map units; its sign follows the sign of the input.
  const _VDPoint bj = LLToMercator({116.404, 39.915});
  EXPECT_NEAR(bj.x, 12958000, 2000);
  EXPECT_NEAR(bj.y, 4825900, 2000);
  const _VDPoint south = LLToMercator({-116.404, -39.915});
  EXPECT_DOUBLE_EQ(south.x, -bj.x);
  EXPECT_DOUBLE_EQ(south.y, -bj.y);
}

TEST(CoordSystems, BandEdgesAndClamps) {
  // Latitude 0 selects the last row; y is its constant term.
  EXPECT_NEAR(LLToMercator({0, 0}).y, 0.00369383431289, 1e-15);
  // No clamping of latitudes beyond the top band.
  EXPECT_LT(LLToMercator({0, 80}).y, LLToMercator({0, 85}).y);
  // y = 0 reads as 1e-6; x beyond the bound as the bound.
  EXPECT_DOUBLE_EQ(MercatorToLL({5, 0}).y, MercatorToLL({5, 1e-6}).y);
  EXPECT_DOUBLE_EQ(MercatorToLL({3e7, 100}).x, MercatorToLL({kMercatorBound, 100}).x);
  EXPECT_DOUBLE_EQ(MercatorToLL({100, -3e7}).y, MercatorToLL({100, -kMercatorBound}).y);
  // Not a number selects a row instead of reading past the table.
  EXPECT_TRUE(std::isnan(LLToMercator({0, NAN}).y));
}

TEST(CoordSystems, Gcj02ShiftsByTheKnownOffset) {
  _VDPoint zv{};
  ASSERT_EQ(Gcj02LLToZv09LL({116.39, 39.9}, &zv), 1);
  EXPECT_NEAR(zv.x - 116.39, 0.0064, 0.0004);
  EXPECT_NEAR(zv.y - 39.9, 0.0060, 0.0004);
  EXPECT_EQ(Gcj02LLToZv09LL({116.39, 39.9}, nullptr), 0);
}

TEST(CoordSystems, OffsetTransformBounds) {
  ResetCoordinateOffsetState();
  const uint32_t lat = static_cast<uint32_t>(39.9 * kUnits);
  uint32_t ox = 1, oy = 1;
  struct Case {
    uint32_t lon, lat;
    int height;
    int result;
  } cases[] = {
      {265420800u, lat, 0, kCoordinateOffsetFailed},  // 72.0 degrees
      {static_cast<uint32_t>(72.0041 * kUnits), lat, 0, 0},
      {static_cast<uint32_t>(137.9 * kUnits), lat, 0, kCoordinateOffsetFailed},
      {static_cast<uint32_t>(116.4 * kUnits), static_cast<uint32_t>(0.5 * kUnits), 0, kCoordinateOffsetFailed},
      {static_cast<uint32_t>(116.4 * kUnits), lat, 5001, kCoordinateOffsetFailed},
      {static_cast<uint32_t>(116.4 * kUnits), lat, 5000, 0},
  };
  for (const Case& c : cases) {
    ox = oy = 1;
    EXPECT_EQ(ApplyCoordinateOffset(1, c.lon, c.lat, c.height, 0, 0, &ox, &oy), c.result) << c.lon;
    if (c.result != 0) {
      EXPECT_EQ(ox, 0u);
      EXPECT_EQ(oy, 0u);
    }
  }
  // Two calls in a row differ by the jitter alone.
  uint32_t ax, ay, bx, by;
  ASSERT_EQ(ApplyCoordinateOffset(1, 429000000u, lat, 0, 0, 0, &ax, &ay), 0);
  ASSERT_EQ(ApplyCoordinateOffset(1, 429000000u, lat, 0, 0, 0, &bx, &by), 0);
  EXPECT_TRUE(ax != bx || ay != by);
  EXPECT_NEAR(double(ax), double(bx), 100);
  // The initialising call hands the input back unchanged.
  EXPECT_EQ(ApplyCoordinateOffset(0, 429000000u, lat, 0, 0, 0, &ox, &oy), 0);
  EXPECT_EQ(ox, 429000000u);
  EXPECT_EQ(oy, lat);
}

TEST(CoordSystems, OffsetSpeedTestRefusesJumps) {
  ResetCoordinateOffsetState();
  const uint32_t lon = static_cast<uint32_t>(116.4 * kUnits), lat = static_cast<uint32_t>(39.9 * kUnits);
  uint32_t ox, oy;
  ASSERT_EQ(ApplyCoordinateOffset(0, lon, lat, 0, 0, 1000, &ox, &oy), 0);
  // 200 s later, one degree away: far above 3185 units per second.
  EXPECT_EQ(ApplyCoordinateOffset(1, lon + 3686400u, lat, 0, 0, 201000, &ox, &oy), kCoordinateOffsetFailed);
  // The same step at walking pace is accepted.
  ResetCoordinateOffsetState();
  ASSERT_EQ(ApplyCoordinateOffset(0, lon, lat, 0, 0, 1000, &ox, &oy), 0);
  EXPECT_EQ(ApplyCoordinateOffset(1, lon + 1000u, lat, 0, 0, 201000, &ox, &oy), 0);
}

TEST(CoordSystems, NamedSystemsToMercator) {
  ResetCoordinateOffsetState();
  const float lon = 116.39f, lat = 39.9f;
  const _VDPoint plain = LLToMercator({lon, lat});
  const _VDPoint zv = CoordTypeToMercator(CVString(u"zv09ll"), lon, lat);
  EXPECT_DOUBLE_EQ(zv.x, plain.x);
  EXPECT_DOUBLE_EQ(CoordTypeToMercator(CVString(), lon, lat).y, plain.y);
  const _VDPoint g1 = CoordTypeToMercator(CVString(u"gcj02"), lon, lat);
  const _VDPoint g2 = CoordTypeToMercator(CVString(u"GCJ02"), lon, lat);
  EXPECT_DOUBLE_EQ(g1.x, g2.x);
  EXPECT_NEAR(g1.x - plain.x, 700, 150);  // about 0.0065 degrees
  const _VDPoint none = CoordTypeToMercator(CVString(u"utm"), lon, lat);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.y, 0);

  // WGS-84 in Beijing moves a few hundred metres further than GCJ-02 alone.
  const _VDPoint w1 = CoordTypeToMercator(CVString(u"wgs84"), lon, lat);
  EXPECT_NEAR(w1.x - g1.x, 650, 250);
  EXPECT_NEAR(w1.y - g1.y, 180, 150);
  // Each conversion steps the jitter: later ones differ by under a couple of
  // metres (single-precision rounding may hide single steps).
  std::set<double> seen;
  for (int i = 0; i < 20; ++i) {
    const _VDPoint w = CoordTypeToMercator(CVString(u"WGS84"), lon, lat);
    EXPECT_NEAR(w.x, w1.x, 2);
    seen.insert(w.x);
  }
  EXPECT_GT(seen.size(), 1u);
  // After a reset the sequence starts again from the same jitter.
  ResetCoordinateOffsetState();
  EXPECT_DOUBLE_EQ(CoordTypeToMercator(CVString(u"wgs84"), lon, lat).x, w1.x);
  // Outside the offset area the input is converted unshifted.
  const _VDPoint paris = CoordTypeToMercator(CVString(u"wgs84"), 2.35f, 48.85f);
  EXPECT_DOUBLE_EQ(paris.x, LLToMercator({2.35f, 48.85f}).x);
}

TEST(CoordSystems, ConcurrentWgsConversionsAgreeWithinJitter) {
  ResetCoordinateOffsetState();
  const _VDPoint ref = CoordTypeToMercator(CVString(u"wgs84"), 116.39f, 39.9f);
  std::vector<std::thread> threads;
  std::vector<double> xs(4 * 200);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const CVString name(u"wgs84");
      for (int i = 0; i < 200; ++i) xs[t * 200 + i] = CoordTypeToMercator(name, 116.39f, 39.9f).x;
    });
  }
  for (auto& th : threads) th.join();
  for (double x : xs) EXPECT_NEAR(x, ref.x, 2);
}

TEST(CoordSystems, Distances) {
  const double d = GetDistanceByLL(116.0, 39.9, 117.0, 39.9);
  EXPECT_NEAR(d, 85300, 300);
  EXPECT_EQ(GetDistanceByLL(116.0, 39.9, 116.0, 39.9), 0);
  // Longitudes wrap by 360; latitudes beyond 74 count as 74.
  EXPECT_NEAR(GetDistanceByLL(190, 10, -170, 10), 0, 1e-6);
  EXPECT_NEAR(GetDistanceByLL(0, 80, 0, 85), 0, 1e-6);
  EXPECT_NEAR(GetDistanceByLL(0, -80, 0, -74), 0, 1e-6);
  // Opposite points: acos is fed exactly -1.
  EXPECT_NEAR(GetDistanceByLL(0, 0, 180, 0), M_PI * 6370996.81, 1);
  const _VDPoint a = LLToMercator({116.0, 39.9}), b = LLToMercator({117.0, 39.9});
  EXPECT_NEAR(GetDistanceByMercator(a.x, a.y, b.x, b.y), d, 1);
}

}  // namespace
}  // namespace _zerva_vi
