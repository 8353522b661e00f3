// Settings, sharing, feedback mail, the QR screen and the share sheet.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "app/ErWeiMaViewController.h"
#include "app/RootTableViewController.h"
#include "app/SetTableViewController.h"
#include "app/ShareToolViewController.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/share/MailComposer.h"
#include "platform/share/PhotoAlbum.h"
#include "platform/share/UIApplication.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/DataSiteEnv.h"

namespace {

// Longer than the share sheet's picture time-out.
constexpr double kShareWait = ShareToolViewController::kPictureTimeoutSeconds + 2;

// SetUp resets the static mail switches, sent mail, opened URLs and saved photos before launching
// the app, so no test sees another's effects. TearDown turns mail back on.
class SettingsScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Use();
    MFMailComposeViewController::setAvailable(true);
    MFMailComposeViewController::setCanSendMail(true);
    MFMailComposeViewController::clearSentMail();
    UIApplication::sharedApplication().clearOpenedURLs();
    UIClearSavedPhotos();
    env.Launch();
  }
  void TearDown() override {
    MFMailComposeViewController::setAvailable(true);
    MFMailComposeViewController::setCanSendMail(true);
  }
  // The home list's row "设置选项", as a user opens it.
  SetTableViewController* OpenSettings() {
    auto* home = static_cast<RootTableViewController*>(env.nav->topViewController());
    // Row 5 of section 0 on the home list. Advancing the host's clock lets the push finish before
    // the top controller is read.
    home->didSelectRowAtIndexPath(home->tableView(), NSIndexPath{0, 5});
    env.host->advance(0.6);
    // Null when anything else is on top; every caller asserts on it.
    return dynamic_cast<SetTableViewController*>(env.nav->topViewController());
  }
  // Advances the host's clock, then runs whatever the main loop has pending, so callbacks due in
  // that span take effect.
  void Settle(double seconds = 0.6) {
    env.host->advance(seconds);
    RunLoop::Main().RunPending();
  }
  bool NoticeShown(const std::string& message) {
    // Both the title "提示:" and the message must match, so an alert with the same text but another
    // title does not count.
    for (UIAlertView* a : UIAlertView::visibleAlerts())
      if (a->title() == "提示:" && a->message() == message) return true;
    return false;
  }
  static std::vector<uint8_t> FileBytes(const std::string& path) {
    // Reads the whole file in binary; a missing file gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  AppTestEnv env;
  DataSiteEnv site;
};

}  // namespace

TEST_F(SettingsScreensTest, RowsAndOneConfigFetchPerVisit) {
  // Two visits: the /index.json request count must equal the visit number, so each opening fetches
  // exactly once.
  for (int visit = 1; visit <= 2; ++visit) {
    SetTableViewController* settings = OpenSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->navigationItem().title(), "设置选项");
    ASSERT_TRUE(settings->navigationItem().backBarButtonItem());
    EXPECT_EQ(settings->navigationItem().backBarButtonItem()->title(), "主页导航");
    EXPECT_EQ(settings->listTitle(), (std::vector<std::string>{"联系我们", "分享应用", "意见反馈"}));
    EXPECT_EQ(settings->heightForRowAtIndexPath(settings->tableView(), NSIndexPath{0, 1}), 60);
    EXPECT_EQ(settings->cellForRowAtIndexPath(settings->tableView(), NSIndexPath{0, 2})->textLabel()->text(), "意见反馈");
    // The fetch is asynchronous, so the test waits for it instead of assuming it finished with the
    // push.
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return site.backend.RequestsFor("/index.json").size() == size_t(visit); }));
    env.nav->popViewControllerAnimated(false);
    Settle();
  }
  Settle();
  // Still two requests after a further settle: leaving the screen starts no extra fetch.
  EXPECT_EQ(site.backend.RequestsFor("/index.json").size(), 2u);
}

TEST_F(SettingsScreensTest, ShareSheetSendsTheStorePageToAChatOrTheTimeline) {
  SetTableViewController* settings = OpenSettings();
  ASSERT_TRUE(settings);
  const std::vector<uint8_t> icon = FileBytes(std::string(ZERVA_APP_BUNDLE) + "/icon.png");
  ASSERT_FALSE(icon.empty());
  // Opens the share sheet three times and taps each button once. Buttons 0 and 1 each send a
  // message; 2 cancels.
  for (int index : {0, 1, 2}) {
    settings->didSelectRowAtIndexPath(settings->tableView(), NSIndexPath{0, 1});
    UIActionSheet* sheet = settings->sheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->tag(), SetTableViewController::kShareSheetTag);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "分享给朋友");
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "分享到朋友圈");
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), "取消");
    sheet->tapButtonAtIndex(index);
    Settle();
  }
  const auto& sent = MessengerKit::sentMessages();
  ASSERT_EQ(sent.size(), 2u);  // "取消" sends nothing
  for (int scene : {0, 1}) {
    // Messages are kept in tap order, so message i was sent with scene i.
    const SendMessageToMessengerReq& m = sent[size_t(scene)];
    EXPECT_EQ(m.scene, scene);
    EXPECT_FALSE(m.bText);
    EXPECT_EQ(m.message.title, "外地车的福利，Velmora，进京证地图一览");
    EXPECT_EQ(m.message.description, "Velmora在手，去哪都不怕被罚款了！");
    EXPECT_EQ(m.message.mediaKind, MessengerMediaMessage::kWebpage);
    EXPECT_EQ(m.message.webpageUrl, "https://127.0.0.1:8765/cn/app/id1012458733");
    EXPECT_EQ(m.message.mediaTagName, "Velmora");
    // The thumbnail is the bundle's icon.png byte for byte.
    EXPECT_EQ(m.message.thumbData, icon);
  }
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());

  // The messenger not installed: nothing recorded, nothing shown.
  MessengerKit::setMessengerInstalled(false);
  // Tapping the first share button again while MessengerKit reports no messenger: the count stays
  // at two and no alert appears.
  settings->fenxiangClick(2);
  settings->sheet()->tapButtonAtIndex(0);
  Settle();
  EXPECT_EQ(MessengerKit::sentMessages().size(), 2u);
  EXPECT_TRUE(UIAlertView::visibleAlerts().empty());

  // Row 2 shows no screen. It hands a review-page URL to UIApplication, and exactly one URL is
  // recorded.
  settings->didSelectRowAtIndexPath(settings->tableView(), NSIndexPath{0, 2});
  ASSERT_EQ(UIApplication::sharedApplication().openedURLs().size(), 1u);
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs()[0],
            "http://127.0.0.1:8765/WebObjects/MZStore.woa/wa/"
            "viewContentsUserReviews?id=1012458733&pageNumber=0&sortOrdering=2&type=Purple+Software&mt=8");
}

TEST_F(SettingsScreensTest, FeedbackMailAndItsNotices) {
  SetTableViewController* settings = OpenSettings();
  ASSERT_TRUE(settings);
  struct Switch {
    bool available, canSend;
    const char* notice;
  };
  // Each case makes mail unusable in its own way. Its notice shows, no compose screen is
  // presented, and the notice is gone 1.5 s later.
  for (const Switch& s : {Switch{false, true, "当前系统版本不支持应用内发送邮件功能，您可以使用mailto方法代替"},
                          Switch{true, false, "用户没有设置邮件账户"}}) {
    MFMailComposeViewController::setAvailable(s.available);
    MFMailComposeViewController::setCanSendMail(s.canSend);
    settings->fenxiangClick(1);
    settings->sheet()->tapButtonAtIndex(0);
    Settle(0.1);
    EXPECT_TRUE(NoticeShown(s.notice)) << s.notice;
    EXPECT_FALSE(env.nav->presentedViewController());
    Settle(1.5);
    EXPECT_FALSE(NoticeShown(s.notice));
  }
  MFMailComposeViewController::setAvailable(true);
  MFMailComposeViewController::setCanSendMail(true);

  struct Result {
    int result;
    const char* notice;
  };
  // Results 0 to 3 each have their own notice; 7, outside that range, gets the general failure
  // notice.
  const Result results[] = {{0, "用户取消编辑邮件"},
                            {1, "用户成功保存邮件"},
                            {2, "用户点击发送，将邮件放到队列中，还没发送"},
                            {3, "用户试图保存或者发送邮件失败"},
                            {7, "分享失败"}};
  for (const Result& r : results) {
    settings->fenxiangClick(1);
    EXPECT_EQ(settings->sheet()->tag(), SetTableViewController::kContactSheetTag);
    EXPECT_EQ(settings->sheet()->buttonTitleAtIndex(0), "发送邮件");
    EXPECT_EQ(settings->sheet()->buttonTitleAtIndex(1), "显示微信二维码");
    settings->sheet()->tapButtonAtIndex(0);
    Settle();
    auto* mail = dynamic_cast<MFMailComposeViewController*>(env.nav->presentedViewController());
    ASSERT_TRUE(mail) << r.result;
    EXPECT_EQ(mail->mail().subject, "eMail主题");
    EXPECT_EQ(mail->mail().to, std::vector<std::string>{"feedback@velmora.app"});
    EXPECT_EQ(mail->mail().body, "<font color='red'>eMail</font> 正文");
    EXPECT_TRUE(mail->mail().isHTML);
    // Calls the delegate as the compose screen would on finishing, with an empty error.
    settings->didFinishWithResult(mail, MFMailComposeResult(r.result), "");
    Settle(0.1);
    EXPECT_TRUE(NoticeShown(r.notice)) << r.result;
    Settle(1.5);
    // The compose screen must be dismissed by the time its notice is gone, so the next round can
    // present a new one.
    EXPECT_FALSE(env.nav->presentedViewController());
  }
  // The contact sheet's "取消" does nothing.
  settings->fenxiangClick(1);
  // Button 2 of the contact sheet cancels: nothing is presented and settings stays on top.
  settings->sheet()->tapButtonAtIndex(2);
  Settle();
  EXPECT_FALSE(env.nav->presentedViewController());
  EXPECT_EQ(env.nav->topViewController(), settings);
}

TEST_F(SettingsScreensTest, QrScreenSavesOnceperLongPress) {
  SetTableViewController* settings = OpenSettings();
  ASSERT_TRUE(settings);
  settings->fenxiangClick(1);
  settings->sheet()->tapButtonAtIndex(1);
  Settle();
  auto* qr = dynamic_cast<ErWeiMaViewController*>(env.nav->topViewController());
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->navigationItem().title(), "微信二维码");
  EXPECT_EQ(qr->imageView()->frame(), CGRectMake(10, 80, 300, 300));
  ASSERT_TRUE(qr->imageView()->image());
  const std::string hint = "长按图片保存到手机相册，在微信里选择扫一扫就能关注我的公号！";
  EXPECT_TRUE(NoticeShown(hint));
  Settle(1.0);  // 1.6 s in
  EXPECT_TRUE(NoticeShown(hint));
  // The hint has gone by 2.1 s, so its time-out falls between 1.6 and 2.1 s after the push.
  Settle(0.5);
  EXPECT_FALSE(NoticeShown(hint));

  // A press held for two seconds opens one sheet.
  ScreenScript(*env.host, env.dir.path()).longPress(CGPointMake(160, 230), 2.0);
  Settle(0.3);
  EXPECT_EQ(qr->sheetsShown(), 1);
  ASSERT_TRUE(qr->sheet() && qr->sheet()->isVisible());
  EXPECT_EQ(qr->sheet()->buttonTitleAtIndex(0), "保存图片到相册");
  qr->sheet()->tapButtonAtIndex(0);
  Settle();
  ASSERT_EQ(UISavedPhotos().size(), 1u);
  // The saved photo is the same file the image view shows.
  EXPECT_EQ(UISavedPhotos()[0]->filePath(), qr->imageView()->image()->filePath());
}

TEST(ShareToolTest, ThumbnailsFitTheLimit) {
  struct Case {
    int w, h, wantW, wantH;
  };
  // Thumbnails keep their aspect within 150×150: 300×150 becomes 150×75 and 150×300 becomes
  // 75×150. A 100×100 image already fits, and the same image object comes back.
  for (const Case& c : {Case{300, 150, 150, 75}, Case{150, 300, 75, 150}, Case{100, 100, 100, 100}}) {
    PixelImage pixels(c.w, c.h);
    UIImageRef image = UIImage::imageWithCGImage(CGImage::fromPixels(pixels), 1);
    UIImageRef thumb = ShareToolViewController::thumbImageWithImage(image, CGSizeMake(150, 150));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->pixelWidth(), c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(thumb->pixelHeight(), c.wantH) << c.w << "x" << c.h;
    if (c.w <= 150 && c.h <= 150) EXPECT_EQ(thumb, image);
  }
}

// No screen opens the share sheet: a test presents it over the home list.
TEST_F(SettingsScreensTest, ShareToolSendsTheFetchedPictureAsThumbnail) {
  // A 300 × 200 picture of any content type, on the plain loopback server.
  PixelImage pixels(300, 200);
  // Every pixel gets red 200 and alpha 255, with green and blue left at 0, so the thumbnail's red
  // can be checked at its centre.
  for (size_t i = 0; i < pixels.rgba.size(); i += 4) pixels.rgba[i] = 200, pixels.rgba[i + 3] = 255;
  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodePNG(pixels, &png));
  testserver::Route picture;
  // The picture is served with a generic content type, so the tool has to decode it from its
  // bytes.
  picture.headers = {{"Content-Type", "application/octet-stream"}};
  picture.body.assign(png.begin(), png.end());
  site.backend.SetRoute("/picture.png", picture);

  UIViewController* home = env.nav->topViewController();
  // For each share type, a fresh tool is added over the home list. initWhithTitle shows its sheet,
  // and tapping button `type` sends one message once the picture arrives.
  for (int type : {0, 1}) {
    auto tool = std::make_shared<ShareToolViewController>();
    home->addChildViewController(tool);
    home->view()->addSubview(tool->viewRef());
    tool->initWhithTitle("标题", "说明", nullptr, site.backend.Url("/picture.png"));
    ASSERT_TRUE(tool->sheet() && tool->sheet()->isVisible());
    EXPECT_EQ(tool->sheet()->buttonTitleAtIndex(type), type == 0 ? "通过微信好友分享" : "通过微信朋友圈分享");
    tool->sheet()->tapButtonAtIndex(type);
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return MessengerKit::sentMessages().size() == size_t(type + 1); }));
    Settle();
    // After sending, the tool clears its picture URL and detaches itself from the home list.
    EXPECT_TRUE(tool->shareImageURL().empty());
    EXPECT_EQ(tool->parentViewController(), nullptr);
  }
  const auto& sent = MessengerKit::sentMessages();
  ASSERT_EQ(sent.size(), 2u);
  for (int type : {0, 1}) {
    const SendMessageToMessengerReq& m = sent[size_t(type)];
    EXPECT_EQ(m.scene, type);
    EXPECT_EQ(m.message.title, "标题");
    EXPECT_EQ(m.message.description, "说明");
    EXPECT_EQ(m.message.webpageUrl, site.backend.Url("/picture.png"));
    std::string error;
    const std::optional<PixelImage> thumb = DecodeImage(m.message.thumbData.data(), m.message.thumbData.size(), &error);
    ASSERT_TRUE(thumb) << error;
    // The 300×200 picture scaled to fit 150 gives 150×100. The tolerance of 8 on red allows for
    // resampling.
    EXPECT_EQ(thumb->width, 150);
    EXPECT_EQ(thumb->height, 100);
    EXPECT_NEAR(thumb->at(75, 50)[0], 200, 8);
  }
}

// The screen may go while its picture is on its way: the loop it runs in is
// the app's own, nothing is sent and nothing touches the screen after.
TEST_F(SettingsScreensTest, ShareToolGoneDuringItsDownloadSendsNothing) {
  testserver::Route held;
  // The stalled route keeps the picture request open, so the download is still pending when the
  // tool goes.
  held.stall = true;
  site.backend.SetRoute("/picture.png", held);
  UIViewController* home = env.nav->topViewController();
  auto tool = std::make_shared<ShareToolViewController>();
  home->addChildViewController(tool);
  home->view()->addSubview(tool->viewRef());
  tool->initWhithTitle("标题", "说明", nullptr, site.backend.Url("/picture.png"));
  // The user leaves once the download has started, from the main loop.
  bool gone = false;
  // leave reposts itself until the server has seen the picture request. It then tears the tool
  // down mid-download and drops the test's last reference to it.
  std::function<void()> leave = [&] {
    if (site.backend.RequestsFor("/picture.png").empty()) {
      RunLoop::Main().Post([&] { leave(); });
      return;
    }
    tool->viewRef()->removeFromSuperview();
    tool->removeFromParentViewController();
    tool.reset();
    gone = true;
  };
  RunLoop::Main().Post([&] { leave(); });
  // The tap starts the download; leave, posted before it, runs from the main loop inside RunUntil.
  tool->sheet()->tapButtonAtIndex(0);
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return gone; }));
  // Waiting past the picture time-out gives any late completion a chance to send; no message may
  // appear.
  Settle(kShareWait);
  EXPECT_TRUE(MessengerKit::sentMessages().empty());
}
