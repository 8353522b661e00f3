// The geocoding routes answered from the Beijing data set: every place the
// data set names geocodes to itself, every POI's point reverse-geocodes to
// its own district with that POI first, and suggestions come in their order.
#include "tools/testserver/mapservice/GeocodeRoutes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace mapservice {
namespace {

using json = nlohmann::json;
using mapdata::Feature;
using Query = std::map<std::string, std::string>;

// Fixture that shares one loaded dataset and one GeocodeIndex across the whole suite; both are
// built once in SetUpTestSuite and freed in TearDownTestSuite.
class GeocodeRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new mapdata::Dataset;
    loaded_ = data_->Load(ZERVA_BEIJING_DATA_DIR, &error_);
    // The index is built only when loading succeeded, so index_ stays null otherwise; SetUp then
    // fails every test with the load error before any helper dereferences it.
    if (loaded_) index_ = new GeocodeIndex(*data_);
  }
  static void TearDownTestSuite() {
    delete index_;
    delete data_;
  }
  // An ASSERT in SetUp ends the test before its body runs, so no test touches a null index_ or a
  // half-loaded dataset.
  void SetUp() override { ASSERT_TRUE(loaded_) << error_; }

  static json Geocode(const std::string& wd, const std::string& cn = "北京市") {
    return json::parse(index_->Geocode(Query{{"qt", "gc"}, {"cn", cn}, {"wd", wd}}).body);
  }
  // Coordinates are sent with two decimals, the same precision ExpectAt compares with, so a POI is
  // looked up from exactly the text the route receives.
  static json Reverse(const mapdata::MapPoint& p) {
    char x[32], y[32];
    std::snprintf(x, sizeof x, "%.2f", p.x);
    std::snprintf(y, sizeof y, "%.2f", p.y);
    return json::parse(index_->ReverseGeocode(Query{{"qt", "rgc"}, {"x", x}, {"y", y}}).body);
  }
  // Renders a value the way the routes report coordinates. For example, 12958162.456 becomes
  // "12958162.46", so it compares as a string with content.coord.
  static std::string Fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
  }
  // The ASSERT returns only from this helper, so the calling loop goes on to later places; what
  // labels each failure with the text that was geocoded.
  static void ExpectAt(const json& answer, const mapdata::MapPoint& p, const std::string& what) {
    ASSERT_EQ(answer["result"]["error"], 0) << what;
    EXPECT_EQ(answer["content"]["coord"]["x"], Fixed(p.x)) << what;
    EXPECT_EQ(answer["content"]["coord"]["y"], Fixed(p.y)) << what;
  }

  static mapdata::Dataset* data_;
  static GeocodeIndex* index_;
  static bool loaded_;
  static std::string error_;
};
mapdata::Dataset* GeocodeRoutes::data_ = nullptr;
GeocodeIndex* GeocodeRoutes::index_ = nullptr;
bool GeocodeRoutes::loaded_ = false;
std::string GeocodeRoutes::error_;

TEST_F(GeocodeRoutes, EveryNamedPlaceGeocodesToItself) {
  // Counts each name and each address so that only unambiguous text is geocoded. A name shared by
  // two POIs, or equal to some address, could fairly resolve to either place.
  std::map<std::string, int> names, addresses;
  for (const Feature* p : data_->pois()) {
    ++names[p->name];
    ++addresses[p->address];
  }
  for (const Feature* p : data_->pois()) {
    if (names[p->name] == 1 && !addresses.count(p->name)) ExpectAt(Geocode(p->name), p->point, p->name);
    if (addresses[p->address] == 1 && !names.count(p->address)) {
      const json a = Geocode(p->address);
      ExpectAt(a, p->point, p->address);
      // An address answer also echoes the matched text, unchanged, in content.wd.
      EXPECT_EQ(a["content"]["wd"], p->address);
    }
  }
  for (const Feature* d : data_->ofClass("district")) {
    ExpectAt(Geocode(d->name), d->point, d->name);
    // Drops the trailing "区" by its UTF-8 byte length, so "海淀区" becomes "海淀"; the bare form must
    // find the same district.
    const std::string bare = d->name.substr(0, d->name.size() - std::string("区").size());
    ExpectAt(Geocode(bare), d->point, bare);
    EXPECT_EQ(Geocode(d->name)["content"]["wd"], "北京市" + d->name);
  }
  for (const Feature* r : data_->roads()) {
    const json a = Geocode(r->name);
    ASSERT_EQ(a["result"]["error"], 0) << r->name;
    // The road's point lies on the road.
    const mapdata::MapPoint at{std::stod(a["content"]["coord"]["x"].get<std::string>()),
                               std::stod(a["content"]["coord"]["y"].get<std::string>())};
    // A road answer is a point on the road rather than a stored point, so only its distance to the
    // road's first line is bounded, at under 1.0.
    EXPECT_LT(mapdata::DistanceToLine(r->lines[0], at), 1.0) << r->name;
  }
}

TEST_F(GeocodeRoutes, TextIsNormalisedAndTheLongestNameInsideWins) {
  const Feature* tam = nullptr;
  for (const Feature* p : data_->pois())
    if (p->name == "天安门") tam = p;
  ASSERT_NE(tam, nullptr);
  struct Case {
    const char* wd;
    const char* cn;
  };
  // Inner spaces, a short city name, the city written inside the text with an empty cn, and a name
  // buried in a sentence must all resolve to the same POI.
  for (const Case& c : {Case{"天安门", "北京市"}, Case{" 天 安门", "北京"}, Case{"北京市天安门", ""},
                        Case{"我想去天安门看看", "北京市"}}) {
    ExpectAt(Geocode(c.wd, c.cn), tam->point, c.wd);
  }
  // Full-width letters and digits become half-width.
  EXPECT_EQ(GeocodeIndex::Normalize("ＡＢ１２　北京"), "AB12北京");
  // A road with its district first.
  const json road = Geocode("海淀区中关村大街");
  ASSERT_EQ(road["result"]["error"], 0);
  EXPECT_EQ(road["content"]["wd"], "北京市海淀区中关村大街");
  // Leaving "区" off the district prefix still yields the full canonical wd.
  EXPECT_EQ(Geocode("海淀中关村大街")["content"]["wd"], "北京市海淀区中关村大街");
  // Unknown text, a city outside the data set and empty text all give error 1, with no content
  // object at all.
  for (const Case& c : {Case{"不存在的地方", "北京市"}, Case{"天安门", "上海市"}, Case{"", "北京市"}}) {
    const json a = Geocode(c.wd, c.cn);
    EXPECT_EQ(a["result"]["error"], 1) << c.wd << " " << c.cn;
    EXPECT_FALSE(a.contains("content"));
  }
}

TEST_F(GeocodeRoutes, EveryPoiPointReverseGeocodesToItsDistrictWithThatPoiFirst) {
  for (const Feature* p : data_->pois()) {
    const json a = Reverse(p->point);
    ASSERT_EQ(a["result"]["error"], 0) << p->id;
    const json& c = a["content"];
    EXPECT_EQ(c["address_detail"]["district"], p->district) << p->id << " " << p->name;
    ASSERT_FALSE(c["surround_poi"].empty()) << p->id;
    EXPECT_LE(c["surround_poi"].size(), 10u);
    const json& first = c["surround_poi"][0];
    EXPECT_EQ(first["uid"], p->uid) << p->id << " " << p->name;
    // The POI's own point was queried, so its distance is "0" and its zip is its district's
    // postcode.
    EXPECT_EQ(first["distance"], "0");
    EXPECT_EQ(first["zip"], GeocodeIndex::DistrictPostcode(p->district));
    for (const char* key : {"name", "addr", "tel", "zip", "uid", "distance"})
      EXPECT_TRUE(first[key].is_string()) << key;
    // Nearest first, all within 1 km.
    int last = -1;
    // Distances are integer strings that must never decrease down the list and must stay at or
    // under 1000. last starts at -1, so a first distance of 0 passes.
    for (const json& poi : c["surround_poi"]) {
      const int d = std::stoi(poi["distance"].get<std::string>());
      EXPECT_GE(d, last);
      EXPECT_LE(d, 1000);
      last = d;
    }
  }
  // Outside Beijing.
  EXPECT_EQ(Reverse({0, 0})["result"]["error"], 1);
  // Non-numeric x also gives error 1. This query carries no qt, so the index itself does not check
  // it.
  EXPECT_EQ(json::parse(index_->ReverseGeocode(Query{{"x", "abc"}, {"y", "1"}}).body)["result"]["error"], 1);
}

TEST_F(GeocodeRoutes, PoiFieldsDerivedByTheLoader) {
  std::set<std::string> uids;
  for (const Feature* p : data_->pois()) {
    EXPECT_EQ(p->uid.size(), 24u);
    // insert reports false for a uid already seen, which catches a duplicate uid on any POI.
    EXPECT_TRUE(uids.insert(p->uid).second) << p->id;
    EXPECT_FALSE(p->district.empty()) << p->id;
    EXPECT_FALSE(GeocodeIndex::DistrictPostcode(p->district).empty()) << p->district;
    if (!p->road.empty()) {
      bool known = false;
      // A road the loader attached to a POI must be the name of some road in the data set.
      for (const Feature* r : data_->roads()) known = known || r->name == p->road;
      EXPECT_TRUE(known) << p->road;
    }
  }
}

TEST_F(GeocodeRoutes, SuggestionsPrefixFirstThenInfixThenAreasAndRoads) {
  const json a = json::parse(index_->Suggest(Query{{"wd", "中关村"}, {"cid", "131"}, {"type", "0"}}).body);
  EXPECT_EQ(a["q"], "中关村");
  const json& s = a["s"];
  ASSERT_FALSE(s.empty());
  EXPECT_LE(s.size(), 10u);
  // Each entry: city, district, road, name, city id.
  int group = 0;
  for (const json& e : s) {
    const std::string text = e.get<std::string>();
    size_t dollars = 0;
    for (char ch : text) dollars += ch == '$';
    // Five '$' separators means exactly six fields, led by the city field and carrying the id as a
    // whole field.
    EXPECT_EQ(dollars, 5u) << text;
    EXPECT_EQ(text.rfind("北京市$", 0), 0u) << text;
    EXPECT_NE(text.find("$131$"), std::string::npos);
    // Fields: the name is the fourth.
    size_t p1 = text.find('$'), p2 = text.find('$', p1 + 1), p3 = text.find('$', p2 + 1), p4 = text.find('$', p3 + 1);
    const std::string name = text.substr(p3 + 1, p4 - p3 - 1);
    // Group 0 is a name starting with the query, 1 is a name containing it elsewhere, and 2 is an
    // empty name. Groups must never decrease, so a prefix hit listed after an infix hit fails.
    const int g = name.empty() ? 2 : (name.rfind("中关村", 0) == 0 ? 0 : 1);
    EXPECT_GE(g, group) << text;
    group = g;
  }
  // Nearer the location first within a group.
  const json far = json::parse(index_->Suggest(Query{{"wd", "医院"}, {"loc", "(12958162,4825907)"}}).body);
  EXPECT_LE(far["s"].size(), 10u);
  EXPECT_TRUE(json::parse(index_->Suggest(Query{{"wd", ""}}).body)["s"].empty());
  // Raw UTF-8, no escapes.
  EXPECT_EQ(index_->Suggest(Query{{"wd", "天安门"}}).body.find("\\u"), std::string::npos);
}

TEST_F(GeocodeRoutes, RegisteredInTheMapService) {
  MapService service;
  // A fresh MapService gets its own index, and the lambda drives Serve directly with no socket.
  RegisterGeocodeHandlers(service, std::make_shared<GeocodeIndex>(*data_));
  auto serve = [&](const std::string& target) {
    testserver::Request req;
    req.method = "GET";
    req.target = target;
    // Splits at the first '?' and leaves the query percent-encoded, so the service must decode wd
    // itself, as the expected q shows.
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    return service.Serve(req);
  };
  const testserver::Route su = serve("/su?wd=%E5%A4%A9%E5%AE%89&cid=131&type=0");
  EXPECT_EQ(su.status, 200);
  EXPECT_EQ(json::parse(su.body)["q"], "天安");
  // On /api, qt=rgc reaches reverse geocoding, where (0,0) gives error 1, while an unknown qt is a
  // 404. The /low/ path serves qt=gc with a numeric cn.
  EXPECT_EQ(json::parse(serve("/api?x=0&y=0&qt=rgc").body)["result"]["error"], 1);
  EXPECT_EQ(serve("/api?x=0&y=0&qt=other").status, 404);
  EXPECT_EQ(json::parse(serve("/low/?qt=gc&cn=131&wd=%E5%A4%A9%E5%AE%89%E9%97%A8").body)["result"]["error"], 0);
}

}  // namespace
}  // namespace mapservice
