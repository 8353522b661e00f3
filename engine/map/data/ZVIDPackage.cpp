#include "engine/map/data/ZVIDPackage.h"

#include <cstring>
#include <mutex>

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;

namespace _zerva_framework {

namespace {

const tagTrafficLevelRow kRows[kTrafficLevelRows] = {
    {17, 20, 18, 8192, 8192},     {16, 16, 18, 8192, 8192},     {15, 15, 18, 16384, 16384},
    {14, 14, 18, 16384, 16384},   {13, 13, 18, 16384, 16384},   {12, 12, 18, 16384, 16384},
    {11, 11, 18, 16384, 16384},   {10, 10, 18, 16384, 16384},   {9, 9, 15, 131072, 131072},
    {8, 8, 14, 262144, 262144},   {7, 7, 13, 524288, 524288},   {6, 6, 12, 1048576, 1048576},
};

constexpr int64_t kWorldLeft = -33554432;
constexpr int64_t kWorldRight = 33554432;
constexpr int64_t kWorldBottom = -33554432;
constexpr int64_t kWorldTop = 33554432;

int64_t SnapDown(int64_t v, int64_t origin, int64_t step) {
  const int64_t d = v - origin;
  int64_t q = d / step;
  if (d % step != 0 && d < 0) --q;
  return origin + q * step;
}

std::mutex g_versionLock;
CZVIDVersionMap* g_versions = nullptr;
int g_versionRefs = 0;

}  // namespace

const tagTrafficLevelRow& TrafficLevelRow(int row) {
  return kRows[row < 0 ? 0 : (row >= kTrafficLevelRows ? kTrafficLevelRows - 1 : row)];
}

int TrafficRowOfLevel(int level) {
  for (int r = 0; r < kTrafficLevelRows; ++r)
    if (kRows[r].minLevel <= level && level <= kRows[r].maxLevel) return r;
  return -1;
}

int EnumerateTrafficTiles(int level, const CVRect* rect, CVArray<CZVDBID>& ids, int rowShift) {
  if (rect == nullptr || rect->IsRectEmpty()) return 0;
  const int found = TrafficRowOfLevel(level);
  if (found < 0) return 0;
  const int row = found + rowShift;
  if (row < 0 || row > kTrafficLevelRows - 1) return 0;
  const tagTrafficLevelRow& r = kRows[row];
  ids.SetSize(0, kTrafficMaxTiles);
  // Only touching the world's edge is no overlap.
  const int64_t left = rect->left < kWorldLeft ? kWorldLeft : rect->left;
  const int64_t right = rect->right > kWorldRight ? kWorldRight : rect->right;
  const int64_t bottom = rect->bottom < kWorldBottom ? kWorldBottom : rect->bottom;
  const int64_t top = rect->top > kWorldTop ? kWorldTop : rect->top;
  if (left >= right || bottom >= top) return 0;
  const int64_t xs = r.xStep, ys = r.yStep;
  const int64_t startX = SnapDown(left, kWorldLeft, xs), startY = SnapDown(bottom, kWorldBottom, ys);
  for (int64_t y = startY; y < top && ids.GetSize() < kTrafficMaxTiles; y += ys) {
    for (int64_t x = startX; x < right && ids.GetSize() < kTrafficMaxTiles; x += xs) {
      CZVDBID id;
      id.m_nDataType = kZVDataTraffic;
      id.m_nGroup = static_cast<int8_t>(row);
      id.m_nBaseLevel = static_cast<int8_t>(r.minLevel);
      id.m_nCoordLevel = static_cast<int8_t>(r.coordLevel);
      id.m_nLevel = static_cast<int8_t>(rowShift != 0 ? r.maxLevel : level);
      id.m_nReqLevel = static_cast<int8_t>(level);
      id.m_nTileX = static_cast<int32_t>(x / xs);
      id.m_nTileY = static_cast<int32_t>(y / ys);
      id.m_rcBound.SetRect(static_cast<int>(x), static_cast<int>(y + ys), static_cast<int>(x + xs),
                           static_cast<int>(y));
      ids.Add(id);
    }
  }
  return ids.GetSize() > 0 ? 1 : 0;
}

int CompareTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p) {
  if (!a || !b || !p) return 0;
  auto distance = [p](const CZVDBID* id) {
    const CVRect& r = id->m_rcBound;
    const int64_t cx = int64_t(r.left) + ((int64_t(r.right) - r.left) >> 1);
    const int64_t cy = int64_t(r.bottom) + ((int64_t(r.top) - r.bottom) >> 1);
    const int64_t dx = cx - p->x, dy = cy - p->y;
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
  };
  const int64_t da = distance(a), db = distance(b);
  return da < db ? -1 : (db < da ? 1 : 0);
}

CZVIDVersionMap* CZVIDVersionMap::Acquire() {
  std::lock_guard<std::mutex> lock(g_versionLock);
  if (!g_versions) g_versions = new CZVIDVersionMap();
  ++g_versionRefs;
  return g_versions;
}

void CZVIDVersionMap::Release() {
  std::lock_guard<std::mutex> lock(g_versionLock);
  if (g_versionRefs > 0 && --g_versionRefs == 0) {
    delete g_versions;
    g_versions = nullptr;
  }
}

int CZVIDVersionMap::IsStale(int16_t key, uint32_t version) {
  if (!m_mutex.Lock()) return 0;
  const uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(key));
  uint32_t held = 0;
  int stale = 0;
  if (m_map.Lookup(k, held)) {
    stale = held > version ? 1 : 0;
  } else {
    m_map.SetAt(k, version);
  }
  m_mutex.Unlock();
  return stale;
}

int CZVIDVersionMap::Raise(int16_t key, uint32_t version) {
  if (!m_mutex.Lock()) return 0;
  const uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(key));
  uint32_t held = 0;
  int stored = 0;
  if (!m_map.Lookup(k, held) || held < version) {
    m_map.SetAt(k, version);
    stored = 1;
  }
  m_mutex.Unlock();
  return stored;
}

CZVIDPackage::CZVIDPackage() {
  CZVIDVersionMap::Acquire();
  Reset();
}

CZVIDPackage::~CZVIDPackage() { CZVIDVersionMap::Release(); }

void CZVIDPackage::Reset() {
  m_arrIDs.SetSize(0, 16);
  m_nRequested = 0;
  m_nCount = 0;
  m_nParsed = 0;
  m_nPrevParsed = 0;
  m_nAttribute = 0;
  m_nVersion = 0;
  std::memset(m_nRecordAt, 0, sizeof(m_nRecordAt));
  std::memset(m_nTotal, 0, sizeof(m_nTotal));
  std::memset(m_nDynamic, 0, sizeof(m_nDynamic));
  std::memset(m_nStatic, 0, sizeof(m_nStatic));
}

unsigned int CZVIDPackage::Parse(const uint8_t* data, unsigned int length) {
  if (!data || m_nRequested < 1 || length < unsigned(kTrafficPackageHeader)) return length;
  char magic[33];
  std::memcpy(magic, data, 32);
  magic[32] = 0;
  if (std::strcmp(magic, "ZERVA") != 0 || TrafficGet16(data + 32) != 12) return length;
  const int32_t count = static_cast<int16_t>(TrafficGet16(data + 36));
  if (count < 0 || count > m_nRequested || count > kTrafficMaxTiles) return length;
  if (uint64_t(kTrafficPackageHeader) + 4ull * uint64_t(count) > length) return length;
  m_nVersion = 12;
  m_nAttribute = static_cast<int16_t>(TrafficGet16(data + 34));
  m_nCount = count;
  m_nPrevParsed = m_nParsed;
  CZVIDVersionMap* versions = CZVIDVersionMap::Acquire();
  for (int i = 0; i < count; ++i) {
    const int32_t at = static_cast<int32_t>(TrafficGet32(data + kTrafficPackageHeader + 4 * i));
    // Offsets are signed on the wire: one before the table or past the
    // bytes can only be a damaged answer, or the rest is still to come.
    if (at < kTrafficPackageHeader + 4 * count) break;
    const uint64_t start = uint64_t(at);
    if (start + kTrafficRecordHeader > length) break;
    const uint8_t* rec = data + start;
    const uint32_t entries = TrafficGet16(rec + 42);
    const uint64_t head = start + kTrafficRecordHeader + 10ull * entries;
    if (head > length) break;
    const uint32_t dyn = TrafficGet32(rec + 32), stat = TrafficGet32(rec + 36);
    const uint64_t total = uint64_t(kTrafficRecordHeader) + 10ull * entries + TrafficPartLength(dyn) +
                           TrafficPartLength(stat);
    if (start + total > length || total > 0xFFFFFFFFull) break;
    m_nRecordAt[i] = static_cast<uint32_t>(start);
    m_nTotal[i] = static_cast<uint32_t>(total);
    m_nDynamic[i] = dyn;
    m_nStatic[i] = stat;
    // Only a whole record may raise the shared versions: a cut one is not
    // stored and must not make stored records look stale.
    if (i >= m_nParsed) {
      for (uint32_t e = 0; e < entries; ++e) {
        const uint8_t* v = rec + kTrafficRecordHeader + 10 * e;
        versions->Raise(static_cast<int16_t>(TrafficGet16(v)), TrafficGet32(v + 2));
      }
    }
    if (i + 1 > m_nParsed) m_nParsed = i + 1;
  }
  CZVIDVersionMap::Release();
  return length;
}

}  // namespace _zerva_framework
