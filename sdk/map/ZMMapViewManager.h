#pragma once
// The one object that ties the internal map views to the engine: it makes
// the first map control through the component registry, builds the engine
// settings bundle that initialises every control (data folders, view size,
// dpi, cache limits), gives each view its own control, owns the display
// link that makes every registered view draw (every second refresh on the
// oldest devices), and fans pause, resume, background and foreground out to
// all views. It also makes, once, the bridge from engine messages to the
// views.
//
// Main thread only; made on first use and kept for the process.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/vi/vos/VBundle.h"
#include "platform/gl/DisplayLink.h"
#include "sdk/map/ZMMapMsgObserver.h"

class MapView;

class ZMMapViewManager {
 public:
  static ZMMapViewManager* sharedInstance();

  _zerva_framework::IVMapbaseInterface* creatFirstMapControl();
  void initResources();
  void initMapDrawFreshParam();
  _zerva_framework::IVMapbaseInterface* getFirstCMapControl() const { return firstMapControl_; }
  _zerva_framework::IVMapbaseInterface* firstMapControl() const { return firstMapControl_; }
  void setFirstMapControl(_zerva_framework::IVMapbaseInterface* control) { firstMapControl_ = control; }

  bool addMapViewInManager(MapView* view);
  bool removeMapViewInManager(MapView* view);
  // The view's control, made (and the view registered) on first request:
  // from the first listed view's control, else from a first control that
  // exists without a view (the offline manager's), else as the first
  // control. A view that holds its control already is never listed again.
  _zerva_framework::IVMapbaseInterface* getCMapControlWithMapView(MapView* view);
  // The control of the registered view whose delegate is the given object.
  _zerva_framework::IVMapbaseInterface* getCMapControlWithZMKMapView(const void* mapViewDelegate);
  std::vector<std::shared_ptr<MapView>> getmapViewList() const { return mapViewList_; }

  void drawStart();
  void drawStop();
  void dramMapViews();

  void OnPause();
  void OnResume();
  void OnForeground();
  void OnBackground();
  bool isBackGround() const { return isBackGround_; }
  void setIsBackGround(bool on);

  ZMMapMsgObserver* mapMsgObserver() const { return mapMsgObserver_; }
  const std::shared_ptr<CADisplayLink>& displayLink() const { return displayLink_; }
  int64_t animationFrameInterval() const { return animationFrameInterval_; }
  int64_t refreshMaxCount() const { return refreshMaxCount_; }

  // The engine settings bundle of a control, as the device's screen and
  // folders say.
  static void BuildSettings(_zerva_vi::CVBundle& bundle);
  // The frame interval of a hardware model: 2 for the oldest devices, else 1.
  static int64_t FrameIntervalForModel(const std::string& model);

  // Tests: forgets views, link and background state (the first control and
  // the bridge stay, as they do for the process).
  void ResetForTesting();

 private:
  ZMMapViewManager() = default;

  ZMMapMsgObserver* mapMsgObserver_ = nullptr;
  bool isBackGround_ = false;
  // Not counted: the first view's controller holds the reference.
  _zerva_framework::IVMapbaseInterface* firstMapControl_ = nullptr;
  std::vector<std::shared_ptr<MapView>> mapViewList_;
  bool listMade_ = false;
  std::shared_ptr<CADisplayLink> displayLink_;
  int64_t animationFrameInterval_ = 1;
  int64_t refreshMaxCount_ = 3;
};
