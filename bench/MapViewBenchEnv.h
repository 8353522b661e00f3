#pragma once
// The ground of the map view benchmarks: the real map control with the
// stand-in data engine and layers, the bundle's styles copied into a fresh
// data root, and a phone-sized window to put views in. Needs ZERVA_MAP_BUNDLE.
#include <memory>
#include <string>

#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "tests/engine/map/core/MapEngineStart.h"
#include "tests/support/TempDir.h"

namespace mapbench {

using mapctl_test::StartMapEngine;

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
