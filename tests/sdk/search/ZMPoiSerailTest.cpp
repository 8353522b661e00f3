// The serialiser's place readers and writers: one place, place lists, area
// answers, city lists and the current city, and the place parameters.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMPoiDetail.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

using nlohmann::json;

// Encodes a point in map units into the geometry text that the readers decode, returned as UTF-8.
// Place readers are then compared with MercatorToLL of the same point.
std::string GeoOf(double x, double y) {
  _zerva_vi::CVString geo;
  ZMAppTools::TransPointToGeo(ZMPoint{x, y}, &geo);
  return ZMSerail::ToUtf8(geo);
}

// VosGlobalInit runs once for the suite, before any bundle or string conversion.
class ZMPoiSerailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _zerva_vi::VosGlobalInit(); }
};

// The geo is decoded and converted to degrees, x longitude and y latitude. tel is split on commas
// with empty pieces dropped, so "010-1,,010-2," gives two numbers. distance 1234.9 is truncated to
// 1234, and a missing rpdes becomes "". Inside place, ktv and premium become 2 and 6 while "" and
// an unknown word are dropped. Values that are not texts, such as 4.5 or an array, become "".
TEST_F(ZMPoiSerailTest, OnePlaceReadsItsKeysAndPlaceFlags) {
  const json place = {{"geo", GeoOf(12958162, 4825907)},
                      {"name", "故宫"},
                      {"acc_flag", 1},
                      {"type", 3},
                      {"uid", "u1"},
                      {"addr", "景山前街4号"},
                      {"tel", "010-1,,010-2,"},
                      {"detail", true},
                      {"distance", 1234.9},
                      {"place",
                       {{"flag", {"ktv", "", "xx", "premium"}},
                        {"src_name", "poi"},
                        {"overall_rating", 4.5},
                        {"oril_detail", json::array({{{"oril_price", "1"}}})}}}};
  ZMPOIInfo p;
  ZMSerail::parsingPOIInfoWithJsonString(place.dump(), &p);
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({12958162, 4825907});
  EXPECT_NEAR(p.GEO.x, ll.x, 1e-9);
  EXPECT_NEAR(p.GEO.y, ll.y, 1e-9);
  EXPECT_EQ(p.name, "故宫");
  EXPECT_TRUE(p.accFlag);
  EXPECT_EQ(p.type, 3);
  EXPECT_EQ(p.UID, "u1");
  EXPECT_EQ(p.address, "景山前街4号");
  EXPECT_EQ(p.tel, (std::vector<std::string>{"010-1", "010-2"}));
  EXPECT_TRUE(p.isContainDeepDetail);
  EXPECT_EQ(p.distance, 1234);
  EXPECT_EQ(p.rpdes, std::optional<std::string>(""));
  EXPECT_EQ(p.placeInfo, json({{"flag", {2, 6}}, {"src_name", "poi"}, {"overall_rating", ""}, {"oril_detail", ""}}));

  // Only unknown words: no "flag"; an empty "tel" keeps the list; no "geo": (0, 0) in degrees.
  ZMSerail::parsingPOIInfoWithJsonString(R"({"tel":"","place":{"flag":["xx","yy"]}})", &p);
  // Reusing the record shows which fields are reset. An empty tel leaves the earlier list in
  // place, while a missing name still overwrites name with "".
  EXPECT_EQ(p.tel, (std::vector<std::string>{"010-1", "010-2"}));
  // A flag list made only of unknown words leaves no flag key, and placeInfo is replaced whole, so
  // the earlier src_name is gone too.
  EXPECT_EQ(p.placeInfo, json::object());
  // A missing geo is (0, 0) in map units converted to degrees, which lands within 1e-6 of zero.
  EXPECT_NEAR(p.GEO.x, 0, 1e-6);
  EXPECT_NEAR(p.GEO.y, 0, 1e-6);
  EXPECT_EQ(p.name, "");
}

// Each key fills its own field: total gives totalCount, count gives currentCount, and loc_attr 1
// sets jumpToMapOrList. current_city and addrinfo go through the shared sub-readers, and each pois
// entry becomes a place in array order.
TEST_F(ZMPoiSerailTest, PlaceListReadsEveryKeyAndDefaultsTheRest) {
  const json text = {{"result_type", 11},
                     {"rp_strategy", 2},
                     {"total", 25},
                     {"loc_attr", 1},
                     {"count", 2},
                     {"op_gel", true},
                     {"qid", "q"},
                     {"keyword", "办证"},
                     {"current_city", {{"name", "北京市"}, {"code", 131}, {"level", 12}}},
                     {"op_addr", true},
                     {"addrinfo", {{"name", "长安街"}, {"address", "北京市长安街"}, {"precise", 1}}},
                     {"pois", json::array({{{"name", "a"}}, {{"name", "b"}}})},
                     {"py_correct", {{"num", 2}}},
                     {"suggest_query", {{"num", 1}, {"result", {"办证处"}}}},
                     {"placeparam", {{"type", "t"}}}};
  ZMPOIList l;
  ASSERT_TRUE(ZMSerail::parsePOIListSearchResult(text.dump(), &l));
  EXPECT_EQ(l.resultType, 11);
  EXPECT_EQ(l.rpstrategy, 2);
  EXPECT_EQ(l.totalCount, 25);
  EXPECT_TRUE(l.jumpToMapOrList);
  EXPECT_EQ(l.currentCount, 2);
  EXPECT_TRUE(l.opgel);
  EXPECT_EQ(l.QID, "q");
  EXPECT_EQ(l.keyword, "办证");
  EXPECT_EQ(l.currentCityInfo.cityName, std::optional<std::string>("北京市"));
  EXPECT_EQ(l.currentCityInfo.iCityID, 131);
  EXPECT_TRUE(l.opAddress);
  EXPECT_EQ(l.addressInfo.address, "北京市长安街");
  EXPECT_EQ(l.addressInfo.precise, 1);
  ASSERT_EQ(l.POIs.size(), 2u);
  EXPECT_EQ(l.POIs[1].name, "b");
  // "py_correct" without "result" (the engine leaves an empty list out): none.
  EXPECT_EQ(l.pyCorrectCount, 2);
  EXPECT_TRUE(l.pyCorrectResult.empty());
  EXPECT_EQ(l.suggestQueryCount, 1);
  EXPECT_EQ(l.suggestQueryResult, std::vector<std::string>{"办证处"});
  EXPECT_EQ(l.placeParameterInfo.type, "");  // only the area reader reads it

  // An absent text or a null output fails. Text that is not JSON succeeds and leaves the defaults:
  // no places, current city type and level -1, and no city name.
  ZMPOIList empty;
  EXPECT_FALSE(ZMSerail::parsePOIListSearchResult(std::nullopt, &empty));
  EXPECT_FALSE(ZMSerail::parsePOIListSearchResult(std::string("{}"), nullptr));
  ASSERT_TRUE(ZMSerail::parsePOIListSearchResult(std::string("not json"), &empty));
  EXPECT_TRUE(empty.POIs.empty());
  EXPECT_EQ(empty.currentCityInfo.iType, -1);
  EXPECT_EQ(empty.currentCityInfo.level, -1);
  EXPECT_EQ(empty.currentCityInfo.cityName, std::nullopt);
}

// The record is prefilled to show which fields are overwritten. op_addr false leaves addressInfo
// alone even though addrinfo is present. py_correct replaces the count 9 with 2 and reads its
// result list. Place geo becomes degrees, and center_points are read in order.
TEST_F(ZMPoiSerailTest, AreaAnswerAddsCentresStrategyAndPlaceParameters) {
  ZMAreaSearchResult r;
  r.addressInfo.name = "kept";
  r.pyCorrectCount = 9;
  const json text = {{"result_type", 21},
                     {"strategy", "s"},
                     {"op_addr", false},
                     {"addrinfo", {{"name", "other"}}},
                     {"py_correct", {{"num", 2}, {"result", {"a", "b"}}}},
                     {"placeparam", {{"type", "hotel"}, {"sortkey", "price"}, {"sortrule", 1}}},
                     {"pois", json::array({{{"name", "p"}, {"geo", GeoOf(12958162, 4825907)}}})},
                     {"center_points", json::array({{{"name", "c1"}}, {{"name", "c2"}}})}};
  ASSERT_TRUE(ZMSerail::parseAreaSearchResult(text.dump(), &r));
  EXPECT_EQ(r.resultType, 21);
  EXPECT_EQ(r.strategy, "s");
  EXPECT_EQ(r.addressInfo.name, "kept");
  EXPECT_EQ(r.pyCorrectCount, 2);
  EXPECT_EQ(r.pyCorrectResult, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.placeParameterInfo.type, "hotel");
  EXPECT_EQ(r.placeParameterInfo.sortKey, "price");
  EXPECT_EQ(r.placeParameterInfo.sortRule, 1);
  ASSERT_EQ(r.POIs.size(), 1u);
  EXPECT_NEAR(r.POIs[0].GEO.x, 116.40, 0.05);  // degrees
  EXPECT_NEAR(r.POIs[0].GEO.y, 39.91, 0.05);
  ASSERT_EQ(r.centerPoints.size(), 2u);
  EXPECT_EQ(r.centerPoints[1].name, "c2");

  // Without pois, centres or parameters: empty lists and new records; the
  // corrections keep what they had.
  ASSERT_TRUE(ZMSerail::parseAreaSearchResult(std::string(R"({"op_addr":true})"), &r));
  EXPECT_TRUE(r.POIs.empty());
  EXPECT_TRUE(r.centerPoints.empty());
  EXPECT_EQ(r.placeParameterInfo.type, "");
  EXPECT_EQ(r.placeParameterInfo.sortRule, 0);
  EXPECT_EQ(r.addressInfo.name, "");  // "op_addr" with no "addrinfo": a new record
  EXPECT_EQ(r.pyCorrectCount, 2);
  EXPECT_EQ(r.currentCityInfo.iType, -1);
  EXPECT_FALSE(ZMSerail::parseAreaSearchResult(std::nullopt, &r));
}

// The writer omits an empty type or sortKey but always writes sortrule, as the low 32 bits read as
// signed. So 2^32+5 gives 5 and 0xFFFFFFFF gives -1. Each info is listed as type, sortKey,
// sortRule, as the expected JSON shows.
TEST_F(ZMPoiSerailTest, PlaceParametersWriteTheirTextsAndTheRuleLow32Bits) {
  struct Case {
    ZMPlaceParameterInfo info;
    json expected;
  };
  const Case cases[] = {
      {{}, {{"sortrule", 0}}},
      {{"", "price", 1}, {{"sortkey", "price"}, {"sortrule", 1}}},
      {{"酒店", "", (int64_t{1} << 32) + 5}, {{"type", "酒店"}, {"sortrule", 5}}},
      {{"", "", 0xFFFFFFFFLL}, {{"sortrule", -1}}},
  };
  for (const Case& c : cases) {
    const auto text = ZMSerail::getPlaceParameterSerailResult(&c.info);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text), c.expected) << *text;
    // What the area reader reads back.
    ZMAreaSearchResult r;
    // Reading the written text back through the area reader returns the same type and sortKey,
    // with an omitted text coming back as "".
    ASSERT_TRUE(ZMSerail::parseAreaSearchResult(json{{"placeparam", json::parse(*text)}}.dump(), &r));
    EXPECT_EQ(r.placeParameterInfo.type, c.info.type);
    EXPECT_EQ(r.placeParameterInfo.sortKey, c.info.sortKey);
  }
  // A null info gives no text.
  EXPECT_EQ(ZMSerail::getPlaceParameterSerailResult(nullptr), std::nullopt);
}

// Cities keep their array order. A missing code or name gives 0 or "", and an empty object still
// yields a city. currentCityInfo is not filled from citys and keeps type and level -1.
TEST_F(ZMPoiSerailTest, CityListReadsItsCitiesInOrder) {
  ZMCityList l;
  ASSERT_TRUE(ZMSerail::parseCityListSearchResult(
      std::string(R"({"result_type":7,"count":3,"current_null":true,)"
                  R"("citys":[{"code":131,"num":4,"name":"北京市"},{"num":2,"name":"天津市"},{}]})"),
      &l));
  EXPECT_EQ(l.resultType, 7);
  EXPECT_EQ(l.cityCount, 3);
  EXPECT_TRUE(l.currentNull);
  EXPECT_EQ(l.currentCityInfo.iType, -1);
  EXPECT_EQ(l.currentCityInfo.level, -1);
  ASSERT_EQ(l.cities.size(), 3u);
  EXPECT_EQ(l.cities[0].code, 131);
  EXPECT_EQ(l.cities[0].count, 4);
  EXPECT_EQ(l.cities[0].name, "北京市");
  EXPECT_EQ(l.cities[1].code, 0);
  EXPECT_EQ(l.cities[2].name, "");
  EXPECT_FALSE(ZMSerail::parseCityListSearchResult(std::nullopt, &l));
}

TEST_F(ZMPoiSerailTest, CurrentCityUpdateAndWriterRoundTrip) {
  ZMCityInfo c;
  c.cityName = "北京市";
  c.pt = ZMPoint{5, 6};
  // result_type 2 makes the reader return false, and the code 9 is not stored.
  EXPECT_FALSE(ZMSerail::parseUpdateCurrentCityResult(std::string(R"({"result_type":2,"code":9})"), &c));
  EXPECT_EQ(c.iCityID, 0);
  // result_type 4 is accepted. code and type come from the top level, but level comes from
  // current_city, so 12 wins over the top-level 10. cityName and pt are kept because the answer
  // has neither a name nor a geo.
  ASSERT_TRUE(ZMSerail::parseUpdateCurrentCityResult(
      std::string(R"({"result_type":4,"code":131,"level":10,"type":2,"sup_bus":true,"current_city":{"level":12}})"),
      &c));
  EXPECT_EQ(c.iCityID, 131);
  EXPECT_EQ(c.level, 12);
  EXPECT_EQ(c.iType, 2);
  EXPECT_TRUE(c.bSupBus);
  EXPECT_EQ(c.cityName, std::optional<std::string>("北京市"));
  EXPECT_EQ(c.pt.x, 5);  // no "geo": kept

  // A new record writes type -1, code 0, level -1, three false flags and the geo text of (0, 0).
  // No name key is written, because cityName is absent.
  const ZMCityInfo fresh;
  const auto text = ZMSerail::getCurrentCitySerailResult(&fresh);
  ASSERT_TRUE(text);
  const json j = json::parse(*text);
  EXPECT_EQ(j, json({{"type", -1},
                     {"code", 0},
                     {"level", -1},
                     {"sup_bus", false},
                     {"sup_subway", false},
                     {"sup_lukuang", false},
                     {"geo", GeoOf(0, 0)}}));
  _zerva_vi::CVBundle b;
  ZMSerail::LoadJson(*text, &b);
  ZMCityInfo back;
  back.iType = 7;
  // The bundle reader overwrites the preset iType 7 with -1. The missing name reads back as an
  // empty text rather than staying absent.
  ZMSerail::parsingCurrentCityBundle(&b, &back);
  EXPECT_EQ(back.iType, -1);
  EXPECT_EQ(back.level, -1);
  EXPECT_EQ(back.iCityID, 0);
  EXPECT_FALSE(back.bSupBus || back.bSupSubway || back.bSupLuKuang);
  EXPECT_EQ(back.cityName, std::optional<std::string>(""));

  // A named record round-trips its name, its level and its point in map units.
  ZMCityInfo named;
  named.cityName = "上海市";
  named.pt = ZMPoint{12958162, 4825907};
  named.level = 11;
  ZMSerail::LoadJson(*ZMSerail::getCurrentCitySerailResult(&named), &b);
  ZMSerail::parsingCurrentCityBundle(&b, &back);
  EXPECT_EQ(back.cityName, std::optional<std::string>("上海市"));
  EXPECT_EQ(back.level, 11);
  EXPECT_EQ(back.pt.x, 12958162);
  EXPECT_EQ(back.pt.y, 4825907);
  EXPECT_EQ(ZMSerail::getCurrentCitySerailResult(nullptr), std::nullopt);
}

// A new detail starts at detailType -2, and text that is not JSON is accepted without changing it.
TEST_F(ZMPoiSerailTest, PlaceDetailKeepsMapUnitsAndReplacesOrKeepsItsContainers) {
  ZMPOIDetail d;
  EXPECT_EQ(d.detailType, -2);
  ASSERT_TRUE(ZMSerail::parsePOIDetailSearchResult(std::string("not json"), &d));
  EXPECT_EQ(d.detailType, -2);
  EXPECT_TRUE(d.detailInfos.empty());
  EXPECT_EQ(d.GEO.x, 0);

  // The baseinfo geo stays in map units, unlike place lists, and the distance is truncated. A
  // missing zip or busline field becomes "". In placeInfo, deepdetail's src_name replaces the one
  // inside place, and values that are not texts become "". detailinfos are keyed by title, so the
  // repeated title keeps its last value "2". A housearos entry with no value maps its title to "".
  const json text = {
      {"result_type", 6},
      {"distance", 12.7},
      {"baseinfo",
       {{"geo", GeoOf(12958162, 4825907)},
        {"cityid", 131},
        {"name", "西直门"},
        {"type", 4},
        {"uid", "u"},
        {"address", "a"},
        {"tel", "010-1,,010-2,"},
        {"buslines", json::array({{{"name", "27路"}, {"uid", "b1"}}})}}},
      {"deepdetail",
       {{"place", {{"src_name", "old"}, {"tag", "地铁"}, {"flag", {"ktv"}}, {"n", 3}}},
        {"src_name", "subway"},
        {"type", 3},
        {"detailinfos", json::array({{{"title", "t"}, {"value", "1"}}, {{"title", "t"}, {"value", "2"}}})},
        {"piclinks", {"p1", "p2"}},
        {"price", "5元"},
        {"lines", json::array({{{"clr", "#0000ff"}, {"abb", "2"}, {"name", "2号线"}}})},
        {"aroundinfos", json::array({{{"exitname", "A口"}}})},
        {"housearos", json::array({{{"title", "h"}}})}}}};
  ASSERT_TRUE(ZMSerail::parsePOIDetailSearchResult(text.dump(), &d));
  EXPECT_EQ(d.resultType, 6);
  EXPECT_EQ(d.distance, 12);
  EXPECT_EQ(d.GEO.x, 12958162);  // map units
  EXPECT_EQ(d.GEO.y, 4825907);
  EXPECT_EQ(d.cityID, 131);
  EXPECT_EQ(d.name, "西直门");
  EXPECT_EQ(d.type, 4);
  EXPECT_EQ(d.tel, (std::vector<std::string>{"010-1", "010-2"}));
  EXPECT_EQ(d.zip, std::optional<std::string>(""));
  ASSERT_EQ(d.busLines.size(), 1u);
  EXPECT_EQ(d.busLines[0].name, "27路");
  EXPECT_EQ(d.busLines[0].UID, "b1");
  EXPECT_EQ(d.busLines[0].address, "");
  EXPECT_EQ(d.placeInfo, json({{"src_name", "subway"}, {"tag", "地铁"}, {"flag", ""}, {"n", ""}}));
  EXPECT_EQ(d.detailType, 3);
  EXPECT_EQ(d.detailInfos, (std::map<std::string, std::string>{{"t", "2"}}));
  EXPECT_EQ(d.detailPictureLinks, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(d.detailPrice, "5元");
  ASSERT_EQ(d.detailLines.size(), 1u);
  EXPECT_EQ(d.detailLines[0].color, "#0000ff");
  EXPECT_EQ(d.detailLines[0].number, "2");
  EXPECT_EQ(d.detailLines[0].terminal, "");
  ASSERT_EQ(d.detailAroundInfos.size(), 1u);
  EXPECT_EQ(d.detailAroundInfos[0].exitName, "A口");
  EXPECT_EQ(d.detailHouseAros, (std::map<std::string, std::string>{{"h", ""}}));

  // A later answer without "detailinfos" keeps them; without "piclinks",
  // "lines" or "aroundinfos" it empties those; without "baseinfo" the place stays.
  ASSERT_TRUE(ZMSerail::parsePOIDetailSearchResult(std::string(R"({"deepdetail":{"type":1}})"), &d));
  EXPECT_EQ(d.detailInfos.size(), 1u);
  EXPECT_EQ(d.detailHouseAros.size(), 1u);
  EXPECT_TRUE(d.detailPictureLinks.empty());
  EXPECT_TRUE(d.detailLines.empty());
  EXPECT_TRUE(d.detailAroundInfos.empty());
  EXPECT_EQ(d.placeInfo, json::object());
  EXPECT_EQ(d.name, "西直门");
  EXPECT_EQ(d.busLines.size(), 1u);
  EXPECT_EQ(d.resultType, 0);
  EXPECT_FALSE(ZMSerail::parsePOIDetailSearchResult(std::nullopt, &d));
}

}  // namespace
