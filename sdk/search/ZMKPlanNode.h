#pragma once
// A start, end or way point of a route: a named place in a city, or a
// position (degrees). Which of the two a request uses is the request's call.
// Shared by the route searches and the navigation hand-off.
#include <optional>
#include <string>

#include "platform/location/CLLocationManager.h"

struct ZMKPlanNode {
  std::optional<std::string> cityName;
  std::optional<std::string> name;
  CLLocationCoordinate2D pt{0, 0};
};
