#pragma once
// Imports ready-made point sets from the app's data site into the point
// store: the list of sets (one row each, with a " 导入 " button), and per
// set a download whose points replace the set's group in one transaction.
// A list that could not be fetched says so on the screen while it is empty.
//
// Downloads run on an HTTPClient made per request with the data site's CA
// setting; a set that has come is read on a worker thread and stored on the
// store's writer thread (one transaction); every notice runs on the main
// thread. A request carries the set it was
// made for, so two imports in flight each land under their own type and
// name. Leaving the screen cancels the downloads pending; a set that has
// come is still stored.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/HTTPClient.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"

class ImportDataTableViewController : public UITableViewController, public UIAlertViewDelegate {
 public:
  static constexpr double kRowHeight = 60;
  static constexpr int kConfirmTag = 2001;
  static constexpr int kButtonTagBase = 100;

  ImportDataTableViewController() = default;

  void viewDidLoad() override;
  void initUI();
  void getSiteMapData();
  void reloadTV();

  bool responds(UITableViewDelegate::Selector s) const override { return s == kHeightForRowAtIndexPath; }
  int numberOfRowsInSection(UITableView*, int) override { return int(listData_.size()); }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return kRowHeight; }
  void didSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;

  void loadWebData(UIButton* button);
  void confirmAlert();
  void didDismissWithButtonIndex(UIAlertView* alert, int buttonIndex) override;
  void insertData();

  void loadContent(const std::string& text);
  void loadEndContent();
  void showAlert(const std::string& message);

  const std::vector<nlohmann::json>& listData() const { return listData_; }
  int nowNum() const { return nowNum_; }
  UIAlertView* myAlert() const { return myAlert_.get(); }
  // Downloads, and imports whose set has come, not yet ended.
  size_t pendingRequests() const { return requests_.size() + size_t(importsUnderWay_); }
  // The line that says the list could not be fetched; null while none.
  UILabel* listFailedNotice() const { return listFailed_.get(); }

 private:
  // Starts a GET of the data site's kind; done runs on the main loop.
  void fetch(const std::string& url, HTTPClient::Completion done);
  void importSet(const nlohmann::json& set, const HTTPResult& result);
  void showListFailed(bool failed);

  std::vector<nlohmann::json> listData_;
  CGRect rect_{};
  int nowNum_ = 0;
  std::shared_ptr<UIAlertView> myAlert_;
  std::shared_ptr<UIAlertView> confirm_;
  std::shared_ptr<UILabel> listFailed_;
  uint64_t nextRequest_ = 1;
  std::map<uint64_t, std::unique_ptr<HTTPClient>> requests_;
  int importsUnderWay_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  // Alerts may outlive the screen: they must not call back into it.
  ~ImportDataTableViewController() override;
};
