// The permit-office screen: from push to the first frame with every office
// pinned (the screen's view loaded, the list read, the pins added, the map
// drawn once), and a frame at level 10 with the offices' pins beside the
// same view without them. Headless GL ES (llvmpipe), the real map control
// with stand-in data engine and layers.
#include <memory>

#include "app/BanZhengViewController.h"
#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/MapController.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMKMapView.h"
#include "tests/engine/map/core/MapControlTestSupport.h"

using namespace mapctl_test;

namespace {

using Env = mapbench::MapViewEnv;

Env& TheEnv() {
  static Env env([] {
    PlatformSettings s = mapbench::WithMapBundle();
    s.bundlePath = ZERVA_APP_BUNDLE;
    return s;
  }());
  return env;
}

std::shared_ptr<BanZhengViewController> Push() {
  auto screen = std::make_shared<BanZhengViewController>();
  screen->setPointType("1");
  TheEnv().window->addSubview(screen->viewRef());
  screen->viewWillAppear(false);
  return screen;
}

void Frame(ZMKMapView& map) {
  MapView& host = *map.engineHost();
  host.controller()->setDrawFlag(1);
  host.drawFrame();
  RunLoop::Main().RunPending();
}

void BM_PushToPinnedFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto screen = Push();
    Frame(*screen->mapViewUI());
    for (const auto& a : screen->pointsArr())
      if (!screen->mapViewUI()->viewForAnnotation(a)) state.SkipWithError("an office without its pin");
    state.PauseTiming();
    screen->viewWillDisappear(false);
    screen->viewRef()->removeFromSuperview();
    screen.reset();
    RunLoop::Main().RunPending();
    state.ResumeTiming();
  }
}

// The same view at level 10, with the offices' pins (range 1) or without.
void BM_FrameAtLevel10(benchmark::State& state) {
  auto screen = Push();
  if (state.range(0) == 0) screen->mapViewUI()->removeAnnotations(screen->pointsArr());
  Frame(*screen->mapViewUI());
  for (auto _ : state) Frame(*screen->mapViewUI());
  screen->viewWillDisappear(false);
  screen->viewRef()->removeFromSuperview();
}

BENCHMARK(BM_PushToPinnedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAtLevel10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_FrameAtLevel10/1", "BM_FrameAtLevel10/0", "the same view without pins"},
                                  {"BM_PushToPinnedFrame", "BM_FrameAtLevel10/0", "one frame of the view"}});
}
