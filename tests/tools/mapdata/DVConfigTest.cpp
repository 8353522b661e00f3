/*
 * Checks the map-data configuration writers and the seed parser only through their outputs.
 * WriteDirectory, WriteVersion and WriteHotMap must produce exact JSON text with a fixed key
 * order. ParseSeed must turn the seed source into regions in map units, and must refuse broken
 * input with an error naming the field at fault. SeedFiles then renders one parsed seed into named
 * file texts, once plain and once with the "_Retina" names. Because whole strings are compared,
 * renaming, reordering or dropping a key in a writer breaks these tests.
 */
#include "tools/mapdata/config/DVConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace mapdata;

namespace {

// Whole file as bytes; an empty string when the file cannot be opened.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every field gets a distinct value, so a swapped key shows up in the expected text; left 10 <
// right 30 and top 40 > bottom 20 give a well-formed box with top above bottom.
Region City(uint32_t id, const std::string& name) {
  Region r;
  r.id = id;
  r.name = name;
  r.secondName = "p";
  r.thirdName = "h";
  r.level = 11;
  r.x = 1;
  r.y = -2;
  r.version = 3;
  r.size = -1;
  r.left = 10;
  r.top = 40;
  r.right = 30;
  r.bottom = 20;
  r.traffic = 1;
  r.satellite = 0;
  r.cls = 2;
  return r;
}

}  // namespace

// The child's name carries a quote and a backslash, which the expected output shows escaped as \"
// and \\.
TEST(DVConfig, DirectoryMembersInTheReadersOrderWithGbkTexts) {
  DirectoryFile file;
  file.listVersion = 7;
  Region province = City(25, "河北省");
  province.cls = 1;
  province.backupVersion = 4;
  province.children.push_back(City(191, "廊坊\"市\\"));
  Region plain = City(131, "北京市");
  plain.labelVersion = 9;
  // Written in the given order, not sorted by id: region 131 comes out before 25.
  file.cities = {plain, province};
  std::string bytes, error;
  ASSERT_TRUE(WriteDirectory(file, &bytes, &error)) << error;
  // "vlab" appears only where labelVersion was set and "vbak" only where backupVersion was set,
  // and the child has neither, so unset versions are left out. The "c" array appears only on the
  // region with children, and names are written as escaped GBK bytes.
  EXPECT_EQ(bytes,
            "{\"fver\":1,\"dver\":7,\"cities\":["
            "{\"i\":131,\"n\":\"\xB1\xB1\xBE\xA9\xCA\xD0\",\"p\":\"p\",\"h\":\"h\",\"l\":11,\"x\":1,\"y\":-2,\"v\":3,"
            "\"vlab\":9,\"s\":-1,\"bl\":10,\"bt\":40,\"br\":30,\"bb\":20,\"its\":1,\"dom\":0,\"cl\":2},"
            "{\"i\":25,\"n\":\"\xBA\xD3\xB1\xB1\xCA\xA1\",\"p\":\"p\",\"h\":\"h\",\"l\":11,\"x\":1,\"y\":-2,\"v\":3,"
            "\"vbak\":4,\"s\":-1,\"bl\":10,\"bt\":40,\"br\":30,\"bb\":20,\"its\":1,\"dom\":0,\"cl\":1,\"c\":["
            "{\"i\":191,\"n\":\"\xC0\xC8\xB7\xBB\\\"\xCA\xD0\\\\\",\"p\":\"p\",\"h\":\"h\",\"l\":11,\"x\":1,\"y\":-2,"
            "\"v\":3,\"s\":-1,\"bl\":10,\"bt\":40,\"br\":30,\"bb\":20,\"its\":1,\"dom\":0,\"cl\":2}]}]}");

  // A text without a GBK code is refused, not silently shortened.
  file.cities = {City(1, "emoji \xF0\x9F\x98\x80")};
  EXPECT_FALSE(WriteDirectory(file, &bytes, &error));
  EXPECT_NE(error.find("GBK"), std::string::npos);
}

// Each VersionFile field maps to one short key in a fixed order; a negative value is written as it
// is.
TEST(DVConfig, VersionLineAndHeatMapList) {
  VersionFile v;
  v.data = 1;
  v.note = 2;
  v.mapStyle = 3;
  v.trafficStyle = 4;
  v.satelliteStyle = 5;
  v.directory = 6;
  v.resource = 7;
  v.hotcity = -8;
  EXPECT_EQ(WriteVersion(v), "{\"d\":1,\"note\":2,\"maps\":3,\"itss\":4,\"doms\":5,\"c\":6,\"v_rsc\":7,\"h\":-8}");
  // A default-constructed VersionFile writes every key with 0 rather than leaving keys out.
  EXPECT_EQ(WriteVersion(VersionFile()), "{\"d\":0,\"note\":0,\"maps\":0,\"itss\":0,\"doms\":0,\"c\":0,\"v_rsc\":0,\"h\":0}");

  // The entry is positional: id 131, name, then bl 1, bt 4, br 3, bb 2, as the expected text
  // shows. Unlike the directory, the name stays UTF-8.
  HotMapFile h;
  h.version = 2;
  h.cities.push_back({131, "北京", 1, 4, 3, 2});
  EXPECT_EQ(WriteHotMap(h), "{\"ver\":2,\"cities\":[{\"i\":131,\"n\":\"北京\",\"bl\":1,\"bt\":4,\"br\":3,\"bb\":2}]}");
  // An empty city list is still written, as [].
  EXPECT_EQ(WriteHotMap(HotMapFile()), "{\"ver\":0,\"cities\":[]}");
}

// Reads the seed source named by the build's ZERVA_SEED_CONFIG; Beijing is looked for among the
// children of the first top-level city.
TEST(DVConfig, SeedSourceInDegreesBecomesMapUnits) {
  SeedSet seed;
  std::string error;
  ASSERT_TRUE(ParseSeed(ReadFile(ZERVA_SEED_CONFIG), &seed, &error)) << error;
  ASSERT_FALSE(seed.directory.cities.empty());
  const Region* beijing = nullptr;
  for (const Region& r : seed.directory.cities[0].children)
    if (r.id == 131) beijing = &r;
  ASSERT_NE(beijing, nullptr);
  EXPECT_EQ(beijing->cls, 2);
  // Tiananmen lies inside, in the service's map units, with top above bottom.
  EXPECT_NEAR(beijing->x, 12958000, 2000);
  EXPECT_NEAR(beijing->y, 4825900, 2000);
  EXPECT_LT(beijing->left, beijing->x);
  EXPECT_GT(beijing->right, beijing->x);
  EXPECT_GT(beijing->top, beijing->y);
  EXPECT_LT(beijing->bottom, beijing->y);
  // The version file's directory number must follow the directory's own listVersion.
  EXPECT_EQ(seed.version.directory, static_cast<int32_t>(seed.directory.listVersion));

  // Each variant gives four files; the retina set uses the "_Retina" names, and the plain set uses
  // the plain names.
  std::map<std::string, std::string> plain, retina;
  ASSERT_TRUE(SeedFiles(seed, false, &plain, &error));
  ASSERT_TRUE(SeedFiles(seed, true, &retina, &error));
  EXPECT_EQ(plain.size(), 4u);
  EXPECT_EQ(retina.count("DVDirectory_Retina.cfg"), 1u);
  EXPECT_EQ(plain.count("DVHotMap.cfg"), 1u);
}

// Each case pairs a seed text with a fragment its error must contain. seedWith wraps one city into
// an otherwise valid seed. region holds every required field except id and bound.
TEST(DVConfig, SeedErrorsNameWhatIsWrong) {
  const std::string region =
      R"("name":"x","pinyin":"x","short":"x","level":1,"center":[116,39],"version":1,"size":0,"traffic":0,"satellite":0,"class":2)";
  auto seedWith = [&](const std::string& city) {
    return R"({"directory":{"version":1,"cities":[)" + city +
           R"(]},"hotcity":{"version":1,"cities":[]},"versions":{"data":1,"note":0,"mapStyle":1,"trafficStyle":1,"satelliteStyle":1,"resource":1},"hotmap":{"version":1,"cities":[]}})";
  };
  // Bound missing, bound given as east/north before west/south, level as text, children as an
  // object: each case changes one thing.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"[]", "not a JSON object"},
      {"{}", "directory"},
      {seedWith(R"({"id":5,)" + region + "}"), "directory/5: \"bound\""},
      {seedWith(R"({"id":5,"bound":[117,41,116,39],)" + region + "}"), "west, south"},
      {seedWith(R"({"id":5,"bound":[116,39,117,41],"level":"x",)" + region.substr(region.find("\"center\"")) +
                R"(,"name":"x","pinyin":"x","short":"x"})"),
       "\"level\""},
      {seedWith(R"({"id":5,"bound":[116,39,117,41],"children":{},)" + region + "}"), "children"},
  };
  for (const Case& c : cases) {
    SeedSet seed;
    std::string error;
    EXPECT_FALSE(ParseSeed(c.text, &seed, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // The same wrapper with a proper bound parses, so each failure above comes from its one change
  // alone.
  SeedSet seed;
  std::string error;
  EXPECT_TRUE(ParseSeed(seedWith(R"({"id":5,"bound":[116,39,117,41],)" + region + "}"), &seed, &error)) << error;
}
