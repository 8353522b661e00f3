#include "engine/map/core/MapStatusOps.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>

#include "tests/engine/map/core/StatusTestSupport.h"

using namespace _zerva_framework;
using namespace status_test;
using _zerva_vi::CVPoint;

namespace {

class StatusOpsTest : public ::testing::Test {
 protected:
  // The camera as the control's host sets it up, then one laid-out frame.
  void Show(const CMapStatus& s) {
    ops.Camera().SetViewport(s.winRound.Width(), s.winRound.Height());
    ops.CurrentStatus() = s;
    ops.LayOut();
  }

  StatusEnv env;
  FakeControl ctl;
  CMapStatusOps& ops = ctl.ops;
};

TEST_F(StatusOpsTest, SettingAStatusClampsShowsAndReportsItOnce) {
  ops.CurrentStatus() = MakeStatus(0, 0, 10);
  CMapStatus s = MakeStatus(3e7, 100, 25, 370, -60);
  s.centerXoffset = 4;
  ops.SetMapStatus(s, 0, 0, 0);
  // Clamped in place, and shown.
  EXPECT_EQ(s.fLevel, 19);
  EXPECT_EQ(s.fRotation, 10);
  EXPECT_EQ(s.fOverlooking, -45);
  EXPECT_EQ(s.ptCenter.x, 20037320);
  EXPECT_EQ(CMapStatus::IsEqualMapBound(ops.GetMapStatus(), s), 1);
  EXPECT_EQ(ctl.resumes, 1);
  EXPECT_EQ(ctl.Deliver(), (std::vector<std::string>{"41/1"}));
  EXPECT_EQ(ops.TakeStatusChanged(), 1);
  EXPECT_EQ(ops.TakeStatusChanged(), 0);

  // The same status again: nothing, not even the offsets.
  CMapStatus same = ops.GetMapStatus();
  ops.SetMapStatus(same, 0, 0, 0);
  EXPECT_EQ(ctl.resumes, 1);
  EXPECT_TRUE(ctl.Deliver().empty());
  EXPECT_EQ(ops.TakeStatusChanged(), 0);

  // A street status stays flat.
  CMapStatus street = MakeStatus(0, 0, 12, 0, -30);
  street.streetParam.nValue1 = 1;
  ops.SetMapStatus(street, 0, 0, 0);
  EXPECT_EQ(ops.GetMapStatus().fOverlooking, 0);
}

TEST_F(StatusOpsTest, AnimatedStatusTakesTheOffsetsAtOnceAndArrivesLater) {
  ops.CurrentStatus() = MakeStatus(0, 0, 10);
  CMapStatus target = MakeStatus(800, 0, 12);
  target.centerYoffset = 30;
  ops.SetMapStatus(target, 1, 300, 0);
  EXPECT_TRUE(ops.Animator().IsRunning());
  EXPECT_EQ(ops.GetMapStatus().centerYoffset, 30);
  EXPECT_EQ(ops.GetMapStatus().ptCenter.x, 0);
  env.AdvanceMs(300);
  ops.Animator().Step(ops.CurrentStatus());
  EXPECT_EQ(ops.GetMapStatus().ptCenter.x, 800);
  EXPECT_EQ(ops.GetMapStatus().fLevel, 12);
}

TEST_F(StatusOpsTest, LimitsFollowTheMapModeThatTheCallerSets) {
  MapStatusLimits satellite;
  satellite.Reset(5);
  ops.SetMapStatusLimits(satellite);
  EXPECT_EQ(ops.GetMapStatusLimits().maxLevel, 20);
  ops.CurrentStatus() = MakeStatus(0, 0, 10);
  CMapStatus s = MakeStatus(0, 0, 25);
  ops.SetMapStatus(s, 0, 0, 0);
  EXPECT_EQ(ops.GetMapStatus().fLevel, 20);
  EXPECT_EQ(ops.GetMapMode(), 1);
  ops.SetMapMode(5);
  EXPECT_EQ(ops.GetMapMode(), 5);
}

TEST_F(StatusOpsTest, LayOutFindsTheGroundQuadrangleAndTheSkyBand) {
  Show(MakeStatus(100000, 200000, 18));
  CMapStatus laid = ops.GetLastMapStatus();
  EXPECT_EQ(CMapStatus::IsEqualMapBound(laid, ops.GetMapStatus()), 1);
  const auto near = [](const _zerva_vi::_VPoint& p, int x, int y) { return std::abs(p.x - x) <= 1 && std::abs(p.y - y) <= 1; };
  EXPECT_TRUE(near(laid.mapRound.lb, 100000 - 320, 200000 - 480));
  EXPECT_TRUE(near(laid.mapRound.lt, 100000 - 320, 200000 + 480));
  EXPECT_TRUE(near(laid.mapRound.rt, 100000 + 320, 200000 + 480));
  EXPECT_TRUE(near(laid.mapRound.rb, 100000 + 320, 200000 - 480));
  EXPECT_EQ(ops.GetSkyBandHeight(), 0u);

  Show(MakeStatus(100000, 200000, 18, 0, -45));
  EXPECT_EQ(ops.GetSkyBandHeight(), 0u);
  // Beyond 45 degrees the band is (1 - 1.414 sin 30) of half the height.
  Show(MakeStatus(100000, 200000, 18, 0, -60));
  EXPECT_EQ(ops.GetSkyBandHeight(), 140u);
  laid = ops.GetLastMapStatus();
  double x = 0, y = 0;
  ASSERT_EQ(ops.Camera().ScreenToWorld(0, 140, &x, &y), 1);
  EXPECT_NEAR(laid.mapRound.lt.x, 100000 + x, 1);
  EXPECT_NEAR(laid.mapRound.lt.y, 200000 + y, 1);
  EXPECT_EQ(ops.GetMapStatus().mapRound.lt.y, laid.mapRound.lt.y);
}

TEST_F(StatusOpsTest, ScreenCentreIsTheStatusCentreAtAnyRotationAndOverlook) {
  for (float rotation : {0.0f, 90.0f, 215.0f})
    for (float overlook : {0.0f, -30.0f, -45.0f}) {
      Show(MakeStatus(12958000.5, 4825000.25, 16, rotation, overlook));
      double world[2] = {0, 0};
      ASSERT_EQ(ops.ScreenToWorld(CVPoint(320, 480), world), 1);
      EXPECT_NEAR(world[0], 12958000.5, 0.01);
      EXPECT_NEAR(world[1], 4825000.25, 0.01);
      int screen[2] = {0, 0};
      ASSERT_EQ(ops.WorldToScreen(CVPoint(12958000, 4825000), screen), 1);
      EXPECT_EQ(screen[0], 320);
      EXPECT_EQ(screen[1], 480);
      double screenF[2] = {0, 0};
      ASSERT_EQ(ops.WorldToScreenF(12958004.5, 4825000.25, screenF), 1);
      if (rotation == 0.0f && overlook == 0.0f) {
        EXPECT_NEAR(screenF[0], 321, 1e-3);
        EXPECT_NEAR(screenF[1], 480, 1e-3);
      }
    }
  // Before any frame the camera cannot convert; outputs stay untouched.
  FakeControl fresh;
  double out[2] = {-1, -1};
  EXPECT_EQ(fresh.ops.ScreenToWorld(CVPoint(1, 1), out), 0);
  EXPECT_EQ(out[0], -1);
}

TEST_F(StatusOpsTest, MoveMapPansByTheScreenDeltaOrStartsAFling) {
  Show(MakeStatus(5000, 5000, 17));
  ctl.Deliver();
  ops.CurrentStatus().streetParam.nValue2 = 9;
  ops.MoveMap(CVPoint(320, 480), CVPoint(330, 470), 0, 250);
  // 10 pixels at level 17 are 20 map units; the map follows the finger.
  EXPECT_NEAR(ops.GetMapStatus().ptCenter.x, 4980, 0.01);
  EXPECT_NEAR(ops.GetMapStatus().ptCenter.y, 4980, 0.01);
  EXPECT_EQ(ops.GetMapStatus().streetParam.nValue2, 0);
  EXPECT_EQ(ctl.requests.back(), (RenderRequest{39, 103, 250}));
  EXPECT_EQ(ctl.Deliver(), (std::vector<std::string>{"41/1"}));
  EXPECT_EQ(ops.TakeStatusChanged(), 1);
  EXPECT_EQ(ctl.tickMarks, 1);

  ops.MoveMap(CVPoint(320, 480), CVPoint(330, 480), 800, 500);
  EXPECT_TRUE(ops.Animator().IsRunning());
  EXPECT_NEAR(ops.GetMapStatus().ptCenter.x, 4980, 0.01);

  // Without a camera set-up nothing moves, but the change is still flagged.
  FakeControl fresh;
  fresh.ops.CurrentStatus() = MakeStatus(5000, 5000, 17);
  fresh.ops.MoveMap(CVPoint(0, 0), CVPoint(10, 10), 0, 0);
  EXPECT_EQ(fresh.ops.GetMapStatus().ptCenter.x, 5000);
  EXPECT_EQ(fresh.ops.TakeStatusChanged(), 1);
  EXPECT_EQ(fresh.tickMarks, 1);
  EXPECT_TRUE(fresh.requests.empty());
}

// A status set at once ends where it was set, whatever runs: an animation
// to elsewhere, a fling, or one that would come back to where it is set.
TEST_F(StatusOpsTest, AStatusSetAtOnceStopsTheRunningAnimation) {
  struct Case {
    const char* what;
    std::function<void()> start;
    CMapStatus set;
  };
  const Case cases[] = {
      {"animation", [&] { CMapStatus t = MakeStatus(9000, -4000, 14, 40); ops.SetMapStatus(t, 1, 1000, 0); },
       MakeStatus(700, 300, 16)},
      {"fling", [&] { ops.MoveMap(CVPoint(320, 480), CVPoint(420, 480), 3000, 800); }, MakeStatus(700, 300, 17)},
      {"same as now", [&] { CMapStatus t = MakeStatus(9000, 0, 17); ops.SetMapStatus(t, 1, 1000, 0); },
       MakeStatus(5000, 5000, 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Show(MakeStatus(5000, 5000, 17));
    c.start();
    ASSERT_TRUE(ops.Animator().IsRunning());
    CMapStatus set = c.set;
    set.winRound = ops.GetMapStatus().winRound;
    ops.SetMapStatus(set, 0, 0, 0);
    EXPECT_FALSE(ops.Animator().IsRunning());
    EXPECT_EQ(ctl.requests.back(), (RenderRequest{39, 100, 0})) << "the animation's end is not reported";
    for (int ms = 0; ms < 1200; ms += 100) {
      env.AdvanceMs(100);
      if (ops.Animator().IsRunning()) ops.Animator().Step(ops.CurrentStatus());
    }
    EXPECT_EQ(ops.GetMapStatus().ptCenter.x, c.set.ptCenter.x);
    EXPECT_EQ(ops.GetMapStatus().ptCenter.y, c.set.ptCenter.y);
    EXPECT_EQ(ops.GetMapStatus().fLevel, c.set.fLevel);
    EXPECT_EQ(ops.GetMapStatus().fRotation, 0);
  }
}

// The current status set again at once (as a layout pass does) changes
// nothing: the animation or fling goes on to its end, and nothing is
// reported for it on the way.
TEST_F(StatusOpsTest, TheCurrentStatusSetAgainLeavesTheAnimationRunning) {
  struct Case {
    const char* what;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"animation", [&] { CMapStatus t = MakeStatus(9000, -4000, 14, 40); ops.SetMapStatus(t, 1, 1000, 0); }},
      {"fling", [&] { ops.MoveMap(CVPoint(320, 480), CVPoint(420, 480), 3000, 800); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Show(MakeStatus(5000, 5000, 17));
    c.start();
    const CMapStatus target = ops.Animator().Target(ops.GetMapStatus());
    env.AdvanceMs(200);
    ops.Animator().Step(ops.CurrentStatus());
    ops.LayOut();
    ctl.requests.clear();
    CMapStatus same = ops.GetMapStatus();
    ops.SetMapStatus(same, 0, 0, 0);
    EXPECT_TRUE(ops.Animator().IsRunning());
    EXPECT_TRUE(ctl.requests.empty());
    for (int ms = 0; ms < 1200 && ops.Animator().IsRunning(); ms += 100) {
      env.AdvanceMs(100);
      ops.Animator().Step(ops.CurrentStatus());
    }
    EXPECT_EQ(ops.GetMapStatus().ptCenter.x, target.ptCenter.x);
    EXPECT_EQ(ops.GetMapStatus().ptCenter.y, target.ptCenter.y);
    EXPECT_EQ(ops.GetMapStatus().fLevel, target.fLevel);
  }
}

TEST_F(StatusOpsTest, ZoomToBoundFitsTwoPoints) {
  ops.CurrentStatus() = MakeStatus(0, 0, 12.5f);
  // Window 640 x 960 less margins of 20 x 100 points at scale 2: a quarter
  // of 600 x 760 is 150 x 190 map units per level-20 step.
  struct Case {
    const char* what;
    CVPoint a, b;
    float whole, inView;
  };
  const Case cases[] = {
      {"same row", {0, 0}, {1000, 0}, 12.5f, 17},
      {"same column", {0, 0}, {0, 1000}, 12.5f, 17},
      {"both axes", {0, 0}, {1000, 1000}, 17, 17},
      {"tiny", {0, 0}, {1, 1}, 19, 19},
      {"whole int range", {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops.GetZoomToBound(c.a, c.b), c.whole) << c.what;
    EXPECT_EQ(ops.GetZoomToBoundInView(c.a, c.b, 640, 960), c.inView) << c.what;
  }
  EXPECT_EQ(ops.GetZoomToBoundInView(CVPoint(0, 0), CVPoint(0, 0), 640, 960), 12.5f);
  EXPECT_EQ(ops.GetZoomToBoundInView(CVPoint(0, 0), CVPoint(5, 5), 0, 960), 19);
  // A negative view size halves down to nothing instead of looping.
  EXPECT_EQ(ops.GetZoomToBoundInView(CVPoint(0, 0), CVPoint(1000, 0), -640, 960), 10);
  EXPECT_FLOAT_EQ(ops.GetZoomToBoundF(CVPoint(0, 0), CVPoint(1280, 1920)), 17);
  EXPECT_FLOAT_EQ(ops.GetZoomToBoundF(CVPoint(0, 0), CVPoint(1280, 0)), 12.5f);
  // A window too small for the margins keeps the level.
  ops.CurrentStatus().winRound.SetRect(0, 0, 40, 200);
  EXPECT_EQ(ops.GetZoomToBound(CVPoint(0, 0), CVPoint(1000, 1000)), 12.5f);
}

TEST_F(StatusOpsTest, StreetScapeModeOtherThanOneOnlyStopsTheAnimation) {
  ops.CurrentStatus() = MakeStatus(0, 0, 10);
  CMapStatus target = MakeStatus(100, 100, 11);
  ops.SetMapStatus(target, 1, 500, 0);
  ASSERT_TRUE(ops.Animator().IsRunning());
  EXPECT_EQ(ops.ApplyStreetScapeMode(2), 0);
  EXPECT_FALSE(ops.Animator().IsRunning());
  EXPECT_EQ(ops.GetStreetScapeMode(), 1);
  EXPECT_EQ(ops.GetMapStatus().fLevel, 10);
}

TEST_F(StatusOpsTest, NonFiniteValuesSaturateInsteadOfMisbehaving) {
  // Before any control set the DPI scale it is 0: quarter views become
  // infinite and no halving happens.
  SetDpiScale(0.0f);
  ops.CurrentStatus() = MakeStatus(0, 0, 12);
  EXPECT_EQ(ops.GetZoomToBound(CVPoint(0, 0), CVPoint(5000, 5000)), 19);
  EXPECT_EQ(ops.GetZoomToBoundInView(CVPoint(0, 0), CVPoint(5000, 5000), 640, 960), 19);
  ops.Animator().Start(MakeStatus(0, 0, 12), MakeStatus(9e6, 9e6, 12), 300);
  EXPECT_TRUE(ops.Animator().IsRunning());
  ops.Animator().Stop();

  // A status with a NaN level or an infinite offset lays out to a
  // quadrangle of saturated corners, never to garbage from undefined casts.
  SetDpiScale(1.0f);
  for (float bad : {std::nanf(""), INFINITY}) {
    CMapStatus s = MakeStatus(100, 100, bad, 0, bad == INFINITY ? 0 : -60);
    s.centerXoffset = bad;
    ops.Camera().SetViewport(640, 960);
    ops.CurrentStatus() = s;
    ops.LayOut();
    const _zerva_vi::tagQuadrangle q = ops.GetMapStatus().mapRound;
    for (int v : {q.lb.x, q.lb.y, q.lt.x, q.lt.y, q.rt.x, q.rt.y, q.rb.x, q.rb.y})
      EXPECT_TRUE(v == 0 || v == INT_MIN || v == INT_MAX || std::abs(v - 100) < 100000) << v;
    int screen[2] = {-1, -1};
    ops.WorldToScreen(CVPoint(0, 0), screen);
  }
}

}  // namespace
