#pragma once
// The public route records: plan options, route lines with their steps and
// nodes, taxi estimates, the candidate places of an unclear request, and the
// bus line result's stations and course. Plain values handed to the route
// delegates as shared objects; main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/CLLocationManager.h"
#include "sdk/map/ZMKGeometry.h"
#include "sdk/search/ZMKPlanNode.h"
#include "sdk/search/ZMSearchModels.h"

struct ZMKBaseRoutePlanOption {
  std::shared_ptr<ZMKPlanNode> from;
  std::shared_ptr<ZMKPlanNode> to;
};

struct ZMKWalkingRoutePlanOption : ZMKBaseRoutePlanOption {};

struct ZMKDrivingRoutePlanOption : ZMKBaseRoutePlanOption {
  std::optional<std::vector<std::shared_ptr<ZMKPlanNode>>> wayPointsArray;  // at most 10 are sent
  int drivingPolicy = 0;
};

struct ZMKTransitRoutePlanOption : ZMKBaseRoutePlanOption {
  std::optional<std::string> city = std::string();
  int transitPolicy = 3;
};

struct ZMKTaxiInfo {
  std::optional<std::string> desc;
  int distance = 0;
  int duration = 0;
  float perKMPrice = 0;
  int totalPrice = 0;
};

// The line taken in a transit step.
struct ZMKVehicleInfo {
  std::optional<std::string> uid;
  std::optional<std::string> title;
  int passStationNum = 0;
  int totalPrice = 0;
  int zonePrice = 0;
};

// A duration in days, hours, minutes and seconds.
struct ZMKTime {
  int dates = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  // Truncating division: a negative duration gives parts of zero or below.
  static ZMKTime FromSeconds(int s) {
    return ZMKTime{s / 86400, (s % 86400) / 3600, (s % 3600) / 60, s % 60};
  }
};

struct ZMKRouteNode {
  std::optional<std::string> uid;
  std::optional<std::string> title;
  CLLocationCoordinate2D location{0, 0};
};

struct ZMKBusStation : ZMKRouteNode {};

// One step; its shape is public map points the step owns.
struct ZMKRouteStep {
  virtual ~ZMKRouteStep() = default;
  int distance = 0;
  int duration = 0;
  std::vector<ZMKMapPoint> points;
  int pointsCount() const { return static_cast<int>(points.size()); }
};

struct ZMKBusStep : ZMKRouteStep {};

struct ZMKTransitStep : ZMKRouteStep {
  std::shared_ptr<ZMKRouteNode> entrace;
  std::shared_ptr<ZMKRouteNode> exit;
  std::optional<std::string> instruction;
  int stepType = 0;  // 0 bus or other, 1 subway, 2 walk
  std::shared_ptr<ZMKVehicleInfo> vehicleInfo;
};

struct ZMKWalkingStep : ZMKRouteStep {
  int direction = 0;
  std::shared_ptr<ZMKRouteNode> entrace;
  std::optional<std::string> entraceInstruction;
  std::shared_ptr<ZMKRouteNode> exit;
  std::optional<std::string> exitInstruction;
  std::optional<std::string> instruction;
};

struct ZMKDrivingStep : ZMKWalkingStep {
  int numTurns = 0;
};

struct ZMKRouteLine {
  virtual ~ZMKRouteLine() = default;
  int distance = 0;
  std::shared_ptr<ZMKTime> duration;
  std::shared_ptr<ZMKRouteNode> starting;
  std::shared_ptr<ZMKRouteNode> terminal;
  std::optional<std::string> title;
};

struct ZMKTransitRouteLine : ZMKRouteLine {
  std::vector<std::shared_ptr<ZMKTransitStep>> steps;
};

struct ZMKDrivingRouteLine : ZMKRouteLine {
  bool isSupportTraffic = false;
  std::optional<std::vector<std::shared_ptr<ZMKPlanNode>>> wayPoints;
  std::vector<std::shared_ptr<ZMKDrivingStep>> steps;
};

struct ZMKWalkingRouteLine : ZMKRouteLine {
  std::vector<std::shared_ptr<ZMKWalkingStep>> steps;
};

// Candidates of an unclear start, end or way points; a list is nullopt when
// the answer had none.
struct ZMKSuggestAddrInfo {
  std::optional<std::vector<ZMKPoiInfo>> startPoiList;
  std::optional<std::vector<ZMKCityListInfo>> startCityList;
  std::optional<std::vector<ZMKPoiInfo>> endPoiList;
  std::optional<std::vector<ZMKCityListInfo>> endCityList;
  std::optional<std::vector<std::vector<ZMKPoiInfo>>> wayPointPoiList;        // driving only
  std::optional<std::vector<std::vector<ZMKCityListInfo>>> wayPointCityList;  // driving only
};

template <class Line>
struct ZMKRouteResultOf {
  std::shared_ptr<ZMKTaxiInfo> taxiInfo;
  std::shared_ptr<ZMKSuggestAddrInfo> suggestAddrResult;  // only with error 2
  std::optional<std::vector<std::shared_ptr<Line>>> routes;
};

struct ZMKTransitRouteResult : ZMKRouteResultOf<ZMKTransitRouteLine> {};
struct ZMKDrivingRouteResult : ZMKRouteResultOf<ZMKDrivingRouteLine> {};
struct ZMKWalkingRouteResult : ZMKRouteResultOf<ZMKWalkingRouteLine> {};
