/*
 * Tests ZMLogPanel: the show button, the panel and its text view built on the key window, the
 * tap-driven bounce animation, and the log, clear and save actions. The fixture swaps in a
 * ManualClock and drains the main run loop, so animations advance only when a test moves time and
 * runs pending work. Panel actions are reached by taps at window coordinates worked out from the
 * frames that the second test checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/util/ZMLogService.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

class LogPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Work left on the shared main run loop by another test is dropped before and after each test.
    RunLoop::Main().DiscardAll();
    PlatformSettings s;
    s.dataRoot = dir.path();
    Settings::Set(s);
  }
  void TearDown() override {
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }
  void pump(Clock::Duration d) {
    // Time goes forward in 10 ms steps with the run loop drained after each step, so an animation
    // that starts when the one before it ends begins on time instead of after the whole duration.
    while (d > Clock::Duration::zero()) {
      const Clock::Duration s = std::min<Clock::Duration>(d, 10ms);
      clock.Advance(s);
      d -= s;
      RunLoop::Main().RunPending();
    }
    // The last run also handles a zero duration, which skips the loop.
    RunLoop::Main().RunPending();
  }
  void tap(UIWindow& w, CGPoint p) {
    w.touchDown(0, p);
    w.touchUp(0, p);
  }
  // The presentation layer gives the value in flight, while the view's transform and alpha give
  // the final value set for the current step.
  double scale(UIView& v) { return v.layer().presentation().transform.m11; }
  double alpha(UIView& v) { return v.layer().presentation().opacity; }

  TempDir dir;
  ManualClock clock;
  ScopedClock use{clock};
  // The panel is given a fixed time, so the log line's stamp can be rebuilt here.
  std::time_t now = 1700000000;
};

TEST_F(LogPanelTest, NeedsAKeyWindow) {
  ZMLogPanel panel([&] { return now; });
  panel.addShowButton();
  EXPECT_EQ(panel.logButton(), nullptr);
  EXPECT_EQ(panel.logView(), nullptr);
  // With no key window nothing is created, and showing must do nothing instead of failing.
  panel.showLogView();  // nothing to show
  // The service itself is switched off: nothing reaches any window.
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  window->makeKeyAndVisible();
  // sharedInstance may return null; if it exists, it still must add nothing to the window.
  if (auto service = ZMLogService::sharedInstance()) service->addShowButton();
  EXPECT_TRUE(window->subviews().empty());
}

TEST_F(LogPanelTest, ButtonPanelAndTextAreBuiltOnceOnTheKeyWindow) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  window->makeKeyAndVisible();
  ZMLogPanel panel([&] { return now; });
  panel.addShowButton();
  ASSERT_TRUE(panel.logButton() && panel.logView() && panel.logTextView());
  UIButton& button = *panel.logButton();
  UIView& view = *panel.logView();
  EXPECT_EQ(button.frame(), CGRectMake(280, 260, 30, 30));
  EXPECT_EQ(button.backgroundColor(), UIColor::greenColor());
  EXPECT_EQ(view.bounds(), CGRectMake(0, 0, 280, 400));
  EXPECT_EQ(view.center(), CGPointMake(160, 280));
  EXPECT_DOUBLE_EQ(view.transform().a, 0.6);
  EXPECT_TRUE(view.isHidden());
  EXPECT_EQ(view.alpha(), 0);
  EXPECT_EQ(view.layer().borderWidth(), 2);
  EXPECT_EQ(view.layer().borderColor(), UIColor::greenColor());
  const UITextView& text = *panel.logTextView();
  EXPECT_EQ(text.frame(), CGRectMake(2, 2, 276, 396));
  EXPECT_EQ(text.text(), ZMLogText::kInitialText);
  EXPECT_EQ(text.font()->pointSize(), 8);
  EXPECT_FALSE(text.isEditable());
  ASSERT_EQ(view.subviews().size(), 3u);
  auto save = std::dynamic_pointer_cast<UIButton>(view.subviews()[1]);
  auto clear = std::dynamic_pointer_cast<UIButton>(view.subviews()[2]);
  ASSERT_TRUE(save && clear);
  EXPECT_EQ(save->frame(), CGRectMake(0, 380, 30, 20));
  EXPECT_EQ(clear->frame(), CGRectMake(250, 380, 30, 20));
  EXPECT_EQ(save->currentTitle(), "save");
  EXPECT_EQ(clear->currentTitle(), "clear");

  // Panel below the button; later calls reuse both and raise the button.
  ASSERT_EQ(window->subviews().size(), 2u);
  // The panel is added first and so sits under the button.
  EXPECT_EQ(window->subviews()[0].get(), &view);
  auto other = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
  window->addSubview(other);
  // A second call builds nothing new; it moves the existing button back to the top, above the view
  // added in between.
  panel.addShowButton();
  ASSERT_EQ(window->subviews().size(), 3u);
  EXPECT_EQ(window->subviews().back().get(), &button);
  EXPECT_EQ(panel.logView().get(), &view);
}

TEST_F(LogPanelTest, TappingTheButtonBouncesThePanelInAndOut) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  window->makeKeyAndVisible();
  ZMLogPanel panel([&] { return now; });
  panel.addShowButton();
  UIView& view = *panel.logView();
  // The button frame is (280, 260, 30, 30), so (295, 275) is its center.
  tap(*window, CGPointMake(295, 275));
  EXPECT_FALSE(view.isHidden());
  // Step 1: 0.2 s from scale 0.6, alpha 0 to 1.1 and 0.5 (halfway at 0.1 s).
  clock.Advance(100ms);
  // Half of step 1: scale 0.6 + (1.1 - 0.6) / 2 = 0.85 and alpha 0.5 / 2 = 0.25.
  EXPECT_NEAR(scale(view), 0.85, 1e-6);
  EXPECT_NEAR(alpha(view), 0.25, 1e-6);
  pump(100ms);
  // Step 2: to 0.9 and 0.8 in 0.1 s; step 3: to 1 and 1 in 0.1 s.
  pump(10ms);
  // Step 2's target is set on the view as soon as that step starts, so the model values already
  // read 0.9 and 0.8 after 10 ms.
  EXPECT_DOUBLE_EQ(view.transform().a, 0.9);
  EXPECT_DOUBLE_EQ(view.alpha(), 0.8);
  // 120 ms covers the rest of step 2 and the start of step 3.
  pump(120ms);
  EXPECT_DOUBLE_EQ(view.transform().a, 1);
  EXPECT_DOUBLE_EQ(view.alpha(), 1);
  pump(200ms);
  EXPECT_NEAR(scale(view), 1, 1e-9);
  EXPECT_NEAR(alpha(view), 1, 1e-9);
  // A second tap hides it at once.
  tap(*window, CGPointMake(295, 275));
  // Hiding has no animation: hidden and alpha 0 straight after the tap.
  EXPECT_TRUE(view.isHidden());
  EXPECT_EQ(view.alpha(), 0);
}

TEST_F(LogPanelTest, LogClearAndSaveShowInTheTextView) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  window->makeKeyAndVisible();
  ZMLogPanel panel([&] { return now; });
  panel.addShowButton();
  panel.showLogView();
  pump(1s);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  // localtime is used so the expected stamp matches in any time zone.
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  panel.log("hello");
  EXPECT_EQ(panel.logTextView()->text(), std::string(ZMLogText::kInitialText) + stamp + " hello\n");
  // The panel's buttons: "clear" at (250, 380) and "save" at (0, 380) of the
  // panel, which sits at (20, 80) of the window.
  tap(*window, CGPointMake(20 + 265, 80 + 390));
  EXPECT_EQ(panel.logTextView()->text(), "");
  panel.log("kept");
  tap(*window, CGPointMake(20 + 15, 80 + 390));
  const std::string text = panel.logTextView()->text();
  EXPECT_NE(text.find("文件保存成功,路径:" + dir.path() + "/Documents/ZWLog/"), std::string::npos) << text;
  // Saving writes exactly one file under Documents/ZWLog of the data root.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "Documents/ZWLog"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
