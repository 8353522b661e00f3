/*
 * Wraps the engine map control for one MapView. initMapControl must come first: it fetches the
 * control from ZMMapViewManager, adds the base layers and hands the control and zoom range to the
 * gesture helper. While there is no control, every later call does nothing or returns a default.
 * Map status travels between the view's ZMMapStatus and the engine's CMapStatus, with levels kept
 * inside the controller's minimum and maximum. Drawing, the lifecycle calls and the layer switches
 * go straight to the control.
 */
#include "sdk/map/MapController.h"

#include <algorithm>
#include <cmath>

#include "engine/map/core/MapCamera.h"
#include "engine/vi/vos/VSaturate.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

using _zerva_framework::CBaseLayer;
using _zerva_framework::CMapStatus;
using _zerva_vi::CVString;

namespace {

// The scale is truncated to an integer: 2.0 gives 2, and 2.6 would also give 2.
int ScreenScale() { return static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale()); }

// Example: 2.5 becomes 3 and 20 becomes 19.
float ClampLevel(float level) { return std::min(19.0f, std::max(3.0f, level)); }

}  // namespace

// A plain copy, field by field, of the engine status into the view's own types.
ZMMapStatus ZMMapStatusFromEngine(const CMapStatus& s) {
  ZMMapStatus out;
  out.fLevel = s.fLevel;
  out.fRotation = s.fRotation;
  out.fOverlooking = s.fOverlooking;
  out.ptCenter = ZMPointMake(s.ptCenter.x, s.ptCenter.y);
  out.mapRound.lb = ZMPointMake(s.mapRound.lb.x, s.mapRound.lb.y);
  out.mapRound.lt = ZMPointMake(s.mapRound.lt.x, s.mapRound.lt.y);
  out.mapRound.rt = ZMPointMake(s.mapRound.rt.x, s.mapRound.rt.y);
  out.mapRound.rb = ZMPointMake(s.mapRound.rb.x, s.mapRound.rb.y);
  out.winRound = ZMRectMake(s.winRound.left, s.winRound.right, s.winRound.top, s.winRound.bottom);
  out.centerXoffset = s.centerXoffset;
  out.centerYoffset = s.centerYoffset;
  return out;
}

MapController::MapController() = default;

MapController::~MapController() {
  // Releases the control obtained in initMapControl.
  if (m_mapControl) m_mapControl->Release();
  m_mapControl = nullptr;
}

void MapController::initMapControl(MapView* view) {
  m_mapControl = ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(view);
  setMapView(view);
  addLayer();
  _gesture.setMapControl(m_mapControl);
  _gesture.setZoomLevels(_minZoomLevel, _maxZoomLevel);
  // The lambda captures this and is held by _gesture, a member of this controller; it reports the
  // map as loaded only while a view is set and has finished loading.
  _gesture.setMapLoadFinished([this] { return _mapView && _mapView->isMapLoadFinish(); });
}

int MapController::handleMessage(int message, int flag, int value) {
  return _gesture.handleMessage(message, flag, value);
}

bool MapController::zoomIn() { return _gesture.zoomIn(); }

bool MapController::zoomOut() { return _gesture.zoomOut(); }

bool MapController::zoomToBound(const ZMRect& bound, bool animated) {
  // Always reports success; the gesture helper's outcome is not passed on.
  _gesture.zoomToBound(bound, animated);
  return true;
}

bool MapController::zoomToBound(const ZMRect& bound, const ZMRect& viewBound, bool animated) {
  _gesture.zoomToBound(bound, viewBound, animated);
  return true;
}

void MapController::addLayer() {
  if (!m_mapControl) return;
  struct Layer {
    const char16_t* name;
    unsigned int mask;
    unsigned int intervalMs;
    bool shown;
  };
  // Five layers, each with a name, mask and interval; only "map" and "mappoi" start shown.
  static const Layer kLayers[] = {
      {u"map", 6, 500, true},         {u"its", 10, 180000, false}, {u"itsevent", 10, 180000, false},
      {u"mappoi", 4, 100, true},      {u"heatmap", 10, 180000, false},
  };
  for (const Layer& l : kLayers) {
    CBaseLayer* layer = m_mapControl->AddLayer(nullptr, l.mask, l.intervalMs, CVString(l.name));
    // A layer the engine refuses is skipped, and the rest are still added.
    if (!layer) continue;
    m_mapControl->ShowLayers(layer, l.shown ? 1 : 0);
    m_mapControl->UpdateLayers(layer);
  }
}

bool MapController::CheckControl(const void* control) const {
  // Compares pointers only; with no control, a null argument matches.
  return control == static_cast<const void*>(m_mapControl);
}

bool MapController::showBuildings(bool on) {
  if (m_mapControl) m_mapControl->SetShowBuildings(on ? 1 : 0);
  return true;
}

bool MapController::showTraffic(bool on) {
  if (m_mapControl) m_mapControl->ShowTrafficMap(on ? 1 : 0);
  return true;
}

bool MapController::showHotMap(bool on) {
  if (m_mapControl) m_mapControl->ShowHotMap(on ? 1 : 0, 0, CVString());
  return true;
}

bool MapController::showPreTraffic(bool on, int week, int hour) {
  if (!m_mapControl) return false;
  // When switching off, week and hour go as 0. If the engine returns 0, the traffic map is left as
  // it was and false is returned.
  if (m_mapControl->ShowPreTraffic(on ? week : 0, on ? hour : 0) == 0) return false;
  m_mapControl->ShowTrafficMap(on ? 1 : 0);
  return true;
}

bool MapController::showSatellite(bool on) {
  if (m_mapControl) m_mapControl->ShowSatelliteMap(on ? 1 : 0, 1);
  return true;
}

void MapController::initMapControlWithSize(CGSize size) {
  if (!m_mapControl) return;
  const int s = ScreenScale();
  CMapStatus status = m_mapControl->GetMapStatus();
  // The start level 11 is pulled into the controller's range, so a minimum of 12 starts the map at
  // 12.
  float level = 11.0f;
  if (_minZoomLevel > level) level = _minZoomLevel;
  if (_maxZoomLevel < level) level = _maxZoomLevel;
  status.fLevel = level;
  status.fRotation = 0;
  status.fOverlooking = 0;
  status.ptCenter = {12958162.0, 4825907.0};
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  // The window is in pixels: 375×667 points at scale 2 give 750×1334.
  status.winRound = _zerva_vi::CVRect(0, 0, s * w, s * h);
  const double cx = status.ptCenter.x, cy = status.ptCenter.y;
  // Each level halves the span per pixel. At level 11, k = 2^7 = 128, so a 750-pixel-wide window
  // reaches 375 × 128 = 48000 units either side of the centre; SaturateCast turns each corner into
  // int.
  const float k = std::pow(2.0f, 18.0f - level);
  const float hw = static_cast<float>(status.winRound.Width() * 0.5) * k;
  const float hh = static_cast<float>(status.winRound.Height() * 0.5) * k;
  using _zerva_vi::SaturateCast;
  status.mapRound.lb = {SaturateCast<int>(cx - hw), SaturateCast<int>(cy - hh)};
  status.mapRound.lt = {SaturateCast<int>(cx - hw), SaturateCast<int>(cy + hh)};
  status.mapRound.rt = {SaturateCast<int>(cx + hw), SaturateCast<int>(cy + hh)};
  status.mapRound.rb = {SaturateCast<int>(cx + hw), SaturateCast<int>(cy - hh)};
  // The status is set without animation (0 as the second argument), then the camera is set up for
  // the same pixel size.
  m_mapControl->SetMapStatus(status, 0, 300, 0);
  if (_zerva_framework::CMapCamera* camera = m_mapControl->GetCamera()) {
    camera->InitGL();
    camera->SetViewport(s * w, s * h);
  }
}

bool MapController::setMapTo2D() {
  if (!m_mapControl) return true;
  CMapStatus status = m_mapControl->GetMapStatus();
  status.fRotation = 0;
  status.fOverlooking = 0;
  // Centre and level stay; only rotation and overlook go to 0, animated over 300 ms.
  m_mapControl->SetMapStatus(status, 1, 300, 0);
  return true;
}

void MapController::setMapStatus(const ZMMapStatus& status) { setMapStatus(status, false); }

// The defaults are no animation and, when animated, 300 ms.
void MapController::setMapStatus(const ZMMapStatus& status, bool animated) { setMapStatus(status, animated, 300); }

void MapController::setMapStatus(const ZMMapStatus& s, bool animated, int animationTimeMs) {
  if (!m_mapControl) return;
  // Starting from the engine's current status keeps the fields the view's status does not set,
  // such as mapRound.
  CMapStatus status = m_mapControl->GetMapStatus();
  const int oldWidth = status.winRound.Width(), oldHeight = status.winRound.Height();
  status.ptCenter = {s.ptCenter.x, s.ptCenter.y};
  status.centerXoffset = static_cast<float>(s.centerXoffset);
  status.centerYoffset = static_cast<float>(s.centerYoffset);
  status.fOverlooking = static_cast<float>(s.fOverlooking);
  status.fRotation = static_cast<float>(s.fRotation);
  // Example: with a range of 3 to 19, a level of 21 is set as 19.
  status.fLevel = std::min(_maxZoomLevel, std::max(_minZoomLevel, static_cast<float>(s.fLevel)));
  status.winRound = _zerva_vi::CVRect(static_cast<int>(s.winRound.left), static_cast<int>(s.winRound.top),
                                      static_cast<int>(s.winRound.right), static_cast<int>(s.winRound.bottom));
  // The camera viewport follows only when the window size changed.
  if (status.winRound.Width() != oldWidth || status.winRound.Height() != oldHeight) {
    if (_zerva_framework::CMapCamera* camera = m_mapControl->GetCamera())
      camera->SetViewport(status.winRound.Width(), status.winRound.Height());
  }
  // Animation is dropped until the map has finished loading.
  const bool animate = animated && _mapView && _mapView->isMapLoadFinish();
  // An immediate set may end a running animation: running records that one was on, and if it has
  // stopped, the view is told through animationStoppedBySet.
  const bool running = !animate && m_mapControl->IsAnimationRunning();
  m_mapControl->SetMapStatus(status, animate ? 1 : 0, static_cast<unsigned int>(animationTimeMs), 0);
  if (running && !m_mapControl->IsAnimationRunning() && _mapView) _mapView->animationStoppedBySet();
}

ZMMapStatus MapController::getMapStatus() const {
  if (!m_mapControl) return ZMMapStatus();
  return ZMMapStatusFromEngine(m_mapControl->GetMapStatus());
}

ZMMapStatus MapController::getTargetMapStatus() const {
  if (!m_mapControl) return ZMMapStatus();
  return ZMMapStatusFromEngine(m_mapControl->GetTargetMapStatus());
}

void MapController::setMinZoomLevel(float level) {
  // Each new bound also goes to the gesture helper, so gesture zooms keep to it.
  _minZoomLevel = ClampLevel(level);
  _gesture.setZoomLevels(_minZoomLevel, _maxZoomLevel);
}

void MapController::setMaxZoomLevel(float level) {
  _maxZoomLevel = ClampLevel(level);
  _gesture.setZoomLevels(_minZoomLevel, _maxZoomLevel);
}

bool MapController::isSurpportHeatMap() {
  if (!m_mapControl) return false;
  _zerva_vi::CVBundle empty;
  return m_mapControl->CheckHeatMapSupport(empty) != 0;
}

bool MapController::Draw() {
  // Draw draws whenever there is a control; draw below draws only while _drawFlag is 1.
  if (m_mapControl) m_mapControl->Draw();
  return true;
}

bool MapController::draw() {
  if (_drawFlag != 1 || !m_mapControl) return false;
  // The camera's frame is begun with this controller before the engine draws.
  if (_zerva_framework::CMapCamera* camera = m_mapControl->GetCamera()) camera->BeginFrame(this);
  // The engine's return becomes the next flag: anything but 1 makes later draw calls return false
  // without drawing.
  _drawFlag = m_mapControl->Draw();
  return true;
}

void MapController::OnResume() {
  if (m_mapControl) m_mapControl->OnResume();
}
void MapController::OnPause() {
  if (m_mapControl) m_mapControl->OnPause();
}
void MapController::OnBackground() {
  if (m_mapControl) m_mapControl->OnBackground();
}
void MapController::OnForeground() {
  if (m_mapControl) m_mapControl->OnForeground();
}

// Returns false when there is no control.
bool MapController::IsRunning() const { return m_mapControl && m_mapControl->IsAnimationRunning() != 0; }

bool MapController::OnRecordImport() { return m_mapControl && m_mapControl->OnRecordImport(0, 1) != 0; }
