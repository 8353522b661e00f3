#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/data/ZVMDQuery.h"
#include "tests/engine/map/data/vector/VectorTestSupport.h"

using namespace _zerva_framework;
using namespace vtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;

namespace {

constexpr int kCx = 12958000;
constexpr int kCy = 4825000;

tagQuadrangle Quad(const CVRect& r) {
  tagQuadrangle q;
  q.lb = {r.left, r.bottom};
  q.lt = {r.left, r.top};
  q.rt = {r.right, r.top};
  q.rb = {r.right, r.bottom};
  return q;
}

class QueryTest : public VectorEnv {
 protected:
  void SetUp() override {
    VectorEnv::SetUp();
    query = std::make_unique<CZVMDQuery>();
    const CVString tmp(Root().c_str()), other((dir / "cfg").c_str());
    ASSERT_EQ(query->Init(other, other, tmp, CVString(), other, &config, &scratch, 144, 144, 2, 2000, 50 << 20), 1);
  }
  void TearDown() override {
    query.reset();
    VectorEnv::TearDown();
  }
  // Stores blocks for these tiles through one (stalled) request.
  void Store(const std::vector<CZVDBID>& tiles) {
    service.stall = true;
    std::vector<CZVDBID> copy = tiles;
    std::vector<CZVDBID*> p;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) p.push_back(&*it);  // farthest first
    CZVMDDataTMP& tmp = query->Dataset().TempStore();
    ASSERT_EQ(tmp.RequestTiles(p.data(), int(p.size())), 1);
    std::vector<Entry> entries(tiles.size(), Entry{0, Block(7)});
    const std::string answer = Package(entries);
    _zerva_vi::tagHttpEventInfo info{0, 14, tmp.GetSerial()};
    tmp.OnHttpEvent(tmp.GetClient(), 1002, const_cast<char*>(answer.data()), unsigned(answer.size()), &info);
  }
  static CZVDBID Tile(int level, int offset, int x = kCx, int y = kCy) {
    CVArray<CZVDBID> ids;
    const CVRect r(x, y + 1, x + 1, y);
    EnumerateVectorTiles(level, &r, ids, offset, 0, 0, nullptr);
    return ids[0];
  }

  _zerva_vi::CVBuffer scratch;
  std::unique_ptr<CZVMDQuery> query;
};

TEST_F(QueryTest, SameViewTwiceDoesNotEnumerateAndPanningWidensAhead) {
  const CVRect view(kCx - 5000, kCy + 5000, kCx + 5000, kCy - 5000);
  const tagQuadrangle q = Quad(view);
  CVArray<CZVDBID> a, b;
  ASSERT_EQ(query->QueryIDs(16, &q, a, 0, 0, nullptr), 1);
  ASSERT_EQ(query->QueryIDs(16, &q, b, 0, 0, nullptr), 1);
  EXPECT_EQ(query->GetEnumerationCount(), 1);
  EXPECT_EQ(a.GetSize(), b.GetSize());
  EXPECT_EQ(query->QueryIDs(16, &q, b, 0, 0, nullptr), 0);  // ids not empty

  // Exactly a tenth: no extra column.
  const tagQuadrangle tenth = Quad(CVRect(view.left + 1000, view.top, view.right + 1000, view.bottom));
  CVArray<CZVDBID> c, cPlain;
  ASSERT_EQ(query->QueryIDs(16, &tenth, c, 0, 0, nullptr), 1);
  const CVRect tenthRect = tenth.GetBoundRect();
  EnumerateVectorTiles(16, &tenthRect, cPlain, 0, 0, 0, nullptr);
  EXPECT_EQ(c.GetSize(), cPlain.GetSize());
  // More than a tenth: one column more on the right, sorted from half a view
  // ahead.
  const CVRect moved(view.left + 2200, view.top, view.right + 2200, view.bottom);
  const tagQuadrangle right = Quad(moved);
  CVArray<CZVDBID> d;
  ASSERT_EQ(query->QueryIDs(16, &right, d, 0, 0, nullptr), 1);
  int maxRight = INT32_MIN, minLeft = INT32_MAX;
  for (int i = 0; i < d.GetSize(); ++i) {
    maxRight = std::max(maxRight, d[i].m_rcBound.right);
    minLeft = std::min(minLeft, d[i].m_rcBound.left);
  }
  CVRect snapped;
  CVArray<CZVDBID> plain;
  EnumerateVectorTiles(16, &moved, plain, 0, 0, 0, &snapped);
  EXPECT_EQ(maxRight, snapped.right + 1024);
  EXPECT_EQ(minLeft, snapped.left);
  EXPECT_EQ(d.GetSize(), plain.GetSize() + (snapped.top - snapped.bottom) / 1024);
  // The nearest tile is the one around the sort point: old centre + w / 2.
  const int sx = (view.left + 1000 + view.right + 1000) / 2 + 5000;
  EXPECT_LE(d[0].m_rcBound.left, sx);
  EXPECT_GE(d[0].m_rcBound.right, sx);

  // Margin 2: two rings whatever the movement.
  const CVRect small(kCx, kCy - 200, kCx + 100, kCy - 300);
  const tagQuadrangle s = Quad(small);
  CVArray<CZVDBID> e;
  ASSERT_EQ(query->QueryIDs(17, &s, e, 0, 2, nullptr), 1);
  EXPECT_EQ(e.GetSize(), 25);
}

TEST_F(QueryTest, SubstitutesComeFromCoarserRows) {
  const CZVDBID fine = Tile(17, 0), coarse = Tile(17, 1);
  Store({fine, coarse});
  CVArray<CZVDBID> wanted, out;
  wanted.Add(fine);
  const tagQuadrangle q = Quad(fine.m_rcBound);
  // Both only in the temp store: the fine one is never taken at offset 0,
  // the coarser one stands in.
  ASSERT_EQ(query->QueryData(17, &q, wanted, out), 1);
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out[0].m_nGroup, 1);
  // Once read, the fine tile comes from the cache at offset 0.
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(query->GetEntiy(&fine, 1, &set), 1);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  EXPECT_EQ(set->GetData()[0]->GetLayerCount(), 1);
  EXPECT_EQ(set->GetData()[0]->GetID().m_nReqLevel, 17);
  ASSERT_EQ(query->QueryData(17, &q, wanted, out), 1);
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out[0].m_nGroup, 0);
}

TEST_F(QueryTest, CachePassesAndTheTwentyTileCap) {
  // 30 wanted tiles at level 16 (row 0), all in the cache: 20, and with a
  // coarser stand-in in the temp store one more.
  CVArray<CZVDBID> wanted;
  const CVRect area(kCx, kCy + 6 * 1024, kCx + 5 * 1024, kCy);
  EnumerateVectorTiles(17, &area, wanted, 0, 0, 0, nullptr);
  ASSERT_GE(wanted.GetSize(), 30);
  wanted.SetSize(30);
  std::vector<CZVDBID> tiles(wanted.GetData(), wanted.GetData() + 30);
  Store(tiles);
  for (int i = 0; i < 30; ++i) ASSERT_NE(query->Dataset().GetEntity(wanted[i], 1), nullptr);
  CVArray<CZVDBID> out;
  const tagQuadrangle q = Quad(area);
  ASSERT_EQ(query->QueryData(17, &q, wanted, out), 1);
  EXPECT_EQ(out.GetSize(), 20);
  Store({Tile(17, 1, wanted[25].m_rcBound.left, wanted[25].m_rcBound.bottom)});
  ASSERT_EQ(query->QueryData(17, &q, wanted, out), 1);
  EXPECT_EQ(out.GetSize(), 21);
  EXPECT_EQ(out[0].m_nGroup, 1);  // coarsest first

  // A row-3 tile in the cache stands in at level 15 (four cache passes) but
  // at level 16 only the full phase can find it.
  const CZVDBID at15 = Tile(15, 0, kCx + 900000, kCy);
  const CZVDBID row4 = Tile(15, 3, kCx + 900000, kCy);
  Store({row4});
  ASSERT_NE(query->Dataset().GetEntity(row4, 1), nullptr);
  CVArray<CZVDBID> w15, o15;
  w15.Add(at15);
  const tagQuadrangle q15 = Quad(at15.m_rcBound);
  ASSERT_EQ(query->QueryData(15, &q15, w15, o15), 1);
  EXPECT_EQ(o15[0].m_nGroup, 4);
}

TEST_F(QueryTest, CacheServesReadTilesAndClearsOnTheDataThread) {
  const CZVDBID t = Tile(18, 0);
  Store({t});
  CZVMDDataset& ds = query->Dataset();
  CZVDBEntiy* e = ds.GetEntity(t, 1);
  ASSERT_NE(e, nullptr);
  // The record goes; the cache still serves it.
  ASSERT_EQ(ds.TempStore().Command(302, nullptr), 1);
  EXPECT_EQ(ds.Cache().GetCount(), 1);  // not touched from the command's thread
  CZVDBID copy = t;
  EXPECT_EQ(ds.HasData(&copy, 1, 1), 0);  // the data thread's next call empties it
  EXPECT_EQ(ds.Cache().GetCount(), 0);

  // Read again from the store; with its record gone the cache still serves.
  Store({t});
  ASSERT_NE(ds.GetEntity(t, 1), nullptr);
  // Remove the record behind the cache's back.
  ds.TempStore().Command(302, nullptr);
  ds.TempStore().TakeCacheClear();
  EXPECT_EQ(ds.TempStore().ReadTile(&t), nullptr);
  EXPECT_NE(ds.GetEntity(t, 1), nullptr);
}

TEST_F(QueryTest, CommandClearDuringDataPasses) {
  const CZVDBID t = Tile(18, 0);
  Store({t});
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread data([&] {
    while (!stop) {
      CZVDBEntiySet* set = nullptr;
      query->GetEntiy(&t, 1, &set);
      CZVDBID copy = t;
      query->Dataset().HasData(&copy, 1, 0);
      ++passes;
    }
  });
  // Each clear meets a data thread that has run a pass since the last one.
  for (int i = 0; i < 10; ++i) {
    const int seen = passes.load();
    while (passes.load() == seen) std::this_thread::yield();
    query->Command(302, nullptr, nullptr);
  }
  stop = true;
  data.join();
  // The data side's next pass finds the tile neither cached nor stored, and
  // the store takes it again.
  CZVDBID copy = t;
  EXPECT_EQ(query->Dataset().HasData(&copy, 1, 0), 0);
  EXPECT_EQ(query->Dataset().Cache().GetCount(), 0);
  EXPECT_EQ(query->Dataset().GetEntity(t, 1), nullptr);
  Store({t});
  EXPECT_NE(query->Dataset().GetEntity(t, 1), nullptr);
}

TEST(DataEngineFacade, InstanceBudgetsAndRouting) {
  CZVDEQuery* engine = CZVDEQuery::GetInstance();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetRefCount(), 0);
  void* out = nullptr;
  EXPECT_EQ(engine->QueryInterface(CVString(u"zerva_map_other"), &out), int(0x80004001u));
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(engine->QueryInterface(CVString(kMapDataEngineInterface), &out), 0);
  EXPECT_EQ(out, static_cast<IVInterface*>(engine));
  for (auto c : {std::array<int, 3>{640, 1096, 144}, {320, 480, 36}, {255, 255, 16}})
    EXPECT_EQ(CZVDEQuery::TileBudget(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
  EXPECT_EQ(engine->Command(112, nullptr, nullptr), -1);
  EXPECT_EQ(engine->Command(302, nullptr, nullptr), -1);  // no layer before Init
  CVArray<CZVDBID> ids;
  const tagQuadrangle q = Quad(CVRect(kCx, kCy + 5000, kCx + 5000, kCy));
  EXPECT_EQ(engine->QueryIDs(257, 16, &q, ids, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(engine->GetMapQuery(), nullptr);
  EXPECT_EQ(engine->Release(), 0);
  CZVDEQuery* fresh = CZVDEQuery::GetInstance();
  EXPECT_EQ(fresh->GetRefCount(), 0);
  fresh->AddRef();
  fresh->Release();
}

class FacadeTest : public VectorEnv {};

TEST_F(FacadeTest, InitRoutesTheVectorLayer) {
  CZVDEQuery* engine = CZVDEQuery::GetInstance();
  engine->AddRef();
  const CVString root((dir / "tmp").c_str()), cfg((dir / "cfg").c_str());
  const _zerva_vi::CVSize bad{0, 100}, size{640, 1096};
  EXPECT_EQ(engine->Init(cfg, cfg, cfg, root, CVString(), cfg, bad, 2, 50 << 20, 0, 0, 0), 0);
  ASSERT_EQ(engine->Init(cfg, cfg, cfg, root, CVString(), cfg, size, 2, 50 << 20, 0, 0, 0), 1);
  EXPECT_EQ(CZVDEQuery::IsEngineInitialized(), 1);
  EXPECT_EQ(engine->GetTileBudget(), 144);
  EXPECT_EQ(engine->GetVectorQuery()->Dataset().Cache().GetCapacity(), 144);
  ASSERT_NE(engine->GetMapQuery(), nullptr);
  EXPECT_EQ(engine->Command(302, nullptr, nullptr), 1);
  EXPECT_EQ(engine->Command(450, nullptr, nullptr), -1);
  CVArray<CZVDBID> ids;
  const tagQuadrangle q = Quad(CVRect(kCx, kCy + 5000, kCx + 5000, kCy));
  ASSERT_EQ(engine->QueryIDs(1, 16, &q, ids, 1, 0, 0, nullptr), 1);
  EXPECT_TRUE(WaitFor([&] { return engine->IsDataReady(1, ids) == 1; }));
  CZVDBEntiySet* set = engine->GetEntiy(1, ids.GetData(), 1);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(engine->GetEntiy(16, ids.GetData(), 1), nullptr);
  engine->Release();
  EXPECT_EQ(CZVDEQuery::IsEngineInitialized(), 0);
}

}  // namespace
