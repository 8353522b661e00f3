/*
 * Loads the store's groups once, when the view loads, one row per group; each row shows its
 * typename in the shared list cell, and a tap dismisses the screen and logs that row's type once
 * the dismissal completes.
 */
#include "app/TypeListTableViewController.h"

#include "app/MyPointTableViewController.h"
#include "platform/foundation/Log.h"

void TypeListTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  CGRect f = tableView()->frame();
  f.origin.y = 200;
  tableView()->setFrame(f);
  listTypeArray_ = getTypeValue();
}

std::vector<PointRow> TypeListTableViewController::getTypeValue() {
  return sqliteModel().selectGroups();
}

UITableViewCellRef TypeListTableViewController::cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) {
  std::string text;
  if (indexPath.row >= 0 && size_t(indexPath.row) < listTypeArray_.size())
    text = PointField(listTypeArray_[size_t(indexPath.row)], "typename");
  return MyPointTableViewController::ListCell(table, "typeCell", text);
}

void TypeListTableViewController::didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) {
  // A row outside the loaded list is ignored, as when the store could not be read and the list is
  // empty.
  if (indexPath.row < 0 || size_t(indexPath.row) >= listTypeArray_.size()) return;
  const std::string type = PointField(listTypeArray_[size_t(indexPath.row)], "type");
  dismissViewControllerAnimated(true, [type] { SystemLog::Write(type); });
}
