#pragma once
// The engine's heat-map layer ("heatmap"): the PNG tiles of the data
// engine's heat-map chain (data type 0x1000001) laid over the map as
// textured squares, from level 11 up.
//
// The data pass (Update, data thread) asks the data engine for the heat
// tiles of the view, covers them from the tile cache and builds at most five
// new tile sets per pass into holders of one image draw object each; the
// rest follow on later passes. Drawing (Draw, main thread, GL current) takes
// the newest published data object, uploads an image's pixels on first use
// and frees them.
//
// Threads: Update, the tile cache and the data objects' lists are touched on
// the data thread only, and by ClearData, which the map control calls while
// it holds its layer-list and render mutexes (never during a pass or a
// draw). Textures are given back by destroyed tiles and deleted by
// ClearUnusedRes on the drawing thread at the next hand-over of data.
#include <cstdint>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/layers/GridLayerData.h"
#include "engine/map/layers/LayerComponent.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

class CHeatmapLayer;

// The layer's own interface after the layer base (it adds nothing).
class IVHeatmaplayerInterface : public CBaseLayer {};

// One view's worth of heat tiles and the identifiers not built yet.
class CHeatmapData : public CBaseLayerData {
 public:
  explicit CHeatmapData(CBaseLayer* owner = nullptr) : CBaseLayerData(owner) {}
  ~CHeatmapData() override { Clear(); }
  CHeatmapData(const CHeatmapData&) = delete;
  CHeatmapData& operator=(const CHeatmapData&) = delete;

  // Lets go of every listed tile (counters down) and empties the lists.
  void Clear() override;

  // Tiles of the view not built yet.
  _zerva_vi::CVArray<CZVDBID> m_missing;
  // Kept for the layout of the data object; this layer never fills them.
  _zerva_vi::CVArray<CZVDBID> m_otherIds;
  // The largest draw-object count of the listed tiles.
  int32_t m_drawObjCount = 0;
  // Tiles to draw; each listing counts in the tile's in-use counter.
  _zerva_vi::CVArray<GridDrawLayerMan*> m_tiles;
  _zerva_vi::CVArray<GridDrawLayerMan*> m_otherTiles;
};

class CHeatmapLayer : public CLayerComponent<CHeatmapLayer, IVHeatmaplayerInterface> {
 public:
  static constexpr const char16_t* kInterfaceId = kHeatMapLayerInterface;

  CHeatmapLayer();
  ~CHeatmapLayer() override;

  // Main thread. 0 below level 11 or hidden; else the data control's
  // still-pending flag.
  int Draw(CMapStatus& status, int pass) override;
  // Data thread: 1 when a pass ran (or a result waits), else 0.
  int Update(CMapStatus& status) override;
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  // The heat map answers no clicks.
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  // Drops every tile; their textures go at the next hand-over. The next
  // pass is a first pass.
  void ClearData() override;
  void SetCamera(CMapCamera* camera) override;

  // Tests and benchmarks (data thread, or with the control's locks held).
  const _zerva_vi::CVArray<GridDrawLayerMan*>& GetCache() const { return m_cache; }
  int GetCacheCapacity() const { return m_cacheCapacity; }
  CHeatmapData* GetDataSlot(int index) { return index >= 0 && index < 3 ? &m_slots[index] : nullptr; }
  CHeatmapData* GetCurrentData() { return static_cast<CHeatmapData*>(m_dataControl.GetBufferData(0)); }
  // Entries of the texture cache, retired ones included.
  size_t TextureEntryCount();

  // Most entity sets built per pass.
  static constexpr int kSetsPerPass = 5;
  static constexpr int kMinLevel = 11;

 private:
  void ReuseCached(CHeatmapData* data);
  int BuildTiles(CHeatmapData* data);
  void BuildSet(CHeatmapData* data, CZVDBEntiySet* set);
  void DestroyCache();
  // Texture entries nobody uses move aside, so that a tile built again
  // under the same key gets a new texture; ClearUnusedRes deletes them.
  void RetireUnusedTextures();
  void DrawImages(const GridDrawLayerMan& tile, const GridDrawObj& obj, const CMapStatus& status);

  // Current, ready and spare.
  CHeatmapData m_slots[3];
  int m_cacheCapacity = 0;
  // Most recently used first; owns the tiles.
  _zerva_vi::CVArray<GridDrawLayerMan*> m_cache;
  uint32_t m_dataType;
  uint64_t m_retireSerial = 0;  // under the layer mutex
};

}  // namespace _zerva_framework
