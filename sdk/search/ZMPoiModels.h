#pragma once
// Records of the place searches that ZMSerail fills: city lists, area answers
// and the place parameters' reader's companions. Plain values made and read
// on the main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/search/ZMSearchModels.h"

// One city of a city-list answer.
struct ZMCityElement {
  int64_t count = 0;  // "num": results in that city
  int64_t code = 0;
  std::string name;
};

// A city-list answer (result type 7).
struct ZMCityList {
  int64_t resultType = 0;
  int64_t cityCount = 0;
  bool currentNull = false;
  ZMCityInfo currentCityInfo;
  std::vector<ZMCityElement> cities;
};

// An area answer: a place list with the centre places and a strategy text.
struct ZMAreaSearchResult : ZMPOIList {
  std::vector<ZMPOIInfo> centerPoints;
  std::string strategy;
};
