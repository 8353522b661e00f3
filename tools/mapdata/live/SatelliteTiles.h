#pragma once
// Imagery of the local map service: photo-like JPEG tiles drawn from the
// Beijing data set, and the answer package that carries several of them.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/live/Grid.h"

namespace mapdata {
namespace live {

class SatelliteRenderer {
 public:
  // The data set must outlive the renderer.
  explicit SatelliteRenderer(const Dataset& data);

  // The JPEG of tile (x, y) at level 3..19; high picks the finer quality.
  // Empty when the tile has no imagery (outside the data set's bound or an
  // unknown level). Same bytes for the same arguments, on every run.
  std::string Tile(int level, int x, int y, bool high) const;

  // Raw pixels (RGB, 256 x 256 rows top first) before compression.
  std::vector<uint8_t> Pixels(int level, int x, int y) const;

 private:
  struct Shape {
    const Feature* feature;
    MapRect box;
  };
  void Draw(void* cairo, const TileBound& b) const;
  void Patches(void* cairo, const TileBound& b, double scale) const;

  const Dataset& data_;
  std::vector<Shape> shapes_;
  Ring urban_;      // inside the 5th ring
  Ring oldCity_;    // inside the 2nd ring
  MapRect bound_;
};

// The answer to one imagery request: data offset, block count, block table
// (offset from the data area, length) and the blocks. An empty block has
// length 0 (a tile without imagery).
std::string BuildSatellitePackage(const std::vector<std::string>& blocks);

// RGB rows to baseline JPEG.
std::string EncodeJpeg(const uint8_t* rgb, int width, int height, int quality);

}  // namespace live
}  // namespace mapdata
