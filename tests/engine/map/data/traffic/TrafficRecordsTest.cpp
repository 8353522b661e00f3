/*
 * Exercises the traffic data path end to end. It checks tile enumeration and distance ordering,
 * parsing of multi-record packages against a request, the version map and the capped cache, and
 * decoding of record geometry and packed states. It also covers per-city event answers in JSON,
 * and checking and reading offline `.dat_svc` files. Byte images come from the support helpers
 * (`Record`, `Package`, `OfflineFile`, `Patch32`), and many tests corrupt them at fixed offsets.
 * Tests that touch the version map pair `CZVIDVersionMap::Acquire` with `Release`, and expect
 * raises made earlier in the same test to persist.
 */
#include <gtest/gtest.h>

#include <limits>

#include <fstream>

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVIDDataEVT.h"
#include "engine/map/data/ZVIDDataTMP.h"
#include "engine/map/data/ZVIDDataVMP.h"
#include "engine/map/data/ZVIDPackage.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/data/traffic/TrafficTestSupport.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace ttest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

// Views the string's bytes as `uint8_t` in place, so the pointer is only usable while the string
// lives unchanged.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// --- enumeration ---------------------------------------------------------------

TEST(TrafficTiles, EnumerationByLevel) {
  // One row per level: the expected tile count for the fixed view, plus the width and coordinate
  // level of the first tile; rows with count 0 expect a 0 return.
  struct Case {
    int level;
    int count;       // tiles of a 40000 x 40000 view at the origin's north-east
    int32_t step;    // tile width
    int coordLevel;
  };
  // Traced for level 14 at width 16384: x from 1000 to 41000 covers columns 0..2, and y likewise,
  // so 3 x 3 = 9. At width 8192 it covers 0..5, so 36. Levels 20 and 17 share width and coord
  // level, and levels 5 and 21 give nothing.
  const Case cases[] = {{5, 0, 0, 0}, {21, 0, 0, 0}, {6, 1, 1048576, 12}, {9, 1, 131072, 15},
                        {14, 9, 16384, 18}, {17, 36, 8192, 18}, {20, 36, 8192, 18}};
  // Rects here are built as left, top, right, bottom with top above bottom, matching the bounds
  // the tests expect back.
  const CVRect view(1000, 41000, 41000, 1000);
  for (const Case& c : cases) {
    CVArray<CZVDBID> ids;
    // The last argument is the row shift; 0 enumerates the requested level itself.
    EXPECT_EQ(EnumerateTrafficTiles(c.level, &view, ids, 0), c.count > 0 ? 1 : 0) << c.level;
    ASSERT_EQ(ids.GetSize(), c.count) << c.level;
    if (!c.count) continue;
    EXPECT_EQ(ids[0].m_rcBound.right - ids[0].m_rcBound.left, c.step);
    EXPECT_EQ(ids[0].m_nCoordLevel, c.coordLevel);
    EXPECT_EQ(ids[0].m_nDataType, kZVDataTraffic);
    EXPECT_EQ(ids[0].m_nLevel, c.level);
  }
  // Levels above 17 reuse the level-17 grid: same base level, group and bound, only `m_nLevel`
  // differs.
  CVArray<CZVDBID> a, b;
  EnumerateTrafficTiles(17, &view, a, 0);
  EnumerateTrafficTiles(20, &view, b, 0);
  EXPECT_EQ(a[3].m_nBaseLevel, 17);
  EXPECT_EQ(a[3].m_nGroup, b[3].m_nGroup);
  EXPECT_EQ(a[3].m_rcBound, b[3].m_rcBound);
}

TEST(TrafficTiles, GridEdgesAndLimits) {
  CVArray<CZVDBID> ids;
  // West and south of the origin tiles count negative.
  const CVRect sw(-20000, -1, -1, -20000);
  // Indices floor toward negative infinity, so x = -20000 at width 16384 lands in tile -2, bounded
  // by -32768 and -16384.
  ASSERT_EQ(EnumerateTrafficTiles(14, &sw, ids, 0), 1);
  EXPECT_EQ(ids[0].m_nTileX, -2);
  EXPECT_EQ(ids[0].m_nTileY, -2);
  EXPECT_EQ(ids[0].m_rcBound, CVRect(-32768, -16384, -16384, -32768));
  // Outside the world, or only touching its edge: none.
  const CVRect outside(40000000, 40001000, 40001000, 40000000);
  EXPECT_EQ(EnumerateTrafficTiles(14, &outside, ids, 0), 0);
  // 33554432 is where the world ends here, so a view starting exactly there shares only an edge
  // and yields no tile.
  const CVRect edge(33554432, 1000, 33600000, 0);
  EXPECT_EQ(EnumerateTrafficTiles(14, &edge, ids, 0), 0);
  // More than 400 tiles: 400, bottom row first, left to right.
  const CVRect wide(0, 16384 * 30, 16384 * 30, 0);
  ASSERT_EQ(EnumerateTrafficTiles(14, &wide, ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), 400);
  EXPECT_EQ(ids[0].m_nTileY, 0);
  EXPECT_EQ(ids[29].m_nTileX, 29);
  EXPECT_EQ(ids[30].m_nTileY, 1);
  EXPECT_EQ(ids[399].m_nTileY, 13);
  // A row shift names the coarser row and its highest level.
  const CVRect view(0, 100, 100, 0);
  // Shift 1 from level 16 reports level 15 as both base and level; from level 6 there is no
  // coarser row, so 0 is returned.
  ASSERT_EQ(EnumerateTrafficTiles(16, &view, ids, 1), 1);
  EXPECT_EQ(ids[0].m_nBaseLevel, 15);
  EXPECT_EQ(ids[0].m_nLevel, 15);
  EXPECT_EQ(EnumerateTrafficTiles(6, &view, ids, 1), 0);
}

TEST(TrafficTiles, NearestFirst) {
  const CZVDBID a = TileId(0, 0), b = TileId(2, 0);
  // `mid` has x = 24576, which is 16384 from tile 0's centre (8192) and from tile 2's centre
  // (40960), so the compare gives 0.
  const _zerva_vi::_VPoint p{0, 0}, mid{16384 + 8192, 8192};
  EXPECT_EQ(CompareTileDistance(&a, &b, &p), -1);
  EXPECT_EQ(CompareTileDistance(&b, &a, &p), 1);
  EXPECT_EQ(CompareTileDistance(&a, &b, &mid), 0);
  // A null tile compares equal rather than failing.
  EXPECT_EQ(CompareTileDistance(&a, nullptr, &p), 0);
}

// --- package --------------------------------------------------------------------

std::string SimpleRecord(int16_t key = 1, uint32_t version = 1) {
  // One-element record on tile (0,0) with one version pair, style 500 holding one two-point line,
  // and a single state of 1.
  Rec r;
  r.bound = TileId(0, 0).m_rcBound;
  r.versions = {{key, version}};
  r.stat = StaticPart({{{500, {{{0, 0}, {10, 10}}}}}});
  r.dyn = DynamicPart({{1}});
  return Record(r);
}

// `Reset` first, so earlier parse progress cannot leak into the next case; records parsed are
// checked against `m_nRequested`.
void Request(CZVIDPackage& p, int n) {
  p.Reset();
  for (int i = 0; i < n; ++i) p.m_arrIDs.Add(TileId(i, 0));
  p.m_nRequested = n;
}

TEST(TrafficPackage, RefusedAnswers) {
  const std::string rec = SimpleRecord();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The header seems to be 38 bytes, since the offset table starts at 38, so cutting at 37 leaves
  // it short. Four records for a request of three is refused whole, not trimmed.
  const Case cases[] = {
      {"more records than asked", Package({rec, rec, rec, rec})},
      {"bad magic", Package({rec}, "ZERVB")},
      {"version 11", Package({rec}, "ZERVA", 11)},
      {"short header", Package({rec}).substr(0, 37)},
  };
  for (const Case& c : cases) {
    CZVIDPackage p;
    Request(p, 3);
    p.Parse(U8(c.bytes), unsigned(c.bytes.size()));
    // A refused package exposes neither new records nor a parsed count.
    EXPECT_EQ(p.HasNewRecords(), 0) << c.what;
    EXPECT_EQ(p.m_nParsed, 0) << c.what;
  }
}

TEST(TrafficPackage, CutRecordWaitsAndRaisesNoVersion) {
  const std::string r1 = SimpleRecord(301, 5), r3 = SimpleRecord(302, 9);
  const std::string pkg = Package({r1, r1, r3, r1});
  CZVIDPackage p;
  Request(p, 4);
  // The last record is `r1`, so size minus `r1` is where record 3 ends; 3 bytes earlier is inside
  // it, leaving records 1 and 2 complete.
  const size_t cut = pkg.size() - r1.size() - 3;  // inside record 3
  p.Parse(U8(pkg), unsigned(cut));
  EXPECT_EQ(p.m_nParsed, 2);
  EXPECT_EQ(p.HasNewRecords(), 1);
  // The cut record must not have raised key 302 (its 9 would make a
  // stored version 8 look stale).
  CZVIDVersionMap* v = CZVIDVersionMap::Acquire();
  // `Raise` returns 1 only when it increases the stored version, so 1 here proves key 302 was not
  // set to 9. `IsStale(301, 4)` shows record 1 did raise 301 to 5.
  EXPECT_EQ(v->Raise(302, 8), 1);
  EXPECT_EQ(v->IsStale(301, 4), 1);
  // Parsing the same buffer again at full length resumes after the two records already taken;
  // `m_nPrevParsed` keeps that earlier count.
  p.Parse(U8(pkg), unsigned(pkg.size()));
  EXPECT_EQ(p.m_nPrevParsed, 2);
  EXPECT_EQ(p.m_nParsed, 4);
  EXPECT_EQ(p.HasNewRecords(), 1);
  EXPECT_EQ(v->IsStale(302, 8), 1);
  // Same bytes again: nothing past `m_nParsed`, so no new records.
  p.Parse(U8(pkg), unsigned(pkg.size()));
  EXPECT_EQ(p.HasNewRecords(), 0);
  CZVIDVersionMap::Release();
}

TEST(TrafficPackage, HostileOffsetsAndLengths) {
  const std::string rec = SimpleRecord();
  std::string before = Package({rec, rec});
  // 38 + 4 is record 2's offset in the table, and 38 + 8 + 32 is record 1's dynamic length, as the
  // inline notes give.
  Patch32(before, 38 + 4, 0x80000000u);  // negative offset of record 2
  std::string lengths = Package({rec, rec});
  Patch32(lengths, 38 + 8 + 32, 0xFFFFFF00u);  // record 1's dynamic length wraps a 32-bit sum
  std::string inTable = Package({rec});
  Patch32(inTable, 38, 10);  // offset inside the header
  for (const std::string* s : {&before, &lengths, &inTable}) {
    CZVIDPackage p;
    Request(p, 2);
    p.Parse(U8(*s), unsigned(s->size()));
    EXPECT_LE(p.m_nParsed, 1);
    for (int i = 0; i < p.m_nParsed; ++i)
      EXPECT_LE(uint64_t(p.m_nRecordAt[i]) + p.m_nTotal[i], s->size());
  }
}

TEST(TrafficVersionMap, StaleAndRaise) {
  CZVIDVersionMap* v = CZVIDVersionMap::Acquire();
  // An unseen key stores the given version and is not stale; afterwards only a lower version
  // counts as stale.
  EXPECT_EQ(v->IsStale(-7, 10), 0);  // stored
  EXPECT_EQ(v->IsStale(-7, 9), 1);
  EXPECT_EQ(v->IsStale(-7, 10), 0);
  EXPECT_EQ(v->Raise(-7, 10), 0);
  EXPECT_EQ(v->Raise(-7, 11), 1);
  EXPECT_EQ(v->IsStale(-7, 10), 1);
  CZVIDVersionMap::Release();
}

TEST(TrafficCache, CapacityOneKeepsTheNewest) {
  CZVIDCache c;
  // With capacity 1, the second `Add` pushes out the first entry, leaving only tile (1,0).
  c.SetCapacity(1);
  CZVDBEntiy* a = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  CZVDBEntiy* b = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  EXPECT_EQ(c.Add(TileId(0, 0), a), 1);
  EXPECT_EQ(c.Add(TileId(1, 0), b), 1);
  EXPECT_EQ(c.GetCount(), 1);
  EXPECT_EQ(c.FindEntity(TileId(1, 0)), b);
  // A null entity is refused even for a key that is present.
  EXPECT_EQ(c.Add(TileId(1, 0), nullptr), 0);
  CZVIDCache none;
  CZVDBEntiy* d = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  // A cache with no capacity set refuses the entry, so the test still owns `d` and frees it.
  EXPECT_EQ(none.Add(TileId(0, 0), d), 0);
  _zerva_vi::VDelete(d);
}

// --- records ------------------------------------------------------------------------

Rec FivePolylines(int16_t key = 11, uint32_t version = 1) {
  // Two styles: 500 with three lines and 600 with two. The five states 1,2,3,0,2 map onto the
  // lines in that order.
  Rec r;
  r.bound = TileId(0, 0).m_rcBound;
  r.versions = {{key, version}};
  Line l = {{0, 0}, {100, 100}};
  r.stat = StaticPart({{{500, {l, l, l}}, {600, {l, l}}}});
  r.dyn = DynamicPart({{1, 2, 3, 0, 2}});
  return r;
}

TEST(TrafficRecord, StatesLandOnStylesInOrder) {
  const Rec r = FivePolylines();
  const std::string bytes = Record(r);
  CZVIDDataTMPEntity e;
  ASSERT_EQ(e.ReadStatic(U8(bytes), unsigned(bytes.size())), 0);
  ASSERT_EQ(e.m_arrElements.GetSize(), 1);
  // `m_nTotal` counts lines across both style groups of the one element.
  EXPECT_EQ(e.m_arrElements[0]->m_nTotal, 5);
  ASSERT_EQ(e.ApplyDynamic(U8(bytes), unsigned(bytes.size())), 0);
  const auto& st = e.m_arrElements[0]->m_arrStyle;
  // Five states in two bytes: the fifth is the top two bits of the second.
  EXPECT_EQ(r.dyn.size(), 2u + 4u + 2u + 2u);
  // At 2 bits per state the fifth state, 2, sits in bits 6..7: 2 << 6 = 0x80.
  EXPECT_EQ(uint8_t(r.dyn.back()), 0x80);
  // Each line's style is its group code plus its state: 500+1, 500+2, 500+3, then 600+0, 600+2.
  const uint32_t want[] = {501, 502, 503, 600, 602};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(st[i], want[i]) << i;
  // Four bits per state.
  Rec four = r;
  four.bits = 4;
  // At 4 bits, state 9 gives 500+9 = 509 and state 15 gives 600+15 = 615.
  four.dyn = DynamicPart({{9, 2, 3, 4, 15}}, 4);
  const std::string b4 = Record(four);
  ASSERT_EQ(e.ApplyDynamic(U8(b4), unsigned(b4.size())), 0);
  EXPECT_EQ(e.m_arrElements[0]->m_arrStyle[0], 509u);
  EXPECT_EQ(e.m_arrElements[0]->m_arrStyle[4], 615u);
}

// Each case marks whether `ReadStatic` or `ApplyDynamic` should fail. States must match the static
// part in element count and line count, and use a supported bit width (2 and 4 pass; 3 and 8
// fail).
TEST(TrafficRecord, RefusedRecords) {
  const Rec good = FivePolylines();
  struct Case {
    const char* what;
    Rec rec;
    bool staticFails;
    bool dynamicFails;
  };
  std::vector<Case> cases;
  Rec r = good;
  r.hasStat = false;
  cases.push_back({"no static part", r, true, false});
  r = good;
  r.format = 3;
  cases.push_back({"format 3", r, true, true});
  r = good;
  r.dyn = DynamicPart({{1, 2, 3, 0}});
  cases.push_back({"state count differs", r, false, true});
  r = good;
  r.dyn = DynamicPart({{1}, {1}});
  cases.push_back({"element count differs", r, false, true});
  r = good;
  r.bits = 3;
  cases.push_back({"odd bits", r, false, true});
  r = good;
  r.bits = 8;
  cases.push_back({"8 bits", r, false, true});
  r = good;
  r.hasDyn = false;
  r.dyn.clear();
  cases.push_back({"no dynamic part", r, false, true});
  for (const Case& c : cases) {
    const std::string bytes = Record(c.rec);
    CZVIDDataTMPEntity e;
    const int s = e.ReadStatic(U8(bytes), unsigned(bytes.size()));
    EXPECT_EQ(s, c.staticFails ? -1 : 0) << c.what;
    // A failed static read must leave no elements behind, and dynamic data is not tried.
    if (s != 0) {
      EXPECT_EQ(e.m_arrElements.GetSize(), 0) << c.what;
      continue;
    }
    EXPECT_EQ(e.ApplyDynamic(U8(bytes), unsigned(bytes.size())), c.dynamicFails ? -1 : 0) << c.what;
  }
  // A bound other than the geometry's.
  const std::string bytes = Record(good);
  Rec moved = good;
  moved.bound = TileId(1, 0).m_rcBound;
  const std::string other = Record(moved);
  CZVIDDataTMPEntity e;
  ASSERT_EQ(e.ReadStatic(U8(bytes), unsigned(bytes.size())), 0);
  // States are only applied to a record whose bound matches the geometry already read.
  EXPECT_EQ(e.ApplyDynamic(U8(other), unsigned(other.size())), -1);
}

TEST(TrafficRecord, NestedOffsetsMustLieInsideTheirPart) {
  const Rec good = FivePolylines();
  const std::string bytes = Record(good);
  // The static part is at the end of the record, so this is its first byte; the patches below land
  // at fixed offsets in it.
  const size_t stat = bytes.size() - good.stat.size();
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"element offset past the part", stat + 2, 0x7FFFFFF0u},
      {"element offset negative", stat + 2, 0xFFFFFFF0u},
      {"group count huge", stat + 6, 0x40000000u},
      {"group offset past the part", stat + 6 + 4, 0xFFFFFFFCu},
  };
  for (const Case& c : cases) {
    std::string b = bytes;
    Patch32(b, c.at, c.value);
    CZVIDDataTMPEntity e;
    EXPECT_EQ(e.ReadStatic(U8(b), unsigned(b.size())), -1) << c.what;
  }
  // Cut anywhere: never read past the bytes.
  for (size_t n = 0; n < bytes.size(); ++n) {
    CZVIDDataTMPEntity e;
    EXPECT_EQ(e.ReadStatic(U8(bytes), unsigned(n)), -1) << n;
  }
}

TEST(TrafficRecord, StaleVersionRefusesTheStates) {
  const Rec r = FivePolylines(12, 3);
  const std::string bytes = Record(r);
  CZVIDVersionMap* v = CZVIDVersionMap::Acquire();
  // Stored version 4 is above the record's 3, so the record reads as stale and its states are
  // refused, while its geometry still loads.
  v->Raise(12, 4);
  CZVIDDataTMPEntity e;
  ASSERT_EQ(e.ReadStatic(U8(bytes), unsigned(bytes.size())), 0);
  EXPECT_EQ(e.HasStaleVersion(), 1);
  EXPECT_EQ(e.ApplyDynamic(U8(bytes), unsigned(bytes.size())), -1);
  CZVIDVersionMap::Release();
}

// --- events ----------------------------------------------------------------------------

class TrafficEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    // The 2 is the city limit that the capacity test below relies on.
    ASSERT_EQ(store.Init(CVString(u"root"), &config, &buffer, 2, &cache), 1);
  }
  void TearDown() override {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }
  // Feeds the JSON as a server answer for `city`; returns 0 when stored, -1 otherwise, with a code
  // written to `error`.
  int Answer(const std::string& json, int* error, const char16_t* city = u"131") {
    return store.OnResult(CVString(city), json.data(), unsigned(json.size()), error);
  }
  // One content event; `geo` carries "1|x,y", which becomes the label's position.
  static std::string Event(const std::string& title, int x, int y) {
    return "{\"title\":\"" + title + "\",\"des\":\"d\",\"geo\":\"1|" + std::to_string(x) + "," + std::to_string(y) +
           "\",\"type\":\"1\",\"style\":7,\"starttime\":1,\"endtime\":2}";
  }
  // A successful answer wrapping `content`; a null `interval` omits the `Interval` field.
  static std::string Data(const std::string& content, int time = 600, const char* interval = "5",
                          const char* city = "131") {
    std::string s = "{\"result\":\"0\",\"time\":" + std::to_string(time) + ",\"city_code\":\"" + city +
                    "\",\"content\":[" + content + "]";
    if (interval) s += std::string(",\"Interval\":\"") + interval + "\"";
    return s + "}";
  }
  CZVDCConfig config;
  _zerva_vi::CVBuffer buffer;
  CZVIDCache cache;
  CZVIDDataEVT store;
};

TEST_F(TrafficEvents, AnswersAndLookups) {
  int error = -5;
  // Command 404 reports the refresh interval: 300 before any answer, then `Interval` "7" times 60
  // = 420.
  EXPECT_EQ(store.Command(404, nullptr, nullptr), 300);
  ASSERT_EQ(Answer(Data(Event("事故", 10, 20) + "," + Event("施工", 30, 40), 600, "7"), &error), 0);
  EXPECT_EQ(store.Command(404, nullptr, nullptr), 7 * 60);
  CZVIDDataEVTElement el;
  ASSERT_EQ(store.CopyCity(131, el), 1);
  ASSERT_EQ(el.m_arrLabels.GetSize(), 2);
  EXPECT_EQ(el.m_nTime, 600);
  EXPECT_EQ(el.m_arrLabels[0]->m_nX, 10);
  const uint32_t fetched = el.m_nFetched;
  // Label by key: the uid, at least 31 characters, starting with the city.
  const CVString key(el.m_arrLabels[1]->m_szUid);
  CZVDBGeoMEventLable* found = nullptr;
  ASSERT_EQ(store.Command(402, const_cast<CVString*>(&key), &found), 1);
  EXPECT_EQ(found->m_nX, 30);
  CVString shortKey = key.Left(30);
  EXPECT_EQ(store.Command(402, &shortKey, &found), 0);
  // "1": unchanged, only the fetch time moves.
  EXPECT_EQ(Answer("{\"result\":\"1\"}", &error), -1);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(store.CopyCity(131, el), 1);
  EXPECT_GE(el.m_nFetched, fetched);
  EXPECT_EQ(el.m_arrLabels.GetSize(), 2);
  // A new answer for the city replaces its element.
  ASSERT_EQ(Answer(Data(Event("t", 1, 1), 900), &error), 0);
  ASSERT_EQ(store.CopyCity(131, el), 1);
  EXPECT_EQ(el.m_arrLabels.GetSize(), 1);
  EXPECT_EQ(el.m_nTime, 900);
  // A replacing answer does not add a second city entry.
  EXPECT_EQ(store.GetCityCount(), 1);
}

TEST_F(TrafficEvents, BadAnswersLeaveTheCityAlone) {
  int error = 0;
  ASSERT_EQ(Answer(Data(Event("t", 1, 1)), &error), 0);
  // Each must fail with error 3: not JSON, not an object, result not the string "0", a non-object
  // in content, time as a string, city code as a number, and content as an object.
  const std::string bad[] = {
      "not json", "[1]", "{\"result\":0}", "{\"result\":\"2\"}",
      Data(Event("t", 1, 1) + ",3"),  // one non-object in content
      "{\"result\":\"0\",\"time\":\"1\",\"city_code\":\"131\",\"content\":[]}",
      "{\"result\":\"0\",\"time\":1,\"city_code\":131,\"content\":[]}",
      "{\"result\":\"0\",\"time\":1,\"city_code\":\"131\",\"content\":{}}",
  };
  for (const std::string& b : bad) {
    error = 0;
    EXPECT_EQ(Answer(b, &error), -1) << b;
    EXPECT_EQ(error, 3) << b;
  }
  CZVIDDataEVTElement el;
  ASSERT_EQ(store.CopyCity(131, el), 1);
  EXPECT_EQ(el.m_arrLabels.GetSize(), 1);
}

// Out-of-range numbers clamp to the bounds of their type: time to the int64 limits, city code to
// `INT_MAX`.
TEST_F(TrafficEvents, NumbersBeyondTheirTypeSaturate) {
  int error = 0;
  const std::string time77 = "{\"result\":\"0\",\"time\":1e77,\"city_code\":\"131\",\"content\":[" +
                             Event("t", 1, 1) + "]}";
  ASSERT_EQ(Answer(time77, &error), 0);
  CZVIDDataEVTElement el;
  ASSERT_EQ(store.CopyCity(131, el), 1);
  EXPECT_EQ(el.m_nTime, std::numeric_limits<int64_t>::max());
  const std::string timeMinus = "{\"result\":\"0\",\"time\":-1e77,\"city_code\":\"131\",\"content\":[]}";
  ASSERT_EQ(Answer(timeMinus, &error), 0);
  ASSERT_EQ(store.CopyCity(131, el), 1);
  EXPECT_EQ(el.m_nTime, std::numeric_limits<int64_t>::min());
  // A city code past the int range: the largest city, not whatever wraps.
  ASSERT_EQ(Answer(Data("", 600, "5", "99999999999999"), &error, u"99999999999999"), 0);
  EXPECT_EQ(store.CopyCity(std::numeric_limits<int>::max(), el), 1);
}

// With a limit of 2, city 3 evicts city 1. With `Interval` omitted, the element's interval stays
// 0.
TEST_F(TrafficEvents, CitiesBeyondTheCapacityDropTheOldest) {
  int error = 0;
  ASSERT_EQ(Answer(Data(Event("a", 1, 1), 1, nullptr, "1"), &error, u"1"), 0);
  ASSERT_EQ(Answer(Data(Event("b", 1, 1), 1, nullptr, "2"), &error, u"2"), 0);
  ASSERT_EQ(Answer(Data(Event("c", 1, 1), 1, nullptr, "3"), &error, u"3"), 0);
  CZVIDDataEVTElement el;
  EXPECT_EQ(store.CopyCity(1, el), 0);
  EXPECT_EQ(store.CopyCity(3, el), 1);
  EXPECT_EQ(store.GetCityCount(), 2);
  EXPECT_EQ(el.m_nInterval, 0u);
}

// --- offline files ------------------------------------------------------------------------

class OfflineFiles : public ::testing::Test {
 protected:
  void SetUp() override { _zerva_vi::VosGlobalInit(); }
  void Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed before the next statement.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The trailing slash lets callers append a file name directly.
  CVString Folder() const { return CVString((dir.path() + "/").c_str()); }
  TempDir dir;
};

TEST_F(OfflineFiles, VerificationWholeOrSampled) {
  const std::string block = SimpleRecord();
  // Below 614553 bytes the whole body counts; from there three samples.
  for (size_t total : {size_t(1000), size_t(614552), size_t(614553), size_t(900000)}) {
    Offline o;
    o.blocks = {block};
    // Size with no padding first, so `pad` makes the file exactly `total` bytes.
    const size_t base = OfflineFile(o).size();
    o.pad = total - base;
    std::string file = OfflineFile(o);
    ASSERT_EQ(file.size(), total);
    Write("1.dat_svc", file);
    EXPECT_EQ(ZVIDVerifyOfflineFile(Folder() + CVString(u"1.dat_svc")), 1) << total;
    // A byte changed outside the samples only matters for whole checks.
    const size_t gap = 152 + (total - 152) / 3 + 204800;  // after the second sample
    // Small files flip their last byte instead, which a whole-body check must catch.
    file[total >= 614553 ? gap : total - 1] ^= 1;
    Write("1.dat_svc", file);
    EXPECT_EQ(ZVIDVerifyOfflineFile(Folder() + CVString(u"1.dat_svc")), total >= 614553 ? 1 : 0) << total;
  }
}

TEST_F(OfflineFiles, ReaderBlocks) {
  Offline o;
  o.minLevel = 14;
  o.firstX = 5;
  o.firstY = 7;
  o.cols = 2;
  o.rows = 2;
  const std::string a = SimpleRecord(1, 1), c = SimpleRecord(1, 2) + "tail";
  // Blocks are listed column by column, and an empty string means the tile has no block.
  o.blocks = {a, "", c, std::string()};  // (0,0) (0,1 none) (1,0) (1,1 none)
  o.blocks[3] = "";
  Write("131.dat_svc", OfflineFile(o));
  CTrafficOfflineDataFileReader r;
  ASSERT_EQ(r.Open(Folder(), 131), 1);
  struct Case {
    const char16_t* key;
    const std::string* want;
  };
  // Keys are level_x_y. Only level 14 with x 5..6 and y 7..8 lies in the grid; other levels,
  // out-of-range columns and malformed keys find nothing.
  const Case cases[] = {{u"14_5_7", &a},  {u"14_5_8", nullptr}, {u"14_6_7", &c}, {u"14_6_8", nullptr},
                        {u"13_5_7", nullptr}, {u"15_5_7", nullptr}, {u"14_4_7", nullptr}, {u"14_7_7", nullptr},
                        {u"14_5", nullptr},   {u"x_5_7", nullptr}};
  for (const Case& k : cases) {
    uint8_t* bytes = nullptr;
    unsigned int length = 0;
    const int found = r.ReadBlock(CVString(k.key), &bytes, &length);
    EXPECT_EQ(found, k.want ? 1 : 0);
    if (found && k.want) {
      // The last block reads to the end of the file.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), *k.want);
    }
    // The reader allocates the returned bytes; the caller frees them with `CVMem::Deallocate`.
    if (bytes) _zerva_vi::CVMem::Deallocate(bytes);
  }
  CTrafficOfflineDataFileReader missing;
  // No `7.dat_svc` exists, so `Open` fails.
  EXPECT_EQ(missing.Open(Folder(), 7), 0);
}

TEST_F(OfflineFiles, DamagedTablesFindNothing) {
  Offline o;
  o.blocks = {SimpleRecord(), SimpleRecord()};
  o.cols = 1;
  o.rows = 2;
  std::string file = OfflineFile(o);
  // Second block offset beyond the file; first block then ends past it too.
  Patch32(file, 152 + 12 + 4, 0x7FFFFFF0u);
  Write("2.dat_svc", file);
  CTrafficOfflineDataFileReader r;
  ASSERT_EQ(r.Open(Folder(), 2), 1);
  for (const char16_t* key : {u"10_0_0", u"10_0_1"}) {
    uint8_t* bytes = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(r.ReadBlock(CVString(key), &bytes, &length), 0);
  }
  // An index count above 8, or a file cut inside its table, does not open.
  std::string nine = OfflineFile(o);
  // Byte 68 is the index count, and 9 exceeds the limit of 8.
  nine[68] = 9;
  Write("3.dat_svc", nine);
  EXPECT_EQ(r.Open(Folder(), 3), 0);
  // Cut 2 bytes into the block table, so `Open` refuses it rather than reading a partial table.
  Write("4.dat_svc", OfflineFile(o).substr(0, 152 + 12 + 2));
  EXPECT_EQ(r.Open(Folder(), 4), 0);
}

}  // namespace
