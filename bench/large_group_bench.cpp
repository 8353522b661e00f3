// A large group of the user's points in the launched app, headless, on the
// real clock, over the local map service and data site (loopback):
// - the marked-points map pushed with a 100,000-point group in the store,
//   from the push to the first screen frame that holds the map drawn,
//   against the same screen over the store without that group;
// - the import of a 100,000-point set, from the row's tap to its notice:
//   the longest turn of the main loop (the time figure) against the same
//   set read and stored whole in one turn (what an import held the loop for).
// Sides alternate, five pairs each; the ratio is the median of the pairs.
// With ZERVA_BENCH_SMOKE set the group has 2,000 points.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/ImportDataTableViewController.h"
#include "app/MapViewController.h"
#include "app/PointSetReader.h"
#include "app/sqliteModel.h"
#include "bench/AppBenchLaunch.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIImage.h"
#include "sdk/map/MapView.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

constexpr const char* kType = "900";
constexpr const char* kTypeName = "大组";

int GroupSize() { return std::getenv("ZERVA_BENCH_SMOKE") ? 2000 : 100000; }

// Points spread over the whole of Beijing (a set of the country's places
// would be spread wider still), as the data site serves them.
std::string PointFile(int n) {
  std::string out = "[";
  uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return double(seed % 1000000) / 1e6;
  };
  char item[160];
  for (int i = 0; i < n; ++i) {
    std::snprintf(item, sizeof item, "%s{\"pathname\":\"点%d\",\"pointx\":\"%.6f\",\"pointy\":\"%.6f\"}", i ? "," : "", i,
                  115.42 + 2.08 * next(), 39.44 + 1.62 * next());
    out += item;
  }
  return out + "]";
}

struct Env : LaunchedApp {
  TempDir dir;
  mapservice::MapService service;
  testserver::TestServer server;
  std::string points;  // the set's point file
  std::string error;

  Env() {
    UseAppFolders(dir.path());
    if (!service.Load(ZERVA_MAP_DATA_DIR, &error)) return;
    service.Attach(server);
    points = PointFile(GroupSize());
    testserver::Route file;
    file.headers = {{"Content-Type", "application/json"}};
    file.body = points;
    server.SetRoute("/points/big.json", file);
    if (!server.Start()) {
      error = "no server";
      return;
    }
    testserver::Route list;
    list.headers = file.headers;
    list.body = "[{\"name\":\"" + std::string(kTypeName) + "\",\"url\":\"" + server.Url("/points/big.json") +
                "\",\"type\":" + kType + "}]";
    server.SetRoute("/quelvaroData/sitemap.json", list);
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://" + server.HostPort();
    s.rangeProxyHost = s.trafficHost = s.placeApiHost = s.suggestionHost = s.dataSiteHost = s.mapServiceHost;
    Settings::Set(s);
    Launch(&error);
  }

  std::string store() const { return Settings::Get().documentsPath + "/data.sqlite"; }
  // The store with the group beside the launch's store without it.
  std::string bigStore() const { return dir.path() + "/big.sqlite"; }
  std::string plainStore() const { return dir.path() + "/plain.sqlite"; }

  void home() {
    while (nav->viewControllers().size() > 1) {
      nav->popViewControllerAnimated(false);
      RunLoop::Main().RunPending();
    }
  }
};

// Made once and never torn down: the engine's threads run until exit.
Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

Env* Ready(benchmark::State& state) {
  Env& e = TheEnv();
  if (!e.host) {
    state.SkipWithError(e.error.c_str());
    return nullptr;
  }
  return &e;
}

// Both stores made once: the launch's, and the same with the group added.
bool MakeStores(Env& e, benchmark::State& state) {
  static bool made = false;
  if (made) return true;
  std::filesystem::copy_file(e.store(), e.plainStore(), std::filesystem::copy_options::overwrite_existing);
  std::vector<ImportedPoint> points;
  std::string why;
  if (!ReadPointFile(e.points, &points, &why) || !sqliteModel().replaceGroup(kType, kTypeName, points)) {
    state.SkipWithError("the group could not be stored");
    return false;
  }
  std::filesystem::copy_file(e.store(), e.bigStore(), std::filesystem::copy_options::overwrite_existing);
  return made = true;
}

void UseStore(const Env& e, const std::string& file) {
  std::filesystem::copy_file(file, e.store(), std::filesystem::copy_options::overwrite_existing);
}

// Push to the first screen frame that holds the map view's first frame.
void MapScreenFirstFrame(benchmark::State& state, bool big) {
  Env* e = Ready(state);
  if (!e || !MakeStores(*e, state)) return;
  e->home();
  UseStore(*e, big ? e->bigStore() : e->plainStore());
  const size_t want = big ? size_t(GroupSize()) : 0;
  for (auto _ : state) {
    auto screen = std::make_shared<MapViewController>();
    e->nav->pushViewController(screen, false);
    const EAGLView* map = screen->mapViewUI()->engineHost()->eaglmapview().get();
    const UICompositor& compositor = e->host->compositor();
    const uint64_t mapFrames = map->presentCount();
    uint64_t screenFramesThen = 0;
    const bool shown = RunLoop::Main().RunUntil(
        [&] {
          if (!screenFramesThen && map->presentCount() > mapFrames) screenFramesThen = compositor.stats().frames;
          return screenFramesThen && compositor.stats().frames > screenFramesThen;
        },
        std::chrono::seconds(120));
    state.PauseTiming();
    if (!shown || screen->pointsArr().size() < want) state.SkipWithError("the screen did not show its points");
    e->home();
    screen.reset();
    RunLoop::Main().RunPending();
    state.ResumeTiming();
  }
}

void BM_MapScreenLargeGroup(benchmark::State& state) { MapScreenFirstFrame(state, true); }
void BM_MapScreenWithoutGroup(benchmark::State& state) { MapScreenFirstFrame(state, false); }

bool NoticeShown(const std::string& message) {
  for (UIAlertView* a : UIAlertView::visibleAlerts())
    if (a->title() == "提示:" && a->message() == message) return true;
  return false;
}

// The row tapped, the loop turned until the notice: each turn timed, the
// longest is the figure.
void BM_ImportLongestTurn(benchmark::State& state) {
  Env* e = Ready(state);
  if (!e) return;
  e->home();
  auto screen = std::make_shared<ImportDataTableViewController>();
  e->nav->pushViewController(screen, false);
  if (!RunLoop::Main().RunUntil([&] { return screen->listData().size() == 1 && !screen->pendingRequests(); },
                                std::chrono::seconds(30)))
    return state.SkipWithError("no list");
  e->host->advance(1.5);  // the list's notices gone
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 0});
    const auto end = Clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!done && Clock::now() < end) {
      const auto t0 = Clock::now();
      const size_t ran = RunLoop::Main().RunPending();
      longest = std::max(longest, Clock::now() - t0);
      done = NoticeShown("导入完成") || NoticeShown("导入失败");
      if (!ran) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
    state.PauseTiming();
    if (!NoticeShown("导入完成")) state.SkipWithError("the import did not complete");
    e->host->advance(1.5);
    state.ResumeTiming();
  }
  e->home();
}

// The same set read and stored in one go.
void BM_ImportInOneTurn(benchmark::State& state) {
  Env* e = Ready(state);
  if (!e) return;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<ImportedPoint> points;
    std::string why;
    if (!ReadPointFile(e->points, &points, &why) || !sqliteModel().replaceGroup(kType, kTypeName, points))
      state.SkipWithError("the import failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// Five pairs, the sides taking turns.
int Register() {
  for (int i = 0; i < 5; ++i) {
    benchmark::RegisterBenchmark("BM_MapScreenLargeGroup", BM_MapScreenLargeGroup)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_MapScreenWithoutGroup", BM_MapScreenWithoutGroup)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
  }
  for (int i = 0; i < 5; ++i) {
    benchmark::RegisterBenchmark("BM_ImportLongestTurn", BM_ImportLongestTurn)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
    benchmark::RegisterBenchmark("BM_ImportInOneTurn", BM_ImportInOneTurn)
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
  }
  return 0;
}
const int registered = Register();

}  // namespace

int main(int argc, char** argv) {
  const int rc = RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_MapScreenLargeGroup/iterations:1", "BM_MapScreenWithoutGroup/iterations:1",
        "the screen without the group (goal: first frame <= 2 s)"},
       {"BM_ImportLongestTurn/iterations:1/manual_time", "BM_ImportInOneTurn/iterations:1/manual_time",
        "the set read and stored in one turn (goal: turn <= 0.5 s)"}});
  std::fflush(stdout);
  // The engine's threads are still running; no teardown to wait for.
  std::_Exit(rc);
}
