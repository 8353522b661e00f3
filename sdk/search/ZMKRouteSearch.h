#pragma once
// Public route search: transit, driving and walking routes between two plan
// nodes. Make it with std::make_shared, set a delegate, send a request; the
// call answers at once whether the request was sent, and the answer reaches
// the delegate later on the main thread: error 0 with a result, 2 with the
// candidate places of an unclear start, end or way point, 5 with none for
// any failure, 6 with none when the service found no route.
//
// Each search owns its bridge (and with it its own search component) and
// keeps its delegate. While a delegate is set the search observes its bridge;
// it unregisters when the delegate goes back to null and when it is
// destroyed. Answers carry no request id: errors and candidate lists go to
// the callback of the last request kind sent (searchType). Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/search/Searcher.h"
#include "sdk/search/ZMKRouteTypes.h"
#include "sdk/search/ZMRouteModels.h"

class ZMKRouteSearch;

class ZMKRouteSearchDelegate {
 public:
  enum Selector { kOnGetTransitRouteResult, kOnGetDrivingRouteResult, kOnGetWalkingRouteResult };
  virtual ~ZMKRouteSearchDelegate() = default;
  virtual void onGetTransitRouteResult(ZMKRouteSearch* /*searcher*/,
                                       const std::shared_ptr<ZMKTransitRouteResult>& /*result*/, int /*errorCode*/) {}
  virtual void onGetDrivingRouteResult(ZMKRouteSearch* /*searcher*/,
                                       const std::shared_ptr<ZMKDrivingRouteResult>& /*result*/, int /*errorCode*/) {}
  virtual void onGetWalkingRouteResult(ZMKRouteSearch* /*searcher*/,
                                       const std::shared_ptr<ZMKWalkingRouteResult>& /*result*/, int /*errorCode*/) {}
  virtual bool responds(Selector) const { return false; }
};

class ZMKRouteSearch : public SearcherDelegate, public std::enable_shared_from_this<ZMKRouteSearch> {
 public:
  enum SearchType { kNone = 0, kDriving = 2, kWalking = 3, kTransit = 4 };
  enum { kErrorNone = 0, kErrorAmbiguous = 2, kErrorNotFound = 5, kErrorNoRoute = 6 };

  ZMKRouteSearch();
  ~ZMKRouteSearch() override;

  std::shared_ptr<ZMKRouteSearchDelegate> delegate() const { return _delegate; }
  void setDelegate(const std::shared_ptr<ZMKRouteSearchDelegate>& delegate);

  // Stored only; requests take the policy of their option. Transit keeps 3
  // to 6; driving keeps 0 to 2 and stores -1 for 60.
  int transitPolicy() const { return _transitPolicy; }
  void setTransitPolicy(int policy);
  int drivingPolicy() const { return _drivingPolicy; }
  void setDrivingPolicy(int policy);
  int searchType() const { return _searchType; }

  // False when the option's checks or the bridge refuse the request. A nil
  // transit city becomes "".
  bool transitSearch(ZMKTransitRoutePlanOption* option);
  // A start or end passes with a position, or with a name of 1 to 49 units
  // and a city of at most 16; a named node without a city gets "" (the
  // caller's node changes). Driving takes at most 10 way points.
  bool drivingSearch(ZMKDrivingRoutePlanOption* option);
  bool walkingSearch(ZMKWalkingRoutePlanOption* option);

  // From the bridge.
  void onGetExceptionInfo(int64_t error) override;
  void onGetBusRouteResult(const Text& text) override;
  void onGetCarRouteResult(const Text& text) override;
  void onGetFootRouteResult(const Text& text) override;
  void onGetAddrList(const Text& text) override;
  bool responds(Selector s) const override {
    return s == kOnGetBusRouteResult || s == kOnGetCarRouteResult || s == kOnGetFootRouteResult ||
           s == kOnGetAddrList;
  }

  // A transit step kind to the public step type: 1 -> 1, 5 -> 2, else 0.
  static int getStepType(int type);

  Searcher& searcher() { return *_searcher; }

 private:
  void callTransit(const std::shared_ptr<ZMKTransitRouteResult>& result, int error);
  void callDriving(const std::shared_ptr<ZMKDrivingRouteResult>& result, int error);
  void callWalking(const std::shared_ptr<ZMKWalkingRouteResult>& result, int error);
  template <class Result, class Line, class Step>
  std::shared_ptr<Result> roadResult(const Text& text, bool driving);

  std::shared_ptr<ZMKRouteSearchDelegate> _delegate;
  bool _registered = false;
  int _transitPolicy = 3;
  int _drivingPolicy = 0;
  int _searchType = kNone;
  std::unique_ptr<Searcher> _searcher;
};

// Map-unit points of a geometry text as public map points; none for a text
// that does not decode.
std::vector<ZMKMapPoint> RouteMapPoints(const std::optional<std::string>& geometry);
// A map-unit point as a coordinate.
CLLocationCoordinate2D RouteCoordinate(ZMPoint mapUnits);
