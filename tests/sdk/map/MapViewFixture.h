#pragma once
// The internal map view's test environment: the headless GL ES stand-in and
// the test clock, the real map control with stand-in data engine and layers,
// and the real style engine over the shipped resource pack.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/support/TempDir.h"

namespace mapview_test {

using namespace mapctl_test;
namespace fs = std::filesystem;

class MapViewEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    UseScreen(2, "iPhone7,2");
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    _zerva_vi::CVComponentRegistry::Init();
    CVMapControl::SetDataEngineCreator(&ImageOwningDataEngine::Create);
    CVMapControl::SetStyleEngineCreator(&CVStyle::Create);
    for (const char16_t* n : {u"map", u"mappoi", u"its", u"itsevent", u"heatmap"})
      CVMapControl::SetLayerCreator(CVString(n), &CreateFakeLayer);
    _zerva_vi::CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()),
                                             &CVHttpClientPool::CreateComponent);
    _zerva_vi::CVComponentRegistry::Register(CVString(kCommonMemCacheComponent),
                                             &CVCommonMemCacheEngine::CreateComponent);
    // The style files and pack where the start-up install puts them.
    const std::string styles = Settings::Get().documentsPath + "/cfg/a";
    fs::create_directories(styles);
    for (const char* f : {"ResPack.rs", "mapstyle.sty", "trafficstyle.sty", "satellitestyle.sty"})
      fs::copy_file(std::string(ZERVA_MAP_BUNDLE) + "/files/" + f, styles + "/" + f);
    manager()->ResetForTesting();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 160, 120));
  }
  void TearDown() override {
    // The last control waits for the data thread in steps of the clock.
    clock.SetAutoAdvance(true);
    for (auto& v : views) v->deleteMapView();
    views.clear();
    window.reset();
    manager()->ResetForTesting();
    // Messages still queued are delivered (and their records freed).
    while (RunLoop::Main().RunPending() > 0) {
    }
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }
  void UseScreen(double scale, const std::string& machine) {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenWidth = 160;
    s.screenHeight = 140;
    s.screenScale = scale;
    s.machine = machine;
    Settings::Set(s);
  }
  static ZMMapViewManager* manager() { return ZMMapViewManager::sharedInstance(); }
  std::shared_ptr<MapView> NewView() {
    auto v = MapView::create(CGRectMake(0, 0, 160, 120));
    window->addSubview(v);
    views.push_back(v);
    return v;
  }
  static CVMapControl* Control(const std::shared_ptr<MapView>& v) {
    return static_cast<CVMapControl*>(v->controller()->getCMapControl());
  }
  // A view at the level and centre given, laid out so that it converts
  // points.
  std::shared_ptr<MapView> ViewAt(double level, ZMPoint centre = ZMPoint{12958162.0, 4825907.0}) {
    auto v = NewView();
    v->setMaxZoomLevel(19);
    SetStatus(v, level, centre);
    return v;
  }
  static void SetStatus(const std::shared_ptr<MapView>& v, double level, ZMPoint centre) {
    ZMMapStatus s = v->getMapStatus();
    s.fLevel = level;
    s.ptCenter = centre;
    v->setMapStatus(s);
    Control(v)->Draw();  // lays the status out for the camera
  }
  // Runs the main loop over `seconds` of test clock, one screen refresh at
  // a time.
  void Pump(double seconds) {
    for (int i = 0; i < int(seconds * 60 + 0.5); ++i) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      while (RunLoop::Main().RunPending() > 0) {
      }
    }
  }

  // The data thread is a real thread: besides test-clock time it needs wall
  // time, which a loaded machine may hand out late.
  bool PumpUntil(const std::function<bool()>& done, double wallSeconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TempDir dir;
  ManualClock clock;
  ScopedClock useClock{clock};
  std::shared_ptr<UIWindow> window;
  std::vector<std::shared_ptr<MapView>> views;
};

}  // namespace mapview_test
