#pragma once
// The ground overlays of one map view. While it lives the map view has its
// ground layer: made by the constructor, removed by the destructor. Record
// changes go to the map view, which turns them into the layer's bundles.
// Main thread only.
#include <memory>

#include "sdk/map/MapView.h"
#include "sdk/overlays/BaseOverlay.h"

class GroundOverlay : public BaseOverlay {
 public:
  explicit GroundOverlay(const std::shared_ptr<MapView>& mapView);
  ~GroundOverlay() override;
  GroundOverlay(const GroundOverlay&) = delete;
  GroundOverlay& operator=(const GroundOverlay&) = delete;

  // The map view's answer; false when the map view is gone.
  bool addGroundData(GroundData* data, bool isAdd);
  bool updateGroundData(GroundData* data);
  bool removeGroundData(int identifier);
};
