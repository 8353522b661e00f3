// The route searches' readers of answer texts as the bridge hands them on:
// the transit, driving and walking, candidate and bus line parsers, their
// conversions to public results, and the route writers read back. Nothing
// crashes, a step owns as many points as it counts, and written text parses
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMKBusLineSearch.h"
#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMRouteModels.h"
#include "sdk/search/ZMSerail.h"

namespace {

// Takes the converted results the route search hands on and aborts when the error code and the
// result disagree: a zero error must come with a result, and any other error with none.
struct Transit : ZMKRouteSearchDelegate {
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r, int e) override {
    if ((e == 0) != static_cast<bool>(r)) std::abort();
    if (!r) return;
    // Each transit step must own exactly as many points as pointsCount reports, and must carry
    // both an entrance and an exit.
    for (const auto& line : *r->routes)
      for (const auto& step : line->steps)
        if (step->pointsCount() != static_cast<int>(step->points.size()) || !step->entrace || !step->exit)
          std::abort();
  }
  // Only a successful call (e == 0) is checked here; it must bring a result holding exactly one
  // route, while a failing call may still carry one.
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r, int e) override {
    if (e == 0 && (!r || r->routes->size() != 1)) std::abort();
  }
  void onGetWalkingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKWalkingRouteResult>& r, int e) override {
    if (e == 0 && (!r || r->routes->size() != 1)) std::abort();
  }
  // Answering true for every selector marks each callback above as one this delegate handles.
  bool responds(Selector) const override { return true; }
};

// Same agreement between error code and result as for transit; a bus line result must hold exactly
// one entry in busSteps.
struct BusLine : ZMKBusLineSearchDelegate {
  void onGetBusDetailResult(ZMKBusLineSearch*, const std::shared_ptr<ZMKBusLineResult>& r, int e) override {
    if ((e == 0) != static_cast<bool>(r)) std::abort();
    if (r && r->busSteps->size() != 1) std::abort();
  }
  bool responds(Selector) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs VosGlobalInit once, on the first input only.
  static const bool init = (_zerva_vi::VosGlobalInit(), true);
  (void)init;
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  ZMBusRoute bus;
  // Comparing with text.empty() means the bus route reader must fail on empty text and succeed on
  // any other text, even text that is no JSON.
  if (ZMSerail::parseBusRouteResult(text, &bus) == text.empty()) std::abort();
  ZMBusRoute again;
  // Round trip: the written bus route must parse again and keep its number of routes.
  if (!ZMSerail::parseBusRouteResult(ZMSerail::getBusRouteSerailResult(&bus), &again)) std::abort();
  if (again.routeList.size() != bus.routeList.size()) std::abort();

  ZMCarRoute car;
  // The car/foot reader must succeed on every input, empty included, and always yield exactly one
  // car route.
  if (!ZMSerail::parseCarOrFootRouteResult(text, &car) || !car.carRoutes || car.carRoutes->size() != 1) std::abort();
  ZMCarRoute carAgain;
  if (!ZMSerail::parseCarOrFootRouteResult(ZMSerail::getCarOrFootRouteSerailResult(&car), &carAgain)) std::abort();
  if (carAgain.total != car.total) std::abort();
  ZMAddressList candidates;
  // Same rule as the bus route reader; when a city list is present, an address list of equal
  // length must be too.
  if (ZMSerail::parseRouteAddrResult(text, &candidates) == text.empty()) std::abort();
  if (candidates.waypointsCityList &&
      (!candidates.waypointsAddressList ||
       candidates.waypointsAddressList->size() != candidates.waypointsCityList->size()))
    std::abort();

  ZMBusLine line;
  if (ZMSerail::parseBusLineDetailResult(text, &line) == text.empty()) std::abort();

  // No component is registered: the searches convert what they are handed.
  static auto routes = std::make_shared<ZMKRouteSearch>();
  // The comma expression runs setDelegate once and keeps true, so later inputs reuse the same
  // search and delegate.
  static auto transit = (routes->setDelegate(std::make_shared<Transit>()), true);
  (void)transit;
  // These hand the raw text to the search's own handlers, which convert it and call the Transit
  // delegate.
  routes->onGetBusRouteResult(text);
  routes->onGetCarRouteResult(text);
  routes->onGetFootRouteResult(text);
  // Candidates on each request kind's callback.
  static ZMKDrivingRoutePlanOption drive = [] {
    ZMKDrivingRoutePlanOption o;
    o.from = std::make_shared<ZMKPlanNode>();
    o.from->name = "a";
    o.to = o.from;
    return o;
  }();
  // A driving search is started before onGetAddrList so that the candidates arrive with a driving
  // request in place.
  routes->drivingSearch(&drive);
  routes->onGetAddrList(text);
  // Kept static like the route search, so its delegate is set only on the first input.
  static auto lines = std::make_shared<ZMKBusLineSearch>();
  static auto busLine = (lines->setDelegate(std::make_shared<BusLine>()), true);
  (void)busLine;
  lines->onGetBusLineDetail(text);
  return 0;
}
