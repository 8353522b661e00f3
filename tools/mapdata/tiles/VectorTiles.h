#pragma once
// Vector tiles of the Beijing data set: every feature of a class shown in a
// row's levels is clipped to the row's tiles, put into tile units and
// written as a tile block (16-byte header, zlib payload) with its class's
// style id, level mask and rank. Lines carry their names as arc labels, one
// per piece; a line cut at a tile edge leaves pieces whose end points meet
// exactly, so that the pieces of adjacent tiles join. Districts carry their
// names as point labels at their poles of inaccessibility. Buildings are flat
// footprints below level 18 and extruded from there. Same bytes every run.
#include <cstdint>
#include <map>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/tiles/VectorGrid.h"

namespace zerva_mapdata {

// Tiles [col0, col1] x [line0, line1] of one row (inclusive).
struct TileRange {
  int row = 0;
  int64_t col0 = 0, col1 = -1, line0 = 0, line1 = -1;
  bool Empty() const { return col1 < col0 || line1 < line0; }
  bool Contains(const TileRef& t) const {
    return t.row == row && t.col >= col0 && t.col <= col1 && t.line >= line0 && t.line <= line1;
  }
};

// The tiles of a row that meet a rect in map units.
TileRange RangeOf(int row, const mapdata::MapRect& rect);

// The block header: stamp, format version 1000, unpacked and packed size.
constexpr uint32_t kBlockFormat = 1000;
// Packs a block payload with its header (plain when packing does not help).
std::vector<uint8_t> WrapBlock(const std::vector<uint8_t>& payload, uint32_t stamp);

using TileBlocks = std::map<TileRef, std::vector<uint8_t>>;

class VectorTileWriter {
 public:
  VectorTileWriter(const mapdata::Dataset& data, uint32_t dataVersion);
  // The blocks of every tile of the range that holds an object; tiles
  // without objects are left out. False with a reason when a block cannot
  // be built.
  bool WriteRange(const TileRange& range, TileBlocks* out, std::string* error) const;

 private:
  // Map units: finer than a pixel at the levels that show district names.
  static constexpr double kLabelPrecision = 20;

  const mapdata::Dataset& data_;
  uint32_t version_;
  // Feature index -> where the name of a named area goes.
  std::map<size_t, mapdata::MapPoint> labelAt_;
};

}  // namespace zerva_mapdata
