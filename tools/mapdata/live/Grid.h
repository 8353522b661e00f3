#pragma once
// The fixed tile grids of the imagery, heat-map and traffic kinds. All are
// anchored at the world rectangle of +-2^25 map units; tile x = left / width
// and tile y = bottom / height, negative west and south of the origin.
#include <cstdint>

namespace mapdata {
namespace live {

constexpr int64_t kWorldHalf = int64_t(1) << 25;

struct TileBound {
  int64_t left = 0;
  int64_t bottom = 0;
  int64_t right = 0;
  int64_t top = 0;
};

inline TileBound TileAt(int x, int y, int64_t size) {
  TileBound b;
  b.left = int64_t(x) * size;
  b.bottom = int64_t(y) * size;
  b.right = b.left + size;
  b.top = b.bottom + size;
  return b;
}

// Imagery: levels 3..19, 256 pixels a tile at its own level; 0 outside.
inline int64_t SatelliteTileSize(int level) {
  return level >= 3 && level <= 19 ? int64_t(128) << (19 - level) : 0;
}

// Heat map: levels 17..20 share the level-17 tiles of 512 units; 3..16
// double per level; 0 outside 3..20.
inline int HeatCoordinateLevel(int level) { return level > 17 ? 17 : level; }
inline int64_t HeatTileSize(int level) {
  return level >= 3 && level <= 20 ? int64_t(512) << (17 - HeatCoordinateLevel(level)) : 0;
}

// Traffic rows: base (lowest) level, highest level, coordinate level, step.
struct TrafficRow {
  int minLevel;
  int maxLevel;
  int coordLevel;
  int64_t step;
};
constexpr TrafficRow kTrafficRows[12] = {
    {17, 20, 18, 8192},   {16, 16, 18, 8192},   {15, 15, 18, 16384},  {14, 14, 18, 16384},
    {13, 13, 18, 16384},  {12, 12, 18, 16384},  {11, 11, 18, 16384},  {10, 10, 18, 16384},
    {9, 9, 15, 131072},   {8, 8, 14, 262144},   {7, 7, 13, 524288},   {6, 6, 12, 1048576},
};

// The row whose base level is baseLevel (the level in traffic keys); null
// for any other value.
inline const TrafficRow* TrafficRowOfBase(int baseLevel) {
  for (const TrafficRow& r : kTrafficRows) {
    if (r.minLevel == baseLevel) return &r;
  }
  return nullptr;
}

// Floor division for tile indices west and south of the origin.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace live
}  // namespace mapdata
