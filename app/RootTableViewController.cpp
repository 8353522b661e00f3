/*
 * Builds the home list's six rows from listTitle_ and styles each reused cell through the two
 * tagged subviews that MakeMapCell creates. A tap pushes a newly made screen for that row onto the
 * navigation controller. viewDidLoad must run before any row is requested, because it fills the
 * titles that numberOfRowsInSection counts and registers the cell factory.
 */
#include "app/RootTableViewController.h"

#include "app/AddPointViewController.h"
#include "app/BanZhengViewController.h"
#include "app/MapViewController.h"
#include "app/MyPointTableViewController.h"
#include "app/SetTableViewController.h"
#include "platform/ui/UIImage.h"

namespace {

constexpr int kPictureTag = 17;
constexpr int kTitleTag = 16;

// The storyboard's prototype cell.
UITableViewCellRef MakeMapCell() {
  // Subviews are found later only by tag, so these tags must match the ones cellForRowAtIndexPath
  // looks up.
  auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "mapCell");
  auto picture = std::make_shared<UIImageView>(CGRectMake(15, 15, 50, 50));
  picture->setTag(kPictureTag);
  cell->contentView()->addSubview(picture);
  auto title = std::make_shared<UILabel>(CGRectMake(0, 30, 150, 50));
  title->setTag(kTitleTag);
  cell->contentView()->addSubview(title);
  return cell;
}

}  // namespace

void RootTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  listTitle_ = {"标注地图", "办证地图", "续证地址", "增加标记", "我的标记", "设置选项"};
  tableView()->setDataSource(this);
  tableView()->setDelegate(this);
  tableView()->registerCellFactory("mapCell", MakeMapCell);
  navigationItem().setBackBarButtonItem(std::make_shared<UIBarButtonItem>("主页", UIBarButtonItemStylePlain));
  navigationItem().setTitle("导航列表");
}

UITableViewCellRef RootTableViewController::cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) {
  UITableViewCellRef cell = table->dequeueReusableCellWithIdentifier("mapCell");
  // A cell made here has no tagged subviews, so both casts below give null and only the disclosure
  // arrow is set.
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "mapCell");
  const UIColor grey(100 / 255.0, 100 / 255.0, 100 / 255.0, 1);
  if (auto* picture = dynamic_cast<UIImageView*>(cell->viewWithTag(kPictureTag))) {
    // Frame, image and layer are set again on every call, because a dequeued cell may have been
    // used for any earlier row.
    picture->setFrame(CGRectMake(15, 15, 50, 50));
    // Row 0 shows root_0.jpg and row 5 shows root_5.jpg.
    picture->setImage(UIImage::imageNamed("root_" + std::to_string(indexPath.row) + ".jpg"));
    picture->layer().setBorderWidth(0);
    picture->layer().setBorderColor(UIColor(grey.r, grey.g, grey.b, 0.4));
    picture->layer().setCornerRadius(10);
    picture->layer().setMasksToBounds(true);
  }
  if (auto* title = dynamic_cast<UILabel*>(cell->viewWithTag(kTitleTag))) {
    title->setFrame(CGRectMake(0, 30, 150, 50));
    title->setFont(UIFont::boldSystemFontOfSize(18));
    title->setTextColor(grey);
    title->setTextAlignment(NSTextAlignmentRight);
    // The range check keeps a row outside the six titles from indexing past the vector; such a row
    // keeps whatever title text it had.
    if (indexPath.row >= 0 && indexPath.row < int(listTitle_.size())) title->setText(listTitle_[size_t(indexPath.row)]);
  }
  cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
  return cell;
}

void RootTableViewController::didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) {
  std::shared_ptr<UIViewController> next;
  switch (indexPath.row) {
    case 0:
      next = std::make_shared<MapViewController>();
      break;
    case 1:
    case 2: {
      auto offices = std::make_shared<BanZhengViewController>();
      // Rows 1 and 2 open the same screen and differ only in the point type text, "1" or "2".
      offices->setPointType(indexPath.row == 1 ? "1" : "2");
      next = offices;
      break;
    }
    case 3:
      next = std::make_shared<AddPointViewController>();
      break;
    case 4:
      next = std::make_shared<MyPointTableViewController>();
      break;
    case 5:
      next = std::make_shared<SetTableViewController>();
      break;
    // Any row other than 0 to 5 returns before a screen is made.
    default:
      return;
  }
  // Without a navigation controller, the new screen is made and dropped, and nothing is shown.
  if (UINavigationController* nav = navigationController()) nav->pushViewController(next, true);
}
