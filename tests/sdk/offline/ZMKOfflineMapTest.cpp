// The public offline map class over the shared manager and a fake map
// control; the import runs for real over a private Documents folder, its
// messages travel through the engine's message loop.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/reachability/Reachability.h"
#include "sdk/offline/ZMKOfflineMap.h"
#include "tests/sdk/offline/FakeOfflineControl.h"

namespace fs = std::filesystem;
using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;

namespace {

// Tests ZMKOfflineMap against LocalMap with a FakeControl supplied through setMapControlSource, so
// no real engine is involved. City builds city bundles. Downloads and Record load them into the
// fake as the download list and as the single record that lookups return. States collects every
// delegate callback as a (type, state) pair, and Take drains the collection between steps. SetUp
// installs the control and disk-space sources before it constructs the offline object. TearDown
// destroys that object before it releases the shared LocalMap instance and clears the sources.
CVString Key16(const char16_t* s) { return CVString(s); }

// The bundle carries "svr_size" 777 only when up is nonzero, and the update tests expect exactly
// that serversize. Every city shares one Mercator point, which the update-info test converts to
// latitude and longitude.
CVBundle City(int id, int status, int size, int ratio, int up) {
  CVBundle b;
  b.SetInt(Key16(u"id"), id);
  b.SetString(Key16(u"name"), Key16(u"C"));
  b.SetInt(Key16(u"status"), status);
  b.SetInt(Key16(u"size"), size);
  b.SetInt(Key16(u"ratio"), ratio);
  b.SetInt(Key16(u"x"), 12958160);
  b.SetInt(Key16(u"y"), 4825923);
  b.SetInt(Key16(u"up"), up);
  if (up) b.SetInt(Key16(u"svr_size"), 777);
  return b;
}

// responds returns true for every selector, so every callback is recorded.
class States : public ZMKOfflineMapDelegate {
 public:
  bool responds(Selector) const override { return true; }
  void onGetOfflineMapState(int type, int state) override { calls.emplace_back(type, state); }
  // Swapping with an empty vector clears calls, so each check sees only the callbacks since the
  // previous Take.
  std::vector<std::pair<int, int>> Take() {
    std::vector<std::pair<int, int>> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::pair<int, int>> calls;
};

using Calls = std::vector<std::pair<int, int>>;

class ZMKOfflineMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    Reachability::Reset();
    // The lambda reads withControl on every call, so setting it to false later in a test makes all
    // following lookups find no control.
    LocalMap::setMapControlSource([this] { return withControl ? &control : nullptr; });
    // Reports 1 GiB free, so disk space never blocks a start.
    LocalMap::setDiskSpaceSource([] { return int64_t(1) << 30; });
    offline = std::make_unique<ZMKOfflineMap>();
    offline->delegate = states;
  }
  void TearDown() override {
    // The offline object goes first, while the shared LocalMap it uses still exists.
    offline.reset();
    LocalMap::releaseLocalMapInstance();
    LocalMap::setMapControlSource(nullptr);
    LocalMap::setDiskSpaceSource(nullptr);
    Reachability::Reset();
  }
  // Replaces the fake's whole list; only the cities passed here are under "dataset".
  void Downloads(std::vector<CVBundle> cities) {
    CVBundleArray set;
    for (CVBundle& c : cities) set.Add(c);
    control.list = CVBundle();
    control.list.SetBundleArray(Key16(u"dataset"), set);
  }
  // The record lookup answers for recordId only, so the id is copied from the bundle.
  void Record(const CVBundle& city) {
    control.recordId = city.GetInt(Key16(u"id"));
    control.record = city;
  }

  FakeControl control;
  bool withControl = true;
  std::shared_ptr<States> states = std::make_shared<States>();
  std::unique_ptr<ZMKOfflineMap> offline;
};

// City 1 has status 2 (waiting) and city 2 has status 4 (finished), so both starts are refused.
// Unknown city 9 is added. Paused city 3 resumes. City 4 has status 6 and is refused while
// unreachable, then accepted on WiFi.
TEST_F(ZMKOfflineMapTest, StartAddsNewCitiesAndResumesOnlyPausedOrReachable) {
  Downloads({City(1, 2, 10, 0, 0), City(2, 4, 10, 100, 0), City(3, 3, 10, 5, 0), City(4, 6, 10, 5, 0)});
  EXPECT_TRUE(offline->start(9));
  EXPECT_FALSE(offline->start(1));  // waiting
  EXPECT_FALSE(offline->start(2));  // finished
  EXPECT_EQ(control.calls, std::vector<std::string>{"add 9"});
  Record(City(3, 3, 10, 5, 0));
  EXPECT_TRUE(offline->start(3));
  Record(City(4, 6, 10, 5, 0));
  Reachability::SetStatus(NotReachable);
  EXPECT_FALSE(offline->start(4));
  Reachability::SetStatus(ReachableViaWiFi);
  EXPECT_TRUE(offline->start(4));
  EXPECT_EQ(control.calls, (std::vector<std::string>{"add 9", "start 3 0 0", "start 4 0 0"}));
  EXPECT_TRUE(offline->pause(4));
  EXPECT_TRUE(offline->update(4));
  EXPECT_TRUE(offline->remove(4));
  EXPECT_EQ(control.calls.back(), "remove 4 0");
}

TEST_F(ZMKOfflineMapTest, UpdateInfoCountsDownloadedBytes) {
  Downloads({City(131, 1, 50000000, 40, 0)});
  Record(City(131, 1, 50000000, 40, 0));
  auto one = offline->getUpdateInfo(131);
  ASSERT_NE(one, nullptr);
  // The size counts the downloaded bytes: 50000000 * 40 / 100 = 20000000.
  EXPECT_EQ(one->size, 20000000);
  EXPECT_EQ(one->serversize, 50000000);
  EXPECT_EQ(one->ratio, 40);
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{12958160, 4825923});
  EXPECT_DOUBLE_EQ(one->pt.latitude, ll.y);
  EXPECT_DOUBLE_EQ(one->pt.longitude, ll.x);
  auto all = offline->getAllUpdateInfo();
  ASSERT_TRUE(all && all->size() == 1);
  // The list reports the full size and no server size while no update is pending.
  EXPECT_EQ((*all)[0]->size, 50000000);
  EXPECT_EQ((*all)[0]->serversize, 0);
  Record(City(131, 4, 50000000, 100, 0));
  EXPECT_EQ(offline->getUpdateInfo(131)->size, 50000000);
  EXPECT_EQ(offline->getUpdateInfo(5), nullptr);
  // With an update pending the list gives the update's size and status.
  Downloads({City(131, 4, 50000000, 100, 1)});
  // up=1 makes the list report svr_size (777) as serversize, with status 10.
  all = offline->getAllUpdateInfo();
  EXPECT_EQ((*all)[0]->serversize, 777);
  EXPECT_EQ((*all)[0]->status, 10);
  EXPECT_TRUE((*all)[0]->update);
}

// Each case feeds one engine code straight into onAppDataOK and checks the states it produces. A
// packed argument carries a sub-code in its high 16 bits. For example, code 8 with (7 << 16) | 55
// reports city 7.
TEST_F(ZMKOfflineMapTest, ManagerEventsBecomeStates) {
  std::shared_ptr<LocalMap> map = LocalMap::getLocalMapInstance();
  Downloads({City(5, 4, 10, 100, 1), City(6, 4, 10, 100, 0), City(7, 3, 10, 5, 1)});
  struct Case {
    int code;
    int arg;
    int failed;
    Calls calls;
  } cases[] = {
      {0, 131, 0, {{0, 131}}},
      {8, (7 << 16) | 55, 0, {{0, 7}}},
      {3, (2 << 16) | 0x105, 0, {{2, 5}}},
      {3, (3 << 16) | 0, 0, {}},   // end of unpacking: swallowed
      {10, 0, 0, {}},              // network error: nobody
      {4, 1, 0, {{4, 7}}},         // the later of two cities with an update
      {4, -1, 0, {}},
      {6, 2, 0, {{3, 0}, {5, 2}}},
      {6, 1, 2, {{3, 2}, {5, 1}}},
  };
  for (const Case& c : cases) {
    // The count of failed unpackings shapes the final report. With 2 failures the answer is {3,
    // 2}, then {5, 1} instead of {5, 2}.
    map->localMapImport->errUnzipfileCount = c.failed;
    map->onAppDataOK(c.code, c.arg);
    EXPECT_EQ(states->Take(), c.calls) << c.code << " " << c.arg;
  }
  // Failures are answered with keep unless scan asked to delete.
  EXPECT_EQ(map->localMapImport->threadState.load(), 6);
  // The import question is answered yes at once.
  map->onAppDataOK(3, (1 << 16) | 2);
  EXPECT_EQ(map->localMapImport->threadState.load(), 3);
  EXPECT_EQ(states->Take(), (Calls{{1, 2}}));
}

// The province bundle has size 0, yet its record reports 30, the sum of its children A (10) and B
// (20).
TEST_F(ZMKOfflineMapTest, ListsBecomeSearchRecords) {
  CVBundle a, b, province;
  for (auto [bundle, id, name, size, cty] : {std::tuple{&a, 1, u"A", 10, 2}, std::tuple{&b, 2, u"B", 20, 2},
                                             std::tuple{&province, 30, u"P", 0, 1}}) {
    bundle->SetInt(Key16(u"id"), id);
    bundle->SetString(Key16(u"name"), Key16(name));
    bundle->SetInt(Key16(u"size"), size);
    bundle->SetInt(Key16(u"cty"), cty);
  }
  CVBundleArray children, top;
  children.Add(a);
  children.Add(b);
  province.SetBundleArray(Key16(u"child"), children);
  top.Add(province);
  top.Add(a);
  control.directory.SetBundleArray(Key16(u"dataset"), top);
  // Both the directory listing and a search build the same records: three children, led by the
  // whole-province entry, which takes the province id and type 3.
  for (auto list : {offline->getOfflineCityList(), offline->searchCity("P")}) {
    ASSERT_TRUE(list && list->size() == 2);
    const ZMKOLSearchRecord& p = *(*list)[0];
    EXPECT_EQ(p.size, 30);
    EXPECT_EQ(p.cityType, 1);
    ASSERT_EQ(p.childCities.size(), 3u);
    EXPECT_EQ(p.childCities[0]->cityName, "全省地图");
    EXPECT_EQ(p.childCities[0]->cityID, 30);
    EXPECT_EQ(p.childCities[0]->cityType, 3);
    EXPECT_EQ(p.childCities[2]->cityName, "B");
    EXPECT_TRUE((*list)[1]->childCities.empty());
  }
  ASSERT_TRUE(offline->getHotCityList());
  // With no control the city list is empty but not null, while the hot list and update info are
  // null.
  withControl = false;
  auto none = offline->getOfflineCityList();
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(offline->getHotCityList(), nullptr);
  EXPECT_EQ(offline->getAllUpdateInfo(), nullptr);
}

TEST_F(ZMKOfflineMapTest, ScanImportsThroughTheMessageLoop) {
  const fs::path fixtures = fs::path(ZERVA_FIXTURES) / "offline_zip";
  std::shared_ptr<LocalMap> map = LocalMap::getLocalMapInstance();
  // The engine announces the packages it took over.
  control.onImport = [] { _zerva_vi::CVMsg::PostMessage(65289, 6, 1, nullptr); };
  struct Case {
    std::vector<const char*> archives;
    bool deleteFailed;
    Calls calls;
    bool lowArchiveLeft;
  } cases[] = {
      {{"h_131.zip"}, false, {{1, 1}, {2, 1}, {3, 0}, {5, 1}}, false},
      {{"h_131.zip", "l_only.zip"}, false, {{1, 2}, {2, 1}, {3, 1}, {5, 1}}, true},
      {{"h_131.zip", "l_only.zip"}, true, {{1, 2}, {2, 1}, {3, 1}, {5, 1}}, false},
  };
  for (const Case& c : cases) {
    // The trace label is archive count * 10 + deleteFailed. For example, 21 marks two archives
    // with deletion on.
    SCOPED_TRACE(c.archives.size() * 10 + c.deleteFailed);
    // Each case gets a fresh Documents folder, so files left by one case cannot reach the next.
    char tmpl[] = "/tmp/zmk_offline_scan.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path documents = fs::path(tmpl) / "Documents";
    fs::create_directories(documents);
    for (const char* a : c.archives) fs::copy_file(fixtures / a, documents / a);
    LocalMapImport::Hooks hooks;
    hooks.documents = [documents] { return documents.string(); };
    hooks.screenScale = [] { return 2.0; };
    map->localMapImport->setHooks(hooks);

    // The importer's half-second polls wait on this clock. Advancing it only when a sleeper is
    // present lets each poll finish without real waiting.
    ManualClock clock;
    ScopedClock use(clock);
    EXPECT_FALSE(offline->scan(c.deleteFailed));
    // Pump the main loop; move the clock whenever the importer polls.
    for (int turn = 0; turn < 400 && states->calls.size() < c.calls.size(); ++turn) {
      RunLoop::Main().RunUntil([&] { return states->calls.size() >= c.calls.size(); },
                               std::chrono::milliseconds(10));
      if (clock.Sleepers() > 0) clock.Advance(std::chrono::milliseconds(500));
    }
    // Keeps advancing until the import thread reports state 0, because files may still be moving
    // after the last callback.
    for (int turn = 0; turn < 400 && map->localMapImport->threadState.load() != 0; ++turn) {
      if (clock.Sleepers() > 0) clock.Advance(std::chrono::milliseconds(500));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Waiting for the imports before checking files avoids racing the importer's file moves.
    map->localMapImport->waitForImports();
    EXPECT_EQ(states->Take(), c.calls);
    EXPECT_TRUE(fs::exists(documents / "ZervaMap/vmp/h/131.dat_svc"));
    EXPECT_FALSE(fs::exists(documents / "h_131.zip"));
    // The low-resolution archive stays unless scan was asked to delete failed archives.
    EXPECT_EQ(fs::exists(documents / "l_only.zip"), c.lowArchiveLeft);
    fs::remove_all(tmpl);
  }
}

}  // namespace
