// The map view's per-frame annotation pass (every view placed again, the
// selected one's callout moved along) with 100, 1000 and 5000 pins, beside
// a whole frame of the empty map view; a whole shown frame (map, pass and
// the window composited) with 5000 pin views beside the bare view's, with
// the memory the pins hold and what stays held after their removal; and
// shown frames with 1000 and 5000 pins beside the bare view doing the same:
// unmoved, the slowest frame after the map stops, panning and zooming (the
// sides alternated, five rounds, ratios the median of the rounds'). With
// ZERVA_BENCH_SMOKE set each case runs once, after few frames, in one round,
// with a tenth of the pins.
// Headless GL ES (llvmpipe), the real map control with stand-in data engine
// and layers.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/MovingMap.h"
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

bool Smoke() { return std::getenv("ZERVA_BENCH_SMOKE") != nullptr; }

// A pin count of the full run, as this run uses it.
int Pins(int full) { return Smoke() ? full / 10 : full; }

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
int WarmFrames() { return Smoke() ? 1 : 30; }

// Iterations of the shown-frame runs.
int ShownFrames() { return Smoke() ? 1 : 50; }

void BM_ShownFrameBareView(benchmark::State& state) {
  auto view = NewPinView();
  for (int i = 0, n = WarmFrames(); i < n; ++i) ShownFrame(*view->engineHost());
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
  auto makePins = [&] { return mapbench::SpreadPins(*view, n); };
  for (int i = 0; i < 3; ++i) ShownFrame(host);
  const double bare = RssMiB(), bareHeap = HeapMiB();
  double held = 0, heldHeap = 0;
  const int rounds = Smoke() ? 1 : 3;
  for (int round = 0; round < rounds; ++round) {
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
  for (int i = 0, n = WarmFrames(); i < n; ++i) ShownFrame(host);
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
  const int n = int(state.range(0));
  const auto pins = mapbench::SpreadPins(*view, n);
  view->addAnnotations(pins);
  view->selectAnnotation(pins[n / 2], false);
  for (auto _ : state) view->checkAnnotationViews();
  view->removeAnnotations(pins);
  view->viewWillDisappear();
  view->removeFromSuperview();
}

// ---- the map moving and stopping, pins against the bare view ----

using mapbench::Motion;

double FrameSeconds(MapView& host) {
  const auto t0 = std::chrono::steady_clock::now();
  ShownFrame(host);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A view with `pins` pins (none: the bare view), warmed, then each
// iteration one of the motion's (mapbench::TimeMotion).
void BM_Moving(benchmark::State& state, Motion motion) {
  auto view = NewPinView();
  MapView& host = *view->engineHost();
  const auto pins = mapbench::SpreadPins(*view, int(state.range(0)));
  view->addAnnotations(pins);
  for (int i = 0, n = WarmFrames(); i < n; ++i) ShownFrame(host);
  mapbench::MapMover mover(host, mapbench::WayOf(motion));
  for (auto _ : state) state.SetIterationTime(mapbench::TimeMotion(motion, mover, [&] { return FrameSeconds(host); }));
  view->removeAnnotations(pins);
  view->viewWillDisappear();
  view->removeFromSuperview();
}

int MovingIterations(Motion m) {
  if (Smoke()) return 1;
  return m == Motion::kSettle ? 10 : 40;
}
const std::vector<int> kPinCounts = {0, Pins(1000), Pins(5000)};

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = Smoke();
  // A smoke run times one iteration of each case (not as many as a moment
  // holds: each would make its view and pins again).
  auto timed = [smoke](benchmark::internal::Benchmark* b) {
    if (smoke) b->Iterations(1);
    return b->Unit(benchmark::kMillisecond);
  };
  timed(benchmark::RegisterBenchmark("BM_FrameEmptyMapView", BM_FrameEmptyMapView));
  benchmark::RegisterBenchmark("BM_ShownFrameBareView", BM_ShownFrameBareView)
      ->Iterations(ShownFrames())
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ShownFramePins", BM_ShownFramePins)
      ->Arg(Pins(5000))
      ->Iterations(ShownFrames())
      ->Unit(benchmark::kMillisecond);
  timed(benchmark::RegisterBenchmark("BM_AnnotationPass", BM_AnnotationPass)
            ->Arg(Pins(100))
            ->Arg(Pins(1000))
            ->Arg(Pins(5000)));
  // --rounds=N: rounds of the moving-map runs (5 unless given; 1 in a smoke run).
  mapbench::RegisterMovingRuns(mapbench::TakeRounds(&argc, argv, smoke ? 1 : 5), kPinCounts, MovingIterations,
                               BM_Moving);
  static const std::string framesSuffix = "/iterations:" + std::to_string(ShownFrames());
  static const std::string pinsFrame = "BM_ShownFramePins/" + std::to_string(Pins(5000)) + framesSuffix,
                           bareFrame = "BM_ShownFrameBareView" + framesSuffix;
  // A smoke run's passes run one iteration each and report under that name.
  static const std::string once = smoke ? "/iterations:1" : "";
  static const std::string empty = "BM_FrameEmptyMapView" + once;
  auto passName = [](int pins) { return "BM_AnnotationPass/" + std::to_string(Pins(pins)) + once; };
  static const std::string pass[] = {passName(100), passName(1000), passName(5000)};
  std::vector<BenchRatio> ratios = {
      {pass[0].c_str(), empty.c_str(), "the empty map view's frame"},
      {pass[1].c_str(), empty.c_str(), "the empty map view's frame"},
      {pass[2].c_str(), empty.c_str(), "the empty map view's frame"},
      {pinsFrame.c_str(), bareFrame.c_str(), "the bare view's shown frame (goal: 1.5x at most)"}};
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int m = 0; m < 4; ++m)
      for (int pins : kPinCounts) n.push_back(mapbench::MovingRunName(Motion(m), pins, MovingIterations(Motion(m))));
    return n;
  }();
  // names: [motion * 3 + side], side 0 the bare view.
  auto at = [](int motion, int side) { return names[size_t(motion * 3 + side)].c_str(); };
  const char* const* what = mapbench::kMotionWhat;
  static std::vector<std::string> labels;
  labels.reserve(32);
  for (int m = 0; m < 4; ++m)
    for (int side = 1; side <= 2; ++side) {
      labels.push_back(std::string("the bare view, ") + what[m] + (side == 1 && m >= 2 ? " (goal: 1.5x at most)" : ""));
      ratios.push_back({at(m, side), at(m, 0), labels.back().c_str()});
    }
  // The rasteriser's threads' work too, less swayed by a loaded machine.
  for (int m : {0, 2, 3})
    for (int side = 1; side <= 2; ++side) {
      labels.push_back(std::string("the bare view, ") + what[m]);
      ratios.push_back({at(m, side), at(m, 0), labels.back().c_str(), true});
    }
  for (int side = 1; side <= 2; ++side) {
    labels.push_back("the same view's unmoved frame (goal: 1.5x at most)");
    ratios.push_back({at(1, side), at(0, side), labels.back().c_str()});
  }
  return RunBenchmarksWithRatios(argc, argv, ratios);
}
