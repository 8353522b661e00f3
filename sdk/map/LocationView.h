#pragma once
// The map view's own user-location annotation and the two views that show
// it: the position mark (LocationView, an annotation view whose image
// follows the tracking mode) and the accuracy circle (SingleCircleView).
// Where they stand and which is shown is the map view's business
// (ZMKMapViewLocation.cpp). Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/location/CLLocationManager.h"
#include "platform/ui/UIView.h"
#include "sdk/map/ZMKAnnotation.h"
#include "sdk/map/ZMKAnnotationView.h"

class ZMKMapView;
class ZMKUserLocation;

class ZMKUserLocationInternal : public ZMKAnnotation {
 public:
  bool responds(Selector s) const override { return s == kTitle || s == kSubtitle; }
  // The location's coordinate; (0, 0) while there is none.
  CLLocationCoordinate2D coordinate() const override;
  std::optional<std::string> title() const override { return _title; }
  std::optional<std::string> subtitle() const override { return _subtitle; }

  bool isUpdating() const { return _isUpdating; }
  void setIsUpdating(bool on) { _isUpdating = on; }
  const std::optional<CLLocation>& location() const { return _location; }
  void setLocation(const std::optional<CLLocation>& l) { _location = l; }
  const std::optional<CLHeading>& heading() const { return _heading; }
  void setHeading(const std::optional<CLHeading>& h) { _heading = h; }
  void setTitle(std::optional<std::string> t) { _title = std::move(t); }
  void setSubtitle(std::optional<std::string> t) { _subtitle = std::move(t); }

 private:
  bool _isUpdating = false;
  std::optional<CLLocation> _location;
  std::optional<CLHeading> _heading;
  std::optional<std::string> _title = std::string("我的位置");
  std::optional<std::string> _subtitle;
};

class LocationView : public ZMKAnnotationView {
 public:
  static std::shared_ptr<LocationView> create(const std::shared_ptr<ZMKAnnotation>& annotation,
                                              const std::optional<std::string>& reuseIdentifier);
  LocationView(const std::shared_ptr<ZMKAnnotation>& annotation, const std::optional<std::string>& reuseIdentifier);

  // The image of the map view's tracking mode: 0 the centre point, 1 the
  // fixed arrow, 2 none; other modes keep the image.
  void updateLocationImageByMode();
  // A tap that ends in the image's square selects the mark; one beside it
  // (in a mark wider than its image) clears the callouts. The end then goes
  // on to the map, which leaves the tap to the mark.
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  bool isUserLocationMark() const override { return true; }

  ZMKMapView* mapView() const;
  void setMapView(const std::shared_ptr<ZMKMapView>& mapView);

 private:
  void tapEnded(const UITouchSet& touches);

  std::weak_ptr<UIView> mapView_;
};

class SingleCircleView : public UIView {
 public:
  explicit SingleCircleView(const CGRect& frame = CGRect());
  void drawRect(const CGRect& rect) override;
  // Lies in the tilted map plane, as an annotation view does.
  void update3DView(float rotation, float overlook);
};
