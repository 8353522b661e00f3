// Driving and walking routes and the candidates of unclear requests, over a
// stand-in component: the node and way-point checks and the request bundles,
// the road answer's parsing, conversion and writing back, and the candidate
// lists of result type 23.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"
#include "tests/sdk/search/RouteTestSupport.h"
#include "tests/sdk/search/SearchTestFakes.h"

namespace road_route_test {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using routetest::K;
using routetest::PointGeo;
using routetest::Q;
using routetest::Text;
using searchfake::Json;

// Tests drive ZMKRouteSearch through a fixture whose recording component stores each car and foot
// request bundle. They check what the node, way-point and bridge checks let through, then post
// answers or call the result handlers directly and compare what reaches the delegate. Delegate
// records each callback's kind, 4 for transit, 2 for driving and 3 for walking, with its error at
// the same index of errors, and keeps the newest result of each kind. The ZMSerail tests parse
// road answers and candidate lists straight from JSON, and write models back to read them again.
struct Delegate : ZMKRouteSearchDelegate {
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r, int e) override {
    kinds.push_back(4);
    errors.push_back(e);
    transit = r;
  }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r, int e) override {
    kinds.push_back(2);
    errors.push_back(e);
    driving = r;
  }
  void onGetWalkingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKWalkingRouteResult>& r, int e) override {
    kinds.push_back(3);
    errors.push_back(e);
    walking = r;
  }
  bool responds(Selector) const override { return true; }
  std::vector<int> kinds, errors;
  std::shared_ptr<ZMKTransitRouteResult> transit;
  std::shared_ptr<ZMKDrivingRouteResult> driving;
  std::shared_ptr<ZMKWalkingRouteResult> walking;
};

class RoadRouteTest : public routetest::RouteSearchFixture<Delegate> {
 protected:
  // The last driving request's "extparams" entry.
  std::string Ext(const char16_t* key) {
    const CVBundle* e = fake()->car.back().GetBundle(K(u"extparams"));
    return e ? Text(*e, key) : std::string("<no extparams>");
  }

};

TEST_F(RoadRouteTest, StartAndEndNodesAreCheckedAndSent) {
  // The lengths sit on each side of the limits under test: a 49-unit name is sent and a 50-unit
  // one is refused; a 17-unit city is refused without a position but sent with one.
  const std::string n49(49, 'n'), n50(50, 'n'), c17(17, 'c');
  struct Case {
    const char* what;
    std::shared_ptr<ZMKPlanNode> node;
    bool sent;
    int kind;
    std::string keyword, city;
  } cases[] = {
      {"position only", Node(std::nullopt, 39.9, 116.4), true, 1, "", "0"},
      {"50-unit name, no position", Node(n50), false, 0, "", ""},
      {"49-unit name, no city", Node(n49), true, 2, n49, ""},
      {"17-unit city, no position", Node("a", 0, 0, c17), false, 0, "", ""},
      {"17-unit city with a position", Node("a", 39.9, 116.4, c17), true, 1, "a", c17},
      {"south of the equator, no name", Node(std::nullopt, -33.9, 151.2), false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs for both driving and walking, and both are expected to apply the same node
    // checks.
    for (bool driving : {true, false}) {
      // Cleared every round, so list holds only this round's request.
      fake()->car.clear();
      fake()->foot.clear();
      bool sent;
      if (driving) {
        ZMKDrivingRoutePlanOption o;
        o.from = c.node;
        o.to = Node("b");
        sent = search->drivingSearch(&o);
      } else {
        ZMKWalkingRoutePlanOption o;
        o.from = c.node;
        o.to = Node("b");
        sent = search->walkingSearch(&o);
      }
      ASSERT_EQ(sent, c.sent);
      const auto& list = driving ? fake()->car : fake()->foot;
      if (!c.sent) {
        EXPECT_TRUE(list.empty());
        continue;
      }
      ASSERT_EQ(list.size(), 1u);
      const CVBundle& p = list[0];
      const CVBundle* st = p.GetBundle(K(u"start"));
      ASSERT_NE(st, nullptr);
      // A node with a position goes as type 1 even when it also has a name; a name alone goes as
      // type 2.
      EXPECT_EQ(st->GetInt(K(u"type")), c.kind);
      EXPECT_EQ(Text(*st, u"keyword"), c.keyword);
      EXPECT_EQ(Text(*st, u"uid"), "");
      // A position-only node is expected to send "0" as its city, and a named node without a city
      // "".
      EXPECT_EQ(Text(p, u"st_cityid"), c.city);
      EXPECT_EQ(Text(p, u"en_cityid"), "");
      EXPECT_EQ(Text(p, u"cityid"), "0");
      // Only driving requests carry a strategy.
      EXPECT_EQ(p.ContainsKey(K(u"strategy")), driving ? 1 : 0);
      EXPECT_FALSE(p.ContainsKey(K(u"itsroute")));
      EXPECT_FALSE(p.ContainsKey(K(u"extparams")));
      EXPECT_EQ(search->searchType(), driving ? 2 : 3);
    }
  }
  // The caller's named node without a city now has "".
  auto named = Node("a");
  ZMKWalkingRoutePlanOption o;
  o.from = named;
  o.to = Node(std::nullopt, 39.9, 116.4);
  ASSERT_TRUE(search->walkingSearch(&o));
  EXPECT_EQ(named->cityName, std::optional<std::string>(""));
  // The end node has only a position, so it keeps no city; only the named node had "" written into
  // it.
  EXPECT_EQ(o.to->cityName, std::nullopt);
}

TEST_F(RoadRouteTest, WayPointsTravelAsNodeTextsAndCities) {
  ZMKDrivingRoutePlanOption o;
  o.from = Node("a");
  o.to = Node("b");
  o.drivingPolicy = 1;
  o.wayPointsArray = std::vector<std::shared_ptr<ZMKPlanNode>>{
      Node(std::nullopt),                          // skipped
      Node("w1"),                                  // by name, no city
      Node(std::nullopt, -33.9, 151.2, "悉尼"),    // by position anywhere
      Node("w3", 39.9, 0, "c"),                    // a zero longitude: by name
  };
  // Three of the four nodes are sent: the node with neither name nor position is dropped from both
  // lists. So wp and wpc each hold three entries joined by '|', and wpc starts with an empty city
  // for w1.
  ASSERT_TRUE(search->drivingSearch(&o));
  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator({151.2, -33.9});
  // The position entry is the Mercator form of (151.2, -33.9) with each part truncated to int, and
  // the test builds it the same way.
  EXPECT_EQ(Ext(u"wp"), R"({"type":2,"keyword":"w1"}|{"type":1,"xy":")" + std::to_string(static_cast<int>(mc.x)) +
                            "," + std::to_string(static_cast<int>(mc.y)) + R"("}|{"type":2,"keyword":"w3"})");
  EXPECT_EQ(Ext(u"wpc"), "|悉尼|c");
  EXPECT_EQ(fake()->car.back().GetInt(K(u"strategy")), 1);

  // Eleven are refused, ten sent with nine bars.
  o.wayPointsArray = std::vector<std::shared_ptr<ZMKPlanNode>>(11, Node("w"));
  fake()->car.clear();
  EXPECT_FALSE(search->drivingSearch(&o));
  EXPECT_TRUE(fake()->car.empty());
  o.wayPointsArray->pop_back();
  ASSERT_TRUE(search->drivingSearch(&o));
  const std::string wp = Ext(u"wp");
  EXPECT_EQ(std::count(wp.begin(), wp.end(), '|'), 9) << wp;

  // Straight through the bridge, beside a dictionary entry of the same name.
  CRPNode s, e, w1, w2;
  s.cNodeKind = e.cNodeKind = 2;
  w1.cNodeKind = 2;
  w1.name = "ab";
  w1.cityName = "c";
  w2.cNodeKind = 1;
  // A position already in map units: it appears in wp truncated, as 12958162,4825907.
  w2.pt = ZMPoint{12958162.7, 4825907.2};
  const std::vector<CRPNode> wps{w1, w2};
  // extra's own "wp" is replaced by the way points built from wps, while its other keys, such as
  // "x", pass through.
  const SearchExtParams extra{{"wp", "old"}, {"x", "y"}};
  ASSERT_TRUE(search->searcher().routePlanByCar(0, &s, &e, &wps, 0, 12, ZMRectMake(1, 2, 4, -3), nullptr, &extra));
  EXPECT_EQ(Ext(u"wp"), R"({"type":2,"keyword":"ab"}|{"type":1,"xy":"12958162,4825907"})");
  EXPECT_EQ(Ext(u"wpc"), "c|");
  EXPECT_EQ(Ext(u"x"), "y");
  const CVBundle* b = fake()->car.back().GetBundle(K(u"mapbound"));
  ASSERT_NE(b, nullptr);
  // The expected mapbound is the rect's four numbers each times 100, taken in the order 1, -3, 2,
  // 4.
  EXPECT_EQ(std::vector<double>({b->GetDouble(K(u"ll_x")), b->GetDouble(K(u"ll_y")), b->GetDouble(K(u"ru_x")),
                                 b->GetDouble(K(u"ru_y"))}),
            std::vector<double>({100, -300, 200, 400}));
  ZMItsRouteInfo its;
  its.trafficeType = 2;
  // With traffic info and no extra params, the request gains an itsroute bundle carrying
  // trafficeType as traffic, and no extparams at all.
  ASSERT_TRUE(search->searcher().routePlanByCar(0, &s, &e, nullptr, 0, 12, ZMRectMake(0, 0, 0, 0), &its, nullptr));
  ASSERT_NE(fake()->car.back().GetBundle(K(u"itsroute")), nullptr);
  EXPECT_EQ(fake()->car.back().GetBundle(K(u"itsroute"))->GetInt(K(u"traffic")), 2);
  EXPECT_FALSE(fake()->car.back().ContainsKey(K(u"extparams")));
}

TEST_F(RoadRouteTest, TheBridgeChecksLevelsPlanKindsAndCities) {
  CRPNode s, e;
  s.cNodeKind = e.cNodeKind = 2;
  const ZMRect r = ZMRectMake(0, 0, 0, 0);
  Searcher& b = search->searcher();
  // Car routes accept levels 0 to 20 and foot routes 3 to 19; one value on each side of each edge
  // is tried.
  for (auto [level, sent] : std::vector<std::pair<int, bool>>{{-1, false}, {0, true}, {20, true}, {21, false}})
    EXPECT_EQ(b.routePlanByCar(0, &s, &e, nullptr, 0, level, r, nullptr, nullptr), sent) << level;
  for (auto [level, sent] : std::vector<std::pair<int, bool>>{{2, false}, {3, true}, {19, true}, {20, false}})
    EXPECT_EQ(b.routePlanByFoot(0, &s, &e, level, r, nullptr), sent) << level;
  // A strategy of -1 is sent unchanged, while -2 is refused.
  EXPECT_TRUE(b.routePlanByCar(0, &s, &e, nullptr, -1, 12, r, nullptr, nullptr));
  EXPECT_EQ(fake()->car.back().GetInt(K(u"strategy")), -1);
  EXPECT_FALSE(b.routePlanByCar(0, &s, &e, nullptr, -2, 12, r, nullptr, nullptr));
  // A negative request city, a missing end node, and a node city of -1 are each refused.
  EXPECT_FALSE(b.routePlanByCar(-1, &s, &e, nullptr, 0, 12, r, nullptr, nullptr));
  EXPECT_FALSE(b.routePlanByFoot(0, &s, nullptr, 12, r, nullptr));
  CRPNode bad = s;
  bad.cityId = -1;
  EXPECT_FALSE(b.routePlanByFoot(0, &bad, &e, 12, r, nullptr));
  s.cityId = 131;
  // The node's city id goes into st_cityid and the request's city id into cityid, both as text.
  ASSERT_TRUE(b.routePlanByFoot(7, &s, &e, 12, r, nullptr));
  EXPECT_EQ(Text(fake()->foot.back(), u"st_cityid"), "131");
  EXPECT_EQ(Text(fake()->foot.back(), u"cityid"), "7");
}

TEST_F(RoadRouteTest, ErrorsAndWrongKindsReachTheRequestsCallback) {
  ZMKWalkingRoutePlanOption w;
  w.from = Node("a");
  w.to = Node("b");
  ASSERT_TRUE(search->walkingSearch(&w));
  // Two type-31 posts while walking was the last request: error 14 reaches the walking callback as
  // 6, and error 3 as 5.
  fake()->Post(31, 14);
  fake()->Post(31, 3);
  ZMKDrivingRoutePlanOption d;
  d.from = Node("a");
  d.to = Node("b");
  ASSERT_TRUE(search->drivingSearch(&d));
  // A type-20 result whose bundle names result_type 31 is a wrong kind for driving: the driving
  // callback gets error 5 and no result.
  fake()->results[20] = Json(R"({"result_type":31,"total":1})");
  fake()->Post(20);
  EXPECT_EQ(delegate->kinds, std::vector<int>({3, 3, 2}));
  EXPECT_EQ(delegate->errors, std::vector<int>({6, 5, 5}));
  EXPECT_FALSE(delegate->driving);
}

// ---- The road answer ----

std::string Cities(const std::string& a, const std::string& b) {
  // Builds a minimal one-route answer priced 40, with the given start and end city objects, for
  // the multi-city cases.
  return R"({"total":1,"taxi":{"total_price":"40"},"start_city":)" + a + R"(,"end_city":)" + b +
         R"(,"routes":{"legs":{"distance":10}}})";
}

TEST_F(RoadRouteTest, RoadAnswersParseWithTheirPriceRules) {
  // A null target fails, and so does absent text. Text that is not JSON still succeeds, with a
  // zeroed model holding one empty route.
  EXPECT_FALSE(ZMSerail::parseCarOrFootRouteResult(std::nullopt, nullptr));
  ZMCarRoute none;
  EXPECT_FALSE(ZMSerail::parseCarOrFootRouteResult(std::nullopt, &none));
  ASSERT_TRUE(ZMSerail::parseCarOrFootRouteResult(std::string("not json"), &none));
  EXPECT_EQ(none.total, 0);
  EXPECT_FALSE(none.currentCity);
  ASSERT_TRUE(none.carRoutes);
  ASSERT_EQ(none.carRoutes->size(), 1u);
  const ZMCarOneRoute& empty = none.carRoutes->front();
  EXPECT_EQ(empty.distance + empty.time + empty.price, 0);
  EXPECT_FALSE(empty.startPoint);
  EXPECT_FALSE(empty.stepList);

  struct Case {
    const char* what;
    std::string text;
    bool multi;
    int price;
  } cases[] = {
      {"300000 keeps the price", R"({"taxi":{"total_price":40},"routes":{"legs":{"distance":300000}}})", false, 40},
      {"300001 has none", R"({"taxi":{"total_price":"40"},"routes":{"legs":{"distance":300001}}})", false, -1},
      {"no taxi", R"({"routes":{"legs":{"distance":10}}})", false, 0},
      {"same name and code", Cities(R"({"code":131,"name":"北京"})", R"({"code":131,"name":"北京"})"), false, 40},
      {"same name, one code 0", Cities(R"({"code":0,"name":"北京"})", R"({"code":131,"name":"北京"})"), false, 40},
      {"same name, two codes", Cities(R"({"code":131,"name":"北京"})", R"({"code":289,"name":"北京"})"), true, -1},
      {"two nameless cities", Cities(R"({"code":131})", R"({"code":131})"), true, -1},
      {"two names", Cities(R"({"name":"北京"})", R"({"name":"上海"})"), true, -1},
  };
  // A distance above 300000 gives price -1, and so does an answer spanning two cities; no taxi
  // gives 0. Cities differ when their names differ, when both codes are nonzero and differ, or
  // when neither has a name; a code of 0 does not make them differ.
  for (const Case& c : cases) {
    ZMCarRoute r;
    ASSERT_TRUE(ZMSerail::parseCarOrFootRouteResult(c.text, &r)) << c.what;
    EXPECT_EQ(r.isMutilCityCarRoute, c.multi) << c.what;
    EXPECT_EQ(r.carRoutes->front().price, c.price) << c.what;
  }

  ZMCarRoute r;
  // A malformed geo or start_loc leaves a zero point and no tip instead of failing the parse; an
  // empty waypoints array stores no list.
  ASSERT_TRUE(ZMSerail::parseCarOrFootRouteResult(
      R"({"total":1,"avoid_jam":1,"taxi":{"total_price":"40","detail":[{"km_price":"2.30"}]},
          "start_point":{"name":"S","geo":"bad"},"waypoints":[],"routes":{"legs":{"distance":5,"duration":7,
          "steps":[{"turn":3,"area":2,"start_loc":"bad","path":"p","description":"d"}]}},
          "traffic":{"digest":"g","haveits":true,"legs":{"steps":[{"status":[1,2]},{"end":[4],"status":[3]}]}}})",
      &r));
  EXPECT_TRUE(r.avoid_jam);
  EXPECT_FLOAT_EQ(r.taxiInfo->perKMPrice, 2.3f);
  EXPECT_EQ(r.taxiInfo->totalPrice, 40);
  EXPECT_FALSE(r.wayPoints);
  EXPECT_EQ(r.startPoint->pt.x, 0);
  const ZMCarOneRoute& route = r.carRoutes->front();
  // The route holds the same start point object as the answer, since shared_ptr equality compares
  // addresses.
  EXPECT_EQ(route.startPoint, r.startPoint);
  ASSERT_EQ(route.stepList->size(), 1u);
  const ZMCarRouteStep& s = (*route.stepList)[0];
  EXPECT_EQ(s.turn, 3);
  EXPECT_EQ(s.iInCity, 2);
  EXPECT_EQ(s.linkFormatTip, std::optional<std::string>("d"));
  EXPECT_FALSE(s.startTip);
  EXPECT_EQ(route.strDigest, std::optional<std::string>("g"));
  EXPECT_TRUE(route.bHaveIts);
  ASSERT_EQ(route.linkItsStepList->size(), 2u);
  // A traffic step without "end" gets an empty endArray.
  EXPECT_TRUE((*route.linkItsStepList)[0]->endArray.empty());
  EXPECT_EQ((*route.linkItsStepList)[0]->statusArray, std::vector<double>({1, 2}));
  EXPECT_EQ((*route.linkItsStepList)[1]->endArray, std::vector<double>({4}));

  // copyData keeps the target's texts where the source has none.
  ZMCarRouteStep target;
  target.startTip = "keep";
  target.startPoint = ZMPoint{1, 1};
  ZMCarRouteStep source;
  source.distance = 9;
  source.turn = 4;
  source.endTip = "new";
  target.copyData(&source);
  // A null source changes nothing.
  target.copyData(nullptr);
  EXPECT_EQ(target.startTip, std::optional<std::string>("keep"));
  EXPECT_EQ(target.endTip, std::optional<std::string>("new"));
  EXPECT_EQ(target.distance, 9);
  EXPECT_EQ(target.turn, 4);
  // startPoint is not copied, so the target keeps (1, 1).
  EXPECT_EQ(target.startPoint.x, 1);
  ZMCarOneRoute copy;
  copy.copyRouteData(&route);
  EXPECT_EQ(copy.stepList->size(), 1u);
  EXPECT_EQ(copy.price, 40);
  // copyRouteData copies the steps and the price but not the start point.
  EXPECT_FALSE(copy.startPoint);
}

TEST_F(RoadRouteTest, RoadConversionBuildsOneLine) {
  const ZMPoint a{12958000, 4825000}, w{12958500, 4825500};
  const std::string text = R"({"total":1,"avoid_jam":1,"start_point":{"name":"S","uid":"su","geo":)" +
                           Q(PointGeo(a.x, a.y)) + R"(},"waypoints":[{"name":"W1","geo":)" + Q(PointGeo(w.x, w.y)) +
                           R"(},{"name":"W2"}],"routes":{"legs":{"distance":5,"duration":3599,"steps":[
      {"distance":2,"duration":3,"direction":4,"turn":7,"start_desc":"in","end_desc":"out","description":"go","path":"bad"},
      {"distance":3}]}}})";
  // The same text goes to both handlers, so the driving and walking results come from one answer.
  search->onGetCarRouteResult(text);
  search->onGetFootRouteResult(text);
  ASSERT_EQ(delegate->errors, std::vector<int>({0, 0}));
  const ZMKDrivingRouteLine& car = *(*delegate->driving->routes)[0];
  EXPECT_EQ(delegate->driving->routes->size(), 1u);
  EXPECT_EQ(car.starting->title, std::optional<std::string>("S"));
  EXPECT_EQ(car.starting->uid, std::optional<std::string>("su"));
  EXPECT_DOUBLE_EQ(car.starting->location.latitude, RouteCoordinate(a).latitude);
  EXPECT_FALSE(car.terminal->title);
  // avoid_jam 1 in the answer shows as isSupportTraffic.
  EXPECT_TRUE(car.isSupportTraffic);
  ASSERT_TRUE(car.wayPoints);
  ASSERT_EQ(car.wayPoints->size(), 2u);
  EXPECT_EQ((*car.wayPoints)[0]->name, std::optional<std::string>("W1"));
  EXPECT_DOUBLE_EQ((*car.wayPoints)[0]->pt.longitude, RouteCoordinate(w).longitude);
  EXPECT_EQ((*car.wayPoints)[1]->name, std::optional<std::string>("W2"));
  // A duration of 3599 gives 59 minutes, not 60.
  EXPECT_EQ(car.duration->minutes, 59);
  ASSERT_EQ(car.steps.size(), 2u);
  const ZMKDrivingStep& s = *car.steps[0];
  EXPECT_EQ(s.numTurns, 7);
  EXPECT_EQ(s.direction, 4);
  EXPECT_EQ(s.entraceInstruction, std::optional<std::string>("in"));
  EXPECT_EQ(s.exitInstruction, std::optional<std::string>("out"));
  EXPECT_EQ(s.instruction, std::optional<std::string>("go"));
  // A malformed path gives a step with zero points instead of an error.
  EXPECT_EQ(s.pointsCount(), 0);
  EXPECT_FALSE(car.steps[1]->entraceInstruction);

  const ZMKWalkingRouteLine& foot = *(*delegate->walking->routes)[0];
  EXPECT_EQ(foot.steps.size(), 2u);
  EXPECT_EQ(foot.steps[0]->direction, 4);

  delegate->errors.clear();
  search->onGetCarRouteResult(std::string(R"({"total":0,"routes":{"legs":{"distance":5}}})"));
  search->onGetFootRouteResult(std::nullopt);
  search->onGetCarRouteResult(std::string(R"({"total":1})"));
  // total 0 and absent text each give error 5. An answer with total 1 but no routes succeeds with
  // one empty route.
  EXPECT_EQ(delegate->errors, std::vector<int>({5, 5, 0}));
  EXPECT_TRUE((*delegate->driving->routes)[0]->steps.empty());
  EXPECT_FALSE((*delegate->driving->routes)[0]->wayPoints);
}

TEST_F(RoadRouteTest, WritingARoadModelReadsBackWhatItWrites) {
  ZMCarRoute empty;
  // An empty model still writes routes as an empty object and a zero start geo, and leaves out
  // taxi, traffic and start_city.
  nlohmann::json j = nlohmann::json::parse(*ZMSerail::getCarOrFootRouteSerailResult(&empty));
  EXPECT_EQ(j["routes"], nlohmann::json::object());
  EXPECT_FALSE(j.contains("taxi"));
  EXPECT_FALSE(j.contains("traffic"));
  EXPECT_FALSE(j.contains("start_city"));
  EXPECT_EQ(j["start_point"]["geo"], PointGeo(0, 0));
  EXPECT_FALSE(ZMSerail::getCarOrFootRouteSerailResult(nullptr));

  ZMCarRoute m;
  ASSERT_TRUE(ZMSerail::parseCarOrFootRouteResult(
      R"({"total":2,"avoid_jam":1,"strategy":1,"plankind":2,"taxi":{"total_price":"40","distance":3},
          "current_city":{"code":131,"name":"北京市"},"start_point":{"name":"S","bus_stop":true},
          "end_city":{"code":131,"name":"北京市"},
          "routes":{"legs":{"distance":5,"duration":7,"steps":[{"turn":3,"area":2,"path":"p","start_desc":"a"}]}},
          "traffic":{"digest":"g","haveits":true,"legs":{"steps":[{"status":[1]}]}}})",
      &m));
  ZMCarOneRoute second;
  second.distance = 99;
  // A second route is appended; reading the written text back yields one route, so only the first
  // is written.
  m.carRoutes->push_back(second);
  const std::string text = *ZMSerail::getCarOrFootRouteSerailResult(&m);
  ZMCarRoute back;
  ASSERT_TRUE(ZMSerail::parseCarOrFootRouteResult(text, &back));
  EXPECT_EQ(back.total, 2);
  EXPECT_TRUE(back.avoid_jam);
  EXPECT_EQ(back.sy, 1);
  EXPECT_EQ(back.planKind, 2);
  EXPECT_EQ(back.currentCity->cityName, std::optional<std::string>("北京市"));
  EXPECT_TRUE(back.startPoint->bBusStop);
  // start_city was absent from the input and stays absent; the taxi distance of 3 reads back as 0.
  EXPECT_FALSE(back.startCity);
  EXPECT_EQ(back.endCity->iCityID, 131);
  EXPECT_EQ(back.taxiInfo->totalPrice, 40);
  EXPECT_EQ(back.taxiInfo->distance, 0);
  ASSERT_EQ(back.carRoutes->size(), 1u);
  const ZMCarOneRoute& r = back.carRoutes->front();
  EXPECT_EQ(r.distance, 5);
  EXPECT_EQ(r.time, 7);
  EXPECT_EQ(r.price, 40);
  ASSERT_EQ(r.stepList->size(), 1u);
  EXPECT_EQ((*r.stepList)[0].turn, 3);
  EXPECT_EQ((*r.stepList)[0].iInCity, 2);
  EXPECT_EQ((*r.stepList)[0].linePath, std::optional<std::string>("p"));
  EXPECT_EQ((*r.stepList)[0].startTip, std::optional<std::string>("a"));
  EXPECT_EQ(r.strDigest, std::optional<std::string>("g"));
  EXPECT_TRUE(r.bHaveIts);
  EXPECT_EQ((*r.linkItsStepList)[0]->statusArray, std::vector<double>({1}));
  EXPECT_TRUE((*r.linkItsStepList)[0]->endArray.empty());
  // A first route without traffic writes an empty "traffic".
  m.carRoutes->front().linkItsStepList.reset();
  j = nlohmann::json::parse(*ZMSerail::getCarOrFootRouteSerailResult(&m));
  EXPECT_EQ(j["traffic"], nlohmann::json::object());
}

// ---- Candidates ----

TEST_F(RoadRouteTest, CandidateListsParseAsTheAnswerHoldsThem) {
  ZMAddressList junk;
  // Empty text fails; text that is not JSON succeeds but fills nothing.
  EXPECT_FALSE(ZMSerail::parseRouteAddrResult(std::string(), &junk));
  ASSERT_TRUE(ZMSerail::parseRouteAddrResult(std::string("not json"), &junk));
  EXPECT_FALSE(junk.resultInfo || junk.currentCity || junk.startCityList || junk.waypointsAddressList);

  // A geometry of two points is no place.
  _zerva_vi::CComplexPt two;
  two.SetType(2);
  _zerva_vi::CVArray<_zerva_vi::_VPoint> part;
  _zerva_vi::_VPoint p1{100, 200}, p2{300, 400};
  part.Add(p1);
  part.Add(p2);
  two.AddPart(&part);
  two.SetBound(p1, p2);
  CVString twoText;
  ASSERT_GT(two.EncodeString(&twoText), 0);
  ZMAddressList l;
  ASSERT_TRUE(ZMSerail::parseRouteAddrResult(
      R"({"address_info":{},"startcitys":[],"current_city":{"code":131},
          "endcitys":[{"num":3,"name":"北京市"},{"code":289}],
          "waypoints_result":[{"waypoints":[{"name":"p"}]},{"wp_count":0},{"waypointcitys":[{"code":1}]}],
          "endpoints":[{"uid":"u","name":"n","addr":"a","geo":)" +
          Q(ZMSerail::ToUtf8(twoText)) + R"(},{"name":"m"}]})",
      &l));
  // An empty address_info still yields a resultInfo, with plan kind 3, start count 0 and no
  // keyword.
  ASSERT_TRUE(l.resultInfo);
  EXPECT_EQ(l.resultInfo->routePlanKind, 3);
  EXPECT_EQ(l.resultInfo->startCount, 0);
  EXPECT_FALSE(l.resultInfo->startKeyWord);
  EXPECT_FALSE(l.startCityList);  // an empty array is never stored
  EXPECT_FALSE(l.currentCity->cityName);
  EXPECT_EQ(l.currentCity->iType, 0);
  ASSERT_EQ(l.endCityList->size(), 2u);
  // An end city with no code reads as 0, and num becomes its result count.
  EXPECT_EQ((*l.endCityList)[0].cityId, 0);
  EXPECT_EQ((*l.endCityList)[0].resultNumber, 3);
  EXPECT_FALSE((*l.endCityList)[1].cityName);
  // Every waypoints_result entry gives one slot in both lists, empty when the entry lacks that
  // array, so the indices line up with the way points.
  ASSERT_EQ(l.waypointsAddressList->size(), 3u);
  ASSERT_EQ(l.waypointsCityList->size(), 3u);
  EXPECT_TRUE((*l.waypointsAddressList)[1].empty());
  EXPECT_TRUE((*l.waypointsCityList)[1].empty());
  EXPECT_EQ((*l.waypointsCityList)[2][0].cityId, 1);
  ASSERT_EQ(l.endAddressList->size(), 2u);
  // The two-point geometry is not taken as a place: point stays at (0, 0) and nodeType at -1.
  EXPECT_EQ((*l.endAddressList)[0].point.x, 0);
  EXPECT_EQ((*l.endAddressList)[0].nodeType, -1);
  EXPECT_FALSE(l.startAddressList);

  ZMAddressList wpEmpty;
  ASSERT_TRUE(ZMSerail::parseRouteAddrResult(std::string(R"({"waypoints_result":[]})"), &wpEmpty));
  // An empty waypoints_result stores no city list at all.
  EXPECT_FALSE(wpEmpty.waypointsCityList);

  const ZMAddressInfo fresh;
  const nlohmann::json j = nlohmann::json::parse(*ZMSerail::getAddressInfoSerailResult(&fresh));
  // A default address writes only precise and a zero geo.
  EXPECT_EQ(j, nlohmann::json({{"precise", 0}, {"geo", PointGeo(0, 0)}}));
  ZMAddressInfo full;
  full.name = "n";
  full.precise = 1;
  EXPECT_EQ(nlohmann::json::parse(*ZMSerail::getAddressInfoSerailResult(&full))["name"], "n");
  EXPECT_FALSE(ZMSerail::getAddressInfoSerailResult(nullptr));
}

TEST_F(RoadRouteTest, CandidatesGoToTheLastRequestKind) {
  const ZMPoint p{12958000, 4825000};
  const std::string text = R"({"startcitys":[{"name":"北京市","num":2}],
      "waypoints_result":[{},{"waypoints":[{"name":"w","geo":)" + Q(PointGeo(p.x, p.y)) + R"(}]}],
      "endpoints":[{"name":"e","uid":"eu","addr":"ea","geo":)" + Q(PointGeo(p.x, p.y)) + R"(},{"name":"z"}]})";
  // Before any request, candidates reach no callback.
  search->onGetAddrList(text);  // no request yet
  EXPECT_TRUE(delegate->kinds.empty());
  fake()->results[23] = Json(text);

  ZMKTransitRoutePlanOption t;
  t.from = Node("a");
  t.to = Node("b");
  ASSERT_TRUE(search->transitSearch(&t));
  // Type 23 posted after each request reaches that request's callback with error 2.
  fake()->Post(23);
  ZMKWalkingRoutePlanOption w;
  w.from = Node("a");
  w.to = Node("b");
  ASSERT_TRUE(search->walkingSearch(&w));
  fake()->Post(23);
  ZMKDrivingRoutePlanOption d;
  d.from = Node("a");
  d.to = Node("b");
  ASSERT_TRUE(search->drivingSearch(&d));
  fake()->Post(23);
  ASSERT_EQ(delegate->kinds, std::vector<int>({4, 3, 2}));
  EXPECT_EQ(delegate->errors, std::vector<int>({2, 2, 2}));

  for (const ZMKSuggestAddrInfo* s : {delegate->transit->suggestAddrResult.get(),
                                      delegate->walking->suggestAddrResult.get(),
                                      delegate->driving->suggestAddrResult.get()}) {
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->startCityList);
    EXPECT_EQ((*s->startCityList)[0].city, std::optional<std::string>("北京市"));
    EXPECT_EQ((*s->startCityList)[0].num, 2);
    EXPECT_FALSE(s->startPoiList);
    EXPECT_FALSE(s->endCityList);
    ASSERT_EQ(s->endPoiList->size(), 2u);
    const ZMKPoiInfo& e = (*s->endPoiList)[0];
    EXPECT_EQ(e.uid, std::optional<std::string>("eu"));
    EXPECT_EQ(e.address, std::optional<std::string>("ea"));
    EXPECT_DOUBLE_EQ(e.pt.latitude, RouteCoordinate(p).latitude);
    // A candidate without geo sits at the converted origin.
    EXPECT_DOUBLE_EQ((*s->endPoiList)[1].pt.latitude, RouteCoordinate(ZMPoint{0, 0}).latitude);
  }
  // Transit gets candidates but no routes. Neither transit nor walking gets way-point lists; only
  // driving carries them.
  EXPECT_FALSE(delegate->transit->routes);
  EXPECT_FALSE(delegate->transit->suggestAddrResult->wayPointPoiList);
  EXPECT_FALSE(delegate->walking->suggestAddrResult->wayPointPoiList);
  EXPECT_FALSE(delegate->walking->suggestAddrResult->wayPointCityList);
  const ZMKSuggestAddrInfo& car = *delegate->driving->suggestAddrResult;
  ASSERT_EQ(car.wayPointPoiList->size(), 2u);
  // The first waypoints_result entry was {}, so its slot stays empty.
  EXPECT_TRUE((*car.wayPointPoiList)[0].empty());
  EXPECT_EQ((*car.wayPointPoiList)[1][0].name, std::optional<std::string>("w"));
  ASSERT_EQ(car.wayPointCityList->size(), 2u);

  // No text, or an empty one: error 5 on the request's callback.
  delegate->errors.clear();
  search->onGetAddrList(std::nullopt);
  search->onGetAddrList(std::string());
  EXPECT_EQ(delegate->errors, std::vector<int>({5, 5}));
  // Both errors arrive on the driving callback with no driving result.
  EXPECT_FALSE(delegate->driving);
}

}  // namespace road_route_test
