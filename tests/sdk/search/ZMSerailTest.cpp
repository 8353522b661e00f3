// The result serialiser's shared conventions, the records' starting values
// and the geocode-family parsers.
#include "sdk/search/ZMSerail.h"

#include <gtest/gtest.h>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/VGlobal.h"
#include "sdk/util/ZMAppTools.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace {

using searchfake::Json;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

// VosGlobalInit runs once before any bundle is built in this suite.
class ZMSerailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _zerva_vi::VosGlobalInit(); }
};

// Converts map units to degrees with x as longitude. This is the reference the geocode readers are
// compared with.
ZMPoint LL(double x, double y) {
  const _zerva_vi::_VDPoint p = _zerva_vi::MercatorToLL({x, y});
  return ZMPoint{p.x, p.y};
}
// Encodes a point in map units as the geometry text that the sub-readers decode.
std::string GeoText(double x, double y) {
  CVString s;
  ZMAppTools::TransPointToGeo(ZMPoint{x, y}, &s);
  return ZMSerail::ToUtf8(s);
}

// A city starts with type and level -1, id 0, and an absent name and uid. A list's nested records
// start the same way. A place's zip and rpdes start absent, although the readers store "" for them
// when the answer lacks them.
TEST_F(ZMSerailTest, FreshRecordsHoldTheirStartingValues) {
  const ZMCityInfo city;
  EXPECT_EQ(city.iType, -1);
  EXPECT_EQ(city.level, -1);
  EXPECT_EQ(city.iCityID, 0);
  EXPECT_FALSE(city.cityName);
  EXPECT_FALSE(city.uid);
  const ZMPOIList list;
  EXPECT_EQ(list.currentCityInfo.iType, -1);
  EXPECT_TRUE(list.addressInfo.name.empty());
  EXPECT_TRUE(list.placeParameterInfo.sortKey.empty());
  EXPECT_TRUE(list.POIs.empty());
  const ZMPOIInfo poi;
  EXPECT_TRUE(poi.name.empty() && poi.UID.empty() && poi.address.empty());
  EXPECT_FALSE(poi.zip);
  EXPECT_FALSE(poi.rpdes);
}

// A null bundle leaves either record untouched. For a real bundle, code is truncated toward zero
// (131.9 gives 131, -5.5 gives -5). A missing type or level becomes 0, replacing the record's -1,
// and a missing name becomes "".
TEST_F(ZMSerailTest, CurrentCitySubParserReadsEveryKeyAndLeavesANullBundleAlone) {
  ZMCityInfo untouched;
  untouched.cityName = "keep";
  ZMSerail::parsingCurrentCityBundle(nullptr, &untouched);
  EXPECT_EQ(untouched.cityName, std::optional<std::string>("keep"));
  EXPECT_EQ(untouched.iType, -1);
  ZMAddressInfo addr;
  addr.name = "keep";
  ZMSerail::parsingAddressInfoWithBundle(nullptr, &addr);
  EXPECT_EQ(addr.name, "keep");

  struct Case {
    std::string json;
    int code, type, level;
    bool bus;
    std::string name;
  };
  const Case cases[] = {
      {R"({"code":131.9,"type":2,"level":11,"sup_bus":true,"name":"北京市"})", 131, 2, 11, true, "北京市"},
      {R"({"code":-5.5,"sup_bus":false})", -5, 0, 0, false, ""},
      {R"({})", 0, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const CVBundle b = Json(c.json);
    ZMCityInfo city;
    city.uid = "u";
    ZMSerail::parsingCurrentCityBundle(&b, &city);
    EXPECT_EQ(city.iCityID, c.code);
    EXPECT_EQ(city.iType, c.type);  // missing: 0, not the record's -1
    EXPECT_EQ(city.level, c.level);
    EXPECT_EQ(city.bSupBus, c.bus);
    EXPECT_EQ(city.cityName, std::optional<std::string>(c.name));
    EXPECT_EQ(city.uid, std::optional<std::string>("u"));  // not read
  }
}

// Both sub-readers keep the decoded geo in map units, within 0.01. A text that is not a geometry
// gives (0, 0), overwriting the preset (1, 1). A missing address becomes "".
TEST_F(ZMSerailTest, GeometryTextsDecodeToMapUnitsAndBadOnesToZero) {
  const std::string good = GeoText(12958162, 4825923);
  const std::pair<std::string, ZMPoint> cases[] = {
      {good, ZMPoint{12958162, 4825923}},
      {"not a geometry", ZMPoint{0, 0}},
  };
  for (const auto& c : cases) {
    const CVBundle b = Json(R"({"geo":")" + c.first + R"(","precise":7,"name":"n"})");
    ZMCityInfo city;
    city.pt = ZMPoint{1, 1};
    ZMSerail::parsingCurrentCityBundle(&b, &city);
    EXPECT_NEAR(city.pt.x, c.second.x, 0.01) << c.first;
    EXPECT_NEAR(city.pt.y, c.second.y, 0.01);
    ZMAddressInfo addr;
    ZMSerail::parsingAddressInfoWithBundle(&b, &addr);
    EXPECT_NEAR(addr.GEO.x, c.second.x, 0.01);
    EXPECT_EQ(addr.precise, 7);
    EXPECT_EQ(addr.name, "n");
    EXPECT_EQ(addr.address, "");
  }
}

// x and y must be texts, which are read as decimals and converted to degrees with longitude in x.
// The error must be 0 when present.
TEST_F(ZMSerailTest, GeocodeAnswersAreReadAsLongitudeLatitudeOrRefused) {
  ZMGEOResult r;
  ASSERT_TRUE(ZMSerail::parseGeoCodeResult(
      std::string(R"({"error":0,"addr":"东城区东长安街","city":"北京市","x":"12958162.50","y":"4825923.25","result_type":35})"),
      &r));
  const ZMPoint ll = LL(12958162.50, 4825923.25);
  EXPECT_DOUBLE_EQ(r.point.x, ll.x);  // longitude in x
  EXPECT_DOUBLE_EQ(r.point.y, ll.y);
  EXPECT_LT(r.point.x, 180);
  EXPECT_EQ(r.address, std::optional<std::string>("东城区东长安街"));
  EXPECT_EQ(r.cityName, std::optional<std::string>("北京市"));
  EXPECT_EQ(r.resultType, 35);
  EXPECT_EQ(r.error, 0);

  ZMGEOResult notNumber;
  // A text that is not a number reads as 0 instead of refusing the answer, and the missing addr
  // stays absent.
  ASSERT_TRUE(ZMSerail::parseGeoCodeResult(std::string(R"({"x":"abc","y":"4825923"})"), &notNumber));
  EXPECT_DOUBLE_EQ(notNumber.point.x, LL(0, 4825923).x);
  EXPECT_FALSE(notNumber.address);

  // Refused: the record stays as it was.
  const std::optional<std::string> refused[] = {
      std::nullopt,
      std::string(R"({"error":1,"x":"1","y":"2"})"),
      std::string(R"({"error":0,"addr":"a"})"),          // no position
      std::string(R"({"x":12958162,"y":4825923})"),      // numbers, not texts
      std::string("not json"),
      std::string(),
  };
  for (const auto& t : refused) {
    ZMGEOResult kept;
    kept.address = "kept";
    EXPECT_FALSE(ZMSerail::parseGeoCodeResult(t, &kept)) << t.value_or("<nil>");
    EXPECT_EQ(kept.address, std::optional<std::string>("kept"));
    EXPECT_EQ(kept.point.x, 0);
  }
  EXPECT_FALSE(ZMSerail::parseGeoCodeResult(std::string("{}"), nullptr));
}

// DoubleValue reads the longest decimal prefix of the text. Leading spaces are skipped and
// trailing text is ignored, so "7abc" gives 7. "1e" gives 1 because an exponent needs digits, and
// "0x10" gives 0 because only its "0" is read. A text with no number gives 0.
TEST_F(ZMSerailTest, NumbersAtTheStartOfATextAsDecimals) {
  const std::pair<const char*, double> cases[] = {
      {"12.5", 12.5}, {" -3", -3}, {"7abc", 7}, {"abc", 0}, {"", 0}, {".5", 0.5}, {"1e3", 1000}, {"0x10", 0},
      {"1e", 1}, {"-", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ZMSerail::DoubleValue(c.first), c.second) << c.first;
}

// The point and each nearby place's point are converted to degrees, and the addr_detail fields
// fill the city and street fields. Place distances are truncated and tel is split with empties
// dropped. An empty tel gives an empty list, a missing zip gives "", and a missing point leaves x
// at 0.
TEST_F(ZMSerailTest, ReverseGeocodeAnswersFillTheRecordAndItsPlaces) {
  const std::string text = R"({"result_type":44,"address":"北京市东城区东长安街","point":{"x":12958162,"y":4825923},
    "addr_detail":{"city_code":131,"city":"北京市","street":"东长安街","street_number":"1号","province":"北京市","district":"东城区"},
    "surround_poi":[
      {"addr":"a1","distance":35.9,"name":"天安门","point":{"x":12958100,"y":4825900},"tel":"010-1,,010-2","uid":"u1","zip":"100010"},
      {"name":"b","tel":""},
      {"name":"c"}]})";
  ZMReverseGEOResult r;
  ASSERT_TRUE(ZMSerail::parseReverseGEOSearchResult(text, &r));
  EXPECT_EQ(r.resultType, 44);
  EXPECT_DOUBLE_EQ(r.point.x, LL(12958162, 4825923).x);
  EXPECT_EQ(r.cityId, 131);
  EXPECT_EQ(r.cityName, std::optional<std::string>("北京市"));
  EXPECT_EQ(r.streetNumber, std::optional<std::string>("1号"));
  EXPECT_EQ(r.district, std::optional<std::string>("东城区"));
  ASSERT_EQ(r.surroundPOIList.size(), 3u);
  const ZMPOIInfo& p = r.surroundPOIList[0];
  EXPECT_EQ(p.distance, 35);
  EXPECT_EQ(p.tel, (std::vector<std::string>{"010-1", "010-2"}));
  EXPECT_DOUBLE_EQ(p.GEO.x, LL(12958100, 4825900).x);  // x = longitude
  EXPECT_DOUBLE_EQ(p.GEO.y, LL(12958100, 4825900).y);
  EXPECT_EQ(p.zip, std::optional<std::string>("100010"));
  EXPECT_EQ(p.UID, "u1");
  EXPECT_TRUE(r.surroundPOIList[1].tel.empty());
  EXPECT_EQ(r.surroundPOIList[2].zip, std::optional<std::string>(""));
  EXPECT_EQ(r.surroundPOIList[2].GEO.x, 0);

  // An empty object still parses: address becomes "" while cityName stays absent, cityId is 0 and
  // there are no places.
  ZMReverseGEOResult bare;
  ASSERT_TRUE(ZMSerail::parseReverseGEOSearchResult(std::string("{}"), &bare));
  EXPECT_EQ(bare.address, std::optional<std::string>(""));
  EXPECT_FALSE(bare.cityName);
  EXPECT_EQ(bare.cityId, 0);
  EXPECT_TRUE(bare.surroundPOIList.empty());
  EXPECT_FALSE(ZMSerail::parseReverseGEOSearchResult(std::nullopt, &bare));
}

// x and y stay in map units, with no conversion. Without current_city the type stays -1, so the
// city sub-reader, which would set a missing type to 0, is not run on a missing key.
TEST_F(ZMSerailTest, EspecialQueryKeepsMapUnits) {
  ZMEspecialQuery q;
  ASSERT_TRUE(ZMSerail::parseEspecialQuerySearchResult(
      std::string(R"({"result_type":26,"x":12958162.5,"y":4825923,"level":12,"current_city":{"code":131,"name":"北京市"}})"),
      &q));
  EXPECT_EQ(q.locationX, 12958162.5);
  EXPECT_EQ(q.level, 12);
  EXPECT_EQ(q.currentCityInfo.iCityID, 131);
  ZMEspecialQuery none;
  ASSERT_TRUE(ZMSerail::parseEspecialQuerySearchResult(std::string("{}"), &none));
  EXPECT_EQ(none.currentCityInfo.iType, -1);
  EXPECT_FALSE(ZMSerail::parseEspecialQuerySearchResult(std::string("{}"), nullptr));
}

}  // namespace
