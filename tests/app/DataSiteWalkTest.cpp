// Walks through the settings, sharing, QR and import screens with real
// taps and presses, comparing each screenshot with its expected picture and
// probing what it is for. Screenshots also go to the build tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ErWeiMaViewController.h"
#include "app/ImportDataTableViewController.h"
#include "app/SetTableViewController.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/DataSiteEnv.h"
#include "tests/support/ImageCompare.h"

namespace {

class DataSiteWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Use();
    env.Launch();
    std::filesystem::create_directories(shots);
  }
  // The screen now, saved to the build tree and compared with its picture.
  PixelImage Shot(const std::string& name) {
    env.host->advance(0.6);
    RunLoop::Main().RunPending();
    env.host->advance(0.1);
    PixelImage shot = env.host->screenshot();
    WritePNG(shots + "/" + name, shot);
    const ImageMatch m = CompareWithExpectedPNG(shot, std::string(ZERVA_FIXTURES) + "/app/" + name, {16, 0.004});
    EXPECT_TRUE(m.matches) << name << ": " << m.message;
    return shot;
  }
  // Dark ink (text) in a rectangle of window points.
  static int Ink(const PixelImage& shot, CGRect r, int below = 140) {
    int n = 0;
    for (int y = int(r.origin.y * 2); y < int((r.origin.y + r.size.height) * 2); ++y)
      for (int x = int(r.origin.x * 2); x < int((r.origin.x + r.size.width) * 2); ++x) {
        const uint8_t* p = shot.at(x, y);
        n += p[0] < below && p[1] < below && p[2] < below;
      }
    return n;
  }

  AppTestEnv env;
  DataSiteEnv site;
  std::string shots = std::string(ZERVA_WALK_SHOTS) + "/datasite";
};

}  // namespace

TEST_F(DataSiteWalkTest, SettingsSheetsAndQrScreenFromTheHomeList) {
  ScreenScript walk(*env.host, shots);
  // Home row 5 ("设置选项"), rows of 70 points under the 64-point bar.
  walk.tap(CGPointMake(187, 64 + 70 * 5 + 35));
  PixelImage shot = Shot("settings.png");
  auto* settings = dynamic_cast<SetTableViewController*>(env.nav->topViewController());
  ASSERT_TRUE(settings);
  for (int row = 0; row < 3; ++row) EXPECT_GT(Ink(shot, CGRectMake(10, 64 + 60 * row + 15, 100, 30), 160), 50) << row;

  walk.tap(CGPointMake(187, 64 + 60 + 30));  // 分享应用
  Shot("settings-share-sheet.png");
  ASSERT_TRUE(settings->sheet() && settings->sheet()->isVisible());
  const CGRect cancel = settings->sheet()->buttonAtIndex(2)->convertRectToView(settings->sheet()->buttonAtIndex(2)->bounds(), nullptr);
  walk.tap(CGPointMake(cancel.origin.x + cancel.size.width / 2, cancel.origin.y + cancel.size.height / 2));
  env.host->advance(0.6);
  EXPECT_TRUE(MessengerKit::sentMessages().empty());

  walk.tap(CGPointMake(187, 64 + 30));  // 联系我们
  Shot("settings-contact-sheet.png");
  UIButton* qrButton = settings->sheet()->buttonAtIndex(1);
  const CGRect qr = qrButton->convertRectToView(qrButton->bounds(), nullptr);
  walk.tap(CGPointMake(qr.origin.x + qr.size.width / 2, qr.origin.y + qr.size.height / 2));
  shot = Shot("qr-notice.png");
  auto* qrScreen = dynamic_cast<ErWeiMaViewController*>(env.nav->topViewController());
  ASSERT_TRUE(qrScreen);
  env.host->advance(2.0);
  shot = Shot("qr.png");
  // The QR code: the centre of its top-left finder black, the quiet zone
  // around it white.
  EXPECT_GT(Ink(shot, CGRectMake(63, 132, 10, 10), 60), 380);
  EXPECT_EQ(Ink(shot, CGRectMake(14, 84, 20, 20), 60), 0);

  walk.longPress(CGPointMake(160, 230), 1.5);
  Shot("qr-save-sheet.png");
  EXPECT_EQ(qrScreen->sheetsShown(), 1);
}

// The import screen opens from a map screen of another part of the app: the
// walk pushes it as that screen does.
TEST_F(DataSiteWalkTest, ImportListConfirmAndNotice) {
  // The list held back: the loading notice stays for the picture.
  testserver::Route held;
  held.stall = true;
  site.backend.SetRoute("/quelvaroData/sitemap.json", held);
  auto loading = std::make_shared<ImportDataTableViewController>();
  env.nav->pushViewController(loading, true);
  Shot("import-loading.png");
  EXPECT_TRUE(loading->myAlert() && loading->myAlert()->isVisible());
  // Its notice takes every touch: no user leaves the screen under it.
  loading->loadEndContent();
  env.nav->popViewControllerAnimated(false);
  loading.reset();
  env.host->advance(0.6);
  site.SetJson("/quelvaroData/sitemap.json", site.files.at("/quelvaroData/sitemap.json"));

  auto screen = std::make_shared<ImportDataTableViewController>();
  env.nav->pushViewController(screen, true);
  env.host->advance(0.1);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return screen->listData().size() == 4 && !screen->pendingRequests(); }));
  PixelImage shot = Shot("import.png");
  // Each row's button: white inside a grey border, its text dark.
  for (int row = 0; row < 4; ++row) {
    const uint8_t* inside = shot.at(2 * 280, 2 * (64 + 60 * row + 18));
    EXPECT_GT(inside[0], 240) << row;
    EXPECT_GT(Ink(shot, CGRectMake(275, 64 + 60 * row + 15, 80, 30), 120), 20) << row;
  }
  ScreenScript walk(*env.host, shots);
  walk.tap(CGPointMake(315, 64 + 60 * 2 + 30));  // 火车站's " 导入 "
  Shot("import-confirm.png");
  UIAlertView* confirm = UIAlertView::visibleAlerts().empty() ? nullptr : UIAlertView::visibleAlerts().back();
  ASSERT_TRUE(confirm);
  ASSERT_EQ(confirm->tag(), ImportDataTableViewController::kConfirmTag);
  UIButton* ok = confirm->buttonAtIndex(1);
  const CGRect r = ok->convertRectToView(ok->bounds(), nullptr);
  walk.tap(CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2));
  env.host->advance(0.6);  // the alert fades before it says which button
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !site.backend.RequestsFor("/quelvaroData/points/5.json").empty() && !screen->pendingRequests(); }));
  Shot("import-done.png");
}

// The data site down: the list says so, and keeps saying so while the user
// stays (a notice that closed itself left a blank list with no word); the
// screen still takes touches, and its back button leaves it.
TEST_F(DataSiteWalkTest, ImportListWithTheSiteDownSaysSoUntilLeft) {
  site.tls.Stop();
  auto screen = std::make_shared<ImportDataTableViewController>();
  env.nav->pushViewController(screen, true);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !screen->pendingRequests(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(screen->listData().empty());
  Shot("import-failed.png");
  env.host->advance(5.0);
  const PixelImage shot = env.host->screenshot();
  // The words on the first row's place, grey on white.
  EXPECT_GT(Ink(shot, CGRectMake(130, 64 + 15, 115, 30), 200), 150);
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());

  ScreenScript walk(*env.host, shots);
  walk.tap(CGPointMake(40, 20 + 22));  // 主页
  env.host->advance(0.6);
  EXPECT_NE(env.nav->topViewController(), screen.get());
}
