#pragma once
// The heat-map query: the heat-map tiles of a view (nearest first, at most
// 500), the requests for those absent or expired, coarser tiles standing in
// for missing ones, and the decoded tiles of a view as an entity set. Data
// thread only; a returned set, and the tiles in it, stay valid until the
// next call of this object.
#include <cstdint>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDHDataset.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CZVDCConfig;

class CZVDHQuery : public IVMapQueryMember {
 public:
  CZVDHQuery() = default;
  virtual ~CZVDHQuery() { m_set.Release(); }
  CZVDHQuery(const CZVDHQuery&) = delete;
  CZVDHQuery& operator=(const CZVDHQuery&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& vmpDataRoot,
           const _zerva_vi::CVString& tmpDataRoot, const _zerva_vi::CVString& tmpDataPast, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, int reserved, int cacheCapacity, int memCount, int fileCount, int sizeLimit);
  int QueryIDs(int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& ids, int load);
  int QueryData(int level, const _zerva_vi::tagQuadrangle* quad, const _zerva_vi::CVArray<CZVDBID>& ids,
                _zerva_vi::CVArray<CZVDBID>& out);
  int GetEntiy(const CZVDBID* ids, int count, CZVDBEntiySet** out);
  int Command(int code, void* in, void* out) { return m_dataset.Command(code, in, out); }

  int Notify() override { return 0; }
  int Poll() override { return 0; }

  CZVDHDataset& Dataset() { return m_dataset; }

 private:
  CZVDCConfig* m_pAggregator = nullptr;
  int m_nLastLevel = -1;
  _zerva_vi::CVRect m_rcLast;
  _zerva_vi::CVArray<CZVDBID> m_arrLast;
  CZVDBEntiySet m_set;
  CZVDHDataset m_dataset;
};

}  // namespace _zerva_framework
