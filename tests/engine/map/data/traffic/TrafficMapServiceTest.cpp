#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Every tile kind after an outage: the service answers everything with 500
// for 15 s of the test clock, then comes back. A still view (a pass at the
// start, then one whenever the engine says its kind has news, as the map
// control makes them) keeps asking, with growing pauses between its
// requests, and is whole within 10 s of the service's return. The clock
// runs at half the real pace while a request is out (a loaded machine's
// slow answers are neither timed out nor taken for pauses), and leaps while
// the view waits.
TEST_F(TrafficMapService, EveryTileKindKeepsAskingThroughAnOutage) {
  data.reset();
  ManualClock clock;
  ScopedClock use(clock);
  Messages log;
  CZVDEQuery* engine = CZVDEQuery::GetInstance();
  engine->AddRef();
  const CVString cfg = Folder("cfg");
  ASSERT_EQ(engine->Init(cfg, cfg, cfg, Folder("tmpe"), CVString(), cfg, _zerva_vi::CVSize{640, 1096}, 2, 50 << 20,
                         50 << 20, 50 << 20, 0),
            1);
  struct Kind {
    const char* name;
    uint32_t type;
    int level;
    int half;  // of the square view, in map units
    int news;  // the code of 65289 that makes a pass
    _zerva_vi::CVHttpClient* client;
    std::function<bool(const testserver::Request&)> asks;
  };
  auto qt = [](const char* kind) { return [kind](const testserver::Request& r) { return r.QueryParam("qt") == kind; }; };
  const Kind kinds[] = {
      {"vector", kZVDataVector, 16, 2000, kDataEventTiles, engine->GetVectorQuery()->Dataset().TempStore().GetClient(),
       qt("vUnit")},
      {"heat map", kZVDataHeatmap, 12, 16000, kDataEventHeatMap,
       engine->GetHeatmapLayer()->Dataset().TempStore().GetClient(),
       [](const testserver::Request& r) { return r.path == "/sdkws/heatmap"; }},
      {"traffic", kZVDataTraffic, 14, 40000, kDataEventTraffic, engine->GetTrafficLayer()->Dataset().GetClient(),
       qt("vtra")},
      {"imagery", kZVDataSatellite, 15, 3000, kDataEventBaseMap,
       engine->GetSatelliteLayer()->Dataset().TempStore().GetClient(), qt("rg")},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_NE(k.client, nullptr);
    const int cx = 12958175, cy = 4825924;
    const _zerva_vi::tagQuadrangle q = {
        {cx - k.half, cy - k.half}, {cx - k.half, cy + k.half}, {cx + k.half, cy + k.half}, {cx + k.half, cy - k.half}};
    CVArray<CZVDBID> view;
    auto pass = [&] {
      view.SetSize(0);
      engine->QueryIDs(k.type, k.level, &q, view, 1, 0, 0, nullptr);
    };
    auto whole = [&] {
      if (view.GetSize() == 0) return false;
      if (k.type == kZVDataVector) return engine->IsDataReady(kZVDataVector, view) == 1;
      if (k.type == kZVDataTraffic) return engine->GetTrafficLayer()->GetViewMissing() == 0;
      for (int i = 0; i < view.GetSize(); ++i) {
        const int held = k.type == kZVDataHeatmap ? engine->GetHeatmapLayer()->Dataset().IsExist(&view[i])
                                                  : engine->GetSatelliteLayer()->Dataset().IsExist(&view[i]);
        if (!held) return false;
      }
      return true;
    };
    service.ClearFaults();
    ASSERT_TRUE(service.AddFault("*:status=500", nullptr));
    log.Take();
    size_t seen = server.Requests().size();
    const Clock::Duration start = clock.Now(), back = start + std::chrono::seconds(15);
    std::vector<Clock::Duration> asked;  // when the kind's requests came, on the test clock
    bool down = true;
    pass();
    const auto realEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto last = std::chrono::steady_clock::now();
    bool gaveUp = false;
    while (down || !whole()) {
      if (clock.Now() > back + std::chrono::seconds(30) || std::chrono::steady_clock::now() > realEnd) {
        gaveUp = true;
        break;
      }
      if (down && clock.Now() >= back) {
        service.ClearFaults();
        down = false;
      }
      const std::vector<int> codes = log.Take();
      if (std::find(codes.begin(), codes.end(), k.news) != codes.end()) pass();
      const std::vector<testserver::Request> all = server.Requests();
      for (; seen < all.size(); ++seen)
        if (k.asks(all[seen])) asked.push_back(clock.Now());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      const auto now = std::chrono::steady_clock::now();
      const auto real = std::chrono::duration_cast<Clock::Duration>(now - last);
      last = now;
      clock.Advance(k.client->IsBusy() ? real / 2 : Clock::Duration(std::chrono::milliseconds(50)));
    }
    auto ms = [](Clock::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::string when;
    for (const Clock::Duration t : asked) when += " " + std::to_string(ms(t - start));
    SCOPED_TRACE("requests at (ms):" + when);
    EXPECT_FALSE(gaveUp) << "not whole " << ms(clock.Now() - back) << " ms after the service came back";
    if (gaveUp) continue;
    EXPECT_LE(clock.Now() - back, std::chrono::seconds(10));
    // While down: asked again and again, each time after the pause for the
    // failures so far (jittered between half and all of it; the clock's
    // steps blur the stamps a little).
    std::vector<Clock::Duration> outage;
    for (const Clock::Duration t : asked)
      if (t < back) outage.push_back(t);
    EXPECT_GE(outage.size(), 5u);
    for (size_t i = 1; i < outage.size(); ++i) {
      const auto full = std::chrono::milliseconds(
          std::min<unsigned int>(kMaxReaskPause, kFirstReaskPause << std::min<size_t>(i - 1, 5)));
      EXPECT_GE(outage[i] - outage[i - 1], full / 2 - std::chrono::milliseconds(100)) << "request " << i;
    }
  }
  service.ClearFaults();
  clock.SetAutoAdvance(true);
  engine->Release();
}

}  // namespace
