/*
 * Renders a navigation stack headlessly, with a pushed point list under a search bar and an alert
 * on top. It then checks the screenshot in three ways: colour probes, counts of inked pixels where
 * text should be, and a comparison against a stored PNG. It also checks that the screen stops
 * redrawing once it has settled. A second test checks that the switch for rewriting expected
 * pictures is refused while CI is set and honoured without it. ScopedEnv sets and restores the
 * environment variables for that test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TempDir.h"

namespace {

// ZERVA_FIXTURES is a compile-time path to the fixtures directory.
std::string shotFixture(const std::string& name) { return std::string(ZERVA_FIXTURES) + "/" + name; }

class Home : public UITableViewController {
 public:
  int numberOfRowsInSection(UITableView*, int) override { return 6; }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* t, NSIndexPath p) override {
    // A queued cell is reused; a new one is made only when the queue for "mapCell" is empty.
    auto cell = t->dequeueReusableCellWithIdentifier("mapCell");
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "mapCell");
    cell->textLabel()->setText("行 " + std::to_string(p.row));
    return cell;
  }
};

// A point list under a search bar, as the app's screens lay them out.
class PointList : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
 public:
  std::vector<std::string> names{"天安门", "西单", "王府井", "国贸"};
  std::shared_ptr<UITableView> table;
  std::shared_ptr<UISearchBar> bar;

  // Lays out a 40-point search bar at y 64 and a table filling the rest of the view from y 104 =
  // 64 + 40 down.
  void viewDidLoad() override {
    navigationItem().setTitle("我的标注");
    auto right = UIButton::buttonWithType(UIButtonTypeCustom);
    right->setFrame(CGRectMake(0, 0, 80, 30));
    right->setTitle("我的分组", UIControlStateNormal);
    right->setTitleColor(UIColor(1, 0, 0, 1), UIControlStateNormal);
    right->titleLabel()->setFont(UIFont::systemFontOfSize(16));
    navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(right));
    const CGRect b = view()->bounds();
    bar = std::make_shared<UISearchBar>(CGRectMake(0, 64, b.size.width, 40));
    bar->setPlaceholder("天安门");
    view()->addSubview(bar);
    table = std::make_shared<UITableView>(CGRectMake(0, 104, b.size.width, b.size.height - 104));
    table->setDataSource(this);
    table->setDelegate(this);
    view()->addSubview(table);
  }
  // Answering true for every selector makes the table ask for the 60-point row height below.
  bool responds(UITableViewDelegate::Selector) const override { return true; }
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 60; }
  int numberOfRowsInSection(UITableView*, int) override { return int(names.size()); }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* t, NSIndexPath p) override {
    auto cell = t->dequeueReusableCellWithIdentifier("myPointCell");
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "myPointCell");
    cell->setBackgroundColor(UIColor(240 / 255.0, 239 / 255.0, 244 / 255.0, 1));
    cell->textLabel()->setTextColor(UIColor(78 / 255.0, 129 / 255.0, 136 / 255.0, 1));
    // The row count equals names.size(), so p.row is always a valid index here.
    cell->textLabel()->setText(names[size_t(p.row)] + "  x:116.40   y:39.91");
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    return cell;
  }
};

TEST(ScreenshotTest, PushedListWithSearchBarAndAlertMatchesTheExpectedPicture) {
  ManualClock clock;
  ScopedClock use(clock);
  // No fixture runs here, so leftover run-loop work from earlier tests is cleared by hand before
  // the host starts.
  RunLoop::Main().DiscardAll();
  ScreenHost::Options options;
  options.points = CGSizeMake(375, 667);
  options.scale = 1;
  std::string error;
  auto host = ScreenHost::create(options, &error);
  ASSERT_TRUE(host) << error;
  host->window().makeKeyAndVisible();

  auto home = std::make_shared<Home>();
  auto nav = UINavigationController::initWithRootViewController(home);
  host->window().setRootViewController(nav);
  home->navigationItem().setTitle("导航列表");
  home->navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>("主页", UIBarButtonItemStylePlain));
  auto list = std::make_shared<PointList>();
  nav->pushViewController(list, true);
  // Gives the animated push 0.6 s of host time before the alert is shown over it.
  host->advance(0.6);
  auto alert = std::make_shared<UIAlertView>("确定导入?", "导入数据会覆盖原来的老数据", nullptr, "取消");
  alert->addButtonWithTitle("确认");
  alert->show();
  host->frame(true);
  const PixelImage shot = host->screenshot();
  ASSERT_EQ(shot.width, 375);
  ASSERT_EQ(shot.height, 667);

  // Probes by meaning: everything under the alert is dimmed to 60 %.
  auto rgb = [&](int x, int y) {
    const uint8_t* p = shot.at(x, y);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // A match allows up to 4 levels of difference per channel.
  auto near = [](std::vector<int> got, std::vector<int> want) {
    for (size_t i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 4) return false;
    return true;
  };
  struct Probe {
    const char* what;
    int x, y;
    std::vector<int> rgb;
  };
  // The expected values are the undimmed colours times 0.6. The row background 240, 239, 244
  // becomes 144, 143.4 and 146.4, and white becomes 153. The alert box itself is not dimmed.
  const Probe probes[] = {
      {"navigation bar, dimmed", 200, 30, {148, 148, 148}},
      {"search bar, dimmed", 3, 84, {121, 121, 124}},
      {"row background (240,239,244), dimmed", 300, 120, {144, 143, 146}},
      {"screen below the rows, dimmed white", 150, 560, {153, 153, 153}},
      {"alert box beside its title", 62, 290, {247, 247, 247}},
  };
  for (const Probe& p : probes) {
    const std::vector<int> got = rgb(p.x, p.y);
    EXPECT_TRUE(near(got, p.rgb)) << p.what << ": " << got[0] << "," << got[1] << "," << got[2];
  }
  // Chinese text was drawn: the alert title and the back title have dark or tinted pixels.
  auto inked = [&](int x0, int y0, int x1, int y1, bool blue) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = shot.at(x, y);
        // In blue mode a pixel counts when blue exceeds red by more than 40; otherwise it counts
        // when all three channels are below 100.
        if (blue ? (p[2] > p[0] + 40) : (p[0] < 100 && p[1] < 100 && p[2] < 100)) ++n;
      }
    return n;
  };
  const CGRect a = alert->frame();
  // Scans a band 20 points in from each side of the alert and 15 to 45 points below its top, where
  // the title is drawn.
  EXPECT_GT(inked(int(a.origin.x) + 20, int(a.origin.y) + 15, int(CGRectGetMaxX(a)) - 20, int(a.origin.y) + 45, false), 40)
      << "alert title";
  EXPECT_GT(inked(20, 20, 80, 64, true), 20) << "back button 主页";

  // Nothing relays itself out from frame to frame: after one frame of
  // settling (bar items added in a layout pass lay the bar out again) the
  // screen is idle.
  host->frame();
  // frame() returning false means nothing needed drawing. Two such frames in a row show that the
  // layout has stopped changing.
  EXPECT_FALSE(host->frame());
  EXPECT_FALSE(host->frame());
  // Zero tolerance: the idle frames must match the first shot pixel for pixel.
  EXPECT_EQ(ComparePixels(host->screenshot(), shot, {0, 0}).differing, 0);

  const ImageMatch m = CompareWithExpectedPNG(shot, shotFixture("ui/pushed_list_alert.png"), {16, 0.01});
  EXPECT_TRUE(m.matches) << m.message;
  // Clears timers left by the alert and the push so that they do not run in a later test.
  RunLoop::Main().DiscardAll();
}

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is saved only if the variable was set.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it was unset before.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Stored as a pointer, so the name must outlive this object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ScreenshotTest, UpdatingExpectedPicturesIsRefusedUnderCI) {
  TempDir dir;
  const std::string path = dir / "expected.png";
  PixelImage expected(4, 4), actual(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Both pictures are fully opaque and differ only in the red channel of actual, so the
      // comparison must fail.
      expected.at(x, y)[3] = actual.at(x, y)[3] = 255;
      actual.at(x, y)[0] = 200;
    }
  ASSERT_TRUE(WritePNG(path, expected));
  ScopedEnv update("ZERVA_UPDATE_EXPECTED", "1");
  {
    ScopedEnv ci("CI", "1");
    // With the update switch on and CI set, the comparison fails with the refusal message and
    // leaves the file as it was.
    const ImageMatch m = CompareWithExpectedPNG(actual, path, {8, 0});
    EXPECT_FALSE(m.matches);
    EXPECT_NE(m.message.find("refused under CI"), std::string::npos) << m.message;
    const std::optional<PixelImage> kept = ReadImageFile(path);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->rgba, expected.rgba);
  }
  // Outside CI the switch rewrites the picture.
  ScopedEnv ci("CI", nullptr);
  EXPECT_TRUE(CompareWithExpectedPNG(actual, path, {8, 0}).matches);
  const std::optional<PixelImage> written = ReadImageFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->rgba, actual.rgba);
}

}  // namespace
