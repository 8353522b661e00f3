#pragma once
// Heat map of the local map service: PNG tiles of POI density and the answer
// package with data version and lifetime.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/live/Grid.h"

namespace mapdata {
namespace live {

class HeatRenderer {
 public:
  explicit HeatRenderer(const Dataset& data);

  // The RGBA PNG of tile (x, y) at level 3..20 (levels above 17 use the
  // level-17 tiles). Empty when no heat reaches the tile. type selects the
  // weighting: 0 everything, any other value the permit offices and
  // checkpoints only.
  std::string Tile(int level, int x, int y, uint32_t type) const;
  // Heat 0..1 on a 256 x 256 grid, rows top first.
  std::vector<float> Intensity(int level, int x, int y, uint32_t type) const;

 private:
  struct Spot {
    MapPoint at;
    double weight;
    bool permit;
  };
  std::vector<Spot> spots_;
};

// One heat-map answer: data offset, data version, lifetime in seconds, block
// count, block table, blocks (length 0: a tile without heat).
std::string BuildHeatPackage(uint32_t dataVersion, uint32_t lifetime, const std::vector<std::string>& blocks);

// RGBA rows to PNG.
std::string EncodePng(const uint8_t* rgba, int width, int height);

}  // namespace live
}  // namespace mapdata
