#pragma once
// The vector query's one door to tile data: the memory cache of decoded
// tiles, the offline city packages and the temp store, searched in that
// order; missing tiles go to the temp store's requests. Every tile read from
// disk enters the cache, the only owner of decoded tiles. Data thread only.
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVMDCache.h"
#include "engine/map/data/ZVMDDataTMP.h"
#include "engine/map/data/ZVMDDataVMP.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"

namespace _zerva_framework {

class CZVDCConfig;

class CZVMDDataset {
 public:
  CZVMDDataset() { m_tmp.m_nKind = 1; }
  virtual ~CZVMDDataset() {
    m_cache.Clear();
    DropUncached();
  }
  CZVMDDataset(const CZVMDDataset&) = delete;
  CZVMDDataset& operator=(const CZVMDDataset&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& vmpDataRoot,
           const _zerva_vi::CVString& tmpDataRoot, const _zerva_vi::CVString& tmpDataPast,
           const _zerva_vi::CVString& importRoot, CZVDCConfig* aggregator, _zerva_vi::CVBuffer* buffer,
           int packageBudget, int cacheBudget, int memCount, int fileCount, int tmpMax);
  void Reset() {
    m_cache.Clear();
    DropUncached();
  }
  // mode must be 1. cacheOnly: the memory cache alone.
  int HasData(CZVDBID* id, int mode, int cacheOnly);
  CZVDBEntiy* CacheFind(const CZVDBID& id);
  // Owned by the cache; with capacity 0 the last tile read is kept alone
  // until the next read.
  CZVDBEntiy* GetEntity(const CZVDBID& id, int mode);
  int RequestMissing(CZVDBID** ids, int count, int mode) {
    return mode == 1 ? m_tmp.RequestTiles(ids, count) : 0;
  }
  int Command(int command, void* in, void* out);

  // The identifier a tile is cached under: its row and address only.
  static CZVDBID CacheKey(const CZVDBID& id);

  CZVMDDataTMP& TempStore() { return m_tmp; }
  CZVMDDataVMP& Packages() { return m_vmp; }
  CZVMDCache& Cache() { return m_cache; }

 private:
  // Empties the cache when a clear came from another thread.
  void SyncCache() {
    if (m_tmp.TakeCacheClear()) m_cache.Clear();
  }

  void DropUncached() {
    _zerva_vi::VDelete(m_pUncached);
    m_pUncached = nullptr;
  }
  CZVDBEntiy* KeepUncached(CZVDBEntiy* e) {
    DropUncached();
    m_pUncached = e;
    return e;
  }

  CZVMDDataTMP m_tmp;
  CZVMDDataVMP m_vmp;
  CZVMDCache m_cache;
  CZVDBEntiy* m_pUncached = nullptr;
};

}  // namespace _zerva_framework
