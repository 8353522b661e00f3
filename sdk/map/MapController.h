#pragma once
// The host-side owner of one map control: the internal map view (MapView)
// makes one controller, which takes its control from the map view manager
// and adds the five layers; from then on the view reaches the engine only
// through it: frames (draw), the map status in its public form, zoom
// limits, display switches, pause and resume.
//
// Gestures arrive as numbered messages (handleMessage) and go to the
// gesture handler, which also keeps the click models of the last tap.
//
// Main thread only. The draw flag is 1 while frames are to be drawn: render
// requests set it (through the view) and every frame sets it to what the
// control's Draw returned.
#include <cstdint>
#include <memory>

#include "engine/map/core/VMapControl.h"
#include "platform/graphics/CGGeometry.h"
#include "sdk/map/MapGestureHandler.h"
#include "sdk/map/ZMMapStatus.h"

class MapView;

class MapController {
 public:
  MapController();
  ~MapController();
  MapController(const MapController&) = delete;
  MapController& operator=(const MapController&) = delete;

  // Takes the view's control from the map view manager and adds the layers.
  void initMapControl(MapView* view);
  void addLayer();
  _zerva_framework::IVMapbaseInterface* getCMapControl() const { return m_mapControl; }
  bool CheckControl(const void* control) const;

  bool showBuildings(bool on);
  bool showTraffic(bool on);
  bool showHotMap(bool on);
  bool showPreTraffic(bool on, int week, int hour);
  bool showSatellite(bool on);

  // The first status for a view of this size in points.
  void initMapControlWithSize(CGSize size);
  bool setMapTo2D();
  void setMapStatus(const ZMMapStatus& status);
  void setMapStatus(const ZMMapStatus& status, bool animated);
  void setMapStatus(const ZMMapStatus& status, bool animated, int animationTimeMs);
  ZMMapStatus getMapStatus() const;
  // The status a running animation ends in; the current one otherwise.
  ZMMapStatus getTargetMapStatus() const;

  float minZoomLevel() const { return _minZoomLevel; }
  float maxZoomLevel() const { return _maxZoomLevel; }
  // Clamped to [3, 19].
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);

  // Gesture messages: -1 without a control; see MapGestureHandler.
  int handleMessage(int message, int flag, int value);
  bool zoomIn();
  bool zoomOut();
  bool zoomToBound(const ZMRect& bound, bool animated);
  bool zoomToBound(const ZMRect& bound, const ZMRect& viewBound, bool animated);
  // The click models of the last tap that hit; null when there are none.
  std::shared_ptr<MapEventObj> handleClickEvent() const { return _gesture.handleClickEvent(); }

  bool isSurpportHeatMap();
  bool Draw();
  // One frame while the draw flag is 1: the camera's frame start, then the
  // control's Draw, whose result becomes the draw flag. False without a
  // frame.
  bool draw();
  void OnResume();
  void OnPause();
  void OnBackground();
  void OnForeground();
  bool IsRunning() const;
  bool OnRecordImport();

  int64_t drawFlag() const { return _drawFlag; }
  void setDrawFlag(int64_t flag) { _drawFlag = flag; }
  MapView* mapView() const { return _mapView; }
  void setMapView(MapView* view) { _mapView = view; }

 private:
  MapGestureHandler _gesture;
  _zerva_framework::IVMapbaseInterface* m_mapControl = nullptr;
  float _minZoomLevel = 3.0f;
  float _maxZoomLevel = 19.0f;
  MapView* _mapView = nullptr;  // the owner
  int64_t _drawFlag = 1;
};
