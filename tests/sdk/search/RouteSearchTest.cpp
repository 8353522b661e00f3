// The public route search over its bridge, with a stand-in component: the
// search object's policies, registration and error routing, the transit
// request's checks and bundle, the way-point node text, the transit answer's
// parsing, conversion and writing back.
#include "sdk/search/ZMKRouteSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"
#include "tests/sdk/search/RouteTestSupport.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using routetest::K;
using routetest::PointGeo;
using routetest::Q;
using routetest::Text;
using searchfake::FakeSearch;
using searchfake::Json;

// Geometry text of a map-unit line.
std::string LineGeo(const std::vector<ZMPoint>& pts) {
  // Each point is scaled by 100 and truncated to int before encoding, so 12958000.5 becomes
  // 1295800050; the conversion test allows for this with a tolerance of 1.0 when it reads the
  // points back.
  _zerva_vi::CComplexPt g;
  g.SetType(2);
  _zerva_vi::CVArray<_zerva_vi::_VPoint> part;
  // Bounds start at the int extremes so the first point sets both corners; each later point widens
  // them by min and max per axis.
  _zerva_vi::_VPoint lo{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  _zerva_vi::_VPoint hi{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
  for (const ZMPoint& m : pts) {
    _zerva_vi::_VPoint p{static_cast<int>(m.x * 100), static_cast<int>(m.y * 100)};
    part.Add(p);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  g.AddPart(&part);
  g.SetBound(lo, hi);
  CVString text;
  // A length of zero or below from EncodeString means no text was produced; it is flagged here,
  // but the text is still returned.
  EXPECT_GT(g.EncodeString(&text), 0);
  return ZMSerail::ToUtf8(text);
}

// Concatenates n copies; n of zero or less gives an empty string. Builds names counted in
// characters rather than bytes, such as 49 copies of a three-byte UTF-8 character.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Records every callback in arrival order so tests can check how many answers came, of which kind
// and with which error.
struct Delegate : ZMKRouteSearchDelegate {
  struct Call {
    int kind;  // 0 transit, 1 driving, 2 walking
    int error;
    // Only the pointer matching kind is set; the other two stay null.
    std::shared_ptr<ZMKTransitRouteResult> transit;
    std::shared_ptr<ZMKDrivingRouteResult> driving;
    std::shared_ptr<ZMKWalkingRouteResult> walking;
  };
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r, int e) override {
    calls.push_back({0, e, r, nullptr, nullptr});
  }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r, int e) override {
    calls.push_back({1, e, nullptr, r, nullptr});
  }
  void onGetWalkingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKWalkingRouteResult>& r, int e) override {
    calls.push_back({2, e, nullptr, nullptr, r});
  }
  // Answers true for every selector, so the search treats all three callbacks as implemented.
  bool responds(Selector) const override { return true; }
  std::vector<Call> calls;
};

class RouteSearchTest : public routetest::RouteSearchFixture<Delegate> {
 protected:
  // Sets only the two ends; city, policy and the other option fields keep their defaults, which
  // the node checks then read.
  ZMKTransitRoutePlanOption Transit(std::shared_ptr<ZMKPlanNode> from, std::shared_ptr<ZMKPlanNode> to) {
    ZMKTransitRoutePlanOption o;
    o.from = std::move(from);
    o.to = std::move(to);
    return o;
  }
  // The converted transit result of a text.
  Delegate::Call Convert(const std::string& text) {
    // Clearing first makes the count check below see only the answer produced by this text.
    delegate->calls.clear();
    // Calls the transit answer handler directly, so parsing and conversion run without the bridge;
    // tests use this without any earlier transitSearch.
    search->onGetBusRouteResult(text);
    EXPECT_EQ(delegate->calls.size(), 1u);
    // With no call recorded, a value-initialized Call comes back: kind 0, error 0 and three null
    // results, so callers see a null transit instead of reading past the vector.
    return delegate->calls.empty() ? Delegate::Call{} : delegate->calls.back();
  }

};

// Each case first resets the driving policy to 1, so a refused value shows up as the 1 staying.
// Per the table, -1 and 3 are refused, 0 and 2 are kept, and 60 is taken but reads back as -1.
TEST_F(RouteSearchTest, PoliciesKeepOnlyTheirValues) {
  struct Case {
    int set;
    int driving;  // after setting on a search at 1
  } cases[] = {{60, -1}, {-1, 1}, {3, 1}, {0, 0}, {2, 2}};
  for (const Case& c : cases) {
    search->setDrivingPolicy(1);
    search->setDrivingPolicy(c.set);
    EXPECT_EQ(search->drivingPolicy(), c.driving) << c.set;
  }
  // The transit policy starts at 3; after 6 is set, 2 and 7 are refused and leave 6, while 3 is
  // taken again.
  EXPECT_EQ(search->transitPolicy(), 3);
  search->setTransitPolicy(6);
  search->setTransitPolicy(2);
  search->setTransitPolicy(7);
  EXPECT_EQ(search->transitPolicy(), 6);
  search->setTransitPolicy(3);
  EXPECT_EQ(search->transitPolicy(), 3);

  // Step-type mapping: 0 stays 0, 1 stays 1, 5 becomes 2, and every other value tried (2, 3, 6,
  // -1) falls to 0.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {5, 2}, {2, 0}, {6, 0}, {-1, 0}, {3, 0}})
    EXPECT_EQ(ZMKRouteSearch::getStepType(in), out) << in;
}

// 90061 seconds is 86400 + 3600 + 60 + 1, so it splits into one each of day, hour, minute and
// second; 3599 stays under an hour as 59 minutes 59 seconds.
TEST_F(RouteSearchTest, DurationsSplitIntoDaysHoursMinutesSeconds) {
  const ZMKTime a = ZMKTime::FromSeconds(86400 + 3600 + 60 + 1);
  EXPECT_EQ(std::vector<int>({a.dates, a.hours, a.minutes, a.seconds}), std::vector<int>({1, 1, 1, 1}));
  const ZMKTime b = ZMKTime::FromSeconds(3599);
  EXPECT_EQ(std::vector<int>({b.dates, b.hours, b.minutes, b.seconds}), std::vector<int>({0, 0, 59, 59}));
  // Through the conversion, from a plan's time.
  const auto call = Convert(R"({"total":1,"routes":[{"legs":{"time":90061}}]})");
  ASSERT_TRUE(call.transit);
  const ZMKTime& d = *(*call.transit->routes)[0]->duration;
  EXPECT_EQ(std::vector<int>({d.dates, d.hours, d.minutes, d.seconds}), std::vector<int>({1, 1, 1, 1}));
}

// A post before any search reaches no callback, because no request kind has been recorded yet.
TEST_F(RouteSearchTest, ErrorsGoToTheLastRequestKindAndNothingBeforeOne) {
  fake()->Post(14, 3);
  EXPECT_TRUE(delegate->calls.empty());

  auto o = Transit(Node("a"), Node("b"));
  // Once transitSearch runs, each later post is routed to the transit callback.
  ASSERT_TRUE(search->transitSearch(&o));
  fake()->Post(14, 14);
  fake()->Post(14, 3);
  // A route result of another kind on the transit handler: error 1024.
  fake()->results[14] = Json(R"({"result_type":20,"total":1})");
  fake()->Post(14);
  // Three calls: the two posts with error codes map to 6 and 5, and the answer whose result_type
  // is 20 instead of 14 also ends as 5, with no transit result.
  ASSERT_EQ(delegate->calls.size(), 3u);
  EXPECT_EQ(delegate->calls[0].kind, 0);
  EXPECT_EQ(delegate->calls[0].error, 6);
  EXPECT_EQ(delegate->calls[1].error, 5);
  EXPECT_EQ(delegate->calls[2].error, 5);
  EXPECT_FALSE(delegate->calls[2].transit);
}

// The fixture's delegate counts as one observer; swapping in another keeps one registration rather
// than adding a second.
TEST_F(RouteSearchTest, DelegatesReplacedThenClearedLeaveTheSearchUnregistered) {
  EXPECT_EQ(search->searcher().observerCount(), 1u);
  auto other = std::make_shared<Delegate>();
  search->setDelegate(other);
  EXPECT_EQ(search->searcher().observerCount(), 1u);
  // Clearing the delegate removes the registration, so the later answer and error reach neither
  // the old nor the new delegate.
  search->setDelegate(nullptr);
  EXPECT_EQ(search->searcher().observerCount(), 0u);
  auto o = Transit(Node("a"), Node("b"));
  ASSERT_TRUE(search->transitSearch(&o));
  fake()->results[14] = Json(R"({"result_type":14,"total":1})");
  fake()->Post(14);
  fake()->Post(14, 3);
  EXPECT_TRUE(delegate->calls.empty());
  EXPECT_TRUE(other->calls.empty());
}

// Names and cities are measured in characters: 49 copies of a three-byte character (147 bytes)
// pass where 50 fail, the same limit as with one-byte letters.
TEST_F(RouteSearchTest, TransitChecksItsOptionAndSendsTheNodes) {
  const std::string n16(16, 'c'), n17(17, 'c'), n49(49, 'n'), n50(50, 'n');
  struct Case {
    const char* what;
    std::shared_ptr<ZMKPlanNode> from;
    std::optional<std::string> city;
    bool sent;
    int kind;  // of the start
    std::string keyword;
  } cases[] = {
      {"empty name with a position", Node("", 39.9, 116.4), "", true, 1, ""},
      {"empty name at latitude 0", Node("", 0, 116.4), "", false, 0, ""},
      {"south of the equator", Node(std::nullopt, -33.9, 151.2), "", false, 0, ""},
      {"49 units, no position", Node(n49), "", true, 2, n49},
      {"50 units, no position", Node(n50), "", false, 0, ""},
      {"50 units with a position", Node(n50, 39.9, 116.4), "", true, 1, n50},
      {"49 Chinese units, 16-unit city", Node(Repeat("北", 49)), n16, true, 2, Repeat("北", 49)},
      {"50 Chinese units", Node(Repeat("北", 50)), "", false, 0, ""},
      {"17-unit city", Node("a"), n17, false, 0, ""},
      {"no name, no position", Node(std::nullopt), "", false, 0, ""},
  };
  // A start with a usable position is sent as kind 1 with Mercator x and y, even when its name is
  // empty or 50 units long; without one, a name under 50 units goes as a kind 2 keyword with x
  // left 0. Here, latitude 0 and a negative latitude both count as no position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = Transit(c.from, Node("b"));
    o.city = c.city;
    // Cleared per case, so an unsent case can be checked as having added no bundle.
    fake()->bus.clear();
    EXPECT_EQ(search->transitSearch(&o), c.sent);
    if (!c.sent) {
      EXPECT_TRUE(fake()->bus.empty());
      continue;
    }
    ASSERT_EQ(fake()->bus.size(), 1u);
    const CVBundle& p = fake()->bus[0];
    const CVBundle* st = p.GetBundle(K(u"start"));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->GetInt(K(u"type")), c.kind);
    EXPECT_EQ(Text(*st, u"keyword"), c.keyword);
    EXPECT_EQ(Text(*st, u"uid"), "");
    if (c.kind == 1) {
      // The expected x and y come from converting the case's position with the same Mercator
      // routine.
      const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator({116.4, 39.9});
      EXPECT_DOUBLE_EQ(st->GetDouble(K(u"x")), mc.x);
      EXPECT_DOUBLE_EQ(st->GetDouble(K(u"y")), mc.y);
    } else {
      EXPECT_EQ(st->GetDouble(K(u"x")), 0);
    }
    // With no policy on the option, the strategy falls back to the search's transit policy of 3;
    // in every case here the map bound goes at level 12 and no extparams bundle is added.
    EXPECT_EQ(p.GetInt(K(u"strategy")), 3);
    const CVBundle* bound = p.GetBundle(K(u"mapbound"));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->GetInt(K(u"level")), 12);
    EXPECT_FALSE(p.ContainsKey(K(u"extparams")));
  }
  // A nil city goes out as "" and the option keeps "".
  auto o = Transit(Node("a"), Node("b"));
  // A nil city is sent as an empty cityid and written back into the option as "", so the caller's
  // option changes during the call.
  o.city = std::nullopt;
  // The option's own policy of 5 overrides the search's 3 in the strategy sent.
  o.transitPolicy = 5;
  fake()->bus.clear();
  ASSERT_TRUE(search->transitSearch(&o));
  EXPECT_EQ(o.city, std::optional<std::string>(""));
  ASSERT_EQ(fake()->bus.size(), 1u);
  EXPECT_EQ(Text(fake()->bus[0], u"cityid"), "");
  EXPECT_EQ(fake()->bus[0].GetInt(K(u"strategy")), 5);
  EXPECT_EQ(search->searchType(), ZMKRouteSearch::kTransit);
  // Refused by the component: false, yet the kind is recorded.
  FakeSearch::answer = 0;
  EXPECT_FALSE(search->transitSearch(&o));
}

// Calls the bridge directly; only levels 3 through 19 are sent, so 2 and 20 are refused at the
// edges.
TEST_F(RouteSearchTest, TheBridgeRefusesLevelsOutsideThreeToNineteen) {
  CRPNode s, e;
  s.cNodeKind = e.cNodeKind = 2;
  const ZMRect bound = ZMRectMake(1, 2, 4, 3);
  for (auto [level, sent] : std::vector<std::pair<int, bool>>{{2, false}, {3, true}, {19, true}, {20, false}})
    EXPECT_EQ(search->searcher().routePlanByBus(0, "c", &s, &e, 3, level, bound, nullptr), sent) << level;
  // A negative city id with no city name, or a null start node, is refused before anything is
  // sent.
  EXPECT_FALSE(search->searcher().routePlanByBus(-1, std::nullopt, &s, &e, 3, 12, bound, nullptr));
  EXPECT_FALSE(search->searcher().routePlanByBus(0, "c", nullptr, &e, 3, 12, bound, nullptr));
  const SearchExtParams extra{{"k", "v"}};
  fake()->bus.clear();
  // A city id of 131 is sent as the text "131" even though the city name "c" is also given, and
  // the extra parameters arrive as a nested extparams bundle.
  ASSERT_TRUE(search->searcher().routePlanByBus(131, "c", &s, &e, 4, 12, bound, &extra));
  const CVBundle* b = fake()->bus[0].GetBundle(K(u"mapbound"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetInt(K(u"level")), 12);
  // The rectangle built from 1, 2, 4, 3 reads back as ll_x 1, ll_y 3, ru_x 2, ru_y 4; this pins
  // the exact mapping the bridge applies to ZMRect fields.
  EXPECT_EQ(std::vector<double>({b->GetDouble(K(u"ll_x")), b->GetDouble(K(u"ll_y")), b->GetDouble(K(u"ru_x")),
                                 b->GetDouble(K(u"ru_y"))}),
            std::vector<double>({1, 3, 2, 4}));
  EXPECT_EQ(Text(fake()->bus[0], u"cityid"), "131");
  ASSERT_NE(fake()->bus[0].GetBundle(K(u"extparams")), nullptr);
  EXPECT_EQ(Text(*fake()->bus[0].GetBundle(K(u"extparams")), u"k"), "v");
}

// Every node carries x 1.9 and y -2.7, but only type 1 writes them, truncated toward zero to
// "1,-2". Type 2 writes the keyword, type 0 the uid, and type 3 returns 0, leaving the output at
// "kept".
TEST_F(RouteSearchTest, NodeTextsOfWayPoints) {
  struct Case {
    int type;
    std::string keyword;
    std::string uid;
    int result;
    std::string text;
  } cases[] = {
      {1, "abc", "", 1, R"({"type":1,"keyword":"abc","xy":"1,-2"})"},
      {2, "abc", "", 1, R"({"type":2,"keyword":"abc"})"},
      {0, "", "u1", 1, R"({"type":0,"uid":"u1"})"},
      {3, "abc", "", 0, "kept"},
      {2, "a 中", "", 1, R"({"type":2,"keyword":"a%20%E4%B8%AD"})"},
  };
  for (const Case& c : cases) {
    CVBundle n;
    n.SetInt(K(u"type"), c.type);
    n.SetString(K(u"keyword"), searchfake::Str(c.keyword));
    n.SetString(K(u"uid"), searchfake::Str(c.uid));
    n.SetDouble(K(u"x"), 1.9);
    n.SetDouble(K(u"y"), -2.7);
    CVString out(u"kept");
    EXPECT_EQ(RouteNodeToJsonString(out, n), c.result);
    // The keyword is percent-encoded from UTF-8: the space becomes %20 and the Chinese character
    // becomes its three bytes.
    EXPECT_EQ(ZMSerail::ToUtf8(out), c.text);
  }
}

// ---- The transit answer ----

// A ride from A to B on L1 (3 stops), then a walk with colour markup.
std::string RideThenWalk() {
  // The first plan has a ride from A to B then a walk. The second plan opens with a walk, to show
  // that boarding text does not carry over between plans.
  return R"({"result_type":14,"total":2,"routes":[{"legs":{"distance":900,"time":600,"steps":[
      {"busline":[{"type":3,"instructions":"ride","vehicle":{"name":"L1","start_name":"A","end_name":"B","stop_num":3,"type":1}}]},
      {"busline":[{"type":5,"instructions":"walk <font color=\"#00ff00\">300</font> m"}]}]}},
    {"legs":{"steps":[{"busline":[{"type":5,"instructions":"go <font color=\"#123456\">5</font>"}]}]}}]})";
}

// A ride gets a boarding start text from its start station, line name and stop count, an alighting
// end text from its end station, and its instructions as the format text.
TEST_F(RouteSearchTest, RidesGetBoardingTextsAndWalksLoseTheirMarkup) {
  ZMBusRoute r;
  ASSERT_TRUE(ZMSerail::parseBusRouteResult(RideThenWalk(), &r));
  ASSERT_EQ(r.routeList.size(), 2u);
  const auto& steps = *r.routeList[0].busRouteSteps;
  ASSERT_EQ(steps.size(), 2u);
  const ZMBusRouteStep& ride = steps[0][0];
  EXPECT_EQ(ride.startTip, std::optional<std::string>("在A上车，乘坐L1经过3站"));
  EXPECT_EQ(ride.endTip, std::optional<std::string>("在B下车"));
  EXPECT_EQ(ride.stepFormatTip, std::optional<std::string>("ride"));
  const ZMBusRouteStep& walk = steps[1][0];
  // A walk after a ride gets one text in all three tips: the ride's alighting text, a comma, then
  // the instructions with the font tags removed.
  for (const auto& tip : {walk.stepFormatTip, walk.startTip, walk.endTip})
    EXPECT_EQ(tip, std::optional<std::string>("在B下车,walk 300 m"));
  // The next plan starts without a station: only the cleaned text.
  const ZMBusRouteStep& next = (*r.routeList[1].busRouteSteps)[0][0];
  EXPECT_EQ(next.stepFormatTip, std::optional<std::string>("go 5"));
  EXPECT_EQ(next.startTip, next.stepFormatTip);
}

// Per the table: when a '#' opener exists, its exact text is removed everywhere along with the
// closing tags, and an earlier 0x opener stays. A 0x opener on its own is removed. A later '#'
// opener with other text is kept, and an opener cut off at the end is dropped.
TEST_F(RouteSearchTest, WalkMarkupEdgeCases) {
  struct Case {
    const char* what;
    std::string instructions;  // JSON member text, or "" for none
    bool afterRide;
    std::optional<std::string> tip;
  } cases[] = {
      {"both markers: only the first's piece", R"("a<font color=\"0x00ff00\">b<font color=\"#112233\">c</font>")",
       false, std::string("a<font color=\"0x00ff00\">bc")},
      {"the second marker alone", R"("a<font color=\"0x00ff00\">b</font>")", false, std::string("ab")},
      {"the first piece everywhere", R"("<font color=\"#aaaaaa\">x<font color=\"#aaaaaa\">y<font color=\"#bbbbbb\">")",
       false, std::string("xy<font color=\"#bbbbbb\">")},
      {"a marker 3 units from the end", R"("walk<font color=\"#abc")", false, std::string("walk")},
      {"a marker at the very end", R"("walk<font color=\"#")", false, std::string("walk")},
      {"no instructions at a plan's start", "", false, std::nullopt},
      {"no instructions after a ride", "", true, std::string("在B下车,(null)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds a one-plan answer whose last group holds the walk, optionally preceded by a ride
    // whose vehicle has only the end station B.
    std::string walk = R"({"type":5)";
    if (!c.instructions.empty()) walk += R"(,"instructions":)" + c.instructions;
    walk += "}";
    std::string steps = R"({"busline":[)" + walk + "]}";
    if (c.afterRide) steps = R"({"busline":[{"type":3,"vehicle":{"end_name":"B"}}]},)" + steps;
    ZMBusRoute r;
    ASSERT_TRUE(ZMSerail::parseBusRouteResult(R"({"routes":[{"legs":{"steps":[)" + steps + "]}}]}", &r));
    // back() picks the walk's group, which is the second group when a ride precedes it.
    const ZMBusRouteStep& s = r.routeList.at(0).busRouteSteps->back()[0];
    // After a ride with no instructions, the missing text shows as "(null)" after the comma; at a
    // plan's start all three tips stay unset.
    EXPECT_EQ(s.stepFormatTip, c.tip);
    EXPECT_EQ(s.startTip, c.tip);
    EXPECT_EQ(s.endTip, c.tip);
  }
}

// Prices may be numbers or numeric strings. "12.9" truncates to 12, non-numeric text gives 0, and
// a missing km_price gives 0. The answer's price mirrors the taxi total.
TEST_F(RouteSearchTest, TaxiPricesAndMissingPiecesParse) {
  struct Case {
    std::string taxi;
    int total;
    float km;
  } cases[] = {
      {R"({"total_price":25,"detail":[{"km_price":"2.3"}]})", 25, 2.3f},
      {R"({"total_price":"25","detail":[{"km_price":"2.30"}]})", 25, 2.3f},
      {R"({"total_price":"12.9","detail":[{"km_price":1.5}]})", 12, 1.5f},
      {R"({"total_price":"abc","detail":[{}]})", 0, 0},
  };
  for (const Case& c : cases) {
    ZMBusRoute r;
    ASSERT_TRUE(ZMSerail::parseBusRouteResult(R"({"taxi":)" + c.taxi + "}", &r));
    ASSERT_TRUE(r.taxiInfo) << c.taxi;
    EXPECT_EQ(r.taxiInfo->totalPrice, c.total) << c.taxi;
    EXPECT_EQ(r.price, c.total) << c.taxi;
    EXPECT_FLOAT_EQ(r.taxiInfo->perKMPrice, c.km) << c.taxi;
  }
  ZMBusRoute none;
  // Text that is not JSON still counts as parsed but leaves the model empty, while an empty or
  // absent text, or a null output, is refused.
  ASSERT_TRUE(ZMSerail::parseBusRouteResult("not json", &none));
  EXPECT_EQ(none.price, 0);
  EXPECT_FALSE(none.taxiInfo);
  EXPECT_TRUE(none.routeList.empty());
  EXPECT_FALSE(ZMSerail::parseBusRouteResult(std::string(), &none));
  EXPECT_FALSE(ZMSerail::parseBusRouteResult(std::nullopt, &none));
  EXPECT_FALSE(ZMSerail::parseBusRouteResult("{}", nullptr));

  // A ride without its vehicle; three routes, the second without legs.
  ZMBusRoute r;
  // Groups with an empty or missing busline are dropped, leaving one group. A route without legs
  // is dropped too, so three routes give two plans, and the plan with an empty steps array has no
  // step list at all.
  ASSERT_TRUE(ZMSerail::parseBusRouteResult(
      R"({"routes":[{"legs":{"steps":[{"busline":[{"type":3}]},{"busline":[]},{}]}},{"x":1},{"legs":{"steps":[]}}]})",
      &r));
  ASSERT_EQ(r.routeList.size(), 2u);
  const auto& groups = *r.routeList[0].busRouteSteps;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_FALSE(groups[0][0].stepInfo);
  // Without a vehicle the step has no step info, and its texts print the missing station and line
  // as "(null)" with 0 stops.
  EXPECT_EQ(groups[0][0].startTip, std::optional<std::string>("在(null)上车，乘坐(null)经过0站"));
  EXPECT_EQ(groups[0][0].endTip, std::optional<std::string>("在(null)下车"));
  EXPECT_FALSE(r.routeList[1].busRouteSteps);
  // Each plan's start compares equal to the answer's start.
  EXPECT_EQ(r.routeList[0].st, r.st);
}

// A total of 0 is error 5 even when routes are present, and text that is not JSON gives the same
// error. A total of 1 with no routes succeeds with an empty route list and a zero taxi price.
TEST_F(RouteSearchTest, TransitConversionBuildsLinesStepsAndShapes) {
  EXPECT_EQ(Convert(R"({"total":0,"routes":[{"legs":{"distance":1}}]})").error, 5);
  EXPECT_EQ(Convert("not json").error, 5);
  const auto empty = Convert(R"({"total":1})");
  ASSERT_EQ(empty.error, 0);
  ASSERT_TRUE(empty.transit->routes);
  EXPECT_TRUE(empty.transit->routes->empty());
  ASSERT_TRUE(empty.transit->taxiInfo);
  EXPECT_EQ(empty.transit->taxiInfo->totalPrice, 0);

  // Points in map units, the first with fractions, so the shape check exercises the scaling in
  // LineGeo.
  const ZMPoint a{12958000.5, 4825000.25}, b{12959000, 4826000}, c{12960000, 4827000};
  const std::string text = R"({"total":1,"start_point":{"geo":)" + Q(PointGeo(a.x, a.y)) +
                           R"(},"taxi":{"total_price":"30","remark":"r"},"routes":[{"legs":{"distance":5,"steps":[
      {"busline":[{"type":3,"distance":7,"duration":8,"start_location":)" + Q(PointGeo(b.x, b.y)) +
                           R"(,"path_geo":)" + Q(LineGeo({a, b, c})) + R"(,
        "vehicle":{"type":1,"uid":"u","name":"L","stop_num":4,"total_price":3,"zone_price":2}},{"type":5}]},
      {"busline":[{"type":3,"vehicle":{"type":2}}]},
      {"busline":[{"type":5,"path_geo":"garbage","vehicle":{"type":1}}]},
      {"busline":[{"type":4}]}]}}]})";
  const auto call = Convert(text);
  ASSERT_EQ(call.error, 0);
  const ZMKTransitRouteResult& r = *call.transit;
  EXPECT_EQ(r.taxiInfo->totalPrice, 30);
  EXPECT_EQ(r.taxiInfo->desc, std::optional<std::string>("r"));
  EXPECT_FALSE(r.suggestAddrResult);
  ASSERT_EQ(r.routes->size(), 1u);
  const ZMKTransitRouteLine& line = *(*r.routes)[0];
  EXPECT_EQ(line.distance, 5);
  // The plan's start comes from start_point converted with RouteCoordinate; with no end_point, the
  // terminal is the conversion of (0, 0).
  const CLLocationCoordinate2D at = RouteCoordinate(a);
  EXPECT_DOUBLE_EQ(line.starting->location.latitude, at.latitude);
  EXPECT_EQ(line.terminal->location.latitude, RouteCoordinate(ZMPoint{0, 0}).latitude);
  // One step per busline group, taken from its first entry only: the first group's trailing walk
  // adds no step, so four groups give four steps.
  ASSERT_EQ(line.steps.size(), 4u);
  const ZMKTransitStep& ride = *line.steps[0];
  EXPECT_EQ(ride.stepType, 1);
  ASSERT_TRUE(ride.vehicleInfo);
  EXPECT_EQ(ride.vehicleInfo->title, std::optional<std::string>("L"));
  EXPECT_EQ(ride.vehicleInfo->uid, std::optional<std::string>("u"));
  EXPECT_EQ(ride.vehicleInfo->passStationNum, 4);
  EXPECT_EQ(ride.vehicleInfo->totalPrice, 3);
  EXPECT_EQ(ride.vehicleInfo->zonePrice, 2);
  // The instruction is the ride's start text; the start station is absent, so it shows "(null)".
  EXPECT_EQ(ride.instruction, std::optional<std::string>("在(null)上车，乘坐L经过4站"));
  EXPECT_EQ(ride.distance, 7);
  EXPECT_EQ(ride.duration, 8);
  EXPECT_DOUBLE_EQ(ride.entrace->location.longitude, RouteCoordinate(b).longitude);
  // Public map points, not map units.
  ASSERT_EQ(ride.pointsCount(), 3);
  for (size_t i = 0; i < 3; ++i) {
    const ZMPoint p = std::vector<ZMPoint>{a, b, c}[i];
    // Points come out shifted by half the world size with y flipped, so subtracting restores map
    // units; the 1.0 of slack covers the truncation in LineGeo.
    EXPECT_NEAR(ride.points[i].x - WorldHalfWidth(), p.x, 1.0);
    EXPECT_NEAR(WorldHalfHeight() - ride.points[i].y, p.y, 1.0);
  }
  // A ride with vehicle type 2 gets step type 0 yet keeps its vehicle info. A walk gets type 2,
  // drops its vehicle and gets no points from its undecodable path. Type 4 gives 0 with no
  // vehicle.
  EXPECT_EQ(line.steps[1]->stepType, 0);
  EXPECT_TRUE(line.steps[1]->vehicleInfo);
  EXPECT_EQ(line.steps[2]->stepType, 2);
  EXPECT_FALSE(line.steps[2]->vehicleInfo);
  EXPECT_EQ(line.steps[2]->pointsCount(), 0);
  EXPECT_EQ(line.steps[3]->stepType, 0);
  EXPECT_FALSE(line.steps[3]->vehicleInfo);
}

// End to end: the request sets the transit kind, then a posted answer goes through parsing and
// conversion to the delegate.
TEST_F(RouteSearchTest, TransitAnswersArriveThroughTheBridge) {
  auto o = Transit(Node("a"), Node("b"));
  ASSERT_TRUE(search->transitSearch(&o));
  fake()->results[14] = Json(RideThenWalk());
  fake()->Post(14);
  ASSERT_EQ(delegate->calls.size(), 1u);
  ASSERT_EQ(delegate->calls[0].error, 0);
  EXPECT_EQ(delegate->calls[0].transit->routes->size(), 2u);
  // The second step of the first plan is the walk, whose instruction carries the ride's alighting
  // text.
  EXPECT_EQ((*delegate->calls[0].transit->routes)[0]->steps[1]->instruction,
            std::optional<std::string>("在B下车,walk 300 m"));
}

// A default model writes a total of 0, have_subway false, a taxi holding only a zero total_price,
// and no routes key. All three points are written with the geometry of (0, 0).
TEST_F(RouteSearchTest, WritingATransitModelReadsBackTheSame) {
  const ZMBusRoute fresh;
  const auto text = ZMSerail::getBusRouteSerailResult(&fresh);
  ASSERT_TRUE(text);
  const nlohmann::json j = nlohmann::json::parse(*text);
  EXPECT_EQ(j["total"], 0);
  EXPECT_EQ(j["have_subway"], false);
  EXPECT_EQ(j["taxi"], nlohmann::json({{"total_price", 0}}));
  EXPECT_FALSE(j.contains("routes"));
  for (const char* key : {"current_city", "start_point", "end_point"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j[key]["geo"], PointGeo(0, 0)) << key;
  }
  EXPECT_EQ(j["current_city"]["code"], 0);
  EXPECT_FALSE(j["start_point"].contains("name"));
  // A null model gives no text.
  EXPECT_FALSE(ZMSerail::getBusRouteSerailResult(nullptr));

  ZMBusRoute m;
  ASSERT_TRUE(ZMSerail::parseBusRouteResult(
      R"({"total":2,"strategy":1,"plankind":3,"have_subway":true,"taxi":{"total_price":"25","distance":9},
          "current_city":{"code":131,"name":"北京市","geo":)" +
          Q(PointGeo(12958000, 4825000)) + R"(},"start_point":{"name":"S","uid":"su","bus_stop":true},
          "routes":[{"legs":{"distance":9,"time":8,"steps":[
            {"busline":[{"type":3,"path_geo":"p","vehicle":{"name":"L","uid":"lu","start_time":"06:00","end_name":"B","stop_num":2}},
                        {"type":3,"vehicle":{"name":"M"}}]},
            {"busline":[{"type":4,"instructions":"x"}]}]}},
            {"legs":{"distance":1}}]})",
      &m));
  ZMBusRoute back;
  // Feeding the written text back to the parser checks what survives a round trip.
  ASSERT_TRUE(ZMSerail::parseBusRouteResult(ZMSerail::getBusRouteSerailResult(&m), &back));
  EXPECT_EQ(back.total, 2);
  // strategy reads into sy and plankind into planKind.
  EXPECT_EQ(back.sy, 1);
  EXPECT_EQ(back.planKind, 3);
  EXPECT_TRUE(back.bHaveSubWay);
  EXPECT_EQ(back.price, 25);
  EXPECT_EQ(back.taxiInfo->totalPrice, 25);
  // The taxi distance of 9 is not written, so it comes back as 0.
  EXPECT_EQ(back.taxiInfo->distance, 0);
  EXPECT_EQ(back.curCity->cityName, std::optional<std::string>("北京市"));
  EXPECT_EQ(back.curCity->iCityID, 131);
  EXPECT_DOUBLE_EQ(back.curCity->pt.x, 12958000);
  EXPECT_EQ(back.st->name, std::optional<std::string>("S"));
  EXPECT_TRUE(back.st->bBusStop);
  ASSERT_EQ(back.routeList.size(), 2u);
  // The plan with only a distance keeps no step list after the round trip, while the step groups
  // keep their sizes of 2 and 1.
  EXPECT_FALSE(back.routeList[1].busRouteSteps);
  const auto& groups = *back.routeList[0].busRouteSteps;
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[0].size(), 2u);
  const ZMRouteStepInfo& v = *groups[0][0].stepInfo;
  EXPECT_EQ(v.lineName, std::optional<std::string>("L"));
  EXPECT_EQ(v.startTime, std::optional<std::string>("06:00"));
  EXPECT_FALSE(v.endTime);
  EXPECT_FALSE(v.uid);  // the line's uid is not written
  EXPECT_EQ(v.getOffStationName, std::optional<std::string>("B"));
  EXPECT_EQ(v.stationNum, 2);
  // path_geo is written back unchanged as the step's line path.
  EXPECT_EQ(groups[0][0].linePath, std::optional<std::string>("p"));
  EXPECT_EQ(groups[0][1].stepInfo->lineName, std::optional<std::string>("M"));
  // A type 4 step keeps its instructions as the format text, and keeps its type.
  EXPECT_EQ(groups[1][0].stepFormatTip, std::optional<std::string>("x"));
  EXPECT_EQ(groups[1][0].type, 4);

  // Step info without real-time figures writes no "remain_" keys.
  ZMBusRoute bare;
  // Builds the smallest model with step info: one plan, one group, one step.
  ZMBusOneRoute plan;
  ZMBusRouteStep s;
  s.stepInfo = std::make_shared<ZMRouteStepInfo>();
  plan.busRouteSteps = std::vector<std::vector<ZMBusRouteStep>>{{s}};
  bare.routeList.push_back(plan);
  const auto bareText = *ZMSerail::getBusRouteSerailResult(&bare);
  EXPECT_EQ(bareText.find("remain_"), std::string::npos) << bareText;
  // The vehicle object is still written for the step info, only without the remaining-figure keys.
  EXPECT_NE(bareText.find("\"vehicle\""), std::string::npos) << bareText;
}

}  // namespace
