// Request URLs of the cloud search infos: what is required, what is left out
// and how values are written into the query.
#include "sdk/search/ZMKCloudSearchInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Settings.h"

namespace {

class CloudSearchInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = "http://map.test:1";
    // With the cloud host empty, URLs use the map service host; the last test shows that a set
    // cloud host is used instead.
    s.cloudHost.clear();
    Settings::Set(s);
  }
  void TearDown() override { Settings::Reload(); }

  // `Fill` sets the three required values (ak, table id, keyword) on any info type, so each case
  // below changes just one of them.
  template <class Info>
  static void Fill(Info& info) {
    info.setAk("key");
    info.setGeoTableId(1001);
    info.setKeyword("park");
  }
  static bool Has(const std::string& url, const std::string& part) { return url.find(part) != std::string::npos; }
};

// The limits exercised are an ak of 1 to 50 characters, a non-zero table id and a keyword of 1 to
// 45 characters.
TEST_F(CloudSearchInfoTest, RequiredValuesMissingOrTooLongGiveNoUrl) {
  struct Case {
    const char* name;
    void (*change)(ZMKCloudLocalSearchInfo&);
  } cases[] = {
      {"ak empty", [](ZMKCloudLocalSearchInfo& i) { i.setAk(""); }},
      {"ak of 51", [](ZMKCloudLocalSearchInfo& i) { i.setAk(std::string(51, 'k')); }},
      {"table 0", [](ZMKCloudLocalSearchInfo& i) { i.setGeoTableId(0); }},
      {"keyword empty", [](ZMKCloudLocalSearchInfo& i) { i.setKeyword(""); }},
      {"keyword of 46", [](ZMKCloudLocalSearchInfo& i) { i.setKeyword(std::string(46, 'q')); }},
  };
  for (const Case& c : cases) {
    ZMKCloudLocalSearchInfo info;
    Fill(info);
    // Asserting the filled info first shows that only the single change below is what makes the
    // URL disappear.
    ASSERT_TRUE(info.getUrlString()) << c.name;
    c.change(info);
    EXPECT_FALSE(info.getUrlString()) << c.name;
  }
  // Lengths count characters, not bytes: 45 Chinese characters still pass.
  ZMKCloudLocalSearchInfo info;
  Fill(info);
  std::string chinese;
  // 45 copies of "园" make 135 bytes in UTF-8 but only 45 characters, so the keyword still passes.
  for (int i = 0; i < 45; ++i) chinese += "园";
  info.setKeyword(chinese);
  EXPECT_TRUE(info.getUrlString());
  ZMKCloudDetailSearchInfo detail;
  detail.setAk("key");
  detail.setGeoTableId(1001);
  EXPECT_FALSE(detail.getUrlString());  // no uid
}

TEST_F(CloudSearchInfoTest, OutOfRangeOptionsAreLeftOut) {
  ZMKCloudLocalSearchInfo local;
  Fill(local);
  // A page size of 60, a page index of -1 and a 26-character region are each dropped from the URL,
  // while the URL itself is still built.
  local.setPageSize(60);
  local.setPageIndex(-1);
  local.setRegion(std::string(26, 'r'));
  const std::string url = *local.getUrlString();
  EXPECT_EQ(url, "http://map.test:1/geosearch/v2/local?ak=key&geotable_id=1001&q=park");

  local.setPageSize(50);
  local.setPageIndex(0);
  local.setRegion("海淀区");
  local.setSn("s1");
  // Values in range are added in a fixed order (sn after geotable_id and before q, then
  // page_index, page_size and region), and the region is percent-encoded from its UTF-8 bytes.
  EXPECT_EQ(*local.getUrlString(),
            "http://map.test:1/geosearch/v2/local?ak=key&geotable_id=1001&sn=s1&q=park&page_index=0&page_size=50"
            "&region=%E6%B5%B7%E6%B7%80%E5%8C%BA");

  ZMKCloudNearbySearchInfo nearby;
  Fill(nearby);
  // Given only the basics, nearby still writes page_index 0, page_size 10 and radius 1000, and
  // leaves out location.
  const std::string n = *nearby.getUrlString();
  EXPECT_TRUE(Has(n, "/geosearch/v2/nearby?"));
  EXPECT_TRUE(Has(n, "&page_index=0&page_size=10&radius=1000"));
  EXPECT_FALSE(Has(n, "&location="));

  ZMKCloudBoundSearchInfo bound;
  Fill(bound);
  bound.setBounds("39.9,116.3;40.0,116.4");
  EXPECT_TRUE(Has(*bound.getUrlString(), "/geosearch/v2/bound?ak=key&"));
  // The bounds go into the URL as given, with the commas and the semicolon left unencoded.
  EXPECT_TRUE(Has(*bound.getUrlString(), "&bounds=39.9,116.3;40.0,116.4"));
}

TEST_F(CloudSearchInfoTest, DetailPutsTheUidInThePath) {
  ZMKCloudDetailSearchInfo detail;
  detail.setAk("key");
  detail.setGeoTableId(1001);
  detail.setUid("12");
  EXPECT_EQ(*detail.getUrlString(), "http://map.test:1/geosearch/v2/detail/12?ak=key&geotable_id=1001");
  detail.setUid("1?x=/");
  // In the uid, `?`, `=` and `/` are percent-encoded, so it stays one path segment and cannot
  // begin a query.
  EXPECT_EQ(*detail.getUrlString(), "http://map.test:1/geosearch/v2/detail/1%3Fx%3D%2F?ak=key&geotable_id=1001");
}

TEST_F(CloudSearchInfoTest, ValuesCannotAddParametersAndTravelAsUtf8) {
  ZMKCloudLocalSearchInfo info;
  Fill(info);
  info.setKeyword("a&page_size=1 天");
  info.setTags("two words");
  info.setFilter("permit:1,1|uid:0,9");
  info.setSortby("uid:-1");
  const std::string url = *info.getUrlString();
  // The `&` and the space in the keyword become %26 and %20, so they cannot split off a new
  // parameter; `=` stays as it is and 天 is sent as its three UTF-8 bytes.
  EXPECT_TRUE(Has(url, "&q=a%26page_size=1%20%E5%A4%A9&")) << url;
  EXPECT_TRUE(Has(url, "&tags=two%20words&")) << url;
  // In filter and sortby, the `:`, `,`, `|` and `-` are left as written, and sortby comes before
  // filter.
  EXPECT_TRUE(Has(url, "&sortby=uid:-1&filter=permit:1,1|uid:0,9&")) << url;
}

TEST_F(CloudSearchInfoTest, CloudHostSettingWinsOverTheMapService) {
  PlatformSettings s = Settings::Get();
  s.cloudHost = "http://cloud.test:2/";
  Settings::Set(s);
  ZMKCloudBoundSearchInfo info;
  Fill(info);
  // `rfind(prefix, 0) == 0` checks for a prefix, and it also shows that the trailing slash of the
  // cloud host does not give a doubled slash.
  EXPECT_EQ(info.getUrlString()->rfind("http://cloud.test:2/geosearch/v2/bound?", 0), 0u);
}

}  // namespace
