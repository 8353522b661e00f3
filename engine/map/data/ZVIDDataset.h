#pragma once
// Real-time traffic inside the data engine: the traffic tiles and events of
// the traffic query, over the temp store, the event store, the offline
// traffic files, two caches and one HTTP client (request type 17) fed from
// a mission queue.
//
// Threads: HTTP events on the socket thread; GetTraffic, GetEvents and
// RequestTiles on the data thread; Command on the main thread. The data set
// mutex guards the queue, the current mission, the receive buffer and the
// package; the stores and the event list lock themselves, after it.
#include <atomic>
#include <cstdint>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBMission.h"
#include "engine/map/data/ZVDTempStore.h"
#include "engine/map/data/ZVIDDataEVT.h"
#include "engine/map/data/ZVIDDataTMP.h"
#include "engine/map/data/ZVIDDataVMP.h"
#include "engine/map/data/ZVIDPackage.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCConfig;
class IVHttpClientPoolInterface;

class CZVIDDataset : public _zerva_vi::CVHttpEventObserver {
 public:
  CZVIDDataset();
  ~CZVIDDataset() override;
  CZVIDDataset(const CZVIDDataset&) = delete;
  CZVIDDataset& operator=(const CZVIDDataset&) = delete;

  int Init(const _zerva_vi::CVString& cfgRoot, const _zerva_vi::CVString& offlineRoot,
           const _zerva_vi::CVString& tempRoot, const _zerva_vi::CVString& oldTemp, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, int eventCapacity, int trafficCapacity, int memCount, int fileCount,
           int sizeLimit);
  // Owned by the traffic cache: valid until the next GetTraffic.
  CZVDBEntiy* GetTraffic(const CZVDBID& id);
  // Owned by the event cache, which keeps at least a whole view's tiles.
  CZVDBEntiy* GetEvents(const CZVDBID& id);
  int RequestTiles(CZVDBID** ids, int count);
  // An ask is due once its pause is over: true once, for the pass that
  // makes it.
  bool TakeReaskDue();
  void SetHistoryTime(uint32_t week, uint32_t hour);
  void GetHistoryTime(uint32_t* week, uint32_t* hour);
  int Command(int code, void* in, void* out);
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;

  // Read and cleared by the traffic query.
  int TakeNewData() { return m_bNewData.exchange(0); }

  // For tests.
  CZVIDDataTMP& TempStore() { return m_tmp; }
  CZVIDDataEVT& EventStore() { return m_evt; }
  CZVIDDataVMP& Offline() { return m_vmp; }
  _zerva_vi::CVHttpClient* GetClient() const { return m_pClient; }
  int GetQueuedCount() { return m_queue.GetCount(); }
  unsigned int GetSerial();
  int IsBusy();

 private:
  void ResetAll();
  void StartNext();
  void Retry();
  // A tile mission failed (the mutex held): its tiles are wanted again.
  void FailTiles();
  // Whether m may go now (the mutex held).
  bool MayStart(const CZVDBMission& m);
  // status: the answer's HTTP status, 0 when unknown.
  int Receive(const void* data, unsigned int length, unsigned int serial, int finished, int status);
  int RequestRest();
  int Send();
  int QueueEvents(int city, const _zerva_vi::CVString& time);

  CZVDCConfig* m_pAggregator = nullptr;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  CZVDBMissionQueue m_queue;
  CZVDBMission m_current;
  unsigned int m_nSerial = 0;
  int m_bRetried = 0;
  int m_bBusy = 0;
  // Tile missions after failed ones; under the mutex.
  CZVDReaskPacer m_pacer{kReaskTimerTraffic, kDataEventTraffic, 0};
  _zerva_vi::CVMutex m_mutex;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  _zerva_vi::CVHttpClient* m_pClient = nullptr;
  _zerva_vi::CVBuffer m_receive;
  CZVIDDataEVT m_evt;
  CZVIDDataTMP m_tmp;
  CZVIDDataVMP m_vmp;
  CZVIDCache m_eventCache;
  CZVIDCache m_trafficCache;
  CZVDBEntiy* m_pUncached = nullptr;
  _zerva_vi::CVArray<CZVDBID> m_arrRequest;
  std::atomic<uint32_t> m_nWeek{0};
  std::atomic<uint32_t> m_nHour{0};
  std::atomic<int> m_bNewData{0};
};

}  // namespace _zerva_framework
