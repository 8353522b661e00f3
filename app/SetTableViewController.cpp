/*
 * Runs the settings list. Row 0 opens an action sheet offering feedback mail or the QR screen. Row
 * 1 opens a sheet that sends the store link through the messenger kit, to a chat or to the
 * timeline. Row 2 opens the store's review page. Only one sheet lives at a time, in sheet_, and
 * its tag tells clickedButtonAtIndex which sheet answered. Store links are built from APPID_,
 * which viewDidLoad sets, and the host in the settings.
 */
#include "app/SetTableViewController.h"

#include "app/AppConstants.h"
#include "app/ErWeiMaViewController.h"
#include "app/MemoryClass.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/share/MessengerKit.h"
#include "platform/share/UIApplication.h"
#include "platform/ui/UIImage.h"

namespace {

// "host:port" of a base URL.
std::string HostOf(const std::string& base) {
  std::string host = base;
  const size_t scheme = host.find("://");
  if (scheme != std::string::npos) host = host.substr(scheme + 3);
  const size_t slash = host.find('/');
  return slash == std::string::npos ? host : host.substr(0, slash);
}

}  // namespace

SetTableViewController::~SetTableViewController() {
  // The controller shares the sheet rather than owning it alone, so the sheet's delegate pointer
  // is cleared before this controller is gone.
  if (sheet_) sheet_->setDelegate(nullptr);
}

void SetTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  navigationItem().setTitle("设置选项");
  APPID_ = app::kAppStoreId;
  listTitle_ = {"联系我们", "分享应用", "意见反馈"};
  tableView()->setDelegate(this);
  tableView()->setDataSource(this);
  navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>("主页导航", UIBarButtonItemStylePlain));
  // A config fetch starts on each load of this view. The object making it is not kept here.
  std::make_shared<MemoryClass>()->getConfig();
}

UITableViewCellRef SetTableViewController::cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) {
  UITableViewCellRef cell = table->dequeueReusableCellWithIdentifier("setCell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "setCell");
  cell->setBackgroundColor(UIColor(1, 1, 1, 1));
  cell->textLabel()->setTextColor(UIColor(100 / 255.0, 100 / 255.0, 100 / 255.0, 1));
  if (indexPath.row >= 0 && size_t(indexPath.row) < listTitle_.size())
    cell->textLabel()->setText(listTitle_[size_t(indexPath.row)]);
  return cell;
}

void SetTableViewController::didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) {
  // Rows 0 and 1 map to the sheet numbers 1 and 2 that fenxiangClick expects. Any row past 2 does
  // nothing.
  if (indexPath.row == 0) fenxiangClick(1);
  else if (indexPath.row == 1) fenxiangClick(2);
  else if (indexPath.row == 2) UIApplication::sharedApplication().openURL(reviewPageURL());
}

std::string SetTableViewController::storePageURL() const {
  return "https://" + HostOf(Settings::Get().appStoreHost) + "/cn/app/id" + APPID_;
}

std::string SetTableViewController::reviewPageURL() const {
  return "http://" + HostOf(Settings::Get().appStoreHost) + "/WebObjects/MZStore.woa/wa/viewContentsUserReviews?id=" +
         APPID_ + "&pageNumber=0&sortOrdering=2&type=Purple+Software&mt=8";
}

void SetTableViewController::fenxiangClick(int which) {
  // The replaced sheet is detached first, so a late tap on it cannot reach this controller.
  if (sheet_) sheet_->setDelegate(nullptr);
  if (which == 1) {
    sheet_ = std::make_shared<UIActionSheet>("", this, "取消", "", std::vector<std::string>{"发送邮件", "显示微信二维码"});
    sheet_->setTag(kContactSheetTag);
  } else {
    sheet_ = std::make_shared<UIActionSheet>("", this, "取消", "", std::vector<std::string>{"分享给朋友", "分享到朋友圈"});
    sheet_->setTag(kShareSheetTag);
  }
  sheet_->showInView(view());
}

void SetTableViewController::clickedButtonAtIndex(UIActionSheet* sheet, int buttonIndex) {
  // Button indices 0 and 1 are the two listed titles; any other index does nothing.
  if (sheet->tag() == kContactSheetTag) {
    if (buttonIndex == 0) sendMailInApp();
    else if (buttonIndex == 1) showErWeiMa();
  } else {
    if (buttonIndex == 0) onSentUser();
    else if (buttonIndex == 1) sendFriend();
  }
}

void SetTableViewController::showErWeiMa() {
  if (UINavigationController* nav = navigationController())
    nav->pushViewController(std::make_shared<ErWeiMaViewController>(), true);
}

void SetTableViewController::onSentUser() {
  // scene_ must be set before sendLinkContent, which copies it into the request.
  scene_ = MessengerSceneSession;
  sendLinkContent();
}

void SetTableViewController::sendFriend() {
  scene_ = MessengerSceneTimeline;
  sendLinkContent();
}

void SetTableViewController::sendLinkContent() {
  SendMessageToMessengerReq req;
  req.message.title = "外地车的福利，Velmora，进京证地图一览";
  req.message.description = "Velmora在手，去哪都不怕被罚款了！";
  req.message.setThumbImage(UIImage::imageNamed("icon.png"));
  req.message.mediaKind = MessengerMediaMessage::kWebpage;
  // The shared link is the store page, so it depends on APPID_ and the host in the settings.
  req.message.webpageUrl = storePageURL();
  req.message.mediaTagName = "Velmora";
  req.bText = false;
  req.scene = scene_;
  // The kit's answer is not examined: nothing is shown either way.
  MessengerKit::sendReq(req);
}

void SetTableViewController::sendMailInApp() {
  // Availability is checked before canSendMail. Either failure shows a notice instead of a
  // composer.
  if (!MFMailComposeViewController::isAvailable()) {
    showAlert("当前系统版本不支持应用内发送邮件功能，您可以使用mailto方法代替");
    return;
  }
  if (!MFMailComposeViewController::canSendMail()) {
    showAlert("用户没有设置邮件账户");
    return;
  }
  displayMailPicker();
}

void SetTableViewController::displayMailPicker() {
  auto mail = std::make_shared<MFMailComposeViewController>();
  mail->setMailComposeDelegate(this);
  mail->setSubject("eMail主题");
  mail->setToRecipients({app::kFeedbackAddress});
  mail->setMessageBody("<font color='red'>eMail</font> 正文", true);
  presentViewController(mail, true, [] { SystemLog::Write("哈哈哈哈"); });
}

void SetTableViewController::didFinishWithResult(MFMailComposeViewController*, MFMailComposeResult result,
                                                 const std::string&) {
  // The composer is dismissed whatever the result. One notice then names the result, and an
  // unlisted result gets the generic failure text.
  dismissViewControllerAnimated(true, [] { SystemLog::Write("OK"); });
  switch (result) {
    case MFMailComposeResultCancelled: showAlert("用户取消编辑邮件"); break;
    case MFMailComposeResultSaved: showAlert("用户成功保存邮件"); break;
    case MFMailComposeResultSent: showAlert("用户点击发送，将邮件放到队列中，还没发送"); break;
    case MFMailComposeResultFailed: showAlert("用户试图保存或者发送邮件失败"); break;
    default: showAlert("分享失败"); break;
  }
}

void SetTableViewController::showAlert(const std::string& message) {
  UIAlertView::showNotice("提示:", message, 1.2);
}
