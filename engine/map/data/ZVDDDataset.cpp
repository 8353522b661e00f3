/*
 * Fetches satellite tiles over HTTP into a grid temp store and reads them back as image entities.
 * Request, on the data thread, builds one URL for the tiles worth asking for and sends it.
 * Socket-thread events route the answer to Receive, which appends it and lets the package parser
 * split out the JPEG blocks finished so far. Each finished block is stored under its satellite
 * key, and when the answer ends with blocks still owed, one continuation request is sent. ReadTile
 * decodes a stored block, or the style's default image for uncovered ground, into an entity, and
 * the data set caches those entities.
 */
#include "engine/map/data/ZVDDDataset.h"


#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VMsg.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

constexpr uint32_t kStateTiles = 11;

}  // namespace

CZVDDDataTMP::CZVDDDataTMP() : CZVDGridTempStore(kStateTiles, kReaskTimerSatellite, kDataEventBaseMap) {}

// Detached here, while the client's events still reach this class.
CZVDDDataTMP::~CZVDDDataTMP() { DropClient(true); }

int CZVDDDataTMP::Init(const CVString& tempRoot, const CVString& pastRoot, CZVDCConfig* aggregator, CVBuffer* buffer,
                       CZVDDCache* cache, int memCount, int fileCount, int sizeLimit) {
  // Request type 15 is the tag OnHttpEvent checks, so answers to other request kinds on the same
  // client are passed over.
  if (!OpenGrid(tempRoot, pastRoot, aggregator, buffer, cache, u"DMTempdat", memCount, fileCount, sizeLimit)) return 0;
  m_pClient->SetKeepAlive(1);
  m_pClient->AttachHttpEventObserver(this);
  m_pClient->SetRequestType(15);
  m_pClient->SetTimeOut(10000);
  m_pClient->SetUseGzip(0);
  ResetRequests();
  return 1;
}

int CZVDDDataTMP::GetExpected() {
  CVMutexLock lock(m_bufferMutex);
  return m_package.m_nExpected;
}

int CZVDDDataTMP::Command(int code) {
  switch (code) {
    case 500:
      return StoreSize();
    case 501:
      // Clears both the index file and the data file of the temp store.
      ClearTiles({u"DMTempidx.tmp", u"DMTempdat.tmp"});
      return 1;
    case 502:
      return CommitStore();
    default:
      return 0;
  }
}

int CZVDDDataTMP::Build(CZVDBID* const* ids, int count, int skipReady, CVArray<CZVDBID>& out, CVString& url) {
  // Called with the buffer mutex held.
  CVString keys;
  int level = 0;
  // skipReady is 1 from Request and 0 for a continuation; the level and the key list for the URL
  // come from the same collection step.
  if (!CollectTiles(ids, count, skipReady, out, keys, level)) return 0;
  CZVDUrlBuilder builder;
  return builder.BuildRawSate(url, level, keys);
}

int CZVDDDataTMP::Send(const CVArray<CZVDBID>& ids, const CVString& url) {
  // Called with the buffer mutex held.
  StartTiles(ids);
  return m_pClient->RequestGet(url, m_nSerial, 1, 1);
}

int CZVDDDataTMP::Request(CZVDBID** ids, int count) {
  if (!ids || count < 1 || !m_pClient || !m_pAggregator) return 0;
  CVMutexLock lock(m_bufferMutex);
  if (!WorthAsking(ids, count)) return 0;
  CVArray<CZVDBID> list;
  CVString url;
  if (!Build(ids, count, 1, list, url)) return 0;
  if (!Send(list, url)) {
    // A failed send resets the package, so no tile stays counted as requested.
    m_package.Reset();
    return 0;
  }
  m_pacer.Sent();
  return 1;
}

int CZVDDDataTMP::OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                              _zerva_vi::tagHttpEventInfo* info) {
  // Without an aggregator every event is consumed and ignored; 0 is returned only for answers that
  // are not imagery requests.
  if (!m_pAggregator) return 1;
  if (!info || info->requestType != 15) return 0;
  switch (event) {
    case 1004:
    case 1005:
    case 1006:
    case 1011:
      OnFailure(info->requestId);
      return 1;
    case 1002:
    case 1003:
      // Event 1003 marks the last piece of the answer; the HTTP status is 0 when no client is
      // given.
      Receive(data, length, info->requestId, event == 1003, client ? client->GetResponseCode() : 0);
      return 1;
    default:
      return 1;
  }
}

void CZVDDDataTMP::RequestRest() {
  // Called with the buffer mutex held.
  CVArray<CZVDBID> copy;
  CVArray<CZVDBID*> rest;
  TakeRest(copy, rest);
  CVArray<CZVDBID> list;
  CVString url;
  // Continuation tiles are built with skipReady 0, and m_pacer records the send only when both
  // building and sending succeed.
  if (rest.GetSize() && Build(rest.GetData(), rest.GetSize(), 0, list, url) && Send(list, url)) m_pacer.Sent();
}

void CZVDDDataTMP::Receive(const void* data, unsigned int length, unsigned int serial, int finished, int status) {
  CVMutexLock lock(m_bufferMutex);
  // Pieces of an older request are dropped by comparing serials.
  if (serial != m_nSerial) return;
  // An error page is no package: nothing of it is parsed or stored.
  if (!Refused(status)) {
    if (!AppendReceived(data, length)) {
      FailTiles();
      return;
    }
    // The whole buffer is parsed each time because block offsets are measured from the start of
    // the answer.
    if (m_nState == kStateTiles) Process(m_receive.GetData(), m_receive.GetLength());
  }
  if (finished) JudgeFinished(status);
  // The client takes no new request while it still delivers this answer.
  if (finished && m_bRestPending) {
    m_bRestPending = 0;
    RequestRest();
  }
}

void CZVDDDataTMP::Process(const uint8_t* bytes, unsigned int length) {
  // Called with the buffer mutex held.
  m_package.Parse(bytes, length);
  if (!m_package.HasNewBlocks()) return;
  int last = 0;
  for (int i = m_package.m_nProcessed; i < m_package.m_nReady && i < m_package.m_arrIDs.GetSize(); ++i) {
    // A negative size marks a block the answer does not carry and is skipped; a zero size stores
    // the style's default image in place of tile bytes.
    const int32_t size = m_package.m_nBlockSize[i];
    if (size < 0) continue;
    CVString key;
    m_package.m_arrIDs[i].GetSatelliteKey(key);
    if (size == 0) {
      const std::vector<unsigned char> def = m_pAggregator->m_satelliteStyle.Pending().Copy();
      if (!def.empty()) last = ReplaceRecord(key, def.data(), int(def.size()));
      continue;
    }
    last = ReplaceRecord(key, bytes + m_package.m_nBlockAt[i], size);
  }
  // When every returned block is ready and fewer came than were expected, the rest is owed: with
  // 45 expected and 30 in the answer, a continuation goes out once this answer finishes.
  if (m_package.m_nReady == m_package.m_nCount && m_package.m_nExpected > m_package.m_nCount) m_bRestPending = 1;
  // last holds only the result of the final store in the loop, and the redraw message depends on
  // it alone.
  if (last) _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, kDataEventBaseMap, 0, nullptr);
}

int CZVDDDataTMP::IsExist(const CZVDBID* id) {
  if (!id) return 0;
  CVString key;
  id->GetSatelliteKey(key);
  return HasRecord(key);
}

CZVDBEntiy* CZVDDDataTMP::ReadTile(const CZVDBID* id) {
  if (!id || !m_pStore || !m_pAggregator) return nullptr;
  CVString key;
  id->GetSatelliteKey(key);
  // A tile outside the satellite cities' coverage is never read from the store; the style's
  // default image is decoded for it instead.
  const int covered = m_pAggregator->m_directory.HasSatelliteCity(id->m_nReqLevel, id->m_rcBound);
  unsigned char* pixels = nullptr;
  unsigned int width = 0, height = 0, bpp = 0;
  int size = 0;
  if (covered) {
    CVStoreBytes rec;
    {
      // The storage mutex is held only for the read; decoding runs without it.
      CVMutexLock lock(m_storageMutex);
      if (!m_pStore->GetData(key, rec.data, rec.length) || !rec.data || rec.length < 1) return nullptr;
    }
    size = rec.length;
    // size goes in as the byte count, and whatever the decoder leaves in it is the length later
    // given to SetImage.
    pixels = _zerva_vi::DecodeJpegToPixels(rec.data, &size, &width, &height, &bpp);
    if (!pixels) {
      // Not an image: gone, so that it is asked for again.
      CVMutexLock lock(m_storageMutex);
      m_pStore->Remove(key);
      return nullptr;
    }
  } else {
    const std::vector<unsigned char> def = m_pAggregator->m_satelliteStyle.Pending().Copy();
    if (def.empty()) return nullptr;
    size = int(def.size());
    pixels = _zerva_vi::DecodeJpegToPixels(def.data(), &size, &width, &height, &bpp);
    if (!pixels) return nullptr;
  }
  CZVDBEntiy* e = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  if (!e) {
    // The decoded pixels are freed here because no entity took them.
    _zerva_vi::CVMem::Deallocate(pixels);
    return nullptr;
  }
  e->SetID(*id);
  // The entity gets three layers, the image layer and then two arc layers; the pixels go into the
  // first object of the first set of the image layer.
  CZVDBGeoLayer images, arcs;
  images.SetKind(kGeoImage);
  arcs.SetKind(kGeoArc);
  e->AddLayerCopy(&images);
  e->AddLayerCopy(&arcs);
  e->AddLayerCopy(&arcs);
  CZVDBGeoLayer* first = e->GetLayers()[0];
  CZVDBGeoImage empty;
  first->AddObjectCopy(kGeoImage, 0, &empty);
  CZVDBGeoImage* image = static_cast<CZVDBGeoImage*>(first->GetSets()[0]->GetData()[0]);
  image->SetImage(pixels, uint32_t(size), width, height, bpp);
  return e;
}

CZVDBEntiy* CZVDDDataset::GetEntiy(const CZVDBID* id) {
  if (!id) return nullptr;
  // SyncCache runs first, so a clear marked from another thread takes effect before the lookup.
  SyncCache();
  if (CZVDBEntiy* hit = m_cache.Find(*id)) return hit;
  // On a miss the tile is read and handed to Keep with its id, even when the read returned null.
  return Keep(*id, m_tmp.ReadTile(id));
}

}  // namespace _zerva_framework
