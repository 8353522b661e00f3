// Pins over the map a user sees: the launched app's marked-points map
// (headless, on the real clock) over the local map service's Beijing, with
// 1,000 and 5,000 pins of the app's own kind spread over the screen, against
// the same screen without them: the map unmoved, the slowest of the four
// frames after it stops, panning and zooming. A frame is the map drawn, the
// main loop's work (the pins placed among it) and the screen composited;
// the display links are stopped so that only these frames draw. Sides
// alternate round by round; the ratios are the medians of the rounds' (five,
// or --rounds=N; one round of fewer frames with ZERVA_BENCH_SMOKE set).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/MapViewController.h"
#include "bench/AppBenchLaunch.h"
#include "bench/MovingMap.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/ScreenHost.h"
#include "sdk/map/MapController.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

using mapbench::MapMotion;
using mapbench::MapMover;
using mapbench::Motion;

bool Smoke() { return std::getenv("ZERVA_BENCH_SMOKE") != nullptr; }

struct Env : LaunchedApp {
  TempDir dir;
  mapservice::MapService service;
  testserver::TestServer server;
  std::shared_ptr<MapViewController> screen;
  ZMMapStatus start;
  std::string error;

  Env() {
    UseAppFolders(dir.path());
    if (!service.Load(ZERVA_MAP_DATA_DIR, &error)) return;
    service.Attach(server);
    if (!server.Start()) {
      error = "no server";
      return;
    }
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://" + server.HostPort();
    s.rangeProxyHost = s.trafficHost = s.placeApiHost = s.suggestionHost = s.dataSiteHost = s.mapServiceHost;
    Settings::Set(s);
    if (!Launch(&error)) return;
    screen = std::make_shared<MapViewController>();
    nav->pushViewController(screen, false);
    const EAGLView* gl = map().eaglmapview().get();
    if (!RunLoop::Main().RunUntil([&] { return gl->presentCount() > 0; }, std::chrono::seconds(60))) {
      error = "the map screen drew no map";
      screen.reset();
      return;
    }
    // Only the frames of the benchmark draw from here on.
    ZMMapViewManager::sharedInstance()->drawStop();
    host->stop();
    start = map().getMapStatus();
  }

  bool ready() const { return screen != nullptr; }
  MapView& map() const { return *screen->mapViewUI()->engineHost(); }

  void frame() {
    MapView& m = map();
    m.controller()->setDrawFlag(1);
    m.drawFrame();
    RunLoop::Main().RunPending();
    host->compositor().composite(host->window(), true);
  }
  double timedFrame() {
    const auto t0 = std::chrono::steady_clock::now();
    frame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

// Made once and never torn down: the engine's threads run until exit.
Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

// Swings the map as the run will, frame by frame with the main loop given
// time between them, until its tiles are in and the pins have landed.
void Warm(Env& e, MapMotion motion) {
  const int swings = Smoke() ? 1 : 2;
  MapMover mover(e.map(), motion);
  for (int i = 0; i < swings * MapMover::kSwing; ++i) {
    mover.step();
    e.frame();
    RunLoop::Main().RunUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 10; ++i) e.frame();
}

void BM_Moving(benchmark::State& state, Motion motion) {
  Env& e = TheEnv();
  if (!e.ready()) return state.SkipWithError(e.error.c_str());
  const std::shared_ptr<ZMKMapView> view = e.screen->mapViewUI();
  const auto pins = mapbench::SpreadPins(*view, int(state.range(0)));
  view->addAnnotations(pins);
  Warm(e, mapbench::WayOf(motion));
  MapMover mover(e.map(), mapbench::WayOf(motion));
  for (auto _ : state) state.SetIterationTime(mapbench::TimeMotion(motion, mover, [&] { return e.timedFrame(); }));
  view->removeAnnotations(pins);
  e.map().setMapStatus(e.start, false);
  e.frame();
}

int Iterations(Motion m) {
  if (Smoke()) return 3;
  return m == Motion::kSettle ? 10 : 40;
}

std::vector<int> PinCounts() { return Smoke() ? std::vector<int>{0, 1000} : std::vector<int>{0, 1000, 5000}; }

std::string RunName(int m, int pins) { return mapbench::MovingRunName(Motion(m), pins, Iterations(Motion(m))); }

}  // namespace

int main(int argc, char** argv) {
  mapbench::RegisterMovingRuns(mapbench::TakeRounds(&argc, argv, Smoke() ? 1 : 5), PinCounts(), Iterations, BM_Moving);
  // Names and labels live as long as the reporter reads them.
  static std::vector<std::string> strings;
  strings.reserve(64);
  auto keep = [](std::string s) { return (strings.push_back(std::move(s)), strings.back().c_str()); };
  const char* const* what = mapbench::kMotionWhat;
  std::vector<BenchRatio> ratios;
  for (int m = 0; m < 4; ++m)
    for (int pins : PinCounts())
      if (pins) {
        const bool goal = pins == 1000 && m >= 2;
        ratios.push_back({keep(RunName(m, pins)), keep(RunName(m, 0)),
                          keep(std::string("the screen without pins, ") + what[m] + (goal ? " (goal: 1.5x at most)" : ""))});
      }
  for (int pins : PinCounts())
    if (pins)
      ratios.push_back({keep(RunName(1, pins)), keep(RunName(0, pins)),
                        "the same screen's unmoved frame (goal: 1.5x at most)"});
  const int rc = RunBenchmarksWithRatios(argc, argv, ratios);
  std::fflush(stdout);
  // The engine's threads are still running; no teardown to wait for.
  std::_Exit(rc);
}
