#pragma once
// The real map control with the stand-in data engine and layers, and the
// bundle's styles copied into the settings' data root: the ground of the map
// view benchmarks and fuzzers. Needs ZERVA_MAP_BUNDLE.
#include <filesystem>
#include <string>

#include "platform/foundation/Settings.h"
#include "tests/engine/map/core/MapControlTestSupport.h"

namespace mapctl_test {

// Takes the settings `s` (data root included) and readies the map engine.
inline void StartMapEngine(const PlatformSettings& s) {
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

}  // namespace mapctl_test
