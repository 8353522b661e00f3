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
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDDPackage.h"
#include "engine/map/data/ZVDTempStore.h"

namespace _zerva_framework {

class CZVDDDataTMP : public CZVDGridTempStore<CZVDDPackage> {
 public:
  CZVDDDataTMP();
  ~CZVDDDataTMP() override;

  int Init(const _zerva_vi::CVString& tempRoot, const _zerva_vi::CVString& pastRoot, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, CZVDDCache* cache, int memCount, int fileCount, int sizeLimit);
  int Command(int code);
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;
  // ids farthest first; 1 when a request was sent.
  int Request(CZVDBID** ids, int count);
  int IsExist(const CZVDBID* id);
  // A new entity (VNew) or null.
  CZVDBEntiy* ReadTile(const CZVDBID* id);

  // For tests.
  int GetExpected();
  int WriteTile(const _zerva_vi::CVString& key, const void* bytes, int length) {
    return ReplaceRecord(key, bytes, length);
  }

 private:
  int Send(const _zerva_vi::CVArray<CZVDBID>& ids, const _zerva_vi::CVString& url);
  int Build(CZVDBID* const* ids, int count, int skipReady, _zerva_vi::CVArray<CZVDBID>& out,
            _zerva_vi::CVString& url);
  // status: the answer's HTTP status, 0 when unknown.
  void Receive(const void* data, unsigned int length, unsigned int serial, int finished, int status);
  void RequestRest();
  void Process(const uint8_t* bytes, unsigned int length);
};

class CZVDDDataset : public CZVDGridDataset<CZVDDDataTMP, CZVDDCache> {
 public:
  int Command(int code) { return (code >= 500 && code <= 502) ? m_tmp.Command(code) : 0; }
  // Owned by the cache; stays valid until the caller's next call (evicted
  // tiles are retired, not freed, until then).
  CZVDBEntiy* GetEntiy(const CZVDBID* id);
};

}  // namespace _zerva_framework
