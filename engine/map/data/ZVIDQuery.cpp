#include "engine/map/data/ZVIDQuery.h"

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDGridTiles.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;

namespace _zerva_framework {

int CZVIDQuery::Init(const CVString& cfgDataRoot, const CVString& vmpDataRoot, const CVString& tmpDataRoot,
                     const CVString& tmpDataPast, CZVDCConfig* aggregator, _zerva_vi::CVBuffer* buffer,
                     int itsTmpMax) {
  if (!aggregator || !buffer) return 0;
  m_pAggregator = aggregator;
  m_pBuffer = buffer;
  m_nLastLevel = -1;
  m_arrLast.SetSize(0, 16);
  return m_dataset.Init(cfgDataRoot, vmpDataRoot, tmpDataRoot, tmpDataPast, aggregator, buffer, 10, 1, 2, 2000,
                        itsTmpMax);
}

int CZVIDQuery::Expired(const CZVDBID& id, uint32_t now) { return int64_t(now) - int64_t(id.m_nNum4) >= id.m_nVersion; }

int CZVIDQuery::QueryIDs(int level, const tagQuadrangle* quad, CVArray<CZVDBID>& ids, int load) {
  // A list the caller already holds is refused, never overwritten.
  if (!quad || !m_pAggregator || ids.GetSize() != 0) return 0;
  const CVRect bound = quad->GetBoundRect();
  if (bound.IsRectEmpty()) return 0;
  const uint32_t now = _zerva_vi::GetUnixTime();
  // Only a whole view is kept: tiles that were missing may have come since,
  // and a still view asks for nothing else.
  if (level == m_nLastLevel && bound == m_rcLast && m_arrLast.GetSize() > 0 && m_bLastWhole) {
    bool expired = false;
    for (int i = 0; i < m_arrLast.GetSize() && !expired; ++i) expired = Expired(m_arrLast[i], now) != 0;
    if (!expired) {
      ids.Copy(m_arrLast);
      return 1;
    }
  }
  m_nLastLevel = level;
  m_rcLast = bound;
  m_arrLast.SetSize(0, 16);
  m_bLastWhole = false;
  uint32_t week = 0, hour = 0;
  m_dataset.GetHistoryTime(&week, &hour);
  if ((week || hour) &&
      (level < 10 || level > 20 || !m_pAggregator->m_directory.HasTrafficCity(level, bound)))
    return 0;
  CVArray<CZVDBID> found;
  ++m_nEnumerations;
  if (!EnumerateTrafficTiles(level, &bound, found, 0)) return 0;
  const _zerva_vi::CVPoint c = bound.CenterPoint();
  if (!ZVDKeepViewTiles(found, quad, _zerva_vi::_VPoint{c.x, c.y}, kTrafficMaxTiles)) return 0;
  // A pass without load still asks once an ask is due (its result stays
  // that of a pass without load): nothing the layer waits for may hold the
  // kind past its pause.
  if (!load && !m_dataset.TakeReaskDue()) {
    ids.Copy(found);
    return 1;
  }
  CVArray<CZVDBID> asked, kept;
  int missing = 0;
  for (int i = found.GetSize() - 1; i >= 0; --i) {
    CZVDBID id = found[i];
    CZVDBEntiy* e = m_dataset.GetTraffic(id);
    if (!e) {
      id.m_nVersion = now;
      asked.Add(id);
      if (!m_dataset.TempStore().IsAnsweredEmpty(id)) ++missing;
      continue;
    }
    const CZVDBID& held = e->GetID();
    id.m_nVersion = held.m_nVersion;
    id.m_nNum2 = held.m_nNum2;
    id.m_nNum3 = held.m_nNum3;
    id.m_nNum4 = held.m_nNum4;
    if (Expired(id, now)) {
      asked.Add(id);
      ++missing;
    }
    if (id.m_nVersion == 0) continue;
    if (kept.GetSize() < kTrafficMaxTiles) kept.Add(id);
  }
  if (asked.GetSize() > 0) {
    CVArray<CZVDBID*> list;
    for (int i = 0; i < asked.GetSize(); ++i) list.Add(&asked[i]);
    m_dataset.RequestTiles(list.GetData(), list.GetSize());
  }
  // Kept farthest first by the walk: back to nearest first.
  for (int i = kept.GetSize() - 1; i >= 0; --i) m_arrLast.Add(kept[i]);
  m_bLastWhole = missing == 0;
  m_nViewMissing = missing;
  m_nViewShown = m_arrLast.GetSize();
  ids.Copy(load ? m_arrLast : found);
  return 1;
}

int CZVIDQuery::QueryData(CVArray<CZVDBID>& out) {
  m_set.Release();
  out.SetSize(0, 16);
  return 0;
}

int CZVIDQuery::GetEntiy(const CZVDBID* ids, int count, CZVDBEntiySet** out) {
  m_set.Release();
  if (!ids || count < 1 || !out) return 0;
  for (int i = 0; i < count; ++i) {
    CZVDBEntiy* tile = m_dataset.GetTraffic(ids[i]);
    if (!tile || tile->GetLayerCount() < 1) continue;
    // The data set keeps one rebuilt tile: the set owns a copy.
    CZVDBEntiy* e = m_set.NewOwnedEntity();
    if (!e) continue;
    e->SetID(ids[i]);
    for (int l = 0; l < tile->GetLayerCount(); ++l) e->AddLayerCopy(tile->GetLayers()[l]);
    e->FilterAndSimplify(m_pBuffer);
    m_set.SetLevel(static_cast<uint16_t>(ids[i].m_nReqLevel));
    m_set.UnionBound(ids[i].m_rcBound);
    m_set.AddEntity(e);
  }
  if (m_set.GetData().GetSize() < 1) return 0;
  *out = &m_set;
  return 1;
}

CZVDBEntiySet* CZVIDQuery::QueryEvents(int level, const tagQuadrangle* quad) {
  m_set.Release();
  if (!quad) return nullptr;
  // One identifier over the whole view: the labels inside it.
  CZVDBID id;
  id.m_nDataType = kZVDataTraffic;
  id.m_nLevel = static_cast<int8_t>(level);
  id.m_nReqLevel = static_cast<int8_t>(level);
  id.m_rcBound = quad->GetBoundRect();
  m_set.SetLevel(static_cast<uint16_t>(level));
  if (CZVDBEntiy* e = m_dataset.GetEvents(id)) {
    m_set.UnionBound(id.m_rcBound);
    m_set.AddEntity(e);
  }
  return &m_set;
}

void CZVIDQuery::SetHistoryTime(uint32_t week, uint32_t hour) {
  m_dataset.SetHistoryTime(week, hour);
  m_arrLast.SetSize(0, 16);
  m_bLastWhole = false;
}

}  // namespace _zerva_framework
