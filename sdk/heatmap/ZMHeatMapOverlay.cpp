/*
 * Ties a map view's heat map to an engine tile layer and routes the layer's tile requests back to
 * the overlay. initWithMapView makes the service, adds and shows the layer, and puts the overlay
 * in a static registry of strong references. The layer's pointer is stored as an integer id.
 * heatMapDataCallback matches the calling layer to registered overlays by that id, and each match
 * asks its service for the tile, handing it over once built.
 */
#include "sdk/heatmap/ZMHeatMapOverlay.h"

#include <algorithm>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/SDKHeatMapLayer.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMMapViewManager.h"

using _zerva_framework::CBaseLayer;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

// The live overlays; main thread only.
std::vector<std::shared_ptr<ZMHeatMapOverlay>>& Registry() {
  // Never deleted, so the registry stays usable during static destruction.
  static auto* overlays = new std::vector<std::shared_ptr<ZMHeatMapOverlay>>();
  return *overlays;
}

// Turns a stored id back into the layer pointer; id 0 gives null.
CBaseLayer* Layer(uint64_t id) { return reinterpret_cast<CBaseLayer*>(static_cast<uintptr_t>(id)); }

}  // namespace

ZMHeatMapOverlay::ZMHeatMapOverlay(const std::shared_ptr<MapView>& mapView) : BaseOverlay(mapView) {}

std::shared_ptr<ZMHeatMapOverlay> ZMHeatMapOverlay::initWithMapView(const std::shared_ptr<MapView>& mapView) {
  // Built with new, since the constructor is private.
  std::shared_ptr<ZMHeatMapOverlay> overlay(new ZMHeatMapOverlay(mapView));
  overlay->heatMapService_ = ZMHeatMapService::create();
  overlay->initHeatMapLayer();
  addObserverlayer(overlay);
  return overlay;
}

_zerva_framework::IVMapbaseInterface* ZMHeatMapOverlay::control() const {
  std::shared_ptr<MapView> view = mapView();
  return view && view->controller() ? view->controller()->getCMapControl() : nullptr;
}

void ZMHeatMapOverlay::initHeatMapLayer() {
  std::shared_ptr<MapView> view = mapView();
  if (!view) return;
  _zerva_framework::IVMapbaseInterface* c = ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(view.get());
  // Without a map control no layer is added and the id stays 0, which updateHeatMapLayer checks.
  if (!c) return;
  // The layer keeps its own copy of the callback.
  _zerva_framework::TileDataCallback callback = [](CVBundle& answer, CBaseLayer* layer, int* code, CVBundle& request) {
    return heatMapDataCallback(answer, layer, code, request);
  };
  CBaseLayer* layer = c->AddLayer(&callback, 6, 500, CVString(u"tile"));
  uHeatMaplayerID_ = reinterpret_cast<uintptr_t>(layer);
  if (uHeatMaplayerID_ != 0) c->ShowLayers(layer, 1);
}

void ZMHeatMapOverlay::updateHeatMapLayer() {
  if (uHeatMaplayerID_ != 0) show(true);
}

void ZMHeatMapOverlay::show(bool on) {
  BaseOverlay::show(on);
  if (_zerva_framework::IVMapbaseInterface* c = control()) {
    c->ShowLayers(Layer(uHeatMaplayerID_), on ? 1 : 0);
    c->UpdateLayers(Layer(uHeatMaplayerID_));
  }
}

void ZMHeatMapOverlay::removeHeatMapLayer() {
  _zerva_framework::IVMapbaseInterface* c = control();
  if (c) c->ShowLayers(Layer(uHeatMaplayerID_), 0);
  if (heatMapService_) heatMapService_->clearHeatMapData();
  if (c) c->ClearTileLayer();
}

void ZMHeatMapOverlay::heatMapNeedClean() {
  if (_zerva_framework::IVMapbaseInterface* c = control()) c->ClearTileLayer();
  if (heatMapService_) heatMapService_->heatMapNeedClean();
}

bool ZMHeatMapOverlay::getheatMapDataCallBackInter(CVBundle* answer, uint64_t, CVBundle* request) {
  if (!answer || !request || !heatMapService_) return false;
  const CVBundle copy(*request);
  const int x = copy.GetInt(CVString(u"x"));
  const int y = copy.GetInt(CVString(u"y"));
  const int zoom = copy.GetInt(CVString(u"zoom"));
  // Until the service's index is built every request is refused; after that getTileWithX returns a
  // cached tile or starts building one and returns null.
  if (!heatMapService_->isDataBuildSuccess()) return false;
  std::shared_ptr<ZMTile> tile = heatMapService_->getTileWithX(x, y, zoom);
  // On success the tile leaves the service's cache while its request mark stays set, so it is not
  // rebuilt until heatMapNeedClean clears the marks.
  if (tile && tile->toBundle(answer)) {
    // The layer owns the tile now.
    heatMapService_->removeTileWithX(x, y, zoom);
    return true;
  }
  return false;
}

void ZMHeatMapOverlay::uninit() { removeObserverLayer(this); }

void ZMHeatMapOverlay::addObserverlayer(const std::shared_ptr<ZMHeatMapOverlay>& overlay) {
  if (overlay) Registry().push_back(overlay);
}

void ZMHeatMapOverlay::removeObserverLayer(const ZMHeatMapOverlay* overlay) {
  auto& r = Registry();
  // Drops every registry entry for this overlay; until then the registry's strong reference keeps
  // it alive.
  r.erase(std::remove_if(r.begin(), r.end(), [overlay](const auto& o) { return o.get() == overlay; }), r.end());
}

void ZMHeatMapOverlay::removeObserverLayers() { Registry().clear(); }

int ZMHeatMapOverlay::heatMapDataCallback(CVBundle& answer, void* layer, int*, CVBundle& request) {
  const uint64_t id = reinterpret_cast<uintptr_t>(layer);
  bool any = false;
  // A copy: an answer may not change the registry, but the walk stays safe if it does.
  const std::vector<std::shared_ptr<ZMHeatMapOverlay>> overlays = Registry();
  for (const auto& o : overlays)
    if (o->uHeatMaplayerID_ == id && o->getheatMapDataCallBackInter(&answer, id, &request)) any = true;
  return any ? 1 : 0;
}
