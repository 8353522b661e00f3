// The cloud answer parser: fixed columns, custom columns, and what odd
// values turn into.
#include "sdk/search/ZMCloudSerail.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"

namespace {

class ZMCloudSerailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _zerva_vi::VosGlobalInit(); }

  static ZMKCloudPOIList Parse(const std::string& text) {
    ZMKCloudPOIList list;
    EXPECT_TRUE(ZMCloudSerail::parseCloudPOIListSearchResult(&text, &list));
    return list;
  }
  static ZMKCloudPOIInfo Record(const std::string& json) {
    ZMKCloudPOIInfo info;
    ZMCloudSerail::parsingCloudPOIInfoWithJsonString(json, &info);
    return info;
  }
};

TEST_F(ZMCloudSerailTest, FixedAndCustomColumns) {
  const ZMKCloudPOIList list = Parse(
      R"({"status":0,"total":2,"size":2,"contents":[)"
      R"({"uid":12,"title":"A","location":[1.5,2.5],"price":30,"color":"red","open":true,"sub":{"a":1},)"
      R"("address":"长安街","district":"东城区","tags":"公园","geotable_id":1001,"weight":2.7,"create_time":5},)"
      R"({"uid":13,"title":"B"}]})");
  EXPECT_EQ(list.status(), 0);
  EXPECT_EQ(list.total(), 2);
  EXPECT_EQ(list.size(), 2);
  ASSERT_EQ(list.POIs().size(), 2u);
  const ZMKCloudPOIInfo& a = *list.POIs()[0];
  EXPECT_EQ(a.uid(), 12);
  EXPECT_EQ(a.title(), "A");
  EXPECT_FLOAT_EQ(a.latitude(), 1.5f);
  EXPECT_FLOAT_EQ(a.longitude(), 2.5f);
  EXPECT_EQ(a.address(), "长安街");
  EXPECT_EQ(a.district(), "东城区");
  EXPECT_EQ(a.tags(), "公园");
  EXPECT_EQ(a.geotableId(), 1001);
  EXPECT_FLOAT_EQ(a.weight(), 2.0f);
  EXPECT_EQ(a.creattime(), 5);
  EXPECT_EQ(a.customDict(), (nlohmann::json{{"price", 30.0}, {"color", "red"}}));
  EXPECT_EQ(list.POIs()[1]->uid(), 13);  // array order kept
  EXPECT_TRUE(list.POIs()[1]->customDict().empty());
}

TEST_F(ZMCloudSerailTest, OddValues) {
  EXPECT_FLOAT_EQ(Record(R"({"distance":523.9})").distance(), 523.0f);
  const ZMKCloudPOIInfo three = Record(R"({"location":[1,2,3]})");
  EXPECT_EQ(three.latitude(), 0.0f);
  EXPECT_EQ(three.longitude(), 0.0f);
  // Huge numbers clamp instead of overflowing.
  const ZMKCloudPOIInfo huge = Record(R"({"uid":1e300,"distance":-1e300,"location":[1e300,-1e300]})");
  EXPECT_EQ(huge.uid(), 2147483647);
  EXPECT_EQ(huge.distance(), -2147483648.0f);
  EXPECT_EQ(huge.latitude(), 3.4028234663852886e38f);
  EXPECT_EQ(huge.longitude(), -3.4028234663852886e38f);
  // A fixed key of another type keeps its default and is not a custom column.
  const ZMKCloudPOIInfo typed = Record(R"({"title":5,"uid":"7","location":"1,2","tags":["x"]})");
  EXPECT_EQ(typed.title(), "");
  EXPECT_EQ(typed.uid(), 0);
  EXPECT_EQ(typed.latitude(), 0.0f);
  EXPECT_EQ(typed.tags(), "");
  EXPECT_TRUE(typed.customDict().empty());
}

TEST_F(ZMCloudSerailTest, AnswersWithoutRecords) {
  const ZMKCloudPOIList noContents = Parse(R"({"status":0,"total":4,"size":0})");
  EXPECT_EQ(noContents.total(), 4);
  EXPECT_TRUE(noContents.POIs().empty());
  const ZMKCloudPOIList broken = Parse("{\"status\":0,");
  EXPECT_EQ(broken.total(), 0);
  EXPECT_TRUE(broken.POIs().empty());
  ZMKCloudPOIList list;
  EXPECT_FALSE(ZMCloudSerail::parseCloudPOIListSearchResult(nullptr, &list));
  const std::string text = "{}";
  EXPECT_FALSE(ZMCloudSerail::parseCloudPOIListSearchResult(&text, nullptr));
}

// Records are read from UTF-8 into the bundle's GBK in one pass; what comes
// out must be what the road through UTF-16 gave, characters that GBK lacks
// and broken bytes included.
TEST_F(ZMCloudSerailTest, TextsReadAsThroughUtf16) {
  using _zerva_vi::CVBundle;
  using _zerva_vi::CVCMMap;
  using _zerva_vi::CVString;
  const std::string values[] = {
      "plain",
      "天安门 \u00E9\u00B7",                   // GBK has these
      "\u20AC\u00A9 \U0001F600 end",            // and lacks these
      "\xC3\x22",                               // a cut sequence before the quote
      "a\xFE\xFF\xB7\xE0\x80\x80z",             // bytes that never lead, an overlong form
      "\\u5929\\u0041\\uD83D\\uDE00\\u00e9",    // escapes the JSON itself resolves
      std::string("cut\0after", 9),             // a 0 byte ends the text
  };
  for (const std::string& v : values) {
    const std::string text = "{\"title\":\"" + v + "\",\"col " + v + "\":\"" + v + "\"}";
    CVBundle old;
    old.LoadFromJsonString(CVCMMap::Utf8ToUnicode(text.data(), static_cast<int>(text.size())));
    const CVString* title = old.GetString(CVString(u"title"));
    _zerva_vi::CVStringArray keys;
    old.GetKeys(keys);
    nlohmann::json custom = nlohmann::json::object();
    for (int i = 0; i < keys.GetSize(); ++i)
      if (keys[i].Compare(u"title") != 0)
        custom[CVCMMap::ToUtf8String(keys[i])] = CVCMMap::ToUtf8String(*old.GetString(keys[i]));

    const ZMKCloudPOIInfo info = Record(text);
    EXPECT_EQ(info.title(), title ? CVCMMap::ToUtf8String(*title) : std::string()) << text;
    EXPECT_EQ(info.customDict(), custom) << text;
  }
}

}  // namespace
