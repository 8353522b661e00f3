// The public share-link search over its bridge, with a recording stand-in
// component: the option checks, what the component gets, and which delegate
// method an answer or an error reaches.
#include "sdk/search/ZMKShareURLSearch.h"

#include <gtest/gtest.h>

#include "engine/map/core/geometry/CoordSystems.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace share_test {

using searchfake::FakeSearch;
using searchfake::Json;

// Each callback is recorded with which method ran (location or place), the error, and the url,
// which is nullopt when no result object came. With poiOnly set, responds() answers only for the
// place callback.
struct ShareDelegate : ZMKShareURLSearchDelegate {
  struct Call {
    bool location;
    int error;
    std::optional<std::string> url;  // nullopt: no result object
  };
  void onGetPoiDetailShareURLResult(ZMKShareURLSearch*, const std::shared_ptr<ZMKShareURLResult>& r,
                                    int e) override {
    calls.push_back({false, e, r ? r->url : std::nullopt});
  }
  void onGetLocationShareURLResult(ZMKShareURLSearch*, const std::shared_ptr<ZMKShareURLResult>& r,
                                   int e) override {
    calls.push_back({true, e, r ? r->url : std::nullopt});
  }
  bool responds(Selector s) const override { return !poiOnly || s == kOnGetPoiDetailShareURLResult; }
  bool poiOnly = false;
  std::vector<Call> calls;
};

class ShareURLSearchTest : public searchfake::BridgeTest<ZMKShareURLSearch, ShareDelegate> {
 protected:
  // Presets type 500's bundle and posts it, so each call is one answer from the component.
  void Answer(const char* json) {
    fake()->results[500] = Json(json);
    fake()->Post(500);
  }
};

// A null option, or one with an absent required field, is rejected before it reaches the component
// and leaves searchType as it was. The count stays 0 before any accepted request, and
// kPoiDetailShare after one.
TEST_F(ShareURLSearchTest, OptionsAreCheckedAndPassedOn) {
  EXPECT_FALSE(search->requestPoiDetailShareURL(nullptr));
  ZMKPoiDetailShareURLOption noUid;
  noUid.uid = std::nullopt;
  EXPECT_FALSE(search->requestPoiDetailShareURL(&noUid));
  EXPECT_EQ(search->searchType(), 0);

  // A fresh option's uid is "", which is sent.
  ZMKPoiDetailShareURLOption fresh;
  EXPECT_TRUE(search->requestPoiDetailShareURL(&fresh));
  EXPECT_EQ(search->searchType(), ZMKShareURLSearch::kPoiDetailShare);
  EXPECT_EQ(fake()->poiShares, (std::vector<std::string>{""}));

  ZMKLocationShareURLOption noName;
  noName.name = std::nullopt;
  ZMKLocationShareURLOption noSnippet;
  noSnippet.snippet = std::nullopt;
  EXPECT_FALSE(search->requestLocationShareURL(nullptr));
  EXPECT_FALSE(search->requestLocationShareURL(&noName));
  EXPECT_FALSE(search->requestLocationShareURL(&noSnippet));
  EXPECT_EQ(search->searchType(), ZMKShareURLSearch::kPoiDetailShare);
  EXPECT_TRUE(fake()->locationShares.empty());

  ZMKLocationShareURLOption origin;  // (0, 0), empty texts
  EXPECT_TRUE(search->requestLocationShareURL(&origin));
  ZMKLocationShareURLOption tam;
  tam.name = "天安门";
  tam.snippet = "东长安街";
  tam.location = CLLocationCoordinate2D{39.9087, 116.3975};
  FakeSearch::answer = 0;
  // A refusal by the component still switches the kind to location and records the request, so
  // locationShares holds 2 entries.
  EXPECT_FALSE(search->requestLocationShareURL(&tam));  // refused, kind kept
  EXPECT_EQ(search->searchType(), ZMKShareURLSearch::kLocationShare);
  ASSERT_EQ(fake()->locationShares.size(), 2u);
  const _zerva_vi::_VDPoint zero = _zerva_vi::LLToMercator({0, 0});
  EXPECT_DOUBLE_EQ(fake()->locationShares[0].x, zero.x);
  EXPECT_DOUBLE_EQ(fake()->locationShares[0].y, zero.y);
  EXPECT_EQ(fake()->locationShares[0].name, "");
  // CLLocationCoordinate2D is given as {latitude, longitude}, while LLToMercator takes {longitude,
  // latitude}. This expected point swaps the two to match what the component gets.
  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator({116.3975, 39.9087});
  EXPECT_DOUBLE_EQ(fake()->locationShares[1].x, mc.x);
  EXPECT_DOUBLE_EQ(fake()->locationShares[1].y, mc.y);
  EXPECT_EQ(fake()->locationShares[1].name, "天安门");
  EXPECT_EQ(fake()->locationShares[1].address, "东长安街");
}

// Answers and errors before any request reach nobody. After a request, an empty url, a missing
// url, and an engine error (3) each reach the delegate as error 5 with no result. Every answer
// goes to the method of the latest request kind.
TEST_F(ShareURLSearchTest, AnswersAndErrorsGoToTheLatestRequestKind) {
  Answer(R"({"url":"http://x/u/1"})");  // before any request: nobody
  fake()->Post(500, 3);
  EXPECT_TRUE(delegate->calls.empty());

  ZMKPoiDetailShareURLOption poi;
  poi.uid = "abc";
  ASSERT_TRUE(search->requestPoiDetailShareURL(&poi));
  Answer(R"({"url":"http://x/u/2"})");
  Answer(R"({"url":""})");
  Answer(R"({"result_type":500})");
  fake()->Post(500, 3);  // an engine error ends the wait too
  ZMKLocationShareURLOption loc;
  ASSERT_TRUE(search->requestLocationShareURL(&loc));
  // The place's answer arriving after the location request goes to the location method.
  Answer(R"({"url":"http://x/u/3"})");
  fake()->Post(500, 2);

  const std::vector<ShareDelegate::Call> expected = {
      {false, 0, std::string("http://x/u/2")}, {false, 5, std::nullopt}, {false, 5, std::nullopt},
      {false, 5, std::nullopt},                {true, 0, std::string("http://x/u/3")}, {true, 5, std::nullopt}};
  ASSERT_EQ(delegate->calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delegate->calls[i].location, expected[i].location);
    EXPECT_EQ(delegate->calls[i].error, expected[i].error);
    EXPECT_EQ(delegate->calls[i].url, expected[i].url);
  }

  // A delegate of place links only hears nothing of location links.
  delegate->poiOnly = true;
  delegate->calls.clear();
  Answer(R"({"url":"http://x/u/4"})");
  fake()->Post(500, 2);
  EXPECT_TRUE(delegate->calls.empty());
}

// The test's own reference is dropped first. The search alone keeps the delegate alive and calls
// it, until setDelegate(nullptr) releases it and leaves the bridge with no observer.
TEST_F(ShareURLSearchTest, TheDelegateIsHeldUntilCleared) {
  std::weak_ptr<ShareDelegate> weak = delegate;
  delegate.reset();
  ASSERT_FALSE(weak.expired());
  ZMKPoiDetailShareURLOption poi;
  ASSERT_TRUE(search->requestPoiDetailShareURL(&poi));
  Answer(R"({"url":"http://x/u/5"})");
  EXPECT_EQ(weak.lock()->calls.size(), 1u);
  search->setDelegate(nullptr);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(search->searcher().observerCount(), 0u);
}

}  // namespace share_test
