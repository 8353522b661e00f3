/*
 * Keeps decoded vector tiles in a temp store and fetches missing ones over one HTTP client.
 * RequestTiles puts up to 30 tile keys into one URL and records every id it takes in the package.
 * Each data event reaches OnData, which appends to the receive buffer and reparses it whole, and
 * StorePackage then writes each newly completed block. When the answer announced fewer blocks than
 * were taken, RequestRest asks for the rest from inside the data event. The storage mutex is taken
 * after the request mutex wherever both are held.
 */
#include "engine/map/data/ZVMDDataTMP.h"

#include <zlib.h>

#include <cstring>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VMsg.h"

using _zerva_vi::CVBuffer;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

// A stored record starts with a 16-byte header of four little-endian words: the stamp, the format
// word (this value), the unpacked length, and the packed length, which is 0 when the body is not
// compressed.
constexpr uint32_t kFormat = 1000;
// Only this many keys go into one URL; ids taken beyond it stay in the package for RequestRest.
constexpr int kUrlTiles = 30;

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

CZVMDDataTMP::CZVMDDataTMP() { m_requestMutex.Create(); }

CZVMDDataTMP::~CZVMDDataTMP() { DropClient(false); }

int CZVMDDataTMP::Init(const CVString& rootFolder, const CVString& pastFolder, CZVDCConfig* aggregator,
                       CVBuffer* buffer, CZVMDCache* cache, int memCount, int fileCount, int tmpMax) {
  if (rootFolder.IsEmpty() || !aggregator || !buffer || !cache || m_nKind != 1) return 0;
  if (!m_pStore || !m_pClient) return 0;
  m_pAggregator = aggregator;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!OpenStore(rootFolder, pastFolder, u"DTTempdat", memCount, fileCount, tmpMax)) return 0;
  m_pClient->SetKeepAlive(1);
  m_pClient->SetRequestType(14);
  m_pClient->SetTimeOut(10000);
  m_pClient->SetRangeMode(1, 20480);
  m_pClient->SetUseGzip(0);
  m_pClient->AttachHttpEventObserver(this);
  _zerva_vi::CVMutexLock lock(m_requestMutex);
  m_nSerial = 0;
  m_nState = -1;
  return 1;
}

uint32_t CZVMDDataTMP::CurrentStamp() const {
  // The stamp every fresh record must reach is the data version the aggregator holds, or 0 without
  // an aggregator.
  return m_pAggregator ? static_cast<uint32_t>(m_pAggregator->m_version.GetHeld(kVerData)) : 0;
}

unsigned int CZVMDDataTMP::GetSerial() {
  _zerva_vi::CVMutexLock lock(m_requestMutex);
  return m_nSerial;
}

int CZVMDDataTMP::GetExpected() {
  _zerva_vi::CVMutexLock lock(m_requestMutex);
  return m_package.m_nExpected;
}

int CZVMDDataTMP::Command(int command, void* in) {
  switch (command) {
    case 300:
      if (!in) return 0;
      m_nStampCheck = *static_cast<int32_t*>(in);
      return 1;
    case 301:
      return StoreSize();
    case 302: {
      {
        _zerva_vi::CVMutexLock lock(m_requestMutex);
        // Its complete blocks are gone with the store: forget them too, or
        // the next request would pass over them.
        m_package.Reset();
        m_bRestPending = 0;
      }
      ClearStore();
      if (HasPastFolder() && m_nKind != 1) return 0;
      RemovePastFiles({u"DTTempidx.tmp", u"DTTempdat.tmp", u"DTTempdat.sdb"});
      return 1;
    }
    case 303:
      return CommitStore();
    default:
      return 0;
  }
}

int CZVMDDataTMP::HasTile(CZVDBID* id) {
  if (!id || !m_pStore || m_nKind != 1) return 0;
  CVString key;
  id->GetVectorGroupKey(key);
  _zerva_vi::CVMutexLock lock(m_storageMutex);
  // With the stamp check off, existence alone counts, so even an outdated record is reported
  // present.
  if (m_nStampCheck == 0) return m_pStore->IsExist(key) ? 1 : 0;
  CVStoreBytes rec;
  if (!m_pStore->GetData(key, rec.data, rec.length) || !rec.data) return 0;
  // The one-byte empty marker and other short records count as present without further checks.
  if (rec.length < 16) return 1;
  const uint8_t* p = rec.data;
  if (Get32(p + 4) != kFormat) {
    m_pStore->Remove(key);
    return 0;
  }
  const uint32_t stamp = Get32(p), u = Get32(p + 8), packed = Get32(p + 12);
  if (u > kVectorMaxUnpacked) {
    m_pStore->Remove(key);
    return 0;
  }
  // A usable record is either unpacked or packed smaller than its unpacked size. Example: stamp 5
  // against current 7 sets id->m_nVersion to 5 and reports the tile absent, so it is asked for
  // again. Unusable records give 0 but stay stored.
  if (u != 0 && !(packed != 0 && packed >= u)) {
    if (stamp >= CurrentStamp()) return 1;
    id->m_nVersion = stamp;
    return 0;
  }
  return 0;
}

CZVDBEntiy* CZVMDDataTMP::ReadTile(const CZVDBID* id) {
  if (!id || !m_pStore || m_nKind != 1) return nullptr;
  CVString key;
  id->GetVectorGroupKey(key);
  CVStoreBytes rec;
  {
    _zerva_vi::CVMutexLock lock(m_storageMutex);
    if (!m_pStore->GetData(key, rec.data, rec.length) || !rec.data) return nullptr;
  }
  CZVDBEntiy* e = nullptr;
  // Only a damaged record is removed; an unusable one stays, and the caller gets null in both
  // cases.
  if (DecodeRecord(rec.data, rec.length, *id, &e) == kRecordDamaged) {
    _zerva_vi::CVMutexLock lock(m_storageMutex);
    m_pStore->Remove(key);
  }
  return e;
}

int CZVMDDataTMP::DecodeRecord(const uint8_t* p, int length, const CZVDBID& id, CZVDBEntiy** out) {
  *out = nullptr;
  if (!p || length < 1) return kRecordUnusable;
  // One zero byte is the marker StorePackage writes for a tile answered as empty; it becomes an
  // entity flagged empty.
  if (length == 1 && p[0] == 0) {
    CZVDBEntiy* e = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
    if (!e) return kRecordUnusable;
    e->SetID(id);
    e->m_nEmpty = 1;
    *out = e;
    return kRecordOk;
  }
  if (length < 16) return kRecordUnusable;
  const uint32_t u = Get32(p + 8), packed = Get32(p + 12);
  const uint64_t payload = packed != 0 ? packed : u;
  // Example: packed 300 with unpacked 1000 needs at least 316 bytes; unpacked 1000 alone needs
  // 1016.
  if (uint64_t(length) < 16 + payload) return kRecordUnusable;
  if (Get32(p + 4) != kFormat || u == 0) return kRecordUnusable;
  if (packed != 0 && packed >= u) return kRecordUnusable;
  // From here on a failure means the header or body is inconsistent, which ReadTile answers by
  // removing the record.
  if (u > kVectorMaxUnpacked) return kRecordDamaged;
  const uint8_t* body = p + 16;
  CVBuffer unpacked;
  if (packed != 0) {
    unsigned char* buf = unpacked.Allocate(u);
    if (!buf) return kRecordUnusable;
    uLongf outLen = u;
    if (uncompress(buf, &outLen, body, packed) != Z_OK || outLen != u) return kRecordDamaged;
    body = buf;
  }
  CZVDBEntiy* e = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  if (!e) return kRecordUnusable;
  e->SetID(id);
  if (e->Read(body, u, kFormat) != u) {
    _zerva_vi::VDelete(e);
    return kRecordDamaged;
  }
  *out = e;
  return kRecordOk;
}

int CZVMDDataTMP::MakeKeys(const CZVDBID* id, CVString& c, CVString& v) {
  return (id->GetVectorKey(c) && id->GetVersionKey(v) && !c.IsEmpty() && !v.IsEmpty()) ? 1 : 0;
}

int CZVMDDataTMP::Send(const CVString& url) {
  // Called with the request mutex held.
  RestartReceive();
  // The serial is the request id, so OnData drops any event that carries an older one.
  return m_pClient->RequestGet(url, m_nSerial, 1, 1);
}

int CZVMDDataTMP::RequestTiles(CZVDBID** ids, int count) {
  if (!ids || count < 1 || m_nKind != 1 || !m_pClient) return 0;
  _zerva_vi::CVArray<CZVDBID> taken;
  CVString cList, vList;
  {
    _zerva_vi::CVMutexLock lock(m_requestMutex);
    bool any = false;
    for (int i = 0; i < count && !any; ++i)
      if (ids[i] && !m_package.IsRequested(ids[i])) any = true;
    if (!any) return 0;
    // Asked again when the pause after unanswered requests is over.
    if (!m_pacer.MayAsk()) return 0;
    // Ids are taken from last to first, skipping those whose block is ready. Every taken id is
    // expected, though only the first 30 go into this URL. Example: 45 taken ids give a URL of 30
    // and an expected count of 45.
    for (int i = count - 1; i >= 0 && taken.GetSize() < kVectorMaxTiles; --i) {
      if (!ids[i] || m_package.IsBlockReady(ids[i])) continue;
      CVString c, v;
      if (!MakeKeys(ids[i], c, v)) continue;
      if (taken.GetSize() < kUrlTiles) {
        if (!cList.IsEmpty()) {
          cList += CVString(u",");
          vList += CVString(u",");
        }
        cList += c;
        vList += v;
      }
      taken.Add(*ids[i]);
    }
  }
  if (taken.GetSize() == 0) return 0;
  CVString url;
  CZVDUrlBuilder builder;
  if (!builder.BuildVUnit(url, cList, vList)) return 0;
  _zerva_vi::CVMutexLock lock(m_requestMutex);
  m_bRetried = 0;
  m_bRestPending = 0;
  ++m_nSerial;
  m_nState = 7;
  m_package.Reset();
  m_package.m_arrIDs.Copy(taken);
  m_package.m_nExpected = taken.GetSize();
  if (!Send(url)) {
    // A failed send leaves no package, so its tiles no longer count as requested, and the pacer is
    // not told of a send.
    m_package.Reset();
    return 0;
  }
  m_pacer.Sent();
  return 1;
}

int CZVMDDataTMP::RequestRest() {
  // Called with the request mutex held.
  _zerva_vi::CVArray<CZVDBID> rest;
  CVString cList, vList;
  // The rest is the taken ids from the first incomplete block onwards, bounded by the expected
  // count. Example: 45 expected with 30 complete gives ids 30 to 44.
  const int end = m_package.m_nExpected < m_package.m_arrIDs.GetSize() ? m_package.m_nExpected
                                                                        : m_package.m_arrIDs.GetSize();
  for (int i = m_package.m_nComplete; i < end; ++i) {
    CVString c, v;
    if (!MakeKeys(&m_package.m_arrIDs[i], c, v)) continue;
    if (rest.GetSize() < kUrlTiles) {
      if (!cList.IsEmpty()) {
        cList += CVString(u",");
        vList += CVString(u",");
      }
      cList += c;
      vList += v;
    }
    rest.Add(m_package.m_arrIDs[i]);
  }
  if (rest.GetSize() == 0) return 0;
  CVString url;
  CZVDUrlBuilder builder;
  if (!builder.BuildVUnit(url, cList, vList)) return 0;
  m_bRetried = 0;
  m_bRestPending = 0;
  ++m_nSerial;
  m_nState = 7;
  m_package.Reset();
  m_package.m_arrIDs.Copy(rest);
  m_package.m_nExpected = rest.GetSize();
  if (!Send(url)) {
    m_package.Reset();
    return 0;
  }
  m_pacer.Sent();
  return 1;
}

int CZVMDDataTMP::OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                              _zerva_vi::tagHttpEventInfo* info) {
  if (event < 1002 || event > 1011 || !m_pAggregator) return 1;
  switch (event) {
    case 1004:
    case 1005:
    case 1006:
    case 1011: {
      _zerva_vi::CVMutexLock lock(m_requestMutex);
      // A late failure of a replaced request must not drop the current one.
      if (!info || info->requestId == m_nSerial) FailRequest();
      break;
    }
    case 1002:
    case 1003:
      // Both data events go to OnData, and 1003 marks the answer finished; without info the data
      // is dropped.
      if (info) OnData(data, length, info->requestId, event == 1003, client ? client->GetResponseCode() : 0);
      break;
    case 1008: {
      _zerva_vi::CVMutexLock lock(m_requestMutex);
      if (m_bRetried == 0 && client) {
        m_bRetried = 1;
        client->m_bRangeInQuery = 1;
        client->RepeatRequest(0, 0);
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

int CZVMDDataTMP::OnData(const void* data, unsigned int length, unsigned int requestId, bool finished,
                         int status) {
  _zerva_vi::CVMutexLock lock(m_requestMutex);
  if (requestId != m_nSerial) return -1;
  // An error page is no package: nothing of it is parsed or stored.
  const bool refused = status != 0 && (status < 200 || status > 299);
  if (!refused) {
    if (!AppendReceived(data, length)) {
      FailRequest();
      return 0;
    }
    // The whole receive buffer is reparsed on each event, and block offsets are kept from its
    // start.
    if (m_nState == 7) StorePackage(m_receive.GetData(), m_receive.GetLength());
    // Every block the answer announced came: sound, whenever it ends.
    if (m_nState == 7 && m_package.m_nCount >= 1 && m_package.m_nComplete == m_package.m_nCount) m_pacer.Sound();
  }
  // After FailRequest the expected count is 0, so a later finished event changes nothing here;
  // with rest pending, the continuation below runs instead.
  if (finished && m_nState == 7 && m_package.m_nExpected > 0 && !m_bRestPending) {
    // The whole answer is in: every block it announced must have come. The
    // blocks that did are stored; the rest of the request is wanted again.
    const bool sound = !refused && m_package.m_nCount >= 1 && m_package.m_nComplete == m_package.m_nCount;
    if (sound) {
      m_pacer.Sound();
    } else {
      FailRequest();
    }
    return 0;
  }
  // The continuation goes as soon as the last block is in: the client sends
  // a request made inside its own data event.
  if (m_bRestPending) {
    // Every block the answer announced came: sound.
    m_pacer.Sound();
    m_bRestPending = 0;
    RequestRest();
  }
  return 0;
}

void CZVMDDataTMP::FailRequest() {
  // Called with the request mutex held.
  if (m_package.m_nExpected == 0) return;
  m_package.m_nExpected = 0;
  m_bRestPending = 0;
  // The view's tiles count as not asked now: they are asked again after a
  // pause.
  m_pacer.Failed();
}

void CZVMDDataTMP::StorePackage(const uint8_t* bytes, unsigned int length) {
  m_package.Parse(bytes, length);
  if (!m_package.HasNewBlocks()) return;
  int lastSet = 0;
  if (m_nKind == 1 && m_pStore) {
    const uint32_t d = CurrentStamp();
    for (int i = m_package.m_nPrevComplete; i < m_package.m_nComplete && i < m_package.m_arrIDs.GetSize(); ++i) {
      CVString key;
      m_package.m_arrIDs[i].GetVectorGroupKey(key);
      const int32_t size = m_package.m_nBlockSize[i];
      if (size >= 1) {
        // Shorter than its header: the format word lies past the block.
        if (size < 16) continue;
        const uint8_t* block = bytes + m_package.m_nBlockStart[i];
        if (Get32(block + 4) != kFormat) continue;
        if (Get32(block + 8) > kVectorMaxUnpacked) continue;
        _zerva_vi::CVMutexLock lock(m_storageMutex);
        if (m_pStore->IsExist(key)) m_pStore->Remove(key);
        // A block stamped older than the current data version is stored with its stamp raised to
        // that version, so HasTile then sees it as fresh.
        if (Get32(block) < d) {
          CVBuffer copy;
          unsigned char* c = copy.Allocate(unsigned(size));
          if (!c) continue;
          std::memcpy(c, block, unsigned(size));
          Put32(c, d);
          lastSet = m_pStore->SetData(key, c, size);
        } else {
          lastSet = m_pStore->SetData(key, block, size);
        }
      } else if (size == -2) {
        _zerva_vi::CVMutexLock lock(m_storageMutex);
        CVStoreBytes rec;
        if (m_pStore->GetData(key, rec.data, rec.length) && rec.data) {
          if (rec.length >= 16) Put32(rec.data, d);
          m_pStore->Remove(key);
          lastSet = m_pStore->SetData(key, rec.data, rec.length);
        }
      } else if (size == -1) {
        _zerva_vi::CVMutexLock lock(m_storageMutex);
        if (m_pStore->IsExist(key)) m_pStore->Remove(key);
        const uint8_t zero = 0;
        lastSet = m_pStore->SetData(key, &zero, 1);
      }
    }
  }
  // When every announced block is in but fewer were announced than taken, OnData asks for the rest
  // next.
  if (m_package.m_nComplete == m_package.m_nCount && m_package.m_nExpected > m_package.m_nCount) m_bRestPending = 1;
  // lastSet holds only the result of the last write of this pass, and it alone decides the write
  // note and the tiles message.
  if (lastSet) NoteWrite();
  if (lastSet) _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, kDataEventTiles, 1, nullptr);
}

}  // namespace _zerva_framework
