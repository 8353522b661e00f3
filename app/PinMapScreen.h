#pragma once
// What the two map screens share: the map below the navigation bar, purple
// pins for places, the strip of traffic and location buttons, the location
// service and the permission requests. The screens differ in the map's zoom,
// the strip's place, whether permission is asked before or after the service
// starts, and whether headings are logged. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "app/OfficeList.h"
#include "platform/location/CLLocationManager.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIViewController.h"
#include "sdk/location/ZMKLocationService.h"
#include "sdk/map/ZMKAnnotation.h"
#include "sdk/map/ZMKAnnotationView.h"
#include "sdk/map/ZMKMapView.h"

class PinMapScreen : public UIViewController, public ZMKMapViewDelegate, public ZMKLocationServiceDelegate {
 public:
  ~PinMapScreen() override;

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The strip's actions.
  void startLukuang();
  void startLocation();
  void stopLocation();
  void startFollowing();
  void startFollowHeading();
  // Asks to locate always, then while in use.
  bool getPow();

  bool responds(ZMKMapViewDelegate::Selector s) const override { return s == kViewForAnnotation; }
  std::shared_ptr<ZMKAnnotationView> viewForAnnotation(ZMKMapView*, const std::shared_ptr<ZMKAnnotation>&) override;

  void willStartLocatingUser() override;
  void didStopLocatingUser() override;
  void didFailToLocateUserWithError(const NSError& error) override;
  void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& userLocation) override;
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& userLocation) override;

  const std::shared_ptr<ZMKMapView>& mapViewUI() const { return mapViewUI_; }
  const std::vector<std::shared_ptr<ZMKAnnotation>>& pointsArr() const { return pointsArr_; }
  const std::shared_ptr<ZMKAnnotationView>& newAnnotation() const { return newAnnotation_; }
  const CGRect& rect() const { return rect_; }
  UIButton* lukuangBtn() const { return lukuangBtn_.get(); }
  UIButton* startBtn() const { return startBtn_.get(); }
  UIButton* stopBtn() const { return stopBtn_.get(); }
  UIButton* followingBtn() const { return followingBtn_.get(); }
  UIButton* followHeadBtn() const { return followHeadBtn_.get(); }
  UIView* strip() const { return strip_.get(); }
  ZMKLocationService* locService() const { return locService_.get(); }
  const std::shared_ptr<CLLocationManager>& locationManager() const { return locationManager_; }

  static constexpr const char* kPinReuseId = "renameMark";

 protected:
  struct Style {
    float zoomLevel;
    double stripBottomGap;  // the strip's y is H minus this
    bool permissionFirst;   // getPow before the service starts
    bool logHeading;
  };
  explicit PinMapScreen(Style style) : style_(style) {}

  // rect, the map view and the location service.
  void setMapView();
  // The strip of five buttons over the map.
  void initStrip();
  // Pins for the places, added at once; pointsArr holds them.
  void showPlaces(const std::vector<MapPlace>& places);
  // A strip-looking button (border, corners, font) of the given colours.
  static std::shared_ptr<UIButton> StripButton(const CGRect& frame, const std::string& title, const UIColor& background,
                                               const UIColor& titleColour);

  std::shared_ptr<ZMKMapView> mapViewUI_;
  std::vector<std::shared_ptr<ZMKAnnotation>> pointsArr_;
  std::shared_ptr<ZMKAnnotationView> newAnnotation_;
  CGRect rect_;
  std::shared_ptr<UIView> strip_;
  std::shared_ptr<UIButton> lukuangBtn_, startBtn_, stopBtn_, followingBtn_, followHeadBtn_;
  std::unique_ptr<ZMKLocationService> locService_;
  std::shared_ptr<CLLocationManager> locationManager_;

 private:
  void showUserLocationInMode(int mode);
  void setLocating(bool on);
  Style style_;
};
