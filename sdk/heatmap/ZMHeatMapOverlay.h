#pragma once
// The heat map of one map view in the engine: adds the map control's tile
// layer "tile" with a data callback, answers the layer's tile requests from
// its own tile service, shows, hides and refreshes the layer and passes on
// the engine's request to drop the layer's tiles (message 999).
//
// Main thread only: the data callback runs while the map is drawn. Live
// overlays sit in one registry (strong references, registration order)
// through which the callback finds the overlay of a layer; the map view
// takes its overlay out with uninit() before letting it go.
#include <cstdint>
#include <memory>

#include "engine/vi/vos/VBundle.h"
#include "sdk/heatmap/ZMHeatMapService.h"
#include "sdk/map/MapView.h"
#include "sdk/overlays/BaseOverlay.h"

namespace _zerva_framework {
class IVMapbaseInterface;
}

class ZMHeatMapOverlay : public BaseOverlay, public std::enable_shared_from_this<ZMHeatMapOverlay> {
 public:
  // Makes the service, adds and shows the layer, registers the overlay.
  static std::shared_ptr<ZMHeatMapOverlay> initWithMapView(const std::shared_ptr<MapView>& mapView);
  ZMHeatMapOverlay(const ZMHeatMapOverlay&) = delete;
  ZMHeatMapOverlay& operator=(const ZMHeatMapOverlay&) = delete;

  void initHeatMapLayer();
  // Shows the layer again and marks it for update (a tile is ready).
  void updateHeatMapLayer();
  // The base's flag, then the layer shown or hidden and marked for update.
  void show(bool on);
  // Hides the layer, clears the service and drops the layer's tiles.
  void removeHeatMapLayer();
  // The layer drops its tiles; the service forgets which it made.
  void heatMapNeedClean();
  // One tile request of the layer: true when the answer holds the tile.
  bool getheatMapDataCallBackInter(_zerva_vi::CVBundle* answer, uint64_t layerId, _zerva_vi::CVBundle* request);
  void uninit();

  static void addObserverlayer(const std::shared_ptr<ZMHeatMapOverlay>& overlay);
  static void removeObserverLayer(const ZMHeatMapOverlay* overlay);
  static void removeObserverLayers();
  // The plain function the layer calls: asks every overlay of the layer.
  static int heatMapDataCallback(_zerva_vi::CVBundle& answer, void* layer, int* code, _zerva_vi::CVBundle& request);

  const std::shared_ptr<ZMHeatMapService>& heatMapService() const { return heatMapService_; }
  void setHeatMapService(std::shared_ptr<ZMHeatMapService> service) { heatMapService_ = std::move(service); }
  uint64_t uHeatMaplayerID() const { return uHeatMaplayerID_; }
  void setUHeatMaplayerID(uint64_t id) { uHeatMaplayerID_ = id; }

 private:
  explicit ZMHeatMapOverlay(const std::shared_ptr<MapView>& mapView);
  // The map control of the map view, null once it is gone.
  _zerva_framework::IVMapbaseInterface* control() const;

  uint64_t uHeatMaplayerID_ = 0;
  std::shared_ptr<ZMHeatMapService> heatMapService_;
};
