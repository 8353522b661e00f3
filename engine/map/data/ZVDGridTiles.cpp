/*
 * Holds the tile-grid arithmetic shared by the grid-tiled kinds: a level picks a row of a kind's
 * table, and the row's fixed steps cut the world square into tiles. ZVDEnumerateGrid lists the
 * tiles under a rectangle. ZVDKeepViewTiles trims such a list to the view quadrangle and orders it
 * by distance. ZVDCoarserStandIns walks coarser rows through a kind's enumerator to find stored
 * tiles to show in place of missing ones. Coordinates are widened to 64 bits while stepping, so
 * tile edges near the world's border do not wrap.
 */
#include "engine/map/data/ZVDGridTiles.h"

#include <vector>

#include "engine/map/core/geometry/GeoHitTester.h"
#include "engine/map/core/geometry/QSorter.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;

namespace _zerva_framework {

namespace {

constexpr int64_t kWorldLeft = -33554432;
constexpr int64_t kWorldRight = 33554432;
constexpr int64_t kWorldBottom = -33554432;
constexpr int64_t kWorldTop = 33554432;

// Floors to the grid, also where integer division would round toward zero: with origin 0, step 512
// and v = -100, d / step is 0, the remainder is non-zero and d is negative, so q = -1 and the
// result is -512.
int64_t SnapDown(int64_t v, int64_t origin, int64_t step) {
  const int64_t d = v - origin;
  int64_t q = d / step;
  if (d % step != 0 && d < 0) --q;
  return origin + q * step;
}

}  // namespace

int ZVDGridRowOfLevel(const tagGridRow* rows, int count, int level) {
  for (int r = 0; r < count; ++r)
    if (rows[r].minLevel <= level && level <= rows[r].maxLevel) return r;
  return -1;
}

int ZVDEnumerateGrid(const tagGridRow* rows, int count, uint32_t dataType, int maxTiles, int level,
                     const CVRect* rect, CVArray<CZVDBID>& ids, int rowShift) {
  if (rect == nullptr || rect->IsRectEmpty()) return 0;
  const int found = ZVDGridRowOfLevel(rows, count, level);
  if (found < 0) return 0;
  // A shift past either end of the table lists nothing.
  const int row = found + rowShift;
  if (row < 0 || row > count - 1) return 0;
  const tagGridRow& r = rows[row];
  // The list is emptied here even when the rectangle then lies outside the world.
  ids.SetSize(0, maxTiles);
  // Only touching the world's edge is no overlap.
  const int64_t left = rect->left < kWorldLeft ? kWorldLeft : rect->left;
  const int64_t right = rect->right > kWorldRight ? kWorldRight : rect->right;
  const int64_t bottom = rect->bottom < kWorldBottom ? kWorldBottom : rect->bottom;
  const int64_t top = rect->top > kWorldTop ? kWorldTop : rect->top;
  if (left >= right || bottom >= top) return 0;
  const int64_t xs = r.xStep, ys = r.yStep;
  const int64_t startX = SnapDown(left, kWorldLeft, xs), startY = SnapDown(bottom, kWorldBottom, ys);
  // Both loops stop once maxTiles are listed, so for a rectangle larger than the budget the upper
  // rows are the ones dropped.
  for (int64_t y = startY; y < top && ids.GetSize() < maxTiles; y += ys) {
    for (int64_t x = startX; x < right && ids.GetSize() < maxTiles; x += xs) {
      CZVDBID id;
      id.m_nDataType = dataType;
      id.m_nGroup = static_cast<int8_t>(row);
      id.m_nBaseLevel = static_cast<int8_t>(r.minLevel);
      id.m_nCoordLevel = static_cast<int8_t>(r.coordLevel);
      // A shifted query records the row's top level and an unshifted one the level asked;
      // m_nReqLevel keeps the asked level either way.
      id.m_nLevel = static_cast<int8_t>(rowShift != 0 ? r.maxLevel : level);
      id.m_nReqLevel = static_cast<int8_t>(level);
      // Indices count from coordinate zero, not from the world's corner, so tiles left of or below
      // zero get negative numbers.
      id.m_nTileX = static_cast<int32_t>(x / xs);
      id.m_nTileY = static_cast<int32_t>(y / ys);
      // Top is y + ys because y grows upward in this grid.
      id.m_rcBound.SetRect(static_cast<int>(x), static_cast<int>(y + ys), static_cast<int>(x + xs),
                           static_cast<int>(y));
      ids.Add(id);
    }
  }
  return ids.GetSize() > 0 ? 1 : 0;
}

int ZVDCompareTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p) {
  if (!a || !b || !p) return 0;
  auto distance = [p](const CZVDBID* id) {
    const CVRect& r = id->m_rcBound;
    // Centres use 64-bit sums and a halving shift, so wide bounds do not overflow; the distance is
    // Manhattan, |dx| + |dy|.
    const int64_t cx = int64_t(r.left) + ((int64_t(r.right) - r.left) >> 1);
    const int64_t cy = int64_t(r.bottom) + ((int64_t(r.top) - r.bottom) >> 1);
    const int64_t dx = cx - p->x, dy = cy - p->y;
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
  };
  const int64_t da = distance(a), db = distance(b);
  return da < db ? -1 : (db < da ? 1 : 0);
}

int ZVDKeepViewTiles(CVArray<CZVDBID>& ids, const _zerva_vi::tagQuadrangle* quad, const _zerva_vi::_VPoint& p,
                     int max) {
  std::vector<CZVDBID> kept;
  kept.reserve(size_t(ids.GetSize()));
  // Corner order lb, lt, rt, rb walks round the quadrangle as one polygon.
  const _zerva_vi::_VPoint polygon[4] = {quad->lb, quad->lt, quad->rt, quad->rb};
  CGeoHitTester hit;
  for (int i = 0; i < ids.GetSize(); ++i) {
    const CVRect& b = ids[i].m_rcBound;
    const int rect[4] = {b.left, b.top, b.right, b.bottom};
    if (hit.IsRectIntersectPolygon(rect, polygon, 4)) kept.push_back(ids[i]);
  }
  std::vector<const CZVDBID*> order(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) order[i] = &kept[i];
  _zerva_vi::_VPoint at = p;
  // Sorts pointers into kept rather than the ids themselves, with the point as the comparator's
  // context.
  CZVMTQSorter().QSort(order.data(), unsigned(order.size()), sizeof(const CZVDBID*), &at,
                       [](const void* a, const void* b, void* c) {
                         return ZVDCompareTileDistance(*static_cast<const CZVDBID* const*>(a),
                                                       *static_cast<const CZVDBID* const*>(b),
                                                       static_cast<const _zerva_vi::_VPoint*>(c));
                       });
  // Rewritten only after sorting; when nothing meets the quadrangle, the list ends empty and 0 is
  // returned.
  ids.SetSize(0, 16);
  for (size_t i = 0; i < order.size() && ids.GetSize() < max; ++i) ids.Add(*order[i]);
  return ids.GetSize() > 0 ? 1 : 0;
}

int ZVDCoarserStandIns(const CVArray<CZVDBID>& ids, int max, ZVDGridEnumerator enumerate,
                       const std::function<bool(const CZVDBID*)>& isStored, CVArray<CZVDBID>& out) {
  const int n = ids.GetSize() < max ? ids.GetSize() : max;
  std::vector<bool> open(size_t(n), true);
  CVArray<CZVDBID> r[4];
  int counted = 0;
  bool ended = false;
  for (int p = 1; p <= 3 && !ended; ++p) {
    for (int w = 0; w < n && !ended; ++w) {
      if (!open[size_t(w)]) continue;
      CVArray<CZVDBID> cover;
      // The first tile of the coarser row at the wanted tile's requested level is its cover; if
      // that tile is not stored, the wanted tile stays open for the next, coarser pass.
      if (!enumerate(ids[w].m_nReqLevel, &ids[w].m_rcBound, cover, p) || cover.GetSize() == 0) continue;
      const CZVDBID& found = cover[0];
      if (!isStored(&found)) continue;
      open[size_t(w)] = false;
      r[p].Add(found);
      // The count runs across all passes and caps the result at 20.
      if (++counted >= 20) ended = true;
      const CVRect& f = found.m_rcBound;
      for (int o = 0; o < n; ++o) {
        const CVRect& b = ids[o].m_rcBound;
        if (open[size_t(o)] && b.left < f.right && f.left < b.right && b.bottom < f.top && f.bottom < b.top)
          open[size_t(o)] = false;
      }
    }
  }
  for (int p = 3; p >= 1; --p) out.Append(r[p]);
  return out.GetSize() > 0 ? 1 : 0;
}

}  // namespace _zerva_framework
