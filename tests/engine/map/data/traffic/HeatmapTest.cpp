#include <gtest/gtest.h>

#include <set>

#include "engine/map/data/ZVDHDataset.h"
#include "engine/map/data/ZVDHQuery.h"
#include "tests/engine/map/data/traffic/LiveTestEnv.h"
#include "tools/mapdata/live/HeatTiles.h"

using namespace _zerva_framework;
using namespace ttest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

std::string Png() {
  std::vector<uint8_t> rgba(256 * 256 * 4, 90);
  return mapdata::live::EncodePng(rgba.data(), 256, 256);
}

// Central Beijing, 512-unit tiles (levels 17-20).
CZVDBID Tile(int dx, int dy, int level = 17) {
  const int x = 12958175 / 512 + dx, y = 4825924 / 512 + dy;
  const CVRect r(x * 512, (y + 1) * 512, (x + 1) * 512, y * 512);
  CVArray<CZVDBID> ids;
  EnumerateHeatmapTiles(level, &r, ids, 0);
  return ids[0];
}

TEST(HeatmapTiles, LevelsSeventeenToTwentyShareTiles) {
  const CZVDBID a = Tile(0, 0, 17), b = Tile(0, 0, 20);
  EXPECT_EQ(a.m_rcBound, b.m_rcBound);
  EXPECT_EQ(a.m_rcBound.right - a.m_rcBound.left, 512);
  CVString ka, kb;
  a.GetHeatmapKey(ka, 0);
  b.GetHeatmapKey(kb, 0);
  EXPECT_EQ(ka, kb);
  const CVRect view(0, 100, 100, 0);
  CVArray<CZVDBID> ids;
  EXPECT_EQ(EnumerateHeatmapTiles(21, &view, ids, 0), 0);
  ASSERT_EQ(EnumerateHeatmapTiles(16, &view, ids, 0), 1);
  EXPECT_EQ(ids[0].m_rcBound.right, 1024);
  EXPECT_EQ(EnumerateHeatmapTiles(3, &view, ids, 1), 0);
}

class Heatmap : public LiveEnv {
 protected:
  void SetUp() override {
    LiveEnv::SetUp();
    data = std::make_unique<CZVDHDataset>();
    ASSERT_EQ(data->Init(Cfg(), Cfg(), Folder("tmp"), CVString(), &config, &buffer, 0, 1, 2, 2000, 8 << 20), 1);
  }
  void DropChain() override { data.reset(); }
  testserver::Route Answer(const testserver::Request& r) override {
    testserver::Route route;
    std::lock_guard<std::mutex> lock(mu);
    route.ranges = ranges;
    if (r.QueryParam("qt") == "heatmapcity") {
      route.delayMs = cityDelay;
      route.body = "{}";
      return route;
    }
    if (r.QueryParam("qt") != "heatmap") {
      route.status = 404;
      return route;
    }
    route.status = status;
    std::vector<std::string> blocks;
    for (const std::string& key : Split(r.QueryParam("c"), ','))
      blocks.push_back(empty.count(key) ? std::string() : Png());
    route.body = mapdata::live::BuildHeatPackage(version, lifetime, blocks);
    return route;
  }
  std::vector<testserver::Request> Tiles() const {
    std::vector<testserver::Request> out;
    for (const auto& r : server.Requests())
      if (r.QueryParam("qt") == "heatmap") out.push_back(r);
    return out;
  }
  bool Stored(std::vector<CZVDBID>& ids) {
    return WaitFor([&] {
      for (auto& id : ids)
        if (!data->IsExist(&id)) return false;
      return true;
    });
  }
  int Ask(std::vector<CZVDBID>& ids) {
    std::vector<CZVDBID*> list;
    for (auto& id : ids) list.push_back(&id);
    return data->Request(list.data(), int(list.size()));
  }
  static std::string GridKey(const CZVDBID& id) {
    CVString k;
    id.GetGridKey(k);
    std::string s;
    for (int i = 0; i < k.GetLength(); ++i) s.push_back(char(k.GetAt(i)));
    return s;
  }

  std::unique_ptr<CZVDHDataset> data;
  std::mutex mu;
  uint32_t version = 6, lifetime = 300;
  int status = 200, cityDelay = 0;
  bool ranges = true;
  std::set<std::string> empty;
};

TEST_F(Heatmap, TilesPlaceholdersAndExpiry) {
  Messages log;
  std::vector<CZVDBID> ids = {Tile(0, 0), Tile(1, 0), Tile(2, 0)};
  {
    std::lock_guard<std::mutex> lock(mu);
    empty.insert(GridKey(ids[1]));
    lifetime = 0;
  }
  ASSERT_EQ(Ask(ids), 1);
  ASSERT_TRUE(Stored(ids));
  // The tiles are stored before their notice is posted, and the client
  // counts as idle while it still hands out the answer's end: the notice
  // that the data is there is waited for.
  ASSERT_TRUE(WaitFor([&] {
    log.Take();
    return data->TempStore().GetClient()->IsBusy() == 0 && !log.withArgs.empty() && log.withArgs.back() == "32/0";
  })) << (log.withArgs.empty() ? "no notice" : "last notice " + log.withArgs.back());
  const auto args = log.withArgs;
  EXPECT_EQ(args.front(), "32/1");  // the first version held
  // Want data 0: null, found set; expired (lifetime 0 has passed by now or
  // at the latest in this second).
  CZVDBID probe = Tile(0, 0, 19);
  int found = 0, expired = 0;
  EXPECT_EQ(data->GetEntiy(&probe, &found, &expired, 0), nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(probe.m_nVersion, 6u);
  // A tile with an image: one image layer.
  CZVDBEntiy* e = data->GetEntiy(&probe, &found, &expired, 1);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->GetLayerCount(), 1);
  EXPECT_EQ(e->GetLayers()[0]->GetKind(), kGeoImage);
  // The placeholder: data type -1 and, with "zerva", no image layer.
  CZVDBID hole = ids[1];
  e = data->GetEntiy(&hole, &found, &expired, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(hole.m_nDataType, 0xFFFFFFFFu);
  EXPECT_EQ(e->GetLayerCount(), 0);
  // A record of 16 bytes counts as absent.
  CZVDBID shortOne = Tile(5, 5);
  CVString key;
  shortOne.GetHeatmapKey(key, 0);
  const uint8_t sixteen[16] = {6, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x02, 0, 0, 0, 0};
  data->TempStore().WriteRecord(key, sixteen, 16);
  found = 0;
  EXPECT_EQ(data->GetEntiy(&shortOne, &found, &expired, 1), nullptr);
  EXPECT_EQ(found, 0);
}

TEST_F(Heatmap, NewVersionEmptiesTheStoreFirst) {
  std::vector<CZVDBID> old = {Tile(0, 0)}, next = {Tile(1, 1)};
  ASSERT_EQ(Ask(old), 1);
  ASSERT_TRUE(Stored(old));
  ASSERT_TRUE(WaitFor([this] { return data->TempStore().GetClient()->IsBusy() == 0; }));
  while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  Messages log;
  {
    std::lock_guard<std::mutex> lock(mu);
    version = 7;
  }
  // A request made while the client still winds up the last answer may
  // be dropped by it; the layer's next pass would ask again, so does this.
  ASSERT_TRUE(WaitFor([&] {
    if (data->IsExist(&next[0])) return true;
    if (data->TempStore().GetClient()->IsBusy() == 0) Ask(next);
    return false;
  }));
  ASSERT_TRUE(WaitFor([this] { return data->TempStore().GetClient()->IsBusy() == 0; }));
  // The clear (arg 1) once, then the new tiles (arg 0); a late 32/0 of the
  // first answer may come before.
  auto cleared = [&] { return std::find(log.withArgs.begin(), log.withArgs.end(), "32/1"); };
  ASSERT_TRUE(WaitFor([&] {
    log.Take();
    return cleared() != log.withArgs.end() && std::find(cleared(), log.withArgs.end(), "32/0") != log.withArgs.end();
  }));
  EXPECT_EQ(std::count(log.withArgs.begin(), log.withArgs.end(), "32/1"), 1);
  EXPECT_EQ(data->IsExist(&old[0]), 0);
  EXPECT_EQ(data->TempStore().GetHeldVersion(), 7u);
}

TEST_F(Heatmap, TypeAndUserText) {
  CVString text(u"a&b");
  CVString* p = &text;
  uint32_t type = 0;
  EXPECT_EQ(data->Command(803, &type, &p), 0);
  EXPECT_EQ(data->TempStore().GetUserText(), text);
  std::vector<CZVDBID> ids = {Tile(0, 0)};
  ASSERT_EQ(Ask(ids), 1);
  ASSERT_TRUE(Stored(ids));
  // One value on the service's side: the text could not add a parameter.
  ASSERT_FALSE(Tiles().empty());
  EXPECT_EQ(testserver::TestServer::UrlDecode(Tiles()[0].QueryParam("uid")), "a&b");
  EXPECT_EQ(Tiles()[0].QueryParam("b"), "");
  // A new type: its own keys, nothing stored under them yet.
  type = 2;
  data->Command(803, &type, nullptr);
  EXPECT_EQ(data->TempStore().GetType(), 2u);
  EXPECT_EQ(data->IsExist(&ids[0]), 0);
}

TEST_F(Heatmap, AnswersWithStatus208AreDropped) {
  {
    std::lock_guard<std::mutex> lock(mu);
    status = 208;
    ranges = false;  // a ranged answer would be a 206
  }
  std::vector<CZVDBID> ids = {Tile(0, 0)};
  ASSERT_EQ(Ask(ids), 1);
  ASSERT_TRUE(WaitFor([this] { return !Tiles().empty() && data->TempStore().GetClient()->IsBusy() == 0; }));
  EXPECT_EQ(data->IsExist(&ids[0]), 0);
}

TEST_F(Heatmap, RangesRefusedAreTurnedOff) {
  {
    std::lock_guard<std::mutex> lock(mu);
    ranges = false;
  }
  std::vector<CZVDBID> ids = {Tile(0, 0), Tile(1, 0)};
  ASSERT_EQ(Ask(ids), 1);
  ASSERT_TRUE(Stored(ids));
  EXPECT_GE(Tiles().size(), 2u);
}

TEST_F(Heatmap, CityListNoticeDefersTiles) {
  // A notice naming a foreign host is not followed.
  int handled = 0;
  const std::string foreign =
      R"({"type":"heatmap","content":{"ver":99,"url":"http://192.0.2.1/list"}})";
  EXPECT_EQ(data->TempStore().OnNotice(CVString(foreign.c_str()), &handled), 1);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(data->TempStore().OnNotice(CVString(u"{\"type\":\"other\"}"), &handled), 0);
  // One on the service: tiles asked for meanwhile wait for the list.
  {
    std::lock_guard<std::mutex> lock(mu);
    cityDelay = 300;
  }
  const std::string notice = R"({"type":"heatmap","content":{"ver":99,"url":")" + server.Url("/sdkws/heatmap?qt=heatmapcity") + R"("}})";
  EXPECT_EQ(data->TempStore().OnNotice(CVString(notice.c_str()), &handled), 1);
  std::vector<CZVDBID> ids = {Tile(0, 0)};
  EXPECT_EQ(Ask(ids), 0);
  EXPECT_TRUE(Tiles().empty());
  ASSERT_TRUE(Stored(ids));
  EXPECT_EQ(Tiles().size(), 1u);
}

TEST_F(Heatmap, QueryAsksForAbsentAndExpiredTiles) {
  CZVDHQuery query;
  ASSERT_EQ(query.Init(Cfg(), Cfg(), Folder("tmp2"), CVString(), &config, &buffer, 0, 1, 2, 2000, 8 << 20), 1);
  const int cx = 12958175, cy = 4825924;
  _zerva_vi::tagQuadrangle q;
  q.lb = {cx - 1500, cy - 1500};
  q.lt = {cx - 1500, cy + 1500};
  q.rt = {cx + 1500, cy + 1500};
  q.rb = {cx + 1500, cy - 1500};
  CVArray<CZVDBID> ids;
  ASSERT_EQ(query.QueryIDs(18, &q, ids, 1), 1);
  ASSERT_GT(ids.GetSize(), 0);
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < ids.GetSize(); ++i)
      if (!query.Dataset().IsExist(&ids[i])) return false;
    return true;
  })) << Tiles().size() << " " << ids.GetSize();
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(query.GetEntiy(ids.GetData(), ids.GetSize(), &set), 1);
  EXPECT_EQ(set->GetData().GetSize(), ids.GetSize());
  for (int i = 0; i < set->GetData().GetSize(); ++i) EXPECT_EQ(set->GetData()[i]->GetLayerCount(), 1);
  CVArray<CZVDBID> wanted, out;
  const CVRect wide(cx - 3000, cy + 3000, cx + 3000, cy - 3000);
  EnumerateHeatmapTiles(16, &wide, wanted, 0);
  query.QueryData(16, &q, wanted, out);
  EXPECT_LE(out.GetSize(), 20);
}

}  // namespace
