#pragma once
// The vector temp store: downloaded vector tile blocks kept by tile key in a
// "fifo" data store ("DTTempdat.sdb" in the temp folder), and the requests
// that fetch missing tiles from the map service ("qt=vUnit", at most 30 tile
// keys per URL, continuations for the rest).
//
// Threads: HTTP events on the socket thread; HasTile, ReadTile and
// RequestTiles on the data thread; Command on the main thread. Lock order:
// the request mutex before the storage mutex, never the reverse.
#include <atomic>
#include <cstdint>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDTempStore.h"
#include "engine/map/data/ZVMDCache.h"
#include "engine/map/data/ZVMDPackage.h"

namespace _zerva_framework {

// A stored record larger than this unpacks into nothing useful and would
// let a damaged length size an allocation.
constexpr uint32_t kVectorMaxUnpacked = 4u * 1024 * 1024;

class CZVMDDataTMP : public CZVDTempStore {
 public:
  CZVMDDataTMP();
  ~CZVMDDataTMP() override;

  int Init(const _zerva_vi::CVString& rootFolder, const _zerva_vi::CVString& pastFolder, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, CZVMDCache* cache, int memCount, int fileCount, int tmpMax);
  int Command(int command, void* in);
  // 1 when stored and current; a stale record writes its stamp into the
  // identifier's version (asked again with it) and answers 0.
  int HasTile(CZVDBID* id);
  // A new entity (VNew) or null; damaged records are removed.
  CZVDBEntiy* ReadTile(const CZVDBID* id);
  // ids farthest first; 1 when a request was sent.
  int RequestTiles(CZVDBID** ids, int count);
  // An ask is due once its pause is over: true once, for the pass that
  // makes it.
  bool TakeReaskDue() {
    _zerva_vi::CVMutexLock lock(m_requestMutex);
    return m_pacer.TakeDue();
  }
  // A stored record into a new entity (*out, VNew). Damaged: the record
  // must be removed (it will never read); unusable: it is left alone.
  enum { kRecordOk = 0, kRecordUnusable = 1, kRecordDamaged = 2 };
  static int DecodeRecord(const uint8_t* bytes, int length, const CZVDBID& id, CZVDBEntiy** out);
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;

  // Command 302 comes from the main thread while the data thread may hold
  // tiles of the memory cache: the cache is emptied by its owner on the data
  // thread (TakeCacheClear).

  int m_nKind = 0;
  // For tests: the request serial and the package buffer.
  unsigned int GetSerial();
  int GetExpected();

 private:
  // status: the answer's HTTP status, 0 when unknown.
  int OnData(const void* data, unsigned int length, unsigned int requestId, bool finished, int status);
  // The open request failed: its tiles are wanted again.
  void FailRequest();
  void StorePackage(const uint8_t* bytes, unsigned int length);
  int RequestRest();
  int MakeKeys(const CZVDBID* id, _zerva_vi::CVString& c, _zerva_vi::CVString& v);
  int Send(const _zerva_vi::CVString& url);
  uint32_t CurrentStamp() const;

  CZVMDCache* m_pCache = nullptr;
  std::atomic<int> m_nStampCheck{1};
  _zerva_vi::CVMutex m_requestMutex;  // the request state below and the receive buffer
  unsigned int m_nSerial = 0;
  int m_nState = -1;
  int m_bRetried = 0;
  int m_bRestPending = 0;
  // Requests after failed answers; under the request mutex.
  CZVDReaskPacer m_pacer{kReaskTimerVector, kDataEventTiles, 1};
  CZVMDPackage m_package;
};

}  // namespace _zerva_framework
