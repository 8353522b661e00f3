/*
 * Runs the base-map layer's data side. Update sorts each pass by its update code and lists the
 * view's tile identifiers into the spare of three data slots. It then attaches holders already in
 * the layer's cache, builds a limited number of missing tiles from the data engine's entity sets,
 * looks up coarser substitutes for the rest, and swaps the slots so drawing can take the result.
 * The cache keeps the most recently reused holder first. Clearing or switching the data type
 * empties the slots and the cache and forces a full load.
 */
#include "engine/map/layers/GridLayer.h"

#include <algorithm>
#include <cmath>

#include "engine/map/core/MapDataEngine.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVString;

namespace {

constexpr uint32_t kMinCacheCapacity = 40;
constexpr int kViewBoundLevel = 13;

// Clamps a wanted capacity to at least 40 and at most the 32-bit range: 12 tiles doubled to 24
// give 40, while 30 tiles give 60.
uint32_t AtLeastMin(uint64_t n) {
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(kMinCacheCapacity, n), 0xFFFFFFFFu));
}

}  // namespace

CGridLayer::CGridLayer() {
  for (CGridData& slot : m_slots) slot.SetGridOwner(this);
  // Update always fills the slot at index 2 of the data control, then swaps.
  m_dataControl.InitDataControl(&m_slots[0], &m_slots[1], &m_slots[2]);
}

CGridLayer::~CGridLayer() {
  ClearData();
  m_cache.RemoveAll();
}

// ------------------------------------------------------------ switches

void CGridLayer::SetMapMode(int scene) {
  CBaseLayer::SetMapMode(scene);
  const bool satellite = m_dataType != kZVDataVector;
  // Scenes 1 to 3 choose a style mode, with the satellite mode two above the vector one (for scene
  // 2, 8 against 6). Any other scene keeps the mode already set.
  switch (scene) {
    case 1:
      m_styleMode = satellite ? 2 : 0;
      break;
    case 2:
      m_styleMode = satellite ? 8 : 6;
      break;
    case 3:
      m_styleMode = satellite ? 11 : 9;
      break;
    default:
      break;
  }
}

void CGridLayer::ShowSatellite(int on, int vectorOver) {
  const uint32_t type = on ? kZVDataSatelliteWithVector : kZVDataVector;
  if (m_dataType != type) {
    m_dataType = type;
    // Tiles of the old data type can't serve the new one, so the slots and the cache are emptied
    // and a forced load is set.
    ClearData();
  }
  // Without satellite the vector layer is always over. Reapplying the scene picks the style mode
  // for the new data type.
  m_vectorOver = on ? vectorOver : 1;
  SetMapMode(GetMapMode());
}

void CGridLayer::SetCamera(CMapCamera* camera) {
  CBaseLayer::SetCamera(camera);
  for (CGridData& slot : m_slots) slot.SetCamera(camera);
}

void CGridLayer::DestroyCache() {
  for (int i = 0; i < m_cache.GetSize(); ++i) _zerva_vi::VDelete(m_cache[i]);
  m_cache.RemoveAll();
}

void CGridLayer::ClearData() {
  for (CGridData& slot : m_slots) slot.Clear();
  DestroyCache();
  SetUpdateCode(kUpdateForced);
}

// ------------------------------------------------------------ the cache

void CGridLayer::ReuseCached(CGridData* data, int substitute) {
  if (!data) return;
  CVArray<CZVDBID>& ids = substitute ? data->m_substituteIds : data->m_missing;
  int i = 0;
  while (i < ids.GetSize()) {
    CZVDBID& id = ids[i];
    // Substitutes at level 13 or above take the current view level before matching, so a holder
    // built for that view level is found.
    if (substitute && id.m_nLevel >= kViewBoundLevel) id.m_nViewLevel = static_cast<uint8_t>(m_viewLevel);
    int found = -1;
    for (int c = 0; c < m_cache.GetSize(); ++c) {
      if (m_cache[c] && m_cache[c]->m_id == id) {
        found = c;
        break;
      }
    }
    if (found < 0) {
      ++i;
      continue;
    }
    GridDrawLayerMan* holder = m_cache[found];
    holder->IncreaseUse();
    data->AttachReused(holder, i, substitute);  // drops ids[i]: look at i again
    // A hit moves to the front, so the cache stays ordered by last reuse.
    if (found > 0) {
      m_cache.RemoveAt(found);
      m_cache.InsertAt(0, holder);
    }
  }
}

void CGridLayer::AddToCache(GridDrawLayerMan* holder) { AddHolderToCache(m_cache, m_cacheCapacity, holder); }

// ------------------------------------------------------------ the data pass

int CGridLayer::BuildTiles(CGridData* spare, int n) {
  IVMapDataengineInterface* engine = m_dataEngine;
  int built = 0;
  int i = 0;
  // At most n tiles are built per call. An id whose set is not yet available stays in the list and
  // is passed over.
  while (built < n && i < spare->m_missing.GetSize()) {
    CZVDBEntiySet* set = engine->GetEntiy(m_dataType, &spare->m_missing[i], 1);
    if (!set) {
      ++i;  // stays missing; a later pass tries again
      continue;
    }
    spare->m_missing.RemoveAt(i);
    // An empty set still counts as built and leaves the list; it just adds nothing. The last
    // argument is 0 for view tiles and 1 for substitutes.
    if (set->GetData().GetSize() > 0) spare->AddData(set, m_styleMode, 0);
    ++built;
  }
  return built;
}

int CGridLayer::FetchSubstitutes(CGridData* spare) {
  IVMapDataengineInterface* engine = m_dataEngine;
  int fetched = 0;
  int i = 0;
  // Unlike BuildTiles, every available substitute is fetched in one call.
  while (i < spare->m_substituteIds.GetSize()) {
    CZVDBEntiySet* set = engine->GetEntiy(m_dataType, &spare->m_substituteIds[i], 1);
    if (!set) {
      ++i;
      continue;
    }
    spare->m_substituteIds.RemoveAt(i);
    if (set->GetData().GetSize() > 0) spare->AddData(set, m_styleMode, 1);
    ++fetched;
  }
  return fetched;
}

int CGridLayer::QuerySubstitutes(CGridData* spare, const CMapStatus& status) {
  return m_dataEngine->QueryData(m_dataType, m_viewLevel, &status.mapRound, spare->m_missing,
                                 spare->m_substituteIds);
}

int CGridLayer::Update(CMapStatus& status) {
  IVMapDataengineInterface* engine = m_dataEngine;
  if (!engine) return 0;
  const int kind = CheckUpdate(status);
  // A waiting result (16) leaves the state alone: a forced load set by a
  // clear or a switch meanwhile is still due once drawing takes the result.
  if (kind == kUpdateForced || kind == kUpdateBoundChanged || kind == kUpdateBoundSettled) {
    // The code is cleared only if it still holds the kind just read, so a code set by another
    // thread since then is kept for the next pass.
    int expected = kind;
    m_updateCode.compare_exchange_strong(expected, 0);
  }
  // std::lround rounds halves away from zero, so level 12.5 gives view level 13.
  m_viewLevel = static_cast<int16_t>(std::lround(status.fLevel));
  const _zerva_vi::tagQuadrangle* quad = &status.mapRound;

  // Other kinds only complete the current view, with load 0. Such a pass builds one tile, or two
  // when a swap is pending.
  if (kind != kUpdateForced && kind != kUpdateBoundChanged && kind != kUpdateBoundSettled) {
    {
      // Drawing exchanges current and ready under this mutex; it never
      // writes the current object's lists.
      _zerva_vi::CVMutexLock lock(m_dataControl.Mutex());
      CGridData* current = GetCurrentData();
      // Nothing missing in the current data means the view is complete and no pass is needed.
      if (current && current->m_missing.GetSize() == 0) return 0;
    }
    auto* spare = static_cast<CGridData*>(m_dataControl.GetBufferData(2));
    if (!spare) return 0;
    spare->Clear();
    if (!engine->QueryIDs(m_dataType, m_viewLevel, quad, spare->m_missing, 0, 0, 0, nullptr)) return 0;
    ReuseCached(spare, 0);
    const int built = BuildTiles(spare, kind == kUpdateSwapPending ? 2 : 1);
    if (spare->m_missing.GetSize() > 0 && QuerySubstitutes(spare, status)) ReuseCached(spare, 1);
    const bool complete = spare->m_missing.GetSize() == 0;
    m_dataControl.SwapBuffers();
    // The POI layer refreshes once the base map is complete.
    if (complete && m_owner) m_owner->OnRenderRequest(kMapDataMsgId, kDataEventTiles, 0);
    // With a swap pending the pass always reports work, even when no tile was built.
    return kind == kUpdateSwapPending ? 1 : built;
  }

  auto* spare = static_cast<CGridData*>(m_dataControl.GetBufferData(2));
  if (!spare) return 0;
  spare->Clear();
  // Only first and settled passes ask the server for missing tiles.
  const int load = kind == kUpdateBoundChanged ? 0 : 1;
  if (!engine->QueryIDs(m_dataType, m_viewLevel, quad, spare->m_missing, load, 0, 0, nullptr)) return 0;

  if (kind == kUpdateBoundChanged) {
    // The cache is sized to twice the view's tile count, at least 40. It grows below by twice the
    // substitute count.
    m_cacheCapacity = AtLeastMin(2ull * static_cast<uint64_t>(spare->m_missing.GetSize()));
    ReuseCached(spare, 0);
    const int missing = spare->m_missing.GetSize();
    // With one or two tiles missing and the engine reporting them ready, they are built at once
    // and substitutes are skipped. With none missing, the slot is handed over as it is. Otherwise
    // substitutes fill the gaps.
    if (missing <= 2) {
      if (missing > 0 && engine->IsDataReady(m_dataType, spare->m_missing)) {
        BuildTiles(spare, 2);
        m_dataControl.SwapBuffers();
        return 1;
      }
      if (missing == 0) {
        m_dataControl.SwapBuffers();
        return 1;
      }
    }
    if (QuerySubstitutes(spare, status)) {
      m_cacheCapacity =
          AtLeastMin(m_cacheCapacity + 2ull * static_cast<uint64_t>(spare->m_substituteIds.GetSize()));
      ReuseCached(spare, 1);
      FetchSubstitutes(spare);
    }
    m_dataControl.SwapBuffers();
    return 1;
  }

  ReuseCached(spare, 0);
  BuildTiles(spare, 1);
  if (spare->m_missing.GetSize() > 0 && QuerySubstitutes(spare, status)) {
    ReuseCached(spare, 1);
    // A settled pass only reuses cached substitutes; a forced pass also fetches the rest from the
    // engine.
    if (kind == kUpdateForced) FetchSubstitutes(spare);
  }
  m_dataControl.SwapBuffers();
  return 1;
}

}  // namespace _zerva_framework
