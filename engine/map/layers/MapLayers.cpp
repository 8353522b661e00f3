/*
 * Binds each layer name to a creator that builds its layer class through
 * CLayerComponent::CreateComponent, then installs each name and creator pair with
 * CVMapControl::SetLayerCreator.
 */
#include "engine/map/layers/MapLayers.h"

#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/GroundLayer.h"
#include "engine/map/layers/HeatmapLayer.h"
#include "engine/map/layers/PoiMarkLayer.h"
#include "engine/map/layers/SDKHeatMapLayer.h"
#include "engine/map/layers/TrafficEventLayer.h"
#include "engine/map/layers/TrafficLayer.h"

namespace _zerva_framework {

using _zerva_vi::CVString;

int CreateGridLayer(const CVString& iid, IVInterface** out) { return CGridLayer::CreateComponent(iid, out); }

int CreateBasePoiLayer(const CVString& iid, IVInterface** out) { return CPoiMarkLayer::CreateComponent(iid, out); }

int CreateTrafficLayer(const CVString& iid, IVInterface** out) { return CTrafficLayer::CreateComponent(iid, out); }

int CreateTrafficEventLayer(const CVString& iid, IVInterface** out) {
  return CTrafficEventLayer::CreateComponent(iid, out);
}

int CreateHeatMapLayer(const CVString& iid, IVInterface** out) { return CHeatmapLayer::CreateComponent(iid, out); }

int CreateGroundLayer(const CVString& iid, IVInterface** out) { return CGroundLayer::CreateComponent(iid, out); }

// The "tile" name builds a CSDKHeatMapLayer, not a separate tile class.
int CreateTileLayer(const CVString& iid, IVInterface** out) { return CSDKHeatMapLayer::CreateComponent(iid, out); }

void RegisterMapLayers() {
  struct Entry {
    const char16_t* name;
    _zerva_vi::ComponentCreator creator;
  };
  // Static and const, so the table is built once; it is also the order in which the names reach
  // SetLayerCreator.
  static const Entry kEntries[] = {
      {u"map", &CreateGridLayer},           {u"mappoi", &CreateBasePoiLayer}, {u"its", &CreateTrafficLayer},
      {u"itsevent", &CreateTrafficEventLayer}, {u"heatmap", &CreateHeatMapLayer}, {u"ground", &CreateGroundLayer},
      {u"tile", &CreateTileLayer},
  };
  // Each name becomes a fresh CVString per call; a second RegisterMapLayers call hands the same
  // seven pairs to SetLayerCreator again.
  for (const Entry& e : kEntries) CVMapControl::SetLayerCreator(CVString(e.name), e.creator);
}

}  // namespace _zerva_framework
