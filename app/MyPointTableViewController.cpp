/*
 * Lists the user's points, all of them or one type's: a tap opens a point on the office map and a
 * swipe deletes it. viewDidLoad reads the rows once into listData_, which every data-source method
 * indexes. A delete goes to the store first and only then leaves listData_ and the table, so the
 * two stay in step. The group button pushes the group editor.
 */
#include "app/MyPointTableViewController.h"

#include <cstdlib>

#include "app/BanZhengViewController.h"
#include "app/EditPointTableViewController.h"
#include "platform/foundation/Log.h"
#include "platform/ui/UIAlertView.h"

// Reuses a cell with this identifier when the table has one, or else makes one. It then styles and
// titles the cell every time, so a reused cell carries no old text.
UITableViewCellRef MyPointTableViewController::ListCell(UITableView* table, const std::string& identifier,
                                                        const std::string& text) {
  UITableViewCellRef cell = table->dequeueReusableCellWithIdentifier(identifier);
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, identifier);
  cell->setBackgroundColor(UIColor(240 / 255.0, 239 / 255.0, 244 / 255.0, 1));
  cell->textLabel()->setTextColor(UIColor(78 / 255.0, 129 / 255.0, 136 / 255.0, 1));
  cell->textLabel()->setText(text);
  return cell;
}

void MyPointTableViewController::ShowDeleteFailed() { UIAlertView::showNotice("提示:", "删除失败", 1.2); }

void MyPointTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  navigationItem().setTitle("我的标注");
  listData_ = getSelfPoints();
  groupButton_ = std::make_shared<UIButton>(CGRectMake(0, 0, 80, 30), UIButtonTypeCustom);
  groupButton_->setTitle("我的分组", UIControlStateNormal);
  groupButton_->setTitleFont(UIFont::systemFontOfSize(16));
  groupButton_->setTitleColor(UIColor(1, 0, 0, 1), UIControlStateNormal);
  groupButton_->addTarget(this, [this](UIControl&) { myGroupPoint(); }, UIControlEventTouchUpInside);
  navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(groupButton_));
}

std::vector<PointRow> MyPointTableViewController::getSelfPoints() {
  sqliteModel store;
  // With typeId_ set, only that type's rows are read; a failed query gives an empty list.
  const PointSql sql = typeId_ ? PointSql::SelectType(*typeId_) : PointSql::SelectAll();
  return store.selectBySql(sql, "favpoints", true).value_or(std::vector<PointRow>());
}

void MyPointTableViewController::myGroupPoint() {
  if (UINavigationController* nav = navigationController())
    nav->pushViewController(std::make_shared<EditPointTableViewController>(), true);
}

UITableViewCellRef MyPointTableViewController::cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) {
  // A row outside listData_ gets an empty cell rather than an out-of-range read. A row reads like
  // "Gate  x:116.4   y:39.9".
  std::string text;
  if (indexPath.row >= 0 && size_t(indexPath.row) < listData_.size()) {
    const PointRow& row = listData_[size_t(indexPath.row)];
    text = PointField(row, "pathname") + "  x:" + PointField(row, "pointx") + "   y:" + PointField(row, "pointy");
  }
  return ListCell(table, "myPointCell", text);
}

void MyPointTableViewController::didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) {
  // An index outside the list is ignored; otherwise the row is handed to the office screen.
  if (indexPath.row < 0 || size_t(indexPath.row) >= listData_.size()) return;
  auto map = std::make_shared<BanZhengViewController>();
  map->setSelectData(listData_[size_t(indexPath.row)]);
  map->setPointType("select");
  if (UINavigationController* nav = navigationController()) nav->pushViewController(map, true);
}

void MyPointTableViewController::commitEditingStyle(UITableView*, UITableViewCellEditingStyle style,
                                                    NSIndexPath indexPath) {
  // Only deletes are handled; other editing styles and out-of-range rows return with nothing
  // changed.
  if (style != UITableViewCellEditingStyleDelete) return;
  if (indexPath.row < 0 || size_t(indexPath.row) >= listData_.size()) return;
  const int id = std::atoi(PointField(listData_[size_t(indexPath.row)], "id").c_str());
  // A row the store kept stays listed, or the list would claim a delete
  // that did not happen.
  if (!removeDataFromDB(id)) return ShowDeleteFailed();
  removeOneCell(indexPath.row);
}

bool MyPointTableViewController::removeDataFromDB(int rowKey) {
  sqliteModel store;
  const bool ok = store.execSql(PointSql::DeleteId(rowKey));
  SystemLog::Write(ok ? "删除成功" : "删除失败");
  return ok;
}

void MyPointTableViewController::removeOneCell(int row) {
  if (row < 0 || size_t(row) >= listData_.size()) return;
  // The model row goes between beginUpdates and endUpdates, before the table is told. This way the
  // row count the table asks for afterwards matches the rows it keeps.
  tableView()->beginUpdates();
  listData_.erase(listData_.begin() + row);
  tableView()->deleteRowsAtIndexPaths({NSIndexPath::indexPathForRow(row, 0)}, UITableViewRowAnimationFade);
  tableView()->endUpdates();
}
