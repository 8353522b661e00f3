#pragma once
// The base-map layer ("map"): vector tiles and, in satellite mode, satellite
// imagery with the vector map over it.
//
// The data pass (Update, data thread) asks the data engine for the tiles of
// the view, covers them from the draw-layer cache, builds at most one or two
// new tiles, fills gaps with coarser substitute tiles and publishes the
// spare data object through the data control. Drawing (Draw, main thread)
// takes the newest published object and draws its holders.
//
// Threads: Update, ReuseCached and AddToCache run on the data thread; the
// cache is touched only there and by ClearData, ShowSatellite and
// SetMapMode, which the control calls holding its layer-list, render and
// resource mutexes (so never during a pass). Draw and DrawBuildings read
// only the current data object (slot 0 of the data control) and the holders
// it lists.
#include <cstdint>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/GridLayerData.h"
#include "engine/map/layers/LayerComponent.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

constexpr const char16_t* kBaseMapLayerComponent = u"zerva_map_vbaselayer_0";
constexpr const char16_t* kBaseMapLayerInterface = u"zerva_map_vbaselayer_control";

// The base-map layer's own operations after those of the layer base.
class IVBasemaplayerInterface : public CBaseLayer, public IVSatelliteLayer {
 public:
  // Called by Draw only; 0.
  virtual int DrawBuildings(CMapStatus& status) = 0;
};

class CGridLayer : public CLayerComponent<CGridLayer, IVBasemaplayerInterface> {
 public:
  static constexpr const char16_t* kInterfaceId = kBaseMapLayerInterface;

  CGridLayer();
  ~CGridLayer() override;

  // Main thread. Hidden: 0; else the data control's still-pending flag.
  int Draw(CMapStatus& status, int pass) override;
  // Data thread: 0 when nothing was done, else 1 or the tiles built.
  int Update(CMapStatus& status) override;
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  // The base map answers no clicks.
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  // Drops all tile data and every holder; the next pass is a first pass.
  void ClearData() override;
  // The scene (the base's map-mode slot): 1 to 3 select the style mode.
  void SetMapMode(int scene) override;
  void SetCamera(CMapCamera* camera) override;
  int DrawBuildings(CMapStatus& status) override;
  // on: satellite imagery (data type 257) with the vector map over it when
  // vectorOver is set; off: vector map only (data type 1).
  void ShowSatellite(int on, int vectorOver) override;

  // Cached holders for the missing tiles (substitute 0) or the substitute
  // ids (substitute 1) of data, moved to the front of the cache.
  void ReuseCached(CGridData* data, int substitute);
  // Takes the holder into the cache (front, counter + 1) and evicts unused
  // holders from the tail while the cache is over capacity.
  void AddToCache(GridDrawLayerMan* holder);

  // For drawing.
  int GetScene() const { return GetMapMode(); }
  int GetStyleMode() const { return m_styleMode; }
  // 1 vector map, 257 satellite with vector data.
  uint32_t GetDataType() const { return m_dataType; }
  int GetVectorOver() const { return m_vectorOver; }
  // The drawn data object (slot 0), or null.
  CGridData* GetCurrentData() { return static_cast<CGridData*>(m_dataControl.GetBufferData(0)); }
  // Whether the drawn data shows every tile of its view, with no stand-in
  // and no newer pass waiting to be taken (main thread).
  bool ShowsWholeView() {
    if (m_dataControl.IsSwapPending()) return false;
    CGridData* data = GetCurrentData();
    return data && data->m_tiles.GetSize() > 0 && data->m_missing.GetSize() == 0 && data->m_substitutes.GetSize() == 0;
  }
  // The rounded level of the status of the running data pass; substitutes
  // of display level 13 and more are built and reused for it only.
  int GetViewLevel() const { return m_viewLevel; }

  // Cache state (data thread; tests).
  const _zerva_vi::CVArray<GridDrawLayerMan*>& GetCache() const { return m_cache; }
  uint32_t GetCacheCapacity() const { return m_cacheCapacity; }
  void SetCacheCapacity(uint32_t capacity) { m_cacheCapacity = capacity; }
  CGridData* GetDataSlot(int index) { return index >= 0 && index < 3 ? &m_slots[index] : nullptr; }

 private:
  // Builds up to n tiles of the spare's missing list; the count built.
  int BuildTiles(CGridData* spare, int n);
  // Builds every substitute the engine can deliver; the count fetched.
  int FetchSubstitutes(CGridData* spare);
  int QuerySubstitutes(CGridData* spare, const CMapStatus& status);
  void DestroyCache();

  int m_styleMode = 0;
  uint32_t m_dataType = 1;
  // Current, ready and spare; destroyed spare first.
  CGridData m_slots[3];
  uint32_t m_cacheCapacity = 40;
  // Most recently used first; owns the holders.
  _zerva_vi::CVArray<GridDrawLayerMan*> m_cache;
  int m_vectorOver = 1;
  int m_viewLevel = 0;
};

}  // namespace _zerva_framework
