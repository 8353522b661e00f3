#include "app/TypeListTableViewController.h"

#include "app/MyPointTableViewController.h"
#include "platform/foundation/Log.h"

namespace {

std::string Field(const PointRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

void TypeListTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  CGRect f = tableView()->frame();
  f.origin.y = 200;
  tableView()->setFrame(f);
  listTypeArray_ = getTypeValue();
}

std::vector<PointRow> TypeListTableViewController::getTypeValue() {
  sqliteModel store;
  return store.selectBySql(PointSql::GroupByType(), "favpoints", true).value_or(std::vector<PointRow>());
}

UITableViewCellRef TypeListTableViewController::cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) {
  std::string text;
  if (indexPath.row >= 0 && size_t(indexPath.row) < listTypeArray_.size())
    text = Field(listTypeArray_[size_t(indexPath.row)], "typename");
  return MyPointTableViewController::ListCell(table, "typeCell", text);
}

void TypeListTableViewController::didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) {
  if (indexPath.row < 0 || size_t(indexPath.row) >= listTypeArray_.size()) return;
  const std::string type = Field(listTypeArray_[size_t(indexPath.row)], "type");
  dismissViewControllerAnimated(true, [type] { SystemLog::Write(type); });
}
