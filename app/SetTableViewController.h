#pragma once
// Settings (home row "设置选项"): contact by feedback mail or the QR screen,
// share the app through the messenger kit, open the store's review page.
// Each visit starts one config fetch. Main thread only.
#include <string>
#include <vector>

#include "platform/share/MailComposer.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIViewController.h"

class SetTableViewController : public UITableViewController,
                               public UIActionSheetDelegate,
                               public MFMailComposeViewControllerDelegate {
 public:
  static constexpr double kRowHeight = 60;
  static constexpr int kContactSheetTag = 1001;
  static constexpr int kShareSheetTag = 1002;

  void viewDidLoad() override;
  bool responds(UITableViewDelegate::Selector s) const override { return s == kHeightForRowAtIndexPath; }
  int numberOfRowsInSection(UITableView*, int) override { return int(listTitle_.size()); }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return kRowHeight; }
  void didSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;

  // 1: the contact sheet, 2: the share sheet.
  void fenxiangClick(int which);
  void clickedButtonAtIndex(UIActionSheet* sheet, int buttonIndex) override;
  void showErWeiMa();
  void onSentUser();
  void sendFriend();
  void sendLinkContent();
  void sendMailInApp();
  void displayMailPicker();
  void didFinishWithResult(MFMailComposeViewController* controller, MFMailComposeResult result,
                           const std::string& error) override;
  void showAlert(const std::string& message);

  // The store's pages of the app on the settings' app store host.
  std::string storePageURL() const;
  std::string reviewPageURL() const;

  const std::vector<std::string>& listTitle() const { return listTitle_; }
  int scene() const { return scene_; }
  UIActionSheet* sheet() const { return sheet_.get(); }
  ~SetTableViewController() override;

 private:
  std::vector<std::string> listTitle_;
  int scene_ = 0;
  std::string APPID_;
  std::shared_ptr<UIActionSheet> sheet_;
};
