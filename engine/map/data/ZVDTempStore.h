#pragma once
// What the temp stores of the satellite, heat-map and vector chains share:
// a "fifo" data store in the temp folder, a client of the HTTP pool that
// fetches the tiles into the receive buffer, and the store's size, clear and
// commit commands. A clear marks the data thread's memory cache, which its
// owner empties on that thread (TakeCacheClear).
//
// Threads: the store is used only under m_storageMutex. The receive buffer
// belongs to the owner's request mutex. The owner's destructor drops the
// client first (DropClient), since the client's events call the owner.
#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDDPackage.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCConfig;
class IVDataStorageInterface;
class IVHttpClientPoolInterface;

// A tile kind asks again only once a pause has passed that grows with the
// requests that went unanswered in a row (jittered, capped), whatever the
// view does and whatever the service does: a request counts as failed from
// its sending until a sound answer says otherwise, so one replaced, one that
// hangs and one that fails late pace the next as a failed one does, and a
// service that is down is not flooded by a moving view's passes. The pauses
// start at 200-400 ms: any four requests of a kind that gets no sound answer
// span more than a second. Once a pause after a failure or a refused ask is
// over, the kind's next pass asks, with or without load, and a still view,
// which makes no pass of its own, is told to look again. A sound answer
// starts the pauses over. Every tile kind keeps asking by this one rule,
// each on its own timer.
constexpr unsigned int kFirstReaskPause = 400;
constexpr unsigned int kMaxReaskPause = 4000;
enum : unsigned int {
  kReaskTimerVector = 1200,
  kReaskTimerSatellite = 1201,
  kReaskTimerHeatmap = 1202,
  kReaskTimerTraffic = 1203,
};

// Threads: the owner's request lock guards it. Time in 64-bit milliseconds
// of the process clock: no wrap can hold a pause.
class CZVDReaskPacer {
 public:
  // timerId: the kind's timer; code and arg: the message 65289 that makes
  // the map look again.
  CZVDReaskPacer(unsigned int timerId, int code, int arg) : m_nTimer(timerId), m_nCode(code), m_nArg(arg) {}
  ~CZVDReaskPacer();
  CZVDReaskPacer(const CZVDReaskPacer&) = delete;
  CZVDReaskPacer& operator=(const CZVDReaskPacer&) = delete;

  // The current request's answer failed: the next request waits for the
  // pause of the failures in a row, counted from now, and is due after it.
  void Failed();
  // A request went out (MayAsk allowed it): it counts as failed until its
  // answer is sound.
  void Sent();
  // A sound answer.
  void Sound() { m_nFailures = 0; }
  // Whether a request may go now. A refused ask is due once the pause is
  // over, and the map is told to look again then.
  bool MayAsk();
  // Whether an ask is due, which the caller's pass then makes, with load or
  // without; true once for each.
  bool TakeDue();

 private:
  const unsigned int m_nTimer;
  const int m_nCode;
  const int m_nArg;
  bool Over() const;
  // Arms the timer for the end of the current pause, unless it is armed for
  // it already.
  void Remind();
  // Unanswered requests since the last sound answer.
  int m_nFailures = 0;
  // When the current pause ends, and the pause end the timer is set for.
  uint64_t m_nPauseEnd = 0;
  uint64_t m_nRemindAt = 0;
  bool m_bDue = false;
};

class CZVDTempStore : public _zerva_vi::CVHttpEventObserver {
 public:
  ~CZVDTempStore() override;
  CZVDTempStore(const CZVDTempStore&) = delete;
  CZVDTempStore& operator=(const CZVDTempStore&) = delete;

  // 1 once after a clear from any thread.
  int TakeCacheClear() { return m_bCacheClear.exchange(0); }

  // For tests.
  _zerva_vi::CVHttpClient* GetClient() const { return m_pClient; }

  // Commits the writes that have waited kCommitAfterMs or longer (a kill
  // loses no more than that). 1 when it committed.
  int CommitIfDue();
  static constexpr uint32_t kCommitAfterMs = 2000;

 protected:
  // Makes the store and takes a client from the pool; either may be null.
  CZVDTempStore();

  // Keeps the folders (each ending in "/"), makes the temp folder and opens
  // the store name in it; 0 when it cannot open.
  int OpenStore(const _zerva_vi::CVString& root, const _zerva_vi::CVString& past, const char16_t* name, int memCount,
                int fileCount, int sizeLimit);
  // Stops the client's events (waits for one being delivered); with cancel
  // its request too. The client stays.
  void DetachClient(bool cancel);
  // Detaches the client and hands it back with the pool.
  void DropClient(bool cancel);

  // The commands: the store's size; empties the store and marks the cache;
  // commits, waiting at most 2 s for the store.
  int StoreSize();
  void ClearStore();
  int CommitStore();
  // The earlier temp folder is its own (not the current one).
  bool HasPastFolder() const { return !m_strPast.IsEmpty() && m_strPast != m_strRoot; }
  // Removes the named files of the earlier temp folder, if it is its own.
  void RemovePastFiles(std::initializer_list<const char16_t*> names);

  // Writes the record of key over any stored one.
  int ReplaceRecord(const _zerva_vi::CVString& key, const void* bytes, int length);
  int HasRecord(const _zerva_vi::CVString& key);

  // A write reached the store: its commit is due kCommitAfterMs from the
  // first write after the last commit.
  void NoteWrite();

  // Empties the receive buffer for a new answer.
  void RestartReceive();
  // Appends a piece of the answer; false when the buffer cannot grow.
  bool AppendReceived(const void* data, unsigned int length);

  _zerva_vi::CVString m_strRoot;
  _zerva_vi::CVString m_strPast;
  CZVDCConfig* m_pAggregator = nullptr;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  _zerva_vi::CVHttpClient* m_pClient = nullptr;
  _zerva_vi::CVBuffer m_receive;
  _zerva_vi::CVMutex m_storageMutex;
  IVDataStorageInterface* m_pStore = nullptr;
  std::atomic<int> m_bCacheClear{0};
  // Tick of the first write since the last commit, 0 when none waits.
  std::atomic<uint32_t> m_nFirstWriteTick{0};
};

// The grid chains (satellite and heat map): tiles asked for nearest first,
// at most kSatelliteMaxTiles a request and 30 of them named in its URL; the
// rest is asked for when the answer has brought the first part. Package is
// CZVDDPackage or a kind of it.
//
// Threads: the request state below is guarded by m_bufferMutex; lock order:
// the buffer mutex before the storage mutex.
template <class Package>
class CZVDGridTempStore : public CZVDTempStore {
 public:
  // Only forgets the folder and the data set's pieces.
  void Reset() {
    m_strRoot = _zerva_vi::CVString();
    m_pAggregator = nullptr;
    m_pCache = nullptr;
    m_pBuffer = nullptr;
  }
  // Stops the client's events (waits for one being delivered).
  void Detach() { DetachClient(true); }
  // An ask is due once its pause is over: true once, for the pass that
  // makes it.
  bool TakeReaskDue() {
    _zerva_vi::CVMutexLock lock(m_bufferMutex);
    return m_pacer.TakeDue();
  }

 protected:
  static constexpr int kUrlTiles = 30;

  // tilesState: the state of a request for tiles; reaskTimer and
  // refreshCode: the timer of the re-asks after failures and the code of
  // message 65289 that makes the map look again.
  CZVDGridTempStore(uint32_t tilesState, unsigned int reaskTimer, int refreshCode)
      : m_pacer(reaskTimer, refreshCode, 0), m_nTilesState(tilesState) {
    m_bufferMutex.Create();
  }

  // Keeps the data set's pieces and opens the store name; 0 when a piece,
  // the store or the client is missing or the store cannot open.
  int OpenGrid(const _zerva_vi::CVString& tempRoot, const _zerva_vi::CVString& pastRoot, CZVDCConfig* aggregator,
               _zerva_vi::CVBuffer* buffer, CZVDDCache* cache, const char16_t* name, int memCount, int fileCount,
               int sizeLimit) {
    if (tempRoot.IsEmpty() || !aggregator || !buffer || !cache || !m_pStore || !m_pClient) return 0;
    m_pAggregator = aggregator;
    m_pBuffer = buffer;
    m_pCache = cache;
    return OpenStore(tempRoot, pastRoot, name, memCount, fileCount, sizeLimit);
  }

  void ResetRequests() {
    _zerva_vi::CVMutexLock lock(m_bufferMutex);
    m_nSerial = 0;
    m_nState = 0xFFFFFFFFu;
  }

  // ids farthest first. Asked already only counts while an answer can still
  // come: a request the idle client never answered would keep its tiles out
  // for ever. Not before the pause is over. With the buffer mutex held.
  bool WorthAsking(CZVDBID* const* ids, int count) {
    bool wanted = !m_pClient->IsBusy();
    for (int i = count - 1; i >= 0 && !wanted; --i)
      if (ids[i] && !m_package.IsRequested(ids[i])) wanted = true;
    return wanted && m_pacer.MayAsk();
  }

  // From the end of ids into out (skipReady: not those the current answer
  // has brought); the grid keys of the first 30 in keys, the level of the
  // last one taken in level. The count taken. With the buffer mutex held.
  int CollectTiles(CZVDBID* const* ids, int count, int skipReady, _zerva_vi::CVArray<CZVDBID>& out,
                   _zerva_vi::CVString& keys, int& level) const {
    out.SetSize(0, 16);
    for (int i = count - 1; i >= 0 && out.GetSize() <= kSatelliteMaxTiles - 1; --i) {
      const CZVDBID* id = ids[i];
      if (!id) continue;
      if (skipReady && m_package.IsBlockReady(id)) continue;
      level = id->m_nLevel;
      if (out.GetSize() < kUrlTiles) {
        _zerva_vi::CVString k;
        id->GetGridKey(k);
        if (!keys.IsEmpty()) keys += _zerva_vi::CVString(u",");
        keys += k;
      }
      out.Add(*id);
    }
    return out.GetSize();
  }

  // A new answer for ids under a new serial. With the buffer mutex held.
  void StartTiles(const _zerva_vi::CVArray<CZVDBID>& ids) {
    ++m_nSerial;
    m_nState = m_nTilesState;
    m_bRestPending = 0;
    m_package.Reset();
    m_package.m_arrIDs.Copy(ids);
    m_package.m_nExpected = ids.GetSize();
    RestartReceive();
  }

  // The tiles of the current request its answer has not brought, nearest
  // first (pointers into copy), as the collector wants them. With the buffer
  // mutex held.
  void TakeRest(_zerva_vi::CVArray<CZVDBID>& copy, _zerva_vi::CVArray<CZVDBID*>& rest) {
    copy.Copy(m_package.m_arrIDs);
    const int end = m_package.m_nExpected < copy.GetSize() ? m_package.m_nExpected : copy.GetSize();
    for (int i = end - 1; i >= m_package.m_nReady; --i) rest.Add(&copy[i]);
  }

  // A failed request: nothing more is expected of it. A late failure of a
  // replaced request must not drop the current one.
  void OnFailure(unsigned int requestId) {
    _zerva_vi::CVMutexLock lock(m_bufferMutex);
    if (requestId == m_nSerial) FailTiles();
  }

  // An HTTP status that carries no tiles (0: none known).
  static bool Refused(int status) { return status != 0 && (status < 200 || status > 299); }

  // The tile answer is complete (with the buffer mutex held): sound when it
  // came with a good status and brought every block it announced (the rest
  // of a longer request follows it). Else its tiles are wanted again; the
  // blocks that came are stored already.
  void JudgeFinished(int status) {
    if (m_nState != m_nTilesState) return;
    if (m_bRestPending) {
      m_pacer.Sound();
      return;
    }
    if (m_package.m_nExpected < 1) return;
    if (!Refused(status) && m_package.m_nCount >= 1 && m_package.m_nReady == m_package.m_nCount) {
      m_pacer.Sound();
      return;
    }
    FailTiles();
  }

  // With the buffer mutex held: the tiles are asked again after a pause.
  void FailTiles() {
    if (m_package.m_nExpected == 0) return;
    m_package.m_nExpected = 0;
    m_bRestPending = 0;
    m_pacer.Failed();
  }

  // Empties the store and forgets the tiles the package holds as ready:
  // they are gone with the store, and the next request for them would pass
  // over them.
  void ClearTiles(std::initializer_list<const char16_t*> pastFiles) {
    {
      _zerva_vi::CVMutexLock lock(m_bufferMutex);
      m_package.Reset();
      m_bRestPending = 0;
    }
    ClearStore();
    RemovePastFiles(pastFiles);
  }

  CZVDDCache* m_pCache = nullptr;
  _zerva_vi::CVMutex m_bufferMutex;
  unsigned int m_nSerial = 0;
  uint32_t m_nState = 0xFFFFFFFFu;
  int m_bRestPending = 0;
  CZVDReaskPacer m_pacer;
  Package m_package;

 private:
  const uint32_t m_nTilesState;
};

// The data set over a grid temp store, with its memory cache of decoded
// tiles. Only the data thread touches the cache: a clear from elsewhere
// marks it, and the next call of the data thread empties it.
template <class Tmp, class TileCache>
class CZVDGridDataset {
 public:
  CZVDGridDataset() = default;
  // The socket thread must be done with the store before it forgets its
  // aggregator.
  virtual ~CZVDGridDataset() {
    m_tmp.Detach();
    Reset();
  }
  CZVDGridDataset(const CZVDGridDataset&) = delete;
  CZVDGridDataset& operator=(const CZVDGridDataset&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& vmpDataRoot,
           const _zerva_vi::CVString& tmpDataRoot, const _zerva_vi::CVString& tmpDataPast, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, int reserved, int cacheCapacity, int memCount, int fileCount, int sizeLimit) {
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
  void Reset() {
    m_tmp.Reset();
    m_cache.Clear();
  }
  int Request(CZVDBID** ids, int count) { return m_tmp.Request(ids, count); }
  int IsExist(const CZVDBID* id) {
    if (!id) return 0;
    SyncCache();
    if (m_cache.Find(*id)) return 1;
    return m_tmp.IsExist(id);
  }
  // Called by the query layer at the start of each call.
  void BeginCall() {
    SyncCache();
    m_cache.FreeRetired();
  }

  Tmp& TempStore() { return m_tmp; }
  TileCache& Cache() { return m_cache; }

 protected:
  void SyncCache() {
    if (m_tmp.TakeCacheClear()) m_cache.Clear();
  }
  // A tile read from the store into the cache, which owns it then; null
  // (the tile freed) when the cache takes none.
  CZVDBEntiy* Keep(const CZVDBID& id, CZVDBEntiy* e) {
    if (!e) return nullptr;
    if (!m_cache.Add(id, e)) {
      _zerva_vi::VDelete(e);
      return nullptr;
    }
    return e;
  }

  Tmp m_tmp;
  TileCache m_cache;
};

}  // namespace _zerva_framework
