#include "engine/map/layers/HeatmapLayer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/MapDataEngine.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vos/VMem.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace {

constexpr int kMinCacheCapacity = 40;
constexpr int kImageLayer = 9;
// Copies of a placeholder per side at most. The heat chain's placeholders
// are drawn at most three levels above their own (eight per side); a tile
// far above its level draws the first cells only instead of millions.
constexpr int kMaxCells = 64;

void ReleaseAll(CVArray<GridDrawLayerMan*>& list) {
  for (int i = 0; i < list.GetSize(); ++i)
    if (list[i]) list[i]->DecreaseUse();
  list.RemoveAll();
}

void Raise(int32_t& count, int n) {
  if (n > count) count = n;
}

// The same tile of the grid. The store writes the data version, the expiry
// and the placeholder type into the identifiers it hands out, which those of
// the view never carry: compared as they are, a built tile would never be
// found again.
bool SameTile(const CZVDBID& built, const CZVDBID& wanted) {
  CZVDBID a = built;
  a.m_nVersion = wanted.m_nVersion;
  a.m_nNum2 = wanted.m_nNum2;
  a.m_nDataType = wanted.m_nDataType;
  return a == wanted;
}

}  // namespace

// ------------------------------------------------------------ the data

void CHeatmapData::Clear() {
  m_drawObjCount = 0;
  ReleaseAll(m_otherTiles);
  m_otherIds.RemoveAll();
  ReleaseAll(m_tiles);
  m_missing.RemoveAll();
}

// ------------------------------------------------------------ the layer

CHeatmapLayer::CHeatmapLayer() : m_dataType(kZVDataHeatmap) {
  for (CHeatmapData& slot : m_slots) slot.SetOwner(this);
  m_dataControl.InitDataControl(&m_slots[0], &m_slots[1], &m_slots[2]);
  m_show.store(1);
}

CHeatmapLayer::~CHeatmapLayer() {
  ClearData();
  // With GL current here the textures go now; else with the context.
  if (GL().HasContext()) ClearUnusedRes();
  m_dataControl.InitDataControl(nullptr, nullptr, nullptr);
}

void CHeatmapLayer::SetCamera(CMapCamera* camera) {
  CBaseLayer::SetCamera(camera);
  for (CHeatmapData& slot : m_slots) slot.SetCamera(camera);
}

size_t CHeatmapLayer::TextureEntryCount() {
  CVMutexLock lock(m_layerMutex);
  return m_textures.size() + m_retiredTextures.size();
}

void CHeatmapLayer::DestroyCache() {
  for (int i = 0; i < m_cache.GetSize(); ++i) _zerva_vi::VDelete(m_cache[i]);
  m_cache.RemoveAll();
}

void CHeatmapLayer::RetireUnusedTextures() {
  CVMutexLock lock(m_layerMutex);
  for (auto it = m_textures.begin(); it != m_textures.end();) {
    if (it->second->refCount >= 1) {
      ++it;
      continue;
    }
    std::u16string key = it->first + u"#";
    for (char c : std::to_string(++m_retireSerial)) key += static_cast<char16_t>(c);
    m_retiredTextures[key] = it->second;
    it = m_textures.erase(it);
  }
}

void CHeatmapLayer::ClearData() {
  for (CHeatmapData& slot : m_slots) slot.Clear();
  DestroyCache();
  // Forgetting the GL names here (as after a lost context) would leak every
  // heat texture on each version or type change; the drawing thread deletes
  // them instead when it next takes data.
  RetireUnusedTextures();
  SetUpdateCode(kUpdateForced);
}

// ------------------------------------------------------------ the cache

void CHeatmapLayer::ReuseCached(CHeatmapData* data) {
  int i = 0;
  while (i < data->m_missing.GetSize()) {
    const CZVDBID& id = data->m_missing[i];
    int found = -1;
    for (int c = 0; c < m_cache.GetSize(); ++c) {
      if (m_cache[c] && SameTile(m_cache[c]->m_id, id)) {
        found = c;
        break;
      }
    }
    if (found < 0) {
      ++i;
      continue;
    }
    GridDrawLayerMan* tile = m_cache[found];
    tile->IncreaseUse();
    data->m_tiles.Add(tile);
    Raise(data->m_drawObjCount, tile->GetDrawObjCount());
    data->m_missing.RemoveAt(i);
    if (found > 0) {
      m_cache.RemoveAt(found);
      m_cache.InsertAt(0, tile);
    }
  }
}

// ------------------------------------------------------------ the data pass

void CHeatmapLayer::BuildSet(CHeatmapData* data, CZVDBEntiySet* set) {
  const bool vbo = m_camera && m_camera->IsVBOSupported();
  CVArray<CZVDBEntiy*>& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CZVDBEntiy* entity = entities[e];
    if (!entity) continue;
    CVArray<CZVDBGeoLayer*> layers;
    const int count = entity->GetShapeLayers(layers);
    // A heat tile stored without an image gives no tile.
    if (count == 0 && entity->m_nEmpty == 0) continue;
    Raise(data->m_drawObjCount, count);
    GridDrawLayerMan* tile = _zerva_vi::VNew<GridDrawLayerMan>();
    if (!tile) continue;
    tile->m_emptyTile = static_cast<int32_t>(entity->m_nEmpty);
    tile->m_id = entity->GetID();
    tile->m_alpha = 1.0f;
    for (int j = 0; j < count; ++j) {
      GridDrawObj* obj = _zerva_vi::VNew<GridDrawObj>();
      if (!obj) break;
      tile->m_drawObjs.Add(obj);
      obj->m_owner = this;
      obj->m_type = layers[j]->GetKind();
      if (vbo) obj->SetBufferKeys(tile->m_id, j);
      if (obj->m_type == kImageLayer) obj->BuildImages(tile->m_id, layers[j]);
    }
    AddHolderToCache(m_cache, static_cast<uint32_t>(m_cacheCapacity), tile);
    data->m_tiles.Add(tile);
  }
}

int CHeatmapLayer::BuildTiles(CHeatmapData* data) {
  int sets = 0;
  int i = 0;
  while (sets < kSetsPerPass && i < data->m_missing.GetSize()) {
    CZVDBEntiySet* set = m_dataEngine->GetEntiy(m_dataType, &data->m_missing[i], 1);
    if (!set) {
      ++i;  // not at hand yet: a later pass asks again
      continue;
    }
    data->m_missing.RemoveAt(i);
    if (set->GetData().GetSize() > 0) BuildSet(data, set);
    ++sets;
  }
  return sets;
}

int CHeatmapLayer::Update(CMapStatus& status) {
  if (status.fLevel < kMinLevel || !m_dataEngine) return 0;
  const int kind = CheckUpdate(status);
  if (kind == kUpdateSwapPending) return 1;
  int load = 1;
  if (kind == 0) {
    // Drawing exchanges current and ready under this mutex.
    CVMutexLock lock(m_dataControl.Mutex());
    CHeatmapData* current = GetCurrentData();
    if (!current || current->m_missing.GetSize() == 0) return 0;
    load = 0;
  } else {
    // A clear or a switch meanwhile keeps its forced load.
    int expected = kind;
    m_updateCode.compare_exchange_strong(expected, 0);
  }
  auto* spare = static_cast<CHeatmapData*>(m_dataControl.GetBufferData(2));
  if (!spare) return 0;
  spare->Clear();
  const int level = static_cast<int>(std::lround(status.fLevel));
  if (!m_dataEngine->QueryIDs(m_dataType, level, &status.mapRound, spare->m_missing, load, 0, 0, nullptr)) return 0;
  if (kind != 0) m_cacheCapacity = std::max(2 * spare->m_missing.GetSize(), kMinCacheCapacity);
  ReuseCached(spare);
  BuildTiles(spare);
  m_dataControl.SwapBuffers();
  return 1;
}

// ------------------------------------------------------------ drawing

void CHeatmapLayer::DrawImages(const GridDrawLayerMan& tile, const GridDrawObj& obj, const CMapStatus& status) {
  const CZVDBID& id = tile.m_id;
  const double d = double(status.fLevel) - double(id.m_nCoordLevel);
  const float s = static_cast<float>(std::pow(2.0, d));
  const double k = std::pow(2.0, double(status.fLevel) - 18.0);  // map units to pixels
  // Differences in doubles: map units near 1.3e7 lose the offset in a float.
  const double originX = double(id.m_rcBound.left) - status.ptCenter.x;
  const double originY = double(id.m_rcBound.bottom) - status.ptCenter.y;
  const int whole = static_cast<int>(std::trunc(d));
  const bool once = id.m_nDataType == kZVDataHeatmap || whole < 1;
  // A placeholder (data type -1) repeats over the tile at its own pixel size.
  const int n = once ? 1 : (whole >= 30 ? (1 << 30) : (1 << whole));
  const double cellW = (double(id.m_rcBound.right) - double(id.m_rcBound.left)) / n;
  const double cellH = (double(id.m_rcBound.top) - double(id.m_rcBound.bottom)) / n;
  for (int i = 0; i < obj.m_images.GetSize(); ++i) {
    tagGridImage* image = obj.m_images[i];
    if (!image) continue;
    tagLayerResource* tex = GetTexture(image->textureKey);
    if (!tex) continue;
    if (tex->glName == 0) {
      tex = AttachTextureImage(image->textureKey, image);
      if (!tex || tex->glName == 0) continue;
      // The pixels live on in the texture.
      if (image->pixels) _zerva_vi::CVMem::Deallocate(image->pixels);
      image->pixels = nullptr;
    }
    const float x = image->x, y = image->y;
    const float w = static_cast<float>(tex->width) * s / static_cast<float>(n);
    const float h = static_cast<float>(tex->height) * s / static_cast<float>(n);
    const GLfloat corners[12] = {x, y, 0, x, y + h, 0, x + w, y + h, 0, x + w, y, 0};
    // The image fills the left top of a texture padded to powers of two.
    const float u = tex->texWidth ? static_cast<float>(tex->width) / static_cast<float>(tex->texWidth) : 1.0f;
    const float v = tex->texHeight ? static_cast<float>(tex->height) / static_cast<float>(tex->texHeight) : 1.0f;
    const GLfloat coords[8] = {0, v, 0, 0, u, 0, u, v};
    const int cells = std::min(n, kMaxCells);
    for (int c = 0; c < cells; ++c) {
      for (int r = 0; r < cells; ++r) {
        GL().PushMatrix();
        GL().Translatef(static_cast<float>((originX + c * std::trunc(cellW)) * k),
                        static_cast<float>((originY + r * std::trunc(cellH)) * k), 0);
        DrawTexture(tex->glName, corners, coords, 4, tile.m_alpha);
        GL().PopMatrix();
      }
    }
  }
}

int CHeatmapLayer::Draw(CMapStatus& status, int /*pass*/) {
  if (status.fLevel < kMinLevel || !IsShow()) return 0;
  int wait = 0;
  auto* data = static_cast<CHeatmapData*>(m_dataControl.GetDrawData(status, &wait));
  if (!data) return wait;
  // Not popped: the control's frame gives every layer its own matrix.
  GL().Rotatef(status.fOverlooking, 1, 0, 0);
  GL().Rotatef(status.fRotation, 0, 0, 1);
  for (int k = 0; k < data->m_drawObjCount; ++k) {
    for (int t = 0; t < data->m_tiles.GetSize(); ++t) {
      GridDrawLayerMan* tile = data->m_tiles[t];
      if (!tile || k >= tile->GetDrawObjCount() || tile->IsEmptyTile()) continue;
      GridDrawObj* obj = tile->GetDrawObj(k);
      if (obj && obj->m_type == kImageLayer && obj->m_images.GetSize() > 0) DrawImages(*tile, *obj, status);
    }
  }
  return wait;
}

}  // namespace _zerva_framework
