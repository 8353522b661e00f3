// The add-point screen and the point list in the launched app, headless, on
// the real clock, over the local map service (tiles and geocoding from the
// Beijing data set on the loopback server):
// - a search clicked until the first screen frame that shows its pin on the
//   map drawn at the place found, against a bare HTTP GET of the same
//   geocoding request (the network floor);
// - a list of 1,000 stored points from its view load to the first frame,
//   against the same list with its rows held in memory (no store read).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/AddPointViewController.h"
#include "app/MyPointTableViewController.h"
#include "app/sqliteModel.h"
#include "bench/AppBenchLaunch.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIImage.h"
#include "tests/support/TempDir.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

constexpr int kRows = 1000;

struct Env : LaunchedApp {
  TempDir dir;
  mapdata::Dataset beijing;
  mapservice::MapService service;
  testserver::TestServer server;
  std::string error;

  Env() {
    UseAppFolders(dir.path());
    if (!beijing.Load(ZERVA_BEIJING_DATA_DIR, &error) || !service.Load(ZERVA_MAP_DATA_DIR, &error)) return;
    service.Attach(server);
    mapservice::MountGeocodeRoutes(server, std::make_shared<mapservice::GeocodeIndex>(beijing));
    if (!server.Start()) {
      error = "no server";
      return;
    }
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://" + server.HostPort();
    s.rangeProxyHost = s.trafficHost = s.placeApiHost = s.suggestionHost = s.mapServiceHost;
    Settings::Set(s);
    Launch(&error);
  }
};

// Made once and never torn down: the engine's threads run until exit.
Env& TheEnv() {
  static Env* env = new Env;
  return *env;
}

// A blocking GET over a fresh connection, read to its end.
bool Get(int port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ok = ok && write(fd, request.data(), request.size()) == ssize_t(request.size());
  char buffer[16384];
  size_t got = 0;
  for (ssize_t n; ok && (n = read(fd, buffer, sizeof buffer)) > 0;) got += size_t(n);
  close(fd);
  return ok && got > 0;
}

AddPointViewController* AddScreen(benchmark::State& state) {
  Env& e = TheEnv();
  if (!e.host) {
    state.SkipWithError(e.error.c_str());
    return nullptr;
  }
  if (auto* s = dynamic_cast<AddPointViewController*>(e.nav->topViewController())) return s;
  e.nav->pushViewController(std::make_shared<AddPointViewController>(), false);
  e.host->advance(0.5);
  return dynamic_cast<AddPointViewController*>(e.nav->topViewController());
}

// Stands between the search and the screen and notes what the screen had
// drawn when the answer reached it.
class AnswerWatch : public ZMKGeoCodeSearchDelegate {
 public:
  AnswerWatch(AddPointViewController* screen, const EAGLView* map, const UICompositor* screenFrames)
      : screen_(screen), map_(map), frames_(screenFrames) {}
  void onGetGeoCodeResult(ZMKGeoCodeSearch* s, const std::shared_ptr<ZMKGeoCodeResult>& r, int error) override {
    const CLLocationCoordinate2D before = screen_->mapViewUI()->centerCoordinate();
    screen_->onGetGeoCodeResult(s, r, error);
    const CLLocationCoordinate2D after = screen_->mapViewUI()->centerCoordinate();
    moved = before.latitude != after.latitude || before.longitude != after.longitude;
    answered = true;
    mapFrames = map_->presentCount();
    screenFrames = frames_->stats().frames;
  }
  bool responds(Selector s) const override { return s == kOnGetGeoCodeResult; }
  bool answered = false, moved = false;
  uint64_t mapFrames = 0, screenFrames = 0;

 private:
  AddPointViewController* screen_;
  const EAGLView* map_;
  const UICompositor* frames_;
};

void BM_SearchClickedToPinDrawn(benchmark::State& state) {
  AddPointViewController* s = AddScreen(state);
  if (!s) return;
  Env& e = TheEnv();
  const EAGLView* map = s->mapViewUI()->engineHost()->eaglmapview().get();
  // Each repetition is a call of its own: the count goes on across them, so
  // that every search moves the map to the other place.
  static int i = 0;
  for (auto _ : state) {
    const size_t pins = s->pointsArr().size();
    s->searchBarUI()->setText(i++ % 2 ? "天安门" : "北京站");
    s->searchBarSearchButtonClicked(s->searchBarUI());
    // The wait ends with the first screen frame after the answer; when the
    // answer moved the map, the first one that also holds the map drawn at
    // the new place (within one pass of the loop the map's frame comes
    // before the screen's).
    auto watch = std::make_shared<AnswerWatch>(s, map, &e.host->compositor());
    s->searcher()->setDelegate(watch);
    uint64_t framesBefore = 0;
    const bool shown = RunLoop::Main().RunUntil(
        [&] {
          const uint64_t frames = e.host->compositor().stats().frames;
          const uint64_t since = std::max(framesBefore, watch->screenFrames);
          framesBefore = frames;
          return watch->answered && (!watch->moved || map->presentCount() > watch->mapFrames) && frames > since;
        },
        std::chrono::seconds(30));
    s->searcher()->setDelegate(nullptr);
    if (!shown || s->pointsArr().size() <= pins) {
      state.SkipWithError("no pin");
      return;
    }
  }
}

// The geocoding request the screen sends, fetched bare.
void BM_GeocodeRequestBare(benchmark::State& state) {
  Env& e = TheEnv();
  if (!e.host) return state.SkipWithError(e.error.c_str());
  std::string target;
  for (const testserver::Request& r : e.server.Requests())
    if (r.target.find("qt=gc") != std::string::npos) target = r.target;
  if (target.empty()) return state.SkipWithError("no geocoding request seen");
  const std::string hostPort = e.server.HostPort();
  const int port = std::atoi(hostPort.substr(hostPort.rfind(':') + 1).c_str());
  for (auto _ : state)
    if (!Get(port, target)) return state.SkipWithError("GET failed");
}

// The point list's look over rows held in memory.
class MemoryList : public UITableViewController {
 public:
  int numberOfRowsInSection(UITableView*, int) override { return kRows; }
  UITableViewCellRef cellForRowAtIndexPath(UITableView* table, NSIndexPath p) override {
    return MyPointTableViewController::ListCell(table, "myPointCell",
                                                "点" + std::to_string(p.row) + "  x:116.403875   y:39.915168");
  }
  double heightForRowAtIndexPath(UITableView*, NSIndexPath) override { return 60; }
  bool responds(UITableViewDelegate::Selector s) const override { return s == kHeightForRowAtIndexPath; }
};

bool FillStore(benchmark::State& state) {
  static bool filled = false;
  if (filled) return true;
  sqliteModel store;
  bool ok = store.execSql(PointSql::DeleteType("1")) && store.execSql(PointSql::DeleteType("2"));
  for (int i = 0; ok && i < kRows; ++i)
    ok = store.execSql(PointSql::InsertPoint("点" + std::to_string(i), "116.403875", "39.915168"));
  if (!ok) state.SkipWithError("the store refused the rows");
  return filled = ok;
}

template <class List>
void LoadToFirstFrame(benchmark::State& state) {
  Env& e = TheEnv();
  if (!e.host) return state.SkipWithError(e.error.c_str());
  while (e.nav->viewControllers().size() > 1) {
    e.nav->popViewControllerAnimated(false);
    RunLoop::Main().RunPending();
  }
  if (!FillStore(state)) return;
  for (auto _ : state) {
    auto list = std::make_shared<List>();
    e.nav->pushViewController(list, false);
    e.host->frame(true);
    state.PauseTiming();
    if (list->tableView()->numberOfRowsInSection(0) != kRows) state.SkipWithError("not every row listed");
    e.nav->popViewControllerAnimated(false);
    list.reset();
    RunLoop::Main().RunPending();
    state.ResumeTiming();
  }
}

void BM_StoredListToFirstFrame(benchmark::State& state) { LoadToFirstFrame<MyPointTableViewController>(state); }
void BM_MemoryListToFirstFrame(benchmark::State& state) { LoadToFirstFrame<MemoryList>(state); }

BENCHMARK(BM_SearchClickedToPinDrawn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(50);
BENCHMARK(BM_GeocodeRequestBare)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(50);
BENCHMARK(BM_StoredListToFirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_MemoryListToFirstFrame)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  const int rc = RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_SearchClickedToPinDrawn/iterations:1/repeats:50", "BM_GeocodeRequestBare/iterations:1/repeats:50",
        "the same geocoding request fetched bare"},
       {"BM_StoredListToFirstFrame/repeats:5", "BM_MemoryListToFirstFrame/repeats:5",
        "the same list with its rows in memory"}});
  std::fflush(stdout);
  // The engine's threads are still running; no teardown to wait for.
  std::_Exit(rc);
}
