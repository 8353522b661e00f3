// The place-search routes answered from the Beijing data set: every POI is
// found first by its own name at its own point, keywords that name the city,
// a district or a road get their own answers, and area and nearby searches
// keep to their area, order and pages.
#include "tools/testserver/mapservice/PoiRoutes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/ComplexPt.h"

namespace mapservice {
namespace {

using json = nlohmann::json;
using mapdata::Feature;
using mapdata::MapPoint;
using Query = std::map<std::string, std::string>;

// Data and index live on the heap in statics, built once for all tests. A failed load is recorded
// rather than asserted, so each test stops in SetUp with the loader's error.
class PoiRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new mapdata::Dataset;
    loaded_ = data_->Load(ZERVA_BEIJING_DATA_DIR, &error_);
    // The index is only built over loaded data; otherwise it stays null and SetUp stops every test
    // before it is used.
    if (loaded_) index_ = new PoiIndex(*data_);
  }
  // Torn down in the reverse order of creation; deleting a null pointer does nothing.
  static void TearDownTestSuite() {
    delete index_;
    delete data_;
  }
  void SetUp() override { ASSERT_TRUE(loaded_) << error_; }

  // An answer that is not 200 adds a failure, but its body is still parsed.
  static json Search(const Query& q) {
    const GeoAnswer a = index_->Search(q);
    EXPECT_EQ(a.status, 200);
    return json::parse(a.body);
  }
  // The first POI with exactly this name, or null.
  static const Feature* Poi(const std::string& name) {
    for (const Feature* p : data_->pois())
      if (p->name == name) return p;
    return nullptr;
  }
  // The point of a geometry text as the engine decodes it (hundredths).
  static bool Decode(const std::string& geo, _zerva_vi::_VPoint* out) {
    // DecodeString returns 1 on success. The text must hold one part with one point, or the
    // decoding counts as failed.
    _zerva_vi::CComplexPt pt;
    if (pt.DecodeString(geo.c_str()) != 1 || pt.GetPartSize() != 1 || pt.GetPointSize(0) != 1) return false;
    *out = (*pt.GetPart(0))[0];
    return true;
  }
  // A square "(left,bottom;right,top)" of half-side r around c. to_string writes six decimals.
  static std::string Rect(const MapPoint& c, double r) {
    return "(" + std::to_string(c.x - r) + "," + std::to_string(c.y - r) + ";" + std::to_string(c.x + r) + "," +
           std::to_string(c.y + r) + ")";
  }

  static mapdata::Dataset* data_;
  static PoiIndex* index_;
  static bool loaded_;
  static std::string error_;
};
mapdata::Dataset* PoiRoutes::data_ = nullptr;
PoiIndex* PoiRoutes::index_ = nullptr;
bool PoiRoutes::loaded_ = false;
std::string PoiRoutes::error_;

TEST_F(PoiRoutes, EveryPoiIsFoundFirstByItsNameAtItsPoint) {
  // Runs over every POI in the data set, not a sample.
  for (const Feature* p : data_->pois()) {
    const json a = Search({{"qt", "con"}, {"c", "131"}, {"wd", p->name}});
    ASSERT_EQ(a["result"]["type"], 11) << p->name;
    ASSERT_FALSE(a["content"].empty()) << p->name;
    const json& first = a["content"][0];
    EXPECT_EQ(first["name"], p->name);
    EXPECT_EQ(first["uid"], p->uid);
    EXPECT_EQ(first["ext"]["detail_info"]["tag"], p->category);
    _zerva_vi::_VPoint at{0, 0};
    ASSERT_TRUE(Decode(first["geo"], &at)) << first["geo"];
    // The geometry is in hundredths of a map unit, rounded, so x 12958160.456 must decode to
    // 1295816046.
    EXPECT_EQ(at.x, std::llround(p->point.x * 100)) << p->name;
    EXPECT_EQ(at.y, std::llround(p->point.y * 100)) << p->name;
  }
}

TEST_F(PoiRoutes, CityDistrictRoadAndOtherCityKeywords) {
  // A missing city, the city code, and the city's name with or without 市 all treat 北京 and 北京市 as
  // the city itself.
  for (const std::string c : {"", "131", "北京", "北京市"}) {
    EXPECT_EQ(Search({{"qt", "con"}, {"c", c}, {"wd", "北京"}})["content"]["city_type"], 1) << c;
    EXPECT_EQ(Search({{"qt", "con"}, {"c", c}, {"wd", "北京市"}})["content"]["city_type"], 1) << c;
  }
  const json district = Search({{"qt", "con"}, {"c", "北京市"}, {"wd", "海淀区"}});
  EXPECT_EQ(district["result"]["type"], 2);
  EXPECT_EQ(district["content"]["city_type"], 3);
  EXPECT_EQ(district["content"]["cname"], "海淀区");
  // A district's name without 区 still finds the district.
  EXPECT_EQ(Search({{"qt", "con"}, {"c", ""}, {"wd", "海淀"}})["content"]["cname"], "海淀区");

  const json road = Search({{"qt", "con"}, {"c", ""}, {"wd", "中关村大街"}});
  EXPECT_EQ(road["result"]["type"], 11);
  EXPECT_EQ(road["result"]["op_addr"], 1);
  ASSERT_EQ(road["addrs"].size(), 1u);
  EXPECT_EQ(road["addrs"][0]["name"], "中关村大街");
  // A road that is also a POI's name lists the POI.
  ASSERT_NE(Poi("前门大街"), nullptr);
  // The road's name also belongs to a POI, so the POI is listed rather than answered as a road
  // only.
  EXPECT_EQ(Search({{"qt", "con"}, {"c", ""}, {"wd", "前门大街"}})["content"][0]["name"], "前门大街");

  // Permit offices by the word in their names and category.
  const json offices = Search({{"qt", "con"}, {"c", "131"}, {"wd", "办证"}, {"rn", "50"}});
  // The number of issuing offices is a lower bound on the total: other places may also carry the
  // word.
  size_t issuing = 0;
  for (const auto& o : data_->permitOffices()) issuing += o.kind == mapdata::OfficeKind::Issuing;
  EXPECT_GE(offices["result"]["total"].get<size_t>(), issuing);
  for (const json& poi : offices["content"])
    EXPECT_NE(poi["name"].get<std::string>().find("办证"), std::string::npos) << poi["name"];

  const json other = Search({{"qt", "con"}, {"c", "上海市"}, {"wd", "医院"}});
  // Type 7: the other city has no hits, and the answer points to the city that has them.
  EXPECT_EQ(other["result"]["type"], 7);
  EXPECT_EQ(other["result"]["current_null"], 1);
  EXPECT_EQ(other["content"][0]["code"], 131);
  // The count offered for city 131 is that city's own total for the same keyword.
  EXPECT_EQ(other["content"][0]["num"],
            Search({{"qt", "con"}, {"c", "131"}, {"wd", "医院"}})["result"]["total"]);
  // A keyword found nowhere stays type 11 rather than pointing to another city.
  EXPECT_EQ(Search({{"qt", "con"}, {"c", "上海市"}, {"wd", "没有这个地方"}})["result"]["type"], 11);
}

TEST_F(PoiRoutes, CitySearchRanksNameMatchesBeforeCategoryThenByDistance) {
  // "天安门": the exact name, then names that begin with it, then the rest.
  const json a = Search({{"qt", "con"}, {"c", ""}, {"wd", "天安门"}, {"rn", "50"}});
  ASSERT_GE(a["content"].size(), 2u);
  EXPECT_EQ(a["content"][0]["name"], "天安门");
  bool prefixDone = false;
  // Once a name that is not a prefix match has appeared, no prefix match may follow, so all prefix
  // names come straight after the exact one.
  for (size_t i = 1; i < a["content"].size(); ++i) {
    const bool prefix = a["content"][i]["name"].get<std::string>().rfind("天安门", 0) == 0;
    EXPECT_FALSE(prefix && prefixDone) << a["content"][i]["name"];
    prefixDone = prefixDone || !prefix;
  }
  // Within each rank (exact name, name prefix, inside the name, category)
  // nearest the bound's centre first; a city search (no bound, or the empty
  // one) from the city's centre.
  auto rank = [](const std::string& name, const std::string& k) {
    // For 医院: "医院" is 0, "医院X" is 1, "X医院Y" is 2, and a name without the word (matched only by
    // category) is 3.
    return name == k ? 0 : name.rfind(k, 0) == 0 ? 1 : name.find(k) != std::string::npos ? 2 : 3;
  };
  const MapPoint tam = Poi("天安门")->point, city{PoiIndex::kCityX, PoiIndex::kCityY};
  struct Case {
    const char* keyword;
    std::string bound;  // empty: none sent
    MapPoint centre;
  };
  // A bound around 天安门 measures from 天安门. The all-zero bound and no bound both measure from the
  // city centre.
  const Case cases[] = {{"医院", Rect(tam, 5000), tam},
                        {"医院", "(0,0;0,0)", city},
                        {"公园", "(0,0;0,0)", city},
                        {"医院", "", city}};
  for (const Case& c : cases) {
    Query q = {{"qt", "con"}, {"c", ""}, {"wd", c.keyword}, {"rn", "50"}};
    if (!c.bound.empty()) q["b"] = c.bound;
    const json h = Search(q);
    ASSERT_GE(h["content"].size(), 10u) << c.keyword;
    // Pairs compare rank first, then distance, so the key may only grow. {-1, 0} lies below every
    // real key.
    std::pair<int, double> last{-1, 0};
    for (const json& poi : h["content"]) {
      const Feature* p = Poi(poi["name"]);
      ASSERT_NE(p, nullptr);
      const std::pair<int, double> key{rank(p->name, c.keyword),
                                       std::hypot(p->point.x - c.centre.x, p->point.y - c.centre.y)};
      EXPECT_GE(key, last) << c.keyword << " " << c.bound << ": " << p->name;
      last = key;
    }
  }
}

TEST_F(PoiRoutes, NearbyPagesHoldEachHitOnceNearestFirst) {
  const Feature* centre = Poi("天安门");
  ASSERT_NE(centre, nullptr);
  const double r = 1000;
  std::vector<std::pair<double, std::string>> expected;
  for (const Feature* p : data_->pois()) {
    // Scenic POIs within 1000 map units of the centre, by straight distance.
    const double d = std::hypot(p->point.x - centre->point.x, p->point.y - centre->point.y);
    if (d <= r && p->category == "风景名胜") expected.push_back({d, p->name});
  }
  ASSERT_GE(expected.size(), 4u);
  // stable_sort keeps the data set's order among equal distances, so ties must come back in that
  // order too.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::string> got;
  // Pages of three are read until an empty page arrives. Every page must report the same total,
  // and the page limit stops a search that never runs dry.
  for (int page = 0;; ++page) {
    const json a = Search({{"qt", "bd2"}, {"ar", Rect(centre->point, r)}, {"wd", "风景名胜"}, {"center_rank", "3"},
                           {"distance", "1000"}, {"pn", std::to_string(page)}, {"rn", "3"}});
    EXPECT_EQ(a["result"]["type"], 21);
    EXPECT_EQ(a["result"]["total"], expected.size());
    if (a["content"].empty()) break;
    for (const json& poi : a["content"]) got.push_back(poi["name"]);
    ASSERT_LT(page, 100);
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i].second) << i;
  // No name appears on two pages.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());

  // Without the nearby keys the whole area counts, by relevance.
  const json area = Search({{"qt", "bd"}, {"ar", Rect(centre->point, r)}, {"wd", "风景名胜"}, {"rn", "50"}});
  // Without center_rank and distance the whole area counts, so the total is at least the number in
  // the circle.
  EXPECT_GE(area["result"]["total"].get<size_t>(), expected.size());
}

TEST_F(PoiRoutes, SeveralKeywordsAndPaging) {
  // A bound spanning the whole data set, so totals count every match.
  const std::string all = "(" + std::to_string(data_->bound().left) + "," + std::to_string(data_->bound().bottom) +
                          ";" + std::to_string(data_->bound().right) + "," + std::to_string(data_->bound().top) + ")";
  auto total = [&](const Query& q) { return Search(q)["result"]["total"].get<size_t>(); };
  const size_t hospitals = total({{"qt", "bd2"}, {"ar", all}, {"wd", "医院"}});
  const size_t museums = total({{"qt", "bd2"}, {"ar", all}, {"wd", "博物馆"}});
  ASSERT_GT(hospitals, 0u);
  ASSERT_GT(museums, 0u);
  // Keywords are split on $, and wdn says how many are used. With 2 the totals add up; with 1 only
  // the first keyword counts.
  EXPECT_EQ(total({{"qt", "bda"}, {"ar", all}, {"wd", "医院$博物馆"}, {"wdn", "2"}}), hospitals + museums);
  EXPECT_EQ(total({{"qt", "bda"}, {"ar", all}, {"wd", "医院$博物馆"}, {"wdn", "1"}}), hospitals);

  struct Case {
    const char* rn;
    size_t size;
  };
  // rn from 1 to 50 is taken as given; 0, 51, a non-number and an empty value all fall back to 10.
  for (const Case& c : {Case{"1", 1}, Case{"50", 50}, Case{"0", 10}, Case{"51", 10}, Case{"x", 10}, Case{"", 10}})
    EXPECT_EQ(Search({{"qt", "bd2"}, {"ar", all}, {"wd", "地铁站"}, {"rn", c.rn}})["content"].size(), c.size) << c.rn;
  // A page far past the last match is empty rather than an error.
  EXPECT_TRUE(Search({{"qt", "bd2"}, {"ar", all}, {"wd", "医院"}, {"pn", "1000"}})["content"].empty());
  EXPECT_EQ(index_->Search({{"qt", "zz"}}).status, 404);
}

TEST_F(PoiRoutes, RegisteredInTheMapService) {
  MapService service;
  RegisterPoiHandlers(service, std::make_shared<PoiIndex>(*data_));
  testserver::Request req;
  req.method = "GET";
  // The keyword arrives percent-encoded, as on the wire, and the service decodes it before
  // searching.
  req.target = "/low/?qt=con&c=131&wd=%E5%A4%A9%E5%AE%89%E9%97%A8";
  req.path = "/low/";
  req.query = req.target.substr(req.target.find('?') + 1);
  const testserver::Route r = service.Serve(req);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["content"][0]["name"], "天安门");
}

TEST(GeoPointText, IsTheServersPointForm) {
  EXPECT_EQ(GeoPointText({0, 0}), ".=AAAAAAAAAAAA;");
  _zerva_vi::CComplexPt pt;
  // -12.346 is -1234.6 hundredths, rounded to -1235. 21474836.46 gives 2147483646, one below the
  // largest 32-bit int.
  ASSERT_EQ(pt.DecodeString(GeoPointText({-12.346, 21474836.46}).c_str()), 1);
  EXPECT_EQ((*pt.GetPart(0))[0].x, -1235);
  EXPECT_EQ((*pt.GetPart(0))[0].y, 2147483646);
}

}  // namespace
}  // namespace mapservice
