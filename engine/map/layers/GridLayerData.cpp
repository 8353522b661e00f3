/*
 * Builds the base-map layer's per-tile holders and keeps the data object's lists of them. AddData
 * turns each entity of a set into a holder with one draw object per shape layer, filled by its
 * kind. It gives the holder to the owning layer's cache and lists it as a real tile or a
 * substitute. AttachReused lists a holder the cache already had and crosses its identifier off the
 * pending list. Clear only lowers counters, so freeing is left to cache eviction, which
 * AddHolderToCache does on insertion.
 */
#include "engine/map/layers/GridLayerData.h"

#include "engine/map/core/MapCamera.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;

namespace {

// Shape layer kinds that have draw objects.
enum : int { kRoads = 4, kAreas = 7, kBuildings = 8, kImages = 9, kRoads3D = 12 };

// Substitutes of this display level and finer are built for one view level.
constexpr int kViewBoundLevel = 13;

// Keeps the larger value, so m_drawObjCount ends as the maximum: holders with 3 and 5 draw objects
// leave 5.
void Raise(int32_t& count, int n) {
  if (n > count) count = n;
}

// Only the counters drop; a holder that reaches 0 stays in the cache until an insertion evicts it
// from the tail.
void ReleaseAll(CVArray<GridDrawLayerMan*>& list) {
  for (int i = 0; i < list.GetSize(); ++i)
    if (list[i]) list[i]->DecreaseUse();
  list.RemoveAll();
}

// Roads and 3D roads get their line geometry and then road geometry in the buffer or client-array
// form that vbo selects; each other listed kind has a single builder.
void Fill(GridDrawObj* obj, const CZVDBID& id, CZVDBGeoLayer* layer, int level, int styleMode, bool vbo) {
  switch (obj->m_type) {
    case kRoads:
      obj->BuildLines(layer, level, styleMode);
      if (vbo)
        obj->BuildRoadsVBO(id, layer, level, styleMode);
      else
        obj->BuildRoads(id, layer, level, styleMode);
      break;
    case kAreas:
      obj->BuildRegions(layer, level, styleMode);
      break;
    case kBuildings:
      obj->BuildBuildings(layer, level, styleMode);
      break;
    case kImages:
      obj->BuildImages(id, layer);
      break;
    case kRoads3D:
      obj->BuildLines3D(layer, level, styleMode);
      if (vbo)
        obj->BuildRoads3DVBO(id, layer, level, styleMode);
      else
        obj->BuildRoads3D(id, layer, level, styleMode);
      break;
    default:
      break;  // kept empty: only its index counts
  }
}

}  // namespace

// ------------------------------------------------------------ the holder

GridDrawLayerMan::GridDrawLayerMan() = default;

GridDrawLayerMan::~GridDrawLayerMan() {
  for (int i = 0; i < m_drawObjs.GetSize(); ++i) _zerva_vi::VDelete(m_drawObjs[i]);
  m_drawObjs.RemoveAll();
}

// Only the tail is examined. With capacity 40 and 41 entries after the insertion, an unused tail
// is deleted and the loop checks the new tail; a tail with counter 1 ends the loop and leaves 41
// entries.
void AddHolderToCache(CVArray<GridDrawLayerMan*>& cache, uint32_t capacity, GridDrawLayerMan* holder) {
  if (!holder) return;
  holder->IncreaseUse();
  cache.InsertAt(0, holder);
  while (static_cast<uint32_t>(cache.GetSize()) > capacity) {
    GridDrawLayerMan* last = cache[cache.GetSize() - 1];
    // Listed holders stay; the cache shrinks on a later insertion.
    if (!last || last->GetUseCount() != 0) break;
    _zerva_vi::VDelete(last);
    cache.RemoveAt(cache.GetSize() - 1);
  }
}

// ------------------------------------------------------------ the data

CGridData::CGridData(CGridLayer* owner) { SetGridOwner(owner); }

CGridData::~CGridData() { Clear(); }

void CGridData::SetGridOwner(CGridLayer* owner) {
  m_gridOwner = owner;
  SetOwner(owner);
}

void CGridData::Clear() {
  ReleaseAll(m_substitutes);
  m_substituteIds.RemoveAll();
  ReleaseAll(m_tiles);
  m_missing.RemoveAll();
  m_drawObjCount = 0;
}

// The holder is listed even when index is out of range; then no identifier is removed.
void CGridData::AttachReused(GridDrawLayerMan* holder, int index, int substitute) {
  if (!holder) return;
  (substitute ? m_substitutes : m_tiles).Add(holder);
  Raise(m_drawObjCount, holder->GetDrawObjCount());
  CVArray<CZVDBID>& ids = substitute ? m_substituteIds : m_missing;
  if (index >= 0 && index < ids.GetSize()) ids.RemoveAt(index);
}

void CGridData::AddData(CZVDBEntiySet* set, int styleMode, int substitute) {
  // The cache owns the holders: without the layer nobody would.
  if (!set || set->GetData().GetSize() == 0 || !m_gridOwner) return;
  const bool vbo = m_camera && m_camera->IsVBOSupported();
  CVArray<CZVDBEntiy*>& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CZVDBEntiy* entity = entities[e];
    if (!entity) continue;
    CZVDBID& id = entity->GetID();
    CVArray<CZVDBGeoLayer*> layers;
    const int count = entity->GetShapeLayers(layers);
    // An entity marked empty still gets a holder, with no draw objects, so it is listed like any
    // other tile.
    if (count == 0 && entity->m_nEmpty == 0) continue;
    Raise(m_drawObjCount, count);

    int level = id.m_nLevel;
    // id refers into the entity, so the view level is written there before the holder copies it.
    if (substitute && id.m_nLevel >= kViewBoundLevel) {
      level = m_gridOwner->GetViewLevel();
      // The holder is then found again only at this view level.
      id.m_nViewLevel = static_cast<uint8_t>(level);
    }
    GridDrawLayerMan* holder = _zerva_vi::VNew<GridDrawLayerMan>();
    if (!holder) continue;
    holder->m_emptyTile = static_cast<int32_t>(entity->m_nEmpty);
    holder->m_id = id;
    holder->m_alpha = 1.0f;
    for (int j = 0; j < count; ++j) {
      GridDrawObj* obj = _zerva_vi::VNew<GridDrawObj>();
      // On a failed allocation the holder keeps the objects made so far and is still cached and
      // listed.
      if (!obj) break;
      holder->m_drawObjs.Add(obj);
      obj->m_owner = m_gridOwner;
      obj->m_type = layers[j]->GetKind();
      if (vbo) obj->SetBufferKeys(id, j);
      Fill(obj, id, layers[j], level, styleMode, vbo);
    }
    Raise(m_drawObjCount, count);
    m_gridOwner->AddToCache(holder);
    (substitute ? m_substitutes : m_tiles).Add(holder);
  }
}

}  // namespace _zerva_framework
