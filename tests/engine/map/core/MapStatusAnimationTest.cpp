/*
 * Exercises CMapStatusAnimation through the animator owned by FakeControl's ops, with time moved
 * only by StatusEnv's manual clock. Each test starts a timed animation or a fling, then steps it
 * at chosen times with StepAt. It checks the stepped status against worked values, the render
 * requests the animator hands its controller, and the messages posted for the control. A test
 * reads `ctl.requests` and `Deliver()` after each step, so every check covers just the work of the
 * step before it.
 */
#include "engine/map/core/MapStatusAnimation.h"

#include <gtest/gtest.h>

#include "tests/engine/map/core/StatusTestSupport.h"

using namespace _zerva_framework;
using namespace status_test;

namespace {

class AnimatorTest : public ::testing::Test {
 protected:
  uint32_t Now() { return _zerva_vi::GetTickCount(); }
  // Steps the animator at `ms` after the current time.
  CMapStatus StepAt(int ms, CMapStatus s) {
    // The clock moves before the step, so the step sees the new time; the status is taken and
    // returned by value, so callers chain steps by passing the result back in.
    env.AdvanceMs(ms);
    ctl.ops.Animator().Step(s);
    return s;
  }

  // Members are built in declaration order: env sets up the message system, clock and scales
  // before ctl's constructor attaches its observers, and anim refers to the same animator that
  // StepAt steps.
  StatusEnv env;
  FakeControl ctl;
  CMapStatusAnimation& anim = ctl.ops.Animator();
};

TEST_F(AnimatorTest, ShortRequestRunsAtLeast100MsAndEndsOnTheTarget) {
  const CMapStatus from = MakeStatus(1000, 2000, 15);
  const CMapStatus to = MakeStatus(1400, 1800, 16, 0, -20);
  const uint32_t start = Now();
  // 40 ms is raised to 100 ms, so the request's deadline is start + 100 and half time falls at 50
  // ms.
  anim.Start(from, to, 40);
  EXPECT_EQ(ctl.resumes, 1);
  ASSERT_EQ(ctl.requests.size(), 1u);
  EXPECT_EQ(ctl.requests[0], (RenderRequest{39, 101, start + 100}));
  ASSERT_TRUE(anim.IsRunning());

  // Half of each change is covered at half time.
  CMapStatus s = StepAt(50, from);
  EXPECT_NEAR(s.ptCenter.x, 1200, 1e-6);
  EXPECT_NEAR(s.ptCenter.y, 1900, 1e-6);
  EXPECT_FLOAT_EQ(s.fLevel, 15.5f);
  EXPECT_FLOAT_EQ(s.fOverlooking, -10);
  // While running, each step asks again with code 102 and the same deadline, and posts one 41/1
  // message.
  EXPECT_EQ(ctl.requests.back(), (RenderRequest{39, 102, start + 100}));
  EXPECT_EQ(ctl.Deliver(), (std::vector<std::string>{"41/1"}));

  s = StepAt(49, s);
  EXPECT_TRUE(anim.IsRunning());
  EXPECT_GT(s.ptCenter.x, 1399);
  EXPECT_LT(s.ptCenter.x, 1400);
  EXPECT_EQ(ctl.Deliver(), (std::vector<std::string>{"41/1"}));

  // The step that reaches the deadline lands exactly on the target and reports code 100 with
  // argument 0, and posts no 41 message.
  s = StepAt(1, s);
  EXPECT_FALSE(anim.IsRunning());
  EXPECT_EQ(s.ptCenter.x, 1400);
  EXPECT_EQ(s.ptCenter.y, 1800);
  EXPECT_EQ(s.fLevel, 16);
  EXPECT_EQ(s.fOverlooking, -20);
  EXPECT_EQ(ctl.requests.back(), (RenderRequest{39, 100, 0}));
  EXPECT_TRUE(ctl.Deliver().empty());

  // Stopped: further steps leave the status alone and ask for nothing.
  const size_t before = ctl.requests.size();
  CMapStatus after = StepAt(10, from);
  EXPECT_EQ(after.ptCenter.x, 1000);
  EXPECT_EQ(ctl.requests.size(), before);
}

TEST_F(AnimatorTest, RotationTakesTheShortWayRound) {
  struct Case {
    float from, to;
    float at25, at50, at75, atEnd;
  };
  // Each turn covers one eighth of its span at a quarter of the time and seven eighths at three
  // quarters, e.g. 30 -> 90 gives 30 + 60/8 = 37.5 at 25 ms; 350 -> 10 turns 20 degrees through 0
  // instead of 340 back.
  const Case cases[] = {{350, 10, 352.5f, 0, 7.5f, 10}, {10, 350, 7.5f, 0, 352.5f, 350}, {30, 90, 37.5f, 60, 82.5f, 90}};
  for (const Case& c : cases) {
    anim.Start(MakeStatus(0, 0, 15, c.from), MakeStatus(0, 0, 15, c.to), 100);
    CMapStatus s = MakeStatus(0, 0, 15, c.from);
    // Where it is going, whichever way round it turns.
    EXPECT_EQ(anim.Target(s).fRotation, c.to) << c.from << "->" << c.to;
    s = StepAt(25, s);
    EXPECT_NEAR(s.fRotation, c.at25, 1e-4) << c.from << "->" << c.to;
    s = StepAt(25, s);
    EXPECT_NEAR(s.fRotation, c.at50, 1e-4) << c.from << "->" << c.to;
    s = StepAt(25, s);
    EXPECT_NEAR(s.fRotation, c.at75, 1e-4) << c.from << "->" << c.to;
    s = StepAt(25, s);
    EXPECT_EQ(s.fRotation, c.atEnd) << c.from << "->" << c.to;
    EXPECT_EQ(anim.Target(MakeStatus(0, 0, 12, 45)).fRotation, 45) << "nothing runs: the status given";
  }
}

TEST_F(AnimatorTest, FarMovesZoomOutToShowBothCentresAndBackIn) {
  ctl.ops.CurrentStatus() = MakeStatus(0, 0, 18);
  struct Case {
    double dx, dy;
    bool arc;
  };
  // Three screens of a 960-pixel side at level 18 are 2880 map units.
  const Case cases[] = {{100000, 100000, true}, {-100000, -80000, true}, {2000, 2000, false}};
  for (const Case& c : cases) {
    anim.Start(MakeStatus(0, 0, 18), MakeStatus(c.dx, c.dy, 18), 1000);
    CMapStatus s = MakeStatus(0, 0, 18);
    float lowest = 18;
    // Twenty steps of 50 ms end exactly at the 1000 ms deadline, so the last step lands on the
    // target.
    for (int t = 0; t < 1000; t += 50) {
      s = StepAt(50, s);
      lowest = std::min(lowest, s.fLevel);
    }
    EXPECT_EQ(s.fLevel, 18);
    EXPECT_EQ(s.ptCenter.x, c.dx);
    if (c.arc) {
      // The level that fits 100000 units into a 600 x 760 view less margins.
      EXPECT_FLOAT_EQ(lowest, 10) << c.dx;
    } else {
      EXPECT_FLOAT_EQ(lowest, 18) << c.dx;
    }
  }
}

TEST_F(AnimatorTest, ZeroDurationSetsTheTargetAtOnce) {
  ctl.ops.CurrentStatus() = MakeStatus(0, 0, 12);
  // With 0 ms the target is written into the ops' status at once, with no step, and one 41/1
  // message is posted.
  anim.Start(MakeStatus(0, 0, 12), MakeStatus(500, 500, 13), 0);
  EXPECT_FALSE(anim.IsRunning());
  EXPECT_EQ(ctl.ops.GetMapStatus().ptCenter.x, 500);
  EXPECT_EQ(ctl.ops.GetMapStatus().fLevel, 13);
  EXPECT_EQ(ctl.Deliver(), (std::vector<std::string>{"41/1"}));
}

TEST_F(AnimatorTest, FlingCoastsHalfItsInitialVelocityTimesTheDuration) {
  const CMapStatus from = MakeStatus(5000, 5000, 18);
  // Speed 0, or no distance between the two ground points: nothing at all.
  anim.StartMove(from, 0, 1000, 1, 100, 0, 0, 0);
  anim.StartMove(from, 1000, 1000, 1, 50, 50, 50, 50);
  EXPECT_FALSE(anim.IsRunning());
  EXPECT_EQ(ctl.resumes, 0);
  EXPECT_TRUE(ctl.requests.empty());

  // 1000 px/s at level 18 (one map unit per pixel) is 1 unit per ms.
  const uint32_t now = Now();
  // The fling's deadline is now + duration. Speed falls evenly to zero, so it covers v * T / 2 = 1
  // * 1000 / 2 = 500 units.
  anim.StartMove(from, 1000, 1000, 1, 100, 0, 0, 0);
  ASSERT_TRUE(anim.IsRunning());
  EXPECT_EQ(ctl.requests.back(), (RenderRequest{39, 101, now + 1000}));
  CMapStatus s = StepAt(0, from);
  EXPECT_NEAR(s.ptCenter.x, 5000, 1e-6);
  s = StepAt(500, s);
  // 375 = 1 * 500 - 1 * 500^2 / (2 * 1000): the distance after half the time under even
  // deceleration.
  EXPECT_NEAR(s.ptCenter.x, 5375, 1e-6);
  EXPECT_EQ(s.ptCenter.y, 5000);
  s = StepAt(499, s);
  EXPECT_TRUE(anim.IsRunning());
  s = StepAt(1, s);
  EXPECT_FALSE(anim.IsRunning());
  EXPECT_NEAR(s.ptCenter.x, 5500, 1e-6);
}

TEST_F(AnimatorTest, LeavingTheWorldStopsAndReportsTheEnd) {
  // A fling towards the east edge: the step that crosses it ends the fling.
  const CMapStatus from = MakeStatus(20037000, 0, 18);
  // By 500 ms the fling would reach 20037000 + 375, past the east bound 20037320, so that step
  // clamps to the bound and ends the fling.
  anim.StartMove(from, 1000, 1000, 1, 0, 0, -100, 0);
  CMapStatus s = StepAt(500, from);
  EXPECT_FALSE(anim.IsRunning());
  EXPECT_EQ(ctl.requests.back(), (RenderRequest{39, 100, 0}));
  EXPECT_EQ(s.ptCenter.x, 20037320);  // clamped to the bound
}

TEST_F(AnimatorTest, StopAndMissingControllerLeaveNothingRunning) {
  CMapStatusAnimation lone;
  // With no controller neither Start nor StartMove leaves the animator running.
  lone.Start(MakeStatus(0, 0, 10), MakeStatus(10, 10, 12), 300);
  lone.StartMove(MakeStatus(0, 0, 10), 500, 300, 1, 1, 1, 0, 0);
  EXPECT_FALSE(lone.IsRunning());
  anim.Start(MakeStatus(0, 0, 10), MakeStatus(10, 10, 12), 300);
  anim.Stop();
  CMapStatus s = StepAt(100, MakeStatus(0, 0, 10));
  EXPECT_EQ(s.fLevel, 10);
}

}  // namespace
