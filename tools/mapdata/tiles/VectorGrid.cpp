/*
 * Maps map levels to twelve tile rows, and converts both ways between a tile's column and line in
 * its row and its four-stage cell address, and between a level plus address and the text key of a
 * tile request. A row's tiles across the world is the product of its four x divisions, which sets
 * its tile size; its coordLevel sets its coordinate unit. AddressOf and TileOfAddress undo each
 * other within a row. VectorKey and ParseVectorKey undo each other while the level is at most 20
 * and every part fits its field.
 */
#include "tools/mapdata/tiles/VectorGrid.h"

#include <cstdio>

namespace zerva_mapdata {

const VectorRow kVectorRowTable[kVectorRows] = {
    {16, 22, 18, {128, 128, 8, 8, 8, 8, 8, 8}}, {13, 15, 15, {16, 16, 8, 8, 8, 8, 8, 8}},
    {12, 12, 12, {8, 8, 8, 8, 8, 8, 8, 8}},     {11, 11, 11, {4, 4, 8, 8, 8, 8, 8, 8}},
    {10, 10, 10, {2, 2, 8, 8, 8, 8, 8, 8}},     {9, 9, 9, {2, 2, 4, 4, 8, 8, 8, 8}},
    {8, 8, 8, {2, 2, 2, 2, 8, 8, 8, 8}},        {7, 7, 7, {2, 2, 1, 1, 8, 8, 8, 8}},
    {6, 6, 6, {2, 2, 1, 1, 4, 4, 8, 8}},        {5, 5, 5, {2, 2, 1, 1, 2, 2, 8, 8}},
    {4, 4, 4, {2, 2, 1, 1, 1, 1, 8, 8}},        {3, 3, 3, {2, 2, 1, 1, 1, 1, 4, 4}},
};

// Rows are searched in table order, so levels 16..22 fall in row 0, level 12 in row 2 and level 3
// in row 11.
int RowOfLevel(int level) {
  for (int r = 0; r < kVectorRows; ++r)
    if (level >= kVectorRowTable[r].lowest && level <= kVectorRowTable[r].highest) return r;
  return -1;
}

int64_t RowTilesAcross(int row) {
  const int* d = kVectorRowTable[row].div;
  // Example: row 2 gives 8*8*8*8 = 4096 tiles across, so RowTileSize is 67108864 / 4096 = 16384
  // map units; row 0 gives 128*8*8*8 = 65536 tiles of 1024 units.
  return int64_t(d[0]) * d[2] * d[4] * d[6];
}

int64_t RowTileSize(int row) { return kWorldSize / RowTilesAcross(row); }

// Example: row 2 has coordLevel 12, so one tile unit is 1 << 6 = 64 map units; row 0 is at 18, one
// tile unit per map unit.
int64_t RowUnit(int row) { return int64_t(1) << (18 - kVectorRowTable[row].coordLevel); }

TileAddress AddressOf(const TileRef& t) {
  const int* d = kVectorRowTable[t.row].div;
  // Tiles per cell of each stage, x and y alike (the table is square).
  int64_t per[4];
  per[3] = 1;
  per[2] = d[6];
  per[1] = per[2] * d[4];
  per[0] = per[1] * d[2];
  TileAddress a;
  for (int k = 0; k < 4; ++k) {
    const int64_t ik = (t.col / per[k]) % (k == 0 ? d[0] : d[2 * k]);
    const int64_t jk = (t.line / per[k]) % (k == 0 ? d[1] : d[2 * k + 1]);
    a.a[k] = int(jk * d[2 * k] + ik);
  }
  return a;
}

bool TileOfAddress(int row, const TileAddress& addr, TileRef* out) {
  if (row < 0 || row >= kVectorRows) return false;
  const int* d = kVectorRowTable[row].div;
  int64_t col = 0, line = 0;
  for (int k = 0; k < 4; ++k) {
    const int xs = d[2 * k], ys = d[2 * k + 1];
    if (addr.a[k] < 0 || addr.a[k] >= xs * ys) return false;
    col = col * xs + addr.a[k] % xs;
    line = line * ys + addr.a[k] / xs;
  }
  out->row = row;
  out->col = col;
  out->line = line;
  return true;
}

std::string VectorKey(int level, const TileAddress& addr) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%1d%2d%4d%2d%2d%2d", 1, level > 20 ? 20 : level, addr.a[0], addr.a[1], addr.a[2],
                addr.a[3]);
  std::string key(buf);
  // Width padding leaves blanks, which become zeros: level 12 with {0, 1, 12, 12} gives
  // "1120000011212".
  for (char& c : key)
    if (c == ' ') c = '0';
  return key;
}

bool ParseVectorKey(const std::string& key, VectorKeyParts* out) {
  if (key.size() != 13 && key.size() != 14) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  if (key[0] != '1') return false;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (key[at + i] - '0');
    return v;
  };
  // The first address takes what the fixed 1 + 2 + 2 + 2 + 2 digits leave, four or five places;
  // the level is not checked against the row table.
  const size_t firstLen = key.size() - 9;
  out->level = num(1, 2);
  out->addr.a[0] = num(3, firstLen);
  out->addr.a[1] = num(3 + firstLen, 2);
  out->addr.a[2] = num(5 + firstLen, 2);
  out->addr.a[3] = num(7 + firstLen, 2);
  return true;
}

}  // namespace zerva_mapdata
