/*
 * Pins the user's stored points on the map, all of them or one group's, with import, refresh and
 * group buttons. viewDidLoad runs setMapView, initUI and initPoints in that order. initUI places
 * its button from the screen rect and strip that setMapView and initStrip make, and initPoints
 * adds pins to the map view that setMapView created. nowType_ holds the chosen group's type code,
 * and each reload reads the store through it.
 */
#include "app/MapViewController.h"

#include "app/ImportDataTableViewController.h"
#include "platform/foundation/Log.h"

namespace {

// An 80x30 custom button with a red 16-point title; the action is copied into the touch handler.
std::shared_ptr<UIBarButtonItem> BarButton(const std::string& title, std::function<void()> action) {
  auto b = std::make_shared<UIButton>(CGRectMake(0, 0, 80, 30), UIButtonTypeCustom);
  b->setTitle(title, UIControlStateNormal);
  b->setTitleFont(UIFont::systemFontOfSize(16));
  b->setTitleColor(UIColor(1, 0, 0, 1), UIControlStateNormal);
  b->addTarget(b.get(), [action](UIControl&) { action(); }, UIControlEventTouchUpInside);
  return std::make_shared<UIBarButtonItem>(b);
}

}  // namespace

void MapViewController::viewDidLoad() {
  PinMapScreen::viewDidLoad();
  setMapView();
  initUI();
  initPoints();
}

void MapViewController::initUI() {
  navigationItem().setTitle("地图标记");
  navigationItem().setLeftBarButtonItem(BarButton("导入数据", [this] { importDataList(); }));
  navigationItem().setRightBarButtonItem(BarButton("刷新", [this] { reloadMap(); }));
  initStrip();
  const CGRect s = strip_->frame();
  // Sits 35 points above the strip and is as wide as one strip button.
  typeBtn_ = StripButton(CGRectMake(5, s.origin.y - 35, (rect_.size.width - 30) / 5, 30), " 类型 ", UIColor(1, 0, 0, 1),
                         UIColor::whiteColor());
  typeBtn_->addTarget(this, [this](UIControl&) { selectType(); }, UIControlEventTouchUpInside);
  view()->addSubview(typeBtn_);
  listTypeArray_ = getTypeValue();
}

std::vector<PointRow> MapViewController::getSelfPoints() {
  // A failed query yields an empty list, so the map then shows no pins.
  const PointSql sql = nowType_ ? PointSql::SelectQuotedType(*nowType_) : PointSql::SelectAll();
  return sqliteModel().selectBySql(sql, "favpoints", false).value_or(std::vector<PointRow>());
}

std::vector<PointRow> MapViewController::getTypeValue() {
  return sqliteModel().selectGroups();
}

void MapViewController::initPoints() {
  std::vector<MapPlace> places;
  for (const PointRow& row : getSelfPoints())
    if (std::optional<MapPlace> p = PlaceFromRow(row)) places.push_back(*p);
  showPlaces(places);
}

void MapViewController::reloadMap() {
  // Old pins come off before initPoints adds the new set. The group list is read again so that a
  // group imported meanwhile shows in the next sheet.
  mapViewUI_->removeAnnotations(pointsArr_);
  initPoints();
  listTypeArray_ = getTypeValue();
}

void MapViewController::selectType() {
  std::vector<std::string> titles{"显示全部"};
  sheet_ = std::make_shared<UIActionSheet>("", this, "取消", "", titles);
  for (const PointRow& row : listTypeArray_) sheet_->addButtonWithTitle(PointField(row, "typename"));
  sheet_->setTag(kTypeSheetTag);
  sheet_->setActionSheetStyle(UIActionSheetStyleAutomatic);
  sheet_->showInView(view());
}

// Index 0 clears the filter and index 1 does nothing. Any other index is matched by title to a
// group's typename, and the first row wins when two groups share a name.
void MapViewController::clickedButtonAtIndex(UIActionSheet* sheet, int buttonIndex) {
  if (!sheet || sheet->tag() != kTypeSheetTag) return;
  if (buttonIndex == 0) {
    nowType_.reset();
    reloadMap();
    return;
  }
  if (buttonIndex == 1) return;
  const std::string title = sheet->buttonTitleAtIndex(buttonIndex);
  for (const PointRow& row : listTypeArray_) {
    const std::string name = PointField(row, "typename");
    SystemLog::Write(name);
    SystemLog::Write(title);
    if (name == title) {
      nowType_ = PointField(row, "type");
      reloadMap();
      return;
    }
  }
}

void MapViewController::importDataList() {
  if (UINavigationController* nav = navigationController())
    nav->pushViewController(std::make_shared<ImportDataTableViewController>(), true);
}
