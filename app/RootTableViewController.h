#pragma once
// The home list: six rows, each pushing a fresh screen of the app. Its
// prototype cell "mapCell" (picture tag 17, title tag 16) is made here, as
// the main storyboard would. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIViewController.h"

class RootTableViewController : public UITableViewController {
 public:
  static constexpr double kRowHeight = 70;

  void viewDidLoad() override;
  bool responds(UITableViewDelegate::Selector s) const override { return s == kHeightForRowAtIndexPath; }
  int numberOfRowsInSection(UITableView*, int) override { return int(listTitle_.size()); }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return kRowHeight; }
  void didSelectRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;

  const std::vector<std::string>& listTitle() const { return listTitle_; }

 private:
  std::vector<std::string> listTitle_;
};
