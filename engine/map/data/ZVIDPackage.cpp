/*
 * Maps view levels to rows of the traffic grid, and enumerates or orders its tiles through the
 * shared grid helpers. It keeps one reference-counted version map for the process and splits a
 * traffic answer into records while the answer arrives. Each package holds a map reference from
 * construction to destruction. Parse takes the whole answer so far on each call, and it raises
 * shared versions only for records it had not yet seen whole.
 */
#include "engine/map/data/ZVIDPackage.h"

#include <cstring>
#include <mutex>

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;

namespace _zerva_framework {

namespace {

const tagGridRow kRows[kTrafficLevelRows] = {
    {17, 20, 18, 8192, 8192},     {16, 16, 18, 8192, 8192},     {15, 15, 18, 16384, 16384},
    {14, 14, 18, 16384, 16384},   {13, 13, 18, 16384, 16384},   {12, 12, 18, 16384, 16384},
    {11, 11, 18, 16384, 16384},   {10, 10, 18, 16384, 16384},   {9, 9, 15, 131072, 131072},
    {8, 8, 14, 262144, 262144},   {7, 7, 13, 524288, 524288},   {6, 6, 12, 1048576, 1048576},
};

std::mutex g_versionLock;
CZVIDVersionMap* g_versions = nullptr;
int g_versionRefs = 0;

}  // namespace

// Out-of-range rows are clamped rather than refused: row -3 reads row 0 and row 15 reads row 11.
const tagGridRow& TrafficLevelRow(int row) {
  return kRows[row < 0 ? 0 : (row >= kTrafficLevelRows ? kTrafficLevelRows - 1 : row)];
}

int TrafficRowOfLevel(int level) { return ZVDGridRowOfLevel(kRows, kTrafficLevelRows, level); }

int EnumerateTrafficTiles(int level, const CVRect* rect, CVArray<CZVDBID>& ids, int rowShift) {
  return ZVDEnumerateGrid(kRows, kTrafficLevelRows, kZVDataTraffic, kTrafficMaxTiles, level, rect, ids, rowShift);
}

int CompareTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p) {
  return ZVDCompareTileDistance(a, b, p);
}

CZVIDVersionMap* CZVIDVersionMap::Acquire() {
  std::lock_guard<std::mutex> lock(g_versionLock);
  if (!g_versions) g_versions = new CZVIDVersionMap();
  ++g_versionRefs;
  return g_versions;
}

// The map lives while any reference is held; a Release with no reference left changes nothing.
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
  // An equal version is not stored and returns 0, so Raise reports only a strict increase.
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
  // Every refusal still returns length and leaves the earlier counts untouched; a package that
  // requested no tile parses nothing.
  if (!data || m_nRequested < 1 || length < unsigned(kTrafficPackageHeader)) return length;
  char magic[33];
  std::memcpy(magic, data, 32);
  magic[32] = 0;
  // The first 32 bytes, read up to their first nul, must equal the expected magic string, and the
  // format word must be 12.
  if (std::strcmp(magic, "ZERVA") != 0 || TrafficGet16(data + 32) != 12) return length;
  const int32_t count = static_cast<int16_t>(TrafficGet16(data + 36));
  if (count < 0 || count > m_nRequested || count > kTrafficMaxTiles) return length;
  // The offset table of 4 bytes per record must be wholly present: with count 3 that is the first
  // 38 + 12 = 50 bytes.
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
    // The loop stops at the first record not wholly in the bytes; later records wait for the next
    // call, so m_nParsed always counts a prefix.
    if (start + kTrafficRecordHeader > length) break;
    const uint8_t* rec = data + start;
    const uint32_t entries = TrafficGet16(rec + 42);
    // A record is its 44-byte header, then 10 bytes per version entry, then the dynamic and static
    // parts whose lengths sit at header offsets 32 and 36.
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
    // Example: a first call holding records 0 and 1 sets m_nParsed to 2; the next call, holding up
    // to record 3, raises versions only for records 2 and 3.
    if (i + 1 > m_nParsed) m_nParsed = i + 1;
  }
  CZVIDVersionMap::Release();
  return length;
}

}  // namespace _zerva_framework
