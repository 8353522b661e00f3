// Offline city maps end to end: the public class over the shared manager,
// the map control the SDK makes first (real data engine and style engine),
// the local map service on a loopback port, and the engine's messages
// carried by the main loop to LocalMapEngine.
//
// The engine's HTTP client and threads run on wall time (a test clock would
// fire their time-outs), so these tests use the system clock and wait on
// conditions with generous limits; the importer's half-second polls cost
// about a second per import.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/offline/ZMKOfflineMap.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/MapService.h"

namespace fs = std::filesystem;
using _zerva_framework::CVMapControl;
using _zerva_vi::CVString;

namespace {

using Calls = std::vector<std::pair<int, int>>;

class States : public ZMKOfflineMapDelegate {
 public:
  bool responds(Selector) const override { return true; }
  void onGetOfflineMapState(int type, int state) override { calls.emplace_back(type, state); }
  Calls OfType(int type) const {
    Calls out;
    for (const auto& c : calls)
      if (c.first == type) out.push_back(c);
    return out;
  }
  Calls calls;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A zip archive of stored entries; a name ending in '/' is a folder.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body, central;
  for (const auto& [name, data] : entries) {
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    const uint32_t offset = uint32_t(body.size());
    Put32(body, 0x04034B50);
    for (uint32_t v : {20u, 0u, 0u, 0u, 0u}) Put16(body, v);  // version, flags, method, time, date
    Put32(body, crc);
    Put32(body, uint32_t(data.size()));
    Put32(body, uint32_t(data.size()));
    Put16(body, uint32_t(name.size()));
    Put16(body, 0);
    body += name + data;
    Put32(central, 0x02014B50);
    for (uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) Put16(central, v);
    Put32(central, crc);
    Put32(central, uint32_t(data.size()));
    Put32(central, uint32_t(data.size()));
    Put16(central, uint32_t(name.size()));
    for (uint32_t v : {0u, 0u, 0u, 0u}) Put16(central, v);  // extra, comment, disk, internal
    Put32(central, 0);
    Put32(central, offset);
    central += name;
  }
  std::string out = body + central;
  Put32(out, 0x06054B50);
  for (uint32_t v : {0u, 0u, uint32_t(entries.size()), uint32_t(entries.size())}) Put16(out, v);
  Put32(out, uint32_t(central.size()));
  Put32(out, uint32_t(body.size()));
  Put16(out, 0);
  return out;
}

class OfflineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    using _zerva_vi::CVComponentRegistry;
    CVComponentRegistry::Init();
    CVComponentRegistry::Register(CVString(_zerva_framework::kDataStorageComponent),
                                  &_zerva_framework::CVDataStorage::CreateInstance);
    CVComponentRegistry::Register(CVString(_zerva_framework::CVHttpClientPool::ComponentName()),
                                  &_zerva_framework::CVHttpClientPool::CreateComponent);
    CVComponentRegistry::Register(CVString(_zerva_framework::kCommonMemCacheComponent),
                                  &_zerva_framework::CVCommonMemCacheEngine::CreateComponent);
    // What the app's start-up installs: the data engine the first control makes.
    CVMapControl::SetDataEngineCreator(&_zerva_framework::CZVDEQuery::CreateComponent);
    ZMMapViewManager::sharedInstance()->ResetForTesting();

    std::string why;
    ASSERT_TRUE(service.Load(ZERVA_MAP_DATA_DIR, &why)) << why;
    service.Attach(server);
    ASSERT_TRUE(server.Start());
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenScale = 2;
    s.mapServiceHost = "http://" + server.HostPort();
    s.rangeProxyHost = s.mapServiceHost;
    Settings::Set(s);
    docs = Settings::Get().documentsPath;

    // Style files, the city directory and the versions the service
    // announces, where the start-up install puts them: only the version
    // check runs.
    fs::create_directories(docs + "/cfg/a");
    fs::create_directories(docs + "/cfg/h");
    for (const char* f : {"ResPack.rs", "mapstyle.sty", "trafficstyle.sty", "satellitestyle.sty"})
      fs::copy_file(std::string(ZERVA_MAP_BUNDLE) + "/files/" + f, docs + "/cfg/a/" + f);
    for (const char* f : {"DVDirectory.cfg", "DVHotcity.cfg"})
      fs::copy_file(std::string(ZERVA_MAP_DATA_DIR) + "/" + f, docs + "/cfg/h/" + f);
    WriteFile(docs + "/cfg/h/DVVersion.cfg",
              "{\"d\":20261201,\"note\":0,\"maps\":1,\"itss\":1,\"doms\":1,\"c\":2,\"v_rsc\":1,\"h\":2}");
    _zerva_vi::CVHttpClient::StartService();
    LocalMap::setDiskSpaceSource([] { return int64_t(1) << 32; });
    Open();
  }

  void TearDown() override {
    if (std::shared_ptr<LocalMap> map = LocalMap::getLocalMapInstance()) {
      map->localMapImport->waitForImports();
      map->waitForHandOver();
    }
    offline.reset();
    LocalMap::releaseLocalMapInstance();
    CloseControl();
    server.Stop();
    _zerva_vi::CVHttpClient::StopService();
    // Delivered, not discarded: a message record is freed when delivered.
    while (RunLoop::Main().RunPending() > 0) {
    }
    RunLoop::Main().DiscardAll();
    LocalMap::setDiskSpaceSource(nullptr);
    Settings::Reload();
  }

  void Open() {
    states = std::make_shared<States>();
    offline = std::make_unique<ZMKOfflineMap>();
    offline->delegate = states;
  }

  // The app going away: the offline object and the one control the SDK
  // made; the data engine goes with the last control.
  void CloseControl() {
    ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
    if (_zerva_framework::IVMapbaseInterface* c = manager->firstMapControl()) {
      while (RunLoop::Main().RunPending() > 0) {
      }
      c->Release();
      manager->setFirstMapControl(nullptr);
    }
    EXPECT_EQ(CVMapControl::GetControlCount(), 0);
  }

  // Pumps the main loop until done() holds (wall time: the engine's threads
  // need it).
  bool PumpUntil(const std::function<bool()>& done, int seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      RunLoop::Main().RunUntil(done, std::chrono::milliseconds(50));
    }
    return true;
  }

  int Status(int city) {
    auto e = offline->getUpdateInfo(city);
    return e ? e->status : -1;
  }

  std::string Package() { return ReadFile(std::string(ZERVA_MAP_DATA_DIR) + "/131.dat"); }

  TempDir dir;
  mapservice::MapService service;
  testserver::TestServer server;
  std::string docs;
  std::shared_ptr<States> states;
  std::unique_ptr<ZMKOfflineMap> offline;
};

TEST_F(OfflineServiceTest, DownloadsACityAndLearnsOfItsUpdate) {
  const std::string package = docs + "/vmp/h/beijing.dat";
  // The service holds the first package request back while the user pauses.
  ASSERT_TRUE(service.AddFault("vCity:delay=3000x1", nullptr));
  ASSERT_TRUE(offline->start(131));
  // Waiting or loading now: a second start is refused.
  EXPECT_FALSE(offline->start(131));
  ASSERT_TRUE(offline->pause(131));
  EXPECT_EQ(Status(131), 3);
  EXPECT_TRUE(offline->start(131));  // paused: goes on
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(package) && Status(131) == 4; })) << Status(131);
  EXPECT_EQ(ReadFile(package), Package());
  EXPECT_FALSE(fs::exists(package + "_svc"));
  // Progress and state changes reached the delegate as the city's state.
  ASSERT_FALSE(states->calls.empty());
  for (const auto& c : states->calls) EXPECT_EQ(c, std::make_pair(0, 131));
  auto all = offline->getAllUpdateInfo();
  ASSERT_TRUE(all && all->size() == 1);
  EXPECT_EQ((*all)[0]->status, 4);
  EXPECT_EQ((*all)[0]->ratio, 100);
  EXPECT_FALSE((*all)[0]->update);
  EXPECT_FALSE(offline->start(131));  // finished
  // Every call above found the one control the SDK made (CloseControl
  // checks that a single release ends it).
  EXPECT_EQ(CVMapControl::GetControlCount(), 1);

  // The next start of the app meets a newer package on the service.
  offline.reset();
  CloseControl();
  ASSERT_TRUE(service.AddFault("vVer:bump=1", nullptr));
  Open();
  // Its offline screen lists the downloaded cities: the first control and
  // the data engine are made, and the engine checks the versions.
  all = offline->getAllUpdateInfo();
  ASSERT_TRUE(all && all->size() == 1);
  ASSERT_TRUE(PumpUntil([&] { return !states->OfType(4).empty(); }));
  EXPECT_EQ(states->OfType(4), (Calls{{4, 131}}));
  all = offline->getAllUpdateInfo();
  ASSERT_TRUE(all && all->size() == 1);
  EXPECT_TRUE((*all)[0]->update);
  EXPECT_EQ((*all)[0]->status, 10);
  EXPECT_EQ(ReadFile(package), Package());

  // The user takes the update, then removes the city.
  const size_t before = states->calls.size();
  ASSERT_TRUE(offline->update(131));
  // The update starts on the engine's thread: until then the city still
  // reads as finished, so its state changes and the package written anew are
  // waited for too.
  const std::string fresh = Package();
  ASSERT_TRUE(PumpUntil([&] {
    auto e = offline->getUpdateInfo(131);
    return states->OfType(0).size() > before && e && e->status == 4 && !e->update && ReadFile(package) == fresh;
  }));
  ASSERT_TRUE(offline->remove(131));
  EXPECT_FALSE(fs::exists(package));
  EXPECT_EQ(offline->getUpdateInfo(131), nullptr);
}

TEST_F(OfflineServiceTest, ListsComeFromTheEnginesCityDirectory) {
  auto all = offline->getOfflineCityList();
  ASSERT_TRUE(all && all->size() == 1);
  EXPECT_EQ((*all)[0]->cityName, "全国");
  auto hot = offline->getHotCityList();
  ASSERT_TRUE(hot && hot->size() == 2);
  EXPECT_EQ((*hot)[0]->cityID, 131);
  EXPECT_EQ((*hot)[0]->cityName, "北京市");
  // The size of the package the service serves.
  EXPECT_EQ((*hot)[0]->size, Package().size());
  auto found = offline->searchCity("北京");
  ASSERT_TRUE(found && found->size() == 1);
  EXPECT_EQ((*found)[0]->cityID, 131);
  EXPECT_EQ((*found)[0]->cityType, 2);
  // A province lists the whole-province entry before its cities.
  found = offline->searchCity("hebei");
  ASSERT_TRUE(found && found->size() == 1);
  const ZMKOLSearchRecord& province = *(*found)[0];
  EXPECT_EQ(province.cityID, 25);
  EXPECT_EQ(province.cityType, 1);
  ASSERT_EQ(province.childCities.size(), 4u);
  EXPECT_EQ(province.childCities[0]->cityName, "全省地图");
  EXPECT_EQ(province.childCities[0]->cityID, 25);
  EXPECT_EQ(province.childCities[0]->cityType, 3);
  EXPECT_EQ(province.childCities[1]->cityName, "廊坊市");
  // Nothing downloaded yet.
  EXPECT_EQ(offline->getAllUpdateInfo(), nullptr);
  EXPECT_EQ(offline->getUpdateInfo(131), nullptr);
}

TEST_F(OfflineServiceTest, ImportsAPackageArchiveFromDocuments) {
  WriteFile(docs + "/131.zip", StoredZip({{"ZervaMap/vmp/h/", ""}, {"ZervaMap/vmp/h/131.dat_svc", Package()}}));
  ASSERT_EQ(CVMapControl::GetFirstControl(), nullptr);
  EXPECT_FALSE(offline->scan(false));
  // Made on the main thread, not by the import thread.
  EXPECT_NE(CVMapControl::GetFirstControl(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !states->OfType(5).empty(); }));
  EXPECT_EQ(states->calls, (Calls{{1, 1}, {2, 1}, {3, 0}, {5, 1}}));
  EXPECT_FALSE(fs::exists(docs + "/131.zip"));
  EXPECT_FALSE(fs::exists(docs + "/ZervaMap/vmp/h/131.dat_svc"));
  EXPECT_EQ(ReadFile(docs + "/vmp/h/beijing.dat"), Package());
  EXPECT_EQ(Status(131), 4);
  // Nothing was downloaded.
  for (const auto& r : server.Requests()) EXPECT_EQ(r.target.find("qt=vCity"), std::string::npos) << r.target;
}

}  // namespace
