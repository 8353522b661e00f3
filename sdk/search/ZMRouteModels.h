#pragma once
// Internal route records: what ZMSerail fills from the route answers (transit
// plans, driving and walking plans) and what the bridge's route requests take
// (CRPNode). Plain values; "nil" is std::nullopt for texts and a null pointer
// for records. Points are map units. Main thread, like every result delivery.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/map/core/ZMTypes.h"
#include "sdk/search/ZMSearchModels.h"

// A taxi estimate of a route answer.
struct ZMTaxiInfo {
  std::optional<std::string> desc;
  int distance = 0;
  int duration = 0;
  float perKMPrice = 0;
  int totalPrice = 0;
};

// The start or end (or a way point) of a parsed route.
struct ZMBusRouteNode {
  std::optional<std::string> name;
  ZMPoint pt{0, 0};
  std::optional<std::string> uid;
  bool bBusStop = false;
};

// Real-time figures of a vehicle.
struct ZMBusItsInfo {
  int remindTime = 0;
  int remindDis = 0;
  int remindStop = 0;
};

// The vehicle of a transit step.
struct ZMRouteStepInfo {
  int type = -1;
  std::optional<std::string> lineName;
  std::optional<std::string> uid;
  std::optional<std::string> getOnUid;
  std::optional<std::string> getOffUid;
  std::optional<std::string> getOnStationName;
  std::optional<std::string> getOffStationName;
  int stationNum = 0;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::shared_ptr<ZMBusItsInfo> busItsInfo;
  int totalPrice = 0;
  int zonePrice = 0;
};

// One bus line (or walk) that can serve a transit step: 3 a ride, 5 a walk.
struct ZMBusRouteStep {
  int type = -1;
  std::optional<std::string> linePath;  // geometry text, undecoded
  std::optional<std::string> startTip;
  std::optional<std::string> endTip;
  std::optional<std::string> stepFormatTip;
  std::shared_ptr<ZMRouteStepInfo> stepInfo;
  int distance = 0;
  int time = 0;
  ZMPoint startPt{0, 0};
  ZMPoint endPt{0, 0};
};

// One transit plan: steps in travel order, each a non-empty group of
// alternatives (the first is the one shown).
struct ZMBusOneRoute {
  std::optional<std::vector<std::vector<ZMBusRouteStep>>> busRouteSteps;
  int distance = 0;
  int time = 0;  // seconds
  std::shared_ptr<ZMBusRouteNode> st;  // the result's own nodes, shared
  std::shared_ptr<ZMBusRouteNode> en;
};

// A parsed transit answer.
struct ZMBusRoute {
  std::optional<std::string> urlMd5;
  int planKind = 0;
  bool bHaveSubWay = false;
  std::vector<ZMBusOneRoute> routeList;
  int total = 0;
  int sy = 0;
  int price = 0;
  std::shared_ptr<ZMCityInfo> curCity;
  std::shared_ptr<ZMBusRouteNode> st;
  std::shared_ptr<ZMBusRouteNode> en;
  std::shared_ptr<ZMTaxiInfo> taxiInfo;
};

// A route request's start, end or way point: kind 1 by position (map units,
// maybe named), 2 by name only.
struct CRPNode {
  int cNodeKind = -1;
  ZMPoint pt{0, 0};
  std::optional<std::string> name;
  std::optional<std::string> uid;
  int cityId = 0;
  std::optional<std::string> cityName;
};

// A subway line at a place (the place detail fills it).
struct ZMSubwayLineInfo {
  std::string color;
  std::string number;
  std::string UID;
  std::string firstTime;
  std::string lastTime;
  std::string name;
  std::string terminal;
};
