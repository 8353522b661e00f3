#pragma once
// Decoding of the map service's requests: the query string, the tile key
// and version lists of "qt=vUnit" and the byte range, asked as a "Range"
// header or as a "Range" query parameter ("Range=bytes%3D0-20479"). Outside
// input: everything here refuses what it cannot read instead of guessing.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mapservice {

// Query parameters, percent-decoded ("+" stays as it is); the first of a
// repeated name wins.
std::map<std::string, std::string> ParseQuery(const std::string& query);
std::string PercentDecode(const std::string& s);

// A comma-separated list; an empty text gives no items, empty items stay.
std::vector<std::string> SplitList(const std::string& list);

// One tile asked for: its key, decoded when well formed, and the version the
// client holds (0 when none or not a number).
struct TileAsk {
  std::string key;
  bool valid = false;
  int level = 0;
  int addr[4] = {0, 0, 0, 0};
  uint32_t version = 0;
};
// The c and v lists of a tile request; at most maxKeys keys (false beyond).
bool DecodeTileAsks(const std::string& c, const std::string& v, size_t maxKeys, std::vector<TileAsk>* out);

enum class RangeResult { None, Ok, Unsatisfiable };
// One "bytes=S-E", "bytes=S-" or "bytes=-N" range against a body of total
// bytes. None when there is no usable range (absent, malformed or several),
// which means the whole body.
RangeResult ParseByteRange(const std::string& value, size_t total, size_t* start, size_t* end);

}  // namespace mapservice
