// Place search end to end: ZMKPoiSearch -> Searcher -> the real search
// component -> the local map service's place, detail and cloud routes on the
// loopback server over the Beijing data set, and back through engine message
// 2000 to the delegate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "sdk/search/CloudSearcher.h"
#include "sdk/search/ZMKCloudSearch.h"
#include "sdk/search/ZMKPoiSearch.h"
#include "tests/sdk/search/SearchServiceFixture.h"
#include "tools/mapdata/dataset/Transit.h"
#include "tools/testserver/mapservice/CloudRoutes.h"
#include "tools/testserver/mapservice/PoiRoutes.h"
#include "tools/testserver/mapservice/RouteRoutes.h"

namespace {

using _zerva_framework::CSearchControl;
using _zerva_vi::CVString;
using mapdata::Feature;

// Each test drives a ZMKPoiSearch and waits on the main run loop for the delegate's callback. The
// real search component sends its requests to the loopback server, which answers from indexes
// built over the loaded data set. Each answer is checked against the data set's own POIs.
// SetUpTestSuite builds the three indexes once. SetUp then points the platform hosts at the
// server, mounts the routes, starts the components and clears the shared result cache before every
// test. Answers keeps only the newest callback, so a test reads it right after Next returns.
// kCloudAk is the key the cloud index is built with, and the cloud test sends the same key.
const char* const kCloudAk = "poi-test-ak";

// Records the newest callback of either kind. Each call bumps calls, overwrites error and clears
// the pointer of the other kind, so an older list or place is never read as the newest answer. The
// detail field tells which kind came last.
struct Answers : ZMKPoiSearchDelegate {
  void onGetPoiResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiResult>& r, int e) override {
    ++calls;
    list = r;
    place = nullptr;
    error = e;
    detail = false;
  }
  void onGetPoiDetailResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiDetailResult>& r, int e) override {
    ++calls;
    list = nullptr;
    place = r;
    error = e;
    detail = true;
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  // Stays -1 until a callback arrives, so a test that got no answer cannot pass an error == 0
  // check.
  int error = -1;
  bool detail = false;
  std::shared_ptr<ZMKPoiResult> list;
  std::shared_ptr<ZMKPoiDetailResult> place;
};

// Keeps only the first list of a cloud answer. A null or empty vector still counts the call and
// stores its error, but leaves list as it was.
struct CloudAnswers : ZMKCloudSearchDelegate {
  void onGetCloudPoiResult(const std::vector<std::shared_ptr<ZMKCloudPOIList>>* lists, int, int e) override {
    ++calls;
    error = e;
    if (lists && !lists->empty()) list = lists->front();
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  int error = -1;
  std::shared_ptr<ZMKCloudPOIList> list;
};

class PoiServiceTest : public searchservice::SearchServiceTest {
 protected:
  // The indexes are built only when LoadData(true) succeeds. Otherwise they stay null, and SetUp's
  // assertion fails each test instead of letting it touch a missing index. The route index gets
  // its own geocode index over the same data.
  static void SetUpTestSuite() {
    SearchServiceTest::SetUpTestSuite();
    if (LoadData(true)) {
      poi_ = std::make_shared<mapservice::PoiIndex>(*data_);
      route_ = std::make_shared<mapservice::RouteIndex>(*data_, *transit_,
                                                        std::make_shared<mapservice::GeocodeIndex>(*data_));
      cloud_ = std::make_shared<mapservice::CloudIndex>(*data_, kCloudAk);
    }
  }
  static void TearDownTestSuite() {
    poi_.reset();
    route_.reset();
    cloud_.reset();
    SearchServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    // Fails the test at once when the suite could not load its data.
    ASSERT_TRUE(poi_ && route_ && cloud_);
    SearchServiceTest::SetUp();
    // The settings are copied, edited and set back whole. Both the map service host and the place
    // API host point at the loopback server, so list and detail requests reach the routes mounted
    // below.
    PlatformSettings s = Settings::Get();
    s.mapServiceHost = server.Url("");
    s.placeApiHost = server.Url("");
    s.cloudHost.clear();
    Settings::Set(s);
    mapservice::MountRouteRoutes(server, route_);
    mapservice::MountPoiRoutes(server, poi_);
    auto cloud = cloud_;
    // Serves cloud local search from the cloud index: the request's query is decoded and the
    // index's status and body are returned unchanged. The lambda captures its own copy of the
    // shared pointer.
    server.SetHandler("/geosearch/v2/local", [cloud](const testserver::Request& req) {
      const mapservice::CloudAnswer a = cloud->Search("local", mapservice::DecodeQuery(req.query));
      testserver::Route r;
      r.status = a.status;
      r.body = a.body;
      return r;
    });

    // ASSERT_NO_FATAL_FAILURE stops SetUp here if the helper that starts the components failed
    // inside itself.
    ASSERT_NO_FATAL_FAILURE(StartComponents());

    search = std::make_shared<ZMKPoiSearch>();
    answers = std::make_shared<Answers>();
    search->setDelegate(answers);
    // Answers of earlier tests stay in the component's shared cache.
    if (auto* s = search->searcher().search()) s->ClearResultCache();
  }

  // The delegate is detached and the search released before the cloud singleton is released. The
  // test then expects no live search control and no engine left. Pending main-loop tasks are
  // drained before the server test base tears down.
  void TearDown() override {
    if (search) search->setDelegate(nullptr);
    search.reset();
    CloudSearcher::releaseCloudSearchInstance();
    EXPECT_EQ(CSearchControl::LiveCount(), 0);
    EXPECT_EQ(ZMSearchEngine::Existing(), nullptr);
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    ServerTest::TearDown();
  }

  // Waits for the next answer after a sent request.
  bool Next(bool sent) {
    // A refused request returns false at once instead of waiting out the full minute.
    if (!sent) return false;
    // Counts from the calls seen so far, so only an answer that arrives after this point ends the
    // wait. The wait gives up after 60 seconds.
    const int n = answers->calls + 1;
    return RunLoop::Main().RunUntil([&] { return answers->calls >= n; }, std::chrono::seconds(60));
  }
  // Returns the list of the next answer. The result is null when the request was refused or timed
  // out, and also when the answer was a detail, because Answers clears list in that case.
  std::shared_ptr<ZMKPoiResult> City(const std::string& keyword, const std::string& city, int page) {
    ZMKCitySearchOption o;
    o.keyword = keyword;
    o.city = city;
    o.pageIndex = page;
    if (!Next(search->poiSearchInCity(&o))) return nullptr;
    return answers->list;
  }

  // The test's own match rule: the keyword occurs in the normalized name or in the category. The
  // expected sets of the nearby and bounds tests are built from it.
  static bool Matches(const Feature& p, const std::string& keyword) {
    return mapservice::GeocodeIndex::Normalize(p.name).find(keyword) != std::string::npos ||
           p.category.find(keyword) != std::string::npos;
  }
  // Linear scan over all POIs; returns null when no POI has that uid.
  const Feature* ByUid(const std::string& uid) {
    for (const Feature* p : data_->pois())
      if (p->uid == uid) return p;
    return nullptr;
  }
  // The issuing permit offices as the data set's POIs, by uid.
  std::map<std::string, const Feature*> IssuingOffices() {
    std::map<std::string, const Feature*> out;
    for (const Feature* p : data_->pois())
      if (p->category == mapdata::kIssuingCategory) out[p->uid] = p;
    return out;
  }

  // Shared by every test of the suite; built once in SetUpTestSuite and released in
  // TearDownTestSuite.
  static std::shared_ptr<mapservice::PoiIndex> poi_;
  static std::shared_ptr<mapservice::RouteIndex> route_;
  static std::shared_ptr<mapservice::CloudIndex> cloud_;
  std::shared_ptr<ZMKPoiSearch> search;
  std::shared_ptr<Answers> answers;
};
std::shared_ptr<mapservice::PoiIndex> PoiServiceTest::poi_;
std::shared_ptr<mapservice::RouteIndex> PoiServiceTest::route_;
std::shared_ptr<mapservice::CloudIndex> PoiServiceTest::cloud_;

TEST_F(PoiServiceTest, EveryPermitOfficeOnceOverAllPagesAtItsPlace) {
  const auto offices = IssuingOffices();
  ASSERT_GT(offices.size(), 10u);
  std::set<std::string> seen;
  int pages = 1;
  // pages starts at 1 and is replaced by each answer's pageNum, so the loop reads exactly as many
  // pages as the server reports.
  for (int page = 0; page < pages; ++page) {
    const auto r = City("办证", "北京市", page);
    ASSERT_TRUE(r) << page;
    ASSERT_EQ(answers->error, 0);
    ASSERT_TRUE(r->poiInfoList);
    EXPECT_EQ(r->totalPoiNum, static_cast<int>(offices.size()));
    EXPECT_EQ(r->pageIndex, page);
    pages = r->pageNum;
    // Ten results per page. For example, 23 offices give (23 + 9) / 10 = 3 pages.
    EXPECT_EQ(pages, (r->totalPoiNum + 9) / 10);
    for (const ZMKPoiInfo& p : *r->poiInfoList) {
      ASSERT_TRUE(p.uid);
      auto it = offices.find(*p.uid);
      ASSERT_NE(it, offices.end()) << p.name.value_or("?");
      // insert's second member is false for a uid already seen, which would mean one office
      // appears on two pages.
      EXPECT_TRUE(seen.insert(*p.uid).second) << *p.uid;
      EXPECT_EQ(p.name, std::optional<std::string>(it->second->name));
      EXPECT_EQ(p.phone, std::optional<std::string>(it->second->phone));
      EXPECT_EQ(p.city, std::optional<std::string>("北京市"));
      // Allows 8 map units between the listed point and the data set's point, to cover the
      // coordinate round trip.
      EXPECT_LT(MapDistance(p.pt, it->second->point), 8.0) << it->second->name;
    }
  }
  // Together with the membership check per item, this shows each office was listed exactly once.
  EXPECT_EQ(seen.size(), offices.size());
}

TEST_F(PoiServiceTest, NearbyFindsExactlyTheMatchesWithinTheRadiusNearestFirst) {
  // The subway station with the most stations within 1000 map units.
  const std::string keyword = "地铁站";
  const Feature* centre = nullptr;
  size_t most = 0;
  for (const Feature* p : data_->pois()) {
    if (p->category != keyword) continue;
    size_t n = 0;
    for (const Feature* q : data_->pois())
      if (q->category == keyword && std::hypot(q->point.x - p->point.x, q->point.y - p->point.y) <= 1000) ++n;
    // The strict comparison keeps the first station found among ties.
    if (n > most) most = n, centre = p;
  }
  ASSERT_TRUE(centre);
  // The count includes the centre itself, so at least one other station lies within the radius.
  ASSERT_GE(most, 2u);

  // The centre is sent as latitude and longitude and converted back to Mercator for the expected
  // set, so both sides measure from the same converted point.
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({centre->point.x, centre->point.y});
  ZMKNearbySearchOption o;
  o.keyword = keyword;
  // CLLocationCoordinate2D takes latitude first, which is ll.y.
  o.location = CLLocationCoordinate2D{ll.y, ll.x};
  o.radius = 1000;
  // A capacity of 50 puts every match on the first page as long as there are at most 50 of them.
  o.pageCapacity = 50;
  ASSERT_TRUE(Next(search->poiSearchNearBy(&o)));
  ASSERT_EQ(answers->error, 0);
  ASSERT_TRUE(answers->list && answers->list->poiInfoList);
  const auto& found = *answers->list->poiInfoList;

  const _zerva_vi::_VDPoint c = _zerva_vi::LLToMercator({ll.x, ll.y});
  std::vector<std::pair<double, std::string>> expected;
  for (const Feature* p : data_->pois()) {
    const double d = std::hypot(p->point.x - c.x, p->point.y - c.y);
    if (Matches(*p, keyword) && d <= 1000) expected.push_back({d, p->uid});
  }
  // stable_sort keeps data-set order among equal distances, and the exact order check below relies
  // on that.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(found.size(), expected.size());
  EXPECT_EQ(answers->list->totalPoiNum, static_cast<int>(expected.size()));
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].uid, std::optional<std::string>(expected[i].second)) << i;
  // The centre lies at distance zero from itself, so it must come first.
  EXPECT_EQ(found.front().uid, std::optional<std::string>(centre->uid));
}

TEST_F(PoiServiceTest, BoundsOverTheCbdListOnlyThePlacesInside) {
  const std::string keyword = "地铁站";
  ZMKBoundSearchOption o;
  o.keyword = keyword;
  // These coordinates are latitude first; the Mercator conversions below take longitude first.
  o.leftBottom = CLLocationCoordinate2D{39.895, 116.435};
  o.rightTop = CLLocationCoordinate2D{39.925, 116.485};
  o.pageCapacity = 50;
  ASSERT_TRUE(Next(search->poiSearchInbounds(&o)));
  ASSERT_EQ(answers->error, 0);
  ASSERT_TRUE(answers->list && answers->list->poiInfoList);

  const _zerva_vi::_VDPoint lb = _zerva_vi::LLToMercator({116.435, 39.895});
  const _zerva_vi::_VDPoint rt = _zerva_vi::LLToMercator({116.485, 39.925});
  std::set<std::string> inside;
  // The expected set uses the box with its bounds truncated to whole map units.
  for (const Feature* p : data_->pois())
    if (Matches(*p, keyword) && p->point.x >= std::trunc(lb.x) && p->point.x <= std::trunc(rt.x) &&
        p->point.y >= std::trunc(lb.y) && p->point.y <= std::trunc(rt.y))
      inside.insert(p->uid);
  ASSERT_GE(inside.size(), 2u);
  std::set<std::string> found;
  for (const ZMKPoiInfo& p : *answers->list->poiInfoList) found.insert(p.uid.value_or(""));
  EXPECT_EQ(found, inside);
  // Rules out a box so large that it holds every POI, which would make the comparison trivial.
  EXPECT_LT(inside.size(), data_->pois().size());
}

TEST_F(PoiServiceTest, AnotherCityListsBeijingWithItsCount) {
  // A city with no matches answers with no list and a city list naming where the matches are. Here
  // that is Beijing, with one count per issuing office.
  const auto r = City("办证", "上海市", 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(answers->error, 0);
  EXPECT_FALSE(r->poiInfoList);
  ASSERT_TRUE(r->cityList);
  ASSERT_EQ(r->cityList->size(), 1u);
  EXPECT_EQ((*r->cityList)[0].city, std::optional<std::string>("北京市"));
  EXPECT_EQ((*r->cityList)[0].num, static_cast<int>(IssuingOffices().size()));
}

TEST_F(PoiServiceTest, DetailOfAListedPlaceAndOfAnUnknownUid) {
  const auto r = City("办证", "北京市", 0);
  ASSERT_TRUE(r && r->poiInfoList && !r->poiInfoList->empty());
  // Uses the last entry of the first page.
  const ZMKPoiInfo listed = r->poiInfoList->back();
  const Feature* f = ByUid(listed.uid.value_or(""));
  ASSERT_TRUE(f);

  ZMKPoiDetailSearchOption o;
  o.poiUid = listed.uid;
  ASSERT_TRUE(Next(search->poiDetailSearch(&o)));
  ASSERT_TRUE(answers->detail);
  ASSERT_EQ(answers->error, 0);
  ASSERT_TRUE(answers->place);
  EXPECT_EQ(answers->place->name, f->name);
  EXPECT_EQ(answers->place->address, f->address);
  EXPECT_EQ(answers->place->phone, f->phone);
  EXPECT_EQ(answers->place->uid, f->uid);
  EXPECT_EQ(answers->place->tag, f->category);
  EXPECT_LT(MapDistance(answers->place->pt, f->point), 8.0);

  // A uid that the test expects no place for: the detail callback still runs, with error 5 and no
  // place.
  o.poiUid = "000000000000000000000000";
  ASSERT_TRUE(Next(search->poiDetailSearch(&o)));
  EXPECT_TRUE(answers->detail);
  EXPECT_EQ(answers->error, 5);
  EXPECT_FALSE(answers->place);
}

TEST_F(PoiServiceTest, EngineFailuresReachTheKindOfTheLastRequest) {
  testserver::Route broken;
  broken.status = 500;
  broken.body = "oops";
  // Every path of root kind "con" and the detail route answer 500 with a body that is not JSON, so
  // both the list request and the detail request fail.
  server.SetRootKind("con", [broken](const testserver::Request&) { return broken; });
  server.SetRoute("/sdkws/place/v2/detail", broken);

  // City returns null because the list callback carries error 5 and no list.
  ASSERT_FALSE(City("办证", "北京市", 0));
  EXPECT_FALSE(answers->detail);
  EXPECT_EQ(answers->error, 5);

  ZMKPoiDetailSearchOption o;
  o.poiUid = "0123456789abcdef01234567";
  ASSERT_TRUE(Next(search->poiDetailSearch(&o)));
  EXPECT_TRUE(answers->detail);
  EXPECT_EQ(answers->error, 5);
  EXPECT_FALSE(answers->place);
}

TEST_F(PoiServiceTest, PlaceSearchAndCloudSearchListTheSameOfficesAtTheSamePlaces) {
  std::map<std::string, CLLocationCoordinate2D> places;
  int pages = 1;
  // Gathers every listed office by name, with its coordinate, across all pages.
  for (int page = 0; page < pages; ++page) {
    const auto r = City("办证", "北京市", page);
    ASSERT_TRUE(r && r->poiInfoList);
    pages = r->pageNum;
    for (const ZMKPoiInfo& p : *r->poiInfoList) places[p.name.value_or("")] = p.pt;
  }

  auto cloud = std::make_shared<ZMKCloudSearch>();
  auto cloudAnswers = std::make_shared<CloudAnswers>();
  cloud->setDelegate(cloudAnswers);
  ZMKCloudLocalSearchInfo info;
  info.setAk(kCloudAk);
  info.setGeoTableId(mapservice::CloudIndex::kTableId);
  info.setKeyword("办证");
  info.setFilter("permit:1,1");
  info.setPageSize(50);
  ASSERT_TRUE(cloud->localSearchWithSearchInfo(&info));
  // The cloud answer goes to CloudAnswers, not Answers, so this wait counts the cloud calls
  // instead of using Next.
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return cloudAnswers->calls > 0; }, std::chrono::seconds(60)));
  ASSERT_EQ(cloudAnswers->error, 0);
  ASSERT_TRUE(cloudAnswers->list);
  std::map<std::string, CLLocationCoordinate2D> cloudPlaces;
  for (const auto& p : cloudAnswers->list->POIs())
    cloudPlaces[p->title()] = CLLocationCoordinate2D{p->latitude(), p->longitude()};
  cloud->setDelegate(nullptr);

  // Names are map keys, so equal sizes plus every name being found means the two sets of names are
  // the same.
  ASSERT_EQ(cloudPlaces.size(), places.size());
  for (const auto& [name, at] : places) {
    auto it = cloudPlaces.find(name);
    ASSERT_NE(it, cloudPlaces.end()) << name;
    // Both coordinates go back to Mercator, so the 8-unit tolerance is measured in map units.
    const _zerva_vi::_VDPoint a = _zerva_vi::LLToMercator({at.longitude, at.latitude});
    const _zerva_vi::_VDPoint b = _zerva_vi::LLToMercator({it->second.longitude, it->second.latitude});
    EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y), 8.0) << name;
  }
}

}  // namespace
