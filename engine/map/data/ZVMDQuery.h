#pragma once
// The vector query: turns a view (level and view quadrangle in world units)
// into tile identifiers, finds the tiles that can be shown now (coarser ones
// standing in for missing ones) and collects their data into entity sets
// for the map layers. Data thread only; a returned set is valid until the
// next query of this object.
#include <cstdint>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDTLableTable.h"
#include "engine/map/data/ZVMDDataset.h"
#include "engine/map/data/ZVMDPackage.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CZVDCConfig;

class CZVMDQuery : public IVMapQueryMember {
 public:
  CZVMDQuery() { Reset(); }
  virtual ~CZVMDQuery() { Reset(); }
  CZVMDQuery(const CZVMDQuery&) = delete;
  CZVMDQuery& operator=(const CZVMDQuery&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& vmpDataRoot,
           const _zerva_vi::CVString& tmpDataRoot, const _zerva_vi::CVString& tmpDataPast,
           const _zerva_vi::CVString& importRoot, CZVDCConfig* aggregator, _zerva_vi::CVBuffer* buffer,
           int packageBudget, int cacheBudget, int memCount, int fileCount, int tmpMax);
  void Reset();

  int QueryIDs(int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& ids, int load,
               int margin, _zerva_vi::CVRect* outBound);
  int IsDataReady(_zerva_vi::CVArray<CZVDBID>& ids);
  int QueryMapData(int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& out);
  int QueryData(int level, const _zerva_vi::tagQuadrangle* quad, const _zerva_vi::CVArray<CZVDBID>& ids,
                _zerva_vi::CVArray<CZVDBID>& out);
  int GetEntiy(const CZVDBID* ids, int count, CZVDBEntiySet** out);
  // Data type 257: an empty image layer under the arcs of each tile.
  int GetEntiySatellite(const CZVDBID* ids, int count, CZVDBEntiySet** out);
  // part 0 all labels, 1 point labels, 16 arc labels; cached tiles only.
  int QueryLabels(int part, const CZVDBID* ids, int count, CZVDBEntiySet** out);
  int Command(int command, void* in, void* out) { return m_dataset.Command(command, in, out); }

  int Notify() override { return 0; }
  // Called by the data thread between passes: commits the temp store's
  // writes that have waited long enough.
  int Poll() override { return m_dataset.TempStore().CommitIfDue(); }

  CZVMDDataset& Dataset() { return m_dataset; }
  // Enumerations run so far (the same view twice runs one).
  int GetEnumerationCount() const { return m_nEnumerations; }

 private:
  void ResetSet();
  int Collect(const CZVDBID* ids, int count, CZVDBEntiySet** out, bool satellite);
  // One pass of the substitute search; returns 1 when the phase must end.
  int SubstitutePass(int offset, bool cacheOnly, CZVDBID** wanted, bool* open, int n,
                     _zerva_vi::CVArray<CZVDBID>& result, int* counted, int limit, bool* endedOnLimit);

  CZVDCConfig* m_pAggregator = nullptr;
  int16_t m_nLastLevel = 0;
  _zerva_vi::CVRect m_rcLast;
  _zerva_vi::CVArray<CZVDBID> m_arrLast;
  CZVDBEntiySet m_set;
  CZVDTLableTableSet m_labels;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  CZVMDDataset m_dataset;
  int m_nEnumerations = 0;
};

}  // namespace _zerva_framework
