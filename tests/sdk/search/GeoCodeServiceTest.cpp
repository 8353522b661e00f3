// Geocoding end to end: ZMKGeoCodeSearch -> Searcher -> the real search
// component -> the local map service's geocoding routes on the loopback
// server, and back through engine message 2000 to the delegate.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "sdk/search/ZMKGeoCodeSearch.h"
#include "tests/sdk/search/SearchServiceFixture.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"

namespace {

using _zerva_framework::CSearchControl;
using _zerva_vi::CVString;
using mapdata::Feature;

// Records whatever either callback brings. `calls` counts both kinds together. `error` starts at
// -1, so a delegate that was never called cannot be taken for a success, which reports 0.
struct Delegate : ZMKGeoCodeSearchDelegate {
  void onGetGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKGeoCodeResult>& r, int e) override {
    ++calls;
    geo = r;
    error = e;
  }
  void onGetReverseGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKReverseGeoCodeResult>& r,
                                 int e) override {
    ++calls;
    rev = r;
    error = e;
  }
  // Answers true for any selector it is asked about.
  bool responds(Selector) const override { return true; }
  int calls = 0;
  int error = -1;
  std::shared_ptr<ZMKGeoCodeResult> geo;
  std::shared_ptr<ZMKReverseGeoCodeResult> rev;
};

class GeoCodeServiceTest : public searchservice::SearchServiceTest {
 protected:
  static void SetUpTestSuite() {
    SearchServiceTest::SetUpTestSuite();
    // The index is built only when the data loads. SetUp asserts on it, so every test fails at
    // once instead of running with no data.
    if (LoadData(false)) index_ = std::make_shared<mapservice::GeocodeIndex>(*data_);
  }
  static void TearDownTestSuite() {
    index_.reset();
    SearchServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    ASSERT_TRUE(index_);
    SearchServiceTest::SetUp();
    PlatformSettings s = Settings::Get();
    // All three hosts point at the loopback server before the routes are mounted and the
    // components are started.
    s.mapServiceHost = server.Url("");
    s.placeApiHost = server.Url("");
    s.suggestionHost = server.Url("");
    Settings::Set(s);
    mapservice::MountGeocodeRoutes(server, index_);

    ASSERT_NO_FATAL_FAILURE(StartComponents());
    // Taken after the components start, so the client count checked at the end of a test covers
    // only the clients its own searches add.
    inUseBefore_ = _zerva_framework::CVHttpClientPool::GetInstance()->GetInUseCount();
  }

  // One forward geocode sent on a search of its own.
  struct Sent {
    // Holding the search keeps its request alive; dropping it is how a test abandons a request.
    std::shared_ptr<ZMKGeoCodeSearch> search;
    std::shared_ptr<Delegate> d;
  };
  // Uses EXPECT rather than ASSERT because it returns a value. The caller still gets the pair when
  // geoCode refuses the request.
  static Sent Send(const std::string& address, const std::string& city = "北京市") {
    Sent sent{std::make_shared<ZMKGeoCodeSearch>(), std::make_shared<Delegate>()};
    sent.search->setDelegate(sent.d);
    ZMKGeoCodeSearchOption o;
    o.address = address;
    o.city = city;
    EXPECT_TRUE(sent.search->geoCode(&o)) << address;
    return sent;
  }
  // ... and its answer.
  static Delegate Geocode(const std::string& address, const std::string& city = "北京市") {
    // The search lives until the first answer arrives and is dropped on return; the delegate is
    // handed back by copy.
    const Sent sent = Send(address, city);
    EXPECT_TRUE(Wait(*sent.d, 1)) << address;
    return *sent.d;
  }
  static Delegate Reverse(double latitude, double longitude) {
    auto search = std::make_shared<ZMKGeoCodeSearch>();
    auto d = std::make_shared<Delegate>();
    search->setDelegate(d);
    ZMKReverseGeoCodeOption o;
    o.reverseGeoPoint = CLLocationCoordinate2D{latitude, longitude};
    EXPECT_TRUE(search->reverseGeoCode(&o));
    EXPECT_TRUE(Wait(*d, 1));
    return *d;
  }

  static std::shared_ptr<mapservice::GeocodeIndex> index_;
  int inUseBefore_ = 0;
};
std::shared_ptr<mapservice::GeocodeIndex> GeoCodeServiceTest::index_;

TEST_F(GeoCodeServiceTest, AnAddressLandsOnItsMarkInTheTiles) {
  const Delegate d = Geocode("天安门");
  ASSERT_EQ(d.error, 0);
  ASSERT_TRUE(d.geo);
  const auto requests = server.RequestsFor("/");
  ASSERT_EQ(requests.size(), 1u);
  const std::string& target = requests[0].target;
  // The target must start with the geocode query and the city sent, percent-encoded, and must
  // carry the address as the wd parameter further on.
  EXPECT_EQ(target.rfind("/?qt=gc&cn=%E5%8C%97%E4%BA%AC%E5%B8%82", 0), 0u) << target;
  EXPECT_NE(target.find("&wd=%E5%A4%A9%E5%AE%89%E9%97%A8"), std::string::npos) << target;

  const Feature* tam = Poi("天安门");
  ASSERT_NE(tam, nullptr);
  // The answer must fall within 8, by MapDistance, of the place's point in the tile data.
  EXPECT_LT(MapDistance(d.geo->location, tam->point), 8.0);
  _zerva_vi::_VDPoint zv{0, 0};
  // The conversion returns 1 on success. The converted tile point must then match the reported
  // location within 5e-5 in each axis.
  ASSERT_EQ(_zerva_vi::Gcj02LLToZv09LL({tam->lon, tam->lat}, &zv), 1);
  EXPECT_NEAR(d.geo->location.longitude, zv.x, 5e-5);
  EXPECT_NEAR(d.geo->location.latitude, zv.y, 5e-5);
  EXPECT_EQ(d.geo->address, std::optional<std::string>(tam->address));
}

TEST_F(GeoCodeServiceTest, EveryDistrictAndUniquePlaceNameIsFoundAndAnUnknownOneIsNot) {
  std::map<std::string, int> seen;
  // Counts each name so that names held by two or more places are left out below, since either
  // point could answer. Districts are kept whatever their names.
  for (const Feature* p : data_->pois()) ++seen[p->name];
  std::vector<std::pair<std::string, mapdata::MapPoint>> places;
  for (const Feature* d : data_->ofClass("district")) places.push_back({d->name, d->point});
  for (const Feature* p : data_->pois())
    if (seen[p->name] == 1 && !p->name.empty()) places.push_back({p->name, p->point});
  // More than ten places keeps the loop from passing on a nearly empty dataset.
  ASSERT_GT(places.size(), 10u);
  for (const auto& place : places) {
    const Delegate d = Geocode(place.first);
    ASSERT_EQ(d.error, 0) << place.first;
    ASSERT_TRUE(d.geo);
    EXPECT_LT(MapDistance(d.geo->location, place.second), 8.0) << place.first;
  }
  const Delegate unknown = Geocode("没有这个地方的名字");
  // An unknown name ends with error 5 and no result at all.
  EXPECT_EQ(unknown.error, 5);
  EXPECT_FALSE(unknown.geo);
}

TEST_F(GeoCodeServiceTest, EachPlaceReverseGeocodesToItsDistrictWithItselfFirst) {
  // Each POI is reverse geocoded at its own point and must come back first in the list, with its
  // own district and the city.
  for (const Feature* p : data_->pois()) {
    SCOPED_TRACE(p->name);
    const CLLocationCoordinate2D at = Degrees(p->point);
    const Delegate d = Reverse(at.latitude, at.longitude);
    ASSERT_EQ(d.error, 0);
    ASSERT_TRUE(d.rev);
    EXPECT_EQ(d.rev->addressDetail->district, std::optional<std::string>(p->district));
    EXPECT_EQ(d.rev->addressDetail->city, std::optional<std::string>("北京市"));
    ASSERT_TRUE(d.rev->poiList);
    ASSERT_FALSE(d.rev->poiList->empty());
    const ZMKPoiInfo& first = d.rev->poiList->front();
    EXPECT_EQ(first.name, std::optional<std::string>(p->name));
    EXPECT_LT(MapDistance(first.pt, p->point), 8.0);
    EXPECT_EQ(first.city, std::optional<std::string>("北京市"));
  }
  // A point outside the loaded data gets error 5 and no result.
  const Delegate shanghai = Reverse(31.2304, 121.4737);
  EXPECT_EQ(shanghai.error, 5);
  EXPECT_FALSE(shanghai.rev);
}

TEST_F(GeoCodeServiceTest, ASearchMadeAsAnotherGoesGetsOnlyItsOwnAnswer) {
  // The app's way: the old search dropped and a new one made in the same
  // main-loop turn, the old one's "not found" queued or still on the wire.
  // The new component may well take the old one's memory.
  const Feature* tam = Poi("天安门");
  ASSERT_NE(tam, nullptr);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Sent old = Send("没有这个地方的名字");
    // On even rounds the old search is dropped only once its answer waits in the main loop. On odd
    // rounds it is dropped at once, while its request may still be out, so both timings are
    // covered.
    if (round % 2 == 0) {
      // Until its answer waits in the main loop, undelivered.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (RunLoop::Main().PendingTasks() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The 60-second limit turns a hang into this failure.
      ASSERT_GT(RunLoop::Main().PendingTasks(), 0u);
    }
    old.search.reset();

    const Sent next = Send("天安门");
    ASSERT_TRUE(Wait(*next.d, 1));
    EXPECT_EQ(next.d->error, 0);
    ASSERT_TRUE(next.d->geo);
    EXPECT_LT(MapDistance(next.d->geo->location, tam->point), 8.0);
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    // The drain above runs any late message of the old search. Only after it do the counts show
    // that the new delegate heard exactly one answer and the old delegate none.
    EXPECT_EQ(next.d->calls, 1);
    EXPECT_EQ(old.d->calls, 0);
  }
}

TEST_F(GeoCodeServiceTest, ReplacedSearchesLeaveOneComponentAndItsClients) {
  // As the app does: a new search per request, the delegate set and never
  // cleared, the old search dropped when the new one takes its place.
  auto d = std::make_shared<Delegate>();
  std::shared_ptr<ZMKGeoCodeSearch> search;
  for (int i = 0; i < 50; ++i) {
    search = std::make_shared<ZMKGeoCodeSearch>();
    search->setDelegate(d);
    ZMKGeoCodeSearchOption o;
    o.address = "天安门";
    o.city = "北京市";
    ASSERT_TRUE(search->geoCode(&o));
    // One delegate serves all 50 searches, so its count grows by one per round: round i waits for
    // i + 1 answers.
    ASSERT_TRUE(Wait(*d, i + 1));
    ASSERT_EQ(d->error, 0);
  }
  // Fifty replacements must leave one live search component, one engine user, and four more pooled
  // clients than before the test.
  EXPECT_EQ(CSearchControl::LiveCount(), 1);
  EXPECT_EQ(ZMSearchEngine::UserCount(), 1u);
  using _zerva_framework::CVHttpClientPool;
  EXPECT_EQ(CVHttpClientPool::GetInstance()->GetInUseCount() - inUseBefore_, 4);
  search.reset();
  // Dropping the last search frees the component.
  EXPECT_EQ(CSearchControl::LiveCount(), 0);
  // The pool may go with its last client: ask the current one.
  EXPECT_EQ(CVHttpClientPool::GetInstance()->GetInUseCount() - inUseBefore_, 0);
}

}  // namespace
