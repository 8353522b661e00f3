/*
 * Tests how CZVDCConfig sets up its folders and member configs, routes its Command codes, and
 * releases members. It also tests the readers it holds on their own: the offline traffic list, the
 * heat-map city list, the wifi log and the seed files shipped in the map bundle. The fixture calls
 * UseTestHosts on its temp folder before each test and reloads Settings afterwards, so a test's
 * host settings do not reach the next one. Fixture() supplies the file texts the config tests
 * start from.
 */
#include "engine/map/data/ZVDCConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vi/vos/cJSON.h"
#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVBundle;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // TearDown reloads Settings to undo what SetUp's UseTestHosts changed for this test only.
  void SetUp() override { UseTestHosts(dir.path()); }
  void TearDown() override { Settings::Reload(); }

  int InitAll() { return config.Init(W(cfg), W(style), W(vmp), W(tmp)); }

  TempDir dir;
  // These paths are built from dir, which works only because dir is declared, and so constructed,
  // before them. None of these folders exists until a test or Init makes it.
  std::string cfg = dir / "cfg", style = dir / "style", vmp = dir / "vmp", tmp = dir / "tmp";
  CZVDCConfig config;
};

// Only the id, name and bound are filled in. The state, generation and check code keep their
// defaults.
CZVDCTrafficRecord City(uint32_t id, const std::string& name, const CVRect& bound) {
  CZVDCTrafficRecord r;
  r.m_nId = id;
  r.m_strName = W(name);
  r.m_rcBound = bound;
  return r;
}

// The ids are returned in list order, so tests can check where AddRecord and FindCityForTile put
// records.
std::vector<uint32_t> Ids(CZVDCTrafficCfg& list) {
  std::vector<uint32_t> out;
  for (int i = 0; i < list.GetRecords().GetSize(); ++i) out.push_back(list.GetRecords()[i].m_nId);
  return out;
}

}  // namespace

// With the fourth folder empty, Init fails before creating anything, including the cfg folder.
TEST_F(ConfigTest, InitNeedsFourFoldersAndLoadsEveryMember) {
  EXPECT_EQ(0, config.Init(W(cfg), W(style), W(vmp), CVString()));
  EXPECT_FALSE(std::filesystem::exists(cfg));

  std::filesystem::create_directory(cfg);
  std::filesystem::create_directory(vmp);
  for (const char* f : {"DVDirectory.cfg", "DVHotcity.cfg", "DVHotMap.cfg"}) Write(cfg + "/" + f, Fixture(f));
  Write(vmp + "/DVWifilog.cfg", Fixture("DVWifilog.cfg"));
  Write(vmp + "/DVUserdat.cfg", Fixture("DVUserdat.cfg"));
  // Init creates the style and tmp folders and writes DVVersion.cfg into cfg. The map style and
  // resource pack use the style folder, and the traffic list uses vmp.
  ASSERT_EQ(1, InitAll());
  for (const std::string& f : {style, tmp}) EXPECT_TRUE(std::filesystem::is_directory(f)) << f;
  EXPECT_TRUE(Exists(cfg + "/DVVersion.cfg"));
  EXPECT_NE(nullptr, config.m_directory.FindById(332));
  EXPECT_EQ(1, config.m_hotcity.GetData().GetSize());
  EXPECT_EQ(2, config.m_heatmap.GetCount());
  EXPECT_EQ(2, config.m_wifilog.GetRecords().GetSize());
  EXPECT_EQ(1, config.m_userdat.GetRecords().GetSize());  // 北京 has no package
  EXPECT_EQ(W(style), config.m_mapStyle.GetFolder());
  EXPECT_EQ(W(style), config.m_resPack.GetFolder());
  EXPECT_EQ(W(vmp), config.m_trafficCfg.GetFolder());

  // Release empties the directory, hot city list, user data and wifi log, so lookups fail again
  // afterwards.
  config.Release();
  EXPECT_EQ(nullptr, config.m_directory.FindById(332));
  EXPECT_EQ(0, config.m_hotcity.GetData().GetSize());
  EXPECT_EQ(0, config.m_userdat.GetRecords().GetSize());
  EXPECT_EQ(0, config.m_wifilog.GetRecords().GetSize());
}

TEST_F(ConfigTest, CommandsReachTheirMembers) {
  ASSERT_EQ(1, InitAll());
  // A block argument with a zero count is refused. The 4 carried by "tile" is what Pending()
  // reports as its length.
  const tagZVDCBlockArg none{"x", 0};
  const tagZVDCBlockArg tile{"tile", 4};
  ASSERT_EQ(1, config.Command(kCfgCmdSatelliteBlock, const_cast<tagZVDCBlockArg*>(&tile), nullptr));
  EXPECT_EQ(0, config.Command(kCfgCmdSatelliteBlock, const_cast<tagZVDCBlockArg*>(&none), nullptr));
  EXPECT_EQ(0, config.Command(kCfgCmdSatelliteBlock, nullptr, nullptr));
  EXPECT_EQ(4u, config.m_satelliteStyle.Pending().GetLength());  // the earlier block stays
  EXPECT_EQ(1, config.Command(kCfgCmdHeatmapBlock, const_cast<tagZVDCBlockArg*>(&tile), nullptr));
  EXPECT_EQ(1, config.m_heatmap.Pending().IsHeld());

  // These codes, and code 0, return 0 when given no arguments.
  for (int code : {108, 112, 113, 114, 117, 0}) EXPECT_EQ(0, config.Command(code, nullptr, nullptr)) << code;
  // The directory pointer comes back only through the third argument, so a null output is refused.
  EXPECT_EQ(0, config.Command(kCfgCmdGetDirectory, nullptr, nullptr));
  CZVDCDirectory* directory = nullptr;
  EXPECT_EQ(1, config.Command(kCfgCmdGetDirectory, nullptr, &directory));
  EXPECT_EQ(&config.m_directory, directory);

  // Nothing downloaded: every take-in succeeds without change.
  for (int code : {103, 104, 105, 106, 107, 110}) EXPECT_EQ(1, config.Command(code, nullptr, nullptr)) << code;
  // A download waits beside its config under the "_svc" suffix. Before the update the directory is
  // empty because this test wrote no DVDirectory.cfg.
  Write(cfg + "/DVDirectory.cfg_svc", Fixture("DVDirectory.cfg"));
  EXPECT_EQ(1, config.Command(kCfgCmdDirectoryUpdate, nullptr, nullptr));
  EXPECT_NE(nullptr, config.m_directory.FindById(131));
  // A resource pack of 60 zero bytes fails verification.
  Write(style + "/ResPack.rs_svc", std::string(60, '\0'));
  EXPECT_EQ(0, config.Command(kCfgCmdResPackVerify, nullptr, nullptr));

  Write(cfg + "/DVHotMap.cfg", Fixture("DVHotMap.cfg"));
  // Load with a folder and no answer reads DVHotMap.cfg from that folder. The support query then
  // finds code 332 in it, and a null query returns 0.
  ASSERT_EQ(1, config.m_heatmap.Load(W(cfg), nullptr, 0));
  CVBundle query;
  query.SetInt(CVString(u"code"), 332);
  EXPECT_EQ(1, config.Command(kCfgCmdHeatmapSupport, &query, nullptr));
  EXPECT_EQ(0, config.Command(kCfgCmdHeatmapSupport, nullptr, nullptr));
}

// AddRecord returns the new count and puts a new id at the front. A repeated id is not added again
// and does not replace the stored name. Each change rewrites offlinetraffic.cfg in the vmp folder
// as a JSON array with CRLF between records. In each record, "flag" comes from m_nState, "gv" from
// m_nGeneration and "md5" from the check code; quotes and backslashes in names are escaped.
TEST_F(ConfigTest, OfflineTrafficListIsWrittenBesideThePackagesWithEscapedTexts) {
  ASSERT_EQ(1, InitAll());
  CZVDCTrafficCfg& list = config.m_trafficCfg;
  EXPECT_EQ(1, list.AddRecord(City(131, "北京", CVRect(1, 4, 3, 2))));
  CZVDCTrafficRecord quoted = City(332, "a\"b\\", CVRect(5, 8, 7, 6));
  quoted.m_nState = 1;
  quoted.m_nGeneration = 3;
  quoted.m_strCheckCode = W("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(2, list.AddRecord(quoted));
  EXPECT_EQ(2, list.AddRecord(City(131, "again", CVRect())));
  EXPECT_EQ((std::vector<uint32_t>{332, 131}), Ids(list));

  const std::string file = Read(vmp + "/offlinetraffic.cfg");
  const std::string beijing = std::string("\xB1\xB1\xBE\xA9");  // GBK
  EXPECT_EQ("[\r\n"
            "{\"id\":332,\"name\":\"a\\\"b\\\\\",\"left\":5,\"top\":8,\"right\":7,\"bottom\":6,\"flag\":1,\"fv\":11,\"gv\":3,"
            "\"md5\":\"0123456789abcdef0123456789abcdef\"},\r\n"
            "{\"id\":131,\"name\":\"" + beijing +
                "\",\"left\":1,\"top\":4,\"right\":3,\"bottom\":2,\"flag\":0,\"fv\":11,\"gv\":0,\"md5\":\"\"}\r\n]",
            file);
  // Parsing with cJSON proves that the escaped name reads back as written.
  _zerva_vi::cJSON* parsed = _zerva_vi::cJSON_Parse(file.c_str());
  ASSERT_NE(nullptr, parsed);
  EXPECT_EQ(2, _zerva_vi::cJSON_GetArraySize(parsed));
  EXPECT_STREQ("a\"b\\", _zerva_vi::cJSON_GetObjectItem(_zerva_vi::cJSON_GetArrayItem(parsed, 0), "name")->valuestring);
  _zerva_vi::cJSON_Delete(parsed);

  // Calls naming an unknown id return 0, and GetCheckCode returns an empty string for one.
  EXPECT_EQ(1, list.SetState(1, 131, 0));
  EXPECT_EQ(0, list.SetState(1, 999, 1));
  EXPECT_EQ(1, list.SetCheckCode(W("ff"), 131, 1));
  EXPECT_EQ("ff", U8(list.GetCheckCode(131)));
  EXPECT_EQ("", U8(list.GetCheckCode(999)));
  EXPECT_EQ(1, list.Remove(332));
  // RemoveAll still writes the file, leaving an empty array with its CRLF.
  EXPECT_EQ(1, list.RemoveAll());
  EXPECT_EQ("[\r\n]", Read(vmp + "/offlinetraffic.cfg"));

  // Without a folder nothing is written, never into the working directory.
  CZVDCTrafficCfg loose;
  EXPECT_EQ(0, loose.AddRecord(City(131, "x", CVRect())));  // not saved: the count before
  EXPECT_EQ(0, loose.Save());
  EXPECT_FALSE(Exists("offlinetraffic.cfg"));
}

// Worked numbers: at level 12 a tile spans 16384 units, so x 800 starts at 800 × 16384 = 13107200
// and y 280 starts at 4587520. A bound that only touches the tile's edge does not count. The
// record with id 0 covers the whole tile but is passed over, so the first record that qualifies is
// 131.
TEST(ZVDCTrafficCfg, TilesFindTheCityWhoseBoundOverlapsThem) {
  CZVDCTrafficCfg list;
  // Level 12, x 800, y 280: 13107200..13123584 across, 4587520..4603904 up.
  const int l = 13107200, r = 13123584, b = 4587520, t = 4603904;
  list.GetRecords().Add(City(332, "edge", CVRect(r, t, r + 100, b)));        // right of the tile
  list.GetRecords().Add(City(0, "no id", CVRect(l, t, r, b)));
  list.GetRecords().Add(City(131, "inside", CVRect(r - 1, t, r + 50, b)));   // one unit over
  list.GetRecords().Add(City(444, "above", CVRect(l, t + 10, r, t)));        // touches the top

  EXPECT_EQ(131, list.FindCityForTile(12, 800, 280));
  // The answer moved to the front; the others keep their order.
  EXPECT_EQ((std::vector<uint32_t>{131, 332, 0, 444}), Ids(list));

  struct Case {
    int level, x, y, id;
  } cases[] = {
      {8, 800, 280, 0}, {6, 0, 0, 0}, {5, 800, 280, -1}, {21, 800, 280, -1},
      {12, 801, 280, 131}, {12, 700, 280, -1}, {12, 800, 281, 444},
      // Level 16 tiles are 8192 units: x 1601 ends at the same right edge.
      {16, 1601, 560, 131},
      {15, 2000000000, 2000000000, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.id, list.FindCityForTile(c.level, c.x, c.y)) << c.level << " " << c.x << " " << c.y;
}

// With no file, Load succeeds and leaves no cities. A broken file makes Load return 0 and is
// deleted.
TEST(ZVDCHEMCfg, CitiesLoadFromFileOrAnswerAndAnswerSupportQueries) {
  TempDir dir;
  CZVDCHEMCfg hem;
  ASSERT_EQ(1, hem.Load(W(dir.path()), nullptr, 0));  // no file
  EXPECT_EQ(0, hem.GetCount());
  Write(dir / "DVHotMap.cfg", "{");
  EXPECT_EQ(0, hem.Load(W(dir.path()), nullptr, 0));
  EXPECT_FALSE(Exists(dir / "DVHotMap.cfg"));

  const std::string answer =
      R"({"ver":6,"cities":[{"i":0,"n":"零","bl":0,"bt":10,"br":10,"bb":0},{"i":5,"n":"无底","bl":0,"bt":10,"br":10},)"
      R"({"i":131,"n":"北京","bl":100,"bt":400,"br":400,"bb":100}]})";
  // Given an answer and an empty folder, Load saves the answer verbatim into the folder remembered
  // from the earlier Load.
  ASSERT_EQ(1, hem.Load(CVString(), answer.data(), static_cast<unsigned int>(answer.size())));
  EXPECT_EQ(6, hem.GetVersion());
  EXPECT_EQ(2, hem.GetCount());  // the city without "bb" is skipped
  EXPECT_EQ(answer, Read(dir / "DVHotMap.cfg"));  // kept as the server sent it

  const std::string notArray = R"({"ver":9,"cities":{"i":1}})";
  // When "cities" is not an array, Load returns 0 but still takes the new version. The city list
  // and the saved file keep their earlier contents.
  EXPECT_EQ(0, hem.Load(CVString(), notArray.data(), static_cast<unsigned int>(notArray.size())));
  EXPECT_EQ(9, hem.GetVersion());
  EXPECT_EQ(2, hem.GetCount());
  EXPECT_EQ(answer, Read(dir / "DVHotMap.cfg"));

  struct Case {
    const char* what;
    int code;
    const char* name;
    CVRect rect;
    int supported;
  } cases[] = {
      {"code 131", 131, nullptr, CVRect(), 1},
      {"no code matches code 0", 0, nullptr, CVRect(), 1},
      {"name", 7, "北京", CVRect(), 1},
      {"other name", 7, "上海", CVRect(), 0},
      {"edge to edge", 7, nullptr, CVRect(400, 300, 500, 200), 0},
      {"one unit over", 7, nullptr, CVRect(399, 300, 500, 200), 1},
  };
  // A query with no code is treated as code 0, which matches the city with "i":0. Code 7 matches
  // no city, so for those cases the name or the rect decides. A rect must overlap 北京's 100..400
  // bound strictly.
  for (const Case& c : cases) {
    CVBundle b;
    if (c.code) b.SetInt(CVString(u"code"), c.code);
    if (c.name) b.SetString(CVString(u"name"), W(c.name));
    if (c.rect != CVRect()) {
      b.SetInt(CVString(u"left"), c.rect.left);
      b.SetInt(CVString(u"top"), c.rect.top);
      b.SetInt(CVString(u"right"), c.rect.right);
      b.SetInt(CVString(u"bottom"), c.rect.bottom);
    }
    if (c.code == 7) b.SetInt(CVString(u"code"), 7);
    EXPECT_EQ(c.supported, hem.IsSupported(&b)) << c.what;
  }
}

// With no file, Load succeeds. Save writes the ids in the fixture's exact bytes, and the saved
// list ends with a NUL byte, which the 5-byte check after ClearAndSave shows.
TEST(ZVDCWifilog, IdsRoundTripThroughAFileEndingWithNul) {
  TempDir dir;
  CZVDCWifilog log;
  ASSERT_EQ(1, log.Load(W(dir.path())));
  for (int id : {3, 12}) {
    CZVDCWifilogRecord r;
    r.m_nId = id;
    log.GetRecords().Add(r);
  }
  ASSERT_EQ(1, log.Save());
  EXPECT_EQ(Fixture("DVWifilog.cfg"), Read(dir / "DVWifilog.cfg"));
  CZVDCWifilog again;
  ASSERT_EQ(1, again.Load(W(dir.path())));
  ASSERT_EQ(2, again.GetRecords().GetSize());
  EXPECT_EQ(3, again.GetRecords()[0].m_nId);
  EXPECT_EQ(12, again.GetRecords()[1].m_nId);
  ASSERT_EQ(1, again.ClearAndSave());
  EXPECT_EQ(std::string("[\r\n]\0", 5), Read(dir / "DVWifilog.cfg"));
  // A broken file makes Load return 0 and is deleted.
  Write(dir / "DVWifilog.cfg", "[");
  EXPECT_EQ(0, again.Load(W(dir.path())));
  EXPECT_FALSE(Exists(dir / "DVWifilog.cfg"));
}

// Both variants of the bundled seed files, without and with the "_Retina" suffix, must load
// through the same readers. The checks are on 北京: a 1000-unit square around its point must have
// traffic at level 12 and satellite at level 15.
TEST(ZVDCConfigSeeds, ThePackageSeedsLoadThroughTheReaders) {
  for (const std::string suffix : {"", "_Retina"}) {
    TempDir dir;
    const std::string cfg = dir / "cfg";
    std::filesystem::create_directory(cfg);
    for (const char* f : {"DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"})
      Write(cfg + "/" + f + ".cfg", Read(std::string(ZERVA_MAP_BUNDLE) + "/files/" + f + suffix + ".cfg"));
    CZVDCConfig config;
    ASSERT_EQ(1, config.Init(W(cfg), W(dir / "style"), W(dir / "vmp"), W(dir / "tmp")));

    const CZVDCDirectoryRecord* beijing = config.m_directory.FindById(131);
    ASSERT_NE(nullptr, beijing) << suffix;
    EXPECT_EQ(kDirClassCity, beijing->m_nClass);
    EXPECT_EQ(1u, config.m_directory.GetFormatVersion());
    const CVRect centre(beijing->m_nX - 500, beijing->m_nY + 500, beijing->m_nX + 500, beijing->m_nY - 500);
    EXPECT_EQ(1, config.m_directory.HasTrafficCity(12, centre));
    EXPECT_EQ(1, config.m_directory.HasSatelliteCity(15, centre));
    EXPECT_GE(config.m_directory.Search(W("bei")).GetSize(), 1);
    EXPECT_GE(config.m_hotcity.GetData().GetSize(), 1);
    EXPECT_EQ(1, config.m_version.GetHeld(kVerDirectory));
    EXPECT_GE(config.m_heatmap.GetCount(), 1);
    CVBundle query;
    query.SetInt(CVString(u"code"), 131);
    EXPECT_EQ(1, config.Command(kCfgCmdHeatmapSupport, &query, nullptr));
  }
}
