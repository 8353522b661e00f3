/*
 * Gives the map screens their shared map view, bottom button strip, location service and pin look,
 * shaped by a Style of zoom level, strip gap, permission order and heading logging. setMapView
 * must run first: it sets rect_ and makes the map view and location service that initStrip,
 * showPlaces and every button action use. The screen is the delegate of both only while it is on
 * screen, and it lends its own shared ownership for that. The destructor clears both delegates
 * too. The strip buttons' enabled state follows whether locating is on.
 */
#include "app/PinMapScreen.h"

#include <sstream>

#include "platform/foundation/Log.h"
#include "platform/ui/UIWindow.h"

namespace {

const UIColor kGreyTitle(60 / 255.0, 60 / 255.0, 60 / 255.0, 1);
const UIColor kBorder(200 / 255.0, 200 / 255.0, 200 / 255.0, 1);

std::string ErrorText(const NSError& e) {
  std::ostringstream s;
  s << "Error Domain=" << e.domain << " Code=" << e.code;
  return s.str();
}

std::string HeadingText(const std::optional<CLHeading>& h) {
  if (!h) return "(null)";
  std::ostringstream s;
  s << "magneticHeading:" << h->magneticHeading << " trueHeading:" << h->trueHeading
    << " accuracy:" << h->headingAccuracy;
  return s.str();
}

}  // namespace

PinMapScreen::~PinMapScreen() {
  // The service may still run (leaving the screen does not stop it); it
  // must not call back into a screen that is gone.
  if (locService_) locService_->setDelegate(nullptr);
  if (mapViewUI_) mapViewUI_->setDelegate(nullptr);
}

// A button with a 16-point title, 6-point rounded corners that clip its content, and a one-point
// grey border.
std::shared_ptr<UIButton> PinMapScreen::StripButton(const CGRect& frame, const std::string& title,
                                                    const UIColor& background, const UIColor& titleColour) {
  auto b = std::make_shared<UIButton>(frame, UIButtonTypeCustom);
  b->setTitle(title, UIControlStateNormal);
  b->setTitleColor(titleColour, UIControlStateNormal);
  b->setBackgroundColor(background);
  b->layer().setMasksToBounds(true);
  b->layer().setCornerRadius(6);
  b->layer().setBorderWidth(1);
  b->layer().setBorderColor(kBorder);
  b->setTitleFont(UIFont::systemFontOfSize(16));
  return b;
}

void PinMapScreen::setMapView() {
  rect_ = UIScreen::mainScreen().bounds();
  locService_ = std::make_unique<ZMKLocationService>();
  // The map starts 60 points down and is 80 points shorter than the screen.
  mapViewUI_ = ZMKMapView::create(CGRectMake(0, 60, rect_.size.width, rect_.size.height - 80));
  mapViewUI_->setShowMapScaleBar(true);
  mapViewUI_->setMapScaleBarPosition(CGPointMake(10, 30));
  mapViewUI_->setZoomLevel(style_.zoomLevel);
  view()->addSubview(mapViewUI_);
  // This map view asks for pin views as annotations are added, which
  // happens before the screen appears: without the delegate now the pins
  // would be the default red ones.
  if (!weak_from_this().expired())
    mapViewUI_->setDelegate(std::shared_ptr<ZMKMapViewDelegate>(shared_from_this(), static_cast<ZMKMapViewDelegate*>(this)));
}

void PinMapScreen::initStrip() {
  const double w = rect_.size.width, h = rect_.size.height;
  strip_ = std::make_shared<UIView>(CGRectMake(0, h - style_.stripBottomGap, w, 30));
  // Five buttons with five-point gaps. On a 375-wide screen each is 69 wide, at x 5, 79, 153, 227
  // and 301, ending 5 points short of the edge.
  const double bw = (w - 30) / 5;
  struct Spec {
    std::shared_ptr<UIButton>* field;
    const char* title;
    void (PinMapScreen::*action)();
  };
  const Spec specs[] = {{&lukuangBtn_, "显路况", &PinMapScreen::startLukuang},
                        {&startBtn_, " 定位 ", &PinMapScreen::startLocation},
                        {&stopBtn_, " 停止 ", &PinMapScreen::stopLocation},
                        {&followingBtn_, " 跟随 ", &PinMapScreen::startFollowing},
                        {&followHeadBtn_, " 罗盘 ", &PinMapScreen::startFollowHeading}};
  double x = 5;
  for (const Spec& s : specs) {
    const bool traffic = s.field == &lukuangBtn_;
    *s.field = StripButton(CGRectMake(x, 0, bw, 30), s.title, traffic ? UIColor(1, 0, 0, 1) : UIColor::whiteColor(),
                           traffic ? UIColor::whiteColor() : kGreyTitle);
    auto action = s.action;
    (*s.field)->addTarget(this, [this, action](UIControl&) { (this->*action)(); }, UIControlEventTouchUpInside);
    strip_->addSubview(*s.field);
    x += bw + 5;
  }
  // Until locating starts, only the locate button is enabled and the others are dimmed.
  setLocating(false);
  view()->addSubview(strip_);
  view()->bringSubviewToFront(strip_.get());
}

void PinMapScreen::showPlaces(const std::vector<MapPlace>& places) {
  // Only the new batch is kept in pointsArr_. Pins added before stay on the map unless the caller
  // removes them first, as reloadMap does.
  pointsArr_.clear();
  for (const MapPlace& p : places) {
    auto a = std::make_shared<ZMKPointAnnotation>();
    a->setCoordinate(CLLocationCoordinate2DMake(p.latitude, p.longitude));
    // Store rows carry no subtitle: none rather than an empty line.
    if (!p.title.empty()) a->setTitle(p.title);
    if (!p.subtitle.empty()) a->setSubtitle(p.subtitle);
    pointsArr_.push_back(a);
  }
  mapViewUI_->addAnnotations(pointsArr_);
}

std::shared_ptr<ZMKAnnotationView> PinMapScreen::viewForAnnotation(ZMKMapView*,
                                                                   const std::shared_ptr<ZMKAnnotation>& annotation) {
  // Every annotation gets a new purple, drop-animated, fixed pin, and the last one made is kept in
  // newAnnotation_.
  auto pin = ZMKPinAnnotationView::create(annotation, std::string(kPinReuseId));
  pin->setPinColor(ZMKPinAnnotationView::kPinColorPurple);
  pin->setAnimatesDrop(true);
  pin->setDraggable(false);
  newAnnotation_ = pin;
  return pin;
}

void PinMapScreen::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (!mapViewUI_) return;
  mapViewUI_->viewWillAppear();
  // Both hold their delegates weakly: the screen lends its own ownership.
  std::shared_ptr<UIViewController> self = shared_from_this();
  mapViewUI_->setDelegate(std::shared_ptr<ZMKMapViewDelegate>(self, static_cast<ZMKMapViewDelegate*>(this)));
  locService_->setDelegate(std::shared_ptr<ZMKLocationServiceDelegate>(self, static_cast<ZMKLocationServiceDelegate*>(this)));
}

void PinMapScreen::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (!mapViewUI_) return;
  mapViewUI_->viewWillDisappear();
  // Cleared on leaving so that neither calls back into a screen that is off display;
  // viewWillAppear lends them again.
  mapViewUI_->setDelegate(nullptr);
  locService_->setDelegate(nullptr);
}

void PinMapScreen::startLukuang() {
  // Toggles traffic. The button then offers the opposite action: red with a white title while
  // traffic is off.
  if (mapViewUI_->isTrafficEnabled()) {
    mapViewUI_->setTrafficEnabled(false);
    lukuangBtn_->setBackgroundColor(UIColor(1, 0.2, 0.2, 1));
    lukuangBtn_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    lukuangBtn_->setTitle("显路况", UIControlStateNormal);
  } else {
    mapViewUI_->setTrafficEnabled(true);
    lukuangBtn_->setBackgroundColor(UIColor::whiteColor());
    lukuangBtn_->setTitleColor(UIColor(0.3, 0.3, 0.3, 1), UIControlStateNormal);
    lukuangBtn_->setTitle("关路况", UIControlStateNormal);
  }
}

void PinMapScreen::showUserLocationInMode(int mode) {
  // Called with mode 1 by startLocation and startFollowing, and with mode 2 by startFollowHeading.
  mapViewUI_->setShowsUserLocation(false);
  mapViewUI_->setUserTrackingMode(mode);
  mapViewUI_->setShowsUserLocation(true);
}

void PinMapScreen::setLocating(bool on) {
  startBtn_->setEnabled(!on);
  startBtn_->setAlpha(on ? 0.6 : 1);
  for (UIButton* b : {stopBtn_.get(), followHeadBtn_.get(), followingBtn_.get()}) {
    b->setEnabled(on);
    b->setAlpha(on ? 1 : 0.6);
  }
}

void PinMapScreen::startLocation() {
  // permissionFirst decides whether the permission request comes before or after the service
  // starts. The zoom is then fixed at 15, whatever the style's level.
  if (style_.permissionFirst) getPow();
  locService_->startUserLocationService();
  if (!style_.permissionFirst) getPow();
  mapViewUI_->setZoomLevel(15);
  showUserLocationInMode(1);
  setLocating(true);
}

void PinMapScreen::startFollowing() { showUserLocationInMode(1); }
void PinMapScreen::startFollowHeading() { showUserLocationInMode(2); }

void PinMapScreen::stopLocation() {
  locService_->stopUserLocationService();
  mapViewUI_->setShowsUserLocation(false);
  setLocating(false);
}

bool PinMapScreen::getPow() {
  // Makes a new manager on each call and asks for both kinds of authorisation; the result is
  // always true.
  locationManager_ = CLLocationManager::create();
  locationManager_->requestAlwaysAuthorization();
  locationManager_->requestWhenInUseAuthorization();
  return true;
}

void PinMapScreen::willStartLocatingUser() { SystemLog::Write("start locate"); }
void PinMapScreen::didStopLocatingUser() { SystemLog::Write("stop locate"); }
void PinMapScreen::didFailToLocateUserWithError(const NSError& error) {
  SystemLog::Write(ErrorText(error));
  SystemLog::Write("location error");
}
void PinMapScreen::didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& userLocation) {
  if (!userLocation) return;
  mapViewUI_->updateLocationData(userLocation);
  // Each heading update moves the user marker. The text is logged only when the style asks for it,
  // and reads "(null)" when no heading is present.
  if (style_.logHeading) SystemLog::Write("heading is " + HeadingText(userLocation->heading()));
}
void PinMapScreen::didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& userLocation) {
  if (userLocation) mapViewUI_->updateLocationData(userLocation);
}
