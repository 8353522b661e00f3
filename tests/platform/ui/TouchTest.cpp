/*
 * Exercises how touches, controls and key input reach views, both through scripted gestures run by
 * a ScreenHost and through direct touchDown, touchMove and touchUp calls on a bare UIWindow.
 * Recorder is the common probe: it keeps one Delivery per touch call and passes nothing on, so the
 * tests compare phases, local positions, tap counts and times. Other tests check tap-count series,
 * the responder chain, control target-actions and text reaching the first responder. Script
 * parsing, verbs a program adds, and a headless app run that writes a screenshot are covered too.
 * The TouchTest fixture installs a manual clock and empties the main run loop before and after
 * each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/DisplayLink.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

// One touch call as a Recorder saw it. Only the first touch of the set is described, and count
// says how many touches the call carried.
struct Delivery {
  UITouchPhase phase;
  CGPoint location;  // in the recording view
  int tapCount;
  double timestamp;
  size_t count;      // touches in the call
};

// Records what reaches it; passes nothing on.
class Recorder : public UIView {
 public:
  using UIView::UIView;
  std::vector<Delivery> got;
  // The location is read through locationInView(this), so positions are in the recorder's own
  // coordinates, which may be transformed.
  void record(UITouchPhase phase, const UITouchSet& t) {
    got.push_back({phase, t[0]->locationInView(this), t[0]->tapCount(), t[0]->timestamp(), t.size()});
  }
  void touchesBegan(const UITouchSet& t, const UIEvent&) override { record(UITouchPhaseBegan, t); }
  void touchesMoved(const UITouchSet& t, const UIEvent&) override { record(UITouchPhaseMoved, t); }
  void touchesEnded(const UITouchSet& t, const UIEvent&) override { record(UITouchPhaseEnded, t); }
  void touchesCancelled(const UITouchSet& t, const UIEvent&) override { record(UITouchPhaseCancelled, t); }
};

class TouchTest : public ::testing::Test {
 protected:
  // Empties the main run loop, so display links or timers left by another test cannot fire here.
  void SetUp() override { RunLoop::Main().DiscardAll(); }
  void TearDown() override { RunLoop::Main().DiscardAll(); }
  ManualClock clock;
  ScopedClock use{clock};
};

TEST_F(TouchTest, ScriptedDragDeliversPhasesWithLocationsAndPanTranslation) {
  ScreenHost::Options options;
  options.points = CGSizeMake(200, 200);
  options.scale = 1;
  std::string error;
  auto host = ScreenHost::create(options, &error);
  ASSERT_TRUE(host) << error;
  auto plain = std::make_shared<Recorder>(CGRectMake(50, 50, 100, 60));
  auto panned = std::make_shared<Recorder>(CGRectMake(0, 120, 200, 80));
  // Scaling by 2 halves window distances in the view's units, so the 100 x 20 drag below becomes
  // 50 x 10.
  panned->setTransform(CGAffineTransformMakeScale(2, 2));  // translation comes in its units
  host->window().addSubview(plain);
  host->window().addSubview(panned);
  std::vector<std::pair<UIGestureRecognizerState, CGPoint>> pans;
  // The action records the state and translation on every call, which gives the Began, Changed...,
  // Ended sequence checked below.
  auto pan = std::make_shared<UIPanGestureRecognizer>(nullptr, [&](UIGestureRecognizer& r) {
    auto& p = static_cast<UIPanGestureRecognizer&>(r);
    pans.push_back({p.state(), p.translationInView(panned.get())});
  });
  panned->addGestureRecognizer(pan);
  host->start();

  std::vector<ScriptCommand> script;
  // The first drag goes over plain, from window (60, 70) to (140, 90) in 0.1 s. The second, with
  // the default duration, goes over the scaled view, and the wait keeps the two apart.
  ASSERT_TRUE(ScreenScript::parse("# a drag over each\n"
                                  "drag 60 70 140 90 0.1\n"
                                  "wait 0.5\n"
                                  "drag 20 150 120 170\n",
                                  &script, &error))
      << error;
  ScreenScript runner(*host, "");
  ASSERT_TRUE(runner.run(script, &error)) << error;

  // The plain view: began, six moves (one per frame), ended, in its own points.
  const std::vector<Delivery>& got = plain->got;
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got.front().phase, UITouchPhaseBegan);
  // Window (60, 70) minus the view's origin (50, 50) gives (10, 20); the end (140, 90) maps to
  // (90, 40).
  EXPECT_EQ(got.front().location, CGPointMake(10, 20));
  EXPECT_EQ(got.back().phase, UITouchPhaseEnded);
  EXPECT_EQ(got.back().location, CGPointMake(90, 40));
  for (size_t i = 1; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].phase, UITouchPhaseMoved);
    // Move i lies i sixths of the way along the 80 x 20 drag; for example, i = 3 gives (50, 30).
    EXPECT_NEAR(got[i].location.x, 10 + 80.0 * double(i) / 6, 1e-9);
    EXPECT_NEAR(got[i].location.y, 20 + 20.0 * double(i) / 6, 1e-9);
    EXPECT_GT(got[i].timestamp, got[i - 1].timestamp);
  }
  EXPECT_EQ(got.back().tapCount, 0);  // a drag is no tap

  // The panned view: its touch is cancelled once the pan begins; the pan
  // reports 100 x 20 window points as 50 x 10 of the scaled view.
  ASSERT_GE(panned->got.size(), 2u);
  EXPECT_EQ(panned->got.front().phase, UITouchPhaseBegan);
  // Once the pan recognizes, the view's own touch ends as cancelled rather than ended.
  EXPECT_EQ(panned->got.back().phase, UITouchPhaseCancelled);
  ASSERT_GE(pans.size(), 3u);
  EXPECT_EQ(pans.front().first, UIGestureRecognizerStateBegan);
  EXPECT_EQ(pans[1].first, UIGestureRecognizerStateChanged);
  EXPECT_EQ(pans.back().first, UIGestureRecognizerStateEnded);
  EXPECT_NEAR(pans.back().second.x, 50, 1e-9);
  EXPECT_NEAR(pans.back().second.y, 10, 1e-9);
  EXPECT_EQ(pan->state(), UIGestureRecognizerStatePossible);  // reset for the next one
  host->stop();
}

TEST_F(TouchTest, ScriptedTapsKeepTheirTimesWhenFramesAreSlow) {
  ScreenHost::Options options;
  options.points = CGSizeMake(200, 200);
  options.scale = 1;
  std::string error;
  auto host = ScreenHost::create(options, &error);
  ASSERT_TRUE(host) << error;
  auto rec = std::make_shared<Recorder>(CGRectMake(0, 0, 200, 200));
  host->window().addSubview(rec);
  host->start();
  // Every frame takes 0.7 s: longer than a tap may be held, and longer than
  // the gap a double tap may leave.
  auto slow = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { clock.Advance(700ms); });
  slow->addToRunLoop(RunLoop::Main());

  std::vector<ScriptCommand> script;
  // The double tap at (150, 150) is 100 points from the first tap, so it starts a new series: the
  // counts come out 1, then 1 and 2.
  ASSERT_TRUE(ScreenScript::parse("tap 50 50\ndoubletap 150 150\n", &script, &error)) << error;
  ASSERT_TRUE(ScreenScript(*host, "").run(script, &error)) << error;
  slow->invalidate();

  std::vector<int> counts;
  std::vector<double> held;
  // Deliveries come in began/ended pairs, one pair per tap; the count at each lift and the hold
  // time are collected.
  for (size_t i = 0; i + 1 < rec->got.size(); i += 2) {
    ASSERT_EQ(rec->got[i].phase, UITouchPhaseBegan);
    ASSERT_EQ(rec->got[i + 1].phase, UITouchPhaseEnded);
    counts.push_back(rec->got[i + 1].tapCount);
    held.push_back(rec->got[i + 1].timestamp - rec->got[i].timestamp);
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2}));
  // Each tap is held 0.05 s of script time, however long the frames took.
  for (double h : held) EXPECT_NEAR(h, 0.05, 1e-9);
  host->stop();
}

TEST_F(TouchTest, TapCountsFollowTheDocumentedRule) {
  struct Tap {
    double gapBefore;  // seconds since the last lift
    CGPoint at;
    double held;
    double moveBy;     // points moved while down
  };
  struct Case {
    const char* name;
    std::vector<Tap> taps;
    std::vector<int> counts;  // tap count at lift
  };
  // Together the cases bound the rule. A 0.2 s gap joins a series and 0.4 s does not; 2 points
  // apart joins and 30 does not. Holding 0.6 s or moving 12 points gives no tap, while 6 points
  // does. A tap after a non-tap starts at 1, even when it lands where the first one lifted.
  const Case cases[] = {
      {"double tap 0.2 s apart", {{1, {50, 50}, 0.05, 0}, {0.2, {52, 49}, 0.05, 0}}, {1, 2}},
      {"triple tap", {{1, {50, 50}, 0.05, 0}, {0.1, {50, 50}, 0.05, 0}, {0.1, {50, 50}, 0.05, 0}}, {1, 2, 3}},
      {"too slow for a series", {{1, {50, 50}, 0.05, 0}, {0.4, {50, 50}, 0.05, 0}}, {1, 1}},
      {"too far for a series", {{1, {50, 50}, 0.05, 0}, {0.1, {80, 50}, 0.05, 0}}, {1, 1}},
      {"held too long is no tap", {{1, {50, 50}, 0.6, 0}, {0.1, {50, 50}, 0.05, 0}}, {0, 1}},
      {"moved beyond the slop is no tap", {{1, {50, 50}, 0.05, 12}, {0.1, {62, 50}, 0.05, 0}}, {0, 1}},
      {"small wobble stays a tap", {{1, {50, 50}, 0.05, 6}, {0.1, {50, 50}, 0.05, 0}}, {1, 2}},
  };
  // Each case gets a fresh window and recorder, and its first tap waits 1 s, so no series carries
  // over from before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 200));
    auto rec = std::make_shared<Recorder>(CGRectMake(0, 0, 200, 200));
    window->addSubview(rec);
    std::vector<int> counts;
    for (const Tap& t : c.taps) {
      // Seconds become whole nanoseconds for the manual clock.
      clock.Advance(std::chrono::nanoseconds(int64_t(t.gapBefore * 1e9)));
      window->touchDown(0, t.at);
      clock.Advance(std::chrono::nanoseconds(int64_t(t.held * 1e9)));
      const CGPoint end = CGPointMake(t.at.x + t.moveBy, t.at.y);
      // A move is sent only when there is one, so a still tap is just a down and an up.
      if (t.moveBy != 0) window->touchMove(0, end);
      window->touchUp(0, end);
      // The count is read from the lift's delivery, which is the last one recorded.
      counts.push_back(rec->got.back().tapCount);
    }
    EXPECT_EQ(counts, c.counts);
  }
  // Two fingers: each counts on its own, and no series forms across them.
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 200));
  auto rec = std::make_shared<Recorder>(CGRectMake(0, 0, 200, 200));
  rec->setMultipleTouchEnabled(true);
  window->addSubview(rec);
  // Both fingers begin in one call and end in another. The recorder accepts several touches, so it
  // gets two deliveries, each with two touches.
  window->sendFingers({{0, UITouchPhaseBegan, {40, 40}}, {1, UITouchPhaseBegan, {60, 60}}});
  window->sendFingers({{0, UITouchPhaseEnded, {40, 40}}, {1, UITouchPhaseEnded, {60, 60}}});
  ASSERT_EQ(rec->got.size(), 2u);
  EXPECT_EQ(rec->got[1].count, 2u);
  EXPECT_EQ(rec->got[1].tapCount, 1);
  clock.Advance(100ms);
  // Finger 0 comes down 0.1 s later at its old place and still starts at count 1.
  window->touchDown(0, {40, 40});
  EXPECT_EQ(rec->got.back().tapCount, 1);
}

TEST_F(TouchTest, MultipleTouchFlagAndResponderChain) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 200));
  auto parent = std::make_shared<Recorder>(CGRectMake(0, 0, 200, 200));
  // A plain UIView takes one touch at a time and hands its touches to its superview.
  auto single = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));  // passes touches up
  parent->addSubview(single);
  window->addSubview(parent);
  window->touchDown(0, {10, 10});
  window->touchDown(1, {20, 20});  // the single-touch view already has one
  ASSERT_EQ(parent->got.size(), 1u);
  // Only the first finger reached parent; the second, which came down on the single-touch view,
  // was dropped.
  EXPECT_EQ(parent->got[0].location, CGPointMake(10, 10));
  // Lifting the dropped finger delivers nothing; lifting finger 0 then delivers the second entry.
  window->touchUp(1, {20, 20});
  window->touchUp(0, {10, 10});
  EXPECT_EQ(parent->got.size(), 2u);
  // After both lifts the window tracks no touch, including the dropped one.
  EXPECT_EQ(window->activeTouches(), 0u);
  // A view removed mid-touch gets nothing more, and nothing breaks.
  window->touchDown(0, {10, 10});
  single->removeFromSuperview();
  // The test also drops its own reference, so nothing in the test keeps the view.
  single.reset();
  window->touchMove(0, {30, 30});
  window->touchUp(0, {30, 30});
  // The down before the removal is the third delivery; the move and lift after it add nothing.
  EXPECT_EQ(parent->got.size(), 3u);
}

// A switch-like control: a tap inside flips it and sends ValueChanged.
class Toggle : public UIControl {
 public:
  using UIControl::UIControl;
  void touchesEnded(const UITouchSet& t, const UIEvent& e) override {
    // Inside means within the bounds grown by kTouchMargin on every side. It is computed before
    // the base call, so it sees the tracking state of the touch being ended.
    const bool inside = isTracking() && CGRectContainsPoint(CGRectInset(bounds(), -kTouchMargin, -kTouchMargin),
                                                            t[0]->locationInView(this));
    UIControl::touchesEnded(t, e);
    if (inside) {
      setSelected(!isSelected());
      // Only a lift inside flips the state and sends ValueChanged, which lands in the same batch
      // as TouchUpInside.
      sendActionsForControlEvents(UIControlEventValueChanged);
    }
  }
};

TEST_F(TouchTest, ControlsSendTargetActions) {
  struct Case {
    const char* name;
    std::vector<CGPoint> path;  // down, moves..., up
    bool enabled;
    std::vector<UIControlEvents> expected;
  };
  // Each entry: the events sent by one touch call, together.
  const Case cases[] = {
      {"tap", {{20, 20}, {20, 20}}, true,
       {UIControlEventTouchDown, UIControlEventTouchUpInside | UIControlEventValueChanged}},
      {"drag out and lift", {{20, 20}, {30, 20}, {150, 20}, {150, 20}}, true,
       {UIControlEventTouchDown, UIControlEventTouchDragInside,
        UIControlEventTouchDragOutside | UIControlEventTouchDragExit, UIControlEventTouchUpOutside}},
      {"lift within the margin counts inside", {{20, 20}, {80, 20}, {80, 20}}, true,
       {UIControlEventTouchDown, UIControlEventTouchDragInside,
        UIControlEventTouchUpInside | UIControlEventValueChanged}},
      {"disabled: nothing", {{20, 20}, {20, 20}}, false, {}},
  };
  // Each case builds a new window, with a full-size recorder behind the 40 x 40 toggle at (10,
  // 10), so touches the toggle does not take land on the recorder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 400, 100));
    auto behind = std::make_shared<Recorder>(CGRectMake(0, 0, 400, 100));
    auto toggle = std::make_shared<Toggle>(CGRectMake(10, 10, 40, 40));
    toggle->setEnabled(c.enabled);
    window->addSubview(behind);
    window->addSubview(toggle);
    std::vector<UIControlEvents> seen;
    // Events sent during one touch call are OR-ed into batch. flush stores a non-zero batch and
    // clears it, so each entry of expected holds one call's events.
    UIControlEvents batch = 0;
    auto flush = [&] {
      if (batch) seen.push_back(batch);
      batch = 0;
    };
    // token's address names the target, so the same pointer later removes every action at once.
    int token = 0;
    // Each event type gets its own action, which sets just that event's bit.
    for (UIControlEvents e : {UIControlEventTouchDown, UIControlEventTouchDragInside, UIControlEventTouchDragOutside,
                              UIControlEventTouchDragExit, UIControlEventTouchUpInside,
                              UIControlEventTouchUpOutside, UIControlEventValueChanged})
      toggle->addTarget(&token, [&batch, e](UIControl&) { batch |= e; }, e);
    window->touchDown(0, c.path.front());
    flush();
    // The comma operator flushes after every move, so each move's events form their own entry.
    for (size_t i = 1; i + 1 < c.path.size(); ++i) window->touchMove(0, c.path[i]), flush();
    // In the margin case the lift at window x 80 is local x 70, 30 points past the 40-point width,
    // yet it counts inside. In the drag-out case x 150 (local 140) counts outside.
    window->touchUp(0, c.path.back());
    flush();
    EXPECT_EQ(seen, c.expected);
    EXPECT_FALSE(toggle->isHighlighted());
    // An enabled toggle keeps every touch; a disabled one lets them fall through to the recorder
    // behind it.
    EXPECT_EQ(behind->got.empty(), c.enabled);  // a disabled control lets touches through
    // Removing the target silences it.
    toggle->removeTarget(&token, UIControlEventAllEvents);
    seen.clear();
    window->touchDown(0, {20, 20});
    window->touchUp(0, {20, 20});
    flush();
    EXPECT_TRUE(seen.empty());
  }
}

TEST_F(TouchTest, KeyInputReachesTheFirstResponder) {
  class Field : public UIView, public UIKeyInput {
   public:
    using UIView::UIView;
    // marked is kept apart from text; setMarkedText only replaces it.
    std::string text, marked;
    bool canBecomeFirstResponder() const override { return true; }
    bool hasText() const override { return !text.empty(); }
    void insertText(const std::string& s) override { text += s; }
    // Strips UTF-8 continuation bytes (10xxxxxx) from the end and then the lead byte, so a whole
    // character goes at once, such as all three bytes of 京.
    void deleteBackward() override {
      while (!text.empty() && (uint8_t(text.back()) & 0xC0) == 0x80) text.pop_back();
      if (!text.empty()) text.pop_back();
    }
    void setMarkedText(const std::string& s, size_t) override { marked = s; }
  };
  ScreenHost::Options options;
  options.points = CGSizeMake(100, 100);
  options.scale = 1;
  std::string error;
  auto host = ScreenHost::create(options, &error);
  ASSERT_TRUE(host) << error;
  auto field = std::make_shared<Field>(CGRectMake(0, 0, 100, 30));
  // Sent before any view is first responder, so the text goes nowhere and never reaches field.
  host->window().insertText("lost");  // no first responder: dropped
  host->window().addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  std::vector<ScriptCommand> script;
  // The script's \n escape, written \\n in C++, types a newline, so the field receives 北京, a
  // space, A and a newline.
  ASSERT_TRUE(ScreenScript::parse("type 北京 A\\n", &script, &error)) << error;
  ScreenScript(*host, "").run(script, &error);
  EXPECT_EQ(field->text, "北京 A\n");
  host->window().setMarkedText("bei", 3);
  EXPECT_EQ(field->marked, "bei");
  host->window().deleteBackward();
  host->window().deleteBackward();
  // The two deletes remove the newline and then A, each taking one character whatever its byte
  // length.
  EXPECT_EQ(field->text, "北京 ");
  field->removeFromSuperview();
  // Taking the first responder out of the window clears the window's first responder.
  EXPECT_EQ(host->window().firstResponder(), nullptr);
}

TEST(ScreenScriptParse, RejectsBadLinesWithTheirNumber) {
  struct Case {
    const char* source;
    const char* error;  // empty: parses
  };
  const Case cases[] = {
      {"tap 1 2\n\n  # note\nwait 0.5\nscreenshot out.png\n", ""},
      {"rotate 10 10 40 -90\npinch 50 50 10 60 1\nlongpress 5 5\n", ""},
      {"tap 1\n", "line 1: tap takes 2 numbers"},
      {"tap 1 2\nswipe 1 2 3 4\n", "line 2: unknown command \"swipe\""},
      {"drag 1 2 3 x\n", "line 1: not a number: \"x\""},
      {"wait -1\n", "line 1: negative time"},
      {"drag 1 2 3 4 -0.5\n", "line 1: negative time"},
      {"screenshot   \n", "line 1: screenshot needs a file name"},
      {"longpress 1 2 3 4\n", "line 1: longpress takes 2 or 3 numbers"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptCommand> out;
    std::string error;
    // parse must succeed exactly when no error is expected, and on success error must stay empty.
    const bool ok = ScreenScript::parse(c.source, &out, &error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

TEST(ScreenScriptParse, AProgramsOwnVerbsTakeTheirLineAndStopTheScriptOnFailure) {
  std::vector<std::string> seen;
  // Registers a verb for the whole process. The handler gets the text after the verb and the
  // numbers parsed from it, and returning false with a message fails the run.
  ScreenScript::addVerb("center", [&](const ScriptCommand& c, std::string* error) {
    seen.push_back(c.text + "|" + std::to_string(c.numbers.size()));
    if (c.text == "nowhere") {
      *error = "no such place";
      return false;
    }
    return true;
  });
  std::vector<ScriptCommand> out;
  std::string error;
  ASSERT_TRUE(ScreenScript::parse("center 天安门 16 0.5\ncenter nowhere\ncenter x\n", &out, &error)) << error;
  ASSERT_EQ(out.size(), 3u);
  // The trailing numbers 16 and 0.5 are parsed out, while text keeps the whole remainder, name
  // included.
  EXPECT_EQ(out[0].numbers, (std::vector<double>{16, 0.5}));
  auto host = ScreenHost::create(ScreenHost::Options(), &error);
  ASSERT_TRUE(host) << error;
  // The second line fails, so the run stops there, and seen shows the third line's handler never
  // ran.
  EXPECT_FALSE(ScreenScript(*host, "").run(out, &error));
  // The verb's message comes prefixed with its line number and the verb's name.
  EXPECT_EQ(error, "line 2: center: no such place");
  EXPECT_EQ(seen, (std::vector<std::string>{"天安门 16 0.5|2", "nowhere|0"}));
  // After removeVerb the same line no longer parses.
  ScreenScript::removeVerb("center");
  EXPECT_FALSE(ScreenScript::parse("center x\n", &out, &error));
}

}  // namespace

namespace {

TEST(ScreenApp, RunsAScriptHeadlessAndWritesItsScreenshot) {
  RunLoop::Main().DiscardAll();
  ManualClock clock;
  ScopedClock use(clock);
  TempDir dir;
  {
    // The stream is a temporary that closes at the end of the statement, inside the block, so the
    // file is complete before the app reads it.
    std::ofstream(dir / "demo.script") << "drag 30 30 130 130 0.2\n"
                                          "wait 0.1\n"
                                          "screenshot shot.png\n";
  }
  std::vector<std::string> args = {"demo", "--script", dir / "demo.script"};
  std::vector<char*> argv;
  // argv points into the strings held by args, so it is rebuilt whenever args changes.
  for (auto& a : args) argv.push_back(a.data());
  UIViewRef box;
  // The callback builds the screen: a white window with a red 40-point box at (10, 10), whose
  // centre is (30, 30).
  const int rc = RunScreenApp(int(argv.size()), argv.data(), [&](UIWindow& w) {
    w.setBackgroundColor(UIColor::whiteColor());
    box = std::make_shared<UIView>(CGRectMake(10, 10, 40, 40));
    box->setBackgroundColor(UIColor::redColor());
    // The box follows a pan.
    auto pan = std::make_shared<UIPanGestureRecognizer>(nullptr, [&](UIGestureRecognizer& r) {
      auto& p = static_cast<UIPanGestureRecognizer&>(r);
      const CGPoint t = p.translationInView(box->superview());
      box->setCenter(CGPointMake(box->center().x + t.x, box->center().y + t.y));
      // Resetting the translation after each move makes the next call report only new movement, so
      // the additions to the centre sum to the whole drag.
      p.setTranslation(CGPoint(), box->superview());
    });
    box->addGestureRecognizer(pan);
    w.addSubview(box);
  });
  EXPECT_EQ(rc, 0);
  // The drag from (30, 30) to (130, 130) began on the box's centre and carries it there.
  EXPECT_EQ(box->center(), CGPointMake(130, 130));
  const auto shot = ReadImageFile(dir / "shot.png");
  ASSERT_TRUE(shot);
  const double scale = UIScreen::mainScreen().scale();
  EXPECT_EQ(shot->width, int(UIScreen::mainScreen().bounds().size.width * scale));
  // Pixels are addressed at the screen's scale, so points are multiplied by it before lookup.
  const uint8_t* moved = shot->at(int(130 * scale), int(130 * scale));
  const uint8_t* left = shot->at(int(30 * scale), int(30 * scale));
  EXPECT_EQ((std::vector<int>{moved[0], moved[1], moved[2]}), (std::vector<int>{255, 0, 0}));
  // The box's old place shows the white background again.
  EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{255, 255, 255}));
  // A bad script is refused before anything runs.
  std::ofstream(dir / "bad.script") << "fly 1 2\n";
  args[2] = dir / "bad.script";
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  // A script that does not parse gives exit code 2, and the setup callback must not run, since
  // FAIL inside it would fail the test.
  EXPECT_EQ(RunScreenApp(int(argv.size()), argv.data(), [](UIWindow&) { FAIL(); }), 2);
  RunLoop::Main().DiscardAll();
}

}  // namespace
