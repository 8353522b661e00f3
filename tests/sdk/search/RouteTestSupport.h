#pragma once
// What the route and bus line bridge tests share: bundle and geometry text
// helpers, and a route search whose delegate records the answers, over the
// stand-in search component.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace routetest {

inline _zerva_vi::CVString K(const char16_t* k) { return _zerva_vi::CVString(k); }

// The bundle's text under `key`, or "<absent>".
inline std::string Text(const _zerva_vi::CVBundle& b, const char16_t* key) {
  const _zerva_vi::CVString* s = b.GetString(K(key));
  return s ? ZMSerail::ToUtf8(*s) : std::string("<absent>");
}

// Geometry text of a map-unit point.
inline std::string PointGeo(double x, double y) {
  _zerva_vi::CVString s;
  ZMAppTools::TransPointToGeo(ZMPoint{x, y}, &s);
  return ZMSerail::ToUtf8(s);
}

// JSON string literal of a text.
inline std::string Q(const std::string& s) { return nlohmann::json(s).dump(); }

// A fresh route search per test with a delegate of type D.
template <class D>
class RouteSearchFixture : public searchfake::BridgeTest<ZMKRouteSearch, D> {
 protected:
  static std::shared_ptr<ZMKPlanNode> Node(std::optional<std::string> name, double lat = 0, double lon = 0,
                                           std::optional<std::string> city = std::nullopt) {
    auto n = std::make_shared<ZMKPlanNode>();
    n->name = std::move(name);
    n->pt = CLLocationCoordinate2D{lat, lon};
    n->cityName = std::move(city);
    return n;
  }
};

}  // namespace routetest
