// The cloud answer parser: fixed columns, custom columns, and what odd
// values turn into.
#include "sdk/search/ZMCloudSerail.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
