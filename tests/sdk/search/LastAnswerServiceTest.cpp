// A search's last answer is its last request's, also when the engine answers
// that request from its cache while an older one is still out on a slow
// service: 医院, 公园, 医院 again ends on 医院's list, whichever kind of
// search asks, through the public searches and the real search component
// against the local map service with a delay fault on the older request's
// kind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include "sdk/search/ZMKBusLineSearch.h"
#include "sdk/search/ZMKGeoCodeSearch.h"
#include "sdk/search/ZMKPoiSearch.h"
#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMKShareURLSearch.h"
#include "sdk/search/ZMKSuggestionSearch.h"
#include "tests/sdk/search/SearchServiceFixture.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"
#include "tools/testserver/mapservice/MapService.h"
#include "tools/testserver/mapservice/PoiRoutes.h"
#include "tools/testserver/mapservice/RouteRoutes.h"
#include "tools/mapdata/dataset/Transit.h"

namespace {

using mapdata::Feature;
using mapdata::MapPoint;

// This delay is put on B's kind. The first test then waits 1200 ms past it to be sure B's answer
// is not coming.
constexpr int kDelayMs = 400;

// Five decimals are enough for answers at two different points to give different texts.
std::string Position(const CLLocationCoordinate2D& at) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%.5f,%.5f)", at.latitude, at.longitude);
  return buf;
}

// Each delegate keeps the number of answers and a text that tells the last
// one apart from the answer of another request.
struct PlaceAnswers : ZMKPoiSearchDelegate {
  // The text holds the error code and each place's uid in order. " 0:" in it marks a success,
  // which the tests look for.
  void onGetPoiResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiResult>& r, int e) override {
    ++calls;
    last = "list " + std::to_string(e) + ":";
    if (r && r->poiInfoList)
      for (const ZMKPoiInfo& p : *r->poiInfoList) last += " " + p.uid.value_or("?");
    // heard keeps every text, so the second test can see an answer that came out of turn, which
    // last alone would hide.
    heard.push_back(last);
  }
  void onGetPoiDetailResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiDetailResult>& r, int e) override {
    ++calls;
    last = "detail " + std::to_string(e) + ": " + (r ? r->uid : std::string());
    heard.push_back(last);
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
  std::vector<std::string> heard;  // every answer, in order
};

struct RouteAnswers : ZMKRouteSearchDelegate {
  // Shared by the three route kinds. The text names the kind, the error and each route's distance,
  // plus its terminal position when it has one.
  template <class Result>
  void Record(const char* kind, const std::shared_ptr<Result>& r, int e) {
    ++calls;
    last = std::string(kind) + " " + std::to_string(e) + ":";
    if (r && r->routes)
      for (const auto& line : *r->routes)
        last += " " + std::to_string(line->distance) + (line->terminal ? Position(line->terminal->location) : "");
    heard.push_back(last);
  }
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r, int e) override {
    Record("transit", r, e);
  }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r, int e) override {
    Record("driving", r, e);
  }
  void onGetWalkingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKWalkingRouteResult>& r, int e) override {
    Record("walking", r, e);
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
  std::vector<std::string> heard;  // every answer, in order
};

struct SuggestionAnswers : ZMKSuggestionSearchDelegate {
  void onGetSuggestionResult(ZMKSuggestionSearch*, const std::shared_ptr<ZMKSuggestionResult>& r, int e) override {
    ++calls;
    last = "suggestions " + std::to_string(e) + ":";
    if (r && r->keyList)
      for (const std::string& k : *r->keyList) last += " " + k;
    heard.push_back(last);
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
  std::vector<std::string> heard;  // every answer, in order
};

struct GeoAnswers : ZMKGeoCodeSearchDelegate {
  void onGetGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKGeoCodeResult>& r, int e) override {
    ++calls;
    // Without a result the text ends at the colon, after the kind and the code.
    last = "geocode " + std::to_string(e) + ":" + (r ? r->address.value_or("?") + Position(r->location) : "");
    heard.push_back(last);
  }
  void onGetReverseGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKReverseGeoCodeResult>& r,
                                 int e) override {
    ++calls;
    last = "reverse " + std::to_string(e) + ":" + (r ? r->address.value_or("?") + Position(r->location) : "");
    heard.push_back(last);
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
  std::vector<std::string> heard;  // every answer, in order
};

struct BusLineAnswers : ZMKBusLineSearchDelegate {
  void onGetBusDetailResult(ZMKBusLineSearch*, const std::shared_ptr<ZMKBusLineResult>& r, int e) override {
    ++calls;
    last = "bus line " + std::to_string(e) + ": " + (r ? r->uid.value_or("?") : std::string());
    heard.push_back(last);
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
  std::vector<std::string> heard;  // every answer, in order
};

struct LinkAnswers : ZMKShareURLSearchDelegate {
  void onGetPoiDetailShareURLResult(ZMKShareURLSearch*, const std::shared_ptr<ZMKShareURLResult>& r,
                                    int e) override {
    Record("place link", r, e);
  }
  void onGetLocationShareURLResult(ZMKShareURLSearch*, const std::shared_ptr<ZMKShareURLResult>& r,
                                   int e) override {
    Record("location link", r, e);
  }
  // Both link kinds record the kind, the error and the URL.
  void Record(const char* kind, const std::shared_ptr<ZMKShareURLResult>& r, int e) {
    ++calls;
    last = std::string(kind) + " " + std::to_string(e) + ": " + (r ? r->url.value_or("?") : std::string());
    heard.push_back(last);
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
  std::vector<std::string> heard;  // every answer, in order
};

// One public search with its delegate and the two requests of a case.
struct Asker {
  // Lets the cases drive six different search classes through one loop.
  virtual ~Asker() = default;
  virtual bool Ask(int which) = 0;  // 0: A, 1: B
  virtual int Calls() const = 0;
  virtual std::string Last() const = 0;
  virtual const std::vector<std::string>& Heard() const = 0;
  // Returns the search's Searcher, through which a test reaches the search component to clear its
  // result cache.
  virtual Searcher& Bridge() = 0;
};

template <class Search, class Answers>
struct AskerOf : Asker {
  using Request = std::function<bool(Search&)>;
  // Both members are built by their initializers before this body runs, so the delegate is set as
  // soon as the search exists.
  AskerOf(Request a, Request b) : requests{std::move(a), std::move(b)} { search->setDelegate(answers); }
  // The delegate is cleared first. The members then go in reverse order: requests, answers, the
  // search.
  ~AskerOf() override { search->setDelegate(nullptr); }
  bool Ask(int which) override { return requests[which](*search); }
  int Calls() const override { return answers->calls; }
  std::string Last() const override { return answers->last; }
  const std::vector<std::string>& Heard() const override { return answers->heard; }
  Searcher& Bridge() override { return search->searcher(); }

  std::shared_ptr<Search> search = std::make_shared<Search>();
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  Request requests[2];
};
using PlaceAsker = AskerOf<ZMKPoiSearch, PlaceAnswers>;
using RouteAsker = AskerOf<ZMKRouteSearch, RouteAnswers>;
using SuggestionAsker = AskerOf<ZMKSuggestionSearch, SuggestionAnswers>;
using GeoAsker = AskerOf<ZMKGeoCodeSearch, GeoAnswers>;
using BusLineAsker = AskerOf<ZMKBusLineSearch, BusLineAnswers>;
using LinkAsker = AskerOf<ZMKShareURLSearch, LinkAnswers>;

// Runs each case through the real search component against the loopback map service. The geocode,
// place and route routes are mounted from indexes built once per suite.
class LastAnswerServiceTest : public searchservice::SearchServiceTest {
 protected:
  static void SetUpTestSuite() {
    SearchServiceTest::SetUpTestSuite();
    if (LoadData(true)) {
      geocoder_ = std::make_shared<mapservice::GeocodeIndex>(*data_);
      poi_ = std::make_shared<mapservice::PoiIndex>(*data_);
      // The route index gets a clock that always returns 12 * 3600 = 43200, so every run sees the
      // same value.
      routes_ = std::make_shared<mapservice::RouteIndex>(*data_, *transit_, geocoder_, [] { return 12 * 3600; });
    }
  }
  static void TearDownTestSuite() {
    routes_.reset();
    poi_.reset();
    geocoder_.reset();
    SearchServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    // routes_ is built last in SetUpTestSuite, so it is null whenever loading failed.
    ASSERT_TRUE(routes_);
    SearchServiceTest::SetUp();
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = server.Url("");
    s.placeApiHost = server.Url("");
    s.suggestionHost = server.Url("");
    s.shortLinkHost.clear();
    s.poiShortLinkHost.clear();
    s.mobileWebHost.clear();
    Settings::Set(s);
    mapservice::MountGeocodeRoutes(server, geocoder_);
    mapservice::MountPoiRoutes(server, poi_);
    mapservice::MountRouteRoutes(server, routes_);
    // Only for its faults on the routes above.
    service_.Attach(server);
    ASSERT_NO_FATAL_FAILURE(StartComponents());
  }

  // Returns the first POI in data order whose name contains part, or null.
  static const Feature* FirstNamed(const std::string& part) {
    for (const Feature* p : data_->pois())
      if (p->name.find(part) != std::string::npos) return p;
    return nullptr;
  }
  static const Feature* PoiById(const std::string& id) {
    for (const Feature* p : data_->pois())
      if (p->id == id) return p;
    return nullptr;
  }
  static std::shared_ptr<ZMKPlanNode> At(const MapPoint& p) {
    auto n = std::make_shared<ZMKPlanNode>();
    n->pt = Degrees(p);
    return n;
  }

  // Three stations of one subway line: every kind of route joins them.
  struct Stations {
    MapPoint from, near, far;
  };
  // Takes the first subway line that is not a loop, has at least four stations, and whose first,
  // third and last stations are known POIs. With four or more stations the third and the last
  // differ, so near and far are two distinct ends.
  static bool SubwayStations(Stations* out) {
    for (const mapdata::TransitLine& l : transit_->lines())
      if (l.subway && !l.loop && l.stations.size() >= 4 && PoiById(l.stations.front().poiId) &&
          PoiById(l.stations[2].poiId) && PoiById(l.stations.back().poiId)) {
        *out = {PoiById(l.stations.front().poiId)->point, PoiById(l.stations[2].poiId)->point,
                PoiById(l.stations.back().poiId)->point};
        return true;
      }
    return false;
  }

  // The requests of the cases.
  static std::function<bool(ZMKPoiSearch&)> City(const char* keyword) {
    // The keyword pointers are string literals, so the closures can outlive this call.
    return [keyword](ZMKPoiSearch& s) {
      ZMKCitySearchOption o;
      o.keyword = keyword;
      o.city = "北京市";
      return s.poiSearchInCity(&o);
    };
  }
  static std::function<bool(ZMKPoiSearch&)> Bounds(const char* keyword) {
    return [keyword](ZMKPoiSearch& s) {
      ZMKBoundSearchOption o;
      o.keyword = keyword;
      o.leftBottom = {39.75, 116.15};
      o.rightTop = {40.10, 116.65};
      return s.poiSearchInbounds(&o);
    };
  }
  static std::function<bool(ZMKPoiSearch&)> Nearby(const char* keyword, CLLocationCoordinate2D centre) {
    return [keyword, centre](ZMKPoiSearch& s) {
      ZMKNearbySearchOption o;
      o.keyword = keyword;
      o.location = centre;
      o.radius = 30000;
      return s.poiSearchNearBy(&o);
    };
  }
  static std::function<bool(ZMKPoiSearch&)> Detail(const std::string& uid) {
    return [uid](ZMKPoiSearch& s) {
      ZMKPoiDetailSearchOption o;
      o.poiUid = uid;
      return s.poiDetailSearch(&o);
    };
  }
  using Ends = std::pair<std::shared_ptr<ZMKPlanNode>, std::shared_ptr<ZMKPlanNode>>;
  static std::function<bool(ZMKRouteSearch&)> Transit(Ends e) {
    return [e](ZMKRouteSearch& s) {
      ZMKTransitRoutePlanOption o;
      o.from = e.first;
      o.to = e.second;
      o.city = "北京市";
      return s.transitSearch(&o);
    };
  }
  static std::function<bool(ZMKRouteSearch&)> Driving(Ends e) {
    return [e](ZMKRouteSearch& s) {
      ZMKDrivingRoutePlanOption o;
      o.from = e.first;
      o.to = e.second;
      return s.drivingSearch(&o);
    };
  }
  static std::function<bool(ZMKRouteSearch&)> Walking(Ends e) {
    return [e](ZMKRouteSearch& s) {
      ZMKWalkingRoutePlanOption o;
      o.from = e.first;
      o.to = e.second;
      return s.walkingSearch(&o);
    };
  }
  static std::function<bool(ZMKSuggestionSearch&)> Suggest(const char* keyword) {
    return [keyword](ZMKSuggestionSearch& s) {
      ZMKSuggestionSearchOption o;
      o.keyword = keyword;
      o.cityname = "北京市";
      return s.suggestionSearch(&o);
    };
  }

  bool WaitCalls(const Asker& a, int n, int ms) {
    // Runs the main loop until the delegate has heard n answers or ms have passed; returns false
    // on timeout.
    return RunLoop::Main().RunUntil([&] { return a.Calls() >= n; }, std::chrono::milliseconds(ms));
  }

  // Built per test and attached in SetUp only for the faults the test adds.
  mapservice::MapService service_;
  static std::shared_ptr<mapservice::GeocodeIndex> geocoder_;
  static std::shared_ptr<mapservice::PoiIndex> poi_;
  static std::shared_ptr<mapservice::RouteIndex> routes_;
};
std::shared_ptr<mapservice::GeocodeIndex> LastAnswerServiceTest::geocoder_;
std::shared_ptr<mapservice::PoiIndex> LastAnswerServiceTest::poi_;
std::shared_ptr<mapservice::RouteIndex> LastAnswerServiceTest::routes_;

TEST_F(LastAnswerServiceTest, ACachedAnswerEndsTheRequestStillOutOnTheSlowService) {
  const Feature* hospital = FirstNamed("医院");
  const Feature* park = FirstNamed("公园");
  const Feature* square = Poi("天安门");
  ASSERT_TRUE(hospital && park && square);
  Stations st;
  ASSERT_TRUE(SubwayStations(&st));
  // A's route ends at the far station and B's at the near one, so the two route answers differ.
  const Ends far{At(st.from), At(st.far)};
  const Ends near{At(st.from), At(st.near)};
  const CLLocationCoordinate2D centre = Degrees(square->point);

  struct Case {
    const char* name;
    const char* slowKind;  // the fault's kind: B's requests
    std::function<std::unique_ptr<Asker>()> make;
  };
  const Case cases[] = {
      {"in a city", "con", [&] { return std::make_unique<PlaceAsker>(City("医院"), City("公园")); }},
      {"in bounds", "bd", [&] { return std::make_unique<PlaceAsker>(Bounds("医院"), Bounds("公园")); }},
      {"nearby", "bd2",
       [&] { return std::make_unique<PlaceAsker>(Nearby("医院", centre), Nearby("公园", centre)); }},
      {"detail", "/sdkws/place/v2/detail",
       [&] { return std::make_unique<PlaceAsker>(Detail(hospital->uid), Detail(park->uid)); }},
      // Another engine's request on the same channel.
      {"detail over a list", "con",
       [&] { return std::make_unique<PlaceAsker>(Detail(hospital->uid), City("公园")); }},
      {"transit", "bus", [&] { return std::make_unique<RouteAsker>(Transit(far), Transit(near)); }},
      {"driving", "car", [&] { return std::make_unique<RouteAsker>(Driving(far), Driving(near)); }},
      {"walking", "walk2", [&] { return std::make_unique<RouteAsker>(Walking(far), Walking(near)); }},
      {"suggestion", "/su", [&] { return std::make_unique<SuggestionAsker>(Suggest("天"), Suggest("天安")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no faults, a new search and an empty cache, so A's first request
    // reaches the service.
    service_.ClearFaults();
    std::unique_ptr<Asker> asker = c.make();
    if (auto* control = asker->Bridge().search()) control->ClearResultCache();

    // A, answered and kept in the cache.
    ASSERT_TRUE(asker->Ask(0));
    ASSERT_TRUE(WaitCalls(*asker, 1, 30000));
    const std::string a = asker->Last();
    // A must succeed before its answer can be the cached one.
    ASSERT_NE(a.find(" 0:"), std::string::npos) << a;

    // B reaches the slow service; A again comes from the cache meanwhile.
    std::string error;
    // Only B's kind is slowed; A's kind answers at once or from the cache.
    ASSERT_TRUE(service_.AddFault(std::string(c.slowKind) + ":delay=" + std::to_string(kDelayMs), &error)) << error;
    const size_t before = server.RequestCount();
    ASSERT_TRUE(asker->Ask(1));
    // B must already be out before A is asked again, so B's slow answer is still pending when A's
    // cached answer arrives.
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return server.RequestCount() > before; }, std::chrono::seconds(10)));
    ASSERT_TRUE(asker->Ask(0));
    ASSERT_TRUE(WaitCalls(*asker, 2, 10000));
    // Only B's request reached the server, so A's second answer came from the cache.
    EXPECT_EQ(server.RequestCount(), before + 1);
    EXPECT_EQ(asker->Last(), a);
    // Long past the time B's answer would have come: it never does.
    EXPECT_FALSE(WaitCalls(*asker, 3, kDelayMs + 1200));
    // The search still reports A's answer, the answer to its last request.
    EXPECT_EQ(asker->Calls(), 2);
    EXPECT_EQ(asker->Last(), a);

    // B's own answer is another: the case tells the two apart.
    service_.ClearFaults();
    // With the fault gone, B is sent again and is now answered.
    ASSERT_TRUE(asker->Ask(1));
    ASSERT_TRUE(WaitCalls(*asker, 3, 30000));
    EXPECT_NE(asker->Last(), a);
    EXPECT_NE(asker->Last().find(" 0:"), std::string::npos) << asker->Last();
  }
}


// The older answer comes from a slow service while the main loop runs
// nothing: its message is queued when the next request goes out, answered
// from the cache or sent. After that request the delegate hears one answer,
// its own, whatever kind each of the two is.
TEST_F(LastAnswerServiceTest, AnOlderAnswerQueuedOnTheMainLoopNeverFollowsTheNextRequest) {
  const Feature* hospital = FirstNamed("医院");
  const Feature* park = FirstNamed("公园");
  const Feature* square = Poi("天安门");
  ASSERT_TRUE(hospital && park && square);
  Stations st;
  ASSERT_TRUE(SubwayStations(&st));
  const Ends far{At(st.from), At(st.far)};
  const Ends near{At(st.from), At(st.near)};
  const CLLocationCoordinate2D centre = Degrees(square->point);
  // Takes the first two lines with different uids, so the two bus line requests answer
  // differently.
  const mapdata::TransitLine* lines[2] = {nullptr, nullptr};
  for (const mapdata::TransitLine& l : transit_->lines())
    if (!lines[0]) lines[0] = &l;
    else if (!lines[1] && l.uid != lines[0]->uid) lines[1] = &l;
  ASSERT_TRUE(lines[0] && lines[1]);

  const auto geocode = [](std::string address) {
    return [address](ZMKGeoCodeSearch& s) {
      ZMKGeoCodeSearchOption o;
      o.address = address;
      o.city = "北京市";
      return s.geoCode(&o);
    };
  };
  const auto reverse = [](CLLocationCoordinate2D at) {
    return [at](ZMKGeoCodeSearch& s) {
      ZMKReverseGeoCodeOption o;
      o.reverseGeoPoint = at;
      return s.reverseGeoCode(&o);
    };
  };
  const auto busLine = [](std::string uid) {
    return [uid](ZMKBusLineSearch& s) {
      ZMKBusLineSearchOption o;
      o.city = "北京市";
      o.busLineUid = uid;
      return s.busLineSearch(&o);
    };
  };
  const auto link = [](std::string name, CLLocationCoordinate2D at) {
    return [name, at](ZMKShareURLSearch& s) {
      ZMKLocationShareURLOption o;
      o.name = name;
      o.snippet = name;
      o.location = at;
      return s.requestLocationShareURL(&o);
    };
  };

  struct Case {
    const char* name;
    const char* slowKind;  // A's kind
    bool cachable;         // B's answer may come from the cache
    std::function<std::unique_ptr<Asker>()> make;
  };
  const Case cases[] = {
      {"in a city", "con", true, [&] { return std::make_unique<PlaceAsker>(City("医院"), City("公园")); }},
      {"in bounds", "bd", true, [&] { return std::make_unique<PlaceAsker>(Bounds("医院"), Bounds("公园")); }},
      {"nearby", "bd2", true,
       [&] { return std::make_unique<PlaceAsker>(Nearby("医院", centre), Nearby("公园", centre)); }},
      {"detail", "/sdkws/place/v2/detail", true,
       [&] { return std::make_unique<PlaceAsker>(Detail(hospital->uid), Detail(park->uid)); }},
      {"detail after a list", "con", true,
       [&] { return std::make_unique<PlaceAsker>(City("公园"), Detail(hospital->uid)); }},
      {"list after a detail", "/sdkws/place/v2/detail", true,
       [&] { return std::make_unique<PlaceAsker>(Detail(hospital->uid), City("公园")); }},
      {"transit", "bus", true, [&] { return std::make_unique<RouteAsker>(Transit(far), Transit(near)); }},
      {"driving", "car", true, [&] { return std::make_unique<RouteAsker>(Driving(far), Driving(near)); }},
      {"walking", "walk2", true, [&] { return std::make_unique<RouteAsker>(Walking(far), Walking(near)); }},
      {"driving after walking", "walk2", true,
       [&] { return std::make_unique<RouteAsker>(Walking(far), Driving(near)); }},
      {"suggestion", "/su", true,
       [&] { return std::make_unique<SuggestionAsker>(Suggest("天"), Suggest("天安")); }},
      {"geocode", "gc", false,
       [&] { return std::make_unique<GeoAsker>(geocode(square->name), geocode(park->name)); }},
      {"reverse geocode", "rgc", false,
       [&] {
         return std::make_unique<GeoAsker>(reverse(Degrees(square->point)), reverse(Degrees(park->point)));
       }},
      {"geocode after reverse", "rgc", false,
       [&] { return std::make_unique<GeoAsker>(reverse(Degrees(square->point)), geocode(park->name)); }},
      {"bus line", "bsl", false,
       [&] { return std::make_unique<BusLineAsker>(busLine(lines[0]->uid), busLine(lines[1]->uid)); }},
      {"share link", "cs", false,
       [&] {
         return std::make_unique<LinkAsker>(link(square->name, Degrees(square->point)),
                                            link(park->name, Degrees(park->point)));
       }},
  };
  const auto clearCache = [](Asker& asker) {
    if (auto* control = asker.Bridge().search()) control->ClearResultCache();
  };
  for (const Case& c : cases)
    for (const bool cached : {true, false}) {
      // Kinds whose answers never come from the cache run only with the next request sent.
      if (cached && !c.cachable) continue;
      SCOPED_TRACE(std::string(c.name) + (cached ? ", the next request answered from the cache" : ", sent"));
      service_.ClearFaults();
      std::unique_ptr<Asker> asker = c.make();

      // The two answers, told apart; the cache then holds B's at most.
      std::string answers[2];
      for (int which : {0, 1}) {
        // Clearing before each of the two requests sends both to the service, so each answer is
        // its own request's.
        clearCache(*asker);
        const int before = asker->Calls();
        ASSERT_TRUE(asker->Ask(which));
        ASSERT_TRUE(WaitCalls(*asker, before + 1, 30000));
        answers[which] = asker->Last();
        ASSERT_NE(answers[which].find(" 0:"), std::string::npos) << answers[which];
      }
      // Who answered can only be told if the two texts differ.
      ASSERT_NE(answers[0], answers[1]);
      // In the sent run, B must also go to the service.
      if (!cached) clearCache(*asker);

      // A on the slow service; the main loop runs nothing until its answer
      // (or its failure) is queued there.
      std::string error;
      // Slows A's kind so its answer is still out when the loop stops running.
      ASSERT_TRUE(service_.AddFault(std::string(c.slowKind) + ":delay=150x1", &error)) << error;
      // Anything already queued runs first, so the count taken next is a clean baseline.
      RunLoop::Main().RunPending();
      const size_t queued = RunLoop::Main().PendingTasks();
      const int before = asker->Calls();
      ASSERT_TRUE(asker->Ask(0));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Sleeping instead of running the loop lets A's answer be queued but not delivered. The wait
      // ends once one more task is waiting, or after 30 s.
      while (RunLoop::Main().PendingTasks() <= queued && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_GT(RunLoop::Main().PendingTasks(), queued);
      // Nothing has reached the delegate yet.
      ASSERT_EQ(asker->Calls(), before);

      // B, then everything queued and B's own answer.
      const size_t sent = server.RequestCount();
      ASSERT_TRUE(asker->Ask(1));
      // In the cached run, B must not reach the server at all.
      if (cached) EXPECT_EQ(server.RequestCount(), sent);
      // Stops on B's answer or on any second answer. An answer in the wrong order then fails below
      // instead of stalling until the timeout.
      ASSERT_TRUE(RunLoop::Main().RunUntil(
          [&] { return asker->Calls() > before && (asker->Last() == answers[1] || asker->Calls() > before + 1); },
          std::chrono::seconds(30)));
      // Whatever was queued before B's answer has run by now; the rest would
      // come from the service, which has nothing more to answer.
      RunLoop::Main().RunPending();
      // Collects the texts heard since A was asked, each renamed A or B where it matches one of
      // the two answers.
      std::vector<std::string> after(asker->Heard().begin() + before, asker->Heard().end());
      for (std::string& text : after) text = text == answers[0] ? "A" : text == answers[1] ? "B" : text;
      // Exactly one answer, B's, must be heard: A's queued answer never reaches the delegate.
      EXPECT_EQ(after, std::vector<std::string>{"B"});
    }
}

}  // namespace
