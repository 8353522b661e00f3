/*
 * Works out which vector tiles cover a rectangle and how much of a multi-tile answer has arrived.
 * EnumerateVectorTiles picks a row of kRows by level, or a coarser row by offset, and gets the
 * nested cell sizes from CellsOf. It snaps the clamped rectangle to the tile grid and lists at
 * most 500 identifiers. CZVMDPackage::Parse is called again with the whole growing answer; it
 * reads the count and size table and advances the number of fully received blocks, which
 * IsBlockReady matches to identifiers by position.
 */
#include "engine/map/data/ZVMDPackage.h"

#include <cstring>

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;

namespace _zerva_framework {

namespace {

// Rows run from the finest levels to the coarsest, so a larger row index is a coarser grid.
// VectorRowOfLevel takes the first row whose lowest..highest range holds the level.
const tagVectorLevelRow kRows[kVectorLevelRows] = {
    {16, 22, 18, {128, 128, 8, 8, 8, 8, 8, 8}}, {13, 15, 15, {16, 16, 8, 8, 8, 8, 8, 8}},
    {12, 12, 12, {8, 8, 8, 8, 8, 8, 8, 8}},     {11, 11, 11, {4, 4, 8, 8, 8, 8, 8, 8}},
    {10, 10, 10, {2, 2, 8, 8, 8, 8, 8, 8}},     {9, 9, 9, {2, 2, 4, 4, 8, 8, 8, 8}},
    {8, 8, 8, {2, 2, 2, 2, 8, 8, 8, 8}},        {7, 7, 7, {2, 2, 1, 1, 8, 8, 8, 8}},
    {6, 6, 6, {2, 2, 1, 1, 4, 4, 8, 8}},        {5, 5, 5, {2, 2, 1, 1, 2, 2, 8, 8}},
    {4, 4, 4, {2, 2, 1, 1, 1, 1, 8, 8}},        {3, 3, 3, {2, 2, 1, 1, 1, 1, 4, 4}},
};

constexpr int32_t kWorldLeft = -33554432;
constexpr int32_t kWorldRight = 33554432;
constexpr int32_t kWorldBottom = -33554432;
constexpr int32_t kWorldTop = 33554432;
constexpr int64_t kWorldSize = int64_t(1) << 26;

struct Cells {
  int64_t w[4];  // stage 0, 1, 2 cells, then the tile (x)
  int64_t h[4];
};

// Each stage splits the previous cell by that stage's divisions. Example, row 2 (all divisions 8):
// 2^26/8 = 2^23, then 2^20, 2^17, and a tile of 2^14 = 16384 units. w[3] and h[3] are the tile.
Cells CellsOf(int row) {
  const tagVectorLevelRow& r = kRows[row];
  Cells c;
  c.w[0] = kWorldSize / r.div[0];
  c.h[0] = kWorldSize / r.div[1];
  for (int k = 1; k < 4; ++k) {
    c.w[k] = c.w[k - 1] / r.div[2 * k];
    c.h[k] = c.h[k - 1] / r.div[2 * k + 1];
  }
  return c;
}

// Floors v onto the grid through origin. C++ division truncates toward zero, so a negative
// remainder steps one more cell down. Example: v -5, origin 0, step 4 gives q -1, then -2, so -8.
int64_t SnapDown(int64_t v, int64_t origin, int64_t step) {
  int64_t d = v - origin;
  int64_t q = d / step;
  if (d % step != 0 && d < 0) --q;
  return origin + q * step;
}

int64_t SnapUp(int64_t v, int64_t origin, int64_t step) {
  int64_t down = SnapDown(v, origin, step);
  return down == v ? v : down + step;
}

}  // namespace

const tagVectorLevelRow& VectorLevelRow(int row) { return kRows[row < 0 ? 0 : (row >= kVectorLevelRows ? kVectorLevelRows - 1 : row)]; }

int VectorRowOfLevel(int level) {
  for (int r = 0; r < kVectorLevelRows; ++r)
    if (kRows[r].lowest <= level && level <= kRows[r].highest) return r;
  return -1;
}

int32_t VectorTileSize(int row) { return static_cast<int32_t>(CellsOf(row).w[3]); }

// Each margin is masked to 8 bits, so values outside 0..255 wrap. EnumerateVectorTiles reads them
// back as whole tiles.
uint32_t PackMargins(int left, int top, int right, int bottom) {
  return (uint32_t(left & 0xFF) << 24) | (uint32_t(top & 0xFF) << 16) | (uint32_t(right & 0xFF) << 8) |
         uint32_t(bottom & 0xFF);
}

int EnumerateVectorTiles(int level, const CVRect* rect, CVArray<CZVDBID>& ids, int offset, int substitute,
                         uint32_t margins, CVRect* outBound) {
  if (rect == nullptr || rect->IsRectEmpty()) return 0;
  const int found = VectorRowOfLevel(level);
  if (found < 0) return 0;
  // offset moves to a coarser row. A negative offset or a row past the last one lists nothing, and
  // so does offset 0 at a row's lowest level in substitute mode.
  const int row = found + offset;
  if (offset < 0 || row > kVectorLevelRows - 1) return 0;
  if (substitute && offset == 0 && level == kRows[found].lowest) return 0;
  const int display = offset == 0 ? level : kRows[row].highest;

  // A rectangle wholly outside the world returns before ids is cleared. Otherwise it is clamped to
  // the world edges, with y growing upward.
  if (rect->left > kWorldRight || rect->right < kWorldLeft || rect->bottom > kWorldTop || rect->top < kWorldBottom)
    return 0;
  ids.SetSize(0, kVectorMaxTiles);
  const int64_t left = rect->left < kWorldLeft ? kWorldLeft : rect->left;
  const int64_t right = rect->right > kWorldRight ? kWorldRight : rect->right;
  const int64_t bottom = rect->bottom < kWorldBottom ? kWorldBottom : rect->bottom;
  const int64_t top = rect->top > kWorldTop ? kWorldTop : rect->top;
  const Cells c = CellsOf(row);
  const int64_t tw = c.w[3], th = c.h[3];
  if (outBound) {
    outBound->SetRect(static_cast<int>(SnapDown(left, kWorldLeft, tw)), static_cast<int>(SnapUp(top, kWorldBottom, th)),
                      static_cast<int>(SnapUp(right, kWorldLeft, tw)),
                      static_cast<int>(SnapDown(bottom, kWorldBottom, th)));
  }
  // Start edges are snapped down and widened by the left and bottom margins. End edges stay
  // unsnapped because the loops run while a tile's start is below them, so a partly covered last
  // tile is still listed.
  const int64_t startX = SnapDown(left, kWorldLeft, tw) - int64_t((margins >> 24) & 0xFF) * tw;
  const int64_t endX = right + int64_t((margins >> 8) & 0xFF) * tw;
  const int64_t startY = SnapDown(bottom, kWorldBottom, th) - int64_t(margins & 0xFF) * th;
  const int64_t endY = top + int64_t((margins >> 16) & 0xFF) * th;
  if (startY >= endY || startX >= endX) return 0;

  const tagVectorLevelRow& r = kRows[row];
  for (int64_t y = startY; y < endY && ids.GetSize() < kVectorMaxTiles; y += th) {
    for (int64_t x = startX; x < endX && ids.GetSize() < kVectorMaxTiles; x += tw) {
      // Margins may reach past the world's edge; there is no tile there.
      if (x < kWorldLeft || x + tw > kWorldRight || y < kWorldBottom || y + th > kWorldTop) continue;
      const int64_t dx = x - kWorldLeft, dy = y - kWorldBottom;
      // i[k] and j[k] are the cell index within each stage, and an address is y times the x
      // division plus x. Example, row 2 with dx = 2^23 + 3*16384: i = {1, 0, 0, 3}.
      const int64_t i[4] = {dx / c.w[0], (dx % c.w[0]) / c.w[1], (dx % c.w[1]) / c.w[2], (dx % c.w[2]) / tw};
      const int64_t j[4] = {dy / c.h[0], (dy % c.h[0]) / c.h[1], (dy % c.h[1]) / c.h[2], (dy % c.h[2]) / th};
      CZVDBID id;
      id.m_nDataType = kZVDataVector;
      id.m_nFormat = 4;
      id.m_nGroup = static_cast<int8_t>(row);
      id.m_nBaseLevel = static_cast<int8_t>(r.lowest);
      id.m_nCoordLevel = static_cast<int8_t>(r.coord);
      id.m_nLevel = static_cast<int8_t>(display);
      id.m_nReqLevel = static_cast<int8_t>(level);
      for (int k = 0; k < 4; ++k) id.m_nAddr[k] = static_cast<int32_t>(j[k] * r.div[2 * k] + i[k]);
      id.m_rcBound.SetRect(static_cast<int>(x), static_cast<int>(y + th), static_cast<int>(x + tw), static_cast<int>(y));
      ids.Add(id);
    }
  }
  return ids.GetSize() > 0 ? 1 : 0;
}

void CZVMDPackage::Reset() {
  m_arrIDs.SetSize(0, 16);
  m_nExpected = 0;
  m_nCount = 0;
  m_nComplete = 0;
  m_nPrevComplete = 0;
  std::memset(m_nBlockStart, 0, sizeof(m_nBlockStart));
  std::memset(m_nBlockSize, 0, sizeof(m_nBlockSize));
}

namespace {
int32_t ReadI32(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  return static_cast<int32_t>(v);
}
}  // namespace

unsigned int CZVMDPackage::Parse(const uint8_t* data, unsigned int length) {
  if (data == nullptr || length == 0 || m_nExpected < 1 || length < 5) return length;
  // The count is read once from the first 4 bytes. A count of 0 is read again on the next call.
  if (m_nCount == 0) {
    m_nCount = ReadI32(data);
    if (m_nCount < 0) return length;
  }
  if (m_nCount < 0 || m_nCount > m_nExpected || m_nCount > kVectorMaxTiles) return length;
  // The answer holds the count and then 8 bytes per block, of which only the first 4 (the size)
  // are read; the blocks follow the table in order. Example: count 2 gives a 20-byte table.
  const uint64_t table = 8ull * uint64_t(m_nCount) + 4;
  if (table > length) return length;
  if (m_nCount == 0) {
    m_nPrevComplete = m_nComplete;
    return length;
  }
  // Summed in 64 bits: 500 sizes near 2^31 must not wrap into a start
  // inside the received bytes.
  uint64_t at = table;
  bool past = false;
  // Starts are running sums, and a size of zero or less takes no bytes. Once a start passes 32
  // bits, it and every later start are marked 0xFFFFFFFF.
  for (int i = 0; i < m_nCount; ++i) {
    const int32_t size = ReadI32(data + 4 + 8 * i);
    m_nBlockSize[i] = size;
    if (past || at > 0xFFFFFFFFull) {
      past = true;
      m_nBlockStart[i] = 0xFFFFFFFFu;
    } else {
      m_nBlockStart[i] = static_cast<uint32_t>(at);
    }
    if (size > 0) at += uint64_t(size);
  }
  // m_nPrevComplete keeps the old count so HasNewBlocks reports only growth. Counting resumes
  // where the last call stopped and halts at the first block not wholly inside length. Example:
  // sizes 100 and 50 start at 20 and 120; with 130 bytes, block 0 is complete and block 1 needs
  // 170, so m_nComplete is 1.
  m_nPrevComplete = m_nComplete;
  for (int i = m_nComplete; i < m_nCount; ++i) {
    const int32_t size = m_nBlockSize[i];
    if (size > 0 && (m_nBlockStart[i] == 0xFFFFFFFFu || uint64_t(m_nBlockStart[i]) + uint64_t(size) > length)) break;
    m_nComplete = i + 1;
  }
  return length;
}

int CZVMDPackage::IsRequested(const CZVDBID* id) const {
  const int n = m_nExpected < m_arrIDs.GetSize() ? m_nExpected : m_arrIDs.GetSize();
  for (int i = 0; i < n; ++i)
    if (m_arrIDs[i].IsSameVectorTile(id)) return 1;
  return 0;
}

// Block i belongs to the i-th requested identifier, so a tile is ready when it is among the first
// m_nComplete identifiers.
int CZVMDPackage::IsBlockReady(const CZVDBID* id) const {
  const int n = m_nComplete < m_arrIDs.GetSize() ? m_nComplete : m_arrIDs.GetSize();
  for (int i = 0; i < n; ++i)
    if (m_arrIDs[i].IsSameVectorTile(id)) return 1;
  return 0;
}

}  // namespace _zerva_framework
