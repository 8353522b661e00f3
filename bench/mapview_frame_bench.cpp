// The public map view's own cost: a frame of an empty map through the
// public map view (its frame hook included) beside a frame of the bare
// engine host, and 10,000 coordinate-to-screen conversions beside the
// engine host's own map-unit conversions. Headless GL ES (llvmpipe), the real
// map control with stand-in data engine and layers.
#include <memory>

#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "tests/engine/map/core/MapControlTestSupport.h"

using namespace mapctl_test;

namespace {

using Env = mapbench::MapViewEnv;

Env& TheEnv() {
  static Env env;
  return env;
}

void Frames(benchmark::State& state, MapView& host) {
  for (auto _ : state) {
    host.controller()->setDrawFlag(1);
    host.drawFrame();
    RunLoop::Main().RunPending();
  }
}

void BM_FrameBareHost(benchmark::State& state) {
  Env& env = TheEnv();
  auto host = MapView::create(CGRectMake(0, 0, 375, 667));
  env.window->addSubview(host);
  Frames(state, *host);
  host->removeFromSuperview();
  host->deleteMapView();
}

void BM_FrameMapView(benchmark::State& state) {
  Env& env = TheEnv();
  auto view = ZMKMapView::create(CGRectMake(0, 0, 375, 667));
  env.window->addSubview(view);
  view->viewWillAppear();
  Frames(state, *view->engineHost());
  view->viewWillDisappear();
  view->removeFromSuperview();
}

void BM_Conversions10kHost(benchmark::State& state) {
  Env& env = TheEnv();
  auto host = MapView::create(CGRectMake(0, 0, 375, 667));
  env.window->addSubview(host);
  for (auto _ : state)
    for (int i = 0; i < 10000; ++i)
      benchmark::DoNotOptimize(host->geoPointToScrpt(ZMPoint{12958162.0 + i, 4825907.0 + i}));
  host->removeFromSuperview();
  host->deleteMapView();
}

void BM_Conversions10kMapView(benchmark::State& state) {
  Env& env = TheEnv();
  auto view = ZMKMapView::create(CGRectMake(0, 0, 375, 667));
  env.window->addSubview(view);
  for (auto _ : state)
    for (int i = 0; i < 10000; ++i)
      benchmark::DoNotOptimize(
          view->convertCoordinateToPoint(CLLocationCoordinate2DMake(39.9 + i * 1e-6, 116.4 + i * 1e-6), nullptr));
  view->removeFromSuperview();
}

BENCHMARK(BM_FrameBareHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameMapView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conversions10kHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conversions10kMapView)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_FrameMapView", "BM_FrameBareHost", "a bare engine host's frame"},
                                  {"BM_Conversions10kMapView", "BM_Conversions10kHost", "the host's map-unit conversions"}});
}
