// Suggestions and share links end to end: the public searches -> Searcher ->
// the real search component -> the local map service's suggestion and
// share-link routes on the loopback server, and back to the delegates.
#include <gtest/gtest.h>

#include <cmath>

#include "sdk/search/ZMKShareURLSearch.h"
#include "sdk/search/ZMKSuggestionSearch.h"
#include "tests/sdk/search/SearchServiceFixture.h"
#include "tools/testserver/mapservice/RouteRoutes.h"

namespace {

using _zerva_framework::CSearchControl;
using _zerva_vi::CVString;
using mapdata::Feature;
using searchtest::RawGet;

// Keeps the latest answer and counts callbacks, so each new request's answer shows as a higher
// count.
struct Suggestions : ZMKSuggestionSearchDelegate {
  void onGetSuggestionResult(ZMKSuggestionSearch*, const std::shared_ptr<ZMKSuggestionResult>& r, int e) override {
    ++calls;
    result = r;
    error = e;
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  int error = -1;
  std::shared_ptr<ZMKSuggestionResult> result;
};

// Record overwrites its fields on each call, so only the latest answer is kept, together with
// whether it came through the location method.
struct Links : ZMKShareURLSearchDelegate {
  void onGetPoiDetailShareURLResult(ZMKShareURLSearch*, const std::shared_ptr<ZMKShareURLResult>& r,
                                    int e) override {
    Record(false, r, e);
  }
  void onGetLocationShareURLResult(ZMKShareURLSearch*, const std::shared_ptr<ZMKShareURLResult>& r,
                                   int e) override {
    Record(true, r, e);
  }
  void Record(bool loc, const std::shared_ptr<ZMKShareURLResult>& r, int e) {
    ++calls;
    location = loc;
    url = r ? r->url : std::nullopt;
    error = e;
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  bool location = false;
  int error = -1;
  std::optional<std::string> url;
};

class SuggestShareServiceTest : public searchservice::SearchServiceTest {
 protected:
  // The data and indexes are built once for the suite. The route index gets a time function that
  // returns 12 * 3600 = 43200. If LoadData fails, both stay null, and every test then stops at
  // ASSERT_TRUE(routes_) in SetUp.
  static void SetUpTestSuite() {
    SearchServiceTest::SetUpTestSuite();
    if (LoadData(true)) {
      geocoder_ = std::make_shared<mapservice::GeocodeIndex>(*data_);
      routes_ = std::make_shared<mapservice::RouteIndex>(*data_, *transit_, geocoder_, [] { return 12 * 3600; });
    }
  }
  static void TearDownTestSuite() {
    // The indexes are released in reverse of their creation order, before the base suite's
    // teardown.
    routes_.reset();
    geocoder_.reset();
    SearchServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_TRUE(routes_);
    SearchServiceTest::SetUp();
    PlatformSettings s = Settings::Get();
    // The map service and suggestion hosts both point at the loopback server, and the three link
    // hosts are cleared. The routes are mounted before the components start, so the first request
    // already finds them.
    s.mapServiceHost = server.Url("");
    s.suggestionHost = server.Url("");
    s.shortLinkHost.clear();
    s.poiShortLinkHost.clear();
    s.mobileWebHost.clear();
    Settings::Set(s);
    mapservice::MountGeocodeRoutes(server, geocoder_);
    mapservice::MountRouteRoutes(server, routes_);

    ASSERT_NO_FATAL_FAILURE(StartComponents());
  }
  // The Location header of the short link's answer.
  std::string Resolve(const std::string& link) {
    const std::string prefix = server.Url("");
    // Only links on the loopback server can be resolved. The path after the server prefix is
    // fetched raw, and the answer must be a 302.
    EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
    const std::string answer = RawGet(server.Port(), link.substr(prefix.size()));
    EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
    const size_t at = answer.find("Location: ");
    if (at == std::string::npos) return std::string();
    // 10 is the length of "Location: ". The value runs up to the next CRLF, and an answer with no
    // such header gives an empty string.
    return answer.substr(at + 10, answer.find("\r\n", at) - at - 10);
  }

  static std::shared_ptr<mapservice::GeocodeIndex> geocoder_;
  static std::shared_ptr<mapservice::RouteIndex> routes_;
};
std::shared_ptr<mapservice::GeocodeIndex> SuggestShareServiceTest::geocoder_;
std::shared_ptr<mapservice::RouteIndex> SuggestShareServiceTest::routes_;

TEST_F(SuggestShareServiceTest, SuggestionsListTheNamesThatStartWithTheKeywordFirst) {
  // The expected suggestions are the POIs whose names start with the keyword, in data order. At
  // most the first 10 are compared, and city and district are checked as lists parallel to
  // keyList.
  std::vector<const Feature*> starting;
  for (const Feature* p : data_->pois())
    if (p->name.rfind("中关", 0) == 0) starting.push_back(p);
  ASSERT_FALSE(starting.empty());

  auto search = std::make_shared<ZMKSuggestionSearch>();
  auto d = std::make_shared<Suggestions>();
  search->setDelegate(d);
  ZMKSuggestionSearchOption o;
  o.keyword = "中关";
  o.cityname = "北京市";
  ASSERT_TRUE(search->suggestionSearch(&o));
  ASSERT_TRUE(Wait(*d, 1));
  ASSERT_EQ(d->error, 0);
  ASSERT_TRUE(d->result);
  const auto& keys = *d->result->keyList;
  ASSERT_GE(keys.size(), std::min<size_t>(starting.size(), 10));
  ASSERT_EQ(d->result->cityList->size(), keys.size());
  ASSERT_EQ(d->result->districtList->size(), keys.size());
  for (size_t i = 0; i < std::min<size_t>(starting.size(), 10); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(keys[i], starting[i]->name);
    EXPECT_EQ((*d->result->cityList)[i], "北京市");
    EXPECT_EQ((*d->result->districtList)[i], starting[i]->district);
  }
  const auto sent = server.RequestsFor("/su");
  ASSERT_EQ(sent.size(), 1u);
  // Only the prefix of the target is checked, so parameters after type=0 may vary.
  EXPECT_EQ(sent[0].target.rfind("/su?wd=%E4%B8%AD%E5%85%B3&cid=%E5%8C%97%E4%BA%AC%E5%B8%82&type=0", 0), 0u)
      << sent[0].target;

  // A keyword nothing matches: no suggestion, error 5.
  o.keyword = "没有这种名字";
  ASSERT_TRUE(search->suggestionSearch(&o));
  ASSERT_TRUE(Wait(*d, 2));
  EXPECT_EQ(d->error, 5);
  EXPECT_FALSE(d->result);
}

TEST_F(SuggestShareServiceTest, ShareLinksResolveToThePlaceOrLocationShared) {
  const Feature* tam = Poi("天安门");
  ASSERT_NE(tam, nullptr);
  auto search = std::make_shared<ZMKShareURLSearch>();
  auto d = std::make_shared<Links>();
  search->setDelegate(d);

  ZMKLocationShareURLOption loc;
  loc.name = "天安门";
  loc.snippet = "东长安街";
  // The POI's Mercator point is turned into latitude (ll.y) and longitude (ll.x) for the option.
  // After the round trip back to Mercator in the link, each axis must land within 1.5 of the
  // original.
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({tam->point.x, tam->point.y});
  loc.location = CLLocationCoordinate2D{ll.y, ll.x};
  ASSERT_TRUE(search->requestLocationShareURL(&loc));
  ASSERT_TRUE(Wait(*d, 1));
  ASSERT_EQ(d->error, 0);
  EXPECT_TRUE(d->location);
  ASSERT_TRUE(d->url);
  std::string target = Resolve(*d->url);
  const std::string page = server.Url("/s?tn=Location&geo=");
  ASSERT_EQ(target.rfind(page, 0), 0u) << target;
  long long x = 0, y = 0;
  // The resolved page carries the point as two integers separated by '|'. Two successful
  // conversions are required before the distance is checked.
  ASSERT_EQ(std::sscanf(target.c_str() + page.size(), "%lld|%lld", &x, &y), 2) << target;
  EXPECT_LE(std::fabs(x - tam->point.x), 1.5);
  EXPECT_LE(std::fabs(y - tam->point.y), 1.5);
  EXPECT_NE(target.find("&t=%E5%A4%A9%E5%AE%89%E9%97%A8&cnt=%E4%B8%9C%E9%95%BF%E5%AE%89%E8%A1%97"), std::string::npos)
      << target;

  ZMKPoiDetailShareURLOption poi;
  poi.uid = tam->uid;
  ASSERT_TRUE(search->requestPoiDetailShareURL(&poi));
  ASSERT_TRUE(Wait(*d, 2));
  ASSERT_EQ(d->error, 0);
  EXPECT_FALSE(d->location);
  ASSERT_TRUE(d->url);
  target = Resolve(*d->url);
  // A place link must resolve to the detail page for exactly this uid, and that page must show the
  // place's name.
  EXPECT_EQ(target, server.Url("/s?tn=Detail&pid=" + tam->uid));
  EXPECT_NE(RawGet(server.Port(), target.substr(server.Url("").size())).find("<h1>天安门</h1>"), std::string::npos);

  // An unknown place: the service answers an error, the delegate hears 5.
  poi.uid = "no-such-place";
  ASSERT_TRUE(search->requestPoiDetailShareURL(&poi));
  ASSERT_TRUE(Wait(*d, 3));
  EXPECT_EQ(d->error, 5);
  EXPECT_FALSE(d->location);
  EXPECT_FALSE(d->url);

  // An empty uid goes to the component, which refuses it.
  poi.uid = std::string();
  EXPECT_FALSE(search->requestPoiDetailShareURL(&poi));
  // The refused request still sets the kind to place detail.
  EXPECT_EQ(search->searchType(), ZMKShareURLSearch::kPoiDetailShare);
}

}  // namespace
