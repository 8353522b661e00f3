/*
 * Answers the satellite layer's queries over the dataset. QueryIDs turns a view quadrangle into
 * imagery tile ids and asks the dataset for the missing ones. QueryData finds coarser stored tiles
 * to show meanwhile. GetEntiy gathers decoded tiles into the member set m_set. Init must succeed
 * first, because QueryIDs does nothing without the aggregator. The last level, bound and tile list
 * are kept so that a repeated view skips the directory check and the enumeration, and m_set is
 * released at the start of QueryData and GetEntiy.
 */
#include "engine/map/data/ZVDDQuery.h"

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDGridTiles.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;

namespace _zerva_framework {

int CZVDDQuery::Init(const CVString& cfgDataRoot, const CVString& vmpDataRoot, const CVString& tmpDataRoot,
                     const CVString& tmpDataPast, CZVDCConfig* aggregator, _zerva_vi::CVBuffer* buffer, int reserved,
                     int cacheCapacity, int memCount, int fileCount, int sizeLimit) {
  // Both pointers are kept, not owned; a null one fails Init before any member changes and before
  // the dataset is initialised.
  if (!aggregator || !buffer) return 0;
  m_pAggregator = aggregator;
  m_pBuffer = buffer;
  // Clears the remembered view, so the next QueryIDs for any non-negative level enumerates afresh.
  m_nLastLevel = -1;
  m_arrLast.SetSize(0, 16);
  return m_dataset.Init(cfgDataRoot, vmpDataRoot, tmpDataRoot, tmpDataPast, aggregator, buffer, reserved,
                        cacheCapacity, memCount, fileCount, sizeLimit);
}

int CZVDDQuery::QueryIDs(int level, const tagQuadrangle* quad, CVArray<CZVDBID>& ids, int load) {
  // A list the caller already holds is refused, never overwritten.
  if (!quad || !m_pAggregator || ids.GetSize() != 0) return 0;
  const CVRect bound = quad->GetBoundRect();
  if (bound.IsRectEmpty()) return 0;
  // Same level and bound as the previous call: the kept list is reused, and an empty kept list
  // answers 0 again without retrying the directory or the enumeration.
  if (level == m_nLastLevel && bound == m_rcLast) {
    if (m_arrLast.GetSize() == 0) return 0;
    ids.Copy(m_arrLast);
  } else {
    // The key is stored before any check, so a failed directory check or enumeration is remembered
    // too, and the same view fails at once until the level or bound changes.
    m_nLastLevel = level;
    m_rcLast = bound;
    m_arrLast.SetSize(0, 16);
    if (!m_pAggregator->m_directory.HasSatelliteCity(level, bound)) return 0;
    // Counts only calls that get past the directory check; GetEnumerationCount reports it.
    ++m_nEnumerations;
    if (!EnumerateSatelliteTiles(level, &bound, m_arrLast, 0)) return 0;
    const _zerva_vi::CVPoint c = bound.CenterPoint();
    // Drops tiles that meet the bound rectangle but not the quadrangle itself, orders the rest
    // nearest to the bound's centre first and keeps at most kSatelliteMaxTiles.
    if (!ZVDKeepViewTiles(m_arrLast, quad, _zerva_vi::_VPoint{c.x, c.y}, kSatelliteMaxTiles)) return 0;
    ids.Copy(m_arrLast);
  }
  // A pass without load still asks once an ask is due: nothing the layer
  // waits for may hold the kind past its pause.
  if (!load && !m_dataset.TempStore().TakeReaskDue()) return 1;
  CVArray<CZVDBID*> missing;
  // Holds pointers into m_arrLast, which is not resized before Request returns.
  for (int i = m_arrLast.GetSize() - 1; i >= 0; --i)
    if (!m_dataset.IsExist(&m_arrLast[i])) missing.Add(&m_arrLast[i]);
  if (missing.GetSize() > 0) {
    // Farthest first: the request walks from the end.
    m_dataset.Request(missing.GetData(), missing.GetSize());
  }
  return 1;
}

int CZVDDQuery::QueryData(int, const tagQuadrangle* quad, const CVArray<CZVDBID>& ids, CVArray<CZVDBID>& out) {
  if (!quad || quad->GetBoundRect().IsRectEmpty()) return 0;
  // A set handed out by an earlier GetEntiy ends here.
  m_set.Release();
  out.SetSize(0, 20);
  if (ids.GetSize() == 0) return 1;
  // Walks the satellite grid's coarser rows and keeps at most 20 tiles the dataset already has,
  // for the first kSatelliteMaxTiles wanted ones.
  return ZVDCoarserStandIns(ids, kSatelliteMaxTiles, &EnumerateSatelliteTiles,
                            [this](const CZVDBID* id) { return m_dataset.IsExist(id) != 0; }, out);
}

int CZVDDQuery::GetEntiy(const CZVDBID* ids, int count, CZVDBEntiySet** out) {
  m_set.Release();
  // Tiles the cache let go during the previous call are freed only now.
  m_dataset.BeginCall();
  if (!ids || count < 1 || !out) return 0;
  for (int i = 0; i < count; ++i) {
    // Each id overwrites the level, so the set ends with the requested level of the last id, while
    // the bounds of all ids are unioned.
    m_set.SetLevel(static_cast<uint16_t>(ids[i].m_nReqLevel));
    m_set.UnionBound(ids[i].m_rcBound);
    CZVDBEntiy* e = m_dataset.GetEntiy(&ids[i]);
    if (e) m_set.AddEntity(e);
  }
  // Tiles the dataset cannot produce are skipped; the call fails only when none came back, and
  // m_set then still carries the level and bound.
  if (m_set.GetData().GetSize() < 1) return 0;
  *out = &m_set;
  return 1;
}

}  // namespace _zerva_framework
