#pragma once
// The traffic query: the traffic tiles of a view (nearest first, at most
// 400), the requests for those missing or expired, the line tiles and the
// event tiles of a view as entity sets. Data thread only; a returned set is
// valid until the next call of this object.
#include <atomic>
#include <cstdint>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVIDDataset.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CZVDCConfig;

class CZVIDQuery : public IVMapQueryMember {
 public:
  CZVIDQuery() = default;
  virtual ~CZVIDQuery() { m_set.Release(); }
  CZVIDQuery(const CZVIDQuery&) = delete;
  CZVIDQuery& operator=(const CZVIDQuery&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& vmpDataRoot,
           const _zerva_vi::CVString& tmpDataRoot, const _zerva_vi::CVString& tmpDataPast, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, int itsTmpMax);
  int QueryIDs(int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& ids, int load);
  int QueryData(_zerva_vi::CVArray<CZVDBID>& out);
  int GetEntiy(const CZVDBID* ids, int count, CZVDBEntiySet** out);
  // Layer data of part 256: the events inside the view.
  CZVDBEntiySet* QueryEvents(int level, const _zerva_vi::tagQuadrangle* quad);
  void SetHistoryTime(uint32_t week, uint32_t hour) override;
  int Command(int code, void* in, void* out) { return m_dataset.Command(code, in, out); }

  int Notify() override { return 0; }
  int Poll() override { return m_dataset.TakeNewData(); }

  CZVIDDataset& Dataset() { return m_dataset; }
  int GetEnumerationCount() const { return m_nEnumerations; }
  // Of the view of the last query with load: the tiles it still lacked
  // (without data, not answered as empty, or expired) and those it
  // returned; -1 before the first. Any thread (a test judging whether a
  // view is whole).
  int GetViewMissing() const { return m_nViewMissing.load(); }
  int GetViewShown() const { return m_nViewShown.load(); }

 private:
  static int Expired(const CZVDBID& id, uint32_t now);

  CZVDCConfig* m_pAggregator = nullptr;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  int m_nLastLevel = -1;
  _zerva_vi::CVRect m_rcLast;
  _zerva_vi::CVArray<CZVDBID> m_arrLast;
  // The last result lacked no tile of its view.
  bool m_bLastWhole = false;
  std::atomic<int> m_nViewMissing{-1};
  std::atomic<int> m_nViewShown{-1};
  CZVDBEntiySet m_set;
  CZVIDDataset m_dataset;
  int m_nEnumerations = 0;
};

}  // namespace _zerva_framework
