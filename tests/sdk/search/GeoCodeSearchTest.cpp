// The public geocoding search over its bridge, with a stand-in component:
// option checks, answer conversion, error routing and the search object's
// registration and life.
#include "sdk/search/ZMKGeoCodeSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/map/core/geometry/CoordSystems.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace {

using searchfake::FakeSearch;
using searchfake::Json;

// Records each geocode or reverse callback with its kind, then runs `then` if set, so a test can
// act from inside the callback.
struct Delegate : ZMKGeoCodeSearchDelegate {
  struct Call {
    bool reverse;
    int error;
    std::shared_ptr<ZMKGeoCodeResult> geo;
    std::shared_ptr<ZMKReverseGeoCodeResult> rev;
  };
  void onGetGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKGeoCodeResult>& r, int e) override {
    calls.push_back({false, e, r, nullptr});
    if (then) then();
  }
  void onGetReverseGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKReverseGeoCodeResult>& r,
                                 int e) override {
    calls.push_back({true, e, nullptr, r});
    if (then) then();
  }
  bool responds(Selector) const override { return true; }
  std::vector<Call> calls;
  std::function<void()> then;
};

class GeoCodeSearchTest : public searchfake::BridgeTest<ZMKGeoCodeSearch, Delegate> {};

TEST_F(GeoCodeSearchTest, OptionsAreCheckedBeforeAnythingIsSent) {
  ZMKGeoCodeSearchOption fresh;
  ZMKGeoCodeSearchOption noCity;
  noCity.address = "天安门";
  // A city of `std::nullopt` is refused, whereas the default city in `emptyCity` below is accepted
  // and sent empty.
  noCity.city = std::nullopt;
  ZMKGeoCodeSearchOption noAddress;
  noAddress.address = std::nullopt;
  noAddress.city = "北京市";
  const ZMKGeoCodeSearchOption* refused[] = {nullptr, &fresh, &noCity, &noAddress};
  for (const ZMKGeoCodeSearchOption* o : refused) {
    EXPECT_FALSE(search->geoCode(o));
    // A refused option leaves `searchType` at `kNone`.
    EXPECT_EQ(search->searchType(), ZMKGeoCodeSearch::kNone);
  }
  EXPECT_FALSE(search->reverseGeoCode(nullptr));
  EXPECT_TRUE(fake()->geocodes.empty());

  ZMKGeoCodeSearchOption emptyCity;
  emptyCity.address = "天安门";
  EXPECT_TRUE(search->geoCode(&emptyCity));
  EXPECT_EQ(search->searchType(), ZMKGeoCodeSearch::kGeoCode);
  ASSERT_EQ(fake()->geocodes.size(), 1u);
  EXPECT_TRUE(fake()->geocodes[0].second.IsEmpty());

  // Refused by the component: no, with the kind already recorded.
  FakeSearch::answer = 0;
  ZMKReverseGeoCodeOption origin;
  EXPECT_FALSE(search->reverseGeoCode(&origin));
  EXPECT_EQ(search->searchType(), ZMKGeoCodeSearch::kReverseGeoCode);
  ASSERT_EQ(fake()->reverse.size(), 1u);
  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator({0, 0});
  // The default point (0, 0) is converted to Mercator and truncated to int before it is sent.
  EXPECT_EQ(fake()->reverse[0].x, static_cast<int>(mc.x));
  EXPECT_EQ(fake()->reverse[0].y, static_cast<int>(mc.y));
}

TEST_F(GeoCodeSearchTest, APositionOffTheWorldIsRefusedUnsent) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    double latitude, longitude;
    bool sent;
  };
  // NaN, infinite and out-of-range latitudes or longitudes are refused before sending, while the
  // exact bounds ±90 and ±180 are accepted.
  const Case cases[] = {
      {nan, 116.4, false},    {39.9, nan, false},    {inf, 116.4, false},   {39.9, -inf, false},
      {39.9, 180.001, false}, {-90.5, 116.4, false}, {1e300, 1e300, false}, {39.9, -1e12, false},
      {90, 180, true},        {-90, -180, true},     {39.9, 116.4, true},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    ZMKReverseGeoCodeOption o;
    o.reverseGeoPoint = CLLocationCoordinate2D{c.latitude, c.longitude};
    EXPECT_EQ(search->reverseGeoCode(&o), c.sent) << c.latitude << "," << c.longitude;
    if (c.sent) ++sent;
    EXPECT_EQ(fake()->reverse.size(), sent) << c.latitude << "," << c.longitude;
    // `searchType` stays `kNone` until the first accepted case, then stays `kReverseGeoCode`.
    EXPECT_EQ(search->searchType(), sent ? ZMKGeoCodeSearch::kReverseGeoCode : ZMKGeoCodeSearch::kNone);
  }
  // The bridge itself takes no map point that an int cannot hold.
  Searcher& bridge = search->searcher();
  // A NaN, 3e9 (above 2147483647) or -2147483649 (below INT_MIN) cannot be held in an int, so the
  // bridge refuses them.
  for (ZMPoint p : {ZMPoint{nan, 0}, ZMPoint{0, nan}, ZMPoint{3e9, 0}, ZMPoint{0, -2147483649.0}})
    EXPECT_FALSE(bridge.reverseGEOCodingSearch(p)) << p.x << "," << p.y;
  // Truncation toward zero turns 2147483647.9 into INT_MAX and -2147483648.9 into INT_MIN, so both
  // are accepted.
  EXPECT_TRUE(bridge.reverseGEOCodingSearch(ZMPoint{2147483647.9, -2147483648.9}));
  ASSERT_EQ(fake()->reverse.size(), sent + 1);
  EXPECT_EQ(fake()->reverse.back().x, 2147483647);
  EXPECT_EQ(fake()->reverse.back().y, -2147483647 - 1);
}

TEST_F(GeoCodeSearchTest, AGeocodeAnswerBecomesALocationInDegrees) {
  // The x and y strings are read as Mercator doubles, and the location takes latitude from the
  // converted y and longitude from the converted x.
  fake()->results[35] = Json(R"({"error":0,"addr":"东长安街","city":"北京市","x":"12958162.5","y":"4825923.5"})");
  fake()->Post(35);
  ASSERT_EQ(delegate->calls.size(), 1u);
  ASSERT_TRUE(delegate->calls[0].geo);
  EXPECT_EQ(delegate->calls[0].error, 0);
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({12958162.5, 4825923.5});
  EXPECT_DOUBLE_EQ(delegate->calls[0].geo->location.latitude, ll.y);
  EXPECT_DOUBLE_EQ(delegate->calls[0].geo->location.longitude, ll.x);
  EXPECT_EQ(delegate->calls[0].geo->address, std::optional<std::string>("东长安街"));

  fake()->results[35] = Json(R"({"error":3})");
  fake()->Post(35);
  ASSERT_EQ(delegate->calls.size(), 2u);
  EXPECT_FALSE(delegate->calls[1].geo);
  // An answer with "error" 3 reaches the delegate as error 5 with no result.
  EXPECT_EQ(delegate->calls[1].error, 5);
}

TEST_F(GeoCodeSearchTest, EngineErrorsGoToTheLastRequestKindOnly) {
  fake()->Post(35, 2);  // before any request: ignored
  EXPECT_TRUE(delegate->calls.empty());
  ZMKGeoCodeSearchOption o;
  o.address = "天安门";
  o.city = "北京市";
  ASSERT_TRUE(search->geoCode(&o));
  ZMKReverseGeoCodeOption r;
  r.reverseGeoPoint = CLLocationCoordinate2D{39.9, 116.4};
  ASSERT_TRUE(search->reverseGeoCode(&r));
  // The engine error on key 44 goes to the reverse callback, the kind of the last request, with
  // error 5 and no result.
  fake()->Post(44, 2);
  fake()->results[35] = Json(R"({"error":0,"x":"1","y":"2"})");
  // A geocode answer posted after that still arrives as a geocode with error 0.
  fake()->Post(35);
  ASSERT_EQ(delegate->calls.size(), 2u);
  EXPECT_TRUE(delegate->calls[0].reverse);
  EXPECT_EQ(delegate->calls[0].error, 5);
  EXPECT_FALSE(delegate->calls[0].rev);
  EXPECT_FALSE(delegate->calls[1].reverse);
  EXPECT_EQ(delegate->calls[1].error, 0);
}

TEST_F(GeoCodeSearchTest, AReverseAnswerListsItsPlacesInOrderWithTheAnswersCity) {
  // Each nearby place gets the city from "addr_detail" and no uid; only the first of the
  // comma-separated phones is kept, and a missing tel gives no phone.
  fake()->results[44] = Json(R"({"result_type":44,"address":"北京市东城区","point":{"x":12958162,"y":4825923},
    "addr_detail":{"city":"北京市","district":"东城区","street":"东长安街","street_number":"1号","province":"北京市"},
    "surround_poi":[{"name":"p1","tel":"010-1,010-2","zip":"100010","point":{"x":12958100,"y":4825900}},
                    {"name":"p2"},{"name":"p3","addr":"a3"}]})");
  fake()->Post(44);
  ASSERT_EQ(delegate->calls.size(), 1u);
  const auto& r = delegate->calls[0].rev;
  ASSERT_TRUE(r);
  EXPECT_EQ(delegate->calls[0].error, 0);
  EXPECT_EQ(r->addressDetail->district, std::optional<std::string>("东城区"));
  EXPECT_EQ(r->addressDetail->city, std::optional<std::string>("北京市"));
  EXPECT_EQ(r->addressDetail->streetNumber, std::optional<std::string>("1号"));
  ASSERT_TRUE(r->poiList);
  ASSERT_EQ(r->poiList->size(), 3u);
  const char* names[] = {"p1", "p2", "p3"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*r->poiList)[i].name, std::optional<std::string>(names[i]));
    EXPECT_EQ((*r->poiList)[i].city, std::optional<std::string>("北京市"));
    EXPECT_FALSE((*r->poiList)[i].uid);
  }
  EXPECT_EQ((*r->poiList)[0].phone, std::optional<std::string>("010-1"));
  EXPECT_FALSE((*r->poiList)[1].phone);
  EXPECT_EQ((*r->poiList)[0].postcode, std::optional<std::string>("100010"));
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({12958100, 4825900});
  EXPECT_DOUBLE_EQ((*r->poiList)[0].pt.latitude, ll.y);
  EXPECT_DOUBLE_EQ((*r->poiList)[0].pt.longitude, ll.x);
}

TEST_F(GeoCodeSearchTest, OnlyASearchWithADelegateHearsItsAnswers) {
  // Clearing the delegate removes the search's registration, so the answer reaches no one.
  search->setDelegate(nullptr);
  fake()->results[35] = Json(R"({"error":0,"x":"1","y":"2"})");
  fake()->Post(35);
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_EQ(search->searcher().observerCount(), 0u);
  // Setting one twice or replacing it keeps a single registration.
  auto other = std::make_shared<Delegate>();
  search->setDelegate(delegate);
  search->setDelegate(delegate);
  search->setDelegate(other);
  EXPECT_EQ(search->searcher().observerCount(), 1u);
  fake()->Post(35);
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_EQ(other->calls.size(), 1u);
}

TEST_F(GeoCodeSearchTest, ASearchReleasedFromItsOwnCallbackOrWithARequestInFlightEndsCleanly) {
  // The caller drops its search from inside the delegate callback.
  fake()->results[35] = Json(R"({"error":0,"x":"1","y":"2"})");
  // The search is dropped inside the delegate callback, yet the call still completes and no fake
  // search is left alive.
  delegate->then = [&] { search.reset(); };
  FakeSearch* f = fake();
  f->Post(35);
  EXPECT_EQ(delegate->calls.size(), 1u);
  EXPECT_FALSE(search);
  EXPECT_EQ(FakeSearch::live, 0);

  // Released with a request in flight: the late message reaches nobody.
  search = std::make_shared<ZMKGeoCodeSearch>();
  delegate->then = nullptr;
  search->setDelegate(delegate);
  ZMKGeoCodeSearchOption o;
  o.address = "天安门";
  ASSERT_TRUE(search->geoCode(&o));
  // The in-flight fake's address is kept so that messages can still be posted to it after the
  // search is gone.
  void* inFlight = fake();
  ZMKGeoCodeSearch keep;  // keeps the result observer alive
  search.reset();
  // After the reset, `FakeSearch::live` still counts 1.
  EXPECT_EQ(FakeSearch::live, 1);
  FakeSearch::PostFor(inFlight, 35);
  FakeSearch::PostFor(inFlight, 35, 2);
  // Neither the late answer nor the late engine error adds a call to the delegate.
  EXPECT_EQ(delegate->calls.size(), 1u);
}

}  // namespace
