/*
 * Lays out the satellite grid, parses imagery answers as they grow, and keeps a small entity
 * cache. An answer starts with a little-endian word that is added to every block offset, then a
 * block count at m_nCountAt and a table of offset and size pairs at m_nTableAt. Parse is called
 * again with every byte received so far; it advances m_nReady over blocks that have fully arrived
 * and leaves m_nProcessed at the old mark, so the caller stores only new blocks. The cache keeps
 * the most recently found entities last and retires evicted ones instead of freeing them.
 */
#include "engine/map/data/ZVDDPackage.h"

#include <cstring>

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;

namespace _zerva_framework {

namespace {

// Row i: level 19 - i, tiles of 128 x 2^i units (256 pixels at that level).
struct SatelliteRows {
  tagGridRow rows[kSatelliteLevelRows];
  SatelliteRows() {
    for (int i = 0; i < kSatelliteLevelRows; ++i) {
      const int level = 19 - i;
      const int32_t size = int32_t(128) << i;
      // Row 0 is level 19 with 128-unit tiles; row 16 is level 3 with tiles of 128 << 16 = 8388608
      // units.
      rows[i] = {level, level, level, size, size};
    }
  }
};
const SatelliteRows kRows;

int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                              (uint32_t(p[3]) << 24));
}

}  // namespace

const tagGridRow& SatelliteLevelRow(int row) {
  // Rows out of range clamp to the first or last row.
  return kRows.rows[row < 0 ? 0 : (row >= kSatelliteLevelRows ? kSatelliteLevelRows - 1 : row)];
}

int EnumerateSatelliteTiles(int level, const CVRect* rect, CVArray<CZVDBID>& ids, int rowShift) {
  return ZVDEnumerateGrid(kRows.rows, kSatelliteLevelRows, kZVDataSatellite, kSatelliteMaxTiles, level, rect, ids,
                          static_cast<int16_t>(rowShift));
}

int CompareSatelliteTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p) {
  return ZVDCompareTileDistance(a, b, p);
}

void CZVDDPackage::Reset() {
  m_arrIDs.SetSize(0, 16);
  m_nExpected = 0;
  m_nCount = 0;
  m_nReady = 0;
  m_nProcessed = 0;
  std::memset(m_nBlockAt, 0, sizeof(m_nBlockAt));
  std::memset(m_nBlockSize, 0, sizeof(m_nBlockSize));
}

unsigned int CZVDDPackage::Parse(const uint8_t* data, unsigned int length) {
  // Nothing is parsed before the table start has arrived or when no tile was asked for.
  if (!data || length < m_nTableAt || m_nExpected < 1) return length;
  const uint32_t d = static_cast<uint32_t>(Get32(data));
  if (d > length) return length;
  // The count is read once per answer and kept for later calls.
  if (m_nCount == 0) m_nCount = Get32(data + m_nCountAt);
  if (m_nCount < 0) {
    m_nCount = 0;
    return length;
  }
  if (m_nCount > m_nExpected || m_nCount > kSatelliteMaxTiles) return length;
  // The sum is computed in 64 bits so a large count cannot wrap; for example, 30 blocks need 8 +
  // 240 = 248 bytes before the table is read.
  if (uint64_t(m_nTableAt) + 8ull * uint64_t(m_nCount) > length) return length;
  for (int i = 0; i < m_nCount; ++i) {
    const int32_t offset = Get32(data + m_nTableAt + 8 * i);
    int32_t size = Get32(data + m_nTableAt + 4 + 8 * i);
    const uint64_t at = uint64_t(d) + uint64_t(offset < 0 ? 0 : offset);
    // A block the answer does not carry has nothing to store, whatever its
    // length says; one that cannot lie in a 32-bit answer neither.
    if (offset < 0 || at > 0xFFFFFFFFull) {
      m_nBlockAt[i] = 0xFFFFFFFFu;
      if (size > 0) size = -1;
    } else {
      m_nBlockAt[i] = static_cast<uint32_t>(at);
    }
    m_nBlockSize[i] = size;
  }
  // processed moves to the old ready mark before ready advances, so the span between the two holds
  // exactly the blocks completed by this call.
  m_nProcessed = m_nReady;
  for (int i = m_nReady; i < m_nCount; ++i) {
    const int32_t size = m_nBlockSize[i];
    // Blocks become ready in table order, and the first one that ends past length stops the scan
    // even if later blocks are complete; a block at 900 of 200 bytes waits until length reaches
    // 1100. Blocks with sizes of zero or less are ready at once.
    if (size > 0 && uint64_t(m_nBlockAt[i]) + uint64_t(size) > length) break;
    m_nReady = i + 1;
  }
  return length;
}

int CZVDDPackage::IsRequested(const CZVDBID* id) const {
  // Only the first m_nExpected ids count as requested.
  const int n = m_nExpected < m_arrIDs.GetSize() ? m_nExpected : m_arrIDs.GetSize();
  for (int i = 0; i < n; ++i)
    if (m_arrIDs[i].IsSameGridTile(id)) return 1;
  return 0;
}

int CZVDDPackage::IsBlockReady(const CZVDBID* id) const {
  const int n = m_nReady < m_arrIDs.GetSize() ? m_nReady : m_arrIDs.GetSize();
  for (int i = 0; i < n; ++i)
    if (m_arrIDs[i].IsSameGridTile(id)) return 1;
  return 0;
}

void CZVDDCache::Clear() {
  for (int i = 0; i < m_arrEntities.GetSize(); ++i)
    if (m_arrEntities[i]) m_arrRetired.Add(m_arrEntities[i]);
  m_arrIDs.SetSize(0, 4);
  m_arrEntities.SetSize(0, 4);
}

void CZVDDCache::FreeRetired() {
  for (int i = 0; i < m_arrRetired.GetSize(); ++i) _zerva_vi::VDelete(m_arrRetired[i]);
  m_arrRetired.SetSize(0, 4);
}

int CZVDDCache::Add(const CZVDBID& id, CZVDBEntiy* entity) {
  // A capacity below 1 accepts nothing and returns 0.
  if (!entity || m_nCapacity < 1) return 0;
  m_arrIDs.Add(id);
  m_arrEntities.Add(entity);
  if (m_arrIDs.GetSize() > m_nCapacity) {
    // On overflow the first entry, which is the oldest, is retired unless it is the entity just
    // added.
    for (int i = 0; i < m_arrIDs.GetSize(); ++i) {
      CZVDBEntiy* old = m_arrEntities[i];
      if (!old || old == entity) continue;
      m_arrRetired.Add(old);
      m_arrIDs.RemoveAt(i);
      m_arrEntities.RemoveAt(i);
      break;
    }
  }
  return 1;
}

CZVDBEntiy* CZVDDCache::Find(const CZVDBID& id) {
  // The search runs newest first; a hit moves to the end, so it becomes the newest and is evicted
  // last.
  for (int i = m_arrIDs.GetSize() - 1; i >= 0; --i) {
    if (!(m_arrIDs[i] == id)) continue;
    CZVDBEntiy* hit = m_arrEntities[i];
    if (i != m_arrIDs.GetSize() - 1) {
      const CZVDBID key = m_arrIDs[i];
      m_arrIDs.RemoveAt(i);
      m_arrEntities.RemoveAt(i);
      m_arrIDs.Add(key);
      m_arrEntities.Add(hit);
    }
    return hit;
  }
  return nullptr;
}

}  // namespace _zerva_framework
