#pragma once
// The heat-map tile layer ("tile"): heat-map tiles that the app's own
// heat-map service renders, asked for one by one through the layer's data
// callback, kept as textures and drawn on the map's tile grid.
//
// Threads: Update (data thread) lists the tiles of the view under the data
// control's mutex, then the model lock, and publishes them. Draw (main
// thread, GL current) draws the current data and calls the data callback
// for tiles without a texture. ClearData (main thread) takes the model
// lock; ClearTextures and the texture count take the layer mutex. When the
// texture cache outgrows the window, message 999 is posted once; the map
// view answers it with ClearTextures (through the control's ClearTileLayer).
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/LayerComponent.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

// The request code handed (by pointer) to the data callback.
constexpr int kTileRequestCode = 89076;
// The message posted when the textures outgrow the window.
constexpr unsigned int kTileCleanMsgId = 999;
// Most tiles listed for one view.
constexpr int kTileModelCapacity = 5000;

// The data callback: (answer, layer, request code, request {"x", "y",
// "zoom"}) -> non-zero when answer holds "image_data" (a CVMem block of
// "image_width" x "image_height" premultiplied RGBA pixels, handed over),
// "image_width", "image_height" and, optionally, "image_bytes" (its length).
// AddLayer's callback argument for "tile" points to one of these; the layer
// keeps a copy.
using TileDataCallback =
    std::function<int(_zerva_vi::CVBundle& answer, CBaseLayer* layer, int* code, _zerva_vi::CVBundle& request)>;

// One grid tile of the view.
struct CSDKHeatMapLayerDataModel {
  _zerva_vi::CVString key;  // "%d_%d_%d" of tile x, tile y, level
  int level = 0;
  int tileWidth = 0, tileHeight = 0;  // map units
  int left = 0, bottom = 0, right = 0, top = 0;
  int tileX = 0, tileY = 0;
};

class CSDKHeatMapLayerData : public CBaseLayerData {
 public:
  explicit CSDKHeatMapLayerData(CBaseLayer* owner = nullptr) : CBaseLayerData(owner) {}
  void Clear() override { m_models.clear(); }
  std::vector<CSDKHeatMapLayerDataModel> m_models;
};

class IVSDKHeatMapLayerInterface : public CBaseLayer, public IVTileClearLayer {
 public:
  // Deletes every texture of the layer: at once when GL is current on the
  // calling thread, else in the next Draw.
  virtual void ClearTextures() = 0;
  int ClearTiles() override {
    ClearTextures();
    return 1;
  }
};

class CSDKHeatMapLayer : public CLayerComponent<CSDKHeatMapLayer, IVSDKHeatMapLayerInterface> {
 public:
  static constexpr const char16_t* kInterfaceId = kTileLayerInterface;

  CSDKHeatMapLayer();
  ~CSDKHeatMapLayer() override;

  int Draw(CMapStatus& status, int pass) override;
  int Update(CMapStatus& status) override;
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  // Forgets the listed tiles; the next pass lists them again.
  void ClearData() override;
  // callback: a TileDataCallback*, or null for none.
  void SetDataCallback(void* callback) override;
  void SetTileCallback(TileDataCallback callback) { m_callback = std::move(callback); }
  void ClearTextures() override;

  // The grid tiles of a rectangle (left, bottom, right, top) at a level,
  // at most kTileModelCapacity. Tile size 128 x 2^(19 - level) for levels
  // 3..19 (none outside), over the world of +-2^25 units.
  static void EnumerateTiles(int level, int64_t left, int64_t bottom, int64_t right, int64_t top,
                             std::vector<CSDKHeatMapLayerDataModel>* out);
  // Entries of the texture cache above which 999 is posted.
  static int TextureBudget(int windowWidth, int windowHeight);

  size_t TextureCount();

 private:
  void DrawTile(const CSDKHeatMapLayerDataModel& model, const CMapStatus& status);
  // A texture from the callback's answer; null when none was made.
  tagLayerResource* FetchTile(const CSDKHeatMapLayerDataModel& model);
  void DeleteRetiredTextures();

  CSDKHeatMapLayerData m_data[3];
  std::vector<CSDKHeatMapLayerDataModel> m_models;  // under the model lock
  _zerva_vi::CVMutex m_modelLock;
  TileDataCallback m_callback;
  std::atomic<bool> m_cleanPosted{false};
  uint64_t m_retireSerial = 0;  // under the layer mutex
};

}  // namespace _zerva_framework
