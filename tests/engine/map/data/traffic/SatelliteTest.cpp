/*
 * Tests satellite imagery from the tile grid up: EnumerateSatelliteTiles and ZVDCoarserStandIns on
 * their own, CZVDDPackage parsing of block tables, then a CZVDDDataset, a CZVDDQuery and the
 * CZVDEQuery facade against LiveEnv's scripted server. Answer serves any /sate path with a package
 * holding one JPEG block per requested grid key, or an empty block for keys listed in empty.
 * Dataset tests request tile IDs, wait until IsExist reports them, then read entities. The query
 * and facade fixtures reuse these answers but build their own chain in place of the dataset.
 */
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "engine/map/data/ZVDDDataset.h"
#include "engine/map/data/ZVDDQuery.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/data/ZVDHQuery.h"
#include "engine/map/data/ZVIDQuery.h"
#include "tests/engine/map/data/traffic/LiveTestEnv.h"
#include "tests/engine/map/data/traffic/TrafficTestSupport.h"
#include "tools/mapdata/live/SatelliteTiles.h"

using namespace _zerva_framework;
using namespace ttest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;

namespace {

// Views the string's bytes for Parse without copying them.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Jpeg(uint8_t shade) {
  std::vector<uint8_t> rgb(256 * 256 * 3, shade);
  return mapdata::live::EncodeJpeg(rgb.data(), 256, 256, 80);
}

// Offset (from the data area) and length per block; blocks back to back.
struct Block {
  int32_t offset;
  int32_t length;
};
// Header: its own length (8 plus 8 per block, so 32 for three blocks), the block count, then
// offset and length pairs measured from the data area, which follows at once.
std::string Package(const std::vector<Block>& table, const std::string& data) {
  Writer w;
  w.U32(8 + 8 * uint32_t(table.size()));
  w.U32(uint32_t(table.size()));
  for (const Block& b : table) {
    w.U32(uint32_t(b.offset));
    w.U32(uint32_t(b.length));
  }
  return w.s + data;
}

tagQuadrangle Quad(const CVRect& r) {
  tagQuadrangle q;
  // top is greater than bottom here, so lb is the lower-left corner.
  q.lb = {r.left, r.bottom};
  q.lt = {r.left, r.top};
  q.rt = {r.right, r.top};
  q.rb = {r.right, r.bottom};
  return q;
}

// --- grid and package ---------------------------------------------------------------

TEST(SatelliteTiles, EnumerationByLevelAndShift) {
  const CVRect view(1000, 9000, 9000, 1000);
  CVArray<CZVDBID> ids;
  // Levels 20 and 2 lie outside the enumerated levels, so nothing comes back.
  EXPECT_EQ(EnumerateSatelliteTiles(20, &view, ids, 0), 0);
  EXPECT_EQ(EnumerateSatelliteTiles(2, &view, ids, 0), 0);
  ASSERT_EQ(EnumerateSatelliteTiles(19, &view, ids, 0), 1);
  EXPECT_EQ(ids[0].m_rcBound.right - ids[0].m_rcBound.left, 128);
  EXPECT_EQ(ids[0].m_nDataType, kZVDataSatellite);
  ASSERT_EQ(EnumerateSatelliteTiles(3, &view, ids, 0), 1);
  // Level-3 tiles are 128 << 16 = 8388608 units, sixteen doublings of the level-19 size.
  EXPECT_EQ(ids[0].m_rcBound.right - ids[0].m_rcBound.left, 8388608);
  // With the last argument 1, level 4 is enumerated as level 3 with group 16, keeping 4 as
  // m_nReqLevel; level 3 with that argument gives 0.
  ASSERT_EQ(EnumerateSatelliteTiles(4, &view, ids, 1), 1);
  EXPECT_EQ(ids[0].m_nGroup, 16);
  EXPECT_EQ(ids[0].m_nLevel, 3);
  EXPECT_EQ(ids[0].m_nReqLevel, 4);
  EXPECT_EQ(EnumerateSatelliteTiles(3, &view, ids, 1), 0);
  // More than 500: 500, bottom row first, left to right.
  const CVRect wide(0, 128 * 30, 128 * 30, 0);
  ASSERT_EQ(EnumerateSatelliteTiles(19, &wide, ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), 500);
  EXPECT_EQ(ids[0].m_nTileY, 0);
  EXPECT_EQ(ids[29].m_nTileX, 29);
  // 30 x 30 = 900 tiles come in rows of 30 from y 0. Index 29 ends row 0, and index 499 falls in
  // row 16, since 16 x 30 = 480.
  EXPECT_EQ(ids[499].m_nTileY, 16);
}

TEST(SatelliteTiles, CoarserStoredTilesStandInCoarsestFirst) {
  // 4 x 4 level-19 tiles (128 units) wanted; stored: the level-18 tile over
  // the first four and the level-16 tile over all of them.
  const CVRect area(0, 512, 512, 0);
  CVArray<CZVDBID> wanted, out;
  ASSERT_EQ(EnumerateSatelliteTiles(19, &area, wanted, 0), 1);
  ASSERT_EQ(wanted.GetSize(), 16);
  std::vector<int> asked;
  auto stored = [&](const CZVDBID* id) {
    asked.push_back(id->m_nLevel);
    // Only tile (0, 0) at levels 18 and 16 counts as stored, and the level of every ask is
    // recorded.
    return id->m_nTileX == 0 && id->m_nTileY == 0 && (id->m_nLevel == 18 || id->m_nLevel == 16);
  };
  ASSERT_EQ(ZVDCoarserStandIns(wanted, kSatelliteMaxTiles, &EnumerateSatelliteTiles, stored, out), 1);
  ASSERT_EQ(out.GetSize(), 2);
  EXPECT_EQ(out[0].m_nLevel, 16);
  EXPECT_EQ(out[1].m_nLevel, 18);
  // The level-18 stand-in covers four wanted tiles: they ask no more; the
  // level-16 one ends the asking.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 18), 13);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 16), 1);
  // Only the first max wanted tiles count; nothing stored, nothing found.
  out.SetSize(0, 16);
  // A max of 0 takes no wanted tile, so nothing is found.
  EXPECT_EQ(ZVDCoarserStandIns(wanted, 0, &EnumerateSatelliteTiles, stored, out), 0);
  EXPECT_EQ(ZVDCoarserStandIns(wanted, kSatelliteMaxTiles, &EnumerateSatelliteTiles,
                               [](const CZVDBID*) { return false; }, out),
            0);
  // At most 20, however many stand-ins are stored.
  const CVRect wide(0, 128 * 30, 128 * 30, 0);
  ASSERT_EQ(EnumerateSatelliteTiles(19, &wide, wanted, 0), 1);
  ASSERT_EQ(ZVDCoarserStandIns(wanted, kSatelliteMaxTiles, &EnumerateSatelliteTiles,
                               [](const CZVDBID*) { return true; }, out),
            1);
  // With every ask answered as stored, output stops at 20, all of them level-18 tiles.
  EXPECT_EQ(out.GetSize(), 20);
  for (int i = 0; i < out.GetSize(); ++i) EXPECT_EQ(out[i].m_nLevel, 18);
}

// Resets the package and queues n IDs told apart by tile x, expecting n blocks.
void Ask(CZVDDPackage& p, int n) {
  p.Reset();
  for (int i = 0; i < n; ++i) {
    CZVDBID id;
    id.m_nTileX = i;
    p.m_arrIDs.Add(id);
  }
  p.m_nExpected = n;
}

TEST(SatellitePackage, CutAnswersAndHostileTables) {
  const std::string data(300, 'j');
  const std::string whole = Package({{0, 100}, {100, 100}, {200, 100}}, data);
  CZVDDPackage p;
  Ask(p, 3);
  // The 32 header bytes plus 300 data bytes make 332. The first 282 hold blocks 1 and 2 whole and
  // 50 bytes of block 3.
  p.Parse(U8(whole), unsigned(whole.size() - 50));  // inside block 3
  EXPECT_EQ(p.m_nReady, 2);
  EXPECT_EQ(p.HasNewBlocks(), 1);
  p.Parse(U8(whole), unsigned(whole.size()));
  EXPECT_EQ(p.m_nProcessed, 2);
  EXPECT_EQ(p.m_nReady, 3);
  // More blocks than asked: never processed.
  Ask(p, 2);
  // Three blocks listed against two expected: the parse brings no new block.
  p.Parse(U8(whole), unsigned(whole.size()));
  EXPECT_EQ(p.HasNewBlocks(), 0);
  // A negative offset with a positive length is no block; a block past the
  // body, even by a wrapping sum, is never ready.
  const std::string hostile = Package({{-100, 100}, {0x7FFFFFF0, 0x7FFFFFF0}, {0, 10}}, data);
  Ask(p, 3);
  // Only {0, 10} becomes ready. The first entry has a negative offset, and the second's offset
  // plus length passes the body.
  p.Parse(U8(hostile), unsigned(hostile.size()));
  EXPECT_EQ(p.m_nReady, 1);
  // A negative size marks the first entry as no block.
  EXPECT_LT(p.m_nBlockSize[0], 0);
}

// --- temp store and data set against a scripted service ------------------------------


class Satellite : public LiveEnv {
 protected:
  void SetUp() override {
    LiveEnv::SetUp();
    data = std::make_unique<CZVDDDataset>();
    ASSERT_EQ(data->Init(Cfg(), Cfg(), Folder("tmp"), CVString(), &config, &buffer, 0, 1, 2, 2000, 8 << 20), 1);
  }
  void DropChain() override { data.reset(); }
  testserver::Route Answer(const testserver::Request& r) override {
    testserver::Route route;
    if (r.path.rfind("/sate", 0) != 0) {
      route.status = 404;
      return route;
    }
    route.ranges = true;
    // Answer runs on the server's thread while tests edit empty, hence the lock.
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Block> table;
    std::string body;
    for (const std::string& key : Split(r.QueryParam("c"), ',')) {
      if (empty.count(key)) {
        // A listed key gets a zero-length block at the current offset, so later blocks keep their
        // places.
        table.push_back({int32_t(body.size()), 0});
        continue;
      }
      // The shade follows the offset, so tiles of one answer differ.
      const std::string tile = Jpeg(uint8_t(body.size() % 200));
      table.push_back({int32_t(body.size()), int32_t(tile.size())});
      body += tile;
    }
    route.body = Package(table, body);
    return route;
  }
  static CZVDBID Tile(int dx, int dy, int level = 15) {
    // Tile sizes double per level from 128 at level 19, giving 2048 units at level 15.
    const int32_t size = 128 << (19 - level);
    // Central Beijing.
    const int x = 12958175 / size + dx, y = 4825924 / size + dy;
    const CVRect r(x * size, (y + 1) * size, (x + 1) * size, y * size);
    CVArray<CZVDBID> ids;
    EnumerateSatelliteTiles(level, &r, ids, 0);
    return ids[0];
  }
  bool Idle() {
    return WaitFor([this] { return data->TempStore().GetClient()->IsBusy() == 0; });
  }
  std::unique_ptr<CZVDDDataset> data;
  std::mutex mu;
  std::set<std::string> empty;
};

TEST_F(Satellite, RequestsThirtyAtATimeAndStores) {
  Messages log;
  std::vector<CZVDBID> ids;
  // 45 tiles, 9 across and 5 up.
  for (int i = 0; i < 45; ++i) ids.push_back(Tile(i % 9, i / 9));
  std::vector<CZVDBID*> list;
  for (auto& id : ids) list.push_back(&id);
  ASSERT_EQ(data->Request(list.data(), int(list.size())), 1);
  ASSERT_TRUE(WaitFor([&] {
    for (auto& id : ids)
      if (!data->IsExist(&id)) return false;
    return true;
  }));
  // Through the range proxy: the imagery URL rides in "url".
  std::vector<std::string> sent;
  for (const auto& r : server.Requests())
    if (r.QueryParam("qt") == "rg") sent.push_back(testserver::TestServer::UrlDecode(r.QueryParam("url")));
  // The 45 IDs go out as two proxied requests, 30 IDs then 15.
  ASSERT_EQ(sent.size(), 2u);
  auto param = [](const std::string& url, const std::string& name) {
    // Matches only a parameter after &, so the first one after ? is never found. With no following
    // &, the value runs to the end of the URL.
    const size_t at = url.find("&" + name + "=");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 2;
    return url.substr(from, url.find('&', from) - from);
  };
  EXPECT_EQ(Split(param(sent[0], "c"), ',').size(), 30u);
  EXPECT_EQ(Split(param(sent[1], "c"), ',').size(), 15u);
  EXPECT_EQ(param(sent[0], "l"), "15");
  const auto codes = log.Take();
  // The base-map data event must be among the posted codes once the tiles are stored.
  EXPECT_NE(std::find(codes.begin(), codes.end(), int(kDataEventBaseMap)), codes.end());
  // A tile reads into an image layer and two arc layers.
  CZVDBEntiy* e = data->GetEntiy(&ids[0]);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->GetLayerCount(), 3);
  EXPECT_EQ(e->GetLayers()[0]->GetKind(), kGeoImage);
  const CZVDBGeoImage* image = static_cast<const CZVDBGeoImage*>(e->GetLayers()[0]->GetSets()[0]->GetData()[0]);
  EXPECT_EQ(image->m_nWidth, 256u);
  EXPECT_EQ(image->m_nHeight, 256u);
}

TEST_F(Satellite, EmptyBlocksDefaultTilesAndBadStoredTiles) {
  CZVDBID a = Tile(0, 0), b = Tile(1, 0);
  CVString key;
  b.GetSatelliteKey(key);
  {
    std::lock_guard<std::mutex> lock(mu);
    CVString grid;
    b.GetGridKey(grid);
    std::string g;
    for (int i = 0; i < grid.GetLength(); ++i) g.push_back(char(grid.GetAt(i)));
    // The server sees b's grid key as text; listing it makes b's block empty.
    empty.insert(g);
  }
  // Without a default tile an empty block stores nothing.
  CZVDBID* list[] = {&b, &a};
  ASSERT_EQ(data->Request(list, 2), 1);
  ASSERT_TRUE(WaitFor([&] { return data->IsExist(&a) != 0; }));
  // Waiting for a and then for an idle client lets b's answer be handled before b is checked.
  ASSERT_TRUE(Idle());
  EXPECT_EQ(data->IsExist(&b), 0);
  // With one, it is stored under the tile's key.
  const std::string def = Jpeg(77);
  config.m_satelliteStyle.Pending().Set(def.data(), unsigned(def.size()));
  // The default tile is set as pending and Command 501 is sent before asking again. The empty
  // block is then stored under b's key.
  data->Command(501);
  ASSERT_EQ(data->Request(list, 2), 1);
  ASSERT_TRUE(WaitFor([&] { return data->IsExist(&b) != 0; }));
  // Outside the cities with imagery the default tile is read.
  CZVDBID outside = Tile(0, 0, 16);
  // These bounds fall in city 999, which has no imagery.
  outside.m_rcBound = CVRect(0, -50000, 512, -50512);
  outside.m_nTileX = 0;
  outside.m_nTileY = -99;
  CZVDBEntiy* e = data->GetEntiy(&outside);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetLayers()[0]->GetKind(), kGeoImage);
  // A stored tile that is not an image is removed (and so asked again).
  CZVDBID c = Tile(2, 0);
  CVString ck;
  c.GetSatelliteKey(ck);
  data->TempStore().WriteTile(ck, "not a jpeg", 10);
  // Reading bytes that are not an image yields nullptr, and the record is removed.
  EXPECT_EQ(data->GetEntiy(&c), nullptr);
  EXPECT_EQ(data->IsExist(&c), 0);
}

TEST_F(Satellite, ClearFromAnotherThreadKeepsHeldTilesAlive) {
  CZVDBID a = Tile(0, 0), b = Tile(1, 0);
  CZVDBID* list[] = {&b, &a};
  ASSERT_EQ(data->Request(list, 2), 1);
  ASSERT_TRUE(WaitFor([&] { return data->IsExist(&a) && data->IsExist(&b); }));
  CZVDBEntiy* held = data->GetEntiy(&a);
  ASSERT_NE(held, nullptr);
  // The clear runs on another thread and returns 1 there.
  std::thread main([this] { EXPECT_EQ(data->Command(501), 1); });
  main.join();
  // The store is empty at once; the tile in hand stays readable until the
  // data thread's next call.
  EXPECT_EQ(data->TempStore().IsExist(&a), 0);
  EXPECT_EQ(held->GetLayerCount(), 3);
  // After BeginCall the cleared tile is gone for reads as well.
  data->BeginCall();
  EXPECT_EQ(data->GetEntiy(&a), nullptr);
}

// --- query layer --------------------------------------------------------------------

class SatelliteQuery : public Satellite {
 protected:
  void SetUp() override {
    // Calls LiveEnv::SetUp and not Satellite::SetUp, so no separate CZVDDDataset is made and data
    // stays null.
    LiveEnv::SetUp();
    query = std::make_unique<CZVDDQuery>();
    ASSERT_EQ(query->Init(Cfg(), Cfg(), Folder("tmp"), CVString(), &config, &buffer, 0, 1, 2, 2000, 8 << 20), 1);
  }
  void DropChain() override { query.reset(); }
  std::unique_ptr<CZVDDQuery> query;
};

TEST_F(SatelliteQuery, ViewsTilesAndSubstitutes) {
  // No city with imagery: 0, nothing enumerated.
  const CVRect nowhere(100, -50100, 900, -50900);
  CVArray<CZVDBID> ids;
  const tagQuadrangle q0 = Quad(nowhere);
  // The rectangle lies in city 999, which has no imagery: the query returns 0 and the enumeration
  // count stays 0.
  EXPECT_EQ(query->QueryIDs(16, &q0, ids, 1), 0);
  EXPECT_EQ(query->GetEnumerationCount(), 0);
  // A rotated view: tiles outside its quadrangle are dropped.
  const int cx = 12958175, cy = 4825924, h = 3000;
  tagQuadrangle diamond;
  diamond.lb = {cx, cy - h};
  diamond.lt = {cx - h, cy};
  diamond.rt = {cx, cy + h};
  diamond.rb = {cx + h, cy};
  ASSERT_EQ(query->QueryIDs(15, &diamond, ids, 1), 1);
  CVArray<CZVDBID> box;
  const CVRect bound = diamond.GetBoundRect();
  EnumerateSatelliteTiles(15, &bound, box, 0);
  EXPECT_LT(ids.GetSize(), box.GetSize());
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < ids.GetSize(); ++i)
      if (!query->Dataset().IsExist(&ids[i])) return false;
    return true;
  }));
  // The same view again: no new enumeration, and the whole view has data.
  CVArray<CZVDBID> again;
  ASSERT_EQ(query->QueryIDs(15, &diamond, again, 0), 1);
  // The same view with last argument 0 reuses the earlier enumeration, so the count stays 1.
  EXPECT_EQ(query->GetEnumerationCount(), 1);
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(query->GetEntiy(ids.GetData(), ids.GetSize(), &set), 1);
  // Every tile of the set is readable, though the cache keeps only one.
  for (int i = 0; i < set->GetData().GetSize(); ++i) EXPECT_EQ(set->GetData()[i]->GetLayerCount(), 3);
  // Level-16 tiles wanted: the level-15 tiles stand in, at most 20.
  const CVRect wide(cx - 8000, cy + 8000, cx + 8000, cy - 8000);
  CVArray<CZVDBID> wanted, out;
  EnumerateSatelliteTiles(16, &wide, wanted, 0);
  const tagQuadrangle qw = Quad(wide);
  query->QueryData(16, &qw, wanted, out);
  EXPECT_GT(out.GetSize(), 0);
  EXPECT_LE(out.GetSize(), 20);
  for (int i = 0; i < out.GetSize(); ++i) EXPECT_LE(out[i].m_nLevel, 15);
}

// --- the data engine facade ---------------------------------------------------------

class Facade : public Satellite {
 protected:
  void SetUp() override {
    // The facade is a counted singleton: AddRef here, Release in DropChain.
    LiveEnv::SetUp();
    engine = CZVDEQuery::GetInstance();
    engine->AddRef();
    ASSERT_EQ(engine->Init(Cfg(), Cfg(), Folder("off"), Folder("tmp"), CVString(), Cfg(), _zerva_vi::CVSize{640, 1096},
                           2, 8 << 20, 8 << 20, 8 << 20, 0),
              1);
  }
  void DropChain() override {
    if (engine) engine->Release();
    engine = nullptr;
  }
  CZVDEQuery* engine = nullptr;
};

TEST_F(Facade, LayersByTypeAndCommands) {
  ASSERT_NE(engine->GetSatelliteQuery(), nullptr);
  ASSERT_NE(engine->GetTrafficQuery(), nullptr);
  const int cx = 12958175, cy = 4825924;
  const tagQuadrangle q = Quad(CVRect(cx - 3000, cy + 3000, cx + 3000, cy - 3000));
  CVArray<CZVDBID> ids;
  ASSERT_EQ(engine->QueryIDs(kZVDataSatelliteWithVector, 15, &q, ids, 0, 0, 0, nullptr), 1);
  // Satellite identifiers first, then the vector ones.
  int sat = 0;
  while (sat < ids.GetSize() && ids[sat].m_nDataType == kZVDataSatellite) ++sat;
  EXPECT_GT(sat, 0);
  EXPECT_LT(sat, ids.GetSize());
  for (int i = sat; i < ids.GetSize(); ++i) EXPECT_EQ(ids[i].m_nDataType, kZVDataVector);
  CVArray<CZVDBID> traffic;
  EXPECT_EQ(engine->QueryIDs(kZVDataTraffic, 14, &q, traffic, 0, 0, 0, nullptr), 1);
  EXPECT_EQ(traffic[0].m_nDataType, kZVDataTraffic);
  EXPECT_NE(engine->QueryLayerData(kZVDataTraffic, 14, &q, 256), nullptr);
  // A last argument of 256 gives layer data; 0 gives nullptr.
  EXPECT_EQ(engine->QueryLayerData(kZVDataTraffic, 14, &q, 0), nullptr);
  // Commands reach their layers; 403 has no owner.
  EXPECT_GE(engine->Command(400, nullptr, nullptr), 0);
  EXPECT_EQ(engine->Command(404, nullptr, nullptr), 300);
  EXPECT_EQ(engine->Command(501, nullptr, nullptr), 1);
  EXPECT_EQ(engine->Command(403, nullptr, nullptr), -1);
  EXPECT_GE(engine->Command(800, nullptr, nullptr), 0);
}

TEST_F(Facade, EveryQueryRefusesAListItAlreadyHolds) {
  const int cx = 12958175, cy = 4825924;
  const tagQuadrangle q = Quad(CVRect(cx - 3000, cy + 3000, cx + 3000, cy - 3000));
  CZVDBID held;
  // Marker values show whether a refused query touched the list.
  held.m_nDataType = 99;
  held.m_nAddr[0] = 4242;
  auto check = [&](const char* what, const std::function<int(CVArray<CZVDBID>&)>& query) {
    CVArray<CZVDBID> ids;
    ids.Add(held);
    // With a list that already holds an ID and flag argument 1, each query returns 0 and leaves
    // the list exactly as it was.
    EXPECT_EQ(query(ids), 0) << what;
    ASSERT_EQ(ids.GetSize(), 1) << what;
    EXPECT_EQ(ids[0].m_nDataType, 99) << what;
    EXPECT_EQ(ids[0].m_nAddr[0], 4242) << what;
  };
  for (uint32_t type : {uint32_t(kZVDataVector), uint32_t(kZVDataTraffic), uint32_t(kZVDataSatellite),
                        uint32_t(kZVDataSatelliteWithVector), uint32_t(kZVDataHeatmap)})
    check("facade", [&](CVArray<CZVDBID>& ids) { return engine->QueryIDs(type, 15, &q, ids, 1, 0, 0, nullptr); });
  // The layers themselves, as each is reached on its own too.
  check("satellite", [&](CVArray<CZVDBID>& ids) {
    // Each layer is cast to its own query type to reach its QueryIDs directly.
    return static_cast<CZVDDQuery*>(engine->GetSatelliteQuery())->QueryIDs(15, &q, ids, 1);
  });
  check("traffic", [&](CVArray<CZVDBID>& ids) {
    return static_cast<CZVIDQuery*>(engine->GetTrafficQuery())->QueryIDs(14, &q, ids, 1);
  });
  check("heat map", [&](CVArray<CZVDBID>& ids) {
    return static_cast<CZVDHQuery*>(engine->GetHeatmapQuery())->QueryIDs(15, &q, ids, 1);
  });
}

}  // namespace
