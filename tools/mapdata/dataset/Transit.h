#pragma once
// The transit lines of the Beijing data set (tools/mapdata/beijing/
// transit.json): subway and bus lines with their stations, timetable, speed
// and fares. Loaded once on one thread and only read afterwards.
#include <string>
#include <utility>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"

namespace mapdata {

struct TransitStation {
  std::string name;
  std::string uid;    // stable, from the line id and the station's place
  std::string poiId;  // the station's POI, empty for a bus stop of its own
  MapPoint at{0, 0};
};

// Fare in yuan by ridden distance: the first entry whose limit (km) is not
// exceeded; beyond the last, one yuan more per beyondKm started.
struct FareTable {
  std::vector<std::pair<double, int>> table;
  double beyondKm = 0;
  int Price(double km) const;
};

struct TransitLine {
  std::string id;
  std::string name;
  std::string uid;
  bool subway = false;
  bool loop = false;        // the last station runs on to the first
  int firstDeparture = 0;   // seconds after midnight, from the first station
  int lastDeparture = 0;
  int headway = 0;          // seconds between vehicles
  double speedKmh = 0;
  FareTable fare;
  std::vector<TransitStation> stations;
};

// A stable 24-hex-digit uid of a text (the scheme of the POI uids).
std::string StableUid(const std::string& text);

class TransitData {
 public:
  // Reads dir/transit.json; station POIs are looked up in data. On a fault
  // returns false with a message naming the line; the lines are then empty.
  bool Load(const std::string& dir, const Dataset& data, std::string* error);

  const std::vector<TransitLine>& lines() const { return lines_; }
  const TransitLine* findUid(const std::string& uid) const;

 private:
  std::vector<TransitLine> lines_;
};

}  // namespace mapdata
