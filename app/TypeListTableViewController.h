#pragma once
// A group picker over the point store: one row per type; a tap dismisses
// the screen and logs the type. No screen of the app presents it. Main
// thread only.
#include <vector>

#include "app/sqliteModel.h"
#include "platform/ui/UIViewController.h"

class TypeListTableViewController : public UITableViewController {
 public:
  void viewDidLoad() override;
  std::vector<PointRow> getTypeValue();

  int numberOfRowsInSection(UITableView*, int) override { return int(listTypeArray_.size()); }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 60; }
  void didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) override;
  bool responds(UITableViewDelegate::Selector s) const override { return s == kHeightForRowAtIndexPath; }

  const std::vector<PointRow>& listTypeArray() const { return listTypeArray_; }

 private:
  std::vector<PointRow> listTypeArray_;
};
