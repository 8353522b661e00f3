// The map view's per-frame annotation pass (every view placed again, the
// selected one's callout moved along) with 100, 1000 and 5000 pins, beside
// a whole frame of the empty map view. Headless GL ES (llvmpipe), the real
// map control with stand-in data engine and layers.
#include <memory>

#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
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
  static Env env(mapbench::WithMapBundle());
  return env;
}

std::shared_ptr<ZMKMapView> NewMapView() {
  auto view = ZMKMapView::create(CGRectMake(0, 0, 375, 667));
  TheEnv().window->addSubview(view);
  view->viewWillAppear();
  return view;
}

void BM_FrameEmptyMapView(benchmark::State& state) {
  auto view = NewMapView();
  MapView& host = *view->engineHost();
  for (auto _ : state) {
    host.controller()->setDrawFlag(1);
    host.drawFrame();
    RunLoop::Main().RunPending();
  }
  view->viewWillDisappear();
  view->removeFromSuperview();
}

// Pins spread over the view (and a little beyond), one selected.
void BM_AnnotationPass(benchmark::State& state) {
  auto view = NewMapView();
  std::vector<std::shared_ptr<ZMKAnnotation>> pins;
  const int n = int(state.range(0));
  for (int i = 0; i < n; ++i) {
    auto a = std::make_shared<ZMKPointAnnotation>();
    a->setCoordinate(view->convertPointToCoordinate(CGPointMake((i * 37) % 420 - 20, (i * 53) % 720 - 20), nullptr));
    a->setTitle("pin " + std::to_string(i));
    pins.push_back(a);
  }
  view->addAnnotations(pins);
  view->selectAnnotation(pins[n / 2], false);
  for (auto _ : state) view->checkAnnotationViews();
  view->removeAnnotations(pins);
  view->viewWillDisappear();
  view->removeFromSuperview();
}

BENCHMARK(BM_FrameEmptyMapView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnotationPass)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_AnnotationPass/100", "BM_FrameEmptyMapView", "the empty map view's frame"},
       {"BM_AnnotationPass/1000", "BM_FrameEmptyMapView", "the empty map view's frame"},
       {"BM_AnnotationPass/5000", "BM_FrameEmptyMapView", "the empty map view's frame"}});
}
