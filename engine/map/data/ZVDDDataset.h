#pragma once
// Satellite imagery in the data engine: the temp store "DMTempdat" of JPEG
// tiles fed by imagery requests (request type 15, at most 30 tiles named per
// URL, continuations for the rest), and the data set over it with its
// one-tile memory cache.
//
// Threads: HTTP events on the socket thread; Request, IsExist, GetEntiy on
// the data thread; Command on the main thread. Lock order: the buffer mutex
// before the storage mutex. The cache belongs to the data thread: a clear
// from another thread only marks it, and the data thread empties it.
#include <atomic>
#include <cstdint>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDDPackage.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCConfig;
class IVDataStorageInterface;
class IVHttpClientPoolInterface;

class CZVDDDataTMP : public _zerva_vi::CVHttpEventObserver {
 public:
  CZVDDDataTMP();
  ~CZVDDDataTMP() override;
  CZVDDDataTMP(const CZVDDDataTMP&) = delete;
  CZVDDDataTMP& operator=(const CZVDDDataTMP&) = delete;

  int Init(const _zerva_vi::CVString& tempRoot, const _zerva_vi::CVString& pastRoot, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, CZVDDCache* cache, int memCount, int fileCount, int sizeLimit);
  void Reset();
  // Stops the client's events (waits for one being delivered).
  void Detach();
  int Command(int code);
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;
  // ids farthest first; 1 when a request was sent.
  int Request(CZVDBID** ids, int count);
  int IsExist(const CZVDBID* id);
  // A new entity (VNew) or null.
  CZVDBEntiy* ReadTile(const CZVDBID* id);
  // 1 once after a clear from any thread; the data set then empties its
  // cache on the data thread.
  int TakeCacheClear() { return m_bCacheClear.exchange(0); }

  // For tests.
  _zerva_vi::CVHttpClient* GetClient() const { return m_pClient; }
  int GetExpected();
  int WriteTile(const _zerva_vi::CVString& key, const void* bytes, int length);

 private:
  int Send(const _zerva_vi::CVArray<CZVDBID>& ids, const _zerva_vi::CVString& url);
  int Build(CZVDBID* const* ids, int count, int skipReady, _zerva_vi::CVArray<CZVDBID>& out,
            _zerva_vi::CVString& url);
  void Receive(const void* data, unsigned int length, unsigned int serial, int finished);
  void RequestRest();
  void Process(const uint8_t* bytes, unsigned int length);
  int Store(const _zerva_vi::CVString& key, const void* bytes, int length);

  _zerva_vi::CVString m_strRoot;
  _zerva_vi::CVString m_strPast;
  CZVDCConfig* m_pAggregator = nullptr;
  CZVDDCache* m_pCache = nullptr;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  _zerva_vi::CVMutex m_bufferMutex;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  _zerva_vi::CVHttpClient* m_pClient = nullptr;
  unsigned int m_nSerial = 0;
  uint32_t m_nState = 0xFFFFFFFFu;
  int m_bRestPending = 0;
  _zerva_vi::CVBuffer m_receive;
  CZVDDPackage m_package;
  _zerva_vi::CVMutex m_storageMutex;
  IVDataStorageInterface* m_pStore = nullptr;
  std::atomic<int> m_bCacheClear{0};
};

class CZVDDDataset {
 public:
  CZVDDDataset() = default;
  // The socket thread must be done with the store before it forgets its
  // aggregator.
  virtual ~CZVDDDataset() {
    m_tmp.Detach();
    Reset();
  }
  CZVDDDataset(const CZVDDDataset&) = delete;
  CZVDDDataset& operator=(const CZVDDDataset&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& vmpDataRoot,
           const _zerva_vi::CVString& tmpDataRoot, const _zerva_vi::CVString& tmpDataPast, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, int reserved, int cacheCapacity, int memCount, int fileCount, int sizeLimit);
  void Reset() {
    m_tmp.Reset();
    m_cache.Clear();
  }
  int Command(int code) { return (code >= 500 && code <= 502) ? m_tmp.Command(code) : 0; }
  int Request(CZVDBID** ids, int count) { return m_tmp.Request(ids, count); }
  int IsExist(const CZVDBID* id);
  // Owned by the cache; stays valid until the caller's next call (evicted
  // tiles are retired, not freed, until then).
  CZVDBEntiy* GetEntiy(const CZVDBID* id);
  // Called by the query layer at the start of each call.
  void BeginCall();

  CZVDDDataTMP& TempStore() { return m_tmp; }
  CZVDDCache& Cache() { return m_cache; }

 private:
  void SyncCache() {
    if (m_tmp.TakeCacheClear()) m_cache.Clear();
  }
  CZVDDDataTMP m_tmp;
  CZVDDCache m_cache;
};

}  // namespace _zerva_framework
