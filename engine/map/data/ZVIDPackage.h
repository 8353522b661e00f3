#pragma once
// Traffic tiles on the wire: which tiles of the traffic grid cover a view,
// the nearest-first order, the buffer that splits a traffic answer into tile
// records while it arrives, the process-wide map of record versions, and the
// bounded list that owns the last traffic entities handed out.
#include <cstdint>

#include "engine/map/data/ZVDBID.h"
#include "engine/map/data/ZVDGridTiles.h"
#include "engine/map/data/ZVMDCache.h"
#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

constexpr int kTrafficMaxTiles = 400;
constexpr int kTrafficRecordHeader = 44;
constexpr int kTrafficPackageHeader = 38;
constexpr uint32_t kTrafficNoPart = 0xFFFFFFFFu;

constexpr int kTrafficLevelRows = 12;
const tagGridRow& TrafficLevelRow(int row);
// Row of a view level, -1 when none.
int TrafficRowOfLevel(int level);

// 1 when at least one identifier was produced (at most 400, bottom row
// first, left to right).
int EnumerateTrafficTiles(int level, const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids, int rowShift);
// -1 when a's bound centre is strictly nearer to p, 1 when b's is, else 0.
int CompareTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p);

// Little-endian readers shared by the traffic parsers.
inline uint16_t TrafficGet16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t TrafficGet32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void TrafficPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// A length field of a record: "none" counts as 0.
inline uint64_t TrafficPartLength(uint32_t v) { return v == kTrafficNoPart ? 0 : v; }

// Which versioned parts of the traffic data are newer than others; shared
// by every package buffer and parsed record of the process.
class CZVIDVersionMap {
 public:
  // The process's map, made on the first acquisition; every Acquire is
  // paired with one Release, the last one destroys it.
  static CZVIDVersionMap* Acquire();
  static void Release();

  // 1 when the key holds a greater version; an absent key takes this one.
  int IsStale(int16_t key, uint32_t version);
  // 1 when stored (absent key or smaller version).
  int Raise(int16_t key, uint32_t version);

 private:
  CZVIDVersionMap() { m_mutex.Create(); }
  _zerva_vi::CVMapULongToULong m_map{10};
  _zerva_vi::CVMutex m_mutex;
};

class CZVIDPackage {
 public:
  CZVIDPackage();
  ~CZVIDPackage();
  CZVIDPackage(const CZVIDPackage&) = delete;
  CZVIDPackage& operator=(const CZVIDPackage&) = delete;

  void Reset();
  // data: every byte of the answer so far. Returns length.
  unsigned int Parse(const uint8_t* data, unsigned int length);
  int HasNewRecords() const {
    return (m_nRequested >= 1 && m_nCount >= 1 && m_nRequested == m_arrIDs.GetSize() && m_nParsed > m_nPrevParsed)
               ? 1
               : 0;
  }

  _zerva_vi::CVArray<CZVDBID> m_arrIDs;
  int32_t m_nRequested;
  int32_t m_nCount;
  int32_t m_nParsed;
  int32_t m_nPrevParsed;
  int32_t m_nAttribute;
  uint16_t m_nVersion;
  // Offsets from the start of the answer (the receive buffer moves while it
  // grows) and the three lengths of each record.
  uint32_t m_nRecordAt[kTrafficMaxTiles];
  uint32_t m_nTotal[kTrafficMaxTiles];
  uint32_t m_nDynamic[kTrafficMaxTiles];
  uint32_t m_nStatic[kTrafficMaxTiles];
};

// The last traffic entities handed out: the same bounded list as the vector
// cache.
class CZVIDCache : public CZVMDCache {};

}  // namespace _zerva_framework
