/*
 * Builds the add-point screen: a search bar above a map, and a bottom panel with a name field, the
 * coordinate texts and an add button. Pressing search geocodes the bar's text in 北京市 through a
 * fresh ZMKGeoCodeSearch. Its answer comes back in onGetGeoCodeResult, which pins the place, fills
 * the x and y labels and centres the map. Dragging the pin rewrites those labels, and the add
 * button stores the name with the label texts through sqliteModel. The map view and the search
 * reach the screen only through lend, and are detached again in viewWillDisappear and the
 * destructor. A dim button over the map closes the keyboard when tapped.
 */
#include "app/AddPointViewController.h"

#include <cstdio>

#include "app/MyPointTableViewController.h"
#include "app/sqliteModel.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIWindow.h"

namespace {

// Border colour shared by the bottom panel, the add button and the name field.
const UIColor kBorderGrey(200 / 255.0, 200 / 255.0, 200 / 255.0, 1);

// %f prints six decimals. Longitudes and latitudes fit well inside the 64-byte buffer, and
// snprintf cuts off anything longer instead of overrunning it.
std::string Degrees(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

std::shared_ptr<UILabel> Label(const CGRect& frame, const std::string& text) {
  auto l = std::make_shared<UILabel>(frame);
  l->setText(text);
  return l;
}

}  // namespace

AddPointViewController::~AddPointViewController() {
  // Both hold their delegates weakly, but a search in flight must not find
  // a half-destroyed screen.
  if (searcher_) searcher_->setDelegate(nullptr);
  if (mapViewUI_) mapViewUI_->setDelegate(nullptr);
}

template <class D>
std::shared_ptr<D> AddPointViewController::lend() {
  // The map view and the search hold delegates weakly: the screen lends
  // its own ownership (none when it is not owned by a shared pointer).
  std::shared_ptr<UIViewController> self = weak_from_this().lock();
  // A screen not yet owned by a shared_ptr gets a null delegate, so no callback can reach it.
  if (!self) return nullptr;
  // This is the aliasing constructor: the result shares the screen's control block but points at
  // the D base. The delegate's weak reference therefore expires exactly when the screen's last
  // owner lets go.
  return std::shared_ptr<D>(self, static_cast<D*>(this));
}

void AddPointViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  initUI();
  // Set only after initUI, because initUI is what creates the map view.
  mapViewUI_->setZoomLevel(13);
  pointsArr_.clear();
}

void AddPointViewController::initUI() {
  // rect_ is read again by bottomUI and initBgButton, so it has to be set first.
  rect_ = UIScreen::mainScreen().bounds();
  const double w = rect_.size.width, h = rect_.size.height;
  navigationItem().setTitle("添加标注");
  myPointButton_ = std::make_shared<UIButton>(CGRectMake(0, 0, 80, 30), UIButtonTypeCustom);
  myPointButton_->setTitle("我的标记", UIControlStateNormal);
  myPointButton_->setTitleFont(UIFont::systemFontOfSize(16));
  myPointButton_->setTitleColor(UIColor(1, 0, 0, 1), UIControlStateNormal);
  myPointButton_->addTarget(this, [this](UIControl&) { myPoint(); }, UIControlEventTouchUpInside);
  navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(myPointButton_));

  // Worked layout: with a 44-point bar, top is 64 (20 more for the status bar). The search strip
  // then spans 64 to 104, and the map starts at t = 104 and ends 100 points above the screen's
  // bottom.
  double barHeight = 44;
  if (UINavigationController* nav = navigationController())
    if (UINavigationBar* bar = nav->navigationBar()) barHeight = bar->frame().size.height;
  const double top = barHeight + 20;
  topView_ = std::make_shared<UIView>(CGRectMake(0, top, w, 40));
  topView_->setBackgroundColor(UIColor::clearColor());
  searchBarUI_ = std::make_shared<UISearchBar>(CGRectMake(0, 0, w, 40));
  searchBarUI_->setShowsCancelButton(false);
  searchBarUI_->setDelegate(this);
  searchBarUI_->setPlaceholder("天安门");
  searchBarUI_->setShowsSearchResultsButton(true);
  searchBarUI_->setKeyboardType(UIKeyboardTypeNamePhonePad);
  topView_->addSubview(searchBarUI_);
  view()->addSubview(topView_);

  const double t = top + 40;
  mapViewUI_ = ZMKMapView::create(CGRectMake(0, t, w, h - t - 100));
  mapViewUI_->setShowMapScaleBar(false);
  view()->addSubview(mapViewUI_);
  // Pin views are asked for as annotations are added, possibly before the
  // screen appears.
  mapViewUI_->setDelegate(lend<ZMKMapViewDelegate>());

  // Both calls read the map's frame, so they must come after it exists. The dim button is added
  // last so that it lies over the map and the panel.
  bottomUI();
  initBgButton();
}

void AddPointViewController::bottomUI() {
  const double w = rect_.size.width;
  const CGRect map = mapViewUI_->frame();
  const double m = map.origin.y + map.size.height;
  // The panel starts 40 points above the map's bottom edge, so it overlaps the map. The -1 and w +
  // 2 push its side borders just off screen.
  bottomUIView_ = std::make_shared<UIView>(CGRectMake(-1, m - 40, w + 2, 100));
  bottomUIView_->setBackgroundColor(UIColor::whiteColor());
  bottomUIView_->layer().setBorderWidth(1);
  bottomUIView_->layer().setBorderColor(kBorderGrey);
  view()->addSubview(bottomUIView_);

  bottomUIView_->addSubview(Label(CGRectMake(10, 10, 50, 30), "地点:"));
  // The button sits at w - 60. The name field runs from 60 to w - 70, which leaves a 10-point gap
  // between the two.
  addButton_ = std::make_shared<UIButton>(CGRectMake(w - 60, 5, 50, 30), UIButtonTypeCustom);
  addButton_->setTitle("添加", UIControlStateNormal);
  addButton_->setTitleColor(UIColor(60 / 255.0, 60 / 255.0, 60 / 255.0, 1), UIControlStateNormal);
  addButton_->layer().setBorderWidth(1);
  addButton_->layer().setBorderColor(kBorderGrey);
  addButton_->setTitleFont(UIFont::systemFontOfSize(16));
  addButton_->addTarget(this, [this](UIControl&) { addPointValue(); }, UIControlEventTouchUpInside);
  bottomUIView_->addSubview(addButton_);

  nameValueTextField_ = std::make_shared<UITextField>(CGRectMake(60, 5, w - 130, 30));
  // The field and the labels start with preset texts, so adding works before any search.
  nameValueTextField_->setText("天安门");
  nameValueTextField_->setLeftView(std::make_shared<UIView>(CGRectMake(0, 0, 7, 30)));
  nameValueTextField_->setLeftViewMode(UITextFieldViewModeAlways);
  nameValueTextField_->layer().setBorderWidth(1);
  nameValueTextField_->layer().setBorderColor(kBorderGrey);
  nameValueTextField_->setDelegate(this);
  bottomUIView_->addSubview(nameValueTextField_);

  bottomUIView_->addSubview(Label(CGRectMake(10, 35, 50, 40), "坐标:"));
  bottomUIView_->addSubview(Label(CGRectMake(60, 35, 20, 40), "x:"));
  xValueLabel_ = Label(CGRectMake(80, 35, 100, 40), "116.403875");
  bottomUIView_->addSubview(xValueLabel_);
  bottomUIView_->addSubview(Label(CGRectMake(190, 35, 20, 40), "y:"));
  yValueLabel_ = Label(CGRectMake(210, 35, 100, 40), "39.915168");
  bottomUIView_->addSubview(yValueLabel_);
}

void AddPointViewController::initBgButton() {
  const CGRect map = mapViewUI_->frame();
  // The dim button covers everything from the map's top to the screen's bottom, the panel
  // included, and stays hidden until editing begins.
  bgButton_ = std::make_shared<UIButton>(
      CGRectMake(0, map.origin.y, map.size.width, rect_.size.height - map.origin.y), UIButtonTypeCustom);
  bgButton_->setBackgroundColor(UIColor::blackColor());
  bgButton_->setAlpha(0.3);
  bgButton_->setHidden(true);
  bgButton_->addTarget(this, [this](UIControl&) { clearBgAndKeyBord(); }, UIControlEventTouchUpInside);
  view()->addSubview(bgButton_);
}

void AddPointViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // mapViewUI_ is null until the view has loaded, so an early call does nothing.
  if (!mapViewUI_) return;
  mapViewUI_->viewWillAppear();
  // This gives back the delegates that viewWillDisappear took away.
  mapViewUI_->setDelegate(lend<ZMKMapViewDelegate>());
  if (searcher_) searcher_->setDelegate(lend<ZMKGeoCodeSearchDelegate>());
  mapViewUI_->setShowsUserLocation(true);
}

void AddPointViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (!mapViewUI_) return;
  mapViewUI_->viewWillDisappear();
  mapViewUI_->setDelegate(nullptr);
  if (searcher_) searcher_->setDelegate(nullptr);
}

void AddPointViewController::myPoint() {
  if (UINavigationController* nav = navigationController())
    nav->pushViewController(std::make_shared<MyPointTableViewController>(), true);
}

// The dim button shows so that a tap outside the bar ends editing.
void AddPointViewController::searchBarTextDidBeginEditing(UISearchBar*) { bgButton_->setHidden(false); }

// The name field follows the search text as it is typed.
void AddPointViewController::textDidChange(UISearchBar*, const std::string& searchText) {
  nameValueTextField_->setText(searchText);
}

void AddPointViewController::searchBarSearchButtonClicked(UISearchBar*) {
  initZMKView();
  clearBgAndKeyBord();
}

void AddPointViewController::clearBgAndKeyBord() {
  bgButton_->setHidden(true);
  searchBarUI_->resignFirstResponder();
  nameValueTextField_->resignFirstResponder();
}

void AddPointViewController::initZMKView() {
  // The old search is detached before it is replaced, so a late answer from it cannot arrive.
  if (searcher_) searcher_->setDelegate(nullptr);
  searcher_ = std::make_shared<ZMKGeoCodeSearch>();
  searcher_->setDelegate(lend<ZMKGeoCodeSearchDelegate>());
  ZMKGeoCodeSearchOption option;
  option.city = std::string("北京市");
  option.address = searchBarUI_->text();
  nameValueTextField_->setText(searchBarUI_->text());
  // A false return means the request did not go out, so no answer will come.
  if (!searcher_->geoCode(&option)) showAlert("搜索失败");
}

void AddPointViewController::onGetGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKGeoCodeResult>& result,
                                                int errorCode) {
  // A failed answer still leaves the earlier places to be handed to the map below.
  if (errorCode != 0 || !result) {
    showAlert("抱歉，未找到您要查询的结果");
  } else {
    auto place = std::make_shared<ZMKPointAnnotation>();
    place->setCoordinate(result->location);
    place->setTitle(result->address);
    pointsArr_.push_back(place);
    xValueLabel_->setText(Degrees(result->location.longitude));
    yValueLabel_->setText(Degrees(result->location.latitude));
    mapViewUI_->setCenterCoordinate(place->coordinate());
  }
  // The whole list, earlier places included, goes to the map after every answer.
  if (!pointsArr_.empty())
    mapViewUI_->addAnnotations(std::vector<std::shared_ptr<ZMKAnnotation>>(pointsArr_.begin(), pointsArr_.end()));
}

std::shared_ptr<ZMKAnnotationView> AddPointViewController::viewForAnnotation(
    ZMKMapView*, const std::shared_ptr<ZMKAnnotation>& annotation) {
  // Only one pin view is made. The first call creates it for the annotation it was asked about,
  // and every later call returns that same view.
  if (!newAnnotation_) {
    auto pin = ZMKPinAnnotationView::create(annotation, std::string(kPinReuseId));
    pin->setPinColor(ZMKPinAnnotationView::kPinColorPurple);
    pin->setAnimatesDrop(true);
    pin->setDraggable(true);
    newAnnotation_ = pin;
  }
  return newAnnotation_;
}

void AddPointViewController::annotationViewDidChangeDragState(ZMKMapView*,
                                                              const std::shared_ptr<ZMKAnnotationView>& view, int,
                                                              int) {
  // This runs on every drag-state change, whatever the states. It reads the pin's coordinate back
  // into the labels and hands the annotation to the map again.
  if (!view || !view->annotation()) return;
  const CLLocationCoordinate2D c = view->annotation()->coordinate();
  xValueLabel_->setText(Degrees(c.longitude));
  yValueLabel_->setText(Degrees(c.latitude));
  mapViewUI_->addAnnotation(view->annotation());
}

void AddPointViewController::glidePanel(double y) {
  // Only the panel's origin.y moves, animated over half a second.
  UIView::beginAnimations("slowGlide");
  UIView::setAnimationDuration(0.5);
  CGRect f = bottomUIView_->frame();
  f.origin.y = y;
  bottomUIView_->setFrame(f);
  UIView::commitAnimations();
}

void AddPointViewController::textFieldDidBeginEditing(UITextField*) {
  // Raising the panel to y = 200 keeps the keyboard off it. It is also brought in front of the dim
  // button, which would otherwise cover it.
  glidePanel(200);
  bgButton_->setHidden(false);
  view()->bringSubviewToFront(bottomUIView_.get());
}

void AddPointViewController::textFieldDidEndEditing(UITextField*) {
  const CGRect map = mapViewUI_->frame();
  glidePanel(map.origin.y + map.size.height);
  bgButton_->setHidden(true);
  clearBgAndKeyBord();
}

void AddPointViewController::addPointValue() {
  // Empty fields only show a notice. Each add opens its own store and writes the label texts
  // exactly as they stand.
  if (nameValueTextField_->text().empty()) return showAlert("请输入名称");
  if (xValueLabel_->text().empty() || yValueLabel_->text().empty()) return showAlert("请输入坐标");
  sqliteModel store;
  const bool stored =
      store.execSql(PointSql::InsertPoint(nameValueTextField_->text(), xValueLabel_->text(), yValueLabel_->text()));
  showAlert(stored ? "添加成功" : "添加失败");
  clearBgAndKeyBord();
}

// The notice closes itself after 1.2 seconds.
void AddPointViewController::showAlert(const std::string& message) { UIAlertView::showNotice("提示:", message, 1.2); }
