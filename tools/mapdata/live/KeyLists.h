#pragma once
// Decoding of the tile lists that requests to the local map service carry.
// Every routine is strict: false for anything malformed, out of range or
// longer than the limit, never a partial list.
#include <string>
#include <utility>
#include <vector>

#include "tools/mapdata/live/TrafficTiles.h"

namespace mapdata {
namespace live {

constexpr size_t kMaxGridKeys = 500;
constexpr size_t kMaxTrafficKeys = 400;

// A decimal int (optional '-'), wholly inside int range.
bool ParseInt(const std::string& s, int* out);
// "x_y,x_y,..." (imagery and heat map).
bool ParseGridKeys(const std::string& s, std::vector<std::pair<int, int>>* out);
// "x_y_level,tag1,tag2|..." (traffic); the tags are unsigned 32-bit.
bool ParseTrafficKeys(const std::string& s, std::vector<TrafficKey>* out);

}  // namespace live
}  // namespace mapdata
