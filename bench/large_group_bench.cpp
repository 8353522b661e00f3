// A large group of the user's points in the launched app, headless, on the
// real clock, over the local map service and data site (loopback), in two
// layouts: dense (every point where the marked-points map opens,
// 116.30-116.50 E, 39.85-40.05 N) and spread (all of Beijing):
// - the marked-points map pushed with the group in the store, from the push
//   to the first screen frame that holds the map drawn, against the same
//   screen over the store without that group;
// - 刷新 on that screen, from the tap to the next such frame, against 刷新
//   without the group;
// - the import of a 100,000-point set, from the row's tap to its notice:
//   the longest turn of the main loop, on a quiet disk and while another
//   thread writes and syncs a file beside the store, against the same set
//   read and stored whole in one turn (what an import held the loop for).
// Each timed run also keeps its longest main-loop turn. Sides alternate,
// five rounds; ratios are the medians of the pairs, and the medians of the
// figures are printed against the goals at the end.
// With ZERVA_BENCH_SMOKE set the group has 2,000 points and one round runs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

bool Smoke() { return std::getenv("ZERVA_BENCH_SMOKE") != nullptr; }
int GroupSize() { return Smoke() ? 2000 : 100000; }
int Rounds() { return Smoke() ? 1 : 5; }

struct Area {
  double west, south, width, height;
};
// Where the marked-points map opens, and the whole of Beijing.
constexpr Area kDense{116.30, 39.85, 0.20, 0.20};
constexpr Area kSpread{115.42, 39.44, 2.08, 1.62};

// n points spread evenly at random over the area, as the data site serves them.
std::string PointFile(int n, const Area& area) {
  std::string out = "[";
  uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return double(seed % 1000000) / 1e6;
  };
  char item[160];
  for (int i = 0; i < n; ++i) {
    std::snprintf(item, sizeof item, "%s{\"pathname\":\"点%d\",\"pointx\":\"%.6f\",\"pointy\":\"%.6f\"}", i ? "," : "", i,
                  area.west + area.width * next(), area.south + area.height * next());
    out += item;
  }
  return out + "]";
}

// Each run's figures by name, in the order they ran (seconds).
std::map<std::string, std::vector<double>>& Figures() {
  static std::map<std::string, std::vector<double>> figures;
  return figures;
}
void Keep(const std::string& name, double seconds) { Figures()[name].push_back(seconds); }

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Turns the main loop until done() or the timeout, timing each turn.
bool RunTimed(const std::function<bool()>& done, std::chrono::seconds timeout, Clock::duration* longest) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (done()) return true;
    const auto t0 = Clock::now();
    const size_t ran = RunLoop::Main().RunPending();
    *longest = std::max(*longest, Clock::now() - t0);
    if (!ran) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

struct Env : LaunchedApp {
  TempDir dir;
  mapservice::MapService service;
  testserver::TestServer server;
  std::string points;  // the set's point file (dense)
  std::string error;

  Env() {
    UseAppFolders(dir.path());
    if (!service.Load(ZERVA_MAP_DATA_DIR, &error)) return;
    service.Attach(server);
    points = PointFile(GroupSize(), kDense);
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
  // The launch's store, and the same with the group in either layout.
  std::string storeFile(const char* which) const { return dir.path() + "/" + which + ".sqlite"; }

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

// The three stores, made once.
bool MakeStores(Env& e, benchmark::State& state) {
  static bool made = false;
  if (made) return true;
  std::filesystem::copy_file(e.store(), e.storeFile("plain"), std::filesystem::copy_options::overwrite_existing);
  for (const auto& [name, area] : {std::make_pair("dense", kDense), std::make_pair("spread", kSpread)}) {
    std::filesystem::copy_file(e.storeFile("plain"), e.store(), std::filesystem::copy_options::overwrite_existing);
    std::vector<ImportedPoint> points;
    std::string why;
    if (!ReadPointFile(PointFile(GroupSize(), area), &points, &why) ||
        !sqliteModel().replaceGroup(kType, kTypeName, points)) {
      state.SkipWithError("the group could not be stored");
      return false;
    }
    std::filesystem::copy_file(e.store(), e.storeFile(name), std::filesystem::copy_options::overwrite_existing);
  }
  return made = true;
}

void UseStore(const Env& e, const std::string& file) {
  std::filesystem::copy_file(file, e.store(), std::filesystem::copy_options::overwrite_existing);
}

// Until the next screen frame that holds a map frame drawn after now.
std::function<bool()> NextMapOnScreen(Env& e, MapViewController& screen) {
  const EAGLView* map = screen.mapViewUI()->engineHost()->eaglmapview().get();
  const UICompositor* compositor = &e.host->compositor();
  auto mapFrames = map->presentCount();
  auto screenFramesThen = std::make_shared<uint64_t>(0);
  return [=] {
    if (!*screenFramesThen && map->presentCount() > mapFrames) *screenFramesThen = compositor->stats().frames;
    return *screenFramesThen && compositor->stats().frames > *screenFramesThen;
  };
}

// Push to the first screen frame that holds the map view's first frame;
// with reload, then 刷新 to the next such frame (the figure).
void MapScreen(benchmark::State& state, const char* store, const std::string& name, bool reload) {
  Env* e = Ready(state);
  if (!e || !MakeStores(*e, state)) return;
  e->home();
  UseStore(*e, e->storeFile(store));
  const size_t want = std::string(store) == "plain" ? 0 : size_t(GroupSize());
  for (auto _ : state) {
    if (reload) state.PauseTiming();
    Clock::duration longest{};
    auto t0 = Clock::now();
    auto screen = std::make_shared<MapViewController>();
    e->nav->pushViewController(screen, false);
    longest = Clock::now() - t0;
    bool shown = RunTimed(NextMapOnScreen(*e, *screen), std::chrono::seconds(120), &longest);
    if (reload && shown) {
      longest = {};
      state.ResumeTiming();
      t0 = Clock::now();
      // The bar button's action, as a tap runs it in one turn.
      screen->reloadMap();
      longest = Clock::now() - t0;
      shown = RunTimed(NextMapOnScreen(*e, *screen), std::chrono::seconds(120), &longest);
    }
    const double took = Seconds(Clock::now() - t0);
    state.PauseTiming();
    Keep(name, took);
    Keep(name + " longest turn", Seconds(longest));
    if (!shown || screen->pointsArr().size() < want) state.SkipWithError("the screen did not show its points");
    e->home();
    screen.reset();
    RunLoop::Main().RunPending();
    state.ResumeTiming();
  }
}

void BM_MapScreenDenseGroup(benchmark::State& s) { MapScreen(s, "dense", "first frame, dense", false); }
void BM_MapScreenSpreadGroup(benchmark::State& s) { MapScreen(s, "spread", "first frame, spread", false); }
void BM_MapScreenWithoutGroup(benchmark::State& s) { MapScreen(s, "plain", "first frame, no group", false); }
void BM_ReloadDenseGroup(benchmark::State& s) { MapScreen(s, "dense", "reload, dense", true); }
void BM_ReloadSpreadGroup(benchmark::State& s) { MapScreen(s, "spread", "reload, spread", true); }
void BM_ReloadWithoutGroup(benchmark::State& s) { MapScreen(s, "plain", "reload, no group", true); }

bool NoticeShown(const std::string& message) {
  for (UIAlertView* a : UIAlertView::visibleAlerts())
    if (a->title() == "提示:" && a->message() == message) return true;
  return false;
}

// Another process's writes: a file beside the store written and synced in
// 1 MiB pieces for as long as it lives.
class BusyDisk {
 public:
  explicit BusyDisk(const std::string& path) : path_(path), thread_([this] { run(); }) {}
  ~BusyDisk() {
    stop_ = true;
    thread_.join();
    ::unlink(path_.c_str());
  }

 private:
  void run() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    std::vector<char> piece(1 << 20, 'x');
    size_t written = 0;
    while (!stop_) {
      if (::write(fd, piece.data(), piece.size()) < 0) break;
      ::fsync(fd);
      // Kept to 64 MiB, rewritten from the start.
      if ((written += piece.size()) >= (64u << 20)) {
        ::lseek(fd, 0, SEEK_SET);
        written = 0;
      }
    }
    ::close(fd);
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The row tapped, the loop turned until the notice: each turn timed, the
// longest is the figure.
void ImportLongestTurn(benchmark::State& state, bool busy) {
  Env* e = Ready(state);
  if (!e) return;
  e->home();
  auto screen = std::make_shared<ImportDataTableViewController>();
  e->nav->pushViewController(screen, false);
  if (!RunLoop::Main().RunUntil([&] { return screen->listData().size() == 1 && !screen->pendingRequests(); },
                                std::chrono::seconds(30)))
    return state.SkipWithError("no list");
  e->host->advance(1.5);  // the list's notices gone
  std::unique_ptr<BusyDisk> disk;
  if (busy) disk = std::make_unique<BusyDisk>(e->dir.path() + "/busy.bin");
  for (auto _ : state) {
    Clock::duration longest{};
    const auto t0 = Clock::now();
    screen->didSelectRowAtIndexPath(screen->tableView(), NSIndexPath{0, 0});
    longest = Clock::now() - t0;
    RunTimed([] { return NoticeShown("导入完成") || NoticeShown("导入失败"); }, std::chrono::seconds(120), &longest);
    state.SetIterationTime(Seconds(longest));
    state.PauseTiming();
    Keep(busy ? "import, busy disk, longest turn" : "import, longest turn", Seconds(longest));
    if (!NoticeShown("导入完成")) state.SkipWithError("the import did not complete");
    e->host->advance(1.5);
    state.ResumeTiming();
  }
  disk.reset();
  e->home();
}

void BM_ImportLongestTurn(benchmark::State& s) { ImportLongestTurn(s, false); }
void BM_ImportLongestTurnBusyDisk(benchmark::State& s) { ImportLongestTurn(s, true); }

// The same set read and stored in one go.
void BM_ImportInOneTurn(benchmark::State& state) {
  Env* e = Ready(state);
  if (!e) return;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<ImportedPoint> points;
    std::string why;
    if (!ReadPointFile(e->points, &points, &why) || !sqliteModel().replaceGroup(kType, kTypeName, points))
      state.SkipWithError("the import failed");
    state.SetIterationTime(Seconds(Clock::now() - t0));
  }
}

// The rounds, the sides taking turns.
int Register() {
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> screens[] = {
      {"BM_MapScreenDenseGroup", BM_MapScreenDenseGroup},   {"BM_MapScreenWithoutGroup", BM_MapScreenWithoutGroup},
      {"BM_MapScreenSpreadGroup", BM_MapScreenSpreadGroup}, {"BM_ReloadDenseGroup", BM_ReloadDenseGroup},
      {"BM_ReloadWithoutGroup", BM_ReloadWithoutGroup},     {"BM_ReloadSpreadGroup", BM_ReloadSpreadGroup}};
  const std::pair<const char*, Fn> imports[] = {{"BM_ImportLongestTurn", BM_ImportLongestTurn},
                                                {"BM_ImportInOneTurn", BM_ImportInOneTurn},
                                                {"BM_ImportLongestTurnBusyDisk", BM_ImportLongestTurnBusyDisk}};
  for (int i = 0; i < Rounds(); ++i)
    for (const auto& [name, fn] : screens)
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(1);
  for (int i = 0; i < Rounds(); ++i)
    for (const auto& [name, fn] : imports)
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
  return 0;
}
const int registered = Register();

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The medians of the figures, against the goals where there is one.
void PrintFigures() {
  std::printf("\nmedians of %d round(s):\n", Rounds());
  for (const auto& [name, times] : Figures()) {
    if (times.empty()) continue;
    const double m = Median(times);
    const bool turn = name.find("longest turn") != std::string::npos;
    const bool screen = name == "first frame, dense" || name == "first frame, spread" || name == "reload, dense" ||
                        name == "reload, spread";
    const double goal = turn ? 0.5 : screen ? 2.0 : 0;
    if (goal > 0)
      std::printf("  %-34s %8.3f s  (goal <= %.1f s: %s)\n", name.c_str(), m, goal, m <= goal ? "met" : "NOT met");
    else
      std::printf("  %-34s %8.3f s\n", name.c_str(), m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_MapScreenDenseGroup/iterations:1", "BM_MapScreenWithoutGroup/iterations:1",
        "the screen without the group (goal: first frame <= 2 s)"},
       {"BM_MapScreenSpreadGroup/iterations:1", "BM_MapScreenWithoutGroup/iterations:1",
        "the screen without the group (goal: first frame <= 2 s)"},
       {"BM_ReloadDenseGroup/iterations:1", "BM_ReloadWithoutGroup/iterations:1",
        "刷新 without the group (goal: <= 2 s)"},
       {"BM_ReloadSpreadGroup/iterations:1", "BM_ReloadWithoutGroup/iterations:1",
        "刷新 without the group (goal: <= 2 s)"},
       {"BM_ImportLongestTurn/iterations:1/manual_time", "BM_ImportInOneTurn/iterations:1/manual_time",
        "the set read and stored in one turn (goal: turn <= 0.5 s)"},
       {"BM_ImportLongestTurnBusyDisk/iterations:1/manual_time", "BM_ImportInOneTurn/iterations:1/manual_time",
        "the set read and stored in one turn (goal: turn <= 0.5 s)"}});
  PrintFigures();
  std::fflush(stdout);
  // The engine's threads are still running; no teardown to wait for.
  std::_Exit(rc);
}
