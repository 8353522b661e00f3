#pragma once
// The heat map in the data engine: the heat-map grid (levels 17-20 share the
// level-17 tiles), the answers with their data version and lifetime, the
// temp store "HMTempdat" of PNG tiles with a 16-byte record header, the
// city-list download a heat-map notice announces, and the data set with its
// one-tile cache. Built like the satellite chain.
//
// Threads: HTTP events on the socket thread; Request, IsExist, GetEntiy on
// the data thread; Command on the main thread. Lock order: the buffer mutex
// before the storage mutex. Only the data thread touches the cache: a clear
// from elsewhere (801, a new data version) marks it for the data thread.
#include <atomic>
#include <cstdint>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDDPackage.h"
#include "engine/map/data/ZVDTempStore.h"

namespace _zerva_framework {

constexpr int kHeatmapLevelRows = 15;
constexpr uint32_t kHeatRecordMarker = 0x02223344u;
const tagGridRow& HeatmapLevelRow(int row);
int EnumerateHeatmapTiles(int level, const _zerva_vi::CVRect* rect, _zerva_vi::CVArray<CZVDBID>& ids, int rowShift);
int CompareHeatmapTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p);

class CZVDHPackage : public CZVDDPackage {
 public:
  CZVDHPackage() {
    m_nCountAt = 12;
    m_nTableAt = 16;
  }
  unsigned int Parse(const uint8_t* data, unsigned int length);

  // Not cleared by Reset.
  uint32_t m_nVersion = 0;
  uint32_t m_nLifetime = 0;
};

class CZVDHCache : public CZVDDCache {};

class CZVDHDataTMP : public CZVDGridTempStore<CZVDHPackage> {
 public:
  CZVDHDataTMP();
  ~CZVDHDataTMP() override;

  int Init(const _zerva_vi::CVString& tempRoot, const _zerva_vi::CVString& pastRoot, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, CZVDHCache* cache, int memCount, int fileCount, int sizeLimit);
  // 803: in = uint32_t* type, out = CVString** user text.
  int Command(int code, void* in, void* out);
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;
  // 1 when text is a heat-map notice.
  virtual int OnNotice(const _zerva_vi::CVString& text, int* handled);
  int Request(CZVDBID** ids, int count);
  int IsExist(const CZVDBID* id);
  // Writes version, expiry and data type into *id; found and expired are
  // set to 1 when they apply. Without want data: null.
  CZVDBEntiy* ReadTile(CZVDBID* id, int* found, int* expired, int wantData);

  // For tests.
  uint32_t GetHeldVersion();
  uint32_t GetType();
  _zerva_vi::CVString GetUserText();
  int WriteRecord(const _zerva_vi::CVString& key, const void* bytes, int length) {
    return ReplaceRecord(key, bytes, length);
  }
  void SetConfigRequestTime(uint32_t t);

 private:
  int Build(CZVDBID* const* ids, int count, int skipReady, _zerva_vi::CVArray<CZVDBID>& out,
            _zerva_vi::CVString& url);
  int SendTiles(const _zerva_vi::CVArray<CZVDBID>& ids, const _zerva_vi::CVString& url);
  int RequestRest();
  void Receive(int event, const void* data, unsigned int length, unsigned int serial);
  void Store(const uint8_t* bytes, unsigned int length);

  // Written by command 803 on the main thread, read by the data thread.
  std::atomic<uint32_t> m_nType{0};
  _zerva_vi::CVString m_strUser;
  _zerva_vi::CVBuffer m_block;
  uint32_t m_nConfigTime = 0;
  uint32_t m_nHeldVersion = 0;  // under the storage mutex
  int m_nRangeMode = 1;
};

class CZVDHDataset : public CZVDGridDataset<CZVDHDataTMP, CZVDHCache> {
 public:
  int Command(int code, void* in, void* out);
  // Owned by the cache; valid until the caller's next call.
  CZVDBEntiy* GetEntiy(CZVDBID* id, int* found, int* expired, int wantData);
};

}  // namespace _zerva_framework
