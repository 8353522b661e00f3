// The place-search parsers and the engine's Parse, on answers written as the
// service sends them: what each result type stores, when it fails, and the
// message each outcome posts.
#include "engine/map/search/PoiParsers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/search/PoiSearch.h"
#include "tests/engine/map/search/SearchTestSupport.h"

namespace _zerva_framework {
namespace {

using searchtest::Utf8;
using _zerva_vi::CVBundleArray;

// Each test gets a fresh engine from the component factory and drops it afterwards, and the main
// run loop is emptied on both sides so that messages posted by one test's parses are never seen by
// another.
class PoiParsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    IVInterface* out = nullptr;
    // The factory returns 0 on success and hands back a generic interface. It is cast down through
    // CPoiSearchInterface to reach the concrete engine whose GetResult and static query builders
    // the tests call.
    ASSERT_EQ(CPoISearch::CreateComponent(CVString(kPoiSearchInterface), &out), 0);
    engine = static_cast<CPoISearch*>(static_cast<CPoiSearchInterface*>(out));
    // No HTTP client and no search control are given, so these tests exercise parsing and query
    // building only, with no network.
    engine->Init(nullptr, nullptr);
  }
  void TearDown() override {
    // Drops the reference that CreateComponent handed out in SetUp.
    engine->Release();
    RunLoop::Main().DiscardAll();
  }

  // Runs the engine's Parse on the answer; the one message it posted.
  std::pair<int, unsigned long> Parse(int type, const std::string& answer) {
    // Yields the (code, status) of the message the parse posted; the table rows and the route test
    // compare against this pair.
    return searchtest::RunParse(engine, type, answer);
  }

  CPoISearch* engine = nullptr;
};

// Encodes a single point with CComplexPt's string form, so the city-centre row can carry a "geo"
// value the parser can decode.
std::string PointGeo(int x, int y) {
  _zerva_vi::CComplexPt pt(_zerva_vi::_VPoint{x, y});
  CVString text;
  pt.EncodeString(&text);
  return Utf8(text);
}

// These helpers dereference without checking, so a missing "pois" array or an index out of range
// is not caught here.
const CVBundle& Poi(const CVBundle& r, int i) { return (*r.GetBundleArray(CVString("pois")))[i]; }
std::string S(const CVBundle& b, const char* key) { return Utf8(b.GetString(CVString(key))); }
int I(const CVBundle& b, const char* key) { return b.GetInt(CVString(key)); }

TEST_F(PoiParsersTest, EachTypesOutcomeAndWhatItStores) {
  struct Case {
    const char* what;
    int type;
    std::string answer;
    int code;
    unsigned long status;
    std::function<void(const CVBundle&)> check;
  };
  const std::string poiList = R"({"result":{"type":11,"total":3,"wd":"天安门","op_addr":0},
      "current_city":{"code":131,"name":"北京市","level":11},
      "place_info":{"d_data_type":"cater","d_sort_type":"default","d_sort_rule":""},
      "suggest_query":[{"query":"天安门广场"},7,{"query":"天安门城楼"}],
      "content":[{"name":"天安门","uid":"u1","tel":"010-1234转5","poiType":7,"dis":12,"detail":1,
                  "geo":".=AAAAAAAAAAAA;","show":{"image":1,"phone_button":0},
                  "ext":{"src_name":"cater","detail_info":{"tag":"景点","price":"","movie_flag":2,
                    "book_info":"none","oril_info":{"oril_detail":[{"oril_price":"9","oril_type":"a"},3]}}}},
                 "not a poi",
                 {"name":"天安门广场","poiType":3,"ext":{"src_name":""}}]})";
  // Each row gives the result type passed to Parse, the answer, the expected message code and
  // status, and an optional check run on GetResult(type). Failures post code 1 with status 3
  // (malformed answer, e.g. op_addr with no addrs or no result object) or 11 (nothing found).
  const Case cases[] = {
      {"a list of POIs", 11, poiList, 11, 0,
       [](const CVBundle& r) {
         // The list in the answer has three entries, but only the two objects become POIs.
         EXPECT_EQ(I(r, "count"), 3);  // the array's size, strays included
         ASSERT_EQ(r.GetBundleArray(CVString("pois"))->GetSize(), 2);
         EXPECT_EQ(I(r, "search_type"), 0);
         EXPECT_EQ(S(r, "keyword"), "天安门");
         // The phone text is cut at the extension marker, so "010-1234转5" is stored as "010-1234".
         EXPECT_EQ(S(Poi(r, 0), "tel"), "010-1234");
         // The answer's poiType 7 is expected to be stored as type 0, while poiType 3 is kept as
         // 3.
         EXPECT_EQ(I(Poi(r, 0), "type"), 0);
         EXPECT_EQ(I(Poi(r, 1), "type"), 3);
         EXPECT_EQ(I(Poi(r, 0), "distance"), 12);
         EXPECT_EQ(I(*Poi(r, 0).GetBundle(CVString("show")), "image"), 1);
         const CVBundle* place = Poi(r, 0).GetBundle(CVString("place"));
         ASSERT_NE(place, nullptr);
         EXPECT_EQ(S(*place, "tag"), "景点");
         // An empty "price" text is left out rather than stored as an empty string.
         EXPECT_FALSE(place->ContainsKey(CVString("price")));
         EXPECT_EQ(S(*place, "movie_flag"), "2");
         // Keys absent from detail_info get defaults ("0", and "-1" on the next line), and the
         // numeric movie_flag 2 was stored as the text "2".
         EXPECT_EQ(S(*place, "groupon_total"), "0");
         EXPECT_EQ(S(*place, "movie_film_count"), "-1");
         // The stray 3 in oril_detail is skipped, leaving one entry.
         EXPECT_EQ(place->GetBundleArray(CVString("oril_detail"))->GetSize(), 1);
         ASSERT_NE(place->GetBundle(CVString("book_info")), nullptr);
         _zerva_vi::CVStringArray keys;
         place->GetBundle(CVString("book_info"))->GetKeys(keys);
         // book_info was the text "none" in the answer, yet an empty bundle is still stored.
         EXPECT_EQ(keys.GetSize(), 0);
         EXPECT_FALSE(Poi(r, 1).ContainsKey(CVString("place")));  // empty src_name
         // Without "psrs" the suggested queries stand in for the correction.
         EXPECT_EQ(I(*r.GetBundle(CVString("py_correct")), "num"), 3);
         // The "num" above counts all three suggest_query entries, including the stray 7. This
         // array keeps only the two query strings.
         EXPECT_EQ(r.GetBundle(CVString("suggest_query"))->GetStringArray(CVString("result"))->GetSize(), 2);
         // With type 11 an empty d_sort_rule leaves "sortrule" out. Compare the area list at 310,
         // where the same empty rule is stored as 0.
         EXPECT_FALSE(r.GetBundle(CVString("placeparam"))->ContainsKey(CVString("sortrule")));
         EXPECT_EQ(I(*r.GetBundle(CVString("current_city")), "code"), 131);
       }},
      {"op_addr without addrs", 11, R"({"result":{"op_addr":1},"content":[{"name":"a"}]})", 1, 3, nullptr},
      {"op_addr with addrs", 11,
       R"({"result":{"op_addr":1},"addrs":[{"addr":"北京市海淀区中关村大街","name":"中关村大街","precise":1}],"content":[]})",
       11, 0,
       [](const CVBundle& r) {
         // For type 11 with op_addr 1, the first addrs entry becomes "addrinfo". Without addrs the
         // row before fails with (1, 3), even though content holds a POI.
         EXPECT_EQ(S(*r.GetBundle(CVString("addrinfo")), "address"), "北京市海淀区中关村大街");
         EXPECT_EQ(I(*r.GetBundle(CVString("addrinfo")), "precise"), 1);
       }},
      {"nothing found", 11, R"({"result":{"total":0,"op_addr":0},"content":[]})", 1, 11,
       [](const CVBundle& r) { EXPECT_EQ(I(r, "count"), 0); }},
      {"nothing found but a correction", 11, R"({"result":{},"psrs":{"SENum":2,"SEResult":["a","b"]}})", 11, 0,
       [](const CVBundle& r) { EXPECT_EQ(r.GetBundle(CVString("py_correct"))->GetStringArray(CVString("result"))->GetSize(), 2); }},
      {"no result object", 11, R"({"content":[{"name":"a"}]})", 1, 3, nullptr},
      {"area list", 21,
       R"({"result":{"total":1,"from":"x","op_addr":1},"place_info":{"d_sort_rule":""},"content":[{"name":"a"}]})", 21,
       0,
       [](const CVBundle& r) {
         // The area type keeps "from". The next lines show it stores no search_type and no
         // addrinfo, even with op_addr 1.
         EXPECT_EQ(S(r, "from"), "x");
         EXPECT_FALSE(r.ContainsKey(CVString("search_type")));
         EXPECT_FALSE(r.ContainsKey(CVString("addrinfo")));
         EXPECT_EQ(I(*r.GetBundle(CVString("placeparam")), "sortrule"), 0);
         EXPECT_TRUE(r.GetBundle(CVString("placeparam"))->ContainsKey(CVString("sortrule")));
       }},
      {"empty area list", 21, R"({"result":{},"content":"none"})", 1, 11, nullptr},
      {"centres missing", 12, R"({"result":{},"content":[{"name":"a"}]})", 1, 3, nullptr},
      {"centres", 12, R"({"result":{},"content":[{"name":"a"}],"center":{"poi":[{"name":"c"},1]}})", 12, 0,
       [](const CVBundle& r) {
         EXPECT_EQ(r.GetBundleArray(CVString("pois"))->GetSize(), 1);
         ASSERT_EQ(r.GetBundleArray(CVString("center_points"))->GetSize(), 1);
         EXPECT_EQ(S((*r.GetBundleArray(CVString("center_points")))[0], "name"), "c");
       }},
      {"city query level from type", 2, R"({"content":{"city_type":2,"code":1,"cname":"海淀区","sup_bus":1}})", 2, 0,
       [](const CVBundle& r) {
         // With no "level" given, the level comes from city_type: type 2 gives 12 here. The next
         // row shows a given level (9) winning.
         EXPECT_EQ(I(r, "level"), 12);
         EXPECT_EQ(S(r, "name"), "海淀区");
         EXPECT_EQ(r.GetBool(CVString("sup_bus")), 1);
       }},
      {"city query level given", 2, R"({"content":{"city_type":1,"level":9}})", 2, 0,
       [](const CVBundle& r) { EXPECT_EQ(I(r, "level"), 9); }},
      {"city query without content", 2, R"({"result":{"type":2}})", 1, 3, nullptr},
      {"city list skips strays", 7,
       R"({"result":{"current_null":1},"content":[{"name":"北京市","code":131,"num":5},"x",[1],{"name":"上海市","code":289,"num":1}]})",
       7, 0,
       [](const CVBundle& r) {
         // Unlike the POI list's count, the city list counts only the two city objects; "x" and
         // [1] are dropped.
         EXPECT_EQ(I(r, "count"), 2);
         EXPECT_EQ(r.GetBool(CVString("current_null")), 1);
         EXPECT_EQ(I((*r.GetBundleArray(CVString("citys")))[0], "num"), 5);
       }},
      {"especial query", 26, R"({"content":["125.5,48.25","12"]})", 26, 0,
       [](const CVBundle& r) {
         // The first content text is split at its comma into x and y, and the second text gives
         // the level. The rows after show that 23 characters of coordinate text still parse, while
         // 24 characters, a missing comma, or a level sent as a number rather than text each fail
         // with (1, 3).
         EXPECT_EQ(r.GetDouble(CVString("x")), 125.5);
         EXPECT_EQ(r.GetDouble(CVString("y")), 48.25);
         EXPECT_EQ(I(r, "level"), 12);
       }},
      {"especial query, 23 characters", 26, R"({"content":["00000000000000000000125,1","3"]})", 26, 0,
       [](const CVBundle& r) { EXPECT_EQ(r.GetDouble(CVString("x")), 125.0); }},
      {"especial query, 24 characters", 26, R"({"content":["000000000000000000000125,1","3"]})", 1, 3, nullptr},
      {"especial query without comma", 26, R"({"content":["125.5","12"]})", 1, 3, nullptr},
      {"especial query, level not text", 26, R"({"content":["1,2",12]})", 1, 3, nullptr},
      {"city centre", 28,
       R"({"result":{},"current_city":{"level":10},"content":[{"geo":")" + PointGeo(1295816299, -482590799) + R"("}]})",
       28, 0,
       [](const CVBundle& r) {
         // The encoded point is divided by 100 and truncated toward zero. 1295816299 becomes
         // 12958162.99 and then 12958162. -482590799 becomes -4825907.99 and then -4825907.
         EXPECT_EQ(r.GetDouble(CVString("x")), 12958162.0);
         EXPECT_EQ(r.GetDouble(CVString("y")), -4825907.0);  // toward zero
         // The level comes from current_city, not from the content.
         EXPECT_EQ(I(r, "level"), 10);
       }},
      {"city centre without geometry", 28, R"({"result":{},"content":[{"geo":"short"}]})", 1, 3, nullptr},
      {"city centre, first not a POI", 28, R"({"result":{},"content":[1,{"geo":"x"}]})", 1, 3, nullptr},
      {"not a place type", 35, R"({"result":{}})", 1, 3, nullptr},
  };
  // SCOPED_TRACE tags any failure with the row's name. The check runs on GetResult even for rows
  // that post a failure, as "nothing found" relies on count 0 still being written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.type, c.answer), std::make_pair(c.code, c.status));
    if (c.check) c.check(*engine->GetResult(c.type));
  }
}

// city_list has three entries, so there are three positions: start, one way point and end.
TEST_F(PoiParsersTest, RouteAddressesReadEachArrayOnlyAsFarAsItGoes) {
  // Three positions: start, one way point, end; "prio_flag" stops after the
  // first, "waypoints" has no list for the way point.
  const std::string answer = R"({"result":{"type":23,"city_list":[1,0,0],"prio_flag":[1],"wp_wd":["西单"],
      "s_wd":"北京","e_wd":"天安门","if_nav":1,"start_city":{"cname":"北京市","code":131}},
    "content":{"start":[{"name":"北京市","code":131,"num":3},"x"],"end":[{"name":"天安门","uid":"u","geo":"g"}]}})";
  EXPECT_EQ(Parse(23, answer), std::make_pair(23, 0ul));
  const CVBundle& r = *engine->GetResult(23);
  const CVBundle* info = r.GetBundle(CVString("address_info"));
  ASSERT_NE(info, nullptr);
  // have_stcitylist follows city_list[0] == 1; have_encitylist comes from city_list[2] == 0.
  EXPECT_TRUE(info->GetBool(CVString("have_stcitylist")));
  EXPECT_TRUE(info->GetBool(CVString("have_stprio")));
  EXPECT_FALSE(info->GetBool(CVString("have_encitylist")));
  // The start array holds one city and a stray "x", and only the city is counted.
  EXPECT_EQ(I(*info, "st_count"), 1);
  EXPECT_EQ(I(*info, "en_count"), 1);
  // prio_flag has no entry for the end, so this flag comes from the end having a single candidate.
  EXPECT_TRUE(info->GetBool(CVString("have_enprio")));  // exactly one candidate
  EXPECT_EQ(S(*info, "st_keyword"), "北京");
  EXPECT_EQ(I(*info, "st_citycode"), 131);
  EXPECT_TRUE(info->GetBool(CVString("is_incity")));
  // Content has no "waypoints", so no list is stored.
  EXPECT_FALSE(info->ContainsKey(CVString("wplist")));
  EXPECT_EQ(r.GetBundleArray(CVString("startcitys"))->GetSize(), 1);
  EXPECT_EQ(S((*r.GetBundleArray(CVString("endpoints")))[0], "uid"), "u");
  const CVBundleArray* wps = r.GetBundleArray(CVString("waypoints_result"));
  ASSERT_NE(wps, nullptr);
  ASSERT_EQ(wps->GetSize(), 1);
  EXPECT_EQ(S((*wps)[0], "wp_keyword"), "西单");
  // With no way-point candidates and no second prio_flag entry, the count is 0 and the flag is
  // false.
  EXPECT_EQ(I((*wps)[0], "wp_count"), 0);
  EXPECT_FALSE((*wps)[0].GetBool(CVString("have_wpprio")));

  // Without "content" the summary alone; a number-less position is skipped.
  EXPECT_EQ(Parse(23, R"({"result":{"city_list":["a",1],"wp_wd":[]}})"), std::make_pair(23, 0ul));
  // With wp_wd empty, only start and end remain. city_list's "a" at the start gives no
  // have_stcitylist key, and the 1 at index 1 is the end's, so have_encitylist is true.
  const CVBundle* alone = engine->GetResult(23)->GetBundle(CVString("address_info"));
  ASSERT_NE(alone, nullptr);
  EXPECT_FALSE(alone->ContainsKey(CVString("have_stcitylist")));
  EXPECT_TRUE(alone->GetBool(CVString("have_encitylist")));
  // A "content" with no "result" object fails with (1, 3).
  EXPECT_EQ(Parse(23, R"({"content":{}})"), std::make_pair(1, 3ul));
}

TEST_F(PoiParsersTest, ResultGroupsShareOneLiveBundleAndSnapshot) {
  Parse(11, R"({"result":{"total":1},"content":[{"name":"a"}]})");
  CVBundle* first = engine->GetResult(11);
  // Types 11 and 21 share one result bundle, and type 12 belongs to the same group, as
  // ClearResult(12) shows below.
  EXPECT_EQ(engine->GetResult(21), first);  // one group
  EXPECT_EQ(I(*first, "result_type"), 11);
  // A parse of another type of the group replaces the result; the pointer
  // handed out stays and is refreshed at the next GetResult.
  Parse(21, R"({"result":{},"content":[{"name":"b"},{"name":"c"}]})");
  // Right after the type-21 parse, the handed-out bundle still shows 11. Its contents are
  // refreshed only by the GetResult call on the next line.
  EXPECT_EQ(I(*first, "result_type"), 11);
  EXPECT_EQ(engine->GetResult(11), first);
  EXPECT_EQ(I(*first, "result_type"), 21);
  EXPECT_EQ(I(*first, "count"), 2);
  // The other groups are untouched; a type of no group has no result.
  EXPECT_FALSE(engine->GetResult(26)->ContainsKey(CVString("result_type")));
  // Type 14 belongs to no group, so GetResult gives null rather than an empty bundle.
  EXPECT_EQ(engine->GetResult(14), nullptr);
  engine->ClearResult(12);
  EXPECT_FALSE(engine->GetResult(11)->ContainsKey(CVString("result_type")));
}

TEST_F(PoiParsersTest, QueriesOfEachRequest) {
  CVBundle params, mbr;
  params.SetString(CVString("keyword"), CVString(u"医院"));
  params.SetInt(CVString("pagenum"), 2);
  params.SetInt(CVString("count"), 20);
  params.SetInt(CVString("key_num"), 3);
  mbr.SetDouble(CVString("ll_x"), -1000.9);
  // Coordinates are truncated toward zero and clamped to the int range. -1000.9 becomes -1000,
  // 3e12 becomes 2147483647 and 12958162.7 becomes 12958162, as the rect below shows.
  mbr.SetDouble(CVString("ll_y"), 3e12);  // saturates
  mbr.SetDouble(CVString("ru_x"), 12958162.7);
  mbr.SetDouble(CVString("ru_y"), 4825907.2);
  CVString q;
  // Without "mbr" only the city search can be built.
  EXPECT_FALSE(CPoISearch::AreaQuery("bd2", params, q));
  EXPECT_FALSE(CPoISearch::MultiKeyQuery(params, q));
  ASSERT_TRUE(CPoISearch::CityQuery(params, q));
  // With no "cityid", c= is left empty, and the keyword goes out as percent-encoded UTF-8.
  EXPECT_EQ(Utf8(q), "?qt=con&c=&ie=utf-8&pn=2&rn=20&lc=0&oue=0&wd=%E5%8C%BB%E9%99%A2");

  params.SetBundle(CVString("mbr"), mbr);
  CVBundle extra, location, bound;
  extra.SetString(CVString("center_rank"), CVString("3"));
  // Both key and value are percent-encoded: "a&b" becomes a%26b and "x y" becomes x%20y.
  extra.SetString(CVString("a&b"), CVString(u"x y"));
  // Only string extras reach the query; this int is left out.
  extra.SetInt(CVString("skipped"), 5);
  params.SetBundle(CVString("extparams"), extra);
  location.SetDouble(CVString("loc_x"), 12.7);
  // The location is truncated toward zero too, so (12.7, -3.9) becomes loc=(12,-3), and it ends
  // the query.
  location.SetDouble(CVString("loc_y"), -3.9);
  params.SetBundle(CVString("location"), location);
  const std::string rect = "(-1000,2147483647;12958162,4825907)";
  ASSERT_TRUE(CPoISearch::AreaQuery("bd2", params, q));
  const std::string area = Utf8(q);
  EXPECT_EQ(area.rfind("?qt=bd2&ie=utf-8&pn=2&rn=20&oue=0&ar=" + rect + "&wd=%E5%8C%BB%E9%99%A2&b=" + rect + "&l=12&", 0),
            0u)
      << area;
  EXPECT_NE(area.find("&center_rank=3"), std::string::npos) << area;
  EXPECT_NE(area.find("&a%26b=x%20y"), std::string::npos) << area;
  EXPECT_EQ(area.find("skipped"), std::string::npos) << area;
  EXPECT_EQ(area.substr(area.size() - 12), "&loc=(12,-3)");
  ASSERT_TRUE(CPoISearch::MultiKeyQuery(params, q));
  // The multi-key query adds wdn from key_num just before wd.
  EXPECT_EQ(Utf8(q), "?qt=bda&ie=utf-8&pn=2&rn=20&oue=0&ar=" + rect + "&b=" + rect + "&l=12&wdn=3&wd=%E5%8C%BB%E9%99%A2");

  bound.SetInt(CVString("level"), 12);
  bound.SetDouble(CVString("ll_x"), 1);
  bound.SetDouble(CVString("ll_y"), 2);
  bound.SetDouble(CVString("ru_x"), 3);
  bound.SetDouble(CVString("ru_y"), 4);
  params.SetBundle(CVString("mapbound"), bound);
  params.SetString(CVString("cityid"), CVString(u"北京市"));
  // Once a "mapbound" is given, the area query takes l and b from it, and "cityid" never appears
  // in an area query.
  ASSERT_TRUE(CPoISearch::AreaQuery("bd", params, q));
  EXPECT_NE(Utf8(q).find("&wd=%E5%8C%BB%E9%99%A2&l=12&b=(1,2;3,4)&"), std::string::npos) << Utf8(q);
  EXPECT_EQ(Utf8(q).find("cityid"), std::string::npos);
  ASSERT_TRUE(CPoISearch::CityQuery(params, q));
  // The city query puts the encoded city name in c= and also takes l and b from the map bound.
  EXPECT_EQ(Utf8(q).rfind("?qt=con&c=%E5%8C%97%E4%BA%AC%E5%B8%82&l=12&b=(1,2;3,4)&ie=utf-8&pn=2&rn=20&lc=0&oue=0&wd=", 0),
            0u)
      << Utf8(q);

  // A count of -1 makes the city and area builders refuse, and so does a missing keyword below.
  params.SetInt(CVString("count"), -1);
  EXPECT_FALSE(CPoISearch::CityQuery(params, q));
  EXPECT_FALSE(CPoISearch::AreaQuery("bd2", params, q));
  params.SetInt(CVString("count"), 10);
  params.Remove(CVString("keyword"));
  EXPECT_FALSE(CPoISearch::CityQuery(params, q));
}

}  // namespace
}  // namespace _zerva_framework
