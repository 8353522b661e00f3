// The map view's per-frame annotation pass (every view placed again, the
// selected one's callout moved along) with 100, 1000 and 5000 pins, beside
// a whole frame of the empty map view; and a whole shown frame (map, pass and
// the window composited) with 5000 pin views beside the bare view's, with
// the memory the pins hold and what stays held after their removal.
// Headless GL ES (llvmpipe), the real map control with stand-in data engine
// and layers.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UICompositor.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/support/ProcStatus.h"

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

// The heap in use, in MiB (freed memory the allocator keeps does not count).
double HeapMiB() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// "VmRSS" of this process, in MiB.
double RssMiB() { return std::max(0L, StatusKiB("VmRSS")) / 1024.0; }

UICompositor& TheCompositor() {
  static std::unique_ptr<UICompositor> c = UICompositor::create(CGSizeMake(375, 667), UIScreen::mainScreen().scale());
  return *c;
}

// One shown frame: the map drawn (its frame hook places the pins), the main
// loop's work, then the window composited.
void ShownFrame(MapView& host) {
  host.controller()->setDrawFlag(1);
  host.drawFrame();
  RunLoop::Main().RunPending();
  TheCompositor().composite(*TheEnv().window, true);
}

// In this process the first map view shown never converts its screen to the
// map (its pins would all land on "no point", off the screen); the views
// after it do. A throwaway view shown once first, whatever runs alone.
void ShowAThrowawayViewFirst() {
  static bool shown = false;
  if (shown) return;
  shown = true;
  auto view = NewMapView();
  for (int i = 0; i < 3; ++i) ShownFrame(*view->engineHost());
  view->viewWillDisappear();
  view->removeFromSuperview();
}

// A view of the pin benchmarks, checked to convert.
std::shared_ptr<ZMKMapView> NewPinView() {
  ShowAThrowawayViewFirst();
  auto view = NewMapView();
  ShownFrame(*view->engineHost());
  if (view->engineHost()->scrPtToGeoPoint(CGPointMake(187, 333)).x == MapView::kNoPoint) {
    std::fprintf(stderr, "the map view does not convert its screen to the map: the pins would be off it\n");
    std::exit(1);
  }
  return view;
}

// Frames shown before timing: the first frames of a view are slower (the
// driver's first draws, the map's first data), and the pin benchmark's view
// has shown as many by the time it is timed.
constexpr int kWarmFrames = 30;

void BM_ShownFrameBareView(benchmark::State& state) {
  auto view = NewPinView();
  for (int i = 0; i < kWarmFrames; ++i) ShownFrame(*view->engineHost());
  for (auto _ : state) ShownFrame(*view->engineHost());
  view->viewWillDisappear();
  view->removeFromSuperview();
}

// Pin views (the default red pin) spread over the view; the memory figures
// are the process's resident size with the pins shown, above the bare
// view's, and after three rounds of adding and removing them, as a multiple
// of the bare view's.
void BM_ShownFramePins(benchmark::State& state) {
  auto view = NewPinView();
  MapView& host = *view->engineHost();
  const int n = int(state.range(0));
  auto makePins = [&] {
    std::vector<std::shared_ptr<ZMKAnnotation>> pins;
    for (int i = 0; i < n; ++i) {
      auto a = std::make_shared<ZMKPointAnnotation>();
      a->setCoordinate(view->convertPointToCoordinate(CGPointMake((i * 37) % 420 - 20, (i * 53) % 720 - 20), nullptr));
      a->setTitle("pin " + std::to_string(i));
      pins.push_back(a);
    }
    return pins;
  };
  for (int i = 0; i < 3; ++i) ShownFrame(host);
  const double bare = RssMiB(), bareHeap = HeapMiB();
  double held = 0, heldHeap = 0;
  for (int round = 0; round < 3; ++round) {
    auto pins = makePins();
    view->addAnnotations(pins);
    for (int i = 0; i < 3; ++i) ShownFrame(host);
    held = std::max(held, RssMiB() - bare);
    heldHeap = std::max(heldHeap, HeapMiB() - bareHeap);
    view->removeAnnotations(pins);
    for (int i = 0; i < 3; ++i) ShownFrame(host);
  }
  const double after = RssMiB(), afterHeap = HeapMiB();
  auto pins = makePins();
  view->addAnnotations(pins);
  for (int i = 0; i < kWarmFrames; ++i) ShownFrame(host);
  for (auto _ : state) ShownFrame(host);
  view->removeAnnotations(pins);
  view->viewWillDisappear();
  view->removeFromSuperview();
  state.counters["held_MiB"] = held;
  state.counters["after_removal_x"] = bare > 0 ? after / bare : 0;
  state.counters["heap_held_MiB"] = heldHeap;
  std::printf(
      "%d pins: resident %.1f MiB above the bare view's %.1f MiB, after three rounds of removal %.2fx it; "
      "heap in use %.1f MiB above the bare view's %.1f MiB, after removal %.2fx it\n",
      n, held, bare, bare > 0 ? after / bare : 0, heldHeap, bareHeap, bareHeap > 0 ? afterHeap / bareHeap : 0);
}

// Pins spread over the view (and a little beyond), one selected.
void BM_AnnotationPass(benchmark::State& state) {
  auto view = NewPinView();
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
BENCHMARK(BM_ShownFrameBareView)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShownFramePins)->Arg(5000)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnotationPass)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_AnnotationPass/100", "BM_FrameEmptyMapView", "the empty map view's frame"},
       {"BM_AnnotationPass/1000", "BM_FrameEmptyMapView", "the empty map view's frame"},
       {"BM_AnnotationPass/5000", "BM_FrameEmptyMapView", "the empty map view's frame"},
       {"BM_ShownFramePins/5000/iterations:50", "BM_ShownFrameBareView/iterations:50", "the bare view's shown frame (goal: 1.5x at most)"}});
}
