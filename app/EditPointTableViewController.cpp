/*
 * Lists the point groups read from the store when the view loads. A tap opens
 * MyPointTableViewController filtered to that row's type. A delete swipe first removes the group
 * from the store, and only then takes its row out of the table.
 */
#include "app/EditPointTableViewController.h"

#include "app/MyPointTableViewController.h"
#include "platform/foundation/Log.h"

void EditPointTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  tableView()->setDelegate(this);
  tableView()->setDataSource(this);
  listData_ = getTypeValue();
}

std::vector<PointRow> EditPointTableViewController::getTypeValue() {
  return sqliteModel().selectGroups();
}

UITableViewCellRef EditPointTableViewController::cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) {
  std::string text;
  // An out-of-range row gets a cell with empty text.
  if (indexPath.row >= 0 && size_t(indexPath.row) < listData_.size())
    text = PointField(listData_[size_t(indexPath.row)], "typename");
  return MyPointTableViewController::ListCell(table, "myPointCell", text);
}

void EditPointTableViewController::didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) {
  if (indexPath.row < 0 || size_t(indexPath.row) >= listData_.size()) return;
  auto list = std::make_shared<MyPointTableViewController>();
  // The row's "type" value is the filter the pushed list uses.
  list->setTypeId(PointField(listData_[size_t(indexPath.row)], "type"));
  if (UINavigationController* nav = navigationController()) nav->pushViewController(list, true);
}

void EditPointTableViewController::commitEditingStyle(UITableView*, UITableViewCellEditingStyle style,
                                                      NSIndexPath indexPath) {
  if (style != UITableViewCellEditingStyleDelete) return;
  if (indexPath.row < 0 || size_t(indexPath.row) >= listData_.size()) return;
  // A group the store kept stays listed.
  if (!removeDataFromDB(PointField(listData_[size_t(indexPath.row)], "type")))
    return MyPointTableViewController::ShowDeleteFailed();
  removeOneCell(indexPath.row);
}

bool EditPointTableViewController::removeDataFromDB(const std::string& type) {
  sqliteModel store;
  const bool ok = store.execSql(PointSql::DeleteType(type));
  SystemLog::Write(ok ? "删除成功" : "删除失败");
  return ok;
}

void EditPointTableViewController::removeOneCell(int row) {
  // The row leaves listData_ inside the update block, so the count the table asks for afterwards
  // already matches the deletion.
  if (row < 0 || size_t(row) >= listData_.size()) return;
  tableView()->beginUpdates();
  listData_.erase(listData_.begin() + row);
  tableView()->deleteRowsAtIndexPaths({NSIndexPath::indexPathForRow(row, 0)}, UITableViewRowAnimationFade);
  tableView()->endUpdates();
}
