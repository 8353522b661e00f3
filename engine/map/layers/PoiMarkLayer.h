#pragma once
// The POI mark layer ("mappoi"): POI icons with their names and road names
// or road icons, laid out without overlap by CPOIData.
//
// Update (data thread) asks the data engine for the label part of the view
// and lays it out again when the map has rested, on request, or when an
// extra occupancy provider changed the grid. Draw and HitTest (main thread)
// read the current layout; drawing makes at most budget + 1 textures a frame
// and asks for another frame for the rest.
//
// The occupancy grid belongs to the layer and is used on the data thread
// only. Counters that both threads touch are atomics; HitTest uses the
// status of the last drawn frame, which only the main thread writes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/LayerComponent.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/PoiData.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

struct tagIconStyleItem;

// One extra occupancy provider: called with the status, the grid and the
// force flag (1 when a layout follows a request or a rest); non-zero when
// the cells it marks changed.
struct PoiMarkExtElement {
  void* provider = nullptr;
  int (*handler)(void* provider, const CMapStatus& status, PoiOccupancyGrid* grid, int force) = nullptr;
};

class IVBasemappoilayerInterface : public CBaseLayer, public IVSatelliteLayer {
 public:
  virtual void AddExtElement(const PoiMarkExtElement& element) = 0;
  virtual void RemoveExtElement(void* provider) = 0;
};

class CPoiMarkLayer : public CLayerComponent<CPoiMarkLayer, IVBasemappoilayerInterface> {
 public:
  static constexpr const char16_t* kInterfaceId = kBasePoiLayerInterface;

  CPoiMarkLayer();
  ~CPoiMarkLayer() override;

  // Pass 0 both, 1 point marks, 2 line labels. The still-pending flag.
  int Draw(CMapStatus& status, int pass) override;
  int Update(CMapStatus& status) override;
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  // A tap on a point mark with text: "dataset" with one click result.
  int HitTest(_zerva_vi::CVBundle* result, const _zerva_vi::CVPoint& mapPoint, int distance) override;
  void ClearData() override;
  // The scene; scene 1 takes the satellite style mode (2) or the plain one (0).
  void SetMapMode(int scene) override;
  void SetCamera(CMapCamera* camera) override;
  void ShowSatellite(int on, int value) override;
  void AddExtElement(const PoiMarkExtElement& element) override;
  void RemoveExtElement(void* provider) override;

  // Texture cache helpers for the layout (any thread, under the layer
  // mutex): the entry's logical size; a reference on an entry that is in
  // use already, with its size. 0 when there is none.
  int TextureSize(const _zerva_vi::CVString& key, uint32_t size[2]);
  int AddRefExisting(const _zerva_vi::CVString& key, uint32_t size[2]);

  // State for drawing and tests.
  int GetStyleMode() const { return m_styleMode.load(); }
  int GetSatellite() const { return m_satellite; }
  uint32_t GetTextureBudget() const { return m_textureBudget.load(); }
  uint32_t GetTexturesMadeThisFrame() const { return m_madeThisFrame; }
  CPOIData* GetDataSlot(int index) { return index >= 0 && index < 3 ? &m_slots[index] : nullptr; }
  CPOIData* GetCurrentData() { return static_cast<CPOIData*>(m_dataControl.GetBufferData(0)); }
  const PoiOccupancyGrid& GetGrid() const { return m_grid; }
  int ExtElementCount() const { return static_cast<int>(m_ext.size()); }

 private:
  // Reallocates the grid for the view, zeroes it and asks the providers.
  int UpdateOccupancy(const CMapStatus& status, int force);
  // Texture making while drawing: 1 when the entry may be drawn; 0 skips
  // the record this frame.
  int Ready(tagLayerResource* entry, const _zerva_vi::CVString& key, uint32_t styleId, int level, int kind,
            const _zerva_vi::CVString* text);
  void LoadBillboard(int x, int y, const CMapStatus& status);
  void DrawPointMark(PoiPointMark* rec, const CMapStatus& status);
  void DrawFramedPointMark(PoiPointMark* rec, const CMapStatus& status, const tagIconStyleItem* style);
  void DrawLineIcon(PoiLineLabel* rec, const CMapStatus& status);
  void DrawFramedLineIcon(PoiLineLabel* rec, const CMapStatus& status, const tagIconStyleItem* style);
  void DrawLineText(PoiLineLabel* rec, const CMapStatus& status);
  // Icon and text rectangles of a mark on the screen (left, top, right,
  // bottom; empty when missing). 0 when neither exists.
  int GetMarkRects(const PoiPointMark* rec, int icon[4], int text[4]);
  tagStyleItem* Style(uint32_t id, int level, int kind) const;

  CPOIData m_slots[3];
  std::atomic<int> m_styleMode{0};
  int m_satellite = 0;
  uint32_t m_madeThisFrame = 0;
  std::atomic<uint32_t> m_textureBudget{5};
  std::mutex m_extMutex;  // providers are added on the main thread
  std::vector<PoiMarkExtElement> m_ext;
  PoiOccupancyGrid m_grid;
  CMapStatus m_drawStatus;  // main thread
  bool m_drawn = false;
};

}  // namespace _zerva_framework
