#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIControl.h"

using namespace std::chrono_literals;

namespace {

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::Main().DiscardAll(); }
  void TearDown() override {
    pump(1s);
    RunLoop::Main().DiscardAll();
  }
  // Moves the clock in display-link steps, running the loop after each.
  void pump(Clock::Duration d) {
    const Clock::Duration step = 16666666ns;
    while (d > Clock::Duration::zero()) {
      const Clock::Duration s = std::min(d, step);
      clock.Advance(s);
      d -= s;
      RunLoop::Main().RunPending();
    }
    RunLoop::Main().RunPending();
  }
  double opacity(UIView& v) { return v.layer().presentation().opacity; }

  ManualClock clock;
  ScopedClock use{clock};
};

TEST_F(AnimationTest, BlockAnimationOfAlphaRunsOnTheClockAndCompletesOnce) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  v->setAlpha(0);
  int completions = 0;
  bool finishedFlag = false;
  UIView::animateWithDuration(0.3, [&] { v->setAlpha(1); }, [&](bool finished) {
    ++completions;
    finishedFlag = finished;
  });
  EXPECT_EQ(v->alpha(), 1);  // the model changes at once
  EXPECT_NEAR(opacity(*v), 0, 1e-9);
  clock.Advance(150ms);
  EXPECT_NEAR(opacity(*v), 0.5, 1e-6);
  clock.Advance(50ms);
  const double at200 = opacity(*v);
  EXPECT_GT(at200, 0.5);
  EXPECT_LT(at200, 1);
  pump(0s);
  EXPECT_EQ(completions, 0);
  pump(150ms);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(finishedFlag);
  EXPECT_EQ(opacity(*v), 1);
  EXPECT_TRUE(v->layer().animationKeys().empty());
  pump(1s);
  EXPECT_EQ(completions, 1);
}

TEST_F(AnimationTest, BlockAnimationsOfGeometry) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 100, 40));
  UIView::animateWithDuration(1.0, 0, UIViewAnimationCurveLinear, [&] {
    v->setFrame(CGRectMake(100, 200, 50, 20));
    v->setTransform(CGAffineTransformMakeScale(3, 3));
  });
  clock.Advance(250ms);
  const CALayerValues p = v->layer().presentation();
  EXPECT_NEAR(p.position.x, 50 + (125 - 50) * 0.25, 1e-9);
  EXPECT_NEAR(p.position.y, 20 + (210 - 20) * 0.25, 1e-9);
  EXPECT_NEAR(p.bounds.size.width, 100 - 50 * 0.25, 1e-9);
  EXPECT_NEAR(p.transform.m11, 1.5, 1e-9);
  // Centre alone, in the older form with a delay and a named did-stop call.
  std::vector<std::string> stops;
  UIView::beginAnimations("PinDrop");
  UIView::setAnimationDuration(0.5);
  UIView::setAnimationDelay(0.5);
  UIView::setAnimationDidStop([&](const std::string& name, bool finished) {
    stops.push_back(name + (finished ? " done" : " cut"));
  });
  auto w = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  w->setCenter(CGPointMake(105, 5));
  UIView::commitAnimations();
  clock.Advance(250ms);
  EXPECT_NEAR(w->layer().presentation().position.x, 5, 1e-9);  // still waiting
  clock.Advance(500ms);
  EXPECT_NEAR(w->layer().presentation().position.x, 55, 1e-6);
  pump(1s);
  EXPECT_EQ(stops, (std::vector<std::string>{"PinDrop done"}));
}

TEST_F(AnimationTest, ReplacedAnimationReportsUnfinished) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  std::vector<bool> results;
  UIView::animateWithDuration(0.3, [&] { v->setAlpha(0.2); }, [&](bool f) { results.push_back(f); });
  clock.Advance(100ms);
  const double shown = opacity(*v);
  UIView::animateWithDuration(0.3, [&] { v->setAlpha(1); }, [&](bool f) { results.push_back(f); });
  // The new one starts from what was shown, not from the old target.
  EXPECT_NEAR(opacity(*v), shown, 1e-9);
  pump(1s);
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  // A block that changes nothing still completes.
  bool called = false;
  UIView::animateWithDuration(0.3, [] {}, [&](bool f) { called = f; });
  pump(0s);
  EXPECT_TRUE(called);
}

TEST_F(AnimationTest, KeyframeAnimationsFollowKeyTimesAndFillForwards) {
  struct Case {
    const char* keyPath;
    std::vector<CAValue> values;
    std::vector<double> keyTimes;
    bool keep;  // fill forwards, not removed
    std::vector<std::pair<double, double>> expected;  // time -> number read back
  };
  const Case cases[] = {
      // The callout's pop: scale through its key times.
      {"transform.scale", {0.5, 1.2, 1.0}, {0, 0.25, 1}, true, {{0, 0.5}, {0.15, 0.85}, {0.6, 1.2 - 0.2 / 3}, {2, 1.0}}},
      {"opacity", {1.0, 0.0, 0.8}, {}, true, {{0.3, 0.5}, {0.6, 0.0}, {0.9, 0.4}, {5, 0.8}}},
      // Without fill the model value comes back at the end.
      {"opacity", {0.0, 0.5}, {}, false, {{0.6, 0.25}, {1.3, 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyPath);
    auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    auto a = CAKeyframeAnimation::animationWithKeyPath(c.keyPath);
    a->setValues(c.values);
    a->setKeyTimes(c.keyTimes);
    a->setDuration(1.2);
    if (c.keep) {
      a->setFillMode(kCAFillModeForwards);
      a->setRemovedOnCompletion(false);
    }
    const double start = CACurrentMediaTime();
    v->layer().addAnimation(a, "k");
    for (auto [t, want] : c.expected) {
      const double now = start + t;
      const CALayerValues p = v->layer().presentationAt(now);
      const double got = std::string(c.keyPath) == "opacity" ? p.opacity : p.transform.m11;
      EXPECT_NEAR(got, want, 1e-9) << "at " << t;
    }
    pump(3s);
    EXPECT_EQ(v->layer().animationForKey("k") != nullptr, c.keep);
  }
}

TEST_F(AnimationTest, TiltKeyframeKeepsTheLastTransform) {
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 40, 40));
  auto a = CAKeyframeAnimation::animationWithKeyPath("transform");
  a->setValues({CATransform3DMakeRotation(0, 1, 0, 0), CATransform3DMakeRotation(M_PI / 4, 1, 0, 0)});
  a->setDuration(1.2);
  a->setFillMode(kCAFillModeForwards);
  a->setRemovedOnCompletion(false);
  int stops = 0;
  a->setDidStop([&](CAAnimation&, bool finished) { stops += finished ? 1 : 100; });
  v->layer().addAnimation(a, "transform");
  pump(2s);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(CATransform3DIsIdentity(v->layer().transform()));  // the model is untouched
  const CATransform3D shown = v->layer().presentation().transform;
  EXPECT_NEAR(shown.m22, std::cos(M_PI / 4), 1e-9);
  EXPECT_NEAR(shown.m23, std::sin(M_PI / 4), 1e-9);
  EXPECT_FALSE(CAAnimator::shared().isAnimating());  // held, not running
}

TEST_F(AnimationTest, ImageViewCyclesItsImages) {
  std::vector<UIImageRef> images;
  for (int i = 0; i < 3; ++i) {
    PixelImage px(2, 2);
    images.push_back(UIImage::imageWithCGImage(CGImage::fromPixels(px)));
  }
  auto v = std::make_shared<UIImageView>(CGRectMake(0, 0, 2, 2));
  v->setAnimationImages(images);
  v->setAnimationDuration(1.2);
  EXPECT_EQ(v->displayedImage(), nullptr);
  v->startAnimating();
  EXPECT_TRUE(v->isAnimating());
  const std::pair<int, int> steps[] = {{0, 0}, {350, 0}, {450, 1}, {850, 2}, {1250, 0}, {2050, 2}};
  int elapsed = 0;
  for (auto [ms, frame] : steps) {
    pump(std::chrono::milliseconds(ms - elapsed));
    elapsed = ms;
    EXPECT_EQ(v->displayedImage(), images[size_t(frame)]) << "at " << ms << " ms";
  }
  v->stopAnimating();
  EXPECT_FALSE(v->isAnimating());
  EXPECT_EQ(v->displayedImage(), nullptr);
  // A bounded repeat stops by itself.
  v->setAnimationRepeatCount(1);
  v->startAnimating();
  pump(1300ms);
  EXPECT_FALSE(v->isAnimating());
}

}  // namespace

namespace {

// A view that goes away while animating, after the main loop was cleared
// (as tests do between cases), must not leave the animator without ticks.
TEST_F(AnimationTest, AnimatorTicksAgainAfterItsLastClientWentAwayUnticked) {
  {
    auto spinner = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    auto spin = CABasicAnimation::animationWithKeyPath("opacity");
    spin->setRepeatCount(HUGE_VAL);
    spinner->layer().addAnimation(spin, "spin");
    RunLoop::Main().DiscardAll();
  }
  EXPECT_FALSE(CAAnimator::shared().isAnimating());
  auto v = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  bool done = false;
  UIView::animateWithDuration(0.2, [&] { v->setAlpha(0); }, [&](bool) { done = true; });
  pump(300ms);
  EXPECT_TRUE(done);
  EXPECT_FALSE(CAAnimator::shared().isAnimating());
}

}  // namespace

namespace {

// Clients counted by their ticks; one may forget another from its tick.
struct Ticker : CAAnimationClient {
  bool animationTick(double) override {
    ++ticks;
    if (onTick) onTick();
    return ticks < stopAfter;
  }
  int ticks = 0;
  int stopAfter = 1000;
  std::function<void()> onTick;
};

// Many clients come and go, from the middle, from a tick, again after
// leaving: each is ticked while active and never after it was forgotten,
// and the animator idles when the last has gone.
TEST_F(AnimationTest, AnimatorClientsLeaveFromAnywhereAndComeBack) {
  std::vector<std::unique_ptr<Ticker>> t(200);
  for (auto& c : t) {
    c = std::make_unique<Ticker>();
    CAAnimator::shared().activate(c.get());
    CAAnimator::shared().activate(c.get());  // once, however often
  }
  for (size_t i = 0; i < t.size(); i += 2) CAAnimator::shared().forget(t[i].get());
  t[1]->onTick = [&] { CAAnimator::shared().forget(t[3].get()); };
  t[5]->stopAfter = 1;
  CAAnimator::shared().tick();
  EXPECT_EQ(0, t[0]->ticks);
  EXPECT_EQ(1, t[1]->ticks);
  EXPECT_EQ(0, t[3]->ticks);
  EXPECT_EQ(1, t[5]->ticks);
  EXPECT_EQ(1, t[199]->ticks);
  t[1]->onTick = nullptr;
  CAAnimator::shared().activate(t[0].get());
  t.erase(t.begin() + 7);  // gone while active: its destructor forgets it
  CAAnimator::shared().tick();
  EXPECT_EQ(1, t[0]->ticks);
  EXPECT_EQ(2, t[1]->ticks);
  EXPECT_EQ(1, t[5]->ticks);  // stopped: no more ticks
  for (auto& c : t) CAAnimator::shared().forget(c.get());
  EXPECT_FALSE(CAAnimator::shared().isAnimating());
  CAAnimator::shared().activate(t[5].get());
  EXPECT_TRUE(CAAnimator::shared().isAnimating());
  CAAnimator::shared().forget(t[5].get());
  EXPECT_FALSE(CAAnimator::shared().isAnimating());
}

}  // namespace
