/*
 * Checks the URLs CZVDUrlBuilder writes for map, style, traffic, satellite and heat-map requests,
 * against the hosts the ConfigTestUtil helpers set up in a temporary directory. Each builder call
 * returns 1 and fills its output on success. The tests compare the URL head and whether a tail
 * follows, using the Head and HasTail helpers. SetMapQualityMode is called before a builder is
 * made and chooses between the low and high paths. The fixture puts mode 1 and the saved settings
 * back after each test.
 */
#include "engine/map/data/ZVDUrlBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/map/data/ZVDBGeoObj.h"
#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVString;

namespace {

class UrlBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestHosts(dir.path()); }
  void TearDown() override {
    // The mode is reset first, then settings are reloaded, so host changes such as the cleared
    // hosts in MissingArgumentsAndHostsBuildNothing do not reach later tests.
    SetMapQualityMode(1);
    Settings::Reload();
  }
  TempDir dir;
};

const std::string kMap = kMapHost;
const std::string kIts = std::string(kTrafficHost) + "/its.php";

// `what` labels failure messages, and `tail` says whether text follows the head.
struct Case {
  const char* what;
  std::function<int(CZVDUrlBuilder&, CVString&)> build;
  std::string lowMode;   // expected head at quality 1
  std::string highMode;  // at quality 2
  bool tail;
};

}  // namespace

TEST_F(UrlBuilderTest, QualityPicksTheVectorPathAndEveryRequestHasItsKeys) {
  const CVString none;
  // Version, city index, hot-city, unit and city requests switch between /low/ and /high/ with the
  // mode. The style and resource requests stay on /high/. The traffic requests go to its.php on
  // the traffic host at both modes.
  const Case cases[] = {
      {"version", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildVersion(o, W("131,332"), W("5,6")); },
       kMap + "/low/?qt=vVer&c=131,332&v=5,6&p=map", kMap + "/high/?qt=vVer&c=131,332&v=5,6&p=map", true},
      {"version bare", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildVersion(o, none, none); },
       kMap + "/low/?qt=vVer&p=map", kMap + "/high/?qt=vVer&p=map", true},
      {"cityidx", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildCityIndex(o, W("7")); },
       kMap + "/low/?qt=vFile&c=cityidx&v=7&fv=1", kMap + "/high/?qt=vFile&c=cityidx&v=7&fv=1", true},
      {"hotcity", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildHotCity(o, none); },
       kMap + "/low/?qt=vFile&c=hotcity&fv=1", kMap + "/high/?qt=vFile&c=hotcity&fv=1", true},
      {"mstyle", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildMapStyle(o, none); },
       kMap + "/high/?qt=vFile&c=mstyle&fv=102", kMap + "/high/?qt=vFile&c=mstyle&fv=102", true},
      {"rsc", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildResource(o, W("3"), W("9")); },
       kMap + "/high/?qt=vFile&c=rsc&v=3&serv=9&fv=1", kMap + "/high/?qt=vFile&c=rsc&v=3&serv=9&fv=1", true},
      {"istyle", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildTrafficStyle(o, W("2")); },
       kMap + "/high/?qt=vFile&c=istyle&v=2&fv=103", kMap + "/high/?qt=vFile&c=istyle&v=2&fv=103", true},
      {"sstyle", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildSatelliteStyle(o, none); },
       kMap + "/high/?qt=vFile&c=sstyle&fv=102", kMap + "/high/?qt=vFile&c=sstyle&fv=102", true},
      {"vUnit", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildVUnit(o, W("a,b"), W("1,2")); },
       kMap + "/low/?qt=vUnit&c=a,b&v=1,2&fv=1000", kMap + "/high/?qt=vUnit&c=a,b&v=1,2&fv=1000", true},
      {"vCity", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildVCity(o, W("131"), W("0")); },
       kMap + "/low/?qt=vCity&c=131&v=0&fv=1000", kMap + "/high/?qt=vCity&c=131&v=0&fv=1000", true},
      {"etra", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildEtra(o, 131, W("99")); },
       kIts + "?qt=etra&c=131&time=99", kIts + "?qt=etra&c=131&time=99", true},
      {"vtra", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildVtra(o, W("x"), W("y")); },
       kIts + "?qt=vtra&idv=x&fv=y&stv=4", kIts + "?qt=vtra&idv=x&fv=y&stv=4", true},
      {"geovtra",
       [&](CZVDUrlBuilder& b, CVString& o) {
         // The builder appends to what the output already holds: the P| prefix stays in front of
         // the URL.
         o = u"P|";
         return b.BuildGeoVtra(o, 131, 11, 2);
       },
       "P|" + kIts + "?qt=geovtra&city=131&fv=11&gv=2&stv=4", "P|" + kIts + "?qt=geovtra&city=131&fv=11&gv=2&stv=4",
       true},
      {"hisvtra", [&](CZVDUrlBuilder& b, CVString& o) { return b.BuildHisVtra(o, 3, 17, W("i"), W("f")); },
       kIts + "?qt=hisvtra&fv=f&week=3&hour=17&idv=i&stv=4", kIts + "?qt=hisvtra&fv=f&week=3&hour=17&idv=i&stv=4",
       false},
  };
  for (int mode : {1, 2}) {
    SetMapQualityMode(mode);
    CZVDUrlBuilder builder;
    for (const Case& c : cases) {
      CVString out;
      ASSERT_EQ(1, c.build(builder, out)) << c.what;
      const std::string url = U8(out);
      EXPECT_EQ(mode == 1 ? c.lowMode : c.highMode, Head(url)) << c.what << " at quality " << mode;
      EXPECT_EQ(c.tail, HasTail(url)) << c.what;
      // hisvtra has no tail, so the head is the whole URL.
      if (!c.tail) {
        EXPECT_EQ(Head(url), url) << c.what;
      }
    }
  }
}

TEST_F(UrlBuilderTest, MissingArgumentsAndHostsBuildNothing) {
  CZVDUrlBuilder builder;
  CVString out(u"kept");
  EXPECT_EQ(0, builder.BuildVUnit(out, W("a"), CVString()));
  EXPECT_EQ(0, builder.BuildVCity(out, CVString(), W("1")));
  // A missing unit version or city name returns 0 and leaves the output untouched.
  EXPECT_EQ("kept", U8(out));
  EXPECT_EQ(0, builder.BuildEtra(out, -1, CVString()));
  // Etra with city -1 also returns 0, but only after writing its query start over the output, so
  // on 0 the output is not always the old text.
  EXPECT_EQ("?qt=etra", U8(out));

  PlatformSettings s = Settings::Get();
  s.mapServiceHost.clear();
  s.trafficHost.clear();
  Settings::Set(s);
  CZVDUrlBuilder bare;
  // With both hosts cleared, requests to either host return 0.
  EXPECT_EQ(0, bare.BuildVersion(out, CVString(), CVString()));
  EXPECT_EQ(0, bare.BuildMapStyle(out, CVString()));
  EXPECT_EQ(0, bare.BuildVtra(out, CVString(), CVString()));
  EXPECT_EQ(0, bare.BuildHeatmap(out, 10, CVString(), 0));
}

TEST_F(UrlBuilderTest, SatelliteTilesGoEncodedThroughTheProxyAtMostLevel19) {
  const std::string proxy = std::string(kProxyHost) + "/?qt=rg&mmproxyver=1&url=";
  struct {
    int mode, level;
    const char* encodedHead;
  } cases[] = {
      {1, 20, "http%3A%2F%2F127.0.0.1%3A41001%2Fsate%2F%3Ftype%3Drawsate%26l%3D19%26c%3Dk1%26mb%3D"},
      {2, 12, "http%3A%2F%2F127.0.0.1%3A41001%2Fsate%2F%3Ftype%3DrawsateH%26l%3D12%26c%3Dk1%26mb%3D"},
  };
  for (const auto& c : cases) {
    SetMapQualityMode(c.mode);
    CZVDUrlBuilder builder;
    CVString out;
    ASSERT_EQ(1, builder.BuildRawSate(out, c.level, W("k1")));
    const std::string url = U8(out);
    EXPECT_EQ(proxy + c.encodedHead, url.substr(0, proxy.size() + std::string(c.encodedHead).size()));
    // Everything after the proxy prefix is encoded: no raw separators left.
    EXPECT_EQ(std::string::npos, url.find_first_of("&=?/:", proxy.size()));
  }
}

TEST_F(UrlBuilderTest, HeatmapTilesCapTheLevelAndEndWithTheEncodedToken) {
  IVInterface* raw = nullptr;
  ASSERT_EQ(0, _zerva_vi::CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent),
                                                             CVString(kCommonMemCacheInterface), &raw));
  // The common memory cache holds the token that BuildHeatmap appends; registry creation returns 0
  // on success.
  auto* cache = static_cast<IVCommonMemCacheInterface*>(raw);

  CZVDUrlBuilder builder;
  CVString out;
  ASSERT_EQ(1, builder.BuildHeatmap(out, 18, CVString(), 1));
  std::string url = U8(out);
  // Level 18 is capped at 17, and with no city the c parameter is left out.
  EXPECT_EQ(kMap + "/sdkws/heatmap?qt=heatmap&l=17&type=1", Head(url));
  EXPECT_TRUE(HasTail(url));
  // No token is stored yet, so the URL ends in an empty token: the last 7 characters.
  EXPECT_EQ("&token=", url.substr(url.size() - 7));

  cache->SetString(CVString(u"token"), W("a b/c"));
  ASSERT_EQ(1, builder.BuildHeatmap(out, 9, W("131"), 0));
  url = U8(out);
  EXPECT_EQ(kMap + "/sdkws/heatmap?qt=heatmap&l=9&type=0&c=131", Head(url));
  // The space and slash are percent-encoded, giving 16 characters from &token= to the end.
  EXPECT_EQ("&token=a%20b%2Fc", url.substr(url.size() - 16));
  cache->Release();
}
