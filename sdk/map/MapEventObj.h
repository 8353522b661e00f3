#pragma once
// The click models of the map interface and the tap result that carries
// them: the element hit (uid, index, text, position), and for a traffic
// event or a street-scape arrow the event around it.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/map/core/ZMTypes.h"

struct ZMGeoElement {
  std::string uid;
  int index = 0;
  std::string text;  // empty stands for no text
  ZMPoint pt{0, 0};
};

struct ZMItsEvent {
  std::shared_ptr<ZMGeoElement> geo;
  // Local broken-down times of timeStart and timeEnd, each its own record.
  std::tm startTime{};
  std::tm endTime{};
  std::string strDetail;
  uint64_t timeStart = 0;  // seconds since 1970
  uint64_t timeEnd = 0;
};

struct ZMStreetScapeEvent {
  std::shared_ptr<ZMGeoElement> geo;
  float moveDir = 0;
};

class MapEventObj {
 public:
  std::vector<std::shared_ptr<ZMGeoElement>> dataset;
  std::shared_ptr<ZMItsEvent> itsEvent;
  std::shared_ptr<ZMStreetScapeEvent> streetScapeEvent;
  int nodeKind = 0;
};
