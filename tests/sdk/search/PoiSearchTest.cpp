// The place search over its bridge with a stand-in component: the bundles the
// four requests send, the public search's option checks, and how list, city
// and detail answers and failures reach its delegate.
#include "sdk/search/ZMKPoiSearch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace {

using nlohmann::json;
using searchfake::Fake;
using searchfake::FakeSearch;
using searchfake::Json;

// Concatenates n copies of unit, so n of zero or less yields an empty string; the option cases use
// it to reach exact length limits.
std::string RepeatText(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Records every callback in arrival order; detail tells which of the two callbacks fired, and only
// the matching pointer of list or place is filled while the other stays null.
struct PoiDelegate : ZMKPoiSearchDelegate {
  struct Call {
    bool detail;
    int error;
    std::shared_ptr<ZMKPoiResult> list;
    std::shared_ptr<ZMKPoiDetailResult> place;
  };
  void onGetPoiResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiResult>& r, int e) override {
    calls.push_back({false, e, r, nullptr});
  }
  void onGetPoiDetailResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiDetailResult>& r, int e) override {
    calls.push_back({true, e, nullptr, r});
  }
  // Answering true for any selector makes the search treat both callbacks as implemented, so each
  // answer is recorded.
  bool responds(Selector) const override { return true; }
  std::vector<Call> calls;
};

// The fake is installed once for the whole suite, but its answer flag is reset before every test
// because some tests set it to 0 to make the bridge refuse. TearDown requires each test to leave
// no fake searcher alive and no engine instance behind.
class PoiBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeSearch::Install(); }
  void SetUp() override { FakeSearch::answer = 1; }
  void TearDown() override {
    EXPECT_EQ(FakeSearch::live, 0);
    EXPECT_EQ(ZMSearchEngine::Existing(), nullptr);
  }
};

// Calls the four bridge requests directly and compares the parameter bundles the fake recorded, in
// call order, against the expected JSON.
TEST_F(PoiBridgeTest, RequestsSendTheBundlesThePlaceEngineReads) {
  Searcher s;
  // As the expected bundles show, the four values land as ll_x 100, ru_x 300, ru_y 400 and ll_y
  // 200, so the rectangle's fields are not in corner order.
  const ZMRect bound{100, 300, 400, 200};
  const json corners = {{"ll_x", 100}, {"ll_y", 200}, {"ru_x", 300}, {"ru_y", 400}};
  // Area and bound requests repeat the corners under "mapbound" with a whole-number level. Area
  // calls take no level yet still send 12, and the levels 12.9 and 12.5 passed below are also sent
  // as 12.
  json withLevel12 = corners;
  withLevel12["level"] = 12;
  // Passed as extra parameters, this replaces the default center_rank of "2" with "3" and adds the
  // distance.
  const json nearby = {{"distance", "1000"}, {"center_rank", "3"}};
  const json empty = json::object();
  const json mixed = {{"sort", "1"}, {"count", 5}};  // a number is not a text: skipped

  // The arguments after the key are city id, count and page, which is why 131, 20 and 2 come back
  // as cityid 131, count 20 and pagenum 2. Without extras, area and bound requests still send
  // extparams with center_rank "2".
  ASSERT_TRUE(s.areaSearchWithKey("办证", 131, 20, 2, bound, nullptr));
  ASSERT_TRUE(s.areaSearchWithKey("办证", 1, 10, 0, bound, &nearby));
  ASSERT_TRUE(s.mapBoundSearchWithKey("办证", 0, 10, 12.9, 0, bound, &empty));
  ASSERT_TRUE(s.mapBoundSearchWithKey("办证", 0, 10, 12, 0, bound, &mixed));
  // For the forced city search, a non-negative id wins over the name and is sent as the text "0".
  // An id of -1 sends the name instead, and with no name as well the cityid key is left out.
  // Without a bound, mapbound holds only the level. Without extras, no extparams key is sent.
  ASSERT_TRUE(s.forceSearchWithKey("办证", 0, std::string("上海市"), 1, 10, nullptr, 12, nullptr));
  ASSERT_TRUE(s.forceSearchWithKey("办证", -1, std::string("上海市"), 0, 10, &bound, 12.5, &nearby));
  ASSERT_TRUE(s.forceSearchWithKey("办证", -1, std::nullopt, 0, 10, nullptr, 12, nullptr));
  // The detail request passes the uid itself as its parameters, not an object, hence the string
  // comparison below.
  ASSERT_TRUE(s.poiDetailSearch(std::string("0123abc")));

  const std::vector<searchfake::Request>& r = Fake(s)->requests;
  ASSERT_EQ(r.size(), 8u);
  const json expected[] = {
      {{"keyword", "办证"}, {"cityid", 131}, {"pagenum", 2}, {"count", 20}, {"mbr", corners},
       {"mapbound", withLevel12}, {"extparams", {{"center_rank", "2"}}}},
      {{"keyword", "办证"}, {"cityid", 1}, {"pagenum", 0}, {"count", 10}, {"mbr", corners},
       {"mapbound", withLevel12}, {"extparams", nearby}},
      {{"keyword", "办证"}, {"cityid", 0}, {"pagenum", 0}, {"count", 10}, {"mbr", corners},
       {"mapbound", withLevel12}, {"extparams", {{"center_rank", "2"}}}},
      {{"keyword", "办证"}, {"cityid", 0}, {"pagenum", 0}, {"count", 10}, {"mbr", corners},
       {"mapbound", withLevel12}, {"extparams", {{"center_rank", "2"}, {"sort", "1"}}}},
      {{"keyword", "办证"}, {"cityid", "0"}, {"count", 10}, {"mapbound", {{"level", 12}}}, {"pagenum", 1}},
      {{"keyword", "办证"}, {"cityid", "上海市"}, {"count", 10}, {"mapbound", withLevel12}, {"pagenum", 0},
       {"extparams", nearby}},
      {{"keyword", "办证"}, {"count", 10}, {"mapbound", {{"level", 12}}}, {"pagenum", 0}},
  };
  // Only the first seven requests are list kinds; the eighth, the detail request, is checked
  // separately because its parameters are a plain string.
  const char* ops[] = {"area", "area", "bound", "bound", "city", "city", "city"};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(r[i].op, ops[i]) << i;
    EXPECT_EQ(r[i].params, expected[i]) << i << ": " << r[i].params.dump();
  }
  EXPECT_EQ(r[7].op, "detail");
  EXPECT_EQ(r[7].params, "0123abc");
}

// An absent or empty key or uid makes every request answer false before anything reaches the fake.
// With the fake's answer set to 0, requests are still recorded but answer false.
TEST_F(PoiBridgeTest, EmptyKeyOrUidOrARefusalAnswersNo) {
  Searcher s;
  const ZMRect bound{0, 1, 1, 0};
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_FALSE(s.areaSearchWithKey(key, 0, 10, 0, bound, nullptr));
    EXPECT_FALSE(s.mapBoundSearchWithKey(key, 0, 10, 12, 0, bound, nullptr));
    EXPECT_FALSE(s.forceSearchWithKey(key, 0, std::nullopt, 0, 10, nullptr, 12, nullptr));
    EXPECT_FALSE(s.poiDetailSearch(key));
  }
  EXPECT_TRUE(Fake(s)->requests.empty());
  FakeSearch::answer = 0;
  EXPECT_FALSE(s.poiDetailSearch(std::string("x")));
  EXPECT_FALSE(s.forceSearchWithKey("x", 0, std::nullopt, 0, 10, nullptr, 12, nullptr));
  EXPECT_EQ(Fake(s)->requests.size(), 2u);
}

// Each test gets a fresh search with a recording delegate attached. TearDown detaches the delegate
// and drops the search before the base checks, which expect no fake searcher still alive.
class PoiSearchTest : public PoiBridgeTest {
 protected:
  void SetUp() override {
    PoiBridgeTest::SetUp();
    search = std::make_shared<ZMKPoiSearch>();
    delegate = std::make_shared<PoiDelegate>();
    search->setDelegate(delegate);
  }
  void TearDown() override {
    search->setDelegate(nullptr);
    search.reset();
    PoiBridgeTest::TearDown();
  }
  // Reaches the fake behind this search's searcher so tests can read its recorded requests and
  // post answers.
  FakeSearch* fake() { return Fake(search->searcher()); }
  // A list answer of count places ("tel" of the first as given), total places in all.
  static std::string ListText(int total, int count, const std::string& firstTel = "010-1,010-2") {
    // Each place gets name pN, uid uN and type 1, and only the first place's tel varies. The
    // current city, 北京市, is what list tests expect to see as every place's city.
    json pois = json::array();
    for (int i = 0; i < count; ++i)
      pois.push_back({{"name", "p" + std::to_string(i)},
                      {"uid", "u" + std::to_string(i)},
                      {"addr", "a"},
                      {"tel", i == 0 ? firstTel : "010-9"},
                      {"type", 1}});
    return json{{"result_type", 11},
                {"total", total},
                {"count", count},
                {"current_city", {{"name", "北京市"}, {"code", 131}}},
                {"pois", pois}}
        .dump();
  }

  std::shared_ptr<ZMKPoiSearch> search;
  std::shared_ptr<PoiDelegate> delegate;
};

// Each case runs on its own new search without a delegate. A refused option must send nothing and
// leave the kind at kNone, while an accepted one sends exactly one request and sets kList.
TEST_F(PoiSearchTest, OptionChecksComeBeforeTheBridge) {
  struct Case {
    const char* what;
    std::function<bool(ZMKPoiSearch&)> request;
    bool sent;
  };
  // Each helper returns a request lambda that captures its arguments by value, so the table can
  // hold prepared calls.
  auto city = [](std::optional<std::string> keyword, std::optional<std::string> c, int page = 0) {
    return [=](ZMKPoiSearch& s) {
      ZMKCitySearchOption o;
      o.keyword = keyword;
      o.city = c;
      o.pageIndex = page;
      return s.poiSearchInCity(&o);
    };
  };
  auto near = [](int radius, int page = 0) {
    return [=](ZMKPoiSearch& s) {
      ZMKNearbySearchOption o;
      o.keyword = "办证";
      o.radius = radius;
      o.pageIndex = page;
      return s.poiSearchNearBy(&o);
    };
  };
  auto bounds = [](std::optional<std::string> keyword, int page = 0) {
    return [=](ZMKPoiSearch& s) {
      ZMKBoundSearchOption o;
      o.keyword = keyword;
      o.pageIndex = page;
      return s.poiSearchInbounds(&o);
    };
  };
  // Lengths are counted in UTF-16 units, not UTF-8 bytes. 99 copies of 办 take 297 bytes and still
  // pass, while 49 characters beyond the BMP count as 98 units. Keywords must stay under 100 units
  // and city names within 16. The radius must be at least 1, the page index not negative, and a
  // null option is refused.
  const Case cases[] = {
      {"keyword 99 units", city(RepeatText("办", 99), ""), true},
      {"keyword 100 units", city(RepeatText("办", 100), ""), false},
      {"keyword 49 characters beyond the BMP are 98 units", city(RepeatText("𠀀", 49), ""), true},
      {"keyword 50 characters beyond the BMP are 100 units", city(RepeatText("𠀀", 50), ""), false},
      {"city 16 units", city("a", RepeatText("市", 16)), true},
      {"city 17 units", city("a", RepeatText("市", 17)), false},
      {"no keyword", city(std::nullopt, ""), false},
      {"page -1 in a city", city("a", "", -1), false},
      {"radius 0", near(0), false},
      {"radius 1", near(1), true},
      {"page -1 nearby", near(1000, -1), false},
      {"keyword 100 units in bounds", bounds(RepeatText("a", 100)), false},
      {"page -1 in bounds", bounds("a", -1), false},
      {"no option", [](ZMKPoiSearch& s) { return s.poiSearchInCity(nullptr); }, false},
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<ZMKPoiSearch>();
    const bool answered = c.request(*s);
    EXPECT_EQ(answered, c.sent) << c.what;
    EXPECT_EQ(Fake(s->searcher())->requests.size(), c.sent ? 1u : 0u) << c.what;
    EXPECT_EQ(s->searchType(), c.sent ? ZMKPoiSearch::kList : ZMKPoiSearch::kNone) << c.what;
  }
}

// Checks how each public option type maps onto the bridge's bundle fields.
TEST_F(PoiSearchTest, RequestsCarryTheOptionsAsTheBridgeWantsThem) {
  ZMKCitySearchOption inCity;
  inCity.keyword = "办证";
  inCity.city = "北京市";
  inCity.pageIndex = 2;
  inCity.pageCapacity = 20;
  ASSERT_TRUE(search->poiSearchInCity(&inCity));
  // An empty city name is sent as the text "0", as r[1] shows.
  inCity.city = "";
  ASSERT_TRUE(search->poiSearchInCity(&inCity));

  ZMKNearbySearchOption near;
  near.keyword = "办证";
  near.location = CLLocationCoordinate2D{39.9, 116.4};
  near.radius = 1;
  ASSERT_TRUE(search->poiSearchNearBy(&near));

  ZMKBoundSearchOption box;
  box.keyword = "办证";
  box.leftBottom = CLLocationCoordinate2D{39.8, 116.3};
  box.rightTop = CLLocationCoordinate2D{40.0, 116.5};
  ASSERT_TRUE(search->poiSearchInbounds(&box));

  const auto& r = fake()->requests;
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].params["cityid"], "北京市");
  EXPECT_EQ(r[0].params["pagenum"], 2);
  EXPECT_EQ(r[0].params["count"], 20);
  EXPECT_EQ(r[0].params["mapbound"], json({{"level", 12}}));
  EXPECT_EQ(r[1].params["cityid"], "0");

  // LLToMercator takes longitude first, while the coordinate struct takes latitude first. A nearby
  // search becomes an area request with cityid 1, whose box is the projected center plus and minus
  // the radius, truncated; with radius 1, ll_x is trunc(c.x - 1). The radius is also sent as the
  // text distance with center_rank "3".
  const _zerva_vi::_VDPoint c = _zerva_vi::LLToMercator({116.4, 39.9});
  EXPECT_EQ(r[2].op, "area");
  EXPECT_EQ(r[2].params["cityid"], 1);
  EXPECT_EQ(r[2].params["mbr"]["ll_x"], std::trunc(c.x - 1));
  EXPECT_EQ(r[2].params["mbr"]["ru_x"], std::trunc(c.x + 1));
  EXPECT_EQ(r[2].params["mbr"]["ll_y"], std::trunc(c.y - 1));
  EXPECT_EQ(r[2].params["mbr"]["ru_y"], std::trunc(c.y + 1));
  EXPECT_EQ(r[2].params["extparams"], json({{"distance", "1"}, {"center_rank", "3"}}));

  // A bounds search becomes a bound request with cityid 0, whose corners are the two projected
  // points truncated, plus level 12.
  const _zerva_vi::_VDPoint lb = _zerva_vi::LLToMercator({116.3, 39.8});
  const _zerva_vi::_VDPoint rt = _zerva_vi::LLToMercator({116.5, 40.0});
  EXPECT_EQ(r[3].op, "bound");
  EXPECT_EQ(r[3].params["cityid"], 0);
  EXPECT_EQ(r[3].params["mbr"],
            json({{"ll_x", std::trunc(lb.x)}, {"ll_y", std::trunc(lb.y)}, {"ru_x", std::trunc(rt.x)},
                  {"ru_y", std::trunc(rt.y)}}));
  EXPECT_EQ(r[3].params["mapbound"]["level"], 12);
}

// An empty uid is refused by the option check and leaves the kind at kNone. An empty keyword
// passes the option checks, so the kind becomes kList before the bridge refuses it without
// recording anything. That leaves the later detail request as the only recorded one.
TEST_F(PoiSearchTest, EmptyUidOrKeywordAnswersNoWithTheKindAlreadyChanged) {
  ZMKPoiDetailSearchOption detail;
  detail.poiUid = "";
  EXPECT_FALSE(search->poiDetailSearch(&detail));
  EXPECT_EQ(search->searchType(), ZMKPoiSearch::kNone);
  ZMKCitySearchOption emptyKeyword;
  emptyKeyword.keyword = "";
  EXPECT_FALSE(search->poiSearchInCity(&emptyKeyword));  // the bridge refuses
  EXPECT_EQ(search->searchType(), ZMKPoiSearch::kList);
  detail.poiUid = "u1";
  EXPECT_TRUE(search->poiDetailSearch(&detail));
  EXPECT_EQ(search->searchType(), ZMKPoiSearch::kDetail);
  EXPECT_EQ(fake()->requests.size(), 1u);
}

// Setting the same new delegate twice keeps a single observer on the searcher, and only the newest
// delegate gets the later detail failure. Setting null removes the registration entirely.
TEST_F(PoiSearchTest, ASecondDelegateKeepsOneRegistration) {
  EXPECT_EQ(search->searcher().observerCount(), 1u);
  auto other = std::make_shared<PoiDelegate>();
  search->setDelegate(other);
  search->setDelegate(other);
  EXPECT_EQ(search->searcher().observerCount(), 1u);
  ZMKPoiDetailSearchOption detail;
  detail.poiUid = "u1";
  search->poiDetailSearch(&detail);
  fake()->Post(46, 2);
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_EQ(other->calls.size(), 1u);
  search->setDelegate(nullptr);
  EXPECT_EQ(search->searcher().observerCount(), 0u);
}

// getPageNum rounds up, so 25 over 10 gives 3. A zero or negative total gives 0, and a page size
// of 0 gives 0 instead of a division.
TEST_F(PoiSearchTest, PageCountIsRoundedUp) {
  const int cases[][3] = {{25, 10, 3}, {20, 10, 2}, {0, 10, 0}, {1, 10, 1}, {-5, 10, 0}, {7, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ZMKPoiSearch::getPageNum(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

// pageNum is 3 from a total of 25 counted by ten, even though the page capacity was 20, while
// pageIndex echoes the option's 2. Answers of type 11 and 21 are both read as place lists.
TEST_F(PoiSearchTest, ListAnswersBecomeAPageCountedByTen) {
  ZMKCitySearchOption o;
  o.keyword = "办证";
  o.pageIndex = 2;
  o.pageCapacity = 20;
  ASSERT_TRUE(search->poiSearchInCity(&o));
  fake()->results[11] = Json(ListText(25, 10, ""));
  fake()->results[21] = Json(ListText(25, 10));
  fake()->Post(11);
  fake()->Post(21);  // an area answer reads the same way
  ASSERT_EQ(delegate->calls.size(), 2u);
  for (const auto& call : delegate->calls) {
    EXPECT_EQ(call.error, 0);
    ASSERT_TRUE(call.list);
    EXPECT_EQ(call.list->totalPoiNum, 25);
    EXPECT_EQ(call.list->currPoiNum, 10);
    EXPECT_EQ(call.list->pageNum, 3);
    EXPECT_EQ(call.list->pageIndex, 2);
    EXPECT_FALSE(call.list->cityList);
    ASSERT_TRUE(call.list->poiInfoList);
    ASSERT_EQ(call.list->poiInfoList->size(), 10u);
    for (const ZMKPoiInfo& p : *call.list->poiInfoList) EXPECT_EQ(p.city, std::optional<std::string>("北京市"));
  }
  // An empty tel gives no phone. For "010-1,010-2", only the part before the first comma is kept,
  // as the second call's check shows.
  const ZMKPoiInfo& noTel = delegate->calls[0].list->poiInfoList->front();
  EXPECT_EQ(noTel.phone, std::nullopt);
  EXPECT_EQ(noTel.uid, std::optional<std::string>("u0"));
  EXPECT_EQ(noTel.epoitype, 1);
  EXPECT_EQ(delegate->calls[1].list->poiInfoList->front().phone, std::optional<std::string>("010-1"));
}

// An empty list text, and a city list with count 0, each reach the delegate as error 5 with no
// result. A list with a total but no current city is still delivered.
TEST_F(PoiSearchTest, EmptyOrUnreadableListsAndCityListsReport5) {
  ZMKCitySearchOption o;
  o.keyword = "办证";
  ASSERT_TRUE(search->poiSearchInCity(&o));
  fake()->results[11] = Json("{}");
  fake()->Post(11);
  fake()->results[7] = Json(R"({"result_type":7,"count":0})");
  fake()->Post(7);
  // No current city: the places carry no city name.
  fake()->results[11] = Json(R"({"total":1,"pois":[{"name":"x"}]})");
  fake()->Post(11);
  ASSERT_EQ(delegate->calls.size(), 3u);
  EXPECT_EQ(delegate->calls[0].error, 5);
  EXPECT_FALSE(delegate->calls[0].list);
  EXPECT_EQ(delegate->calls[1].error, 5);
  EXPECT_FALSE(delegate->calls[1].list);
  ASSERT_TRUE(delegate->calls[2].list);
  EXPECT_EQ(delegate->calls[2].list->poiInfoList->front().city, std::nullopt);
}

// A city list answer of type 7 reaches the delegate only while the last request was a list search.
// Entries keep their order, and a missing code is accepted. The result carries no place list and a
// total of 0.
TEST_F(PoiSearchTest, CityListsReachOnlyAListSearch) {
  fake()->results[7] = Json(
      R"({"result_type":7,"count":3,"citys":[{"name":"北京市","num":4,"code":131},{"name":"天津市","num":2},{"name":"上海市","num":1}]})");
  fake()->Post(7);  // before any request: nothing
  ZMKCitySearchOption o;
  o.keyword = "办证";
  o.city = "上海市";
  ASSERT_TRUE(search->poiSearchInCity(&o));
  fake()->Post(7);
  ZMKPoiDetailSearchOption d;
  d.poiUid = "u";
  ASSERT_TRUE(search->poiDetailSearch(&d));
  fake()->Post(7);
  ASSERT_EQ(delegate->calls.size(), 1u);
  const auto& r = delegate->calls[0].list;
  EXPECT_EQ(delegate->calls[0].error, 0);
  ASSERT_TRUE(r && r->cityList);
  EXPECT_FALSE(r->poiInfoList);
  EXPECT_EQ(r->totalPoiNum, 0);
  ASSERT_EQ(r->cityList->size(), 3u);
  EXPECT_EQ((*r->cityList)[0].city, std::optional<std::string>("北京市"));
  EXPECT_EQ((*r->cityList)[0].num, 4);
  EXPECT_EQ((*r->cityList)[2].city, std::optional<std::string>("上海市"));
}

// A failure is routed by the kind of the last request: nothing before any request, the list
// callback after a city search, the detail callback after a detail search. Every failure code seen
// reaches the delegate as 5.
TEST_F(PoiSearchTest, FailuresGoToTheKindOfTheLastRequest) {
  fake()->Post(11, 2);  // before any request: nothing
  EXPECT_TRUE(delegate->calls.empty());
  ZMKCitySearchOption o;
  o.keyword = "办证";
  ASSERT_TRUE(search->poiSearchInCity(&o));
  fake()->Post(11, 3);
  ZMKPoiDetailSearchOption d;
  d.poiUid = "u";
  ASSERT_TRUE(search->poiDetailSearch(&d));
  fake()->Post(46, 2);
  fake()->Post(46);  // no stored text
  fake()->Post(6);   // result type 6 never reaches the delegate
  ASSERT_EQ(delegate->calls.size(), 3u);
  EXPECT_FALSE(delegate->calls[0].detail);
  EXPECT_EQ(delegate->calls[0].error, 5);
  for (int i : {1, 2}) {
    EXPECT_TRUE(delegate->calls[i].detail);
    EXPECT_EQ(delegate->calls[i].error, 5);
    EXPECT_FALSE(delegate->calls[i].place);
  }
}

// Detail texts are fed straight to the result handler, bypassing the fake.
TEST_F(PoiSearchTest, DetailTextsConvertOrReport5) {
  const std::string place =
      R"("result":{"name":"故宫","location":{"lat":39.91,"lng":116.39},"address":"景山前街4号",)"
      R"("telephone":"010-1","uid":"u1")";
  struct Case {
    std::string text;
    int error;
  };
  // Each case reaches the delegate as error 5 with no place. The cases are an empty text, text
  // that is not JSON, status 0 with no result, a non-zero status, and a result without a location.
  const Case cases[] = {
      {"", 5},
      {"not json", 5},
      {R"({"status":0})", 5},
      {R"({"status":1,)" + place + "}}", 5},
      {R"({"status":0,"result":{"name":"x"}})", 5},
  };
  for (const Case& c : cases) {
    delegate->calls.clear();
    search->onPoiDetailPlaceSearchResult(c.text);
    ASSERT_EQ(delegate->calls.size(), 1u) << c.text;
    EXPECT_EQ(delegate->calls[0].error, c.error) << c.text;
    EXPECT_FALSE(delegate->calls[0].place) << c.text;
  }

  // No "status", no "detail_info": the five base values only.
  delegate->calls.clear();
  search->onPoiDetailPlaceSearchResult("{" + place + "}}");
  ASSERT_EQ(delegate->calls.size(), 1u);
  ASSERT_TRUE(delegate->calls[0].place);
  const ZMKPoiDetailResult& base = *delegate->calls[0].place;
  EXPECT_EQ(delegate->calls[0].error, 0);
  EXPECT_EQ(base.name, "故宫");
  EXPECT_DOUBLE_EQ(base.pt.latitude, 39.91);
  EXPECT_DOUBLE_EQ(base.pt.longitude, 116.39);
  EXPECT_EQ(base.address, "景山前街4号");
  EXPECT_EQ(base.phone, "010-1");
  EXPECT_EQ(base.uid, "u1");
  EXPECT_EQ(base.tag, "");
  EXPECT_EQ(base.shopHours, "");
  EXPECT_EQ(base.overallRating, 0);
  EXPECT_EQ(base.imageNum, 0);

  // Numbers in detail_info arrive as text. "4.5" becomes 4.5, "12" becomes 12, and "7 条" becomes 7
  // from its leading digits. An empty or non-numeric text becomes 0.
  delegate->calls.clear();
  search->onPoiDetailPlaceSearchResult(
      R"({"status":0,"result":{"location":{"lat":1,"lng":2},"detail_info":{"overall_rating":"4.5","price":"",)"
      R"("image_num":"12","comment_num":"7 条","taste_rating":"x","tag":"景点","shop_hours":"8:30-17:00",)"
      R"("detail_url":"http://x/1","type":"scope"}}})");
  ASSERT_EQ(delegate->calls.size(), 1u);
  ASSERT_TRUE(delegate->calls[0].place);
  const ZMKPoiDetailResult& rich = *delegate->calls[0].place;
  EXPECT_EQ(rich.name, "");  // no "name": empty, not absent
  EXPECT_DOUBLE_EQ(rich.overallRating, 4.5);
  EXPECT_EQ(rich.price, 0);
  EXPECT_EQ(rich.imageNum, 12);
  EXPECT_EQ(rich.commentNum, 7);
  EXPECT_EQ(rich.tasteRating, 0);
  EXPECT_EQ(rich.tag, "景点");
  EXPECT_EQ(rich.shopHours, "8:30-17:00");
  EXPECT_EQ(rich.detailUrl, "http://x/1");
  EXPECT_EQ(rich.type, "scope");
}

// The delegate destroys the only owner of the search from inside its own callback, and the
// delivery must complete without touching the dropped search again.
TEST_F(PoiSearchTest, TheDelegateMayDropTheSearchFromItsCallback) {
  struct Dropper : ZMKPoiSearchDelegate {
    void onGetPoiResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiResult>&, int e) override {
      error = e;
      if (owner) owner->reset();
    }
    bool responds(Selector) const override { return true; }
    std::shared_ptr<ZMKPoiSearch>* owner = nullptr;
    int error = -1;
  };
  auto d = std::make_shared<Dropper>();
  auto s = std::make_shared<ZMKPoiSearch>();
  d->owner = &s;
  s->setDelegate(d);
  ZMKCitySearchOption o;
  o.keyword = "办证";
  ASSERT_TRUE(s->poiSearchInCity(&o));
  // This test builds its own search, separate from the fixture's, so the fake is taken from this
  // one.
  FakeSearch* f = Fake(s->searcher());
  f->AddRef();  // outlives the search for the post
  f->results[11] = Json(ListText(1, 1));
  f->Post(11);
  EXPECT_EQ(d->error, 0);
  EXPECT_FALSE(s);
  // Release balances the AddRef above, so the base TearDown sees no fake searcher left alive.
  f->Release();
}

}  // namespace
