/*
 * Tests TapDetectingView by feeding scripted finger events through a UIWindow on a manual clock
 * and comparing the delegate reports, which Recorder turns into text lines, with the lines each
 * case expects. FakeMap supplies the map state that the view reads: whether the zoom is at its
 * maximum or minimum, and the current overlook. The fixture gives each case a new view. Its run()
 * advances the clock, sends the fingers and runs the main loop's pending tasks for each step, then
 * lets two seconds pass so that delayed taps and long presses fire before the lines are compared.
 */
#include "sdk/map/TapDetectingView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"

namespace {

// Writes every report as "kind x,y" or "kind value".
class Recorder : public TapDetectingViewDelegate {
 public:
  // Reports in the order the view makes them; each test compares this whole list, so an extra or
  // missing report fails the test.
  std::vector<std::string> got;
  // Answers yes for every selector, so the view sends every kind of report.
  bool responds(Selector) const override { return true; }
  void add(const char* kind, CGPoint p) {
    char buf[64];
    // %g drops trailing zeros, so a touch at (100.0, 100.0) reads "100,100" as the expected lines
    // write it.
    std::snprintf(buf, sizeof buf, "%s %g,%g", kind, p.x, p.y);
    got.push_back(buf);
  }
  void add(const char* kind, int v) { got.push_back(std::string(kind) + " " + std::to_string(v)); }
  void gotSingleTapAtPoint(TapDetectingView*, CGPoint p) override { add("single", p); }
  void gotDoubleTapAtPoint(TapDetectingView*, CGPoint p) override { add("double", p); }
  void gotTwoFingerTapAtPoint(TapDetectingView*, CGPoint p) override { add("twotap", p); }
  void gotNormalPress(TapDetectingView*, CGPoint p) override { add("press", p); }
  void gotLongPress(TapDetectingView*, CGPoint p) override { add("long", p); }
  void beginTouchPoint(TapDetectingView*, CGPoint p) override { add("begin", p); }
  void moveTouchPoint(TapDetectingView*, CGPoint p) override { add("move", p); }
  void endTouchPoint(TapDetectingView*, CGPoint p) override { add("end", p); }
  // Two-finger begin, move and end reports record no point, so the expectations for them do not
  // depend on where the fingers are.
  void doubleBeginTouchPoint(TapDetectingView*, CGPoint) override { got.push_back("dbegin"); }
  void doubleMoveTouchPoint(TapDetectingView*, CGPoint) override { got.push_back("dmove"); }
  void doubleEndTouchPoint(TapDetectingView*, CGPoint) override { got.push_back("dend"); }
  // Appends the speed to the line that add just pushed, e.g. "fling 200,100 2000".
  void flying(TapDetectingView*, CGPoint p, int speed) override {
    add("fling", p);
    got.back() += " " + std::to_string(speed);
  }
  void overlook(TapDetectingView*, int v) override { add("overlook", v); }
  void roate(TapDetectingView*, int v) override { add("rotate", v); }
  void scale(TapDetectingView*, int v) override { add("scale", v); }
};

class FakeMap : public TapDetectingMapSource {
 public:
  // Each case sets these before it builds a new view.
  bool atMax = false, atMin = false;
  double overlooking = 0;
  // Scales screen points by ten, e.g. (3,4) becomes (30,40).
  ZMPoint scrPtToGeoPoint(CGPoint p) override { return ZMPoint{p.x * 10, p.y * 10}; }
  double currentOverlooking() override { return overlooking; }
  bool isCurrentMapMaxLevel() override { return atMax; }
  bool isCurrentMapMinLevel() override { return atMin; }
  _zerva_framework::IVMapbaseInterface* mapControl() override { return nullptr; }
};

// One moment of a script: advance the clock, then send the fingers.
struct Step {
  // Time to advance after the previous step, before this step's fingers are sent.
  double after;  // seconds
  std::vector<UIWindow::Finger> fingers;
};
// Short names for the phases, to keep the scripts compact.
constexpr UITouchPhase B = UITouchPhaseBegan, M = UITouchPhaseMoved, E = UITouchPhaseEnded;

class TapDetectingViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops tasks that an earlier test left queued, so that none of their timers fires during this
    // test.
    RunLoop::Main().DiscardAll();
    saved_ = Settings::Get();
    PlatformSettings s = saved_;
    // Every test runs at screen scale 1. TearDown restores the saved settings.
    s.screenScale = 1;
    Settings::Set(s);
    window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 400, 600));
    freshView();
  }
  // A new recogniser, so that no case sees the last location of another.
  void freshView() {
    // Takes the old view out of the window so that only the new one receives fingers.
    if (view_) view_->removeFromSuperview();
    view_ = std::make_shared<TapDetectingView>(CGRectMake(0, 0, 400, 600));
    view_->setDelegate(&rec_);
    view_->setMapView(&map_);
    window_->addSubview(view_);
  }
  void TearDown() override {
    view_->removeFromSuperview();
    view_.reset();
    RunLoop::Main().DiscardAll();
    Settings::Set(saved_);
  }
  void advance(double s) {
    // Converts seconds to whole nanoseconds, e.g. 0.05 becomes 50,000,000. Anything below a
    // nanosecond is truncated.
    clock_.Advance(std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9)));
    // Runs the tasks that are due by the new time, such as the single-tap and long-press timers.
    RunLoop::Main().RunPending();
  }
  // Runs the script, then lets 2 s pass so that pending timers fire.
  std::vector<std::string> run(const std::vector<Step>& script) {
    // Clears the list so that the result holds only this script's reports.
    rec_.got.clear();
    for (const Step& s : script) {
      advance(s.after);
      window_->sendFingers(s.fingers);
      // Runs the tasks that handling these fingers queued, before the next step's time passes.
      RunLoop::Main().RunPending();
    }
    // Two seconds is longer than the 1.0 s long press and the 0.35 s single-tap delay, so any
    // pending report appears in the result.
    advance(2.0);
    return rec_.got;
  }

  ManualClock clock_;
  ScopedClock use_{clock_};
  PlatformSettings saved_;
  Recorder rec_;
  FakeMap map_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<TapDetectingView> view_;
};

using Lines = std::vector<std::string>;

TEST_F(TapDetectingViewTest, OneFingerScriptsReportTheirGestures) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    Lines want;
  };
  // Times are deltas. The fling case lifts 50 ms after touch-down, 100 points away, which gives
  // 100 / 0.05 = 2000. The 200 ms swipe is too slow for a fling and gives an end point instead.
  const std::vector<Case> cases = {
      {"taps 0.2 s apart: one double tap, no single tap",
       {{0, {{0, B, {100, 100}}}}, {0.05, {{0, E, {100, 100}}}},
        {0.15, {{0, B, {101, 100}}}}, {0.05, {{0, E, {101, 100}}}}},
       {"begin 100,100", "end 100,100", "begin 101,100", "end 101,100", "double 101,100"}},
      {"held 1.0 s: long press and no normal press on lift",
       {{0, {{0, B, {50, 60}}}}, {1.0, {{0, E, {50, 60}}}}},
       {"begin 50,60", "long 50,60", "end 50,60"}},
      {"a 4-point move reports nothing and keeps the long press",
       {{0, {{0, B, {100, 100}}}}, {0.1, {{0, M, {104, 100}}}}, {0.95, {{0, E, {104, 100}}}}},
       {"begin 100,100", "long 104,100", "end 104,100"}},
      {"a 6-point move reports the move and cancels the long press",
       {{0, {{0, B, {100, 100}}}}, {0.1, {{0, M, {106, 100}}}}, {1.2, {{0, E, {106, 100}}}}},
       {"begin 100,100", "move 106,100", "end 106,100", "press 106,100"}},
      {"100 points in 50 ms: a fling at 2000 and no end point",
       {{0, {{0, B, {100, 100}}}}, {0.025, {{0, M, {150, 100}}}}, {0.025, {{0, E, {200, 100}}}}},
       {"begin 100,100", "move 150,100", "fling 200,100 2000", "press 200,100"}},
      {"the same swipe over 200 ms ends with an end point",
       {{0, {{0, B, {100, 100}}}}, {0.1, {{0, M, {150, 100}}}}, {0.1, {{0, E, {200, 100}}}}},
       {"begin 100,100", "move 150,100", "end 200,100", "press 200,100"}},
      {"a fling up past the top edge reports y 0",
       {{0, {{0, B, {100, 100}}}}, {0.02, {{0, M, {100, 50}}}}, {0.02, {{0, E, {100, -10}}}}},
       {"begin 100,100", "move 100,50", "fling 100,0 2750", "press 100,-10"}},
      {"two fingers lifted together after a tap: one two-finger tap at their midpoint",
       {{0, {{0, B, {100, 100}}, {1, B, {200, 300}}}}, {0.05, {{0, E, {100, 100}}, {1, E, {200, 300}}}}},
       {"dbegin", "end 0,0", "twotap 150,200"}},
      {"two fingers lifted one after the other: the tap at the midpoint of both",
       {{0, {{0, B, {100, 100}}, {1, B, {200, 300}}}}, {0.05, {{0, E, {100, 100}}}},
        {0.02, {{1, E, {200, 300}}}}},
       {"dbegin", "end 0,0", "end 100,100", "twotap 150,200"}},
      {"a third finger makes a two-finger tap impossible",
       {{0, {{0, B, {100, 100}}, {1, B, {200, 300}}}}, {0.02, {{2, B, {300, 300}}}},
        {0.05, {{0, E, {100, 100}}, {1, E, {200, 300}}, {2, E, {300, 300}}}}},
       {"dbegin", "end 0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshView();
    // A new view per case, so that no case inherits a first tap or a last location from the one
    // before it.
    EXPECT_EQ(run(c.script), c.want);
    // The next case starts a new series.
    advance(1.0);
  }
}

TEST_F(TapDetectingViewTest, SingleTapFiresExactlyTheDelayAfterTheLift) {
  window_->touchDown(0, {30, 40});
  advance(0.05);
  window_->touchUp(0, {30, 40});
  // Drops the begin and end reports, so that only the delayed tap is checked.
  rec_.got.clear();
  // At 0.349 s after the lift nothing has fired. At 0.350 s the single tap arrives, so the delay
  // is counted from the lift, not from the touch-down.
  advance(0.349);
  EXPECT_TRUE(rec_.got.empty());
  advance(0.001);
  EXPECT_EQ(rec_.got, Lines{"single 30,40"});
}

TEST_F(TapDetectingViewTest, AFlingIsTimedByItsTouchesNotByWhenTheyAreHandled) {
  // 100 points in 50 ms of touch time, each event handled 0.4 s late.
  const double t = 10;
  const std::vector<std::pair<UITouchPhase, CGPoint>> events = {
      {B, {100, 100}}, {M, {150, 100}}, {E, {200, 100}}};
  rec_.got.clear();
  for (size_t i = 0; i < events.size(); ++i) {
    advance(0.4);
    // The second argument is the touch timestamp: t, t+0.025 and t+0.05. The speed comes from
    // these, 50 points per 0.025 s = 2000, even though each event is handled 0.4 s after the one
    // before.
    window_->sendFingers({{0, events[i].first, events[i].second}}, t + 0.025 * double(i));
  }
  EXPECT_EQ(rec_.got, (Lines{"begin 100,100", "move 150,100", "fling 200,100 2000", "press 200,100"}));
}

TEST_F(TapDetectingViewTest, SwitchesSilenceTheirGestures) {
  // With tap zoom off, a two-finger tap gives no "twotap" report. The following double tap gives
  // neither "double" nor "single".
  view_->setEnableZoomWithTap(false);
  EXPECT_EQ(run({{0, {{0, B, {100, 100}}, {1, B, {200, 300}}}}, {0.05, {{0, E, {100, 100}}, {1, E, {200, 300}}}}}),
            (Lines{"dbegin", "end 0,0"}));
  advance(1.0);
  EXPECT_EQ(run({{0, {{0, B, {10, 10}}}}, {0.05, {{0, E, {10, 10}}}}, {0.1, {{0, B, {10, 10}}}},
                 {0.05, {{0, E, {10, 10}}}}}),
            (Lines{"begin 10,10", "end 10,10", "begin 10,10", "end 10,10"}));
  advance(1.0);
  // With moving off, the swipe gives no move, fling or end report; only begin and the press on
  // lift remain.
  view_->setEnterMoveEnable(false);
  EXPECT_EQ(run({{0, {{0, B, {100, 100}}}}, {0.025, {{0, M, {150, 100}}}}, {0.025, {{0, E, {200, 100}}}}}),
            (Lines{"begin 100,100", "press 200,100"}));
}

// Two fingers 100 points apart, then moves of both.
TEST_F(TapDetectingViewTest, TwoFingerModesAndThresholds) {
  struct Case {
    const char* name;
    bool atMax;
    double overlooking;
    std::vector<Step> script;
    Lines want;
  };
  // The fingers start 100 points apart on one row. The lift positions are (0,0), and the expected
  // "dend" records no point.
  const Step down{0, {{0, B, {100, 200}}, {1, B, {200, 200}}}};
  const Step up{0.05, {{0, E, {0, 0}}, {1, E, {0, 0}}}};
  // For the spread case the fingers move to (50,201) and (250,199): the distance goes from 100 to
  // about 200, a ratio of 2, which is reported as 10000. In the rotate case the first move tilts
  // the line by atan(20/100) ≈ 11°, which gives nothing. The second tilts it by atan(60/100) ≈ 31°
  // from touch-down, which is reported as -30.
  const std::vector<Case> cases = {
      {"spreading apart vertically to twice the distance zooms in by one level", false, 0,
       {down, {0.02, {{0, M, {50, 201}}, {1, M, {250, 199}}}}, up},
       {"dbegin", "dmove", "scale 10000", "dend"}},
      {"at the maximum level spreading reports no zoom", true, 0,
       {down, {0.02, {{0, M, {50, 201}}, {1, M, {250, 199}}}}, up},
       {"dbegin"}},
      {"under 26 degrees nothing; measured from touch-down, 30 degrees rotate", false, 0,
       {down, {0.02, {{0, M, {100, 210}}, {1, M, {200, 190}}}},
        {0.02, {{0, M, {100, 230}}, {1, M, {200, 170}}}}, up},
       {"dbegin", "dmove", "rotate -30", "dend"}},
      {"moving up together twice: overlook steps of a third of the midpoint's way", false, -10,
       {down, {0.02, {{0, M, {100, 194}}, {1, M, {200, 194}}}},
        {0.02, {{0, M, {100, 188}}, {1, M, {200, 188}}}},
        {0.02, {{0, M, {100, 182}}, {1, M, {200, 182}}}}, up},
       {"dbegin", "overlook 10", "dmove", "overlook 10", "dend"}},
      {"from -30 a step that would end above -20 goes back to flat", false, -30,
       {down, {0.02, {{0, M, {100, 199}}, {1, M, {200, 199}}}},
        {0.02, {{0, M, {100, 169}}, {1, M, {200, 169}}}}, up},
       {"dbegin", "overlook 30", "dmove", "dend"}},
      {"from -30 a small step up is reported as it is", false, -30,
       {down, {0.02, {{0, M, {100, 197}}, {1, M, {200, 197}}}},
        {0.02, {{0, M, {100, 194}}, {1, M, {200, 194}}}}, up},
       {"dbegin", "overlook 2", "dmove", "dend"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before freshView, so the new view reads this case's map state from the start.
    map_.atMax = c.atMax;
    map_.overlooking = c.overlooking;
    freshView();
    EXPECT_EQ(run(c.script), c.want);
    advance(1.0);
  }
}

TEST_F(TapDetectingViewTest, ZoomChangeIsTheLogOfTheRatioInTenThousandthsOfALevel) {
  // The change is log2 of the ratio times 10000: 2 gives 10000, 0.5 gives -10000, 2^0.3001 gives
  // 3001 and 1 gives 0.
  EXPECT_EQ(TapDetectingView::zoomChange(2.0), 10000);
  EXPECT_EQ(TapDetectingView::zoomChange(0.5), -10000);
  EXPECT_EQ(TapDetectingView::zoomChange(std::pow(2.0, 0.3001)), 3001);
  EXPECT_EQ(TapDetectingView::zoomChange(1.0), 0);
}

}  // namespace
