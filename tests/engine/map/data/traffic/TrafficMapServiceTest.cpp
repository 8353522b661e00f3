#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDDDataset.h"
#include "engine/map/data/ZVDDQuery.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/data/ZVDGridTiles.h"
#include "engine/map/data/ZVDHQuery.h"
#include "engine/map/data/ZVIDQuery.h"
#include "engine/map/data/ZVIDDataset.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VTimer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tests/engine/map/data/traffic/LiveTestEnv.h"
#include "tests/support/TempDir.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/liveroutes/LiveRoutes.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapService.h"

using namespace _zerva_framework;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

// The service answers through the engine's threads: a loaded machine wants
// the longer wait.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) { return ttest::WaitFor(done, ms); }

int Count(const std::string& s, char c) { return int(std::count(s.begin(), s.end(), c)); }

using ttest::Messages;

// Central Beijing inside the third ring at level 14 (16 units a pixel).
const CVRect kView(12958175 - 48000, 4825924 + 40000, 12958175 + 48000, 4825924 - 40000);

class TrafficMapService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    beijing = new mapdata::Dataset;
    std::string error;
    ASSERT_TRUE(beijing->Load(ZERVA_BEIJING_DATA_DIR, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete beijing;
    beijing = nullptr;
  }
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    using _zerva_vi::CVComponentRegistry;
    CVComponentRegistry::Init();
    CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
    CVComponentRegistry::Register(CVString(kCommonMemCacheComponent), &CVCommonMemCacheEngine::CreateComponent);
    _zerva_vi::CVHttpClient::StartService();
    std::string error;
    ASSERT_TRUE(service.Load(ZERVA_MAP_DATA_DIR, &error)) << error;
    mapservice::RegisterLiveHandlers(service, std::make_shared<testserver::LiveRoutes>(*beijing));
    // The heat map's data version can be bumped while the service runs.
    for (uint32_t v : {1u, 2u}) {
      testserver::LiveOptions o;
      o.heatVersion = v;
      heat[v - 1] = std::make_shared<testserver::LiveRoutes>(*beijing, o);
    }
    service.Register("/sdkws/heatmap", [this](const mapservice::MapService&, const mapservice::MapRequest& r) {
      testserver::Route route = heat[heatBump.load()]->Heatmap(*r.http);
      mapservice::Answer a;
      a.status = route.status;
      a.body = std::move(route.body);
      a.headers = std::move(route.headers);
      a.ranges = route.ranges && route.status == 200;
      return a;
    });
    service.Attach(server);
    server.EnableRangeProxy();
    ASSERT_TRUE(server.Start());
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.mapServiceHost = "http://" + server.HostPort();
    s.trafficHost = "http://" + server.HostPort();
    s.rangeProxyHost = "http://" + server.HostPort();
    Settings::Set(s);
    // The service's directory: Beijing has traffic and its events (bits 0, 1).
    std::ifstream in(std::string(ZERVA_MAP_DATA_DIR) + "/DVDirectory.cfg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string d = text.str();
    const size_t city = d.find("\"i\":131,");
    ASSERT_NE(city, std::string::npos);
    ASSERT_EQ(d.find("\"its\":", city), d.find("\"its\":3", city));
    std::filesystem::create_directories(dir / "cfg");
    std::ofstream(dir / "cfg/DVDirectory.cfg", std::ios::binary) << d;
    ASSERT_EQ(config.m_directory.Load(CVString((dir / "cfg").c_str())), 1);
    Make("tmp");
  }
  void TearDown() override {
    data.reset();
    server.Stop();
    Settings::Reload();
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }
  void Make(const char* tmp) {
    data.reset();
    data = std::make_unique<CZVIDDataset>();
    ASSERT_EQ(data->Init(CVString((dir / "cfg").c_str()), CVString((dir / "off").c_str()),
                         CVString((dir / tmp).c_str()), CVString(), &config, &buffer, 10, 1, 2, 2000, 8 << 20),
              1);
  }
  bool Idle() { return WaitFor([this] { return !data->IsBusy() && data->GetQueuedCount() == 0; }); }
  std::vector<testserver::Request> Sent(const std::string& qt) const {
    std::vector<testserver::Request> out;
    for (const auto& r : server.Requests())
      if (r.QueryParam("qt") == qt) out.push_back(r);
    return out;
  }
  CVString Folder(const char* name) const { return CVString((dir / name).c_str()); }

  static mapdata::Dataset* beijing;
  TempDir dir;
  mapservice::MapService service;
  testserver::TestServer server;
  CZVDCConfig config;
  _zerva_vi::CVBuffer buffer;
  std::unique_ptr<CZVIDDataset> data;
  CVArray<CZVDBID> ids;
  std::shared_ptr<testserver::LiveRoutes> heat[2];
  std::atomic<int> heatBump{0};
};

mapdata::Dataset* TrafficMapService::beijing = nullptr;

TEST_F(TrafficMapService, LinesEventsAndOfflineFile) {
  Messages log;
  ASSERT_EQ(EnumerateTrafficTiles(14, &kView, ids, 0), 1);
  ASSERT_GT(ids.GetSize(), 30);
  std::vector<CZVDBID*> list;
  for (int i = 0; i < ids.GetSize(); ++i) list.push_back(&ids[i]);
  ASSERT_EQ(data->RequestTiles(list.data(), int(list.size())), 1);
  ASSERT_TRUE(Idle());
  const auto vtra = Sent("vtra");
  ASSERT_GE(vtra.size(), 2u);
  EXPECT_EQ(Count(vtra[0].QueryParam("idv"), '|'), 29);
  EXPECT_EQ(vtra[0].QueryParam("fv"), "12");
  EXPECT_EQ(vtra[0].QueryParam("stv"), "4");
  const std::vector<int> codes = log.Take();
  EXPECT_NE(std::find(codes.begin(), codes.end(), int(kDataEventTraffic)), codes.end());
  int lines = 0, coloured = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    CZVDBEntiy* e = data->GetTraffic(ids[i]);
    if (!e) continue;
    for (int l = 0; l < e->GetLayerCount(); ++l) {
      for (int s = 0; s < e->GetLayers()[l]->GetSets().GetSize(); ++s) {
        const CZVDBGeoObjSet* set = e->GetLayers()[l]->GetSets()[s];
        lines += set->GetData().GetSize();
        if (set->GetStyle() >= 501 && set->GetStyle() <= 503) coloured += set->GetData().GetSize();
      }
    }
  }
  EXPECT_GT(lines, 10);
  EXPECT_EQ(coloured, lines);

  // Events of Beijing near the ring.
  EXPECT_EQ(data->GetEvents(ids[0]), nullptr);
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Sent("etra").size(), 1u);
  ASSERT_TRUE(WaitFor([this] { return data->EventStore().GetCityCount() == 1; }));
  int events = 0;
  for (int i = 0; i < ids.GetSize(); ++i) events += data->GetEvents(ids[i]) ? 1 : 0;
  EXPECT_GT(events, 0);

  // The offline file of Beijing (and of the country), checked.
  int city = 131;
  EXPECT_EQ(data->Offline().Command(102, &city), 1);
  ASSERT_TRUE(WaitFor([this] {
    return !data->Offline().IsTransferring() && data->Offline().GetQueuedCount() == 0;
  }, 60000));
  const CZVDCTrafficRecord* r = config.m_trafficCfg.FindById(131);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_nState, 1);
  ASSERT_NE(config.m_trafficCfg.FindById(0), nullptr);
  // With the service gone and an empty temp store, geometry comes from it.
  server.Stop();
  Make("tmp2");
  int fromFile = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    CZVDBEntiy* e = data->GetTraffic(ids[i]);
    if (!e) continue;
    ++fromFile;
    EXPECT_EQ(e->GetLayerCount(), 0);  // no states without the service
    EXPECT_EQ(e->GetID().m_nNum3, 1u);
  }
  EXPECT_GT(fromFile, 5);
}

// The view's tiles come in pieces, and each piece stored makes a pass (as
// 65289/21 marks the traffic layer): the pass after the last piece shows
// every tile that has lines, not only those of the first pieces.
TEST_F(TrafficMapService, AStillViewShowsEveryTileThatCameInPieces) {
  // Slow enough that the continuation's answer is still coming when the pass
  // after the first answer looks.
  ASSERT_TRUE(service.AddFault("vtra:trickle=1024/40", nullptr));
  Messages log;
  CZVIDQuery query;
  ASSERT_EQ(query.Init(Folder("cfg"), Folder("off"), Folder("tmpq"), CVString(), &config, &buffer, 8 << 20), 1);
  const _zerva_vi::tagQuadrangle q = {{kView.left, kView.bottom},
                                      {kView.left, kView.top},
                                      {kView.right, kView.top},
                                      {kView.right, kView.bottom}};
  CVArray<CZVDBID> shown;
  auto pass = [&] {
    shown.SetSize(0);
    return query.QueryIDs(14, &q, shown, 1);
  };
  ASSERT_EQ(pass(), 1);
  CZVIDDataset& set = query.Dataset();
  int quiet = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<int> codes = log.Take();
    if (std::find(codes.begin(), codes.end(), int(kDataEventTraffic)) != codes.end()) pass();
    const bool idle = codes.empty() && !set.IsBusy() && set.GetQueuedCount() == 0;
    quiet = idle ? quiet + 1 : 0;
    return quiet >= 50;
  }, 30000));
  ASSERT_EQ(pass(), 1);
  CVArray<CZVDBID> view;
  ASSERT_EQ(EnumerateTrafficTiles(14, &kView, view, 0), 1);
  const _zerva_vi::CVPoint c = kView.CenterPoint();
  ASSERT_EQ(ZVDKeepViewTiles(view, &q, _zerva_vi::_VPoint{c.x, c.y}, kTrafficMaxTiles), 1);
  int withLines = 0;
  for (int i = 0; i < view.GetSize(); ++i) {
    CZVDBEntiy* e = set.GetTraffic(view[i]);
    withLines += e && e->GetLayerCount() > 0 ? 1 : 0;
  }
  // Beyond 30 tiles (two requests); some of the outer ones have no roads.
  ASSERT_GT(view.GetSize(), 30);
  EXPECT_GT(withLines, 20);
  EXPECT_EQ(shown.GetSize(), withLines);
  EXPECT_EQ(query.GetViewMissing(), 0);
}

// A tile request waiting behind one that fails does not go during the pause
// that failure starts: it is dropped, and the view is asked again after it.
TEST_F(TrafficMapService, ATileRequestQueuedBehindAFailedOneWaitsOutThePause) {
  // The first answer fails long after the second request was queued behind it.
  ASSERT_TRUE(service.AddFault("vtra:delay=3000x1", nullptr));
  ASSERT_TRUE(service.AddFault("vtra:status=503", nullptr));
  Messages log;
  auto ask = [this](const CVRect& view) {
    CVArray<CZVDBID> tiles;
    if (EnumerateTrafficTiles(14, &view, tiles, 0) != 1) return -1;
    std::vector<CZVDBID*> list;
    for (int i = 0; i < tiles.GetSize(); ++i) list.push_back(&tiles[i]);
    return data->RequestTiles(list.data(), int(list.size()));
  };
  const CVRect second(kView.left + 200000, kView.top, kView.right + 200000, kView.bottom);
  ASSERT_EQ(ask(kView), 1);
  // Past the first request's pause, well before its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(kFirstReaskPause + 200));
  ASSERT_EQ(ask(second), 1);
  ASSERT_EQ(data->IsBusy(), 1);
  ASSERT_EQ(data->GetQueuedCount(), 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Sent("vtra").size(), 1u);
  // Told to look again once the pause is over, the view asks again.
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<int> codes = log.Take();
    return std::find(codes.begin(), codes.end(), int(kDataEventTraffic)) != codes.end();
  }));
  EXPECT_EQ(ask(second), 1);
  EXPECT_TRUE(WaitFor([this] { return Sent("vtra").size() == 2u; }));
}

TEST_F(TrafficMapService, SatelliteViewThroughTheRangeProxy) {
  Messages log;
  CZVDDDataset sat;
  ASSERT_EQ(sat.Init(CVString((dir / "cfg").c_str()), CVString((dir / "cfg").c_str()), CVString((dir / "tmp").c_str()),
                     CVString(), &config, &buffer, 0, 1, 2, 2000, 8 << 20),
            1);
  const CVRect view(12958175 - 6000, 4825924 + 8000, 12958175 + 6000, 4825924 - 8000);
  ASSERT_EQ(EnumerateSatelliteTiles(15, &view, ids, 0), 1);
  std::vector<CZVDBID*> list;
  for (int i = ids.GetSize() - 1; i >= 0; --i) list.push_back(&ids[i]);
  ASSERT_EQ(sat.Request(list.data(), int(list.size())), 1);
  // The service draws every tile: slow under the sanitizers.
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < ids.GetSize(); ++i)
      if (!sat.IsExist(&ids[i])) return false;
    return true;
  }, 60000));
  ASSERT_TRUE(WaitFor([&] { return sat.TempStore().GetClient()->IsBusy() == 0; }));
  const std::vector<int> codes = log.Take();
  EXPECT_NE(std::find(codes.begin(), codes.end(), int(kDataEventBaseMap)), codes.end());
  int images = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    CZVDBEntiy* e = sat.GetEntiy(&ids[i]);
    ASSERT_NE(e, nullptr);
    const auto* image = static_cast<const CZVDBGeoImage*>(e->GetLayers()[0]->GetSets()[0]->GetData()[0]);
    EXPECT_EQ(image->m_nWidth, 256u);
    EXPECT_EQ(image->m_nHeight, 256u);
    ++images;
  }
  EXPECT_EQ(images, ids.GetSize());
}

// A failed or garbled imagery answer stores nothing and leaves its tiles
// wanted: the next request asks for them again and the view fills.
TEST_F(TrafficMapService, SatelliteTilesAreAskedAgainAfterAFailedAnswer) {
  const CVRect view(12958175 - 3000, 4825924 + 3000, 12958175 + 3000, 4825924 - 3000);
  ASSERT_EQ(EnumerateSatelliteTiles(15, &view, ids, 0), 1);
  std::vector<CZVDBID*> list;
  for (int i = 0; i < ids.GetSize(); ++i) list.push_back(&ids[i]);
  for (const char* fault : {"/sate/:status=500x1", "/sate/:garblex1"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(service.AddFault(fault, nullptr));
    const std::string tmp = std::string("tmp-") + (fault[7] == 's' ? "status" : "garble");
    CZVDDDataset sat;
    ASSERT_EQ(sat.Init(CVString((dir / "cfg").c_str()), CVString((dir / "cfg").c_str()), CVString((dir / tmp).c_str()),
                       CVString(), &config, &buffer, 0, 1, 2, 2000, 8 << 20),
              1);
    // As the data pass does: ask for what is missing until the view is whole.
    int asks = 0;
    ASSERT_TRUE(WaitFor([&] {
      std::vector<CZVDBID*> missing;
      for (CZVDBID* id : list)
        if (!sat.IsExist(id)) missing.push_back(id);
      if (missing.empty()) return true;
      if (!sat.TempStore().GetClient()->IsBusy() && sat.Request(missing.data(), int(missing.size())) == 1) ++asks;
      return false;
    }, 60000));
    EXPECT_GE(asks, 2);
    for (CZVDBID* id : list) {
      CZVDBEntiy* e = sat.GetEntiy(id);
      ASSERT_NE(e, nullptr);
      const auto* image = static_cast<const CZVDBGeoImage*>(e->GetLayers()[0]->GetSets()[0]->GetData()[0]);
      EXPECT_EQ(image->m_nWidth, 256u);
    }
  }
}

TEST_F(TrafficMapService, HeatMapTilesAndAVersionBump) {
  Messages log;
  CZVDHQuery query;
  ASSERT_EQ(query.Init(CVString((dir / "cfg").c_str()), CVString((dir / "cfg").c_str()), CVString((dir / "tmp").c_str()),
                       CVString(), &config, &buffer, 0, 1, 2, 2000, 8 << 20),
            1);
  const int cx = 12958175, cy = 4825924, h = 40000;
  _zerva_vi::tagQuadrangle q;
  q.lb = {cx - h, cy - h};
  q.lt = {cx - h, cy + h};
  q.rt = {cx + h, cy + h};
  q.rb = {cx + h, cy - h};
  auto stored = [&] {
    for (int i = 0; i < ids.GetSize(); ++i)
      if (!query.Dataset().IsExist(&ids[i])) return false;
    return true;
  };
  ASSERT_EQ(query.QueryIDs(12, &q, ids, 1), 1);
  ASSERT_TRUE(WaitFor(stored));
  ASSERT_TRUE(WaitFor([&] { return query.Dataset().TempStore().GetClient()->IsBusy() == 0; }));
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(query.GetEntiy(ids.GetData(), ids.GetSize(), &set), 1);
  int images = 0;
  for (int i = 0; i < set->GetData().GetSize(); ++i) images += set->GetData()[i]->GetLayerCount();
  EXPECT_GT(images, 0);
  ASSERT_TRUE(WaitFor([&] {
    log.Take();
    return std::find(log.withArgs.begin(), log.withArgs.end(), "32/0") != log.withArgs.end();
  }));
  // The service moves to version 2: the next answer empties the store first.
  heatBump = 1;
  log.withArgs.clear();
  query.Dataset().Command(801, nullptr, nullptr);  // as expired: ask again
  CVArray<CZVDBID> again;
  const _zerva_vi::tagQuadrangle moved = {{q.lb.x + 1, q.lb.y}, {q.lt.x + 1, q.lt.y}, {q.rt.x + 1, q.rt.y},
                                          {q.rb.x + 1, q.rb.y}};
  ASSERT_EQ(query.QueryIDs(12, &moved, again, 1), 1);
  ASSERT_TRUE(WaitFor([&] {
    log.Take();
    return std::find(log.withArgs.begin(), log.withArgs.end(), "32/1") != log.withArgs.end() &&
           std::find(log.withArgs.begin(), log.withArgs.end(), "32/0") != log.withArgs.end();
  }));
  EXPECT_EQ(query.Dataset().TempStore().GetHeldVersion(), 2u);
}

// A pause is over once its time has passed, however long the kind then
// stays idle: the 32-bit millisecond tick wraps every 49.7 days and turns
// negative as a difference after 24.9.
TEST(ReaskPacer, APauseIsOverAfterAnyIdleSpan) {
  using Days = std::chrono::duration<int64_t, std::ratio<86400>>;
  for (const Clock::Duration idle : {Clock::Duration(std::chrono::seconds(1)), Clock::Duration(Days(24)),
                                     Clock::Duration(Days(25)), Clock::Duration(Days(40)),
                                     Clock::Duration(Days(50)), Clock::Duration(Days(75))}) {
    SCOPED_TRACE(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count()) + " s idle");
    // Never freed: the timer thread may still go to sleep on it.
    static auto* kept = new std::vector<ManualClock*>;
    ManualClock* clock = kept->emplace_back(new ManualClock);
    {
      ScopedClock use(*clock);
      CZVDReaskPacer pacer(kReaskTimerTraffic, kDataEventTraffic, 0);
      pacer.Failed();
      EXPECT_FALSE(pacer.MayAsk());
      clock->Advance(idle);
      EXPECT_TRUE(pacer.MayAsk());
    }
    clock->SetAutoAdvance(true);
  }
  RunLoop::Main().DiscardAll();
}

// The tile kinds of the engine, as the outage tests drive them: the view's
// level and half width (map units), the code of 65289 that makes a pass,
// the kind's client and its requests on the service.
struct TileKind {
  const char* name;
  uint32_t type;
  int level;
  int half;
  int news;
  std::function<_zerva_vi::CVHttpClient*(CZVDEQuery*)> client;
  std::function<bool(const testserver::Request&)> asks;
};

bool AsksQt(const testserver::Request& r, const char* qt) { return r.QueryParam("qt") == qt; }

const TileKind kTileKinds[] = {
    {"vector", kZVDataVector, 16, 2000, kDataEventTiles,
     [](CZVDEQuery* e) { return e->GetVectorQuery()->Dataset().TempStore().GetClient(); },
     [](const testserver::Request& r) { return AsksQt(r, "vUnit"); }},
    {"heat map", kZVDataHeatmap, 12, 16000, kDataEventHeatMap,
     [](CZVDEQuery* e) { return e->GetHeatmapLayer()->Dataset().TempStore().GetClient(); },
     [](const testserver::Request& r) { return r.path == "/sdkws/heatmap"; }},
    {"traffic", kZVDataTraffic, 14, 40000, kDataEventTraffic,
     [](CZVDEQuery* e) { return e->GetTrafficLayer()->Dataset().GetClient(); },
     [](const testserver::Request& r) { return AsksQt(r, "vtra"); }},
    {"imagery", kZVDataSatellite, 15, 3000, kDataEventBaseMap,
     [](CZVDEQuery* e) { return e->GetSatelliteLayer()->Dataset().TempStore().GetClient(); },
     [](const testserver::Request& r) { return AsksQt(r, "rg"); }},
};

void PrintTo(const TileKind& k, std::ostream* os) { *os << k.name; }

using Stamps = std::vector<Clock::Duration>;

long long Ms(Clock::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string Show(const Stamps& asked, Clock::Duration from) {
  std::string s = "requests at (ms):";
  for (const Clock::Duration t : asked) s += " " + std::to_string(Ms(t - from));
  return s;
}

// The most stamps within any one second.
size_t MostInASecond(const Stamps& t) {
  size_t most = 0;
  for (size_t a = 0, b = 0; b < t.size(); ++b) {
    while (t[b] - t[a] >= std::chrono::seconds(1)) ++a;
    most = std::max(most, b - a + 1);
  }
  return most;
}

Stamps Between(const Stamps& t, Clock::Duration from, Clock::Duration to) {
  Stamps out;
  for (const Clock::Duration s : t)
    if (s >= from && s < to) out.push_back(s);
  return out;
}

// One tile kind's view as the map control drives it: a pass at the start,
// one whenever the engine says the kind has news, and, while the view is
// nudged, one at each nudge (every 50-200 ms, a few hundredths of the view
// this way or that around its centre, which pans, when told to, a quarter
// view a nudge to and fro over six half views); passes load unless told
// not to. It
// runs on the test clock, which moves at half the real pace while the kind's
// request is out (a loaded machine's slow answers are neither timed out nor
// taken for pauses) and leaps while the view waits; after each step the
// engine's threads that it woke (timers, sockets) do their turn before the
// next, however late a loaded machine runs them. The kind's requests are
// stamped on it.
class ViewDriver {
 public:
  ViewDriver(CZVDEQuery* engine, const TileKind& kind, ManualClock& clock, const testserver::TestServer& server)
      : engine_(engine), kind_(kind), clock_(clock), server_(server), client_(kind.client(engine)),
        seen_(server.RequestCount()) {
    MoveTo(12958175, 4825924);
  }

  // Centres the view there and makes a pass.
  void MoveTo(int cx, int cy) {
    cx_ = cx;
    cy_ = cy;
    pan_ = 0;
    Place(0, 0);
    Pass();
  }
  void Nudge(bool on) {
    nudging_ = on;
    nextNudge_ = clock_.Now() + NudgeGap();
  }
  // Passes without load: a layer whose forced update never comes.
  void Load(bool on) { load_ = on; }
  void Pan(bool on) { panning_ = on; }
  int CentreY() const { return cy_; }

  // Drives the view until done() or the test clock reaches until; false when
  // not done by then.
  bool RunUntil(const std::function<bool()>& done, Clock::Duration until) {
    const auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto last = std::chrono::steady_clock::now();
    for (;;) {
      Collect();
      if (done()) return true;
      if (clock_.Now() >= until || std::chrono::steady_clock::now() > realEnd) return false;
      const std::vector<int> codes = log_.Take();
      if (std::find(codes.begin(), codes.end(), kind_.news) != codes.end()) Pass();
      if (nudging_ && clock_.Now() >= nextNudge_) {
        std::uniform_int_distribution<int> step(-3, 3);
        if (panning_) {
          if (std::abs(pan_ + panStep_ * kind_.half / 4) > 3 * kind_.half) panStep_ = -panStep_;
          pan_ += panStep_ * kind_.half / 4;
        }
        Place(step(rng_) * kind_.half / 32, step(rng_) * kind_.half / 32);
        Pass();
        nextNudge_ = clock_.Now() + NudgeGap();
      }
      Collect();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      const auto now = std::chrono::steady_clock::now();
      const auto real = std::chrono::duration_cast<Clock::Duration>(now - last);
      last = now;
      Clock::Duration leap = std::chrono::milliseconds(50);
      if (nudging_) leap = std::max<Clock::Duration>(std::min(leap, nextNudge_ - clock_.Now()), std::chrono::milliseconds(1));
      const int asleep = clock_.Sleepers();
      clock_.Advance(client_->IsBusy() ? real / 2 : leap);
      // The timer and socket threads stay (see TileOutage::SetUp); one that
      // leaves for good is waited for a while only.
      clock_.WaitUntilSettled(asleep, std::chrono::seconds(2));
    }
  }
  bool Wait(Clock::Duration d) {
    const Clock::Duration until = clock_.Now() + d;
    return RunUntil([&] { return clock_.Now() >= until; }, until);
  }

  // Every tile of the last pass's view is held.
  bool Whole() {
    if (view_.GetSize() == 0) return false;
    if (kind_.type == kZVDataVector) return engine_->IsDataReady(kZVDataVector, view_) == 1;
    if (kind_.type == kZVDataTraffic) return engine_->GetTrafficLayer()->GetViewMissing() == 0;
    for (int i = 0; i < view_.GetSize(); ++i) {
      const int held = kind_.type == kZVDataHeatmap ? engine_->GetHeatmapLayer()->Dataset().IsExist(&view_[i])
                                                    : engine_->GetSatelliteLayer()->Dataset().IsExist(&view_[i]);
      if (!held) return false;
    }
    return true;
  }

  // When the kind's requests came, and when the client was first seen idle
  // after one, on the test clock.
  const Stamps& Asked() const { return asked_; }
  const Stamps& Ended() const { return ended_; }

 private:
  void Place(int dx, int dy) {
    dx += pan_;
    const int l = cx_ + dx - kind_.half, r = cx_ + dx + kind_.half;
    const int b = cy_ + dy - kind_.half, t = cy_ + dy + kind_.half;
    quad_ = {{l, b}, {l, t}, {r, t}, {r, b}};
  }
  void Pass() {
    view_.SetSize(0);
    engine_->QueryIDs(kind_.type, kind_.level, &quad_, view_, load_ ? 1 : 0, 0, 0, nullptr);
  }
  void Collect() {
    // The client ends a request the service has seen when it is idle after.
    if (out_ && !client_->IsBusy()) {
      ended_.push_back(clock_.Now());
      out_ = false;
    }
    if (server_.RequestCount() == seen_) return;
    const std::vector<testserver::Request> all = server_.Requests();
    for (; seen_ < all.size(); ++seen_) {
      if (!kind_.asks(all[seen_])) continue;
      asked_.push_back(clock_.Now());
      out_ = true;
    }
  }
  Clock::Duration NudgeGap() { return std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 200)(rng_)); }

  CZVDEQuery* engine_;
  const TileKind& kind_;
  ManualClock& clock_;
  const testserver::TestServer& server_;
  _zerva_vi::CVHttpClient* client_;
  Messages log_;
  size_t seen_;
  Stamps asked_, ended_;
  bool out_ = false;
  int cx_ = 0, cy_ = 0;
  _zerva_vi::tagQuadrangle quad_{};
  CVArray<CZVDBID> view_;
  bool nudging_ = false;
  bool load_ = true;
  bool panning_ = false;
  int pan_ = 0, panStep_ = 1;
  Clock::Duration nextNudge_{};
  std::mt19937 rng_{85};
};

// The engine over the service, on a test clock, for each tile kind in turn.
class TileOutage : public TrafficMapService, public ::testing::WithParamInterface<TileKind> {
 protected:
  void SetUp() override {
    TrafficMapService::SetUp();
    if (HasFatalFailure()) return;
    data.reset();
    clock.SetAutoAdvance(false);
    use_ = std::make_unique<ScopedClock>(clock);
    // The timer thread leaves when no timer is set, and one started anew
    // for a re-ask sleeps on the clock only once it runs: the driver's steps
    // would not wait for it. A timer that never fires keeps it.
    _zerva_vi::CVTimer::SetTimer(kKeepTimerThread, [](unsigned int, void*) {}, nullptr, 1 << 30, 1 << 30, 0);
    engine = CZVDEQuery::GetInstance();
    engine->AddRef();
    const CVString cfg = Folder("cfg");
    ASSERT_EQ(engine->Init(cfg, cfg, cfg, Folder("tmpe"), CVString(), cfg, _zerva_vi::CVSize{640, 1096}, 2, 50 << 20,
                           50 << 20, 50 << 20, 0),
              1);
    ASSERT_NE(GetParam().client(engine), nullptr);
  }
  void TearDown() override {
    service.ClearFaults();
    clock.SetAutoAdvance(true);
    if (engine) engine->Release();
    engine = nullptr;
    TrafficMapService::TearDown();
    use_.reset();
  }
  void Down(std::initializer_list<const char*> faults = {"*:status=503"}) {
    for (const char* f : faults) ASSERT_TRUE(service.AddFault(f, nullptr)) << f;
  }
  void Up() { service.ClearFaults(); }

  // The service is back at `back`: the view is whole within 10 s of it.
  void ExpectWholeSoon(ViewDriver& view, Clock::Duration back) {
    EXPECT_TRUE(view.RunUntil([&] { return view.Whole(); }, back + std::chrono::seconds(30)))
        << "not whole " << Ms(clock.Now() - back) << " ms after the service came back";
    EXPECT_LE(clock.Now() - back, std::chrono::seconds(10));
  }

  static constexpr unsigned int kKeepTimerThread = 1290;
  // One clock for every case, never freed: an engine thread that read the
  // clock just before a case ended may still go to sleep on it.
  static ManualClock& SharedClock() {
    static ManualClock* clock = new ManualClock;
    return *clock;
  }
  ManualClock& clock = SharedClock();
  std::unique_ptr<ScopedClock> use_;
  CZVDEQuery* engine = nullptr;
};

// A still view keeps asking through a 15 s outage, each time after the
// pause for the failures so far (jittered between half and all of it; the
// clock's steps blur the stamps a little), and is whole within 10 s of the
// service's return.
TEST_P(TileOutage, AStillViewKeepsAskingWithGrowingPauses) {
  Down();
  ViewDriver view(engine, GetParam(), clock, server);
  const Clock::Duration start = clock.Now(), back = start + std::chrono::seconds(15);
  view.Wait(back - start);
  Up();
  ExpectWholeSoon(view, back);
  SCOPED_TRACE(Show(view.Asked(), start));
  const Stamps outage = Between(view.Asked(), start, back);
  EXPECT_GE(outage.size(), 5u);
  for (size_t i = 1; i < outage.size(); ++i) {
    const auto full = std::chrono::milliseconds(
        std::min<unsigned int>(kMaxReaskPause, kFirstReaskPause << std::min<size_t>(i - 1, 5)));
    EXPECT_GE(outage[i] - outage[i - 1], full / 2 - std::chrono::milliseconds(100)) << "request " << i;
  }
}

// A view nudged every 50-200 ms makes a pass at each nudge: through a 12 s
// outage the kind still asks at most three times in any second (not once a
// pass), keeps asking, and the view is whole within 10 s of the return.
TEST_P(TileOutage, AMovingViewAsksAtMostThreeTimesASecond) {
  Down();
  ViewDriver view(engine, GetParam(), clock, server);
  view.Nudge(true);
  const Clock::Duration start = clock.Now(), back = start + std::chrono::seconds(12);
  view.Wait(back - start);
  Up();
  ExpectWholeSoon(view, back);
  SCOPED_TRACE(Show(view.Asked(), start));
  const Stamps outage = Between(view.Asked(), start, back);
  EXPECT_GE(outage.size(), 5u);
  EXPECT_LE(MostInASecond(outage), 3u);
}

// Two outages in a row: the answers that made the first view whole start
// the pauses over, so in the second outage (the view moved on to tiles not
// held) the kind asks again after the first pause, not after the 2-4 s that
// the first outage's failures had reached.
TEST_P(TileOutage, ASoundAnswerStartsThePauseOver) {
  const TileKind& kind = GetParam();
  Down();
  ViewDriver view(engine, kind, clock, server);
  const Clock::Duration start = clock.Now(), back = start + std::chrono::seconds(10);
  view.Wait(back - start);
  const size_t first = Between(view.Asked(), start, back).size();
  // The pauses had reached 2-4 s.
  ASSERT_GE(first, 5u) << Show(view.Asked(), start);
  Up();
  ExpectWholeSoon(view, back);
  // The rest of the last answer's request may still be on its way.
  ASSERT_TRUE(view.RunUntil([&] { return !kind.client(engine)->IsBusy(); }, clock.Now() + std::chrono::seconds(10)));
  view.Wait(std::chrono::seconds(1));

  Down();
  const Clock::Duration again = clock.Now();
  view.MoveTo(12958175, view.CentreY() + 5 * kind.half / 2);
  ASSERT_TRUE(view.RunUntil([&] { return Between(view.Asked(), again, again + std::chrono::hours(1)).size() >= 2; },
                            again + std::chrono::seconds(8)))
      << Show(view.Asked(), again);
  const Stamps second = Between(view.Asked(), again, again + std::chrono::hours(1));
  SCOPED_TRACE(Show(second, again));
  // The first pause is half to all of kFirstReaskPause, counted from the
  // failed answer, which a slow machine (a sanitizer) brings late. A count
  // not started over would pause at least half of kMaxReaskPause.
  const auto gap = second[1] - second[0];
  EXPECT_GE(gap, std::chrono::milliseconds(kFirstReaskPause / 2 - 100));
  EXPECT_LT(gap, std::chrono::milliseconds(kMaxReaskPause / 2 - 300));
  const Clock::Duration back2 = clock.Now();
  Up();
  ExpectWholeSoon(view, back2);
}

// Whatever the service does, a request not answered soundly paces the next
// as a failed one does: answers that fail late and requests that hang,
// replaced by the passes of a view that pans to tiles not asked for, never
// make more than three requests in any second. Each row starts on tiles not
// held, after sound answers.
TEST_P(TileOutage, AMovingViewIsPacedWhileNothingAnswers) {
  const TileKind& kind = GetParam();
  struct Row {
    const char* name;
    std::initializer_list<const char*> faults;
    int dy;  // where the view goes, in half views
    // Answers that fail keep every kind asking; a request that hangs is
    // replaced, except traffic's, which the next one waits behind.
    size_t fewest;
  };
  const Row rows[] = {
      {"503 after 300 ms", {"*:delay=300", "*:status=503"}, 5, 3},
      {"no answer", {"*:stall"}, -5, kind.type == kZVDataTraffic ? 1u : 3u},
  };
  ViewDriver view(engine, kind, clock, server);
  ASSERT_TRUE(view.RunUntil([&] { return view.Whole() && !kind.client(engine)->IsBusy(); },
                            clock.Now() + std::chrono::seconds(20)));
  const int y0 = view.CentreY();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Down(row.faults);
    const Clock::Duration start = clock.Now(), end = start + std::chrono::seconds(4);
    view.MoveTo(12958175, y0 + row.dy * kind.half / 2);
    view.Nudge(true);
    view.Pan(true);
    view.Wait(end - start);
    view.Nudge(false);
    view.Pan(false);
    view.MoveTo(12958175, view.CentreY());
    const Stamps asked = Between(view.Asked(), start, end);
    SCOPED_TRACE(Show(asked, start));
    EXPECT_GE(asked.size(), row.fewest);
    EXPECT_LE(MostInASecond(asked), 3u);
    Up();
    if (&row == &rows[0]) {
      ExpectWholeSoon(view, clock.Now());
      ASSERT_TRUE(
          view.RunUntil([&] { return !kind.client(engine)->IsBusy(); }, clock.Now() + std::chrono::seconds(10)));
    }
  }
}

// Once a pause is over the kind asks at the view's next pass, whatever the
// layer waits for: here every pass after the first goes without load, as
// those of a layer whose forced update is held behind a data swap or never
// comes. Each request follows the end of the failed one by its pause, a
// pass and the socket's turns at most.
TEST_P(TileOutage, APauseIsNotHeldByPassesWithoutLoad) {
  Down();
  ViewDriver view(engine, GetParam(), clock, server);
  view.Load(false);
  view.Nudge(true);
  const Clock::Duration start = clock.Now(), end = start + std::chrono::seconds(5);
  view.Wait(end - start);
  const Stamps asked = Between(view.Asked(), start, end);
  SCOPED_TRACE(Show(asked, start));
  ASSERT_GE(asked.size(), 3u);
  for (size_t i = 1; i < asked.size(); ++i) {
    const auto full = std::chrono::milliseconds(
        std::min<unsigned int>(kMaxReaskPause, kFirstReaskPause << std::min<size_t>(i - 1, 5)));
    const Stamps ended = Between(view.Ended(), asked[i - 1], asked[i]);
    ASSERT_FALSE(ended.empty()) << "request " << i << " went while the one before was out";
    EXPECT_LE(asked[i] - ended.back(), full + std::chrono::milliseconds(500)) << "request " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TileOutage, ::testing::ValuesIn(kTileKinds),
                         [](const ::testing::TestParamInfo<TileKind>& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace
