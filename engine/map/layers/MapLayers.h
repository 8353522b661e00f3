#pragma once
// The layer components of the map controls, by layer name: "map",
// "mappoi", "its", "itsevent", "heatmap", "ground" and "tile".
// RegisterMapLayers hands their creators to CVMapControl, whose AddLayer
// registers and creates them through the component registry; the core does
// not link this library.
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

// Component and interface names of the layers other than "map".
constexpr const char16_t* kBasePoiLayerComponent = u"zerva_map_vbasepoilayer_0";
constexpr const char16_t* kBasePoiLayerInterface = u"zerva_map_vbasepoilayer_control";
constexpr const char16_t* kTrafficLayerComponent = u"zerva_map_vtrafficlayer_0";
constexpr const char16_t* kTrafficLayerInterface = u"zerva_map_vtrafficlayer_control";
constexpr const char16_t* kTrafficEventLayerComponent = u"zerva_map_vtrafficeventlayer_0";
constexpr const char16_t* kTrafficEventLayerInterface = u"zerva_map_vtrafficeventlayer_control";
constexpr const char16_t* kHeatMapLayerComponent = u"zerva_map_vheatmaplayer_0";
constexpr const char16_t* kHeatMapLayerInterface = u"zerva_map_vheatmaplayer_control";
constexpr const char16_t* kGroundLayerComponent = u"zerva_map_vgroundlayer_0";
constexpr const char16_t* kGroundLayerInterface = u"zerva_map_vgroundlayer_control";
constexpr const char16_t* kTileLayerComponent = u"zerva_map_vsdkheatmaplayer_0";
constexpr const char16_t* kTileLayerInterface = u"zerva_map_vsdkheatmaplayer_control";

// Creators: a new layer asked for the interface; on a wrong name the layer
// is destroyed, *out is null and 0x80004001 returned.
int CreateGridLayer(const _zerva_vi::CVString& iid, IVInterface** out);
int CreateBasePoiLayer(const _zerva_vi::CVString& iid, IVInterface** out);
int CreateTrafficLayer(const _zerva_vi::CVString& iid, IVInterface** out);
int CreateTrafficEventLayer(const _zerva_vi::CVString& iid, IVInterface** out);
int CreateHeatMapLayer(const _zerva_vi::CVString& iid, IVInterface** out);
int CreateGroundLayer(const _zerva_vi::CVString& iid, IVInterface** out);
int CreateTileLayer(const _zerva_vi::CVString& iid, IVInterface** out);

// Installs the seven creators with CVMapControl::SetLayerCreator.
void RegisterMapLayers();

}  // namespace _zerva_framework
