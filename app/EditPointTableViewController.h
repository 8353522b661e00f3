#pragma once
// The groups of the user's points, one row per type: a tap lists the group,
// a swipe deletes every point of it. Reads the store once, when the view
// loads. Main thread only.
#include <string>
#include <vector>

#include "app/sqliteModel.h"
#include "platform/ui/UIViewController.h"

class EditPointTableViewController : public UITableViewController {
 public:
  void viewDidLoad() override;
  std::vector<PointRow> getTypeValue();

  int numberOfRowsInSection(UITableView*, int) override { return int(listData_.size()); }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 60; }
  void didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) override;
  void commitEditingStyle(UITableView*, UITableViewCellEditingStyle style, NSIndexPath indexPath) override;
  bool responds(UITableViewDataSource::Selector s) const override { return s == kCommitEditingStyle; }
  bool responds(UITableViewDelegate::Selector s) const override { return s == kHeightForRowAtIndexPath; }

  // Logs "删除成功" or "删除失败"; true when the group is gone from the store.
  bool removeDataFromDB(const std::string& type);
  void removeOneCell(int row);

  const std::vector<PointRow>& listData() const { return listData_; }

 private:
  std::vector<PointRow> listData_;
};
