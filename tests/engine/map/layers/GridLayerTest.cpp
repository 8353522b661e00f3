// The base-map layer's data pass over a scripted data engine: which tiles it
// asks for, builds and publishes per pass, its draw-layer cache, the
// satellite and scene switches, and the layer components.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "platform/foundation/Clock.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

// Every level-15 tile spans this many units on each axis, so tile x covers [x × 8192, (x + 1) ×
// 8192).
constexpr int kTile15 = 8192;  // map units across a level-15 tile

// A view of the given level whose bound is [left, right) x [bottom, top).
CMapStatus View(int left, int bottom, int right, int top, float level = 15.0f) {
  // Each corner is taken from the given edges, and the center is their midpoint; View(0, 0, 8192,
  // 8192) centers at (4096, 4096).
  CMapStatus s;
  s.fLevel = level;
  s.ptCenter.x = (left + right) / 2.0;
  s.ptCenter.y = (bottom + top) / 2.0;
  s.mapRound.lb = {left, bottom};
  s.mapRound.lt = {left, top};
  s.mapRound.rt = {right, top};
  s.mapRound.rb = {right, bottom};
  return s;
}

// A view covering exactly tiles x0..x1, y0..y1 of level 15 (shrunk by one
// unit so that neighbours are not touched).
CMapStatus Tiles15(int x0, int y0, int x1, int y1, float level = 15.0f) {
  // Tiles15(0, 0, 1, 1) gives [1, 16383) on both axes. That covers tiles 0 and 1 of each axis, and
  // the edges stay one unit off the borders of tiles -1 and 2.
  return View(x0 * kTile15 + 1, y0 * kTile15 + 1, (x1 + 1) * kTile15 - 1, (y1 + 1) * kTile15 - 1, level);
}

// The type defaults to vector. FakeDataEngine::Key turns these ids into the keys the tests
// compare, such as "1/15/0/0" for Id(15, 0, 0).
CZVDBID Id(int level, int x, int y, uint32_t type = kZVDataVector) { return FakeDataEngine::TileId(type, level, x, y); }

// Each test gets a fresh layer made through its component entry point and wired to a fake engine
// that answers every view with the full tile grid. A manual clock is installed for the test's
// lifetime, so time only moves when a test advances it.
class GridLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IVInterface* obj = nullptr;
    ASSERT_EQ(CreateGridLayer(CVString(kBaseMapLayerInterface), &obj), 0);
    layer = static_cast<CGridLayer*>(static_cast<CBaseLayer*>(obj));
    engine = new FakeDataEngine();
    // The fixture holds its own reference and releases it in TearDown.
    engine->AddRef();
    // Every view is answered with all tiles under its bound at the asked level, so tests register
    // only the tiles that must behave differently.
    engine->viewIds = [](uint32_t type, int level, const CVRect& b) { return FakeDataEngine::Grid(type, level, b); };
    // Tiles that are not registered fall back to this default data. Tests override it per tile,
    // for example by marking one tile not ready.
    engine->anyTile = FakeDataEngine::TileData{};
    layer->SetDataEngine(engine);
    // Passes run on bound changes and when the bound settles. The tests advance the clock by 600
    // ms to get past the 500.
    layer->SetUpdateType(kUpdateBoundChanged | kUpdateBoundSettled, 500);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    layer->SetUpdateCode(kUpdateForced);  // as after adding or clearing: a first pass
  }
  void TearDown() override {
    // The layer is released first, while the engine it was given still holds the fixture's
    // reference.
    layer->Release();
    engine->Release();
  }

  int Pass(const CMapStatus& status) {
    // Update takes a non-const status, so each pass works on a copy and a test can repeat the same
    // view.
    CMapStatus copy = status;
    return layer->Update(copy);
  }
  // What drawing does first: makes a waiting result current.
  CGridData* Take() {
    int wait = 0;
    CMapStatus s;
    // The wait value and the blank status are ignored. A null return means no result is waiting,
    // which ends Complete's loop.
    return static_cast<CGridData*>(layer->DataControl().GetDrawData(s, &wait));
  }
  CGridData* Current() { return layer->GetCurrentData(); }
  int Publishes() {
    int n = 0;
    // Only requests equal to the publish entry count, so POI refresh requests are not mixed in.
    for (const std::string& r : owner.requests) n += r == "39/1000";
    return n;
  }
  int PoiRefreshes() { return static_cast<int>(owner.Requests("65289/11/0").size()); }
  // Each entity fetch builds one tile or substitute, so the length of the GetEntiy log is the
  // build count.
  size_t Builds() { return engine->Calls("GetEntiy").size(); }
  static std::vector<std::string> Keys(const _zerva_vi::CVArray<GridDrawLayerMan*>& list) {
    std::vector<std::string> out;
    // The keys are sorted so that comparisons do not depend on the order in which the layer listed
    // its holders.
    for (int i = 0; i < list.GetSize(); ++i) out.push_back(FakeDataEngine::Key(list[i]->m_id));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Builds the whole view: first pass, then refining passes, drawing each.
  void Complete(const CMapStatus& status) {
    Pass(status);
    // The loop stops when no result waits, when nothing is missing, or after 20 passes. The
    // assertion below then reports a view that never completed.
    for (int i = 0; i < 20 && Take() && Current()->m_missing.GetSize() > 0; ++i) Pass(status);
    ASSERT_EQ(Current()->m_missing.GetSize(), 0);
    // The logs are cleared so later checks see only the passes the test makes itself.
    owner.requests.clear();
    engine->ClearLog();
  }
  // Data objects listing each holder.
  std::map<GridDrawLayerMan*, int> Listings() {
    std::map<GridDrawLayerMan*, int> out;
    // All three data slots are scanned, so a holder listed by several objects counts once per
    // listing.
    for (int s = 0; s < 3; ++s) {
      CGridData* d = layer->GetDataSlot(s);
      for (auto* list : {&d->m_tiles, &d->m_substitutes})
        for (int k = 0; k < list->GetSize(); ++k) ++out[(*list)[k]];
    }
    return out;
  }
  // Every listed holder is in the cache and counts exactly its listings.
  void ExpectCountsMatchListings() {
    std::map<GridDrawLayerMan*, int> listed = Listings();
    std::set<GridDrawLayerMan*> cached;
    for (int c = 0; c < layer->GetCache().GetSize(); ++c) {
      GridDrawLayerMan* h = layer->GetCache()[c];
      cached.insert(h);
      // A cached holder that no data object lists must have a use count of zero.
      ASSERT_EQ(h->GetUseCount(), listed.count(h) ? listed[h] : 0) << FakeDataEngine::Key(h->m_id);
    }
    // No data object may list a holder that the cache has already let go.
    for (auto& e : listed) ASSERT_EQ(cached.count(e.first), 1u);
  }

  ManualClock clock;
  ScopedClock useClock{clock};
  FakeMapOwner owner;
  FakeDataEngine* engine = nullptr;
  CGridLayer* layer = nullptr;
};

// ------------------------------------------------------------ the data pass

TEST_F(GridLayerTest, FirstPassLoadsBuildsOneTileFetchesSubstitutesAndPublishes) {
  const CMapStatus view = Tiles15(0, 0, 1, 1);
  // All four tiles share one level-14 substitute, so it is fetched only once even though it stands
  // in for all four.
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y) engine->SetSubstitute(Id(15, x, y), Id(14, 0, 0));

  // Only tile (0, 0) is built on the first pass; the other three stay missing, as the m_missing
  // size of 3 below shows.
  EXPECT_EQ(Pass(view), 1);
  EXPECT_EQ(engine->Calls("QueryIDs"), std::vector<std::string>{"QueryIDs 1 15 load 1"});
  EXPECT_EQ(engine->Calls("QueryData"), std::vector<std::string>{"QueryData 1 15 3"});
  EXPECT_EQ(engine->Calls("GetEntiy"), (std::vector<std::string>{"GetEntiy 1 1/15/0/0", "GetEntiy 1 1/14/0/0"}));
  EXPECT_EQ(Publishes(), 1);
  // The pass consumes the forced code that SetUp set.
  EXPECT_EQ(layer->GetUpdateCode(), 0);

  CGridData* drawn = Take();
  EXPECT_EQ(Keys(drawn->m_tiles), std::vector<std::string>{"1/15/0/0"});
  EXPECT_EQ(Keys(drawn->m_substitutes), std::vector<std::string>{"1/14/0/0"});
  EXPECT_EQ(drawn->m_missing.GetSize(), 3);
  EXPECT_EQ(drawn->m_substituteIds.GetSize(), 0);
  EXPECT_EQ(drawn->m_drawObjCount, 1);
  // Both the built tile and the substitute are cached.
  EXPECT_EQ(layer->GetCache().GetSize(), 2);
  EXPECT_FLOAT_EQ(drawn->m_tiles[0]->m_alpha, 1.0f);
}

TEST_F(GridLayerTest, AnUnchangedCompleteViewNeitherQueriesNorPublishes) {
  const CMapStatus view = Tiles15(0, 0, 0, 0);
  Complete(view);
  const int published = Publishes();
  engine->ClearLog();
  // A pass over a complete, unchanged view returns 0 and makes no engine call at all.
  EXPECT_EQ(Pass(view), 0);
  EXPECT_TRUE(engine->log.empty());
  EXPECT_EQ(Publishes(), published);
}

TEST_F(GridLayerTest, PassesThatCannotRunLeaveTheDrawnDataAlone) {
  const CMapStatus view = Tiles15(0, 0, 1, 0);
  // The first pass builds one of the two tiles. Each of the three failing passes below must leave
  // this result in place.
  Pass(view);
  CGridData* drawn = Take();
  ASSERT_EQ(drawn->m_tiles.GetSize(), 1);
  const int published = Publishes();

  layer->SetUpdateCode(kUpdateForced);
  // First failing pass: the id query fails even though the pass is forced.
  engine->failQueryIDs = true;
  EXPECT_EQ(Pass(view), 0);
  engine->failQueryIDs = false;

  // Second failing pass: there is no data engine.
  layer->SetDataEngine(nullptr);
  EXPECT_EQ(Pass(view), 0);
  layer->SetDataEngine(engine);

  CDataControl& slots = layer->DataControl();
  // Third failing pass: the third buffer slot is emptied, so there is no spare to fill. The slot
  // is restored afterwards.
  CBaseLayerData* spare = slots.GetBufferData(2);
  slots.InitDataControl(slots.GetBufferData(0), slots.GetBufferData(1), nullptr);
  EXPECT_EQ(Pass(view), 0);
  slots.InitDataControl(slots.GetBufferData(0), slots.GetBufferData(1), spare);

  // None of the three failing passes published, and drawing still holds the same object with the
  // same contents.
  EXPECT_EQ(Publishes(), published);
  EXPECT_EQ(Current(), drawn);
  EXPECT_EQ(drawn->m_tiles.GetSize(), 1);
  EXPECT_EQ(drawn->m_missing.GetSize(), 1);
}

TEST_F(GridLayerTest, BoundChangeShowsCachedAndSubstituteTilesThenFillsInOneOrTwoPerPass) {
  // The pass starts from a complete view of tiles (0, 0) and (1, 0).
  Complete(Tiles15(0, 0, 1, 0));
  // Tile (1, 0) stays in view, three are new; a coarse tile stands in.
  for (int x = 1; x < 3; ++x)
    for (int y = 0; y < 2; ++y) engine->SetSubstitute(Id(15, x, y), Id(13, 0, 0));
  // The moved view covers x 1..2 and y 0..1: tile (1, 0) is cached and the other three are new.
  const CMapStatus moved = Tiles15(1, 0, 2, 1);

  EXPECT_EQ(Pass(moved), 1);
  // The bound-change load runs with flag 0. With three new tiles no readiness check is made,
  // unlike the two-tile case below, and only the shared level-13 substitute is built.
  EXPECT_EQ(engine->loadFlags, std::vector<int>{0});
  EXPECT_TRUE(engine->Calls("IsDataReady").empty());
  EXPECT_EQ(engine->Calls("GetEntiy"), std::vector<std::string>{"GetEntiy 1 1/13/0/0"});
  CGridData* drawn = Take();
  EXPECT_EQ(Keys(drawn->m_tiles), std::vector<std::string>{"1/15/1/0"});
  EXPECT_EQ(Keys(drawn->m_substitutes), std::vector<std::string>{"1/13/0/0"});
  // Three tiles stay missing. With one substitute the capacity checked below is 40 + 2 × 1 = 42.
  EXPECT_EQ(drawn->m_missing.GetSize(), 3);
  // The cache grows with the view: at least 40, plus twice the substitutes.
  EXPECT_EQ(layer->GetCacheCapacity(), 42u);

  // A refining pass builds one tile; while its result waits, the next builds two.
  engine->ClearLog();
  // There is no Take between these two passes, so the second pass runs while the first result
  // still waits. It builds two tiles and completes the view: 1 + 2 = 3 builds and one POI refresh.
  EXPECT_EQ(Pass(moved), 1);
  EXPECT_EQ(Builds(), 1u);
  EXPECT_EQ(PoiRefreshes(), 0);
  EXPECT_EQ(Pass(moved), 1);
  EXPECT_EQ(Builds(), 3u);
  EXPECT_EQ(PoiRefreshes(), 1);
  drawn = Take();
  EXPECT_EQ(drawn->m_missing.GetSize(), 0);
  EXPECT_EQ(drawn->m_tiles.GetSize(), 4);
  // Once the view is complete, a further pass has nothing to do.
  EXPECT_EQ(Pass(moved), 0);
}

TEST_F(GridLayerTest, BoundChangeWithTwoReadyTilesBuildsBothAtOnce) {
  Complete(Tiles15(0, 0, 1, 0));
  // Growing the view to y 0..1 adds two tiles. Both are ready, so the bound-change pass builds
  // them itself without a data query.
  const CMapStatus moved = Tiles15(0, 0, 1, 1);
  EXPECT_EQ(Pass(moved), 1);
  EXPECT_EQ(engine->Calls("IsDataReady"), std::vector<std::string>{"IsDataReady 1 2"});
  EXPECT_EQ(Builds(), 2u);
  EXPECT_TRUE(engine->Calls("QueryData").empty());
  EXPECT_EQ(Take()->m_tiles.GetSize(), 4);
  EXPECT_EQ(PoiRefreshes(), 0);  // never from a bound change

  // Not at hand: substitutes instead, nothing built.
  FakeDataEngine::TileData& late = engine->AddTile(Id(15, 0, 2));
  // Only (0, 2) is registered as not ready, yet no tile is built. The pass queries data instead
  // and shows substitutes.
  late.ready = false;
  engine->ClearLog();
  EXPECT_EQ(Pass(Tiles15(0, 1, 1, 2)), 1);
  EXPECT_EQ(engine->Calls("IsDataReady").size(), 1u);
  EXPECT_EQ(engine->Calls("QueryData").size(), 1u);
  EXPECT_EQ(Builds(), 0u);
}

TEST_F(GridLayerTest, ABoundChangeSizesTheCacheByTheTilesInView) {
  Complete(Tiles15(0, 0, 0, 0));
  // A 5 × 5 view holds 25 tiles and sets the capacity to 50. The 2 × 2 view below, 4 tiles, gets
  // the floor of 40.
  Pass(Tiles15(0, 0, 4, 4));
  EXPECT_EQ(layer->GetCacheCapacity(), 50u);
  Take();
  Pass(Tiles15(0, 0, 1, 1));
  EXPECT_EQ(layer->GetCacheCapacity(), 40u);
}

TEST_F(GridLayerTest, PoiLayerRefreshesOnlyWhenARefiningPassCompletesTheView) {
  // Tile (1, 0) is not ready, so the bound change that brings it into view leaves it missing.
  engine->AddTile(Id(15, 1, 0)).ready = false;
  Pass(Tiles15(0, 0, 0, 0));  // first pass, complete
  Take();
  EXPECT_EQ(PoiRefreshes(), 0);
  const CMapStatus two = Tiles15(0, 0, 1, 0);
  Pass(two);  // bound change, (1, 0) not at hand
  Take();
  ASSERT_EQ(Current()->m_missing.GetSize(), 1);
  EXPECT_EQ(Pass(two), 0);  // refining, still missing: publishes, no refresh
  Take();
  EXPECT_EQ(PoiRefreshes(), 0);

  // Clearing the registered tiles lets every tile fall back to the ready default.
  engine->tiles.clear();
  // 600 ms passes the 500 ms settle time, so the next pass is a settled one. It loads with flag 1
  // instead of the bound-change flag 0.
  clock.Advance(std::chrono::milliseconds(600));
  engine->ClearLog();
  EXPECT_EQ(Pass(two), 1);  // settled: loads and completes the view
  EXPECT_EQ(engine->loadFlags, std::vector<int>{1});
  Take();
  ASSERT_EQ(Current()->m_missing.GetSize(), 0);
  // A settled pass that completes the view still brings no refresh.
  EXPECT_EQ(PoiRefreshes(), 0);

  Pass(Tiles15(1, 0, 1, 0));  // bound change completing the view
  Take();
  EXPECT_EQ(PoiRefreshes(), 0);

  // The setup is the same as before, but the clock does not move, so the completing pass below is
  // a refining one.
  engine->AddTile(Id(15, 2, 0)).ready = false;
  const CMapStatus three = Tiles15(1, 0, 2, 0);
  Pass(three);
  Take();
  engine->tiles.clear();
  EXPECT_EQ(Pass(three), 1);  // refining pass completing it: one refresh
  EXPECT_EQ(PoiRefreshes(), 1);
}

TEST_F(GridLayerTest, PoiRefreshFromPeriodicPass) {
  // Periodic updates replace the bound-driven ones set in SetUp.
  layer->SetUpdateType(kUpdatePeriodic, 500);
  engine->AddTile(Id(15, 1, 0)).ready = false;
  const CMapStatus view = Tiles15(0, 0, 1, 0);
  Pass(view);  // first pass
  Take();
  engine->tiles.clear();
  // Once past the 500 period, the pass builds the missing tile, loads with flag 0 and refreshes
  // POIs once.
  clock.Advance(std::chrono::milliseconds(600));
  EXPECT_EQ(Pass(view), 1);  // periodic: builds the last tile
  EXPECT_EQ(PoiRefreshes(), 1);
  EXPECT_EQ(engine->loadFlags.back(), 0);
}

TEST_F(GridLayerTest, AForcedLoadSetWhileAResultWaitsSurvivesUntilDrawingTakesIt) {
  const CMapStatus view = Tiles15(0, 0, 1, 0);
  // There is no Take, so the first pass's result stays waiting.
  Pass(view);
  // The control clears or switches while the result waits.
  layer->SetUpdateCode(kUpdateForced);
  engine->ClearLog();
  // The forced code survives this pass because the earlier result is still untaken.
  Pass(view);
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
  Take();
  // Once drawing has taken the result, the next pass consumes the forced code and loads with flag
  // 1.
  Pass(view);
  EXPECT_EQ(engine->loadFlags.back(), 1);
  EXPECT_EQ(layer->GetUpdateCode(), 0);
}

// ------------------------------------------------------------ the cache

TEST_F(GridLayerTest, CacheKeepsListedHoldersAboveCapacityAndTrimsOnTheNextInsertion) {
  std::vector<GridDrawLayerMan*> listed;
  // 45 holders are added. The first five keep the use that AddToCache leaves them, and the other
  // 40 give it up at once.
  for (int i = 0; i < 45; ++i) {
    auto* h = _zerva_vi::VNew<GridDrawLayerMan>();
    h->m_id = Id(15, i, 0);
    layer->AddToCache(h);
    if (i < 5)
      listed.push_back(h);  // still listed by some data object
    else
      h->DecreaseUse();
  }
  // Nothing is trimmed. Entries past capacity go from the back, and the back holds the five oldest
  // holders, which are still in use.
  EXPECT_EQ(layer->GetCache().GetSize(), 45);
  for (GridDrawLayerMan* h : listed) h->DecreaseUse();
  // Releasing the five holders does not trim by itself; only the next insertion does.
  EXPECT_EQ(layer->GetCache().GetSize(), 45);
  auto* h = _zerva_vi::VNew<GridDrawLayerMan>();
  layer->AddToCache(h);
  h->DecreaseUse();
  // The 46 entries are trimmed to 40. The newest holder sits at the front, and the six oldest, 0
  // to 5, are gone, leaving holder 6 last.
  ASSERT_EQ(layer->GetCache().GetSize(), 40);
  EXPECT_EQ(layer->GetCache()[0], h);
  EXPECT_EQ(FakeDataEngine::Key(layer->GetCache()[39]->m_id), "1/15/6/0");
  // A null insertion changes nothing.
  layer->AddToCache(nullptr);
  EXPECT_EQ(layer->GetCache().GetSize(), 40);
}

TEST_F(GridLayerTest, AHolderListedBySpareAndCurrentCountsTwice) {
  const CMapStatus view = Tiles15(0, 0, 1, 0);
  Pass(view);
  Take();
  // After one pass and a take, the current object lists the one built holder once.
  GridDrawLayerMan* first = layer->GetCache()[0];
  EXPECT_EQ(first->GetUseCount(), 1);
  Pass(view);  // refining: reuses it into the spare, builds the other
  // Now both the current object and the spare list the holder, so its count is 2.
  EXPECT_EQ(first->GetUseCount(), 2);
  ExpectCountsMatchListings();
  // Moving away clears the data objects that listed it one by one.
  for (int x = 5; x < 8; ++x) {
    Take();
    Pass(Tiles15(x, 5, x, 5));
    ExpectCountsMatchListings();
  }
  EXPECT_EQ(first->GetUseCount(), 0);
  // Only now can the cache let it go.
  layer->SetCacheCapacity(1);
  auto* h = _zerva_vi::VNew<GridDrawLayerMan>();
  layer->AddToCache(h);
  h->DecreaseUse();
  ExpectCountsMatchListings();
  for (int c = 0; c < layer->GetCache().GetSize(); ++c) EXPECT_NE(layer->GetCache()[c], first);
}

TEST_F(GridLayerTest, SubstitutesOfLevel13AndFinerAreReusedOnlyAtTheViewLevelTheyWereBuiltFor) {
  struct Case {
    int substituteLevel;
    size_t fetchesAfterZoom;
  };
  // A level-12 substitute is fetched once and reused across the zoom. A level-13 substitute is
  // fetched again for the new view level.
  for (const Case& c : {Case{12, 1}, Case{13, 2}}) {
    SCOPED_TRACE(c.substituteLevel);
    layer->ClearData();
    engine->fetched.clear();
    engine->substitutes.clear();
    engine->tiles.clear();
    const CZVDBID sub = Id(c.substituteLevel, 0, 0);
    // Level 12 gives 1 << 4 = 16 level-16 tiles across; level 13 gives 8. All of these tiles are
    // unready at levels 15 and 16, so only the substitute is drawn.
    const int reach = 1 << (16 - c.substituteLevel);  // level-16 tiles under it
    for (int level : {15, 16})
      for (int x = 0; x < reach; ++x) {
        engine->SetSubstitute(Id(level, x, 0), sub);
        engine->AddTile(Id(level, x, 0)).ready = false;
      }
    Pass(Tiles15(0, 0, 0, 0, 15.0f));
    Take();
    EXPECT_EQ(engine->fetched[FakeDataEngine::Key(sub)], 1);
    const int built = static_cast<int>(Current()->m_substitutes[0]->m_id.m_nViewLevel);
    // A substitute of level 13 or finer records view level 15; a coarser one records 0.
    EXPECT_EQ(built, c.substituteLevel >= 13 ? 15 : 0);

    // Zoom in to 16 over the same ground (a bound change).
    const int size16 = kTile15 / 2;
    // Half a level-15 tile, inset by one unit, covers exactly tile (0, 0) at level 16.
    Pass(View(1, 1, size16 - 1, size16 - 1, 16.0f));
    Take();
    EXPECT_EQ(static_cast<size_t>(engine->fetched[FakeDataEngine::Key(sub)]), c.fetchesAfterZoom);
    ASSERT_EQ(Current()->m_substitutes.GetSize(), 1);
  }
}

TEST_F(GridLayerTest, ATileAskedForAtAnotherRequestedLevelStillHitsTheCache) {
  const CMapStatus view = Tiles15(0, 0, 0, 0);
  Complete(view);
  // This is the same tile, but asked for at requested level 16 while the view level is 15.2.
  CZVDBID other = Id(15, 0, 0);
  other.m_nReqLevel = 16;
  const CMapStatus moved = Tiles15(0, 0, 0, 0, 15.2f);
  // For this view the engine answers with just that one id.
  engine->SetView(kZVDataVector, 15, moved.mapRound.GetBoundRect(), {other});
  engine->ClearLog();
  EXPECT_EQ(Pass(moved), 1);
  // The tile is found in the cache despite the different requested level, so nothing is built.
  EXPECT_EQ(Builds(), 0u);
  EXPECT_EQ(Take()->m_tiles.GetSize(), 1);
}

TEST_F(GridLayerTest, EntitiesBecomeHoldersByTheirShapeLayersAndEmptyFlag) {
  struct Case {
    const char* name;
    std::vector<int> kinds;
    uint32_t empty;
    int entities;
    int holders;
    int drawObjs;
  };
  // Draw objects come only from kinds 4, 7, 8, 9, 12 and 14, in tile order; kinds 3 and 5 make
  // none. A tile with no shape layer becomes a holder only when it is marked empty, and a set
  // without entities yields no holder.
  const Case cases[] = {
      {"shape layers in tile order", {9, 4, 3, 7, 12, 8, 14}, 0, 1, 1, 6},
      {"marked empty, no layers", {}, 1, 1, 1, 0},
      {"labels only", {3, 5}, 0, 1, 0, 0},
      {"a set without entities", {7}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from cleared data, so the tile is built again instead of found in the
    // cache.
    layer->ClearData();
    FakeDataEngine::TileData& t = engine->AddTile(Id(15, 0, 0));
    t.layerKinds = c.kinds;
    t.empty = c.empty;
    t.entities = c.entities;
    Pass(Tiles15(0, 0, 0, 0));
    CGridData* drawn = Take();
    EXPECT_EQ(drawn->m_missing.GetSize(), 0);  // a set came back: no longer missing
    ASSERT_EQ(drawn->m_tiles.GetSize(), c.holders);
    EXPECT_EQ(drawn->m_drawObjCount, c.drawObjs);
    if (c.holders) {
      GridDrawLayerMan* h = drawn->m_tiles[0];
      EXPECT_EQ(h->GetDrawObjCount(), c.drawObjs);
      EXPECT_EQ(h->IsEmptyTile(), static_cast<int>(c.empty));
      std::vector<int> types;
      for (int k = 0; k < h->GetDrawObjCount(); ++k) types.push_back(h->GetDrawObj(k)->m_type);
      std::vector<int> shapes;
      for (int k : c.kinds)
        if (k == 4 || k == 7 || k == 8 || k == 9 || k == 12 || k == 14) shapes.push_back(k);
      EXPECT_EQ(types, shapes);
      // Asking for a draw object past the last one returns null.
      EXPECT_EQ(h->GetDrawObj(c.drawObjs), nullptr);
    }
  }
}

// ------------------------------------------------------------ switches

TEST_F(GridLayerTest, SatelliteSwitchClearsOnlyOnAChangeAndQueriesTheCombinedType) {
  const CMapStatus view = Tiles15(0, 0, 0, 0);
  Complete(view);
  // Turning the satellite on switches to the combined data type, empties the cache and the current
  // data, and forces a first pass.
  layer->ShowSatellite(1, 1);
  EXPECT_EQ(layer->GetDataType(), kZVDataSatelliteWithVector);
  EXPECT_EQ(layer->GetCache().GetSize(), 0);
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
  EXPECT_EQ(Current()->m_tiles.GetSize(), 0);

  engine->ClearLog();
  Pass(view);
  EXPECT_EQ(engine->Calls("QueryIDs"), std::vector<std::string>{"QueryIDs 257 15 load 1"});
  // Repeating the same switch changes nothing: the one tile just built stays cached.
  layer->ShowSatellite(1, 1);
  EXPECT_EQ(layer->GetCache().GetSize(), 1);  // no second clear
  EXPECT_EQ(layer->GetVectorOver(), 1);

  // Satellite tiles first, then vector tiles; only satellite tiles get
  // substitutes, so the missing vector tile keeps the background.
  const CMapStatus other = Tiles15(3, 0, 3, 0);
  // Both tiles at (3, 0) are unready, and each has a level-12 substitute of its own type.
  const CZVDBID sat = Id(15, 3, 0, kZVDataSatellite), vec = Id(15, 3, 0);
  engine->SetView(kZVDataSatelliteWithVector, 15, other.mapRound.GetBoundRect(), {sat, vec});
  for (const CZVDBID& id : {sat, vec}) engine->AddTile(id).ready = false;
  engine->SetSubstitute(sat, Id(12, 0, 0, kZVDataSatellite));
  engine->SetSubstitute(vec, Id(12, 0, 0));
  Take();
  engine->ClearLog();
  Pass(other);
  // One query covers both missing ids.
  EXPECT_EQ(engine->Calls("QueryData"), std::vector<std::string>{"QueryData 257 15 2"});
  CGridData* drawn = Take();
  EXPECT_EQ(Keys(drawn->m_substitutes), std::vector<std::string>{"256/12/0/0"});
  // Only the satellite substitute is listed, and both tiles stay missing.
  EXPECT_EQ(drawn->m_missing.GetSize(), 2);

  // With satellite on, the second argument sets vector-over. With satellite off, vector-over reads
  // 1 even though 0 is passed.
  layer->ShowSatellite(1, 0);
  EXPECT_EQ(layer->GetVectorOver(), 0);
  layer->ShowSatellite(0, 0);
  EXPECT_EQ(layer->GetVectorOver(), 1);
  EXPECT_EQ(layer->GetDataType(), kZVDataVector);
}

TEST_F(GridLayerTest, ScenesSelectTheStyleModeOfTheMapMode) {
  struct Case {
    int scene;
    int vector;
    int satellite;
  };
  // Each scene has one style mode for vector and one for satellite. Map mode 4 changes the scene
  // but leaves the style mode as it was.
  for (const Case& c : {Case{1, 0, 2}, Case{2, 6, 8}, Case{3, 9, 11}}) {
    SCOPED_TRACE(c.scene);
    // Each case first resets the layer to vector.
    layer->ShowSatellite(0, 1);
    layer->SetMapMode(c.scene);
    EXPECT_EQ(layer->GetStyleMode(), c.vector);
    layer->ShowSatellite(1, 1);  // the style mode follows the map mode
    EXPECT_EQ(layer->GetStyleMode(), c.satellite);
    layer->SetMapMode(4);
    EXPECT_EQ(layer->GetScene(), 4);
    EXPECT_EQ(layer->GetStyleMode(), c.satellite);
  }
}

TEST_F(GridLayerTest, CameraReachesTheDataObjectsAndTheBaseMapAnswersNoClicks) {
  CMapCamera other;
  // Setting a camera hands it to all three data slots.
  layer->SetCamera(&other);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layer->GetDataSlot(i)->GetCamera(), &other);
  _zerva_vi::CVBundle result;
  // Hit testing the base map returns 0.
  EXPECT_EQ(layer->HitTest(&result, _zerva_vi::CVPoint(0, 0), 50), 0);
}

// ------------------------------------------------------------ random pans

TEST_F(GridLayerTest, RandomPansKeepListedHoldersAliveAndNeverRebuildACachedTile) {
  // The fixed seed makes a failure repeat with the same sequence of pans.
  std::mt19937 rng(27);
  std::uniform_int_distribution<int> step(-kTile15, kTile15);
  std::uniform_int_distribution<int> coin(0, 3);
  engine->SetSubstitute(Id(15, 0, 0), Id(12, 0, 0));
  int x = 0, y = 0;
  for (int i = 0; i < 1000; ++i) {
    // About one iteration in four pans by up to one tile on each axis; the others repeat the last
    // view.
    if (coin(rng) == 0) {
      x += step(rng);
      y += step(rng);
    }
    // Each step adds 300 ms, so two of them pass the 500 ms settle time.
    if (coin(rng) == 0) clock.Advance(std::chrono::milliseconds(300));
    std::set<std::string> cached;
    for (int c = 0; c < layer->GetCache().GetSize(); ++c) cached.insert(FakeDataEngine::Key(layer->GetCache()[c]->m_id));
    engine->ClearLog();
    // The view is 1.5 tiles wide and 2 tall, so its edges fall inside tiles and its tile set
    // changes as it pans.
    Pass(View(x, y, x + 3 * kTile15 / 2, y + 2 * kTile15));
    for (const std::string& call : engine->Calls("GetEntiy"))
      ASSERT_EQ(cached.count(call.substr(std::string("GetEntiy 1 ").size())), 0u) << call;
    // About three iterations in four draw; the rest leave a result waiting into the next pass.
    if (coin(rng) != 0) Take();
    // Every listed holder is alive (ASan) and counted.
    ExpectCountsMatchListings();
    // The loop stops at the first failure instead of repeating it a thousand times.
    if (HasFatalFailure()) return;
  }
}

// ------------------------------------------------------------ components

TEST(MapLayerComponents, AllSevenCreateByNameAndRefuseOtherInterfaces) {
  struct Case {
    int (*create)(const CVString&, IVInterface**);
    const char16_t* iid;
  };
  const Case cases[] = {
      {&CreateGridLayer, kBaseMapLayerInterface},       {&CreateBasePoiLayer, kBasePoiLayerInterface},
      {&CreateTrafficLayer, kTrafficLayerInterface},     {&CreateTrafficEventLayer, kTrafficEventLayerInterface},
      {&CreateHeatMapLayer, kHeatMapLayerInterface},     {&CreateGroundLayer, kGroundLayerInterface},
      {&CreateTileLayer, kTileLayerInterface},
  };
  for (const Case& c : cases) {
    IVInterface* obj = nullptr;
    // Each factory accepts its own interface name and returns 0 with an object.
    ASSERT_EQ(c.create(CVString(c.iid), &obj), 0);
    ASSERT_NE(obj, nullptr);
    CBaseLayer* layer = static_cast<CBaseLayer*>(obj);
    // Every layer returns 0 from hit testing, even with a null result.
    EXPECT_EQ(layer->HitTest(nullptr, _zerva_vi::CVPoint(0, 0), 1), 0);
    // The only reference is released here, so the count drops to 0.
    EXPECT_EQ(obj->Release(), 0);

    // A non-null marker shows that a refused creation clears the out-pointer.
    IVInterface* wrong = reinterpret_cast<IVInterface*>(0x1);
    // A name that none of these factories accepts gets this error code.
    EXPECT_EQ(c.create(CVString(u"zerva_map_vbaselayer_engine"), &wrong), static_cast<int>(0x80004001u));
    EXPECT_EQ(wrong, nullptr);
  }
}

}  // namespace
