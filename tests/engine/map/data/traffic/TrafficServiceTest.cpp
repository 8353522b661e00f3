/*
 * Drives the traffic data set, its query layer and its offline city downloads against a scripted
 * local HTTP server, then checks what was sent and what was stored or built. TrafficEnv answers
 * each request by its "qt" parameter, building replies from fields that the tests set before or
 * during an exchange: limit, validity, checkMode, delayMs, events and files. Each fixture builds
 * either a CZVIDDataset through Make or a CZVIDQuery. It then issues requests and waits with Idle
 * or Done until the worker has nothing running or queued. Only then does it inspect the sent
 * requests, the temp stores and the built entities.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVIDDataset.h"
#include "engine/map/data/ZVIDQuery.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tests/engine/map/data/traffic/LiveTestEnv.h"
#include "tests/engine/map/data/traffic/TrafficTestSupport.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestServer.h"

using namespace _zerva_framework;
using namespace ttest;
using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVString;

namespace {

// Views a byte string as the unsigned pointer that StorePackage takes; the pointer is valid only
// while the string lives.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Beijing's tiles at level 14.
constexpr int kX = 790, kY = 294;

// The record the scripted service answers for a tile: two polylines.
Rec TileRecord(int x, int y, int level, std::vector<int> states = {1, 2}, int16_t key = 1, uint32_t version = 1) {
  // The step comes from the traffic level table, and a level with no row (negative) falls back to
  // row 0. The bound therefore always spans exactly one tile: x*step to (x+1)*step across and
  // y*step to (y+1)*step up.
  const int row = TrafficRowOfLevel(level);
  const int32_t step = TrafficLevelRow(row < 0 ? 0 : row).xStep;
  Rec r;
  r.tag1 = 1;
  r.tag2 = 7;
  r.bound = _zerva_vi::CVRect(x * step, (y + 1) * step, (x + 1) * step, y * step);
  // A single version entry, which CZVIDVersionMap::Raise can later make stale in
  // ExpiredOrStaleStatesLeaveNoLines.
  r.versions = {{key, version}};
  Line l = {{0, 0}, {100, 50}, {200, 0}};
  // One copy of the same three-point polyline per state, all under style group 500. The
  // expectations below show each line drawn with style 500 plus its state, so states {1, 3} give
  // 501 and 503.
  std::vector<Line> lines(states.size(), l);
  r.stat = StaticPart({{{500, lines}}});
  // One dynamic element whose states line up with the polylines of the single static element.
  r.dyn = DynamicPart({states});
  return r;
}

// Shared fixture that owns the chain under test and scripts the server. TrafficSwitchFlag is
// global, so it is cleared both before and after every test so that no test sees another's switch.
class TrafficEnv : public LiveEnv {
 protected:
  void SetUp() override {
    LiveEnv::SetUp();
    TrafficSwitchFlag = 0;
  }
  void TearDown() override {
    LiveEnv::TearDown();
    TrafficSwitchFlag = 0;
  }
  // Releases the data set when LiveEnv asks for the chain to be dropped.
  void DropChain() override { data.reset(); }
  void Make() {
    data = std::make_unique<CZVIDDataset>();
    // Temp and offline data live in separate subfolders of the test directory; the offline tests
    // look for partial files under "off".
    const CVString tmp((dir / "tmp").c_str()), off((dir / "off").c_str());
    ASSERT_EQ(data->Init(Cfg(), off, tmp, CVString(), &config, &buffer, 10, 1, 2, 2000, 1 << 20), 1);
  }

  // Every reply allows byte ranges, so a paused download can resume. delayMs holds each reply
  // back, so a test can act while an exchange is still open.
  testserver::Route Answer(const testserver::Request& r) override {
    testserver::Route route;
    const std::string qt = r.QueryParam("qt");
    // The reply is built under mu, so each answer sees one consistent set of the test's settings.
    std::lock_guard<std::mutex> lock(mu);
    route.delayMs = delayMs;
    if (qt == "vtra" || qt == "hisvtra") {
      std::vector<std::string> records;
      // Each key looks like "790_294_14,1,7". Only the part before the first comma is split on
      // '_', giving tile 790, 294 at level 14.
      for (const std::string& key : Split(r.QueryParam("idv"), '|')) {
        const std::vector<std::string> xyl = Split(Split(key, ',')[0], '_');
        // With limit 5 and 12 keys, only the first 5 get records, and the client must ask again
        // for the rest.
        if (limit >= 0 && int(records.size()) >= limit) break;
        Rec rec = TileRecord(std::stoi(xyl[0]), std::stoi(xyl[1]), std::stoi(xyl[2]));
        // Every record carries the fixture's validity, so a test can make all answers expire at
        // once.
        rec.validity = validity;
        records.push_back(Record(rec));
      }
      route.body = Package(records);
      route.ranges = true;
      // checkMode 1 sends the package's true MD5; checkMode 2 sends the digest of a different
      // string, so the package fails its check.
      if (checkMode == 1) route.checkCode = Md5(route.body);
      if (checkMode == 2) route.checkCode = Md5(route.body + "x");
      return route;
    }
    if (qt == "etra") {
      // Events are sent gzip-compressed with the matching header. A city with no entry gets an
      // empty body, since operator[] inserts an empty string.
      route.body = testserver::TestServer::Gzip(events[std::stoi(r.QueryParam("c"))]);
      route.headers.push_back({"Content-Encoding", "gzip"});
      route.ranges = true;
      return route;
    }
    // A city without a file answers 404; CityFileServesGeometry expects the client to drop that
    // city.
    if (qt == "geovtra") {
      const int city = std::stoi(r.QueryParam("city"));
      auto it = files.find(city);
      route.ranges = true;
      if (it == files.end()) {
        route.status = 404;
        return route;
      }
      route.body = it->second;
      // The whole file's MD5 travels with it as the check code.
      route.checkCode = Md5(it->second);
      return route;
    }
    route.status = 404;
    return route;
  }
  // True once the data set has no exchange running and an empty queue; false if WaitFor gives up.
  bool Idle() { return WaitFor([this] { return !data->IsBusy() && data->GetQueuedCount() == 0; }); }
  std::vector<CZVDBID> Tiles(int n) {
    std::vector<CZVDBID> ids;
    // Tiles fill rows six wide from kX, kY: tile i sits at column i % 6, row i / 6. So 12 tiles
    // make two full rows and 30 tiles make five.
    for (int i = 0; i < n; ++i) ids.push_back(TileId(kX + i % 6, kY + i / 6));
    return ids;
  }
  // Builds the pointer array RequestTiles takes. The pointers point into ids, so ids must not be
  // resized while they are in use.
  int Request(std::vector<CZVDBID>& ids) {
    std::vector<CZVDBID*> p;
    for (auto& id : ids) p.push_back(&id);
    return data->RequestTiles(p.data(), int(p.size()));
  }

  std::unique_ptr<CZVIDDataset> data;
  std::mutex mu;
  // A negative value means no cap on records per answer.
  int limit = -1;
  int16_t validity = 120;
  // 0 sends no check code, 1 the correct MD5 and 2 a wrong one.
  int checkMode = 0;
  // Changed while an exchange may be under way.
  std::atomic<int> delayMs{0};
  // Event JSON per city code, sent for qt=etra with the city from "c".
  std::map<int, std::string> events;
  // Offline file bytes per city code, sent for qt=geovtra.
  std::map<int, std::string> files;
};

// --- temp store ---------------------------------------------------------------

class TrafficTempStore : public TrafficEnv {
 protected:
  void SetUp() override {
    TrafficEnv::SetUp();
    Make();
  }
  // Stores a package as if it answered a request for ids. The temp store's package is first reset
  // and filled with those ids and their count, because StorePackage pairs records with requested
  // ids by index.
  int Store(const std::vector<std::string>& records, const std::vector<CZVDBID>& ids) {
    CZVIDPackage& p = data->TempStore().Package();
    p.Reset();
    for (const auto& id : ids) p.m_arrIDs.Add(id);
    p.m_nRequested = int(ids.size());
    const std::string pkg = Package(records);
    return data->TempStore().StorePackage(U8(pkg), unsigned(pkg.size()));
  }
  // Flattens a tile into one style per polyline, in layer, set and item order, and checks that
  // every layer is of arc kind.
  static std::vector<uint32_t> Styles(const CZVDBEntiy* e) {
    std::vector<uint32_t> out;
    for (int i = 0; i < e->GetLayerCount(); ++i) {
      const CZVDBGeoLayer* l = e->GetLayers()[i];
      EXPECT_EQ(l->GetKind(), kGeoArc);
      for (int j = 0; j < l->GetSets().GetSize(); ++j)
        for (int k = 0; k < l->GetSets()[j]->GetData().GetSize(); ++k) out.push_back(l->GetSets()[j]->GetStyle());
    }
    return out;
  }
};

TEST_F(TrafficTempStore, StoredRecordsRebuildTiles) {
  Messages log;
  const CZVDBID id = TileId(kX, kY);
  Rec r = TileRecord(kX, kY, 14, {1, 3});
  r.time = 5;  // replaced by the receive time
  // Taken before storing, so the stored version, which is the receive time, must be at least this.
  const uint32_t before = _zerva_vi::GetUnixTime();
  ASSERT_EQ(Store({Record(r)}, {id}), 1);
  EXPECT_EQ(log.Take(), std::vector<int>{kDataEventTraffic});
  CZVDBEntiy* e = data->GetTraffic(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Styles(e), (std::vector<uint32_t>{501, 503}));
  EXPECT_GE(e->GetID().m_nVersion, before);
  // The identifier takes tag2, tag1 and validity from the record: 7, 1 and 120 here.
  EXPECT_EQ(e->GetID().m_nNum2, 7u);
  EXPECT_EQ(e->GetID().m_nNum3, 1u);
  EXPECT_EQ(e->GetID().m_nNum4, 120u);
  CVString key;
  e->GetID().GetTrafficKey(key);
  // The key joins x_y_level with tag1 and tag2.
  EXPECT_EQ(key, CVString(u"790_294_14,1,7"));
  // No geometry at all: no tile; an index beyond the request: an error.
  Rec none = r;
  // Both lengths become 0xFFFFFFFF in Record, which marks the part as absent.
  none.hasStat = none.hasDyn = false;
  none.stat.clear();
  none.dyn.clear();
  const CZVDBID other = TileId(kX + 1, kY);
  Store({Record(none)}, {other});
  EXPECT_EQ(data->GetTraffic(other), nullptr);
  CZVIDPackage& p = data->TempStore().Package();
  p.Reset();
  p.m_arrIDs.Add(id);
  // The request counts two but holds one id, so the second record's index has no id and the whole
  // store fails.
  p.m_nRequested = 2;
  const std::string pkg = Package({Record(r), Record(r)});
  EXPECT_EQ(data->TempStore().StorePackage(U8(pkg), unsigned(pkg.size())), -1);
}

TEST_F(TrafficTempStore, UnchangedPartsOnlyRefreshTheirTime) {
  const CZVDBID id = TileId(kX, kY);
  CVString key;
  // The level key names the tile's records in both stores: store 0 holds the geometry, and store 1
  // holds the states record that is read back below.
  id.GetTrafficLevelKey(key);
  ASSERT_EQ(Store({Record(TileRecord(kX, kY, 14, {1, 1}))}, {id}), 1);
  // Back-date both stored records.
  for (int store : {0, 1}) {
    CVBuffer b;
    ASSERT_EQ(data->TempStore().ReadStored(store, key, b), 1);
    // Offset 10 is the record's time field, after tag1, bits and tag2 (4, 2 and 4 bytes). Setting
    // it to 100 dates it well before any receive time.
    TrafficPut32(b.GetData() + 10, 100);
    data->TempStore().WriteStored(store, key, b.GetData(), int(b.GetLength()));
  }
  // Dynamic length 0: the stored states stay, with a new time.
  Rec same = TileRecord(kX, kY, 14, {3, 3});
  // A present but empty dynamic part: Record writes length 0 rather than the absent marker.
  same.dyn.clear();
  ASSERT_EQ(Store({Record(same)}, {id}), 1);
  CVBuffer idx;
  ASSERT_EQ(data->TempStore().ReadStored(1, key, idx), 1);
  EXPECT_GT(TrafficGet32(idx.GetData() + 10), 100u);
  const std::string first = Record(TileRecord(kX, kY, 14, {1, 1}));
  // Everything after the time field matches the first record byte for byte, so states {1, 1} were
  // kept and {3, 3} ignored.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(idx.GetData()) + 14, idx.GetLength() - 14), first.substr(14));
  // Static length 0 with new states: the geometry's time moves, and the
  // new states, not the ones stored with the geometry, are drawn.
  Rec fresh = TileRecord(kX, kY, 14, {2, 3});
  fresh.stat.clear();
  ASSERT_EQ(Store({Record(fresh)}, {id}), 1);
  CZVDBEntiy* e = data->GetTraffic(id);
  ASSERT_NE(e, nullptr);
  // States {2, 3} on style 500 give 502 and 503.
  EXPECT_EQ(Styles(e), (std::vector<uint32_t>{502, 503}));
}

TEST_F(TrafficTempStore, ExpiredOrStaleStatesLeaveNoLines) {
  const CZVDBID id = TileId(kX, kY + 1);
  // Expired own states and nothing in "ITTempidx": no layers, version 0.
  Rec r = TileRecord(kX, kY + 1, 14, {1, 2}, 21, 1);
  // A negative validity means the states are already expired when read.
  r.validity = -5;
  r.hasDyn = true;
  const std::string rec = Record(r);
  CVString key;
  id.GetTrafficLevelKey(key);
  // Written straight into store 0, bypassing StorePackage, so no states record exists for the
  // tile.
  data->TempStore().WriteStored(0, key, rec.data(), int(rec.size()));
  CZVDBEntiy* e = data->GetTraffic(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetLayerCount(), 0);
  EXPECT_EQ(e->GetID().m_nVersion, 0u);
  // Fresh states but a version entry older than the process's: the
  // "ITTempidx" record is tried; it shares the stale entry, so no lines.
  Rec s = TileRecord(kX, kY + 1, 14, {1, 2}, 22, 1);
  ASSERT_EQ(Store({Record(s)}, {id}), 1);
  ASSERT_NE(data->GetTraffic(id), nullptr);
  EXPECT_EQ(data->GetTraffic(id)->GetLayerCount(), 1);
  // Raising key 22 to version 2 makes the tile's entry (22 at 1) older than the process's. Every
  // Acquire here is paired with Release.
  CZVIDVersionMap::Acquire()->Raise(22, 2);
  e = data->GetTraffic(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetLayerCount(), 0);
  CZVIDVersionMap::Release();
  // A damaged geometry record is removed.
  const std::string cut = Record(s).substr(0, 60);
  data->TempStore().WriteStored(0, key, cut.data(), int(cut.size()));
  EXPECT_EQ(data->GetTraffic(id), nullptr);
  CVBuffer b;
  // 0 shows that the GetTraffic call above erased the damaged record.
  EXPECT_EQ(data->TempStore().ReadStored(0, key, b), 0);
}

// --- data set -------------------------------------------------------------------------

class TrafficDataset : public TrafficEnv {
 protected:
  void SetUp() override {
    TrafficEnv::SetUp();
    Make();
  }
};

TEST_F(TrafficDataset, RequestsKeysAndContinuation) {
  Messages log;
  // At most 5 records per answer, which forces continuation requests.
  limit = 5;
  std::vector<CZVDBID> ids = Tiles(12);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Idle());
  const auto sent = Sent("vtra");
  ASSERT_EQ(sent.size(), 3u);  // 5, 5, then 2
  const auto first = Split(sent[0].QueryParam("idv"), '|');
  ASSERT_EQ(first.size(), 12u);
  // Walked last to first.
  CVString last;
  ids[11].GetTrafficKey(last);
  EXPECT_EQ(CVString(first[0].c_str()), last);
  EXPECT_EQ(sent[0].QueryParam("fv"), "12");
  EXPECT_EQ(sent[0].QueryParam("stv"), "4");
  const auto second = Split(sent[1].QueryParam("idv"), '|');
  ASSERT_EQ(second.size(), 7u);
  // The second request starts at the sixth key of the first: the five answered keys are dropped
  // and the order is kept.
  EXPECT_EQ(second[0], first[5]);
  EXPECT_EQ(Split(sent[2].QueryParam("idv"), '|').size(), 2u);
  for (auto& id : ids) EXPECT_NE(data->GetTraffic(id), nullptr);
  EXPECT_EQ(data->TakeNewData(), 1);
}

TEST_F(TrafficDataset, OnlyTheNewestTileRequestWaits) {
  // Each reply waits 200 ms, so the later calls arrive while the events exchange is still open.
  delayMs = 200;
  // Busy with the events of Beijing.
  const CZVDBID tile = TileId(kX, kY);
  EXPECT_EQ(data->GetEvents(tile), nullptr);
  EXPECT_EQ(data->GetEvents(tile), nullptr);  // not queued twice
  std::vector<CZVDBID> a = Tiles(1), b = Tiles(2);
  ASSERT_EQ(Request(a), 1);
  // b replaces a in the queue, leaving one waiting tile request with b's two tiles.
  ASSERT_EQ(Request(b), 1);
  EXPECT_EQ(data->GetEvents(tile), nullptr);
  EXPECT_EQ(data->GetQueuedCount(), 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Sent("etra").size(), 1u);
  const auto vtra = Sent("vtra");
  ASSERT_EQ(vtra.size(), 1u);
  EXPECT_EQ(Split(vtra[0].QueryParam("idv"), '|').size(), 2u);
}

TEST_F(TrafficDataset, TileRequestsDoNotDropWaitingEvents) {
  // The first tile exchange is still open when the events request and a second tile request
  // arrive.
  delayMs = 100;
  std::vector<CZVDBID> a = Tiles(1);
  ASSERT_EQ(Request(a), 1);
  EXPECT_EQ(data->GetEvents(TileId(kX, kY)), nullptr);  // queued behind the tiles
  ASSERT_EQ(Request(a), 1);
  ASSERT_TRUE(Idle());
  // The second tile request did not push the queued events request out of the queue.
  EXPECT_EQ(Sent("etra").size(), 1u);
}

TEST_F(TrafficDataset, StatisticsGoWithTheNextRequestEachTime) {
  std::vector<CZVDBID> ids = Tiles(1);
  for (int round = 0; round < 3; ++round) {
    // Rounds 0 and 2 raise the switch. Each raise goes out once with the city code and is then
    // cleared, so round 1 carries no stat.
    if (round != 1) TrafficSwitchFlag = 1;
    ASSERT_EQ(Request(ids), 1);
    ASSERT_TRUE(Idle());
  }
  const auto sent = Sent("vtra");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].QueryParam("stat"), "1");
  EXPECT_EQ(sent[0].QueryParam("c"), "131");
  EXPECT_EQ(sent[1].QueryParam("stat"), "");
  EXPECT_EQ(sent[2].QueryParam("c"), "131");
  // Outside any traffic city the switch waits.
  TrafficSwitchFlag = 1;
  // A tile far from any city has no city code to send, so the statistics stay pending and the flag
  // stays set.
  std::vector<CZVDBID> far = {TileId(-100, -100)};
  ASSERT_EQ(Request(far), 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Sent("vtra").back().QueryParam("stat"), "");
  EXPECT_EQ(TrafficSwitchFlag.load(), 1);
}

TEST_F(TrafficDataset, CheckCodeGuardsTheWholePackage) {
  // A wrong check code makes the whole package refused, not just one record.
  checkMode = 2;
  std::vector<CZVDBID> ids = Tiles(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Idle());
  for (auto& id : ids) EXPECT_EQ(data->GetTraffic(id), nullptr);
  EXPECT_EQ(data->TakeNewData(), 0);
  checkMode = 1;
  // Taken once the pause after the failed answer is over.
  ASSERT_TRUE(WaitFor([&] { return Request(ids) == 1; }));
  ASSERT_TRUE(Idle());
  for (auto& id : ids) EXPECT_NE(data->GetTraffic(id), nullptr);
}

TEST_F(TrafficDataset, EventsOfAViewStayAlive) {
  Messages log;
  std::string content;
  for (int i = 0; i < 30; ++i) {
    if (i) content += ",";
    // Each event point lies 100 units inside tile i of Tiles(30), giving one event per tile.
    const int x = (kX + i % 6) * 16384 + 100, y = (kY + i / 6) * 16384 + 100;
    content += "{\"title\":\"t\",\"des\":\"d\",\"geo\":\"1|" + std::to_string(x) + "," + std::to_string(y) +
               "\",\"type\":\"2\",\"style\":9,\"starttime\":1,\"endtime\":2}";
  }
  // The answer's Interval of 5 is what Command(404) later reports as 300.
  events[131] = "{\"result\":\"0\",\"time\":77,\"city_code\":\"131\",\"Interval\":\"5\",\"content\":[" + content + "]}";
  EXPECT_EQ(data->GetEvents(TileId(kX, kY)), nullptr);
  ASSERT_TRUE(Idle());
  // Events are stored asynchronously, so the test waits until the city is present.
  ASSERT_TRUE(WaitFor([this] { return data->EventStore().GetCityCount() == 1; }));
  EXPECT_EQ(log.Take(), std::vector<int>{kDataEventTraffic});
  std::vector<CZVDBEntiy*> view;
  // All 30 entities are collected before any is read, so each must stay valid while the others are
  // built.
  for (auto& id : Tiles(30)) view.push_back(data->GetEvents(id));
  for (CZVDBEntiy* e : view) {
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->GetLayerCount(), 1);  // read after the whole view was collected
    EXPECT_EQ(e->GetLayers()[0]->GetKind(), kGeoEventLabel);
    EXPECT_EQ(e->GetLayers()[0]->GetSets()[0]->GetData().GetSize(), 1);
  }
  // Fresh: no new request; 404 gives the interval.
  EXPECT_EQ(Sent("etra").size(), 1u);
  EXPECT_EQ(data->Command(404, nullptr, nullptr), 300);
}

// --- query layer ------------------------------------------------------------------------

class TrafficQuery : public TrafficEnv {
 protected:
  void SetUp() override {
    TrafficEnv::SetUp();
    query = std::make_unique<CZVIDQuery>();
    ASSERT_EQ(query->Init(Cfg(), Folder("off"), Folder("tmp"), CVString(), &config, &buffer, 1 << 20), 1);
  }
  void DropChain() override { query.reset(); }
  // Same wait as TrafficEnv::Idle, but through the query's own data set.
  bool Idle() {
    return WaitFor([this] { return !query->Dataset().IsBusy() && query->Dataset().GetQueuedCount() == 0; });
  }
  static _zerva_vi::tagQuadrangle View(int halfX, int halfY) {
    // Centre of tile kX, kY: the tile origin plus half of 16384.
    const int cx = kX * 16384 + 8192, cy = kY * 16384 + 8192;
    _zerva_vi::tagQuadrangle q;
    q.lb = {cx - halfX, cy - halfY};
    q.lt = {cx - halfX, cy + halfY};
    q.rt = {cx + halfX, cy + halfY};
    q.rb = {cx + halfX, cy - halfY};
    return q;
  }
  std::unique_ptr<CZVIDQuery> query;
};

TEST_F(TrafficQuery, OnlyTilesWithStatesAndReuseUntilExpiry) {
  const auto view = View(40000, 30000);
  CVArray<CZVDBID> ids;
  ASSERT_EQ(query->QueryIDs(14, &view, ids, 1), 1);
  EXPECT_EQ(ids.GetSize(), 0);  // nothing stored yet: all asked for
  ASSERT_TRUE(Idle());
  EXPECT_EQ(query->Poll(), 1);
  // Geometry without states (expired, nothing in "ITTempidx") is no tile.
  const CZVDBID bare = TileId(kX, kY);
  CVString key;
  bare.GetTrafficLevelKey(key);
  Rec r = TileRecord(kX, kY, 14);
  r.validity = -100;
  const std::string rec = Record(r);
  // Expired geometry in store 0 and an empty states record in store 1 leave this tile without
  // states.
  query->Dataset().TempStore().WriteStored(0, key, rec.data(), int(rec.size()));
  query->Dataset().TempStore().WriteStored(1, key, "", 0);  // no states either
  ids.SetSize(0);
  ASSERT_EQ(query->QueryIDs(14, &view, ids, 1), 1);
  EXPECT_GT(ids.GetSize(), 10);
  for (int i = 0; i < ids.GetSize(); ++i) {
    EXPECT_NE(ids[i].m_nVersion, 0u);
    EXPECT_FALSE(ids[i].m_nTileX == kX && ids[i].m_nTileY == kY);
  }
  ASSERT_TRUE(Idle());
  // That look lacked the tile and asked for it: the next one takes the view
  // anew and shows it with the states that came.
  CVArray<CZVDBID> whole;
  ASSERT_EQ(query->QueryIDs(14, &view, whole, 1), 1);
  // Exactly one more than before: the bare tile, now shown with the states fetched after the
  // previous look.
  EXPECT_EQ(whole.GetSize(), ids.GetSize() + 1);
  EXPECT_EQ(query->GetViewMissing(), 0);
  ASSERT_TRUE(Idle());
  // Whole and fresh: the same view is answered from the last result.
  const int enumerations = query->GetEnumerationCount();
  const size_t sent = Sent("vtra").size();
  CVArray<CZVDBID> again;
  ASSERT_EQ(query->QueryIDs(14, &view, again, 1), 1);
  EXPECT_EQ(query->GetEnumerationCount(), enumerations);
  EXPECT_EQ(Sent("vtra").size(), sent);
  EXPECT_EQ(again.GetSize(), whole.GetSize());
  // The entity set holds copies of the line tiles.
  CZVDBEntiySet* set = nullptr;
  // GetEntiy fills set with one entity per id, each holding its single line layer.
  ASSERT_EQ(query->GetEntiy(again.GetData(), again.GetSize(), &set), 1);
  EXPECT_EQ(set->GetData().GetSize(), again.GetSize());
  for (int i = 0; i < set->GetData().GetSize(); ++i) EXPECT_EQ(set->GetData()[i]->GetLayerCount(), 1);
}

TEST_F(TrafficQuery, ExpiredTilesAreEnumeratedAndAskedAgain) {
  // Validity 0 makes every stored tile expire at once, so no look can reuse the last result.
  validity = 0;  // expired as soon as stored
  const auto view = View(20000, 20000);
  CVArray<CZVDBID> ids;
  ASSERT_EQ(query->QueryIDs(14, &view, ids, 1), 1);
  ASSERT_TRUE(Idle());
  ids.SetSize(0);
  ASSERT_EQ(query->QueryIDs(14, &view, ids, 1), 1);
  ASSERT_TRUE(Idle());
  const size_t sent = Sent("vtra").size();
  ids.SetSize(0);
  ASSERT_EQ(query->QueryIDs(14, &view, ids, 1), 1);
  EXPECT_EQ(query->GetEnumerationCount(), 3);
  ASSERT_TRUE(Idle());
  EXPECT_GT(Sent("vtra").size(), sent);
}

TEST_F(TrafficQuery, HistoryLevelsCitiesAndTheTileLimit) {
  CVArray<CZVDBID> ids;
  const auto wide = View(400000, 400000);
  // The view is about 49 tiles across each way, far more than 400, and the result is capped at 400
  // ids.
  ASSERT_EQ(query->QueryIDs(14, &wide, ids, 0), 1);
  EXPECT_EQ(ids.GetSize(), 400);
  // A history time of week 2, hour 8 switches tile requests to qt=hisvtra with those parameters.
  query->SetHistoryTime(2, 8);
  ids.SetSize(0);
  const auto view = View(20000, 20000);
  EXPECT_EQ(query->QueryIDs(9, &view, ids, 1), 0);
  ASSERT_EQ(query->QueryIDs(14, &view, ids, 1), 1);
  ASSERT_TRUE(Idle());
  const auto his = Sent("hisvtra");
  ASSERT_EQ(his.size(), 1u);
  EXPECT_EQ(his[0].QueryParam("week"), "2");
  EXPECT_EQ(his[0].QueryParam("hour"), "8");
  _zerva_vi::tagQuadrangle far;
  // A small quadrangle at negative y lies outside every traffic city and is refused.
  far.lb = {100, -59900};
  far.lt = {100, -50100};
  far.rt = {900, -50100};
  far.rb = {900, -59900};
  ids.SetSize(0);
  EXPECT_EQ(query->QueryIDs(14, &far, ids, 1), 0);
}

// --- offline files ---------------------------------------------------------------------

class TrafficOffline : public TrafficEnv {
 protected:
  void SetUp() override {
    TrafficEnv::SetUp();
    Make();
  }
  // A file of one level-14 tile of Beijing.
  std::string CityFile(int16_t generation = 1, int x = kX, int y = kY, _zerva_vi::CVRect bound = {}) {
    // Geometry only: the block's dynamic part is absent, so states have to come from the service.
    Offline o;
    o.minLevel = 14;
    o.firstX = uint16_t(x);
    o.firstY = uint16_t(y);
    o.generation = generation;
    Rec r = TileRecord(x, y, 14, {1, 2});
    r.hasDyn = false;
    r.dyn.clear();
    o.blocks = {Record(r)};
    // The bound is the city's area in the file header; SixthCityAndNewerGeneration gives each city
    // a distinct one.
    o.left = bound.left;
    o.right = bound.right;
    o.top = bound.top;
    o.bottom = bound.bottom;
    return OfflineFile(o);
  }
  // Command 102 starts the download of the city's file. 1 means a transfer began; 0 means nothing
  // was sent.
  int Start(int city) { return data->Offline().Command(102, &city); }
  // True once no transfer runs and none is queued.
  bool Done() {
    return WaitFor([this] { return !data->Offline().IsTransferring() && data->Offline().GetQueuedCount() == 0; });
  }
  // Checks the path CityFile gives for the city and the completeness flag.
  bool Exists(int city, int complete) {
    const CVString p = data->Offline().CityFile(city, complete);
    return _zerva_vi::CVFile::IsFileExist(p.GetData()) != 0;
  }
};

TEST_F(TrafficOffline, CityFileServesGeometry) {
  files[131] = CityFile(1, kX, kY, _zerva_vi::CVRect(12847522, 4992865, 13081296, 4756061));
  EXPECT_EQ(Start(999), 0);  // no offline traffic in the directory
  // A city without offline traffic sends no request at all.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(Start(131), 1);
  ASSERT_TRUE(Done());
  const auto sent = Sent("geovtra");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].QueryParam("city"), "131");
  EXPECT_EQ(sent[1].QueryParam("city"), "0");  // 404: dropped
  EXPECT_TRUE(Exists(131, 1));
  CZVDCTrafficRecord* r = config.m_trafficCfg.FindById(131);
  ASSERT_NE(r, nullptr);
  // Once the file is in place, the city's config record is marked 1.
  EXPECT_EQ(r->m_nState, 1);
  // Geometry from the file, states from the service.
  const CZVDBID id = TileId(kX, kY);
  CZVDBEntiy* e = data->GetTraffic(id);
  ASSERT_NE(e, nullptr);
  // The file holds no states, so the tile is built without line layers.
  EXPECT_EQ(e->GetLayerCount(), 0);
  EXPECT_EQ(e->GetID().m_nNum3, 1u);
  // A newer geometry record for a key the file served throws the files
  // away and fetches the city again, once per run.
  data->TempStore().Package().Reset();
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(data->GetTraffic(id), nullptr);
    std::vector<CZVDBID> ids = {id};
    ASSERT_EQ(Request(ids), 1);
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(Done());
  }
  EXPECT_EQ(Sent("geovtra").size(), 4u);  // 131 and 0 again, then nothing
  EXPECT_FALSE(Exists(131, 1));
}

TEST_F(TrafficOffline, BadFileIsDeletedAndRetriedTwice) {
  std::string file = CityFile();
  // Flipping one bit of the last block byte breaks the check text over the body.
  file[file.size() - 1] ^= 1;
  files[131] = file;
  EXPECT_EQ(Start(131), 1);
  ASSERT_TRUE(Done());
  int asks = 0;
  for (const auto& r : Sent("geovtra")) asks += r.QueryParam("city") == "131";
  // One try and two retries; after that the file is deleted and no config record is made.
  EXPECT_EQ(asks, 3);
  EXPECT_FALSE(Exists(131, 1));
  EXPECT_EQ(config.m_trafficCfg.FindById(131), nullptr);
}

TEST_F(TrafficOffline, SixthCityAndNewerGeneration) {
  // Six cities with disjoint bounds and tiles six columns apart.
  for (int i = 0; i < 6; ++i) files[1001 + i] = CityFile(1, i * 6, 4, _zerva_vi::CVRect(i * 100000, 100000, i * 100000 + 50000, 50000));
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(Start(1001 + i), 1);
    ASSERT_TRUE(Done());
  }
  // Only five cities are kept, so the first city's file is deleted when the sixth arrives.
  EXPECT_FALSE(Exists(1001, 1));
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(Exists(1001 + i, 1)) << i;
  EXPECT_EQ(config.m_trafficCfg.GetRecords().GetSize(), 5);
  // A newer generation drops the older cities.
  files[131] = CityFile(2);
  ASSERT_EQ(Start(131), 1);
  ASSERT_TRUE(Done());
  EXPECT_TRUE(Exists(131, 1));
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(Exists(1001 + i, 1)) << i;
  EXPECT_EQ(config.m_trafficCfg.GetRecords().GetSize(), 1);
}

TEST_F(TrafficOffline, PauseKeepsThePartAndResumeRanges) {
  files[131] = CityFile();
  // The 300 ms delay keeps the exchange open, so the pause catches it.
  delayMs = 300;
  ASSERT_EQ(Start(131), 1);
  int two = 2;
  // Command 214 with 2 pauses the transfer, which stops at once.
  EXPECT_EQ(data->Offline().Command(214, &two), 1);
  EXPECT_FALSE(data->Offline().IsTransferring());
  // The cancelled exchange winds up on the socket thread first.
  ASSERT_TRUE(WaitFor([this] { return data->Offline().GetClient()->IsBusy() == 0; }));
  // A partial file from an earlier run: the transfer resumes after it.
  const std::string whole = files[131];
  // Writes the first 200 bytes of the file as the part file that the resumed transfer continues
  // from.
  std::ofstream(std::string((dir / "off/traffic/131.dat_seg"))) << whole.substr(0, 200);
  delayMs = 0;
  // Resuming with command 213 returns 0, unlike Start.
  EXPECT_EQ(data->Offline().Command(213, &two), 0);
  ASSERT_TRUE(Done());
  std::string range;
  for (const auto& r : Sent("geovtra"))
    if (r.QueryParam("city") == "131") range = r.Header("Range");
  // The resumed request asks only for the bytes after the 200 already on disk.
  EXPECT_EQ(range, "bytes=200-");
  EXPECT_TRUE(Exists(131, 1));
}

}  // namespace
