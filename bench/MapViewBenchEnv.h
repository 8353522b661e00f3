#pragma once
// The ground of the map view benchmarks: the real map control with the
// stand-in data engine and layers, the bundle's styles copied into a fresh
// data root, and a phone-sized window to put views in. Needs ZERVA_MAP_BUNDLE.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/support/TempDir.h"

namespace mapbench {

// Takes the settings `s` (data root included) and readies the map engine.
inline void StartMapEngine(const PlatformSettings& s) {
  using namespace mapctl_test;
  Settings::Set(s);
  _zerva_vi::VosGlobalInit();
  _zerva_vi::CVComponentRegistry::Init();
  CVMapControl::SetDataEngineCreator(&ImageOwningDataEngine::Create);
  CVMapControl::SetStyleEngineCreator(&CVStyle::Create);
  for (const char16_t* n : {u"map", u"mappoi", u"its", u"itsevent", u"heatmap", u"ground"})
    CVMapControl::SetLayerCreator(CVString(n), &CreateFakeLayer);
  _zerva_vi::CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()),
                                           &CVHttpClientPool::CreateComponent);
  _zerva_vi::CVComponentRegistry::Register(CVString(kCommonMemCacheComponent),
                                           &CVCommonMemCacheEngine::CreateComponent);
  const std::string styles = Settings::Get().documentsPath + "/cfg/a";
  std::filesystem::create_directories(styles);
  for (const char* f : {"ResPack.rs", "mapstyle.sty", "trafficstyle.sty", "satellitestyle.sty"})
    std::filesystem::copy_file(std::string(ZERVA_MAP_BUNDLE) + "/files/" + f, styles + "/" + f);
}

// Settings that read the map bundle from the source tree.
inline PlatformSettings WithMapBundle() {
  PlatformSettings s;
  s.mapBundlePath = ZERVA_MAP_BUNDLE;
  return s;
}

// The engine over `s` with a data root of its own, and a 375 x 667 window.
struct MapViewEnv {
  TempDir dir;
  std::shared_ptr<UIWindow> window;
  explicit MapViewEnv(PlatformSettings s = PlatformSettings()) {
    s.dataRoot = dir.path();
    StartMapEngine(s);
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  }
};

}  // namespace mapbench
