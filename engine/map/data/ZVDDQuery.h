#pragma once
// The satellite query: the imagery tiles of a view (nearest first, at most
// 500, only where the directory has a city with imagery), the requests for
// the missing ones, coarser tiles standing in for missing ones, and the
// decoded tiles of a view as an entity set. Data thread only; a returned
// set, and the tiles in it, stay valid until the next call of this object.
#include <cstdint>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDDDataset.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CZVDCConfig;

class CZVDDQuery : public IVMapQueryMember {
 public:
  CZVDDQuery() = default;
  virtual ~CZVDDQuery() { m_set.Release(); }
  CZVDDQuery(const CZVDDQuery&) = delete;
  CZVDDQuery& operator=(const CZVDDQuery&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& vmpDataRoot,
           const _zerva_vi::CVString& tmpDataRoot, const _zerva_vi::CVString& tmpDataPast, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, int reserved, int cacheCapacity, int memCount, int fileCount, int sizeLimit);
  int QueryIDs(int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& ids, int load);
  // At most 20 stored tiles covering the wanted ones, coarsest first.
  int QueryData(int level, const _zerva_vi::tagQuadrangle* quad, const _zerva_vi::CVArray<CZVDBID>& ids,
                _zerva_vi::CVArray<CZVDBID>& out);
  int GetEntiy(const CZVDBID* ids, int count, CZVDBEntiySet** out);
  int Command(int code) { return m_dataset.Command(code); }

  int Notify() override { return 0; }
  // Called by the data thread between passes: commits the temp store's
  // writes that have waited long enough.
  int Poll() override { return m_dataset.TempStore().CommitIfDue(); }

  CZVDDDataset& Dataset() { return m_dataset; }
  int GetEnumerationCount() const { return m_nEnumerations; }

 private:
  CZVDCConfig* m_pAggregator = nullptr;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  int m_nLastLevel = -1;
  _zerva_vi::CVRect m_rcLast;
  _zerva_vi::CVArray<CZVDBID> m_arrLast;
  CZVDBEntiySet m_set;
  CZVDDDataset m_dataset;
  int m_nEnumerations = 0;
};

}  // namespace _zerva_framework
