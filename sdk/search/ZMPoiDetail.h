#pragma once
// A place-detail answer as the serialiser reads it: the place with its bus
// and subway lines, exits and the detail record's entries. Plain values made
// and read on the main thread.
#include <map>
#include <string>
#include <vector>

#include "sdk/search/ZMKBusLineSearch.h"
#include "sdk/search/ZMRouteModels.h"
#include "sdk/search/ZMSearchModels.h"

// One exit near a place.
struct ZMAroundInfo {
  std::string bsInfo;
  std::string exitName;
  std::string exitRound;
};

// GEO stays in map units here, unlike a listed place.
struct ZMPOIDetail : ZMPOIInfo {
  int64_t resultType = 0;
  int64_t cityID = 0;
  std::vector<ZMBusLineElement> busLines;
  int detailType = -2;  // no detail record
  std::map<std::string, std::string> detailInfos;       // title -> value
  std::map<std::string, std::string> detailTitleLinks;  // title -> value
  std::vector<std::string> detailPictureLinks;
  std::string detailPrice;
  std::vector<ZMSubwayLineInfo> detailLines;
  std::vector<ZMAroundInfo> detailAroundInfos;
  std::map<std::string, std::string> detailHouseAros;  // title -> value
};
