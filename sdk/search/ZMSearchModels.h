#pragma once
// Result records of the search interface. The ZM* records are filled by
// ZMSerail from the bridge's answer texts; ZMKPoiInfo and ZMKCityListInfo are
// handed to the public delegates. Plain values: a search object makes them on
// the main thread and hands copies on. std::nullopt stands for "no text",
// which the callers tell apart from "".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/map/core/ZMTypes.h"
#include "platform/location/CLLocationManager.h"

// A city as the service describes it ("current_city" and route cities).
struct ZMCityInfo {
  int iType = -1;
  int iCityID = 0;
  ZMPoint pt{0, 0};  // map units
  int level = -1;
  bool bSupBus = false;
  bool bSupSubway = false;
  bool bSupLuKuang = false;
  std::optional<std::string> uid;
  std::optional<std::string> cityName;
};

struct ZMAddressInfo {
  std::string address;
  std::string name;
  int64_t precise = 0;
  ZMPoint GEO{0, 0};  // map units
};

// One place. GEO is longitude/latitude from the single-place and
// reverse-geocode parsers, map units from the detail parser.
struct ZMPOIInfo {
  ZMPoint GEO{0, 0};
  std::string name;
  int64_t type = 0;
  std::string UID;
  std::string address;
  std::vector<std::string> tel;
  std::optional<std::string> zip;
  bool isContainDeepDetail = false;
  bool accFlag = false;
  int64_t distance = 0;
  nlohmann::json placeInfo = nlohmann::json::object();  // further attributes by the answer's key names
  std::optional<std::string> rpdes;
};

struct ZMPlaceParameterInfo {
  std::string type;
  std::string sortKey;
  int64_t sortRule = 0;
};

// A place-list answer.
struct ZMPOIList {
  int64_t resultType = 0;
  int64_t totalCount = 0;
  int64_t currentCount = 0;
  bool opgel = false;
  std::string keyword;
  std::string QID;
  ZMPlaceParameterInfo placeParameterInfo;
  ZMCityInfo currentCityInfo;
  ZMAddressInfo addressInfo;
  bool opAddress = false;
  bool jumpToMapOrList = false;
  std::vector<ZMPOIInfo> POIs;
  int64_t pyCorrectCount = 0;
  std::vector<std::string> pyCorrectResult;
  int64_t suggestQueryCount = 0;
  std::vector<std::string> suggestQueryResult;
  int64_t rpstrategy = 0;
};

// Public: one city of a city-list answer.
struct ZMKCityListInfo {
  std::optional<std::string> city;
  int num = 0;
};

// Public: one place of a list, reverse-geocode or candidate answer.
struct ZMKPoiInfo {
  std::optional<std::string> name;
  std::optional<std::string> uid;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> phone;
  std::optional<std::string> postcode;
  int epoitype = 0;
  CLLocationCoordinate2D pt;  // degrees
};

// Geocode answer (result type 35); point is longitude (x), latitude (y).
struct ZMGEOResult {
  int64_t resultType = 0;
  std::optional<std::string> address;
  ZMPoint point{0, 0};
  std::optional<std::string> cityName;
  int64_t error = 0;
};

// Reverse-geocode answer (result type 44); points are longitude, latitude.
struct ZMReverseGEOResult {
  int64_t resultType = 0;
  std::optional<std::string> address;
  ZMPoint point{0, 0};
  std::vector<ZMPOIInfo> surroundPOIList;
  int64_t cityId = 0;
  std::optional<std::string> cityName;
  std::optional<std::string> province;
  std::optional<std::string> district;
  std::optional<std::string> streetName;
  std::optional<std::string> streetNumber;
};

// Especial query (result type 26): a location in map units.
struct ZMEspecialQuery {
  int64_t resultType = 0;
  double locationX = 0;
  double locationY = 0;
  int64_t level = 0;
  ZMCityInfo currentCityInfo;
};
