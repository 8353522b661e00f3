#pragma once
// The geometry and the wire shape of vector map tiles: which tiles of the
// level table cover a rectangle, and the buffer that holds the tiles of one
// outstanding request and splits its answer into blocks while it arrives.
#include <cstdint>

#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

constexpr int kVectorMaxTiles = 500;

// One row of the vector level table: lowest, highest and coordinate level,
// then x and y divisions of the four grid stages.
struct tagVectorLevelRow {
  int32_t lowest, highest, coord;
  int32_t div[8];
};
constexpr int kVectorLevelRows = 12;
const tagVectorLevelRow& VectorLevelRow(int row);
// Row of a level, -1 when none.
int VectorRowOfLevel(int level);
// Width (and height) of one tile of a row in world units.
int32_t VectorTileSize(int row);

// Left in bits 24-31, top 16-23, right 8-15, bottom 0-7.
uint32_t PackMargins(int left, int top, int right, int bottom);

// 1 when at least one identifier was listed (at most 500). In substitute
// mode, offset 0 yields nothing at the lowest level of a row.
int EnumerateVectorTiles(int level, const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids, int offset,
                         int substitute, uint32_t margins, _zerva_vi::CVRect* outBound);

class CZVMDPackage {
 public:
  CZVMDPackage() { Reset(); }

  void Reset();
  // data: every byte of the answer so far, from its start. Returns length.
  unsigned int Parse(const uint8_t* data, unsigned int length);
  int HasNewBlocks() const { return (m_nExpected >= 1 && m_nCount >= 1 && m_nComplete > m_nPrevComplete) ? 1 : 0; }
  int IsRequested(const CZVDBID* id) const;
  int IsBlockReady(const CZVDBID* id) const;

  // The requested identifiers; expected is set by the requester.
  _zerva_vi::CVArray<CZVDBID> m_arrIDs;
  int32_t m_nExpected;
  int32_t m_nCount;
  int32_t m_nComplete;
  int32_t m_nPrevComplete;
  // Offsets from the start of the answer (kept as offsets: the receive
  // buffer moves as it grows) and sizes of the blocks.
  uint32_t m_nBlockStart[kVectorMaxTiles];
  int32_t m_nBlockSize[kVectorMaxTiles];
};

}  // namespace _zerva_framework
