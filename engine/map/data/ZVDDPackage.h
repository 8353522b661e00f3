#pragma once
// Satellite tiles on the wire: the tiles of the imagery grid that cover a
// view, the nearest-first order, the buffer that splits an imagery answer
// into its JPEG blocks while it arrives, and the one-tile memory cache.
#include <cstdint>

#include "engine/map/data/ZVDBID.h"
#include "engine/map/data/ZVDGridTiles.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

constexpr int kSatelliteMaxTiles = 500;
constexpr int kSatelliteLevelRows = 17;
const tagGridRow& SatelliteLevelRow(int row);

// 1 when at least one identifier was produced (at most 500, bottom row
// first, left to right). The row shift names coarser rows (16 bits).
int EnumerateSatelliteTiles(int level, const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids,
                            int rowShift);
int CompareSatelliteTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p);

class CZVDDPackage {
 public:
  CZVDDPackage() { Reset(); }
  virtual ~CZVDDPackage() = default;

  void Reset();
  // data: every byte of the answer so far. Returns length.
  unsigned int Parse(const uint8_t* data, unsigned int length);
  int HasNewBlocks() const { return (m_nExpected >= 1 && m_nCount >= 1 && m_nReady > m_nProcessed) ? 1 : 0; }
  int IsRequested(const CZVDBID* id) const;
  int IsBlockReady(const CZVDBID* id) const;

  _zerva_vi::CVArray<CZVDBID> m_arrIDs;
  int32_t m_nExpected;
  int32_t m_nCount;
  int32_t m_nReady;
  int32_t m_nProcessed;
  // Offsets from the start of the answer (the receive buffer moves while
  // it grows), 0xFFFFFFFF for a block the answer does not carry.
  uint32_t m_nBlockAt[kSatelliteMaxTiles];
  int32_t m_nBlockSize[kSatelliteMaxTiles];

 protected:
  // Where the block count and the block table start (answers of other
  // kinds carry more header words).
  unsigned int m_nCountAt = 4;
  unsigned int m_nTableAt = 8;
};

// The last decoded imagery tiles, oldest first. An evicted tile is only
// retired: a layer may still hold it in the entity set of its current call,
// so retired tiles are freed at the layer's next call (FreeRetired).
// Data thread only.
class CZVDDCache {
 public:
  CZVDDCache() = default;
  ~CZVDDCache() {
    Clear();
    FreeRetired();
  }
  CZVDDCache(const CZVDDCache&) = delete;
  CZVDDCache& operator=(const CZVDDCache&) = delete;

  int SetCapacity(int n) {
    Clear();
    m_nCapacity = n;
    return 1;
  }
  // Retires every tile.
  void Clear();
  int Add(const CZVDBID& id, CZVDBEntiy* entity);
  CZVDBEntiy* Find(const CZVDBID& id);
  void FreeRetired();
  int GetCount() const { return m_arrIDs.GetSize(); }
  int GetRetiredCount() const { return m_arrRetired.GetSize(); }

 private:
  int m_nCapacity = 0;
  _zerva_vi::CVArray<CZVDBID> m_arrIDs;
  _zerva_vi::CVArray<CZVDBEntiy*> m_arrEntities;
  _zerva_vi::CVArray<CZVDBEntiy*> m_arrRetired;
};

}  // namespace _zerva_framework
