#pragma once
// The gesture and tap side of the map controller: the numbered gesture
// messages of the map view, zoom in and out, zoom to a bound, and the click
// result of the last tap. It works on the controller's map control and zoom
// limits; the controller owns one and forwards to it.
//
// Main thread only.
#include <functional>
#include <memory>

#include "engine/map/core/MapGesture.h"
#include "engine/map/core/ZMTypes.h"
#include "sdk/map/MapEventObj.h"

class MapGestureHandler {
 public:
  // The control (not owned) and the controller's zoom limits.
  void setMapControl(_zerva_framework::IVMapbaseInterface* control);
  _zerva_framework::IVMapbaseInterface* mapControl() const { return control_; }
  void setZoomLevels(float minLevel, float maxLevel);
  float minZoomLevel() const { return minZoomLevel_; }
  float maxZoomLevel() const { return maxZoomLevel_; }
  // Whether the map view has finished loading: status changes animate only
  // then. Unset: never.
  void setMapLoadFinished(std::function<bool()> loaded) { loaded_ = std::move(loaded); }

  // -1 without a control; messages 1, 3, 4, 5, 34 and 8193 go to the
  // gesture record (1 for a tap that hit something); others give 0.
  int handleMessage(int message, int flag, int value);
  bool zoomIn();
  bool zoomOut();
  bool zoomToBound(const ZMRect& bound, bool animated);
  bool zoomToBound(const ZMRect& bound, const ZMRect& viewBound, bool animated);
  // The click models of the last tap that hit; null when there are none.
  std::shared_ptr<MapEventObj> handleClickEvent() const;

  _zerva_framework::CMapGesture& gesture() { return gesture_; }

 private:
  // The current status with the level (clamped to the limits) and centre
  // given, set with animation when asked and the map has loaded.
  void setLevelAndCentre(float level, const ZMPoint* centre, bool animated);
  int levelForBound(const ZMRect& bound, int64_t quarterWidth, int64_t quarterHeight) const;

  _zerva_framework::CMapGesture gesture_;
  _zerva_framework::IVMapbaseInterface* control_ = nullptr;
  float minZoomLevel_ = 3.0f;
  float maxZoomLevel_ = 19.0f;
  std::function<bool()> loaded_;
};
