/*
 * Tests sharing shims that record what the app sends instead of sending it anywhere: a messenger
 * kit, a mail composer, a photo album writer and an application URL opener. Each keeps static
 * state (registration, sent messages, sent mail, saved photos, opened URLs), so tests reset or
 * clear it at the start and again at the end. Messenger requests come back into the app as URLs
 * made by openAppWith and taken once by handleOpenURL. Completions that the shims call later, such
 * as photo saves, run only when the main loop runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/share/MailComposer.h"
#include "platform/share/MessengerKit.h"
#include "platform/share/PhotoAlbum.h"
#include "platform/share/UIApplication.h"
#include "platform/ui/UIControl.h"

namespace {

// Writes requests as "req <kind> <openID>" and responses as "resp <errCode>" into one vector, so a
// single comparison checks both order and content.
struct KitDelegate : MessengerKitDelegate {
  std::vector<std::string> got;
  void onReq(MessengerBaseReq* req) override {
    got.push_back("req " + std::to_string(int(req->kind)) + " " + req->openID);
  }
  void onResp(MessengerBaseResp* resp) override { got.push_back("resp " + std::to_string(resp->errCode)); }
};

TEST(MessengerKitTest, SentMessagesAreRecordedAndRequestsComeBackThroughTheURL) {
  MessengerKit::reset();
  SendMessageToMessengerReq req;
  req.message.title = "外地车的福利";
  req.message.description = "在手，去哪都不怕被罚款了！";
  req.message.mediaKind = MessengerMediaMessage::kWebpage;
  req.message.webpageUrl = "https://127.0.0.1:8765/cn/app/id1";
  req.message.mediaTagName = "tag";
  req.scene = MessengerSceneTimeline;
  EXPECT_FALSE(MessengerKit::sendReq(req));  // not registered yet
  ASSERT_TRUE(MessengerKit::registerApp("wx0123456789abcdef"));
  MessengerKit::setMessengerInstalled(false);
  // With the messenger marked as not installed, sendReq fails even though the app is registered.
  EXPECT_FALSE(MessengerKit::sendReq(req));
  MessengerKit::setMessengerInstalled(true);
  EXPECT_TRUE(MessengerKit::sendReq(req));
  req.scene = MessengerSceneSession;
  EXPECT_TRUE(MessengerKit::sendReq(req));
  // Only the two accepted sends are recorded; the two refused ones leave no trace.
  ASSERT_EQ(MessengerKit::sentMessages().size(), 2u);
  const SendMessageToMessengerReq& sent = MessengerKit::sentMessages()[0];
  EXPECT_EQ(sent.scene, MessengerSceneTimeline);
  EXPECT_FALSE(sent.bText);
  EXPECT_EQ(sent.message.title, "外地车的福利");
  EXPECT_EQ(sent.message.webpageUrl, "https://127.0.0.1:8765/cn/app/id1");
  EXPECT_EQ(MessengerKit::sentMessages()[1].scene, MessengerSceneSession);

  KitDelegate d;
  auto show = std::make_shared<ShowMessageFromMessengerReq>();
  show->openID = "o1";
  // The URL uses the registered app id as its scheme, and the request is kept until a matching URL
  // is handled.
  const std::string url = MessengerKit::openAppWith(show);
  EXPECT_EQ(url.rfind("wx0123456789abcdef://", 0), 0u);
  EXPECT_FALSE(MessengerKit::handleOpenURL("http://127.0.0.1/x", &d));
  // A URL with the right scheme but an unknown path number is refused.
  EXPECT_FALSE(MessengerKit::handleOpenURL("wx0123456789abcdef://messenger/999", &d));
  EXPECT_TRUE(MessengerKit::handleOpenURL(url, &d));
  EXPECT_FALSE(MessengerKit::handleOpenURL(url, &d));  // delivered once
  auto resp = std::make_shared<MessengerBaseResp>();
  resp->errCode = -2;
  EXPECT_TRUE(MessengerKit::handleOpenURL(MessengerKit::openAppWith(resp), &d));
  // Entries follow handling order: the request first, then the response with errCode -2.
  EXPECT_EQ((std::vector<std::string>{"req 2 o1", "resp -2"}), d.got);
  MessengerKit::reset();
}

// Stores each result as its int value, so the four results in enum order compare as 0 to 3.
struct MailDelegate : MFMailComposeViewControllerDelegate {
  std::vector<int> results;
  void didFinishWithResult(MFMailComposeViewController*, MFMailComposeResult r, const std::string&) override {
    results.push_back(int(r));
  }
};

TEST(MailComposerTest, SentMailIsRecordedAndEveryResultReachesTheDelegate) {
  MFMailComposeViewController::clearSentMail();
  // Clearing sent mail does not touch canSendMail, which reads true until it is set false.
  EXPECT_TRUE(MFMailComposeViewController::canSendMail());
  MFMailComposeViewController::setCanSendMail(false);
  EXPECT_FALSE(MFMailComposeViewController::canSendMail());
  MFMailComposeViewController::setCanSendMail(true);

  MailDelegate d;
  for (MFMailComposeResult r : {MFMailComposeResultCancelled, MFMailComposeResultSaved, MFMailComposeResultSent,
                                MFMailComposeResultFailed}) {
    auto mail = std::make_shared<MFMailComposeViewController>();
    mail->setMailComposeDelegate(&d);
    mail->setSubject("eMail主题");
    mail->setToRecipients({"feedback@example.invalid"});
    mail->setMessageBody("<font color='red'>eMail</font> 正文", true);
    // The sheet's view must exist before it is finished.
    ASSERT_TRUE(mail->view());
    mail->finishWithResult(r);
    mail->finishWithResult(MFMailComposeResultSent);  // the sheet is gone: ignored
  }
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), d.results);
  // Only the Sent result keeps a mail, so four sheets leave one record.
  ASSERT_EQ(MFMailComposeViewController::sentMail().size(), 1u);
  const MailRecord& m = MFMailComposeViewController::sentMail()[0];
  EXPECT_EQ(m.subject, "eMail主题");
  EXPECT_EQ(m.to, std::vector<std::string>{"feedback@example.invalid"});
  EXPECT_TRUE(m.isHTML);
  MFMailComposeViewController::clearSentMail();
  RunLoop::Main().DiscardAll();
}

// The composer shows an HTML body as what it says, never its markup.
TEST(MailComposerTest, AnHtmlBodyIsShownAsText) {
  // Tags are dropped, entities decoded, paragraphs and br become line breaks, style contents are
  // removed and runs of whitespace collapse and are trimmed. A body not flagged as HTML is shown
  // exactly as written.
  struct Case {
    const char* body;
    bool html;
    const char* shown;
  };
  const Case cases[] = {
      {"<font color='red'>eMail</font> 正文", true, "eMail 正文"},
      {"<p>第一行</p><p>a &lt;b&gt; &amp; c<br>下一行</p>", true, "第一行\na <b> & c\n下一行"},
      {"<style>p{}</style>  spaced\n   out  ", true, "spaced out"},
      {"<b>plain text stays</b>", false, "<b>plain text stays</b>"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    auto mail = std::make_shared<MFMailComposeViewController>();
    mail->setMessageBody(c.body, c.html);
    ASSERT_TRUE(mail->view());
    // The placeholder stays if the view has no text view; if there are several, the last one's
    // text wins.
    std::string shown = "<no text view>";
    for (const auto& v : mail->view()->subviews())
      if (auto* t = dynamic_cast<UITextView*>(v.get())) shown = t->text();
    EXPECT_EQ(shown, c.shown) << c.body;
    EXPECT_EQ(mail->mail().body, c.body);  // the mail itself keeps its HTML
  }
}

TEST(PhotoAlbumTest, SavedPicturesAreRecordedAndTheCompletionComesLater) {
  UIClearSavedPhotos();
  PixelImage px(4, 4);
  auto img = UIImage::imageWithCGImage(CGImage::fromPixels(px));
  ASSERT_TRUE(img);
  std::vector<std::string> errors;
  // A null image is not saved and reports "no image"; a saved one reports an empty string. Both
  // completions wait for the loop and then run in call order.
  UIImageWriteToSavedPhotosAlbum(img, [&](const std::string& e) { errors.push_back(e); });
  UIImageWriteToSavedPhotosAlbum(nullptr, [&](const std::string& e) { errors.push_back(e); });
  EXPECT_TRUE(errors.empty());
  RunLoop::Main().RunPending();
  EXPECT_EQ((std::vector<std::string>{"", "no image"}), errors);
  ASSERT_EQ(UISavedPhotos().size(), 1u);
  // The album holds the same image pointer that was passed in.
  EXPECT_EQ(UISavedPhotos()[0], img);
  UIClearSavedPhotos();
}

// Records each URL and answers through the messenger kit with no delegate, so only a URL the kit
// made for a pending request returns true.
struct AppDelegate : UIApplicationDelegate {
  std::vector<std::string> urls;
  bool handleOpenURL(UIApplication*, const std::string& url) override {
    urls.push_back(url);
    return MessengerKit::handleOpenURL(url, nullptr);
  }
};

TEST(UIApplicationTest, OpeningURLsIsRecordedAndAnsweredByScheme) {
  UIApplication& app = UIApplication::sharedApplication();
  app.clearOpenedURLs();
  const std::string review = "http://127.0.0.1:8765/WebObjects/MZStore.woa/wa/viewContentsUserReviews?id=1&pageNumber=0";
  // Unopenable schemes and malformed strings return false but are still recorded in openedURLs, in
  // call order.
  EXPECT_TRUE(app.openURL(review));
  EXPECT_FALSE(app.openURL("zervamap://map/navi?x=1"));
  EXPECT_FALSE(app.openURL("not a url"));
  EXPECT_EQ((std::vector<std::string>{review, "zervamap://map/navi?x=1", "not a url"}), app.openedURLs());
  app.setOpenableSchemes({"http", "https", "zervamap"});
  // Scheme matching ignores case.
  EXPECT_TRUE(app.canOpenURL("ZERVAMAP://map/navi?x=1"));
  app.setOpenableSchemes({"http", "https", "mailto", "tel", "sms", "itms-apps"});

  MessengerKit::reset();
  MessengerKit::registerApp("wx0123456789abcdef");
  AppDelegate d;
  app.setDelegate(&d);
  EXPECT_TRUE(app.deliverOpenURL(MessengerKit::openAppWith(std::make_shared<LaunchFromMessengerReq>()), "messenger"));
  EXPECT_FALSE(app.deliverOpenURL("other://x", "other"));
  // The delegate saw both URLs, including the one it refused.
  EXPECT_EQ(d.urls.size(), 2u);
  app.setDelegate(nullptr);
  app.clearOpenedURLs();
  MessengerKit::reset();
}

}  // namespace
