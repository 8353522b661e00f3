/*
 * Keeps received traffic tile records in two storage components and rebuilds a tile's drawable
 * entity from them on demand. StorePackage takes each record parsed from a service package and
 * writes the whole record into the state store when it has a dynamic part and into the geometry
 * store when it has a static part, stamping it with the receive time. It also notes tiles that
 * came back with neither part. GetEntity reads the geometry from an offline package file or the
 * geometry store and parses it with CZVIDDataTMPEntity::ReadStatic, then lays congestion states on
 * it with ApplyDynamic, which must follow ReadStatic on the same entity. Each store and the
 * empty-tile set is touched only under its own mutex.
 */
#include "engine/map/data/ZVIDDataTMP.h"

#include <cstring>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/map/data/ZVIDDataVMP.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VFile.h"
#include "engine/vi/vsi/VMsg.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVFile;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

// At most this many tile keys go into one request URL; BuildInOrder still records further
// identifiers up to kTrafficMaxTiles.
constexpr int kUrlTiles = 30;

// Owns a block handed out by a store.
// Where the parts of a record lie; 0 when its header or its lengths do not
// fit the bytes (sums in 64 bits).
struct RecordLayout {
  // Count of 10-byte version entries that sit between the fixed header and the dynamic part.
  uint32_t entries = 0;
  // Offsets are measured from the start of the record; the static part starts right where the
  // dynamic part ends.
  uint64_t dynAt = 0, dynLength = 0, statAt = 0, statLength = 0;
  uint32_t dynField = 0, statField = 0;
};

// Fills out from the fixed header: the entry count at 42 and the part fields at 32 and 36. Only
// the dynamic part's start is checked against length; callers check the end of the static part
// themselves. Example: 3 entries put dynAt at kTrafficRecordHeader + 30.
int Layout(const uint8_t* rec, unsigned int length, RecordLayout* out) {
  if (!rec || length < unsigned(kTrafficRecordHeader)) return 0;
  out->entries = TrafficGet16(rec + 42);
  out->dynField = TrafficGet32(rec + 32);
  out->statField = TrafficGet32(rec + 36);
  out->dynAt = uint64_t(kTrafficRecordHeader) + 10ull * out->entries;
  out->dynLength = TrafficPartLength(out->dynField);
  out->statAt = out->dynAt + out->dynLength;
  out->statLength = TrafficPartLength(out->statField);
  return out->dynAt <= length ? 1 : 0;
}

// Creates a data storage component from the registry and returns null when creation fails; the
// constructor keeps that null, and Init and the store users check for it.
IVDataStorageInterface* NewStore() {
  IVInterface* store = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent), CVString(kDataStorageSqliteIID),
                                                     &store) != 0)
    return nullptr;
  return static_cast<IVDataStorageInterface*>(store);
}

}  // namespace

// --- element and entity -------------------------------------------------------

void CZVIDDataTMPElement::Clear() {
  // Each arc is owned by the element and freed here; the arc, base and style arrays run in step,
  // with one entry per arc.
  for (int i = 0; i < m_arrArcs.GetSize(); ++i) _zerva_vi::VDelete(m_arrArcs[i]);
  m_arrArcs.SetSize(0, 16);
  m_arrBase.SetSize(0, 16);
  m_arrStyle.SetSize(0, 16);
  m_nTotal = 0;
}

// The version map acquired here is released in the destructor, so the entity holds it for its
// whole life.
CZVIDDataTMPEntity::CZVIDDataTMPEntity() : m_pVersions(CZVIDVersionMap::Acquire()) {}

CZVIDDataTMPEntity::~CZVIDDataTMPEntity() {
  Clear();
  CZVIDVersionMap::Release();
}

void CZVIDDataTMPEntity::Clear() {
  for (int i = 0; i < m_arrElements.GetSize(); ++i) _zerva_vi::VDelete(m_arrElements[i]);
  m_arrElements.SetSize(0, 8);
  m_versions.RemoveAll();
  m_nTag1 = m_nTag2 = m_nTime = 0;
  m_nBits = 0;
  m_nValidity = 0;
  m_nDynamic = kTrafficNoPart;
  m_rcBound = _zerva_vi::CVRect();
  m_bApplied = 0;
}

// Walks every version entry read from the record; each key is narrowed back to the signed 16-bit
// value it was read as before the shared map compares versions.
int CZVIDDataTMPEntity::HasStaleVersion() {
  _zerva_vi::VPOSITION pos = m_versions.GetStartPosition();
  while (pos) {
    uint32_t key = 0, version = 0;
    m_versions.GetNextAssoc(pos, key, version);
    if (m_pVersions->IsStale(static_cast<int16_t>(key), version)) return 1;
  }
  return 0;
}

// Starts from a cleared entity, and every failure clears it again, so on -1 no partial elements
// remain. The header must carry format 2 at offset 30 and a present, non-zero static part that
// lies fully inside length.
int CZVIDDataTMPEntity::ReadStatic(const uint8_t* rec, unsigned int length) {
  Clear();
  RecordLayout l;
  auto fail = [this]() {
    Clear();
    return -1;
  };
  if (!Layout(rec, length, &l)) return fail();
  m_nTag1 = TrafficGet32(rec);
  m_nBits = TrafficGet16(rec + 4);
  m_nTag2 = TrafficGet32(rec + 6);
  m_nTime = TrafficGet32(rec + 10);
  m_rcBound.left = static_cast<int32_t>(TrafficGet32(rec + 14));
  m_rcBound.bottom = static_cast<int32_t>(TrafficGet32(rec + 18));
  m_rcBound.right = static_cast<int32_t>(TrafficGet32(rec + 22));
  m_rcBound.top = static_cast<int32_t>(TrafficGet32(rec + 26));
  m_nValidity = static_cast<int16_t>(TrafficGet16(rec + 40));
  m_nDynamic = l.dynField;
  if (TrafficGet16(rec + 30) != 2) return fail();
  if (l.statField == 0 || l.statField == kTrafficNoPart) return fail();
  if (l.statAt + l.statLength > length) return fail();
  // Each version entry is 10 bytes: a signed 16-bit key, sign-extended into the map's 32-bit key,
  // and a 32-bit version; the last 4 bytes are not read.
  for (uint32_t e = 0; e < l.entries; ++e) {
    const uint8_t* v = rec + kTrafficRecordHeader + 10 * e;
    m_versions.SetAt(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(TrafficGet16(v)))),
                     TrafficGet32(v + 2));
  }
  const uint8_t* s = rec + l.statAt;
  const uint64_t sl = l.statLength;
  // The static part holds a 16-bit element count and then one 32-bit offset per element, relative
  // to the part's start. Example: 2 elements need at least 2 + 8 = 10 bytes before any body.
  if (sl < 2) return fail();
  const uint32_t n = TrafficGet16(s);
  if (n == 0 || 2ull + 4ull * n > sl) return fail();
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t body = TrafficGet32(s + 2 + 4 * i);
    if (body + 4 > sl) return fail();
    // An element body begins with its group count, followed by one 32-bit group offset per group,
    // relative to the body.
    const uint32_t groups = TrafficGet32(s + body);
    if (body + 4 + 4ull * groups > sl) return fail();
    CZVIDDataTMPElement* el = _zerva_vi::VNew<CZVIDDataTMPElement>(1, __FILE__, __LINE__);
    if (!el) return fail();
    // The element is added before its arcs are read, so a later failure frees it through Clear.
    m_arrElements.Add(el);
    uint32_t total = 0;
    for (uint32_t g = 0; g < groups; ++g) {
      const uint64_t at = body + TrafficGet32(s + body + 4 + 4 * g);
      if (at + 6 > sl) return fail();
      // A group is a 32-bit style base, a signed 16-bit arc count k, then k signed 16-bit byte
      // lengths, then the k point blobs back to back; p walks over the blobs.
      const uint32_t base = TrafficGet32(s + at);
      const int32_t k = static_cast<int16_t>(TrafficGet16(s + at + 4));
      if (k < 0 || at + 6 + 2ull * uint64_t(k) > sl) return fail();
      uint64_t p = at + 6 + 2ull * uint64_t(k);
      for (int32_t j = 0; j < k; ++j) {
        const int32_t len = static_cast<int16_t>(TrafficGet16(s + at + 6 + 2 * j));
        // Zero or negative lengths fail. An element's arc total is capped at 0xFFFF because
        // m_nTotal is 16 bits and ApplyDynamic must match it exactly.
        if (len <= 0 || p + uint64_t(len) > sl || ++total > 0xFFFF) return fail();
        CZVDBGeoBArc* arc = _zerva_vi::VNew<CZVDBGeoBArc>(1, __FILE__, __LINE__);
        if (!arc) return fail();
        el->m_arrArcs.Add(arc);
        // ReadPoints must consume exactly len bytes, otherwise the blob is not taken as one arc.
        if (arc->ReadPoints(s + p, unsigned(len)) != unsigned(len)) return fail();
        arc->m_nSpareWord = base;
        el->m_arrBase.Add(base);
        // The drawn style starts at the group base; ApplyDynamic adds each arc's state to it.
        el->m_arrStyle.Add(base);
        p += uint64_t(len);
      }
    }
    el->m_nTotal = static_cast<uint16_t>(total);
  }
  return 0;
}

// Requires a prior successful ReadStatic on this entity. The record's bounds must equal the
// geometry's bounds, and each element's state count must equal its arc count, so the states index
// the same arcs. Any failure clears the whole entity, geometry included.
int CZVIDDataTMPEntity::ApplyDynamic(const uint8_t* rec, unsigned int length) {
  auto fail = [this]() {
    Clear();
    return -1;
  };
  RecordLayout l;
  if (!Layout(rec, length, &l)) return fail();
  const uint16_t bits = TrafficGet16(rec + 4);
  if (TrafficGet16(rec + 30) != 2 || l.dynField == 0 || l.dynField == kTrafficNoPart) return fail();
  // Only an even width of at most 8 passes here; with the later check, only widths 2 and 4 are
  // decoded.
  if ((bits & 1) != 0 || bits > 8) return fail();
  // The static part's span must fit as well, even though only the dynamic part is read.
  if (l.statAt + l.statLength > length) return fail();
  _zerva_vi::CVRect bound;
  bound.left = static_cast<int32_t>(TrafficGet32(rec + 14));
  bound.bottom = static_cast<int32_t>(TrafficGet32(rec + 18));
  bound.right = static_cast<int32_t>(TrafficGet32(rec + 22));
  bound.top = static_cast<int32_t>(TrafficGet32(rec + 26));
  if (!(bound == m_rcBound)) return fail();
  const uint8_t* d = rec + l.dynAt;
  const uint64_t dl = l.dynLength;
  const int n = m_arrElements.GetSize();
  // The dynamic part holds a 16-bit element count equal to the geometry's, then one 32-bit offset
  // per element, relative to the part's start.
  if (n == 0 || dl < 2 || TrafficGet16(d) != uint32_t(n) || 2ull + 4ull * n > dl) return fail();
  m_nBits = bits;
  m_nTag2 = TrafficGet32(rec + 6);
  m_nTime = TrafficGet32(rec + 10);
  // Checked after the header fields are taken, against the version entries kept from ReadStatic.
  if (HasStaleVersion()) return fail();
  if (bits != 2 && bits != 4) return fail();
  // States are packed high bits first. Example with width 2: perByte is 4 and mask is 3, so arc j
  // = 5 sits in byte 1 at shift 8 - 2 * 2 = 4.
  const int perByte = 8 / bits;
  const uint32_t mask = (1u << bits) - 1;
  for (int i = 0; i < n; ++i) {
    CZVIDDataTMPElement* el = m_arrElements[i];
    const uint64_t at = TrafficGet32(d + 2 + 4 * i);
    if (at + 2 > dl) return fail();
    const uint32_t total = TrafficGet16(d + at);
    if (total != el->m_nTotal) return fail();
    // Rounded up to whole bytes: 5 states at 2 bits need 2 bytes.
    const uint64_t bytes = (uint64_t(total) + perByte - 1) / perByte;
    if (at + 2 + bytes > dl) return fail();
    const uint8_t* states = d + at + 2;
    for (uint32_t j = 0; j < total; ++j) {
      const int shift = 8 - bits * int(j % perByte + 1);
      const uint32_t state = (states[j / perByte] >> shift) & mask;
      // Each style is rebuilt from its base, so a newer state set replaces the earlier one instead
      // of adding to it.
      el->m_arrStyle[int(j)] = el->m_arrBase[int(j)] + state;
    }
  }
  m_bApplied = 1;
  return 0;
}

// --- temp store ---------------------------------------------------------------

CZVIDDataTMP::CZVIDDataTMP() {
  // The mutexes exist before any method can lock them. Either store may stay null when its
  // component cannot be created, and Init then returns 0.
  m_idxMutex.Create();
  m_datMutex.Create();
  m_emptyMutex.Create();
  m_pIdx = NewStore();
  m_pDat = NewStore();
}

CZVIDDataTMP::~CZVIDDataTMP() {
  if (m_pIdx) m_pIdx->Release();
  if (m_pDat) m_pDat->Release();
  m_pIdx = m_pDat = nullptr;
}

void CZVIDDataTMP::Reset() {
  m_strRoot = CVString();
  m_strPast = CVString();
  m_pAggregator = nullptr;
  m_pBuffer = nullptr;
  m_pCache = nullptr;
}

int CZVIDDataTMP::Init(const CVString& tempRoot, const CVString& oldTemp, CZVDCConfig* aggregator, CVBuffer* buffer,
                       CZVIDCache* cache, int memCount, int fileCount, int sizeLimit) {
  // Every dependency and both stores are required; on failure nothing is set.
  if (tempRoot.IsEmpty() || !aggregator || !buffer || !cache || !m_pIdx || !m_pDat) return 0;
  m_strRoot = tempRoot;
  // A trailing slash lets file names be appended directly; tempRoot is non-empty here, so its last
  // character exists.
  if (m_strRoot.GetAt(m_strRoot.GetLength() - 1) != u'/') m_strRoot += CVString(u"/");
  m_strPast = oldTemp;
  if (!m_strPast.IsEmpty() && m_strPast.GetAt(m_strPast.GetLength() - 1) != u'/') m_strPast += CVString(u"/");
  m_pAggregator = aggregator;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(m_strRoot.GetData())) CVFile::CreateDirectory(m_strRoot.GetData());
  {
    CVMutexLock lock(m_idxMutex);
    // The state store opens with no folder or name, in fifo mode with a count of 500; if that
    // fails, the geometry store is not opened.
    if (!m_pIdx->Open(CVString(), CVString(), CVString(u"fifo"), 500, 0, 0)) return 0;
  }
  CVMutexLock lock(m_datMutex);
  // The geometry store lives under the temp root as ITTempdat, with the caller's memory, file and
  // size limits.
  return m_pDat->Open(m_strRoot, CVString(u"ITTempdat"), CVString(u"fifo"), memCount, fileCount, sizeLimit) ? 1 : 0;
}

int CZVIDDataTMP::SetOfflinePackages(CZVIDDataVMP* vmp) {
  if (!vmp) return 0;
  m_pVmp = vmp;
  return 1;
}

int CZVIDDataTMP::Command(int code) {
  switch (code) {
    // 400 returns the number of entries in the geometry store.
    case 400: {
      CVMutexLock lock(m_datMutex);
      return m_pDat ? m_pDat->GetSize() : 0;
    }
    // 401 empties the geometry store and the empty-tile set. It also deletes the temp files in the
    // previous temp folder when that folder differs from the current one.
    case 401: {
      if (m_pDat) {
        CVMutexLock lock(m_datMutex);
        m_pDat->RemoveAll();
      }
      {
        CVMutexLock lock(m_emptyMutex);
        m_empty.clear();
      }
      if (!m_strPast.IsEmpty() && m_strPast != m_strRoot) {
        for (const char16_t* name : {u"ITTempidx.tmp", u"ITTempdat.tmp"}) {
          CVString path = m_strPast;
          path += CVString(name);
          CVFile::Remove(path.GetData());
        }
      }
      return 1;
    }
    // 405 commits the geometry store, waiting at most 2000 for its mutex; it returns 0 when the
    // lock is not obtained.
    case 405: {
      if (!m_pDat || !m_datMutex.Lock(2000)) return 0;
      const int rc = m_pDat->Commit();
      m_datMutex.Unlock();
      return rc;
    }
    default:
      return 0;
  }
}

int CZVIDDataTMP::ReadStored(int dynamicStore, const CVString& key, CVBuffer& out) {
  // A non-zero dynamicStore selects the state store and zero the geometry store; the matching
  // mutex is held through the read and the copy.
  IVDataStorageInterface* store = dynamicStore ? m_pIdx : m_pDat;
  CVMutexLock lock(dynamicStore ? m_idxMutex : m_datMutex);
  CVStoreBytes rec;
  // A missing key and a zero-length record both return 0 and leave out untouched.
  if (!store || !store->GetData(key, rec.data, rec.length) || !rec.data || rec.length < 1) return 0;
  unsigned char* p = out.Allocate(unsigned(rec.length));
  if (!p) return 0;
  std::memcpy(p, rec.data, unsigned(rec.length));
  out.SetLength(unsigned(rec.length));
  return 1;
}

int CZVIDDataTMP::WriteStored(int dynamicStore, const CVString& key, const void* bytes, int length) {
  IVDataStorageInterface* store = dynamicStore ? m_pIdx : m_pDat;
  CVMutexLock lock(dynamicStore ? m_idxMutex : m_datMutex);
  if (!store) return 0;
  // Removed first so the new bytes replace any record under the key.
  store->Remove(key);
  return store->SetData(key, bytes, length);
}

// Writes one tile record into the given store under its mutex, replacing any earlier one. Both
// stores keep the full record, and readers find their part with Layout. Bytes 10 to 13, which
// ReadStatic reads as the record time, are set to now when the record is long enough.
int CZVIDDataTMP::StoreRecord(IVDataStorageInterface* store, _zerva_vi::CVMutex& mutex, const CVString& key,
                              const uint8_t* record, uint32_t length, uint32_t partLength, uint32_t now) {
  CVMutexLock lock(mutex);
  if (partLength == 0) {
    // The server's "unchanged": only the stored record's time moves.
    CVStoreBytes rec;
    // Without an earlier record there is nothing to refresh, and 0 is returned.
    if (!store->GetData(key, rec.data, rec.length) || !rec.data) return 0;
    if (rec.length >= 14) TrafficPut32(rec.data + 10, now);
    store->Remove(key);
    return store->SetData(key, rec.data, rec.length);
  }
  // Copied so the time can be stamped without altering the package bytes.
  CVBuffer copy;
  unsigned char* c = copy.Allocate(length);
  if (!c) return 0;
  std::memcpy(c, record, length);
  if (length >= 14) TrafficPut32(c + 10, now);
  store->Remove(key);
  return store->SetData(key, c, int(length));
}

// The records this call newly parsed lie between m_nPrevParsed and m_nParsed, each filed under its
// traffic level key. Returns -1 when a store is missing or the package adds no record, and 0 when
// no store write succeeded. Otherwise it posts one traffic message for the whole package and
// returns 1.
int CZVIDDataTMP::StorePackage(const uint8_t* bytes, unsigned int length) {
  if (!m_pIdx || !m_pDat) return -1;
  m_package.Parse(bytes, length);
  if (!m_package.HasNewRecords()) return -1;
  const uint32_t now = _zerva_vi::GetUnixTime();
  int stored = 0;
  for (int i = m_package.m_nPrevParsed; i < m_package.m_nParsed; ++i) {
    // An index past the identifier list stops with -1; earlier records stay stored, but no message
    // is posted.
    if (i >= m_package.m_arrIDs.GetSize()) return -1;
    CVString key;
    m_package.m_arrIDs[i].GetTrafficLevelKey(key);
    const uint8_t* rec = bytes + m_package.m_nRecordAt[i];
    const uint32_t total = m_package.m_nTotal[i];
    const uint32_t dyn = m_package.m_nDynamic[i], stat = m_package.m_nStatic[i];
    {
      const std::u16string k(reinterpret_cast<const char16_t*>(key.GetData()), size_t(key.GetLength()));
      CVMutexLock lock(m_emptyMutex);
      // Both parts absent marks the tile as answered empty; any part present clears that mark.
      if (dyn == kTrafficNoPart && stat == kTrafficNoPart) {
        m_empty.insert(k);
      } else {
        m_empty.erase(k);
      }
    }
    if (dyn != kTrafficNoPart && StoreRecord(m_pIdx, m_idxMutex, key, rec, total, dyn, now)) stored = 1;
    if (stat != kTrafficNoPart) {
      if (StoreRecord(m_pDat, m_datMutex, key, rec, total, stat, now)) stored = 1;
      // A positive static length is new geometry from the service, so the offline packages are
      // told in case one of their files served this key.
      if (stat > 0 && m_pVmp) m_pVmp->KeyRefreshed(key);
    }
  }
  if (!stored) return 0;
  _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, kDataEventTraffic, 0, nullptr);
  return 1;
}

int CZVIDDataTMP::IsAnsweredEmpty(const CZVDBID& id) {
  CVString key;
  id.GetTrafficLevelKey(key);
  const std::u16string k(reinterpret_cast<const char16_t*>(key.GetData()), size_t(key.GetLength()));
  CVMutexLock lock(m_emptyMutex);
  return m_empty.count(k) ? 1 : 0;
}

// Walks ids forwards, or backwards when reverse is set, skips nulls and copies up to
// kTrafficMaxTiles of them into outIDs. Only the first kUrlTiles copied also get their traffic key
// appended to keys, joined by "|". Example: 40 non-null ids under a large enough cap give 40
// identifiers but only 30 keys. keys is appended to, so callers pass it empty.
int CZVIDDataTMP::BuildInOrder(const CZVDBID* const* ids, int count, int reverse, CVArray<CZVDBID>& outIDs,
                               CVString& keys) {
  outIDs.SetSize(0, 16);
  for (int n = 0; n < count && outIDs.GetSize() < kTrafficMaxTiles; ++n) {
    const CZVDBID* id = ids[reverse ? count - 1 - n : n];
    if (!id) continue;
    if (outIDs.GetSize() < kUrlTiles) {
      CVString k;
      id->GetTrafficKey(k);
      if (!keys.IsEmpty()) keys += CVString(u"|");
      keys += k;
    }
    outIDs.Add(*id);
  }
  return outIDs.GetSize() > 0 ? 1 : 0;
}

// Returns 0 for no ids, no usable id or a URL that cannot be built.
int CZVIDDataTMP::BuildRequest(CZVDBID** ids, int count, CVArray<CZVDBID>& outIDs, CZVDBMission& out) {
  if (!ids || count < 1) return 0;
  CVString keys;
  if (!BuildInOrder(ids, count, 1, outIDs, keys)) return 0;
  CZVDUrlBuilder builder;
  out.Clear();
  if (!builder.BuildVtra(out.m_strUrl, keys, CVString(u"12"))) return 0;
  out.m_nType = kMissionTrafficTiles;
  out.m_strName = CVString(u"ITSBack");
  return 1;
}

int CZVIDDataTMP::BuildRequest(const CVArray<CZVDBID>& ids, CVArray<CZVDBID>& outIDs, CZVDBMission& out) {
  CVArray<CZVDBID*> list;
  // BuildInOrder only reads through these pointers, storing each identifier into outIDs.
  for (int i = 0; i < ids.GetSize(); ++i) list.Add(const_cast<CZVDBID*>(&ids[i]));
  CVString keys;
  if (list.GetSize() < 1 || !BuildInOrder(list.GetData(), list.GetSize(), 0, outIDs, keys)) return 0;
  CZVDUrlBuilder builder;
  out.Clear();
  if (!builder.BuildVtra(out.m_strUrl, keys, CVString(u"12"))) return 0;
  out.m_nType = kMissionTrafficTiles;
  out.m_strName = CVString(u"ITSBack");
  return 1;
}

int CZVIDDataTMP::BuildHistoryRequest(const CVArray<CZVDBID>& ids, uint32_t week, uint32_t hour,
                                      CVArray<CZVDBID>& outIDs, CZVDBMission& out) {
  CVArray<CZVDBID*> list;
  for (int i = 0; i < ids.GetSize(); ++i) list.Add(const_cast<CZVDBID*>(&ids[i]));
  CVString keys;
  if (list.GetSize() < 1 || !BuildInOrder(list.GetData(), list.GetSize(), 0, outIDs, keys)) return 0;
  CZVDUrlBuilder builder;
  out.Clear();
  if (!builder.BuildHisVtra(out.m_strUrl, int(week), int(hour), keys, CVString(u"12"))) return 0;
  out.m_nType = kMissionTrafficTiles;
  out.m_strName = CVString(u"ITSBack");
  return 1;
}

// Returns null when a store is missing or when no geometry is found or parsed; the caller owns the
// result. The geometry comes from the offline package when it has the key, otherwise from the
// geometry store, and the states are laid on it afterwards.
CZVDBEntiy* CZVIDDataTMP::GetEntity(const CZVDBID& id) {
  if (!m_pIdx || !m_pDat) return nullptr;
  CVString key;
  id.GetTrafficLevelKey(key);
  CVBuffer statRec;
  int fromFile = 0;
  if (m_pVmp) {
    uint8_t* bytes = nullptr;
    unsigned int length = 0;
    // The reader allocates the block, and it is freed here after copying.
    if (m_pVmp->ReadStaticRecord(key, &bytes, &length) && bytes) {
      unsigned char* p = statRec.Allocate(length);
      if (p) {
        std::memcpy(p, bytes, length);
        statRec.SetLength(length);
        fromFile = 1;
      }
      _zerva_vi::CVMem::Deallocate(bytes);
    }
  }
  if (!fromFile && !ReadStored(0, key, statRec)) return nullptr;
  CZVIDDataTMPEntity record;
  // A stored record that does not parse is removed from the geometry store; a block from a package
  // file is left alone.
  if (record.ReadStatic(statRec.GetData(), statRec.GetLength()) != 0) {
    if (!fromFile) {
      CVMutexLock lock(m_datMutex);
      m_pDat->Remove(key);
    }
    return nullptr;
  }
  CZVDBEntiy* e = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  if (!e) return nullptr;
  e->SetID(id);
  CZVDBID& eid = e->GetID();
  eid.m_nNum3 = record.m_nTag1;

  CVBuffer dynRec;
  const int haveDyn = ReadStored(1, key, dynRec);
  const int64_t now = _zerva_vi::GetUnixTime();
  const uint32_t ownTime = record.m_nTime;
  // A geometry record refreshed by an "unchanged" answer carries the new
  // time but its old states: newer states in "ITTempidx" win.
  const int idxNewer = haveDyn && dynRec.GetLength() >= 14 && TrafficGet32(dynRec.GetData() + 10) >= ownTime;
  const int ownDyn = record.m_nDynamic != 0 && record.m_nDynamic != kTrafficNoPart;
  // The record's own states are used only when it has a dynamic part, no newer state record
  // exists, it is still within its validity and none of its versions is stale. Example: time 1000,
  // validity 300 and now 1250 pass, since 1000 >= 950; with now 1400 the state store is used
  // instead.
  if (ownDyn && !idxNewer && int64_t(ownTime) >= now - record.m_nValidity && !record.HasStaleVersion()) {
    // When the own states fail to apply, the entity comes back with its identifier only and no
    // layers.
    if (record.ApplyDynamic(statRec.GetData(), statRec.GetLength()) != 0) return e;
  } else {
    // On this path the version fields stay zero unless states are applied below.
    eid.m_nVersion = eid.m_nNum2 = eid.m_nNum4 = 0;
    if (!haveDyn) return e;
    // A state record that does not fit the geometry is dropped from the state store, and the
    // entity comes back without layers.
    if (record.ApplyDynamic(dynRec.GetData(), dynRec.GetLength()) != 0) {
      CVMutexLock lock(m_idxMutex);
      m_pIdx->Remove(key);
      return e;
    }
  }
  // Reached only after a set of states was applied.
  eid.m_nVersion = record.m_nTime;
  eid.m_nNum2 = record.m_nTag2;
  eid.m_nNum4 = static_cast<uint32_t>(record.m_nValidity);
  // One arc layer per element, with each arc added under the style computed by ApplyDynamic.
  for (int i = 0; i < record.m_arrElements.GetSize(); ++i) {
    const CZVIDDataTMPElement* el = record.m_arrElements[i];
    CZVDBGeoLayer layer;
    layer.SetKind(kGeoArc);
    for (int j = 0; j < el->m_arrArcs.GetSize(); ++j) layer.AddObjectCopy(kGeoArc, el->m_arrStyle[j], el->m_arrArcs[j]);
    e->AddLayerCopy(&layer);
  }
  return e;
}

}  // namespace _zerva_framework
