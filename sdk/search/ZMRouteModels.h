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

// ---- Driving and walking answers ----

// One step of a driving or walking plan.
struct ZMCarRouteStep {
  int distance = 0;
  int time = 0;
  int type = 0;
  int iInCity = 0;  // "area"
  int direction = 0;
  int turn = 0;
  std::optional<std::string> linePath;  // geometry text, undecoded
  std::optional<std::string> startTip;
  std::optional<std::string> endTip;
  std::optional<std::string> linkFormatTip;
  ZMPoint startPoint{0, 0};
  ZMPoint endPoint{0, 0};

  // The numbers and the source's texts where it has them; points stay.
  void copyData(const ZMCarRouteStep* source);
};

// The traffic states along one step.
struct ZMItsRouteStatus {
  std::vector<double> endArray;
  std::vector<double> statusArray;
};

// One driving or walking plan; price -1 where no taxi price applies.
struct ZMCarOneRoute {
  int distance = 0;
  int time = 0;  // seconds
  int price = 0;
  std::optional<std::vector<ZMCarRouteStep>> stepList;
  std::shared_ptr<ZMBusRouteNode> startPoint;  // the result's own nodes, shared
  std::shared_ptr<ZMBusRouteNode> endPoint;
  bool bHaveIts = false;
  std::optional<std::string> strDigest;
  // A null entry is a step without traffic states.
  std::optional<std::vector<std::shared_ptr<ZMItsRouteStatus>>> linkItsStepList;

  // Distance, time, price and copies of the steps; nodes and traffic stay.
  void copyRouteData(const ZMCarOneRoute* source);
};

// The traffic option of a driving request.
struct ZMItsRouteInfo {
  int trafficeType = 0;
  int tickTime = 0;  // not sent: the request takes the clock's tick
};

// A parsed driving or walking answer: the parser stores exactly one plan.
struct ZMCarRoute {
  int total = 0;
  int sy = 0;
  int planKind = 0;
  std::optional<std::vector<ZMCarOneRoute>> carRoutes;
  std::shared_ptr<ZMCityInfo> currentCity;
  std::shared_ptr<ZMBusRouteNode> startPoint;
  std::shared_ptr<ZMBusRouteNode> endPoint;
  std::optional<std::vector<std::shared_ptr<ZMBusRouteNode>>> wayPoints;
  std::shared_ptr<ZMCityInfo> startCity;
  std::shared_ptr<ZMCityInfo> endCity;
  std::optional<std::string> urlMd5;
  bool isMutilCityCarRoute = false;
  bool avoid_jam = false;
  std::shared_ptr<ZMTaxiInfo> taxiInfo;
};

// ---- Candidates of an unclear route request (result type 23) ----

struct ZMAddressResultInfo {
  int startTotal = 0;
  int endTotal = 0;
  int startCount = 0;
  int endCount = 0;
  bool isStartCityList = false;
  bool isEndCityList = false;
  bool isEndPrio = false;
  bool isStartPrio = false;
  int startCityId = 0;
  int endCityId = 0;
  bool isMutableCity = false;
  int routePlanKind = 3;
  std::optional<std::string> startCityName;
  std::optional<std::string> endCityName;
  std::optional<std::string> startKeyWord;
  std::optional<std::string> endKeyWord;
};

// A candidate place (map units).
struct ZMAddressInfoNode {
  std::optional<std::string> uid;
  std::optional<std::string> name;
  std::optional<std::string> address;
  ZMPoint point{0, 0};
  int nodeType = -1;
  int nodeFlag = -1;
};

// A candidate city with its number of matches.
struct ZMCityInfoNode {
  std::optional<std::string> cityName;
  int cityId = -1;
  int resultNumber = -1;
};

// A list is nullopt when the answer had none (an empty list is never stored).
struct ZMAddressList {
  std::shared_ptr<ZMAddressResultInfo> resultInfo;
  std::optional<std::vector<ZMAddressInfoNode>> startAddressList;
  std::optional<std::vector<ZMAddressInfoNode>> endAddressList;
  std::optional<std::vector<ZMCityInfoNode>> startCityList;
  std::optional<std::vector<ZMCityInfoNode>> endCityList;
  std::optional<std::vector<std::vector<ZMAddressInfoNode>>> waypointsAddressList;
  std::optional<std::vector<std::vector<ZMCityInfoNode>>> waypointsCityList;
  std::shared_ptr<ZMCityInfo> currentCity;
};
