#pragma once
// The user's position as the location service hands it to its delegate:
// location, heading, whether a fix is being waited for, and a title for the
// mark ("我的位置"). Main thread only.
#include <optional>
#include <string>

#include "platform/location/CLLocationManager.h"

class ZMKUserLocation {
 public:
  ZMKUserLocation() = default;
  virtual ~ZMKUserLocation() = default;

  bool isUpdating() const { return _updating; }
  const std::optional<CLLocation>& location() const { return _location; }
  const std::optional<CLHeading>& heading() const { return _heading; }
  const std::string& title() const { return _title; }
  void setTitle(const std::string& title) { _title = title; }
  const std::string& subtitle() const { return _subtitle; }
  void setSubtitle(const std::string& subtitle) { _subtitle = subtitle; }

 protected:
  bool _updating = false;
  std::optional<CLLocation> _location;
  std::optional<CLHeading> _heading;
  std::string _title = "我的位置";
  std::string _subtitle;
};
