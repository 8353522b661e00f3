#pragma once
// The fixed tile grids of the traffic, satellite and heat-map kinds: rows of
// levels with one tile size each, anchored at the world rectangle (plus and
// minus 2^25), tile x = left / width and tile y = bottom / height.
#include <cstdint>
#include <functional>

#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

struct tagGridRow {
  int32_t minLevel, maxLevel, coordLevel, xStep, yStep;
};

// Row of a level in a table, -1 when none.
int ZVDGridRowOfLevel(const tagGridRow* rows, int count, int level);
// The tiles of rect at level from the row found (plus rowShift): bottom row
// first, left to right, at most maxTiles. 1 when at least one was listed.
int ZVDEnumerateGrid(const tagGridRow* rows, int count, uint32_t dataType, int maxTiles, int level,
                     const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids, int rowShift);
// -1 when a's bound centre is strictly nearer to p, 1 when b's is, else 0.
int ZVDCompareTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p);

// Keeps the tiles that meet the view quadrangle, nearest first to p, at
// most max. 1 when any is left.
int ZVDKeepViewTiles(_zerva_vi::CVArray<CZVDBID>& ids, const _zerva_vi::tagQuadrangle* quad,
                     const _zerva_vi::_VPoint& p, int max);

// The tiles of rect at level from the row found plus rowShift (a kind's own
// grid over ZVDEnumerateGrid).
using ZVDGridEnumerator = int (*)(int level, const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids,
                                  int rowShift);
// Stored coarser tiles standing in for the wanted ones (the first max of
// ids), at most 20, coarsest first: one, two, then three rows coarser, the
// tile that covers a wanted one when it is stored; a wanted tile that it
// overlaps needs no other. 1 when any was found.
int ZVDCoarserStandIns(const _zerva_vi::CVArray<CZVDBID>& ids, int max, ZVDGridEnumerator enumerate,
                       const std::function<bool(const CZVDBID*)>& isStored, _zerva_vi::CVArray<CZVDBID>& out);

}  // namespace _zerva_framework
