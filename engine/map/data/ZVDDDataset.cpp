#include "engine/map/data/ZVDDDataset.h"

#include <cstring>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VFile.h"
#include "engine/vi/vsi/VMsg.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVFile;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

constexpr uint32_t kStateTiles = 11;
constexpr int kUrlTiles = 30;

struct StoreBytes {
  unsigned char* data = nullptr;
  int length = 0;
  ~StoreBytes() {
    if (data) _zerva_vi::CVMem::Deallocate(data);
  }
};

}  // namespace

CZVDDDataTMP::CZVDDDataTMP() {
  m_bufferMutex.Create();
  m_storageMutex.Create();
  IVInterface* store = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent), CVString(kDataStorageSqliteIID),
                                                     &store) == 0)
    m_pStore = static_cast<IVDataStorageInterface*>(store);
  IVInterface* pool = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(CVHttpClientPool::ComponentName()),
                                                     CVString(u"zerva_base_httpclientpool_control"), &pool) == 0) {
    m_pPool = static_cast<IVHttpClientPoolInterface*>(pool);
    m_pClient = m_pPool->GetHttpClient();
  }
}

CZVDDDataTMP::~CZVDDDataTMP() {
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
    if (m_pPool) m_pPool->ReleaseHttpClient(m_pClient);
    m_pClient = nullptr;
  }
  if (m_pPool) m_pPool->Release();
  m_pPool = nullptr;
  if (m_pStore) m_pStore->Release();
  m_pStore = nullptr;
}

void CZVDDDataTMP::Detach() {
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
  }
}

void CZVDDDataTMP::Reset() {
  m_strRoot = CVString();
  m_pAggregator = nullptr;
  m_pCache = nullptr;
  m_pBuffer = nullptr;
}

int CZVDDDataTMP::Init(const CVString& tempRoot, const CVString& pastRoot, CZVDCConfig* aggregator, CVBuffer* buffer,
                       CZVDDCache* cache, int memCount, int fileCount, int sizeLimit) {
  if (tempRoot.IsEmpty() || !aggregator || !buffer || !cache || !m_pStore || !m_pClient) return 0;
  m_strRoot = tempRoot;
  if (m_strRoot.GetAt(m_strRoot.GetLength() - 1) != u'/') m_strRoot += CVString(u"/");
  m_strPast = pastRoot;
  if (!m_strPast.IsEmpty() && m_strPast.GetAt(m_strPast.GetLength() - 1) != u'/') m_strPast += CVString(u"/");
  m_pAggregator = aggregator;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(m_strRoot.GetData())) CVFile::CreateDirectory(m_strRoot.GetData());
  {
    CVMutexLock lock(m_storageMutex);
    if (!m_pStore->Open(m_strRoot, CVString(u"DMTempdat"), CVString(u"fifo"), memCount, fileCount, sizeLimit))
      return 0;
  }
  m_pClient->SetKeepAlive(1);
  m_pClient->AttachHttpEventObserver(this);
  m_pClient->SetRequestType(15);
  m_pClient->SetTimeOut(10000);
  m_pClient->SetUseGzip(0);
  CVMutexLock lock(m_bufferMutex);
  m_nSerial = 0;
  m_nState = 0xFFFFFFFFu;
  return 1;
}

int CZVDDDataTMP::GetExpected() {
  CVMutexLock lock(m_bufferMutex);
  return m_package.m_nExpected;
}

int CZVDDDataTMP::Command(int code) {
  switch (code) {
    case 500: {
      if (!m_pStore) return 0;
      CVMutexLock lock(m_storageMutex);
      return m_pStore->GetSize();
    }
    case 501: {
      {
        // Its ready blocks are gone with the store: forget them too, or
        // the next request for the same tiles would pass over them.
        CVMutexLock lock(m_bufferMutex);
        m_package.Reset();
        m_bRestPending = 0;
      }
      if (m_pStore) {
        CVMutexLock lock(m_storageMutex);
        m_pStore->RemoveAll();
      }
      // The data thread may be drawing from cached tiles: it empties the
      // cache at its next call.
      m_bCacheClear = 1;
      if (!m_strPast.IsEmpty() && m_strPast != m_strRoot) {
        for (const char16_t* name : {u"DMTempidx.tmp", u"DMTempdat.tmp"}) {
          CVString path = m_strPast;
          path += CVString(name);
          CVFile::Remove(path.GetData());
        }
      }
      return 1;
    }
    case 502: {
      if (!m_pStore || !m_storageMutex.Lock(2000)) return 0;
      const int rc = m_pStore->Commit();
      m_storageMutex.Unlock();
      return rc;
    }
    default:
      return 0;
  }
}

int CZVDDDataTMP::Build(CZVDBID* const* ids, int count, int skipReady, CVArray<CZVDBID>& out, CVString& url) {
  // Called with the buffer mutex held.
  CVString keys;
  int level = 0;
  out.SetSize(0, 16);
  for (int i = count - 1; i >= 0 && out.GetSize() <= kSatelliteMaxTiles - 1; --i) {
    const CZVDBID* id = ids[i];
    if (!id) continue;
    if (skipReady && m_package.IsBlockReady(id)) continue;
    level = id->m_nLevel;
    if (out.GetSize() < kUrlTiles) {
      CVString k;
      id->GetGridKey(k);
      if (!keys.IsEmpty()) keys += CVString(u",");
      keys += k;
    }
    out.Add(*id);
  }
  if (out.GetSize() == 0) return 0;
  CZVDUrlBuilder builder;
  return builder.BuildRawSate(url, level, keys);
}

int CZVDDDataTMP::Send(const CVArray<CZVDBID>& ids, const CVString& url) {
  // Called with the buffer mutex held.
  ++m_nSerial;
  m_nState = kStateTiles;
  m_bRestPending = 0;
  m_package.Reset();
  m_package.m_arrIDs.Copy(ids);
  m_package.m_nExpected = ids.GetSize();
  m_receive.Reserve(1024);
  m_receive.SetLength(0);
  return m_pClient->RequestGet(url, m_nSerial, 1, 1);
}

int CZVDDDataTMP::Request(CZVDBID** ids, int count) {
  if (!ids || count < 1 || !m_pClient || !m_pAggregator) return 0;
  CVMutexLock lock(m_bufferMutex);
  bool any = false;
  for (int i = count - 1; i >= 0 && !any; --i)
    if (ids[i] && !m_package.IsRequested(ids[i])) any = true;
  // Asked already only counts while an answer can still come: a request
  // the idle client never answered would keep its tiles out for ever.
  if (!any && m_pClient->IsBusy()) return 0;
  CVArray<CZVDBID> list;
  CVString url;
  if (!Build(ids, count, 1, list, url)) return 0;
  if (!Send(list, url)) {
    m_package.Reset();
    return 0;
  }
  return 1;
}

int CZVDDDataTMP::OnHttpEvent(CVHttpClient*, int event, void* data, unsigned int length,
                              _zerva_vi::tagHttpEventInfo* info) {
  if (!m_pAggregator) return 1;
  if (!info || info->requestType != 15) return 0;
  switch (event) {
    case 1004:
    case 1005:
    case 1006:
    case 1011: {
      CVMutexLock lock(m_bufferMutex);
      // A late failure of a replaced request must not drop the current one.
      if (info->requestId == m_nSerial) m_package.m_nExpected = 0;
      return 1;
    }
    case 1002:
    case 1003:
      Receive(data, length, info->requestId, event == 1003);
      return 1;
    default:
      return 1;
  }
}

void CZVDDDataTMP::RequestRest() {
  // Called with the buffer mutex held. The rest keeps its order, nearest
  // first (Build walks from the end of what it is given).
  CVArray<CZVDBID> copy;
  copy.Copy(m_package.m_arrIDs);
  CVArray<CZVDBID*> rest;
  for (int i = m_package.m_nExpected - 1; i >= m_package.m_nReady && i < copy.GetSize(); --i) rest.Add(&copy[i]);
  CVArray<CZVDBID> list;
  CVString url;
  if (rest.GetSize() && Build(rest.GetData(), rest.GetSize(), 0, list, url)) Send(list, url);
}

void CZVDDDataTMP::Receive(const void* data, unsigned int length, unsigned int serial, int finished) {
  CVMutexLock lock(m_bufferMutex);
  if (serial != m_nSerial) return;
  if (data && length) {
    unsigned char* at = m_receive.GetAppendBuffer(length, 1024);
    if (!at) return;
    std::memcpy(at, data, length);
    m_receive.SetLength(m_receive.GetLength() + length);
  }
  if (m_nState == kStateTiles) Process(m_receive.GetData(), m_receive.GetLength());
  // The client takes no new request while it still delivers this answer.
  if (finished && m_bRestPending) {
    m_bRestPending = 0;
    RequestRest();
  }
}

int CZVDDDataTMP::Store(const CVString& key, const void* bytes, int length) {
  CVMutexLock lock(m_storageMutex);
  if (m_pStore->IsExist(key)) m_pStore->Remove(key);
  return m_pStore->SetData(key, bytes, length);
}

void CZVDDDataTMP::Process(const uint8_t* bytes, unsigned int length) {
  // Called with the buffer mutex held.
  m_package.Parse(bytes, length);
  if (!m_package.HasNewBlocks()) return;
  int last = 0;
  for (int i = m_package.m_nProcessed; i < m_package.m_nReady && i < m_package.m_arrIDs.GetSize(); ++i) {
    const int32_t size = m_package.m_nBlockSize[i];
    if (size < 0) continue;
    CVString key;
    m_package.m_arrIDs[i].GetSatelliteKey(key);
    if (size == 0) {
      const std::vector<unsigned char> def = m_pAggregator->m_satelliteStyle.Pending().Copy();
      if (!def.empty()) last = Store(key, def.data(), int(def.size()));
      continue;
    }
    last = Store(key, bytes + m_package.m_nBlockAt[i], size);
  }
  if (m_package.m_nReady == m_package.m_nCount && m_package.m_nExpected > m_package.m_nCount) m_bRestPending = 1;
  if (last) _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, kDataEventBaseMap, 0, nullptr);
}

int CZVDDDataTMP::IsExist(const CZVDBID* id) {
  if (!id || !m_pStore) return 0;
  CVString key;
  id->GetSatelliteKey(key);
  CVMutexLock lock(m_storageMutex);
  return m_pStore->IsExist(key) ? 1 : 0;
}

int CZVDDDataTMP::WriteTile(const CVString& key, const void* bytes, int length) { return Store(key, bytes, length); }

CZVDBEntiy* CZVDDDataTMP::ReadTile(const CZVDBID* id) {
  if (!id || !m_pStore || !m_pAggregator) return nullptr;
  CVString key;
  id->GetSatelliteKey(key);
  const int covered = m_pAggregator->m_directory.HasSatelliteCity(id->m_nReqLevel, id->m_rcBound);
  unsigned char* pixels = nullptr;
  unsigned int width = 0, height = 0, bpp = 0;
  int size = 0;
  if (covered) {
    StoreBytes rec;
    {
      CVMutexLock lock(m_storageMutex);
      if (!m_pStore->GetData(key, rec.data, rec.length) || !rec.data || rec.length < 1) return nullptr;
    }
    size = rec.length;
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
    _zerva_vi::CVMem::Deallocate(pixels);
    return nullptr;
  }
  e->SetID(*id);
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

int CZVDDDataset::Init(const CVString& cfgDataRoot, const CVString& vmpDataRoot, const CVString& tmpDataRoot,
                       const CVString& tmpDataPast, CZVDCConfig* aggregator, CVBuffer* buffer, int reserved,
                       int cacheCapacity, int memCount, int fileCount, int sizeLimit) {
  if (cfgDataRoot.IsEmpty() || vmpDataRoot.IsEmpty() || tmpDataRoot.IsEmpty() || !aggregator || !buffer ||
      reserved < 0 || cacheCapacity < 0)
    return 0;
  Reset();
  m_cache.SetCapacity(cacheCapacity);
  if (!m_tmp.Init(tmpDataRoot, tmpDataPast, aggregator, buffer, &m_cache, memCount, fileCount, sizeLimit)) {
    Reset();
    return 0;
  }
  return 1;
}

void CZVDDDataset::BeginCall() {
  SyncCache();
  m_cache.FreeRetired();
}

int CZVDDDataset::IsExist(const CZVDBID* id) {
  if (!id) return 0;
  SyncCache();
  if (m_cache.Find(*id)) return 1;
  return m_tmp.IsExist(id);
}

CZVDBEntiy* CZVDDDataset::GetEntiy(const CZVDBID* id) {
  if (!id) return nullptr;
  SyncCache();
  if (CZVDBEntiy* hit = m_cache.Find(*id)) return hit;
  CZVDBEntiy* e = m_tmp.ReadTile(id);
  if (!e) return nullptr;
  if (!m_cache.Add(*id, e)) {
    _zerva_vi::VDelete(e);
    return nullptr;
  }
  return e;
}

}  // namespace _zerva_framework
