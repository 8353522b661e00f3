// The public bus line search over its bridge, with a stand-in component:
// option checks, the answer's parsing and conversion, and error routing.
#include "sdk/search/ZMKBusLineSearch.h"

#include <gtest/gtest.h>

#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"
#include "tests/sdk/search/RouteTestSupport.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace bus_line_test {

using routetest::PointGeo;
using searchfake::Fake;
using searchfake::Json;

// Records each callback's result and error in arrival order, so a test can check both how many
// answers came and what they held; `responds` says yes to every selector it is asked about.
struct Delegate : ZMKBusLineSearchDelegate {
  void onGetBusDetailResult(ZMKBusLineSearch*, const std::shared_ptr<ZMKBusLineResult>& r, int e) override {
    results.push_back(r);
    errors.push_back(e);
  }
  bool responds(Selector) const override { return true; }
  std::vector<std::shared_ptr<ZMKBusLineResult>> results;
  std::vector<int> errors;
};

// `search` and `delegate` come from `BridgeTest`, and `Answer` turns one answer text into exactly
// one delegate call, then hands back that call's pair.
class BusLineSearchTest : public searchfake::BridgeTest<ZMKBusLineSearch, Delegate> {
 protected:
  // One answer text through the bridge: (result, error).
  std::pair<std::shared_ptr<ZMKBusLineResult>, int> Answer(const std::string& text) {
    // Both vectors are emptied first so that index 0 below is the answer to this text and not to
    // an earlier post.
    delegate->results.clear();
    delegate->errors.clear();
    // The text is stored in the fake searcher under key 18 and then posted under that key, which
    // drives the search's result path without any real request.
    Fake(search->searcher())->results[18] = Json(text);
    Fake(search->searcher())->Post(18);
    EXPECT_EQ(delegate->errors.size(), 1u) << text;
    // If no callback came, the EXPECT above has already failed; returning `{nullptr, -1}` keeps
    // callers from reading an empty vector.
    if (delegate->errors.empty()) return {nullptr, -1};
    return {delegate->results[0], delegate->errors[0]};
  }
};

TEST_F(BusLineSearchTest, OptionsAreCheckedBeforeTheRequest) {
  // A default option and a null pointer are both refused before any request is made.
  ZMKBusLineSearchOption fresh;
  EXPECT_FALSE(search->busLineSearch(&fresh));
  EXPECT_FALSE(search->busLineSearch(nullptr));
  // These cases test the edges: a 16-character city and a 99-character uid are sent, while 17 and
  // 100 are refused; the Chinese city is 3 characters but 9 bytes in UTF-8.
  struct Case {
    std::string city, uid;
    bool sent;
  } cases[] = {
      {std::string(17, 'c'), "u", false},
      {"c", std::string(100, 'u'), false},
      {std::string(16, 'c'), std::string(99, 'u'), true},
      {"北京市", "abc", true},
  };
  for (const Case& c : cases) {
    ZMKBusLineSearchOption o;
    o.city = c.city;
    o.busLineUid = c.uid;
    EXPECT_EQ(search->busLineSearch(&o), c.sent) << c.city << " " << c.uid;
    // `searchType` is expected to be 6 after an accepted call and 0 after a refused one.
    EXPECT_EQ(search->searchType(), c.sent ? 6 : 0);
  }
  // The fake keeps every request it received in order, so only the two accepted cases appear here
  // and the Chinese one is second.
  const auto& sent = Fake(search->searcher())->busLines;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::make_pair(std::string("北京市"), std::string("abc")));
}

TEST_F(BusLineSearchTest, AnswersWithoutALineGiveError5) {
  // The four texts are total 0 with a line, a line without a total, a total without lines, and an
  // empty object; none of them yields a line.
  for (const char* text : {R"({"total":0,"details":[{"name":"L"}]})", R"({"details":[{"name":"L"}]})",
                           R"({"total":1})", "{}"}) {
    const auto [result, error] = Answer(text);
    EXPECT_EQ(error, 5) << text;
    EXPECT_FALSE(result) << text;
  }
  delegate->errors.clear();
  delegate->results.clear();
  // Called directly, both text that is not JSON and a missing text report error 5.
  search->onGetBusLineDetail(std::string("not json"));
  search->onGetBusLineDetail(std::nullopt);
  EXPECT_EQ(delegate->errors, std::vector<int>({5, 5}));
  // Engine errors reach the delegate only once a request went out.
  delegate->errors.clear();
  delegate->results.clear();
  Fake(search->searcher())->Post(18, 3);
  EXPECT_TRUE(delegate->errors.empty());
  ZMKBusLineSearchOption o;
  o.city = "c";
  o.busLineUid = "u";
  ASSERT_TRUE(search->busLineSearch(&o));
  // After an accepted request, the same post with a second argument of 3 gives a single callback
  // with error 5 and no result.
  Fake(search->searcher())->Post(18, 3);
  ASSERT_EQ(delegate->errors.size(), 1u);
  EXPECT_EQ(delegate->errors.back(), 5);
  EXPECT_FALSE(delegate->results.back());
}

TEST_F(BusLineSearchTest, TheFirstLineBecomesTheResult) {
  // A geo string for the Mercator point (12958000, 4825000), built by the route test helper and
  // placed on the first station.
  const std::string a = PointGeo(12958000, 4825000);
  const auto [result, error] =
      Answer(R"({"total":2,"details":[{"name":"L1","uid":"u1","starttime":"05:30","endtime":"23:00",
        "ismonticket":true,"geo":"garbage","stations":[{"name":"S1","uid":"s1","geo":")" +
             a + R"("},{"name":"S2"}]},{"name":"L2"}]})");
  ASSERT_EQ(error, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->busLineName, std::optional<std::string>("L1"));
  EXPECT_EQ(result->uid, std::optional<std::string>("u1"));
  EXPECT_EQ(result->startTime, std::optional<std::string>("05:30"));
  EXPECT_EQ(result->endTime, std::optional<std::string>("23:00"));
  // The answer has no company, and the result holds an empty string rather than no value.
  EXPECT_EQ(result->busCompany, std::optional<std::string>(""));
  // A JSON `true` for "ismonticket" becomes 1.
  EXPECT_EQ(result->isMonTicket, 1);
  ASSERT_EQ(result->busStations->size(), 2u);
  const ZMKBusStation& s1 = *(*result->busStations)[0];
  EXPECT_EQ(s1.title, std::optional<std::string>("S1"));
  EXPECT_EQ(s1.uid, std::optional<std::string>("s1"));
  EXPECT_DOUBLE_EQ(s1.location.latitude, RouteCoordinate(ZMPoint{12958000, 4825000}).latitude);
  // A station without "geo" stands at the coordinate of (0, 0).
  EXPECT_DOUBLE_EQ((*result->busStations)[1]->location.latitude, RouteCoordinate(ZMPoint{0, 0}).latitude);
  // The line's unreadable "geo" still yields one step, which simply has no points.
  ASSERT_EQ(result->busSteps->size(), 1u);
  EXPECT_EQ((*result->busSteps)[0]->pointsCount(), 0);

  // No stations: an empty list.
  const auto [bare, e2] = Answer(R"({"total":1,"details":[{"name":"L"}]})");
  ASSERT_EQ(e2, 0);
  // A line without "stations" gives an empty list, not a null one, so `busStations` can be
  // dereferenced.
  EXPECT_TRUE(bare->busStations->empty());
  EXPECT_EQ(bare->busCompany, std::optional<std::string>(""));
}

TEST_F(BusLineSearchTest, ParsingFillsDefaultsForMissingKeys) {
  ZMBusLine line;
  EXPECT_FALSE(ZMSerail::parseBusLineDetailResult(std::string(), &line));
  EXPECT_FALSE(ZMSerail::parseBusLineDetailResult(std::nullopt, &line));
  // Both failed parses leave `total` at -1.
  EXPECT_EQ(line.total, -1);
  ASSERT_TRUE(ZMSerail::parseBusLineDetailResult(R"({"details":[{"name":"L"}]})", &line));
  // Missing "total" and "count" read as 0, and a missing price, ticket flag and company read as 0,
  // false and "".
  EXPECT_EQ(line.total, 0);
  EXPECT_EQ(line.count, 0);
  ASSERT_EQ(line.content.size(), 1u);
  EXPECT_EQ(line.content[0].maxPrice, 0);
  EXPECT_FALSE(line.content[0].isMonTicket);
  EXPECT_EQ(line.content[0].company, "");
  // `cityInfo` is filled even though this answer has no "current_city".
  ASSERT_TRUE(line.cityInfo);
  ZMBusLine withCity;
  ASSERT_TRUE(ZMSerail::parseBusLineDetailResult(R"({"current_city":{"code":131}})", &withCity));
  // The city "code" goes into `iCityID`, and the missing name becomes "" rather than no value.
  EXPECT_EQ(withCity.cityInfo->iCityID, 131);
  EXPECT_EQ(withCity.cityInfo->cityName, std::optional<std::string>(""));
}

}  // namespace bus_line_test
