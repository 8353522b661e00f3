#pragma once
// The vector tile grid: twelve rows of levels, each with a four-stage grid
// over the world square, the tile keys the service is asked for, and the
// cell addresses of a tile. Shared by the tile writer, the package writer
// and the map service.
#include <cstdint>
#include <string>

namespace zerva_mapdata {

constexpr int64_t kWorldLeft = -33554432;
constexpr int64_t kWorldBottom = -33554432;
constexpr int64_t kWorldSize = 67108864;
constexpr int kVectorRows = 12;

struct VectorRow {
  int lowest;
  int highest;
  int coordLevel;
  int div[8];  // x0 y0 x1 y1 x2 y2 x3 y3
};
extern const VectorRow kVectorRowTable[kVectorRows];

// Row of a map level, -1 for levels outside 3..22.
int RowOfLevel(int level);
// Tile width (and height) of a row in map units.
int64_t RowTileSize(int row);
// Tiles across the world in a row.
int64_t RowTilesAcross(int row);
// Map units per tile coordinate unit of a row.
int64_t RowUnit(int row);

// A tile of a row by its column and line in the row's world grid (counted
// from the world's left and bottom edges).
struct TileRef {
  int row = -1;
  int64_t col = 0;
  int64_t line = 0;

  int64_t Left() const { return kWorldLeft + col * RowTileSize(row); }
  int64_t Bottom() const { return kWorldBottom + line * RowTileSize(row); }
  bool operator<(const TileRef& o) const {
    if (row != o.row) return row < o.row;
    if (line != o.line) return line < o.line;
    return col < o.col;
  }
  bool operator==(const TileRef& o) const { return row == o.row && col == o.col && line == o.line; }
};

// The four cell addresses of a tile (stage k: row of the cell times its x
// divisions plus its column).
struct TileAddress {
  int a[4] = {0, 0, 0, 0};
};
TileAddress AddressOf(const TileRef& t);
// False when an address part does not fit the row's divisions.
bool TileOfAddress(int row, const TileAddress& addr, TileRef* out);

// "%1d%2d%4d%2d%2d%2d" of 1, the level (capped at 20), and the addresses,
// blanks as '0'.
std::string VectorKey(int level, const TileAddress& addr);

// A decoded key of a tile request.
struct VectorKeyParts {
  int level = 0;
  TileAddress addr;
};
// Parses a key made by VectorKey: digits only, leading '1', 13 or 14
// characters (the first address may take five places).
bool ParseVectorKey(const std::string& key, VectorKeyParts* out);

}  // namespace zerva_mapdata
