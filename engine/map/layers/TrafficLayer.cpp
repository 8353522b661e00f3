/*
 * Turns traffic tiles into road bands and draws them. Update, on the data thread, fills the spare
 * data object with the tile ids of the view, and BuildWaiting fetches each one. AddData turns
 * every answered entity into a holder of road draw objects, which goes into the layer's cache and
 * the data object's list, and the buffers are then swapped. Draw reads the draw data and, for each
 * draw-object index, runs casings and then fills over all tiles by flipping each object's road
 * pass state. Data objects only give back their holders' use counts; DestroyCache is what deletes
 * holders.
 */
#include "engine/map/layers/TrafficLayer.h"

#include <algorithm>
#include <cmath>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/MapDataEngine.h"
#include "engine/map/layers/GridDrawPasses.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVString;

namespace {

// Shape-layer kind of arcs: only objects of this kind are built and drawn.
constexpr int kArcLayer = 4;
// The two values of a draw object's road pass state, which Draw flips back and forth.
constexpr int kRoadCasingDue = 21;
constexpr int kRoadFillDue = 20;
// Floor of the cache capacity that Update sets from the view's tile count.
constexpr uint32_t kMinCacheCapacity = 40;

// lround rounds halves away from zero: 12.5 gives 13, 12.4 gives 12.
int RoundedLevel(float level) { return static_cast<int>(std::lround(level)); }

// Vertex arrays that are empty or longer than the grid passes accept are skipped.
bool Drawable(int count) { return count >= 1 && count <= kGridDrawMaxVertices; }

// Appends "_b" and the serial with its top bit masked, so %d never prints a negative: serial 7
// gives "..._b7", 0x80000001 gives "..._b1". A key left empty stays empty.
void AppendSerial(CVString& key, uint32_t serial) {
  if (key.IsEmpty()) return;
  CVString tail;
  tail.Format(u"_b%d", static_cast<int>(serial & 0x7FFFFFFFu));
  key += tail;
}

}  // namespace

// ------------------------------------------------------------ the data

CTrafficData::CTrafficData(CTrafficLayer* owner) { SetTrafficOwner(owner); }

CTrafficData::~CTrafficData() { Clear(); }

void CTrafficData::SetTrafficOwner(CTrafficLayer* owner) {
  m_trafficOwner = owner;
  SetOwner(owner);
}

// Only counts down each holder's use; the holder itself stays in the layer's cache. With
// m_drawObjCount at 0, Draw loops over nothing.
void CTrafficData::Clear() {
  for (int i = 0; i < m_tiles.GetSize(); ++i)
    if (m_tiles[i]) m_tiles[i]->DecreaseUse();
  m_tiles.RemoveAll();
  m_waiting.RemoveAll();
  m_drawObjCount = 0;
}

void CTrafficData::AddData(CZVDBEntiySet* set, int scene) {
  // The cache owns the holders: without the layer nobody would.
  if (!set || !m_trafficOwner) return;
  // Chosen on each call from the current camera, so one data object builds either VBO or plain
  // roads for all its tiles.
  const bool vbo = m_camera && m_camera->IsVBOSupported();
  CVArray<CZVDBEntiy*>& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CZVDBEntiy* entity = entities[e];
    if (!entity) continue;
    const CZVDBID& id = entity->GetID();
    CVArray<CZVDBGeoLayer*> layers;
    const int count = entity->GetShapeLayers(layers);
    // An entity marked empty still gets a holder, with no draw objects.
    if (count == 0 && entity->m_nEmpty == 0) continue;
    // Largest count over all holders: counts 2 and 5 give 5, and Draw asks every tile for indices
    // 0 to 4.
    if (count > m_drawObjCount) m_drawObjCount = count;

    GridDrawLayerMan* holder = _zerva_vi::VNew<GridDrawLayerMan>();
    if (!holder) continue;
    holder->m_id = id;
    holder->m_emptyTile = static_cast<int32_t>(entity->m_nEmpty);
    holder->m_alpha = 1.0f;
    // One serial per holder, shared by all its arc objects; without VBO the keys are not used and
    // 0 is passed.
    const uint32_t serial = vbo ? m_trafficOwner->NextBuildSerial() : 0;
    for (int j = 0; j < count; ++j) {
      GridDrawObj* obj = _zerva_vi::VNew<GridDrawObj>();
      // On a failed allocation the holder is still cached and listed, with fewer objects.
      if (!obj) break;
      holder->m_drawObjs.Add(obj);
      obj->m_owner = m_trafficOwner;
      obj->m_type = layers[j]->GetKind();
      if (obj->m_type != kArcLayer) continue;  // kept empty: only its index counts
      if (vbo) {
        obj->SetBufferKeys(id, j);
        AppendSerial(obj->m_roadVertexKey, serial);
        AppendSerial(obj->m_roadTexCoordKey, serial);
        AppendSerial(obj->m_vertexKey, serial);
        obj->BuildRoadsVBO(id, layers[j], id.m_nLevel, scene);
      } else {
        obj->BuildRoads(id, layers[j], id.m_nLevel, scene);
      }
    }
    // Cached before it is listed, so the cache holds every holder any data object lists.
    m_trafficOwner->AddToCache(holder);
    m_tiles.Add(holder);
  }
}

// ------------------------------------------------------------ the layer

CTrafficLayer::CTrafficLayer() {
  // Every slot must point to this layer before the data control binds them.
  for (CTrafficData& slot : m_slots) slot.SetTrafficOwner(this);
  m_dataControl.InitDataControl(&m_slots[0], &m_slots[1], &m_slots[2]);
}

CTrafficLayer::~CTrafficLayer() {
  for (CTrafficData& slot : m_slots) slot.Clear();
  DestroyCache();
}

void CTrafficLayer::SetMapMode(int mode) {
  CBaseLayer::SetMapMode(mode);
  m_scene = TrafficSceneForMode(mode, m_scene);
}

void CTrafficLayer::SetCamera(CMapCamera* camera) {
  CBaseLayer::SetCamera(camera);
  for (CTrafficData& slot : m_slots) slot.SetCamera(camera);
}

int CTrafficLayer::SetHistoryTime(int week, int hour) {
  IVMapDataengineInterface* engine = m_dataEngine;
  IVMapQueryMember* query = engine ? engine->GetTrafficQuery() : nullptr;
  if (!query) return 0;
  query->SetHistoryTime(static_cast<uint32_t>(week), static_cast<uint32_t>(hour));
  return 1;
}

void CTrafficLayer::DestroyCache() {
  // Deletes regardless of use counts, so callers clear every slot first and no data object keeps a
  // deleted holder.
  for (int i = 0; i < m_cache.GetSize(); ++i) _zerva_vi::VDelete(m_cache[i]);
  m_cache.RemoveAll();
}

void CTrafficLayer::ClearData() {
  for (CTrafficData& slot : m_slots) slot.Clear();
  DestroyCache();
  SetUpdateCode(kUpdateForced);
}

void CTrafficLayer::AddToCache(GridDrawLayerMan* holder) { AddHolderToCache(m_cache, m_cacheCapacity, holder); }

// ------------------------------------------------------------ the data pass

int CTrafficLayer::BuildWaiting(CTrafficData* data) {
  IVMapDataengineInterface* engine = m_dataEngine;
  int answered = 0;
  int i = 0;
  while (i < data->m_waiting.GetSize()) {
    // One id per query; a null set means the tile has no data yet.
    CZVDBEntiySet* set = engine->GetEntiy(kZVDataTraffic, &data->m_waiting[i], 1);
    if (!set) {
      ++i;  // stays waiting: a later pass looks again
      continue;
    }
    data->m_waiting.RemoveAt(i);
    ++answered;
    // A tile that answered with no entities leaves the waiting list without a holder.
    if (set->GetData().GetSize() > 0) data->AddData(set, m_scene);
  }
  return answered;
}

int CTrafficLayer::Update(CMapStatus& status) {
  IVMapDataengineInterface* engine = m_dataEngine;
  if (!engine) return 0;
  const int kind = CheckUpdate(status);
  // The last result is not on screen yet: building again would overwrite it.
  if (kind == kUpdateSwapPending) return 1;
  const int level = RoundedLevel(status.fLevel);

  if (kind == 0) {
    // Nothing due: only tiles still waiting are looked for, in local data.
    if (!IsShow()) return 0;
    {
      // Drawing exchanges current and ready under this mutex.
      _zerva_vi::CVMutexLock lock(m_dataControl.Mutex());
      // Current is read under the mutex only to see whether any tile still waits.
      auto* current = static_cast<CTrafficData*>(m_dataControl.GetBufferData(0));
      if (!current || current->m_waiting.GetSize() == 0) return 0;
    }
    auto* spare = static_cast<CTrafficData*>(m_dataControl.GetBufferData(2));
    if (!spare) return 1;
    // Emptied before the query, which appends the view's ids to m_waiting.
    spare->Clear();
    if (!engine->QueryIDs(kZVDataTraffic, level, &status.mapRound, spare->m_waiting, 0, 0, 0, nullptr)) return 0;
    // Without a newly answered tile the result would equal what is shown:
    // publishing it would only cost frames, pass after pass, for a tile
    // that never gets data.
    if (BuildWaiting(spare) == 0) return 0;
    m_dataControl.SwapBuffers();
    return 1;
  }

  // Due: the whole view again, asking the server for what is missing. A
  // forced load set meanwhile by the main thread stays due.
  int expected = kind;
  // If the code no longer equals kind, the exchange writes nothing.
  m_updateCode.compare_exchange_strong(expected, 0);
  auto* spare = static_cast<CTrafficData*>(m_dataControl.GetBufferData(2));
  if (!spare) return 1;
  spare->Clear();
  if (!engine->QueryIDs(kZVDataTraffic, level, &status.mapRound, spare->m_waiting, 1, 0, 0, nullptr)) return 0;
  // Twice the view's tiles, at least 40, capped to 32 bits: 30 tiles give 60, 12 give 40. Taken
  // before BuildWaiting empties the waiting list.
  m_cacheCapacity = static_cast<uint32_t>(
      std::min<uint64_t>(std::max<uint64_t>(kMinCacheCapacity, 2ull * uint64_t(spare->m_waiting.GetSize())),
                         0xFFFFFFFFu));
  // Its count is ignored: a due pass publishes even when no tile answered.
  BuildWaiting(spare);
  m_dataControl.SwapBuffers();
  return 1;
}

// ------------------------------------------------------------ drawing

int CTrafficLayer::Draw(CMapStatus& status, int /*pass*/) {
  if (!IsShow()) return 0;
  int wait = 0;
  auto* data = static_cast<CTrafficData*>(m_dataControl.GetDrawData(status, &wait));
  if (!data) return wait;
  GridDrawPasses passes(*this, status, m_scene, GetMapMode());
  // Not popped: the control's frame gives every layer its own matrix.
  GL().Rotatef(status.fOverlooking, 1, 0, 0);
  GL().Rotatef(status.fRotation, 0, 0, 1);
  const int level = RoundedLevel(status.fLevel);
  for (int k = 0; k < data->m_drawObjCount; ++k) {
    // Each index runs twice: the casings of every tile, then the fills, so
    // that no casing covers a neighbour's fill.
    for (int run = 0; run < 2; ++run) {
      bool again = false;
      for (int h = 0; h < data->m_tiles.GetSize(); ++h) {
        GridDrawLayerMan* holder = data->m_tiles[h];
        // Tiles whose request level lies above the rounded view level are left out.
        if (!holder || holder->m_id.m_nReqLevel > level) continue;
        GridDrawObj* obj = holder->GetDrawObj(k);
        if (!obj || obj->m_type != kArcLayer) continue;
        const bool drawable = Drawable(obj->m_roadVertices.GetSize());
        // Trace: an object due for casings draws them in run 0 and its fill in run 1, ending due
        // for casings again. When no object was due for casings, run 0 draws fills only and the
        // loop stops.
        if (obj->m_roadPassState == kRoadCasingDue) {
          if (drawable && obj->m_roadCasingItems.GetSize() > 0) passes.DrawRoadCasings(*holder, *obj);
          obj->m_roadPassState = kRoadFillDue;
          again = true;
        } else {
          if (drawable) passes.DrawRoadFills(*holder, *obj, false);
          obj->m_roadPassState = kRoadCasingDue;
        }
      }
      if (!again) break;
    }
  }
  // Leaves white colour for whatever draws after this layer.
  GL().Color4f(1, 1, 1, 1);
  return wait;
}

}  // namespace _zerva_framework
