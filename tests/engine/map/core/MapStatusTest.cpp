/*
 * Checks the CMapStatus record and MapStatusLimits on their own, with no control or clock. Sample
 * gives a base status in which each compared field is set, and each case changes one field and
 * compares the result with that base. MapStatusLimits::Reset fills in per-mode level and overlook
 * ranges along with world bounds that are the same for every mode. Limit then clamps a status to
 * those ranges. With a second argument of 1, Limit also keeps the view's quadrangle inside the
 * bounds.
 */
#include "engine/map/core/MapStatus.h"

#include <gtest/gtest.h>

#include <functional>

using namespace _zerva_framework;

namespace {

// Non-default values everywhere, including a pid and a street number, so a change to any one field
// starts from known values.
CMapStatus Sample() {
  CMapStatus s;
  s.ptCenter = {12958000.5, 4825000.25};
  s.fLevel = 12.5f;
  s.fRotation = 30;
  s.fOverlooking = -20;
  s.centerXoffset = 3;
  s.mapRound = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  s.winRound.SetRect(0, 0, 640, 960);
  s.streetParam.SetPID(u"pid-1");
  s.streetParam.nValue1 = 2;
  return s;
}

TEST(MapStatusRecord, IsEqualMapBoundComparesTheViewOnly) {
  struct Case {
    const char* what;
    std::function<void(CMapStatus&)> change;
    int equal;
  };
  // Centre moves of 1e-8 count as equal and 1e-6 do not; dCenterZ, an offset change of 1e-8 and
  // the fourth and fifth street numbers leave the result at 1, while every other listed field
  // makes it 0.
  const Case cases[] = {
      {"nothing", [](CMapStatus&) {}, 1},
      {"centre x by 1e-8", [](CMapStatus& s) { s.ptCenter.x += 1e-8; }, 1},
      {"centre x by 1e-6", [](CMapStatus& s) { s.ptCenter.x += 1e-6; }, 0},
      {"centre y by 1e-6", [](CMapStatus& s) { s.ptCenter.y -= 1e-6; }, 0},
      {"offset by 1e-8", [](CMapStatus& s) { s.centerYoffset += 1e-8f; }, 1},
      {"centre height", [](CMapStatus& s) { s.dCenterZ = 50; }, 1},
      {"level", [](CMapStatus& s) { s.fLevel += 0.001f; }, 0},
      {"rotation", [](CMapStatus& s) { s.fRotation = 31; }, 0},
      {"overlook", [](CMapStatus& s) { s.fOverlooking = -21; }, 0},
      {"projection", [](CMapStatus& s) { s.nProjection = 1; }, 0},
      {"window", [](CMapStatus& s) { s.winRound.right = 641; }, 0},
      {"quadrangle corner", [](CMapStatus& s) { s.mapRound.rb.y = 9; }, 0},
      {"pid", [](CMapStatus& s) { s.streetParam.SetPID(u"pid-2"); }, 0},
      {"third street number", [](CMapStatus& s) { s.streetParam.nValue2 = 1; }, 0},
      {"fourth and fifth street numbers",
       [](CMapStatus& s) {
         s.streetParam.fValue3 = 1;
         s.streetParam.fValue4 = 2;
       },
       1},
  };
  const CMapStatus base = Sample();
  for (const Case& c : cases) {
    CMapStatus other = base;
    c.change(other);
    // Both argument orders are checked, so the comparison must give the same result either way.
    EXPECT_EQ(CMapStatus::IsEqualMapBound(base, other), c.equal) << c.what;
    EXPECT_EQ(CMapStatus::IsEqualMapBound(other, base), c.equal) << c.what;
  }
}

// Assignment copies the pid string, and self-assignment through an alias must not lose it or the
// street numbers.
TEST(MapStatusRecord, CopiesCarryTheStreetPidAndSelfAssignmentKeepsIt) {
  CMapStatus a = Sample();
  CMapStatus b;
  b = a;
  EXPECT_TRUE(b.streetParam.GetPID() == _zerva_vi::CVString(u"pid-1"));
  EXPECT_EQ(CMapStatus::IsEqualMapBound(a, b), 1);
  CMapStatus& alias = a;
  a = alias;
  EXPECT_TRUE(a.streetParam.GetPID() == _zerva_vi::CVString(u"pid-1"));
  EXPECT_EQ(a.streetParam.nValue1, 2);
  // The copy has its own pid: changing it leaves the source alone.
  b.streetParam.SetPID(u"other");
  EXPECT_TRUE(a.streetParam.GetPID() == _zerva_vi::CVString(u"pid-1"));
}

TEST(MapStatusLimits, ResetGivesEachModesLevelsAndOverlooks) {
  struct Case {
    int mode, maxLevel, minLevel, maxOverlook, minOverlook;
  };
  // Modes 0 and 7 fall outside 1 to 6 and get the same ranges as modes 1 and 4.
  const Case cases[] = {{1, 19, 3, 0, -45},  {2, 22, 17, 0, -45}, {3, 20, 18, -75, -180}, {4, 19, 3, 0, -45},
                        {5, 20, 3, 0, -45},  {6, 22, 3, 0, -45},  {0, 19, 3, 0, -45},     {7, 19, 3, 0, -45}};
  for (const Case& c : cases) {
    MapStatusLimits l;
    // Stale values set here show that Reset overwrites both the levels and the bounds.
    l.maxLevel = 99;
    l.rightBound = 1;
    l.Reset(c.mode);
    EXPECT_EQ(l.maxLevel, c.maxLevel) << c.mode;
    EXPECT_EQ(l.minLevel, c.minLevel) << c.mode;
    EXPECT_EQ(l.maxOverlook, c.maxOverlook) << c.mode;
    EXPECT_EQ(l.minOverlook, c.minOverlook) << c.mode;
    EXPECT_EQ(l.rightBound, 20037320);
    EXPECT_EQ(l.leftBound, -20037028);
    EXPECT_EQ(l.topBound, 19454486);
    EXPECT_EQ(l.bottomBound, -15955043);
  }
}

TEST(MapStatusLimits, LimitClampsLevelOverlookRotationAndCentre) {
  struct Case {
    const char* what;
    int mode;
    float level, overlook, rotation;
    double x, y;
    float wantLevel, wantOverlook, wantRotation;
    double wantX, wantY;
  };
  // Rotation moves by 360 at most once: 370 -> 10, -30 -> 330, 725 -> 365. A centre of 3e7 clamps
  // to the bound on its side.
  const Case cases[] = {
      {"level above", 1, 25, 0, 0, 0, 0, 19, 0, 0, 0, 0},
      {"level above, satellite", 5, 25, 0, 0, 0, 0, 20, 0, 0, 0, 0},
      {"level below", 1, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0},
      {"overlook below", 1, 10, -60, 0, 0, 0, 10, -45, 0, 0, 0},
      {"overlook above", 1, 10, 10, 0, 0, 0, 10, 0, 0, 0, 0},
      {"rotation above", 1, 10, 0, 370, 0, 0, 10, 0, 10, 0, 0},
      {"rotation below", 1, 10, 0, -30, 0, 0, 10, 0, 330, 0, 0},
      {"rotation one step only", 1, 10, 0, 725, 0, 0, 10, 0, 365, 0, 0},
      {"east", 1, 10, 0, 0, 3e7, 0, 10, 0, 0, 20037320, 0},
      {"west", 1, 10, 0, 0, -3e7, 0, 10, 0, 0, -20037028, 0},
      {"north", 1, 10, 0, 0, 0, 3e7, 10, 0, 0, 0, 19454486},
      {"south", 1, 10, 0, 0, 0, -3e7, 10, 0, 0, 0, -15955043},
  };
  for (const Case& c : cases) {
    MapStatusLimits l;
    l.Reset(c.mode);
    CMapStatus s;
    s.fLevel = c.level;
    s.fOverlooking = c.overlook;
    s.fRotation = c.rotation;
    s.ptCenter = {c.x, c.y};
    // With 0 the centre point itself is clamped to the bounds.
    l.Limit(s, 0);
    EXPECT_EQ(s.fLevel, c.wantLevel) << c.what;
    EXPECT_EQ(s.fOverlooking, c.wantOverlook) << c.what;
    EXPECT_EQ(s.fRotation, c.wantRotation) << c.what;
    EXPECT_EQ(s.ptCenter.x, c.wantX) << c.what;
    EXPECT_EQ(s.ptCenter.y, c.wantY) << c.what;
  }
}

// The bounds shrink to a 0 to 1000 square, so the fit cases give small round numbers.
TEST(MapStatusLimits, FitBoundKeepsTheVisibleQuadrangleInside) {
  MapStatusLimits l;
  l.Reset(1);
  l.leftBound = 0;
  l.rightBound = 1000;
  l.bottomBound = 0;
  l.topBound = 1000;
  auto fit = [&](double x, double y, int halfWidth, int halfHeight, float overlook) {
    CMapStatus s;
    s.fLevel = 10;
    s.fOverlooking = overlook;
    s.ptCenter = {x, y};
    // Corners in lb, lt, rt, rb order, relative to the origin, give a half width and half height
    // of the view.
    s.mapRound = {{-halfWidth, -halfHeight}, {-halfWidth, halfHeight}, {halfWidth, halfHeight}, {halfWidth, -halfHeight}};
    l.Limit(s, 1);
    return s.ptCenter;
  };
  // Narrow view: the centre keeps half the view away from each edge.
  EXPECT_EQ(fit(10, 990, 100, 50, 0).x, 100);
  // 990 is held half the height, 50, below the top bound of 1000.
  EXPECT_EQ(fit(10, 990, 100, 50, 0).y, 950);
  EXPECT_EQ(fit(500, 500, 100, 50, 0).x, 500);
  // Tilted: the half height counts 0.7071 of itself (50 -> 35).
  EXPECT_EQ(fit(500, 0, 100, 50, -30).y, 35);
  // A view wider than the world: the centre ends between right - hw and
  // left + hw (here 200 .. 800).
  EXPECT_EQ(fit(100, 500, 800, 50, 0).x, 200);
  // Here right - hw = 200 and left + hw = 800; 900 is pulled down to 800, and 500 already lies
  // between the two ends.
  EXPECT_EQ(fit(900, 500, 800, 50, 0).x, 800);
  EXPECT_EQ(fit(500, 500, 800, 50, 0).x, 500);
  // Corners at the ends of the int range neither overflow nor wrap.
  CMapStatus s;
  s.fLevel = 10;
  // Corner spans of the full int32 range would overflow if subtracted in int; the centre must
  // still end within 0 to 1000.
  s.mapRound = {{INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MIN}};
  l.Limit(s, 1);
  EXPECT_GE(s.ptCenter.x, 0);
  EXPECT_LE(s.ptCenter.x, 1000);
}

}  // namespace
