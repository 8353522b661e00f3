// The offline map manager over a map control whose offline operations are
// recorded and answered from canned bundles.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/offline/LocalMap.h"
#include "platform/foundation/RunLoop.h"
#include "tests/sdk/offline/FakeOfflineControl.h"

using _zerva_vi::CVBundle;
using _zerva_vi::CVBundleArray;
using _zerva_vi::CVString;

namespace {

// Shorthand for building bundle keys from UTF-16 literals.
CVString K(const char16_t* s) { return CVString(s); }

// A null name leaves the key unset; the listing test expects such entries to be skipped.
CVBundle Entry(int id, const char16_t* name, int size, int cty) {
  CVBundle b;
  b.SetInt(K(u"id"), id);
  if (name) b.SetString(K(u"name"), CVString(name));
  b.SetInt(K(u"size"), size);
  b.SetInt(K(u"cty"), cty);
  return b;
}

class Recorder : public LocalMapDelegate {
 public:
  // Answering true for every selector lets each callback through, and each one records a tag
  // string.
  bool responds(Selector) const override { return true; }
  void onGetUpdateResult(int id) override { calls.push_back("update " + std::to_string(id)); }
  void onGetNetwordErrorResult() override { calls.push_back("network"); }
  void onGetDiskSpaceLackResult() override { calls.push_back("disk"); }
  void onGetCountOfImportMapZipFile(int n) override { calls.push_back("count " + std::to_string(n)); }
  void onGetIndexOfCompressingZipFile(int n) override { calls.push_back("index " + std::to_string(n)); }
  void onGetResultOfCompressOperation(int n) override { calls.push_back("result " + std::to_string(n)); }
  void onGetResultOfLocalMapVersionUpdata(int n) override { calls.push_back("version " + std::to_string(n)); }
  void onGetImportLocalMapResult(int n, int f) override {
    calls.push_back("import " + std::to_string(n) + " " + std::to_string(f));
  }
  // Swapping out the calls lets each case check only what it caused.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};

class LocalMapTest : public ::testing::Test {
 protected:
  // The static sources are installed before the shared instance is taken, and they read
  // withControl and freeBytes, so tests switch them at run time.
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    LocalMap::setMapControlSource([this] { return withControl ? &control : nullptr; });
    LocalMap::setDiskSpaceSource([this] { return freeBytes.load(); });
    map = LocalMap::getLocalMapInstance();
    map->delegate = recorder;
  }
  // The sources are cleared so that they no longer capture this fixture once it is destroyed.
  void TearDown() override {
    map.reset();
    LocalMap::releaseLocalMapInstance();
    LocalMap::setMapControlSource(nullptr);
    LocalMap::setDiskSpaceSource(nullptr);
  }
  // GetOfflineCityInfo answers only for this id; any other id gets 0.
  void Record(int id, int status) {
    control.recordId = id;
    control.record = CVBundle();
    control.record.SetInt(K(u"id"), id);
    control.record.SetInt(K(u"status"), status);
  }

  FakeControl control;
  bool withControl = true;
  std::atomic<int64_t> freeBytes{int64_t(1) << 30};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<LocalMap> map;
};

// Since recordId starts at -100, city 131 has no record until Record is called. Single-city
// commands send (id, 0, 0) and all-city ones (-1, 1, mode).
TEST_F(LocalMapTest, CommandsRefuseBeforeSendingAnything) {
  EXPECT_FALSE(map->add(-1));
  EXPECT_FALSE(map->startAll(4));
  EXPECT_FALSE(map->startAll(-1));
  EXPECT_FALSE(map->stopAll(4));
  EXPECT_FALSE(map->start(131));  // never added
  Record(131, 4);
  EXPECT_FALSE(map->start(131));  // finished
  EXPECT_FALSE(map->stop(131));
  EXPECT_TRUE(control.calls.empty());
  Record(131, 3);
  EXPECT_TRUE(map->start(131));
  EXPECT_TRUE(map->stop(131));
  EXPECT_TRUE(map->add(131));
  EXPECT_TRUE(map->startAll(3));
  EXPECT_TRUE(map->updateAll());
  EXPECT_TRUE(map->removeAll());
  EXPECT_EQ(control.calls, (std::vector<std::string>{"start 131 0 0", "stop 131 0 0", "add 131", "start -1 1 3",
                                                     "update -1 1", "remove -1 1"}));
  withControl = false;
  EXPECT_FALSE(map->add(131));
  EXPECT_FALSE(map->removeAll());
}

// Code 8 takes the city from the upper 16 bits: (7 << 16) | 55 reports update 7. The disk limit
// lies between 3145727 and 3145728 = 3 * 1048576 bytes. Code 6 reports only when the argument or
// the failure count is nonzero.
TEST_F(LocalMapTest, EngineCodesReachTheDelegate) {
  struct Case {
    int code;
    int arg;
    int64_t freeBytes;
    int failed;
    std::vector<std::string> calls;
  } cases[] = {
      {0, -1, 1 << 30, 0, {}},
      {0, 131, 1 << 30, 0, {"update 131"}},
      {8, (7 << 16) | 55, 1 << 30, 0, {"update 7"}},
      {8, -1, 1 << 30, 0, {}},
      {0, 131, 3145727, 0, {"disk"}},
      {8, (7 << 16) | 55, 3145727, 0, {"disk"}},
      {0, 131, 3145728, 0, {"update 131"}},
      // An unreadable volume is not a full one.
      {0, 131, -1, 0, {"update 131"}},
      {3, (2 << 16) | 0x105, 1 << 30, 0, {"index 5"}},
      {3, (1 << 16) | 3, 1 << 30, 0, {"count 3"}},
      {3, 7, 1 << 30, 0, {"count 7"}},
      {3, (3 << 16) | 1, 1 << 30, 0, {"result 1"}},
      {3, (4 << 16) | 1, 1 << 30, 0, {}},
      {4, -1, 1 << 30, 0, {"version -1"}},
      {6, 0, 1 << 30, 0, {}},
      {6, 0, 1 << 30, 2, {"import 0 2"}},
      {6, 3, 1 << 30, 0, {"import 3 0"}},
      {10, 131, 1 << 30, 0, {"network"}},
      {13, 0, 1 << 30, 0, {}},
  };
  for (const Case& c : cases) {
    freeBytes = c.freeBytes;
    // Code 6 reads this failure count as the second import argument.
    map->localMapImport->errUnzipfileCount = c.failed;
    EXPECT_EQ(map->onAppDataOK(c.code, c.arg), 1);
    EXPECT_EQ(recorder->Take(), c.calls) << c.code << " " << c.arg;
  }
  // Through the engine's message: the observer reposts the codes it knows.
  LocalMapEngine engine;
  // Update reposts only codes the observer knows; code 11 and the other message id return 0 and
  // reach no delegate.
  EXPECT_EQ(engine.Update(nullptr, 65289, 10, 131), 1);
  EXPECT_EQ(recorder->Take(), std::vector<std::string>{"network"});
  EXPECT_EQ(engine.Update(nullptr, 65289, 11, 1), 0);
  EXPECT_EQ(engine.Update(nullptr, 39, 0, 0), 0);
  EXPECT_TRUE(recorder->Take().empty());
}

// releaseLocalMapInstance drops only the shared slot, so the next getLocalMapInstance makes a
// distinct manager while the test still holds the old one.
TEST_F(LocalMapTest, AManagerOutlivingItsSuccessorLeavesItTheMessages) {
  // The shared manager is let go while still held; a newer one is made,
  // then the older goes away.
  LocalMap::releaseLocalMapInstance();
  std::shared_ptr<LocalMap> newer = LocalMap::getLocalMapInstance();
  ASSERT_NE(newer, map);
  auto heard = std::make_shared<Recorder>();
  newer->delegate = heard;
  map.reset();
  // Earlier pending work is discarded so only this message's tasks run; the loop drains until
  // nothing is pending.
  RunLoop::Main().DiscardAll();
  _zerva_vi::CVMsg::PostMessage(65289, 10, 131, nullptr);
  while (RunLoop::Main().RunPending() > 0) {
  }
  EXPECT_EQ(heard->Take(), std::vector<std::string>{"network"});
}

// onAppDataOK(12, 0) starts the hand-over, and waitForHandOver blocks until the hand-over thread
// is done. OnRecordImport(1, 0) shows as lastImport 10.
TEST_F(LocalMapTest, AFinishedDownloadIsHandedOverOffTheMainThread) {
  // The control is found and held on the main thread; the hand-over thread
  // only imports and gives the reference back through the main loop.
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::thread::id> askedOn;
  std::thread::id importedOn;
  LocalMap::setMapControlSource([&]() -> _zerva_framework::IVMapbaseInterface* {
    askedOn.push_back(std::this_thread::get_id());
    return withControl ? &control : nullptr;
  });
  control.onImport = [&] { importedOn = std::this_thread::get_id(); };
  RunLoop::Main().DiscardAll();
  map->onAppDataOK(12, 0);
  map->waitForHandOver();
  EXPECT_EQ(control.imports.load(), 1);
  EXPECT_EQ(control.lastImport.load(), 10);
  EXPECT_EQ(askedOn, std::vector<std::thread::id>{mainThread});
  EXPECT_NE(importedOn, mainThread);
  // The release is queued on the main loop, so the reference is still held until that loop runs.
  EXPECT_EQ(control.refs.load(), 1);  // held until the main loop runs
  while (RunLoop::Main().RunPending() > 0) {
  }
  EXPECT_EQ(control.refs.load(), 0);
  EXPECT_EQ(control.releaseThreads, std::vector<std::thread::id>{mainThread});
  withControl = false;
  // Without a control nothing is imported and the reference count is not touched.
  map->onAppDataOK(12, 0);
  map->waitForHandOver();
  EXPECT_EQ(control.imports.load(), 1);
  EXPECT_EQ(control.refs.load(), 0);
}

// The province's size 30 is A's 10 plus B's 20; the nameless child's 5 is skipped. A
// whole-province entry with the province id and cityType 3 comes first.
TEST_F(LocalMapTest, ListsFromTheEngineBundles) {
  CVBundle a = Entry(1, u"A", 10, 2), b = Entry(2, u"B", 20, 2), nameless = Entry(3, nullptr, 5, 2);
  CVBundleArray children;
  children.Add(a);
  children.Add(nameless);
  children.Add(b);
  CVBundle province = Entry(25, u"P", 0, 1);
  province.SetBundleArray(K(u"child"), children);
  CVBundleArray top;
  top.Add(province);
  top.Add(nameless);
  control.directory.SetBundleArray(K(u"dataset"), top);
  std::vector<std::shared_ptr<LocalCityInfo>> all;
  ASSERT_TRUE(map->getAllChineseCityInfo(&all));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->dataSize, 30);
  ASSERT_EQ(all[0]->childCity.size(), 3u);
  EXPECT_EQ(all[0]->childCity[0]->cityName, "全省地图");
  EXPECT_EQ(all[0]->childCity[0]->cityId, 25);
  EXPECT_EQ(all[0]->childCity[0]->dataSize, 30);
  EXPECT_EQ(all[0]->childCity[0]->cityType, 3);
  EXPECT_EQ(all[0]->childCity[1]->cityName, "A");
  EXPECT_EQ(all[0]->childCity[2]->cityName, "B");

  CVBundleArray downloads;
  for (int status : {4, 3}) {
    CVBundle d = Entry(status, u"C", 10, 2);
    d.SetInt(K(u"status"), status);
    d.SetInt(K(u"up"), 1);
    d.SetInt(K(u"svr_size"), 99);
    downloads.Add(d);
  }
  control.list.SetBundleArray(K(u"dataset"), downloads);
  std::vector<std::shared_ptr<LocalMapInfo>> cities;
  ASSERT_TRUE(map->getAllDownLoadCityInfo(&cities));
  ASSERT_EQ(cities.size(), 2u);
  // Status 4 maps to downloadStatus 10 and status 3 to 9; up sets isUpdate and svr_size becomes
  // serverSize, in list order.
  EXPECT_EQ(cities[0]->localData->downloadStatus, 10);
  EXPECT_EQ(cities[1]->localData->downloadStatus, 9);
  EXPECT_EQ(cities[1]->localData->serverSize, 99);
  EXPECT_TRUE(cities[1]->localData->isUpdate);

  // No city at the centre still gives a record.
  std::shared_ptr<ZMOfflineCityInfo> centre = map->getMapCityInfo();
  // QueryCityData returns -1, yet a zeroed record still comes back; only a missing control gives
  // null.
  ASSERT_NE(centre, nullptr);
  EXPECT_EQ(centre->iCityID, 0);
  EXPECT_EQ(centre->level, 0);
  EXPECT_TRUE(centre->cityName.empty());
  withControl = false;
  EXPECT_EQ(map->getMapCityInfo(), nullptr);
  // Without a control the directory listing still reports true while the hot list reports false.
  EXPECT_TRUE(map->getAllChineseCityInfo(&all));
  EXPECT_FALSE(map->getHotCityInfo(&all));
}

}  // namespace
