// The map view's snapshot (GL read-back, flip, views drawn over it) of a
// 320 x 480 point view at scale 2 beside the screen's own screenshot of the
// same window (composite and read), and a frame with the scale bar shown
// beside one without. Headless GL ES, the real map control with stand-in
// data engine and layers.
#include <memory>

#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIImage.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMKMapView.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/support/TempDir.h"

using namespace mapctl_test;

namespace {

struct Env {
  TempDir dir;
  std::unique_ptr<ScreenHost> screen;
  std::shared_ptr<ZMKMapView> view;
  Env() {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenWidth = 320;
    s.screenHeight = 480;
    s.screenScale = 2;
    mapbench::StartMapEngine(s);
    ScreenHost::Options o;
    o.points = CGSizeMake(320, 480);
    o.scale = 2;
    screen = ScreenHost::create(o);
    view = ZMKMapView::create(CGRectMake(0, 0, 320, 480));
    if (screen) screen->window().addSubview(view);
    view->viewWillAppear();
    Frame();
  }
  void Frame() {
    view->engineHost()->controller()->setDrawFlag(1);
    view->engineHost()->drawFrame();
    RunLoop::Main().RunPending();
  }
};

// Never destroyed: at exit the main thread's current-context slot is gone
// before statics are, and the view's teardown makes its context current.
Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

void BM_WindowScreenshot(benchmark::State& state) {
  Env& env = TheEnv();
  if (!env.screen) return state.SkipWithError("no headless screen");
  for (auto _ : state) {
    env.screen->frame(true);
    benchmark::DoNotOptimize(env.screen->screenshot());
  }
}

void BM_Snapshot(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) benchmark::DoNotOptimize(env.view->takeSnapshot());
}

void BM_FrameWithoutScaleBar(benchmark::State& state) {
  Env& env = TheEnv();
  env.view->setShowMapScaleBar(false);
  for (auto _ : state) env.Frame();
}

void BM_FrameWithScaleBar(benchmark::State& state) {
  Env& env = TheEnv();
  env.view->setShowMapScaleBar(true);
  for (auto _ : state) env.Frame();
  env.view->setShowMapScaleBar(false);
}

BENCHMARK(BM_WindowScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithoutScaleBar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithScaleBar)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_Snapshot", "BM_WindowScreenshot", "the screen's screenshot of the window"},
                                  {"BM_FrameWithScaleBar", "BM_FrameWithoutScaleBar", "a frame without the scale bar"}});
}
