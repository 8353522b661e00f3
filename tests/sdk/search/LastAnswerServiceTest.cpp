// A search's last answer is its last request's, also when the engine answers
// that request from its cache while an older one is still out on a slow
// service: 医院, 公园, 医院 again ends on 医院's list, whichever kind of
// search asks, through the public searches and the real search component
// against the local map service with a delay fault on the older request's
// kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "sdk/search/ZMKPoiSearch.h"
#include "sdk/search/ZMKRouteSearch.h"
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

constexpr int kDelayMs = 400;

std::string Position(const CLLocationCoordinate2D& at) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%.5f,%.5f)", at.latitude, at.longitude);
  return buf;
}

// Each delegate keeps the number of answers and a text that tells the last
// one apart from the answer of another request.
struct PlaceAnswers : ZMKPoiSearchDelegate {
  void onGetPoiResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiResult>& r, int e) override {
    ++calls;
    last = "list " + std::to_string(e) + ":";
    if (r && r->poiInfoList)
      for (const ZMKPoiInfo& p : *r->poiInfoList) last += " " + p.uid.value_or("?");
  }
  void onGetPoiDetailResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiDetailResult>& r, int e) override {
    ++calls;
    last = "detail " + std::to_string(e) + ": " + (r ? r->uid : std::string());
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
};

struct RouteAnswers : ZMKRouteSearchDelegate {
  template <class Result>
  void Record(const char* kind, const std::shared_ptr<Result>& r, int e) {
    ++calls;
    last = std::string(kind) + " " + std::to_string(e) + ":";
    if (r && r->routes)
      for (const auto& line : *r->routes)
        last += " " + std::to_string(line->distance) + (line->terminal ? Position(line->terminal->location) : "");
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
};

struct SuggestionAnswers : ZMKSuggestionSearchDelegate {
  void onGetSuggestionResult(ZMKSuggestionSearch*, const std::shared_ptr<ZMKSuggestionResult>& r, int e) override {
    ++calls;
    last = "suggestions " + std::to_string(e) + ":";
    if (r && r->keyList)
      for (const std::string& k : *r->keyList) last += " " + k;
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  std::string last;
};

// One public search with its delegate and the two requests of a case.
struct Asker {
  virtual ~Asker() = default;
  virtual bool Ask(int which) = 0;  // 0: A, 1: B
  virtual int Calls() const = 0;
  virtual std::string Last() const = 0;
  virtual Searcher& Bridge() = 0;
};

template <class Search, class Answers>
struct AskerOf : Asker {
  using Request = std::function<bool(Search&)>;
  AskerOf(Request a, Request b) : requests{std::move(a), std::move(b)} { search->setDelegate(answers); }
  ~AskerOf() override { search->setDelegate(nullptr); }
  bool Ask(int which) override { return requests[which](*search); }
  int Calls() const override { return answers->calls; }
  std::string Last() const override { return answers->last; }
  Searcher& Bridge() override { return search->searcher(); }

  std::shared_ptr<Search> search = std::make_shared<Search>();
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  Request requests[2];
};
using PlaceAsker = AskerOf<ZMKPoiSearch, PlaceAnswers>;
using RouteAsker = AskerOf<ZMKRouteSearch, RouteAnswers>;
using SuggestionAsker = AskerOf<ZMKSuggestionSearch, SuggestionAnswers>;

class LastAnswerServiceTest : public searchservice::SearchServiceTest {
 protected:
  static void SetUpTestSuite() {
    SearchServiceTest::SetUpTestSuite();
    if (LoadData(true)) {
      geocoder_ = std::make_shared<mapservice::GeocodeIndex>(*data_);
      poi_ = std::make_shared<mapservice::PoiIndex>(*data_);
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
    ASSERT_TRUE(routes_);
    SearchServiceTest::SetUp();
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = server.Url("");
    s.placeApiHost = server.Url("");
    s.suggestionHost = server.Url("");
    Settings::Set(s);
    mapservice::MountGeocodeRoutes(server, geocoder_);
    mapservice::MountPoiRoutes(server, poi_);
    mapservice::MountRouteRoutes(server, routes_);
    // Only for its faults on the routes above.
    service_.Attach(server);
    ASSERT_NO_FATAL_FAILURE(StartComponents());
  }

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

  bool WaitCalls(const Asker& a, int n, int ms) {
    return RunLoop::Main().RunUntil([&] { return a.Calls() >= n; }, std::chrono::milliseconds(ms));
  }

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
  // Three stations of one subway line: every kind of route joins them.
  const mapdata::TransitLine* subway = nullptr;
  for (const mapdata::TransitLine& l : transit_->lines())
    if (l.subway && !l.loop && l.stations.size() >= 4 && PoiById(l.stations.front().poiId) &&
        PoiById(l.stations[2].poiId) && PoiById(l.stations.back().poiId)) {
      subway = &l;
      break;
    }
  ASSERT_NE(subway, nullptr);
  const MapPoint from = PoiById(subway->stations.front().poiId)->point;
  const MapPoint far = PoiById(subway->stations.back().poiId)->point;
  const MapPoint near = PoiById(subway->stations[2].poiId)->point;

  const auto city = [](const char* keyword) {
    return [keyword](ZMKPoiSearch& s) {
      ZMKCitySearchOption o;
      o.keyword = keyword;
      o.city = "北京市";
      return s.poiSearchInCity(&o);
    };
  };
  const auto bounds = [](const char* keyword) {
    return [keyword](ZMKPoiSearch& s) {
      ZMKBoundSearchOption o;
      o.keyword = keyword;
      o.leftBottom = {39.75, 116.15};
      o.rightTop = {40.10, 116.65};
      return s.poiSearchInbounds(&o);
    };
  };
  const CLLocationCoordinate2D centre = Degrees(square->point);
  const auto nearby = [centre](const char* keyword) {
    return [keyword, centre](ZMKPoiSearch& s) {
      ZMKNearbySearchOption o;
      o.keyword = keyword;
      o.location = centre;
      o.radius = 30000;
      return s.poiSearchNearBy(&o);
    };
  };
  const auto detail = [](const std::string& uid) {
    return [uid](ZMKPoiSearch& s) {
      ZMKPoiDetailSearchOption o;
      o.poiUid = uid;
      return s.poiDetailSearch(&o);
    };
  };
  const auto transit = [](std::shared_ptr<ZMKPlanNode> a, std::shared_ptr<ZMKPlanNode> b) {
    return [a, b](ZMKRouteSearch& s) {
      ZMKTransitRoutePlanOption o;
      o.from = a;
      o.to = b;
      o.city = "北京市";
      return s.transitSearch(&o);
    };
  };
  const auto driving = [](std::shared_ptr<ZMKPlanNode> a, std::shared_ptr<ZMKPlanNode> b) {
    return [a, b](ZMKRouteSearch& s) {
      ZMKDrivingRoutePlanOption o;
      o.from = a;
      o.to = b;
      return s.drivingSearch(&o);
    };
  };
  const auto walking = [](std::shared_ptr<ZMKPlanNode> a, std::shared_ptr<ZMKPlanNode> b) {
    return [a, b](ZMKRouteSearch& s) {
      ZMKWalkingRoutePlanOption o;
      o.from = a;
      o.to = b;
      return s.walkingSearch(&o);
    };
  };
  const auto suggest = [](const char* keyword) {
    return [keyword](ZMKSuggestionSearch& s) {
      ZMKSuggestionSearchOption o;
      o.keyword = keyword;
      o.cityname = "北京市";
      return s.suggestionSearch(&o);
    };
  };

  struct Case {
    const char* name;
    const char* slowKind;  // the fault's kind: B's requests
    std::function<std::unique_ptr<Asker>()> make;
  };
  const Case cases[] = {
      {"in a city", "con", [&] { return std::make_unique<PlaceAsker>(city("医院"), city("公园")); }},
      {"in bounds", "bd", [&] { return std::make_unique<PlaceAsker>(bounds("医院"), bounds("公园")); }},
      {"nearby", "bd2", [&] { return std::make_unique<PlaceAsker>(nearby("医院"), nearby("公园")); }},
      {"detail", "/sdkws/place/v2/detail",
       [&] { return std::make_unique<PlaceAsker>(detail(hospital->uid), detail(park->uid)); }},
      // Another engine's request on the same channel.
      {"detail over a list", "con",
       [&] { return std::make_unique<PlaceAsker>(detail(hospital->uid), city("公园")); }},
      {"transit", "bus",
       [&] { return std::make_unique<RouteAsker>(transit(At(from), At(far)), transit(At(from), At(near))); }},
      {"driving", "car",
       [&] { return std::make_unique<RouteAsker>(driving(At(from), At(far)), driving(At(from), At(near))); }},
      {"walking", "walk2",
       [&] { return std::make_unique<RouteAsker>(walking(At(from), At(far)), walking(At(from), At(near))); }},
      {"suggestion", "/su", [&] { return std::make_unique<SuggestionAsker>(suggest("天"), suggest("天安")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.ClearFaults();
    std::unique_ptr<Asker> asker = c.make();
    if (auto* control = asker->Bridge().search()) control->ClearResultCache();

    // A, answered and kept in the cache.
    ASSERT_TRUE(asker->Ask(0));
    ASSERT_TRUE(WaitCalls(*asker, 1, 30000));
    const std::string a = asker->Last();
    ASSERT_NE(a.find(" 0:"), std::string::npos) << a;

    // B reaches the slow service; A again comes from the cache meanwhile.
    std::string error;
    ASSERT_TRUE(service_.AddFault(std::string(c.slowKind) + ":delay=" + std::to_string(kDelayMs), &error)) << error;
    const size_t before = server.RequestCount();
    ASSERT_TRUE(asker->Ask(1));
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return server.RequestCount() > before; }, std::chrono::seconds(10)));
    ASSERT_TRUE(asker->Ask(0));
    ASSERT_TRUE(WaitCalls(*asker, 2, 10000));
    EXPECT_EQ(server.RequestCount(), before + 1);
    EXPECT_EQ(asker->Last(), a);
    // Long past the time B's answer would have come: it never does.
    EXPECT_FALSE(WaitCalls(*asker, 3, kDelayMs + 1200));
    EXPECT_EQ(asker->Calls(), 2);
    EXPECT_EQ(asker->Last(), a);

    // B's own answer is another: the case tells the two apart.
    service_.ClearFaults();
    ASSERT_TRUE(asker->Ask(1));
    ASSERT_TRUE(WaitCalls(*asker, 3, 30000));
    EXPECT_NE(asker->Last(), a);
    EXPECT_NE(asker->Last().find(" 0:"), std::string::npos) << asker->Last();
  }
}

}  // namespace
