/*
 * Tests how CZVDCDirectory loads its region tree from DVDirectory.cfg and answers level-and-rect
 * queries and name searches. It also tests refusing broken files and over-deep nesting, swapping
 * in a downloaded file only when it is sound, and building its download request. CZVDCHotcity is
 * checked against the same file format. Each test gets a fresh temp folder holding the fixture
 * file, loaded in SetUp, with hosts set there and Settings reloaded in TearDown.
 */
#include "engine/map/data/ZVDCDirectory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

// The fixture: the country (1, class 0) and the province 华北 (2) holding
// 北京 (131; traffic and satellite, bound 100..400 x 100..400) and 天津
// (332; neither, bound 500..800 x 100..400), all in a 1000-unit square.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestHosts(dir.path());
    Write(dir / "DVDirectory.cfg", Fixture("DVDirectory.cfg"));
    ASSERT_EQ(1, directory.Load(W(dir.path())));
  }
  void TearDown() override { Settings::Reload(); }

  // The ids are collected into a set, so the order of Query's results is not checked.
  std::set<uint32_t> Query(int type, int level, const CVRect& rect) {
    CVArray<const CZVDCDirectoryRecord*> out;
    directory.Query(type, level, rect, &out);
    std::set<uint32_t> ids;
    for (int i = 0; i < out.GetSize(); ++i) ids.insert(out[i]->m_nId);
    return ids;
  }

  TempDir dir;
  CZVDCDirectory directory;
};

// Rects are left, top, right, bottom with top above bottom.
const CVRect kOverBeijing(200, 300, 300, 200);
// This rect runs from 200 to 600 across, so it reaches into both 北京 and 天津.
const CVRect kOverBoth(200, 300, 600, 200);

}  // namespace

TEST_F(DirectoryTest, LoadsEveryMemberOfTheRegions) {
  EXPECT_EQ(1u, directory.GetFormatVersion());
  EXPECT_EQ(7u, directory.GetDirectoryVersion());
  // Only the country and the province are top-level records. FindById still reaches the cities
  // nested inside them.
  ASSERT_EQ(2, directory.GetRecords().GetSize());
  const CZVDCDirectoryRecord* bj = directory.FindById(131);
  ASSERT_NE(nullptr, bj);
  EXPECT_EQ("北京", U8(bj->m_strName));
  EXPECT_EQ("beijing", U8(bj->m_strP));
  EXPECT_EQ("bj", U8(bj->m_strH));
  EXPECT_EQ(11, bj->m_nLevel);
  EXPECT_EQ(250, bj->m_nX);
  EXPECT_EQ(5, bj->m_nVersion);
  EXPECT_EQ(2000, bj->m_nSize);
  EXPECT_EQ(CVRect(100, 400, 400, 100), bj->m_rcBound);
  EXPECT_EQ(1, bj->m_nTraffic);
  EXPECT_EQ(2, bj->m_nClass);
  EXPECT_EQ(4, bj->m_nBackupVersion);
  EXPECT_EQ(3, bj->m_nLabelVersion);
  EXPECT_EQ(0, directory.FindById(332)->m_nBackupVersion);
  EXPECT_EQ(nullptr, directory.FindById(999));
}

// Vector queries switch from the country to the cities at level 11, traffic queries at 10 and
// satellite queries at 14. The province 2 appears in no result. Levels out of range, unknown types
// and rects that only touch an edge all give nothing, and a null output array returns 0.
TEST_F(DirectoryTest, QueriesPickTheClassByLevelAndNeedStrictOverlap) {
  struct Case {
    int type, level;
    CVRect rect;
    std::set<uint32_t> ids;
  } cases[] = {
      {kDirQueryVector, 10, kOverBoth, {1}},
      {kDirQueryVector, 11, kOverBoth, {131, 332}},
      {kDirQueryVector, 11, kOverBeijing, {131}},
      {kDirQueryTraffic, 9, kOverBeijing, {1}},
      {kDirQueryTraffic, 10, kOverBeijing, {131}},
      {kDirQuerySatellite, 13, kOverBeijing, {1}},
      {kDirQuerySatellite, 14, kOverBeijing, {131}},
      {kDirQueryHeat, 11, kOverBeijing, {131}},
      {kDirQueryTraffic, 5, kOverBeijing, {}},
      {kDirQueryVector, 21, kOverBeijing, {}},
      {kDirQueryVector, 2, kOverBeijing, {}},
      {257, 12, kOverBeijing, {}},
      {-1, 12, kOverBeijing, {}},
      // Touching 北京's right edge and 天津's left edge only.
      {kDirQueryVector, 11, CVRect(400, 300, 500, 200), {}},
      // Touching 北京's top edge only.
      {kDirQueryVector, 11, CVRect(200, 500, 300, 400), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.ids, Query(c.type, c.level, c.rect)) << "type " << c.type << " level " << c.level;
  EXPECT_EQ(0, directory.Query(kDirQueryVector, 11, kOverBeijing, nullptr));
}

// 天津 lacks both flags, so it answers no at level 12. At level 8 the country covers it instead.
TEST_F(DirectoryTest, TrafficAndSatelliteNeedTheirFlags) {
  const CVRect overTianjin(600, 300, 700, 200);
  EXPECT_EQ(1, directory.HasTrafficCity(12, kOverBeijing));
  EXPECT_EQ(0, directory.HasTrafficCity(12, overTianjin));
  EXPECT_EQ(1, directory.HasTrafficCity(8, overTianjin));  // the country offers it
  EXPECT_EQ(0, directory.HasTrafficCity(5, kOverBeijing));
  EXPECT_EQ(1, directory.HasSatelliteCity(15, kOverBeijing));
  EXPECT_EQ(0, directory.HasSatelliteCity(15, overTianjin));
}

// A key matches a name anywhere in it, or "h" anywhere in it, but "p" only from its start. Once a
// region matches, its children are not searched, so "北" returns the province and not 北京.
TEST_F(DirectoryTest, SearchMatchesNamesPrefixesAndStopsAtTheFirstMatchingRegion) {
  struct Case {
    const char* key;
    std::set<uint32_t> ids;
  } cases[] = {
      {"华北", {2}},     // the province, not its cities
      {"北", {2}},       // the province's name holds it too
      {"天津", {332}},
      {"BEI", {131}},    // text p by prefix, lower-cased key
      {"jing", {}},      // not a prefix of "beijing"
      {"tj", {332}},     // text h as a substring
      {"全国", {1}},
  };
  for (const Case& c : cases) {
    const CVArray<CZVDCDirectoryRecord>& found = directory.Search(W(c.key));
    std::set<uint32_t> ids;
    for (int i = 0; i < found.GetSize(); ++i) ids.insert(found[i].m_nId);
    EXPECT_EQ(c.ids, ids) << c.key;
  }
  // An empty key returns every top-level record as a copy that includes its children.
  const CVArray<CZVDCDirectoryRecord>& all = directory.Search(CVString());
  ASSERT_EQ(2, all.GetSize());
  EXPECT_EQ(2, all[1].m_children.GetSize());  // copies carry their cities
  EXPECT_EQ(1, directory.Search(W("tian")).GetSize());
  // "TIAN" lowercases to the earlier key, so the held results are reused.
  EXPECT_EQ(1, directory.Search(W("TIAN")).GetSize());  // same key: results kept
}

TEST_F(DirectoryTest, BrokenFilesAndRegions) {
  TempDir other;
  CZVDCDirectory d;
  // A missing file loads as an empty directory and succeeds.
  EXPECT_EQ(1, d.Load(W(other.path())));  // no file: an empty directory
  EXPECT_EQ(0, d.GetRecords().GetSize());

  struct Case {
    const char* what;
    std::string text;
    int result;
    int records;
  } cases[] = {
      {"fver 2", R"({"fver":2,"dver":1,"cities":[]})", 0, 0},
      {"no dver", R"({"fver":1,"cities":[]})", 0, 0},
      {"cities not an array", R"({"fver":1,"dver":1,"cities":{}})", 0, 0},
      {"not an object", R"([1,2])", 0, 0},
      {"not JSON", "{\"fver\":1,", 0, 0},
      {"a region without bb is dropped with its children",
       R"({"fver":1,"dver":1,"cities":[{"i":5,"n":"a","p":"a","h":"","l":1,"x":0,"y":0,"v":0,"s":0,"bl":0,"bt":1,"br":1,"its":0,"dom":0,"cl":1,"c":[{"i":6}]},)"
       R"({"i":7,"n":"b","p":"b","h":"","l":1,"x":0,"y":0,"v":0,"s":0,"bl":0,"bt":1,"br":1,"bb":0,"its":0,"dom":0,"cl":2}]})",
       1, 1},
      {"a string where a number belongs",
       R"({"fver":1,"dver":1,"cities":[{"i":"7","n":"b","p":"b","h":"","l":1,"x":0,"y":0,"v":0,"s":0,"bl":0,"bt":1,"br":1,"bb":0,"its":0,"dom":0,"cl":2}]})",
       1, 0},
  };
  for (const Case& c : cases) {
    Write(other / "DVDirectory.cfg", c.text);
    EXPECT_EQ(c.result, d.Load(W(other.path()))) << c.what;
    EXPECT_EQ(c.records, d.GetRecords().GetSize()) << c.what;
  }
  // A one-byte file fails to load and is deleted.
  Write(other / "DVDirectory.cfg", "{");
  EXPECT_EQ(0, d.Load(W(other.path())));
  EXPECT_FALSE(Exists(other / "DVDirectory.cfg"));  // one byte: deleted
}

TEST_F(DirectoryTest, NestingBeyondEightLevelsIsDropped) {
  // Region k holds region k + 1; region 0 is at the top level.
  std::string text;
  const int deepest = 11;
  // Each region except the deepest opens a "c" array for the next one. The closing loop then
  // closes the deepest with "}" and every outer one with "]}".
  for (int k = 0; k <= deepest; ++k) {
    text += R"({"i":)" + std::to_string(100 + k) +
            R"(,"n":"r","p":"r","h":"","l":1,"x":0,"y":0,"v":0,"s":0,"bl":0,"bt":1,"br":1,"bb":0,"its":0,"dom":0,"cl":1)";
    if (k < deepest) text += R"(,"c":[)";
  }
  for (int k = deepest; k >= 0; --k) text += k < deepest ? "]}" : "}";
  Write(dir / "DVDirectory.cfg", R"({"fver":1,"dver":1,"cities":[)" + text + "]}");
  ASSERT_EQ(1, directory.Load(W(dir.path())));
  // Regions 100 through 108, nine levels counting the top, survive. Region 109 and everything
  // below it are dropped.
  EXPECT_NE(nullptr, directory.FindById(100 + 8));
  EXPECT_EQ(nullptr, directory.FindById(100 + 9));
}

TEST_F(DirectoryTest, UpdateSwapsInOnlyASoundDownload) {
  const std::string original = Read(dir / "DVDirectory.cfg");
  // With no download present, Update succeeds and changes nothing.
  EXPECT_EQ(1, directory.Update());  // nothing downloaded

  // A download with the wrong format version, or one that is not JSON, is refused. The current
  // file and records stay, and so does the download.
  for (const char* bad : {R"({"fver":2,"dver":9,"cities":[]})", "not json at all"}) {
    Write(dir / "DVDirectory.cfg_svc", bad);
    EXPECT_EQ(0, directory.Update()) << bad;
    EXPECT_EQ(original, Read(dir / "DVDirectory.cfg"));
    EXPECT_TRUE(Exists(dir / "DVDirectory.cfg_svc"));
    EXPECT_NE(nullptr, directory.FindById(131));
  }
  // A one-byte download is refused and deleted.
  Write(dir / "DVDirectory.cfg_svc", "x");
  EXPECT_EQ(0, directory.Update());
  EXPECT_FALSE(Exists(dir / "DVDirectory.cfg_svc"));

  Write(dir / "DVDirectory.cfg_svc",
        R"({"fver":1,"dver":9,"cities":[{"i":8,"n":"x","p":"x","h":"","l":1,"x":0,"y":0,"v":0,"s":0,"bl":0,"bt":1,"br":1,"bb":0,"its":0,"dom":0,"cl":0}]})");
  // A sound download replaces the file and every record, takes its version of 9, and is consumed.
  EXPECT_EQ(1, directory.Update());
  EXPECT_FALSE(Exists(dir / "DVDirectory.cfg_svc"));
  EXPECT_EQ(9u, directory.GetDirectoryVersion());
  EXPECT_NE(nullptr, directory.FindById(8));
  EXPECT_EQ(nullptr, directory.FindById(131));
}

TEST_F(DirectoryTest, RequestsCarryTheHeldVersion) {
  CZVDBMission m;
  EXPECT_EQ(1, directory.MakeRequest(m));
  EXPECT_EQ(kMissionDirectory, m.m_nType);
  EXPECT_EQ("DVDirectory", U8(m.m_strName));
  // The URL carries the held directory version 7 and format version 1. Only the part of it
  // returned by Head() is compared.
  EXPECT_EQ(std::string(kMapHost) + "/low/?qt=vFile&c=cityidx&v=7&fv=1", Head(U8(m.m_strUrl)));
}

TEST(ZVDCHotcity, SharesTheDirectoryFormat) {
  TempDir dir;
  UseTestHosts(dir.path());
  Write(dir / "DVHotcity.cfg", Fixture("DVHotcity.cfg"));
  CZVDCHotcity hot;
  ASSERT_EQ(1, hot.Load(W(dir.path())));
  ASSERT_EQ(1, hot.GetData().GetSize());
  EXPECT_EQ(131u, hot.GetData()[0].m_nId);
  CZVDBMission m;
  EXPECT_EQ(1, hot.MakeRequest(m));
  EXPECT_EQ(kMissionHotcity, m.m_nType);
  EXPECT_EQ("DVHotcity", U8(m.m_strName));
  EXPECT_EQ(std::string(kMapHost) + "/low/?qt=vFile&c=hotcity&v=3&fv=1", Head(U8(m.m_strUrl)));

  // A download with an unknown format version leaves the loaded list as it was.
  Write(dir / "DVHotcity.cfg_svc", R"({"fver":3})");
  EXPECT_EQ(0, hot.Update());
  EXPECT_EQ(1, hot.GetData().GetSize());
  Write(dir / "DVHotcity.cfg_svc", R"({"fver":1,"dver":4,"cities":[]})");
  EXPECT_EQ(1, hot.Update());
  EXPECT_EQ(0, hot.GetData().GetSize());
  EXPECT_EQ(4u, hot.GetListVersion());
  // This plain TEST has no fixture TearDown, so it reloads Settings itself.
  Settings::Reload();
}
