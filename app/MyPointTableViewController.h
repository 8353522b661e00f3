#pragma once
// The list of the user's points, all of them or one group's: a tap opens the
// point on the office map, a swipe deletes it. Reads the store once, when the
// view loads. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/sqliteModel.h"
#include "platform/ui/UIViewController.h"

class MyPointTableViewController : public UITableViewController {
 public:
  // The type code to list; none for every point.
  const std::optional<std::string>& typeId() const { return typeId_; }
  void setTypeId(std::optional<std::string> type) { typeId_ = std::move(type); }

  void viewDidLoad() override;
  std::vector<PointRow> getSelfPoints();
  void myGroupPoint();

  int numberOfRowsInSection(UITableView*, int) override { return int(listData_.size()); }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) override;
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 60; }
  void didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) override;
  void commitEditingStyle(UITableView*, UITableViewCellEditingStyle style, NSIndexPath indexPath) override;
  bool responds(UITableViewDataSource::Selector s) const override { return s == kCommitEditingStyle; }
  bool responds(UITableViewDelegate::Selector s) const override { return s == kHeightForRowAtIndexPath; }

  // Logs "删除成功" or "删除失败"; true when the row is gone from the store.
  bool removeDataFromDB(int rowKey);
  void removeOneCell(int row);

  const std::vector<PointRow>& listData() const { return listData_; }
  UIButton* groupButton() const { return groupButton_.get(); }

  // The look the point lists share: a value-1 cell in the lists' colours.
  static UITableViewCellRef ListCell(UITableView* table, const std::string& identifier, const std::string& text);
  // What a failed delete shows (the row stays).
  static void ShowDeleteFailed();

 private:
  std::optional<std::string> typeId_;
  std::vector<PointRow> listData_;
  std::shared_ptr<UIButton> groupButton_;
};
