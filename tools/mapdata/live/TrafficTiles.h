#pragma once
// Real-time traffic of the local map service: tile records (road geometry
// as the static part, one congestion state per polyline as the dynamic part)
// from the Beijing roads, traffic packages, the offline traffic files of
// cities 131 and 0, and the seeded clock model that picks the states.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/live/Grid.h"

namespace mapdata {
namespace live {

// One tile as a client names it: tile x, tile y, base level and the tags of
// the data it holds (0 when none).
struct TrafficKey {
  int x = 0;
  int y = 0;
  int level = 0;
  uint32_t tag1 = 0;
  uint32_t tag2 = 0;
};

enum TrafficState { kSmooth = 1, kSlow = 2, kCongested = 3 };

// The check text of an offline traffic file (header included): the MD5 of
// the bytes after the 152-byte header, or of three 204800-byte samples of
// them (at the start, a third in, at the end) from 614553 bytes on.
std::string OfflineCheckText(const std::string& file);

class TrafficModel {
 public:
  static constexpr uint64_t kDefaultSeed = 20260101;
  static constexpr uint32_t kStaticTag = 1;      // generation of the road geometry
  static constexpr int kValidity = 120;          // seconds a set of states holds
  static constexpr uint32_t kStyleBase = 500;    // drawn style = base + state
  static constexpr int16_t kVersionKey = 1;
  static constexpr uint32_t kGeometryVersion = 1;
  static constexpr uint32_t kOfflineTime = 1767225600;  // stamp of offline records
  static constexpr uint16_t kPackageVersion = 12;

  explicit TrafficModel(const Dataset& data, uint64_t seed = kDefaultSeed);

  // The state of one piece of road at Unix time t: it changes at most once
  // per validity period, more often congested at rush hours.
  TrafficState State(size_t road, size_t line, size_t chunk, int64_t t) const;

  // The record of one tile at Unix time t. Parts the client already holds
  // (tag 1 = the geometry generation, tag 2 = the current state period) are
  // sent with length 0; a tile without roads has neither part (0xFFFFFFFF).
  // staticOnly leaves the states out (offline files).
  std::string Record(const TrafficKey& key, int64_t t, bool staticOnly = false) const;

  // A traffic package answering the keys in order.
  std::string Package(const std::vector<TrafficKey>& keys, int64_t t) const;

  // The offline traffic file of a city: 131 (base levels 10-17) or 0
  // (levels 6-9); empty for any other city.
  std::string OfflineFile(int city) const;

  // Tag 2 of the states at time t: the index of the validity period.
  static uint32_t Period(int64_t t) { return uint32_t(t / kValidity); }
  // The time of a history request: weekday week (0 Sunday .. 6, taken mod 7)
  // and hour (0-23) of a fixed reference week, local time.
  static int64_t HistoryTime(int week, int hour);

  // Road pieces of one tile, grouped by road class.
  struct Piece {
    std::vector<uint16_t> xy;  // x, y pairs in coordinate-level units from the tile's bottom-left
    size_t road = 0, line = 0, chunk = 0;
  };
  struct Element {
    std::string cls;
    std::vector<Piece> pieces;
  };
  std::vector<Element> Geometry(const TrafficRow& row, int x, int y) const;

 private:
  struct Road {
    const Feature* feature;
    MapRect box;
    int minLevel;
  };
  std::string Static(const std::vector<Element>& elements) const;
  std::string Dynamic(const std::vector<Element>& elements, int64_t t) const;

  std::vector<Road> roads_;
  MapRect bound_;
  uint64_t seed_;
};

}  // namespace live
}  // namespace mapdata
