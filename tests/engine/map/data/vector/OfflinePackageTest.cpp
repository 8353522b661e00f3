// Offline vector packages against the local map service: the version check
// and configuration downloads, city package downloads with resume, the
// answers' faults, the offline commands and the folder scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "engine/map/data/ZVMDDataVMP.h"
#include "engine/map/data/ZVMDDataset.h"
#include "tests/engine/map/data/vector/PackageTestSupport.h"
#include "tools/testserver/mapservice/MapService.h"

using namespace _zerva_framework;
using namespace vtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
namespace fs = std::filesystem;

namespace {

// Fake tick counter. Once ProgressAndSavesFollowTheInterval installs it, it is read through
// FakeTicks; it is atomic because the engine may read it while the test body sets it.
std::atomic<uint32_t> g_ticks{10000};
uint32_t FakeTicks() { return g_ticks.load(); }

CVString W(const std::string& s) { return CVString(s.c_str()); }

// Rewrites each "code/argument" message so the argument reads as a signed 32-bit value.
// "4/4294967295" parses to 4294967295, narrows to int32 -1 and comes back as "4/-1". Arguments
// below 2^31, such as "9/131", stay as they are.
std::vector<std::string> Signed(const std::vector<std::string>& codes) {
  // Messages carry the argument as unsigned long; -1 reads better.
  std::vector<std::string> out;
  for (const std::string& c : codes) {
    const size_t slash = c.find('/');
    const long arg = long(int32_t(uint32_t(std::stoul(c.substr(slash + 1)))));
    out.push_back(c.substr(0, slash) + "/" + std::to_string(arg));
  }
  return out;
}

// Ties the vector engine to an in-process map service. SetUp serves the loaded service data on the
// test server, whose address becomes the platform's map service host. It then lays out the cfg,
// style, vmp, import and tmp folders that Start and the tests hand to config and vmp.
class OfflineTest : public VectorEnv {
 protected:
  void SetUp() override {
    VectorEnv::SetUp();
    std::string error;
    ASSERT_TRUE(map.Load(ZERVA_MAP_DATA_DIR, &error)) << error;
    map.Attach(server);
    ASSERT_TRUE(server.Start());
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://" + server.HostPort();
    Settings::Set(s);
    for (const char* d : {"cfg", "style", "vmp", "import", "tmp"}) fs::create_directories(dir / d);
    // The directory file is copied as it ships with the map data; only the version file is written
    // by the test.
    fs::copy_file(std::string(ZERVA_MAP_DATA_DIR) + "/DVDirectory.cfg", dir / "cfg/DVDirectory.cfg");
    // The versions the service announces: only the version check runs.
    WriteBytes(dir / "cfg/DVVersion.cfg",
               "{\"d\":20261201,\"note\":0,\"maps\":1,\"itss\":1,\"doms\":1,\"c\":2,\"v_rsc\":1,\"h\":2}");
  }
  void TearDown() override {
    vmp.reset();
    server.Stop();
    VectorEnv::TearDown();
  }
  // Inits config on the four folders, then the engine on the package and import folders with
  // config and the shared buffer. Tests that must add records between the two steps make the same
  // calls by hand.
  void Start() {
    ASSERT_EQ(config.Init(W(dir / "cfg"), W(dir / "style"), W(dir / "vmp"), W(dir / "tmp")), 1);
    vmp = std::make_unique<CZVMDDataVMP>();
    ASSERT_EQ(vmp->Init(W(dir / "vmp"), W(dir / "import"), &config, &buffer, 64), 1);
  }
  // True once the engine has no current mission and an empty queue, waited for up to ms (10000 by
  // default). Tests wait on it after Init so the start-up version check is over before they look.
  bool Idle(int ms = 10000) {
    return WaitFor(
        [&] { return vmp->GetCurrentMission().m_nType == kMissionNone && vmp->Queue().GetCount() == 0; }, ms);
  }
  // Recorded requests whose qt parameter equals qt, in the order server.Requests gives them; the
  // fetch-order check of the first test compares against that order.
  std::vector<testserver::Request> Kind(const std::string& qt) {
    std::vector<testserver::Request> out;
    for (const auto& r : server.Requests())
      if (r.QueryParam("qt") == qt) out.push_back(r);
    return out;
  }
  // Copies the record under the userdat lock so no other holder of the lock changes it mid-copy.
  // An unknown id gives a default record, which the removal checks read as m_nId 0.
  CZVDCUserdatRecord Rec(uint32_t id) {
    _zerva_vi::CVMutexLock lock(config.m_userdat.GetLock());
    CZVDCUserdatRecord* r = config.m_userdat.FindById(id);
    return r ? *r : CZVDCUserdatRecord();
  }
  // Adds a record whose server half starts equal to its local half and saves the list. The size is
  // fixed at 1000 and the version defaults to 5.
  void AddRecord(uint32_t id, const char16_t* p, int status, int version = 5) {
    CZVDCUserdatRecord r;
    r.m_local.m_nId = id;
    r.m_local.m_strP = p;
    r.m_local.m_nStatus = status;
    r.m_local.m_nVersion = version;
    r.m_local.m_nSize = 1000;
    r.m_server = r.m_local;
    r.m_rcBound.SetRect(12847522, 4992865, 13081296, 4756061);
    _zerva_vi::CVMutexLock lock(config.m_userdat.GetLock());
    config.m_userdat.GetRecords().Add(r);
    config.m_userdat.Save();
  }
  // Sends a command whose argument is one int32, passed by address.
  int Cmd(int command, int32_t value) { return vmp->Command(command, &value, nullptr); }
  // A city-package mission at version 0 aimed at this server, for tests that feed HandleAnswer
  // themselves instead of letting the engine fetch.
  CZVDBMission Beijing() {
    CZVDBMission m;
    m.m_nType = kMissionCityPackage;
    m.m_strName = u"beijing";
    m.m_strUrl = W("http://" + server.HostPort() + "/high/?qt=vCity&c=131&v=0");
    return m;
  }
  // Package 131 from the map data, the bytes the service sends for vCity.
  std::string Package() { return ReadBytes(std::string(ZERVA_MAP_DATA_DIR) + "/131.dat"); }

  mapservice::MapService map;
  testserver::TestServer server;
  _zerva_vi::CVBuffer buffer;
  std::unique_ptr<CZVMDDataVMP> vmp;
};

TEST_F(OfflineTest, InitPausesAndEveryNewerFileIsFetchedInOrder) {
  // The held versions lie far below those SetUp wrote, which the service announces. The version
  // check therefore finds every configuration file newer and fetches all six.
  WriteBytes(dir / "cfg/DVVersion.cfg", "{\"d\":1,\"note\":0,\"maps\":0,\"itss\":0,\"doms\":0,\"c\":0,\"v_rsc\":0,\"h\":0}");
  ASSERT_EQ(config.Init(W(dir / "cfg"), W(dir / "style"), W(dir / "vmp"), W(dir / "tmp")), 1);
  // A loading and a waiting record; Init turns both into paused ones.
  AddRecord(131, u"beijing", kUserdatLoading, 7);
  AddRecord(332, u"tianjin", kUserdatWaiting, 3);
  DataLog log;
  vmp = std::make_unique<CZVMDDataVMP>();
  ASSERT_EQ(vmp->Init(W(dir / "vmp"), W(dir / "import"), &config, &buffer, 64), 1);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kUserdatPaused);
  EXPECT_EQ(Rec(332).m_local.m_nStatus, kUserdatPaused);
  ASSERT_TRUE(WaitFor([&] { return Kind("vFile").size() == 6; }, 15000));
  ASSERT_TRUE(Idle());
  const auto ver = Kind("vVer");
  ASSERT_EQ(ver.size(), 1u);
  // The single version check lists the record ids in the order they were added, with their
  // versions in the same order.
  EXPECT_EQ(ver[0].QueryParam("c"), "131,332");
  EXPECT_EQ(ver[0].QueryParam("v"), "7,3");
  std::vector<std::string> files;
  for (const auto& r : Kind("vFile")) files.push_back(r.QueryParam("c"));
  EXPECT_EQ(files, (std::vector<std::string>{"cityidx", "hotcity", "rsc", "mstyle", "istyle", "sstyle"}));
  for (const char* f : {"mapstyle.sty", "trafficstyle.sty", "satellitestyle.sty"})
    EXPECT_TRUE(fs::exists(dir / (std::string("style/") + f))) << f;
  EXPECT_TRUE(fs::exists(dir / "style/ResPack.rs_svc"));
  EXPECT_EQ(config.m_version.GetHeld(kVerDirectory), 2);
  EXPECT_EQ(config.m_version.GetHeld(kVerData), 20261201);
  // 131 is known to the service: its newer version flags an update.
  EXPECT_EQ(Rec(131).m_local.m_nUpdate, 1);
  // The version check posts 4 with the data version first; 13/0 comes exactly once and last, after
  // all six files.
  const auto codes = Signed(log.Take());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), "4/20261201");
  EXPECT_EQ(codes.back(), "13/0");
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "13/0"), 1);
}

TEST_F(OfflineTest, BeijingDownloadsScansAndServesWithTheServiceStopped) {
  Start();
  ASSERT_TRUE(Idle());
  DataLog log;
  log.Take();
  // 215 with 0 sets no spacing between progress messages, so progress reaches the log as 8/ codes;
  // 202 131 starts the download.
  ASSERT_EQ(Cmd(215, 0), 1);
  ASSERT_EQ(Cmd(202, 131), 1);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "vmp/beijing.dat_svc"); }, 15000));
  ASSERT_TRUE(Idle());
  // The client fetches the package in ranged chunks.
  const auto city = Kind("vCity");
  ASSERT_GE(city.size(), 1u);
  EXPECT_EQ(city[0].QueryParam("c"), "131");
  EXPECT_EQ(city[0].QueryParam("v"), "0");
  EXPECT_EQ(ReadBytes(dir / "vmp/beijing.dat_svc"), Package());
  auto codes = Signed(log.Take());
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes.front(), "9/131");
  // The final progress packs the city into the high 16 bits and the ratio into the low ones: (131
  // << 16) | 100 = 8585216 + 100 = 8585316.
  EXPECT_EQ(codes[codes.size() - 3], "8/" + std::to_string((131 << 16) | 100));
  EXPECT_EQ(codes[codes.size() - 2], "12/0");
  EXPECT_EQ(codes.back(), "0/131");
  for (size_t i = 1; i + 2 < codes.size(); ++i) EXPECT_EQ(codes[i].substr(0, 2), "8/") << codes[i];
  EXPECT_EQ(Rec(131).m_local.m_nRatio, 100);

  // The scan takes it over.
  tagMapCityPair scan{0, 1};
  // A mode-0 scan of the package folder turns the finished .dat_svc into beijing.dat and the
  // record complete, posting 0/131 once.
  EXPECT_EQ(vmp->Command(210, &scan, nullptr), 1);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kUserdatComplete);
  EXPECT_TRUE(fs::exists(dir / "vmp/beijing.dat"));
  EXPECT_FALSE(fs::exists(dir / "vmp/beijing.dat_svc"));
  EXPECT_EQ(Signed(log.Take()), std::vector<std::string>{"0/131"});

  // Level-16 tiles of central Beijing with the service gone.
  server.Stop();
  CVRect view;
  // SetRect takes left, top, right, bottom, so this is a 4096-unit square centred on the point.
  view.SetRect(12958175 - 2048, 4825923 + 2048, 12958175 + 2048, 4825923 - 2048);
  CVArray<CZVDBID> ids;
  ASSERT_EQ(EnumerateVectorTiles(16, &view, ids, 0, 0, 0, nullptr), 1);
  int found = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    // HasTile counts the tiles the package holds; every tile ReadTile returns must carry data.
    found += vmp->HasTile(16, ids[i].m_rcBound, ids[i], 1);
    if (CZVDBEntiy* e = vmp->ReadTile(16, ids[i].m_rcBound, 1)) {
      EXPECT_EQ(e->m_nEmpty, 0u);
      _zerva_vi::VDelete(e);
    }
  }
  EXPECT_GT(found, ids.GetSize() / 2);
}

TEST_F(OfflineTest, APausedCityResumesWithRange) {
  const std::string pkg = Package();
  // A paused download left 300000 bytes, so the resume must ask only for the rest.
  WriteBytes(dir / "vmp/beijing.dat_seg", pkg.substr(0, 300000));
  Start();
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Cmd(202, 131), 1);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "vmp/beijing.dat_svc"); }, 15000));
  ASSERT_TRUE(Idle());
  const auto city = Kind("vCity");
  ASSERT_FALSE(city.empty());
  // The range goes out twice: as a Range header beginning bytes=300000- and, URL-encoded, in the
  // request target.
  EXPECT_EQ(city[0].Header("Range").rfind("bytes=300000-", 0), 0u) << city[0].Header("Range");
  EXPECT_NE(city[0].target.find("Range=bytes%3D300000-"), std::string::npos) << city[0].target;
  EXPECT_EQ(ReadBytes(dir / "vmp/beijing.dat_svc"), pkg);
}

TEST_F(OfflineTest, AnUpdateStartsANewFileAndResumesOnlyItsOwn) {
  // The new version differs from the old one inside the part a kill left
  // behind and outside the blocks the package check samples.
  const std::string old = Package();
  std::string fresh = old;
  ASSERT_GT(fresh.size(), 1000000u);
  // Flips bytes 250000 to 250099, inside the 300000 bytes kept, so a resume of the old partial
  // file could not match fresh.
  for (size_t i = 250000; i < 250100; ++i) fresh[i] = char(fresh[i] ^ 0x5A);
  // The handler ignores the request and answers with all of fresh as an octet stream.
  map.Register("vCity", [fresh](const mapservice::MapService&, const mapservice::MapRequest&) {
    mapservice::Answer a;
    a.body = fresh;
    a.headers.emplace_back("Content-Type", "application/octet-stream");
    return a;
  });
  const uint32_t version = map.data().cities.at(0).version;
  WriteBytes(dir / "vmp/beijing.dat_seg", old.substr(0, 300000));
  // With vVer:bump the version check reports 131 one version higher. That flags the update and
  // later shows as version + 1.
  ASSERT_TRUE(map.AddFault("vVer:bump", nullptr));
  // Slow enough to stop half way.
  ASSERT_TRUE(map.AddFault("vCity:trickle=32768/20", nullptr));
  ASSERT_EQ(config.Init(W(dir / "cfg"), W(dir / "style"), W(dir / "vmp"), W(dir / "tmp")), 1);
  // The record sits at the service's current version and is paused, the state a kill leaves.
  AddRecord(131, u"beijing", kUserdatPaused, int(version));
  vmp = std::make_unique<CZVMDDataVMP>();
  ASSERT_EQ(vmp->Init(W(dir / "vmp"), W(dir / "import"), &config, &buffer, 64), 1);
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Rec(131).m_local.m_nUpdate, 1);
  ASSERT_EQ(Cmd(205, 131), 1);
  const auto seg = dir / "vmp/beijing.dat_seg";
  // Stopped between the halves of the new version's download.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(seg) && fs::file_size(seg) > 600000; }, 15000));
  vmp.reset();
  ASSERT_LT(fs::file_size(seg), fresh.size());
  // The flipped bytes sit inside the first 300000, so a match with fresh's prefix shows the update
  // began a new file rather than extending the old one.
  EXPECT_TRUE(ReadBytes(seg) == fresh.substr(0, fs::file_size(seg)));
  Start();
  ASSERT_TRUE(Idle());
  // After the restart the record holds the new version and no pending update.
  EXPECT_EQ(Rec(131).m_local.m_nVersion, version + 1);
  EXPECT_EQ(Rec(131).m_local.m_nUpdate, 0);
  // 204 resumes the new file, and the finished bytes must equal fresh whole.
  ASSERT_EQ(Cmd(204, 131), 1);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "vmp/beijing.dat_svc"); }, 30000));
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(ReadBytes(dir / "vmp/beijing.dat_svc") == fresh);
}

TEST_F(OfflineTest, BadAnswersOfAPackage) {
  Start();
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Cmd(211, 0), 1);  // nothing of the queue runs meanwhile
  AddRecord(131, u"beijing", kUserdatLoading);
  DataLog log;
  log.Take();
  const std::string small(3000, 'x');

  // 204: nothing happens.
  unsigned int serial = vmp->AdoptMission(Beijing());
  // Status 204 leaves the record, the disk and the log untouched.
  vmp->HandleAnswer(1002, small.data(), 3000, serial, 204, 0, 0);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kUserdatLoading);
  EXPECT_FALSE(fs::exists(dir / "vmp/beijing.dat_seg"));
  EXPECT_TRUE(log.Take().empty());

  // A 3000-byte package is a network error.
  serial = vmp->AdoptMission(Beijing());
  // Status 200 with a total of 3000: the package is refused as too small and the mission ends. The
  // record takes the network error with one 10/131 message.
  vmp->HandleAnswer(1002, small.data(), 3000, serial, 200, 3000, 0);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kCityNetworkError);
  EXPECT_FALSE(fs::exists(dir / "vmp/beijing.dat_seg"));
  EXPECT_EQ(Signed(log.Take()), std::vector<std::string>{"10/131"});
  EXPECT_EQ(vmp->GetCurrentMission().m_nType, kMissionNone);

  // The copy changed after a failure: one restart, from the start (held
  // back by the service while the test looks).
  ASSERT_TRUE(map.AddFault("vCity:delay=1500x1", nullptr));
  WriteBytes(dir / "vmp/beijing.dat_seg", "partial");
  serial = vmp->AdoptMission(Beijing());
  // A 1006 then 1009 pair while a partial file exists: the engine deletes that file and starts the
  // mission again, still loading.
  vmp->HandleAnswer(1006, nullptr, 0, serial, 0, 0, 0);
  vmp->HandleAnswer(1009, nullptr, 0, serial, 0, 0, 0);
  EXPECT_EQ(vmp->GetCurrentMission().m_strName, CVString(u"beijing"));
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kUserdatLoading);
  EXPECT_FALSE(fs::exists(dir / "vmp/beijing.dat_seg"));
  // The restart runs under a new serial, so the second failure pair must carry it. That pair ends
  // the mission with a network error, so only one restart is made.
  const unsigned int again = vmp->GetSerial();
  vmp->HandleAnswer(1006, nullptr, 0, again, 0, 0, 0);
  vmp->HandleAnswer(1009, nullptr, 0, again, 0, 0, 0);
  EXPECT_EQ(vmp->GetCurrentMission().m_nType, kMissionNone);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kCityNetworkError);
}

TEST_F(OfflineTest, ProgressAndSavesFollowTheInterval) {
  Start();
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Cmd(211, 0), 1);
  AddRecord(131, u"beijing", kUserdatLoading);
  ASSERT_EQ(Cmd(215, 500), 1);
  DataLog log;
  log.Take();
  // Ticks now come from g_ticks, set before each answer. There are 100 answers of 10000 bytes out
  // of 1000000, 100 ticks apart from 10000 to 19900.
  _zerva_vi::SetTickCountSource(&FakeTicks);
  const unsigned int serial = vmp->AdoptMission(Beijing());
  const std::string piece(10000, '\0');
  std::vector<uint32_t> posts;
  for (int i = 0; i < 100; ++i) {
    g_ticks = 10000 + 100 * i;
    const size_t before = log.codes.size();
    // Status 206 with a total of 1000000, so each piece adds 1% to the ratio.
    vmp->HandleAnswer(1002, piece.data(), 10000, serial, 206, 1000000, 0);
    if (log.Take().size() > before) posts.push_back(g_ticks);
  }
  // Restored before the first ASSERT, which would return early and leave the fake source
  // installed.
  _zerva_vi::SetTickCountSource(nullptr);
  // With 500 ticks between posts and 100 between answers, a post falls every fifth answer. i = 0,
  // 5, …, 95 gives 20 posts, and the answer at 19900 reaching ratio 100 gives the 21st.
  ASSERT_EQ(posts.size(), 21u);
  // The last gap, 19900 - 19500 = 400, is left out because the post at ratio 100 does not wait for
  // the interval.
  for (size_t i = 1; i + 1 < posts.size(); ++i) EXPECT_GE(posts[i] - posts[i - 1], 500u);
  EXPECT_EQ(posts.back(), 19900u);  // ratio 100
  EXPECT_EQ(vmp->GetProgressSaves(), 7);
  EXPECT_EQ(Rec(131).m_local.m_nSize, 1000000);
}

TEST_F(OfflineTest, Commands) {
  Start();
  ASSERT_TRUE(Idle());
  DataLog log;
  log.Take();
  EXPECT_EQ(vmp->Command(102, nullptr, nullptr), 0);

  // 203: a newer server version flags the update.
  AddRecord(131, u"beijing", kUserdatComplete, 5);
  CVArray<CZVDCUserdatElement> info;
  CZVDCUserdatElement e;
  e.m_nId = 131;
  e.m_nVersion = 9;
  e.m_nSize = 777;
  info.Add(e);
  // Server version 9 beats local 5, so the update flag is set and the server half takes size 777.
  EXPECT_EQ(vmp->Command(203, &info, nullptr), 1);
  EXPECT_EQ(Rec(131).m_local.m_nUpdate, 1);
  EXPECT_EQ(Rec(131).m_server.m_nSize, 777);
  info[0].m_nId = 4242;
  vmp->Command(203, &info, nullptr);
  // The first 203 posted the data version; the second, naming unknown id 4242, posted 0xFFFFFFFF,
  // shown as -1.
  EXPECT_EQ(Signed(log.Take()), (std::vector<std::string>{"4/20261201", "4/-1"}));

  // 211 holds packages, 212 lets them go.
  ASSERT_EQ(Cmd(211, 0), 1);
  ASSERT_EQ(Cmd(202, 1), 1);
  EXPECT_EQ(vmp->GetCurrentMission().m_nType, kMissionNone);
  EXPECT_EQ(vmp->Queue().GetCount(), 1);
  // The delay holds the vCity answer back so quanguo is still the current mission when checked.
  ASSERT_TRUE(map.AddFault("vCity:delay=1500x1", nullptr));
  ASSERT_EQ(vmp->Command(212, nullptr, nullptr), 1);
  EXPECT_EQ(vmp->GetCurrentMission().m_strName, CVString(u"quanguo"));
  // 206 cancels the running download.
  ASSERT_EQ(Cmd(206, 1), 1);
  EXPECT_EQ(vmp->GetCurrentMission().m_nType, kMissionNone);
  // Cancelling pauses record 1 rather than dropping it.
  EXPECT_EQ(Rec(1).m_local.m_nStatus, kUserdatPaused);

  // 207 of a province removes its cities with their files.
  ASSERT_EQ(Cmd(211, 0), 1);
  ASSERT_EQ(Cmd(202, 25), 1);
  // Province 25 adds its cities as waiting records while 211 holds the queue.
  EXPECT_EQ(Rec(191).m_local.m_nStatus, kUserdatWaiting);
  EXPECT_EQ(Rec(307).m_local.m_nStatus, kUserdatWaiting);
  WriteBytes(dir / "vmp/langfang.dat_seg", "x");
  log.Take();
  ASSERT_EQ(Cmd(207, 25), 1);
  EXPECT_EQ(Rec(191).m_local.m_nId, 0u);
  EXPECT_EQ(Rec(264).m_local.m_nId, 0u);
  // The partial file goes with the city records, and one 0/25 message reports the province.
  EXPECT_FALSE(fs::exists(dir / "vmp/langfang.dat_seg"));
  EXPECT_EQ(vmp->Queue().GetCount(), 0);
  EXPECT_EQ(Signed(log.Take()), std::vector<std::string>{"0/25"});

  // 214 by reason, 213 by mode.
  struct Case {
    // Each case rebuilds record 332 in the from state under a held queue, runs one command, and
    // expects the to state plus one 0/-1 message. A complete record stays complete under 213 mode
    // 0.
    int command, value, from, to;
  } cases[] = {{214, 1, kUserdatWaiting, kCityPausedReason1}, {214, 2, kUserdatLoading, kCityWriteError},
               {214, 9, kUserdatWaiting, kUserdatPaused},     {213, 2, kCityPausedReason1, kUserdatWaiting},
               {213, 3, kCityNetworkError, kUserdatWaiting},  {213, 0, kUserdatPaused, kUserdatWaiting},
               {213, 0, kUserdatComplete, kUserdatComplete}};
  for (const Case& c : cases) {
    ASSERT_EQ(Cmd(211, 0), 1);
    {
      _zerva_vi::CVMutexLock lock(config.m_userdat.GetLock());
      config.m_userdat.Remove(332, 0);
    }
    AddRecord(332, u"tianjin", c.from);
    log.Take();
    ASSERT_EQ(Cmd(c.command, c.value), 1);
    EXPECT_EQ(Rec(332).m_local.m_nStatus, c.to) << c.command << " " << c.value;
    EXPECT_EQ(Signed(log.Take()), std::vector<std::string>{"0/-1"});
  }
  // 213 mode 1 starts the flagged update.
  ASSERT_EQ(Cmd(211, 0), 1);
  // Record 131 still carries the flag set by 203, with server version 9.
  ASSERT_EQ(Cmd(213, 1), 1);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kUserdatWaiting);
  EXPECT_EQ(Rec(131).m_local.m_nVersion, 9);
  EXPECT_EQ(Rec(131).m_local.m_nUpdate, 0);

  // 209 removes everything and empties the wifi log.
  WriteBytes(dir / "vmp/beijing.dat", "x");
  log.Take();
  ASSERT_EQ(vmp->Command(209, nullptr, nullptr), 1);
  // Every record is gone and the package file deleted, with one 0/0 message.
  EXPECT_EQ(config.m_userdat.GetRecords().GetSize(), 0);
  EXPECT_FALSE(fs::exists(dir / "vmp/beijing.dat"));
  EXPECT_EQ(Signed(log.Take()), std::vector<std::string>{"0/0"});
}

TEST_F(OfflineTest, ScanChecksSamplesAndImports) {
  Start();
  ASSERT_TRUE(Idle());
  const std::string pkg = Package();
  ASSERT_GT(pkg.size(), 1048576u + 32);
  // A flipped byte inside the middle sample: damaged, deleted with the flag.
  std::string bad = pkg;
  bad[pkg.size() / 2 + 100] ^= 0x40;
  WriteBytes(dir / "vmp/x.dat_svc", bad);
  AddRecord(131, u"beijing", kUserdatLoading);
  DataLog log;
  log.Take();
  tagMapCityPair scan{0, 1};
  // The damaged file marks record 131 damaged although it is named x, not beijing; the scan
  // answers 0 and posts 0/131.
  EXPECT_EQ(vmp->Command(210, &scan, nullptr), 0);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kCityDamaged);
  EXPECT_FALSE(fs::exists(dir / "vmp/x.dat_svc"));
  EXPECT_EQ(Signed(log.Take()), std::vector<std::string>{"0/131"});
  // A byte outside the samples is not seen.
  std::string unseen = pkg;
  // Offset 32 + 204800 + 10 = 204842 lies outside every sampled block, so this copy passes and
  // completes 131.
  unseen[32 + 204800 + 10] ^= 0x40;
  WriteBytes(dir / "vmp/y.dat_svc", unseen);
  EXPECT_EQ(vmp->Command(210, &scan, nullptr), 1);
  EXPECT_EQ(Rec(131).m_local.m_nStatus, kUserdatComplete);

  // Import mode: the import folder, then the package folder.
  WriteBytes(dir / "import/a.dat_svc", pkg);
  WriteBytes(dir / "import/b.dat_svc", "too short");
  log.Take();
  tagMapCityPair import{1, 0};
  EXPECT_EQ(vmp->Command(210, &import, nullptr), 1);
  // a is moved into the package folder as beijing.dat; b, too short, stays in the import folder.
  EXPECT_EQ(Signed(log.Take()), (std::vector<std::string>{"101/2", "102/1", "6/1"}));
  EXPECT_TRUE(fs::exists(dir / "import/b.dat_svc"));
  EXPECT_FALSE(fs::exists(dir / "import/a.dat_svc"));
  EXPECT_EQ(ReadBytes(dir / "vmp/beijing.dat"), pkg);
}

TEST_F(OfflineTest, UnsafePackageNamesAreNeverTouched) {
  Start();
  ASSERT_TRUE(Idle());
  fs::create_directories(dir / "outside");
  WriteBytes(dir / "outside/evil.dat", "keep");
  CZVDCUserdatRecord r;
  r.m_local.m_nId = 131;
  // This name climbs out of the package folder. Resume (204) and removal (207) must fetch nothing
  // for it and leave outside/evil.dat as it was, and no tile is read through it.
  r.m_local.m_strP = u"../outside/evil";
  r.m_local.m_nStatus = kUserdatPaused;
  {
    _zerva_vi::CVMutexLock lock(config.m_userdat.GetLock());
    config.m_userdat.GetRecords().Add(r);
  }
  Cmd(204, 131);
  Cmd(207, 131);
  EXPECT_EQ(Kind("vCity").size(), 0u);
  EXPECT_EQ(ReadBytes(dir / "outside/evil.dat"), "keep");
  CVRect tile;
  tile.SetRect(12958175, 4826000, 12959199, 4824976);
  EXPECT_EQ(vmp->ReadTile(16, tile, 1), nullptr);
}

TEST_F(OfflineTest, APackageTileWinsOverTheTempStore) {
  ASSERT_EQ(config.Init(W(dir / "cfg"), W(dir / "style"), W(dir / "vmp"), W(dir / "tmp")), 1);
  WriteBytes(dir / "vmp/beijing.dat", Package());
  AddRecord(131, u"beijing", kUserdatComplete);
  CVRect view;
  // A one-unit rect at the point, so the first enumerated tile is the one holding it.
  view.SetRect(12958175, 4825923 + 1, 12958175 + 1, 4825923);
  CVArray<CZVDBID> ids;
  ASSERT_EQ(EnumerateVectorTiles(16, &view, ids, 0, 0, 0, nullptr), 1);
  const CZVDBID id = ids[0];
  {
    // The temp store holds the same tile as an empty one.
    IVInterface* p = nullptr;
    ASSERT_EQ(_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent),
                                                             CVString(kDataStorageSqliteIID), &p), 0);
    auto* store = static_cast<IVDataStorageInterface*>(p);
    ASSERT_EQ(store->Open(W(dir / "tmp/"), CVString(u"DTTempdat"), CVString(u"fifo"), -1, -1, 50 << 20), 1);
    CVString key;
    id.GetVectorGroupKey(key);
    const uint8_t zero = 0;
    // Stores the tile's key with a single zero byte, which reads back as an empty tile.
    store->SetData(key, &zero, 1);
    store->Commit();
    store->Release();
  }
  CZVMDDataset data;
  // Init on the same folders opens the temp store written above alongside the package.
  ASSERT_EQ(data.Init(W(dir / "cfg"), W(dir / "vmp"), W(dir / "tmp"), CVString(), W(dir / "import"), &config,
                      &buffer, 64, 64, -1, -1, 50 << 20), 1);
  CZVDBEntiy* stored = data.TempStore().ReadTile(&id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->m_nEmpty, 1u);
  _zerva_vi::VDelete(stored);
  // GetEntity takes the package's tile, which has data, over the empty one in the temp store.
  CZVDBEntiy* e = data.GetEntity(id, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_nEmpty, 0u);
}

}  // namespace
