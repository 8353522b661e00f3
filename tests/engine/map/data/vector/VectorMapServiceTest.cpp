#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <chrono>

#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/data/ZVMDDataVMP.h"
#include "engine/map/data/ZVMDQuery.h"
#include "tests/engine/map/data/vector/VectorTestSupport.h"
#include "tools/testserver/mapservice/MapService.h"

using namespace _zerva_framework;
using namespace vtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;

namespace {

// A 640 x 1096 view at level 16 (4 world units a pixel) over central Beijing.
tagQuadrangle View() {
  const int cx = 12958175, cy = 4825923, hw = 640 * 2, hh = 1096 * 2;
  tagQuadrangle q;
  q.lb = {cx - hw, cy - hh};
  q.lt = {cx - hw, cy + hh};
  q.rt = {cx + hw, cy + hh};
  q.rb = {cx + hw, cy - hh};
  return q;
}

class MapServiceTest : public VectorEnv {
 protected:
  void SetUp() override {
    VectorEnv::SetUp();
    std::string error;
    ASSERT_TRUE(map.Load(ZERVA_MAP_DATA_DIR, &error)) << error;
    map.Attach(server);
    // Never answered: the engine's version check would set the held data
    // version back to the service's.
    if (holdVersionCheck) {
      ASSERT_TRUE(map.AddFault("vVer:stall", nullptr));
    }
    ASSERT_TRUE(server.Start());
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://" + server.HostPort();
    Settings::Set(s);
    Start();
  }
  void TearDown() override {
    Stop();
    VectorEnv::TearDown();
  }
  void Start(const std::string& tmpRoot = "") {
    engine = CZVDEQuery::GetInstance();
    engine->AddRef();
    const CVString tmp((tmpRoot.empty() ? Root() : tmpRoot).c_str()), cfg((dir / "cfg").c_str());
    ASSERT_EQ(engine->Init(cfg, cfg, cfg, tmp, CVString(), cfg, _zerva_vi::CVSize{640, 1096}, 2, 50 << 20, 0, 0, 0), 1);
  }
  void Stop() {
    if (engine) engine->Release();
    engine = nullptr;
  }
  std::vector<testserver::Request> VUnits() {
    std::vector<testserver::Request> out;
    for (const auto& r : server.Requests())
      if (r.QueryParam("qt") == "vUnit") out.push_back(r);
    return out;
  }
  // One data pass: ids with load (two extra rings: about 60 tiles), then
  // the tiles that can be shown.
  int Pass(CVArray<CZVDBID>& ids) {
    const tagQuadrangle q = View();
    ids.SetSize(0);
    if (!engine->QueryIDs(1, 16, &q, ids, 1, 0, 2, nullptr)) return 0;
    int n = 0;
    for (int i = 0; i < ids.GetSize(); ++i) n += engine->GetEntiy(1, &ids[i], 1) ? 1 : 0;
    return n;
  }

  // The tiles of ids whose stored record is current (the memory cache left
  // out).
  int StoredCurrent(const CVArray<CZVDBID>& ids) {
    int n = 0;
    for (int i = 0; i < ids.GetSize(); ++i) {
      CZVDBID id = ids[i];
      n += engine->GetVectorQuery()->Dataset().TempStore().HasTile(&id);
    }
    return n;
  }

  // A view that does not move: one pass at the start, then one whenever the
  // data engine says there are new tiles (65289/11), as the map control
  // makes them. True when the whole view is there within ms.
  bool StillViewCompletes(CVArray<CZVDBID>& ids, int ms) {
    DataLog log;
    Pass(ids);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (engine->IsDataReady(1, ids) == 1) return true;
      for (const std::string& c : log.Take()) {
        if (c != "11/1") continue;
        CVArray<CZVDBID> again;
        Pass(again);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return engine->IsDataReady(1, ids) == 1;
  }

  bool holdVersionCheck = false;
  mapservice::MapService map;
  testserver::TestServer server;
  CZVDEQuery* engine = nullptr;
};

class HeldVersionTest : public MapServiceTest {
 protected:
  void SetUp() override {
    holdVersionCheck = true;
    MapServiceTest::SetUp();
  }
};

TEST_F(MapServiceTest, AViewLoadsFromTheServiceAndSurvivesARestart) {
  DataLog log;
  CVArray<CZVDBID> ids;
  Pass(ids);
  ASSERT_GT(ids.GetSize(), 45);
  ASSERT_TRUE(WaitFor([&] { return engine->IsDataReady(1, ids) == 1; }));
  const auto reqs = VUnits();
  ASSERT_GE(reqs.size(), 2u);
  for (const auto& r : reqs) EXPECT_LE(Split(r.QueryParam("c")).size(), 30u);
  EXPECT_EQ(Split(reqs[0].QueryParam("c")).size(), 30u);
  // The offline packages' version check posts its own codes meanwhile.
  std::vector<std::string> codes;
  for (const std::string& c : log.Take())
    if (c.rfind("11/", 0) == 0) codes.push_back(c);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), "11/1");
  EXPECT_EQ(Pass(ids), ids.GetSize());
  EXPECT_EQ(engine->Command(303, nullptr, nullptr), 1);

  // Restart with the service gone: the same view reads from the store.
  Stop();
  server.Stop();
  EXPECT_TRUE(std::filesystem::exists(Root() + "/DTTempdat.sdb"));
  Start();
  EXPECT_EQ(engine->IsDataReady(1, ids), 1);
  EXPECT_EQ(Pass(ids), ids.GetSize());
}

TEST_F(MapServiceTest, AStillViewCompletesAfterAFailedFirstAnswer) {
  // An error page, an answer cut short and one that does not read: the
  // tiles are asked again, and what is stored reads back.
  for (const char* fault : {"vUnit:status=500x1", "vUnit:short=3000x1", "vUnit:garblex1"}) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(engine->Command(302, nullptr, nullptr), 1);
    const size_t before = VUnits().size();
    ASSERT_TRUE(map.AddFault(fault, nullptr));
    CVArray<CZVDBID> ids;
    EXPECT_TRUE(StillViewCompletes(ids, kHangMs));
    EXPECT_GT(VUnits().size(), before + 1);
    engine->GetVectorQuery()->Dataset().Cache().Clear();
    CVArray<CZVDBID> again;
    const int read = Pass(again);
    EXPECT_EQ(read, again.GetSize());
  }
}

TEST_F(MapServiceTest, AStillViewKeepsAskingMoreSlowlyUntilItsTilesCome) {
  // More failed answers in a row than a few quick re-asks would cover: the
  // view asks on, with growing pauses, and completes once the service answers.
  ASSERT_TRUE(map.AddFault("vUnit:status=500x6", nullptr));
  const auto start = std::chrono::steady_clock::now();
  CVArray<CZVDBID> ids;
  EXPECT_TRUE(StillViewCompletes(ids, 40000));
  EXPECT_GE(VUnits().size(), 7u);
  // The pauses after the first five failures are 1.9 s at the least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(MapServiceTest, FetchedTilesOutliveAKill) {
  CVArray<CZVDBID> ids;
  Pass(ids);
  ASSERT_TRUE(WaitFor([&] { return engine->IsDataReady(1, ids) == 1; }));
  // The data thread polls the query between passes: the writes commit once
  // they have waited a little.
  IVMapQueryMember* query = engine->GetMapQuery();
  ASSERT_TRUE(WaitFor([&] { return query->Poll() == 1; }));
  // Killed now: the store's files are taken as they lie, journal and all.
  const std::string killed = dir / "killed";
  std::filesystem::create_directories(killed);
  for (const auto& f : std::filesystem::directory_iterator(Root()))
    std::filesystem::copy_file(f.path(), killed + "/" + f.path().filename().string());
  Stop();
  const size_t before = VUnits().size();
  Start(killed);
  CVArray<CZVDBID> again;
  Pass(again);
  EXPECT_EQ(engine->IsDataReady(1, ids), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(VUnits().size(), before);
}

TEST_F(MapServiceTest, RangesRefusedGoIntoTheUrlOnce) {
  ASSERT_TRUE(map.AddFault("vUnit:no-content-range", nullptr));
  CVArray<CZVDBID> ids;
  Pass(ids);
  ASSERT_TRUE(WaitFor([&] { return VUnits().size() >= 2; }));
  const auto reqs = VUnits();
  EXPECT_EQ(reqs[0].target.find("Range="), std::string::npos);
  EXPECT_NE(reqs[1].target.find("Range=bytes%3D"), std::string::npos);
}

TEST_F(MapServiceTest, ClearAsksForEveryTileAgain) {
  CVArray<CZVDBID> ids;
  Pass(ids);
  ASSERT_TRUE(WaitFor([&] { return engine->IsDataReady(1, ids) == 1; }));
  const size_t before = VUnits().size();
  ASSERT_EQ(engine->Command(302, nullptr, nullptr), 1);
  EXPECT_EQ(engine->IsDataReady(1, ids), 0);
  CVArray<CZVDBID> again;
  Pass(again);
  ASSERT_TRUE(WaitFor([&] { return VUnits().size() > before; }));
  EXPECT_EQ(Split(VUnits()[before].QueryParam("c")).size(), 30u);
  ASSERT_TRUE(WaitFor([&] { return engine->IsDataReady(1, ids) == 1; }));
}

TEST_F(HeldVersionTest, StaleTilesAreAskedWithTheirStampAndConfirmed) {
  CVArray<CZVDBID> ids;
  Pass(ids);
  ASSERT_TRUE(WaitFor([&] { return StoredCurrent(ids) == ids.GetSize(); }));
  const size_t before = VUnits().size();

  // A newer data version here than the service's: every stored tile is
  // stale, asked again with its own stamp, and the service's -2 answers
  // restamp the stored copies without sending them again. The memory cache
  // holds decoded tiles whatever their stamp: emptied (the test is the data
  // thread) so that each pass looks at the store.
  CZVMDDataset& data = engine->GetVectorQuery()->Dataset();
  const uint32_t served = map.DataVersion();
  engine->GetConfig()->m_version.SetHeld(kVerData, int(served) + 1);
  data.Cache().Clear();
  EXPECT_EQ(StoredCurrent(ids), 0);
  EXPECT_EQ(engine->IsDataReady(1, ids), 0);
  CVArray<CZVDBID> again;
  Pass(again);
  ASSERT_TRUE(WaitFor([&] { return StoredCurrent(ids) == ids.GetSize(); }));
  const auto reqs = VUnits();
  ASSERT_GT(reqs.size(), before);
  std::set<std::string> asked;
  for (size_t i = before; i < reqs.size(); ++i) {
    for (const std::string& c : Split(reqs[i].QueryParam("c"))) asked.insert(c);
    for (const std::string& v : Split(reqs[i].QueryParam("v"))) EXPECT_EQ(v, std::to_string(served));
  }
  EXPECT_EQ(asked.size(), size_t(ids.GetSize()));

  // Confirmed, not replaced: nothing more is asked.
  const size_t after = VUnits().size();
  data.Cache().Clear();
  Pass(again);
  EXPECT_EQ(engine->IsDataReady(1, ids), 1);
  EXPECT_EQ(VUnits().size(), after);
  // The version check was held back all along.
  EXPECT_EQ(engine->GetConfig()->m_version.GetHeld(kVerData), int(served) + 1);
}

}  // namespace
