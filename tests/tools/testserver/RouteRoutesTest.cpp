// The route, detail and share-link routes answered from the Beijing data set:
// the road network they route over, car and foot routes against a plain
// Bellman-Ford, transit plans, lines with their next vehicles, place details
// and short links.
#include "tools/testserver/mapservice/RouteRoutes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "tests/support/TempDir.h"

namespace mapservice {
namespace {

using json = nlohmann::json;
using mapdata::Feature;
using mapdata::MapPoint;

// Data, transit lines, geocoder and route index are built once for all tests. The index reads the
// time of day from now_ through a lambda. SetUp resets now_ to noon (43200 s) before each test, so
// a test that moves the clock does not affect the next one.
class RouteRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new mapdata::Dataset;
    transit_ = new mapdata::TransitData;
    // Transit lines are only loaded when the data set loaded (short-circuit), and error_ holds
    // whichever error came first.
    loaded_ = data_->Load(ZERVA_BEIJING_DATA_DIR, &error_) && transit_->Load(ZERVA_BEIJING_DATA_DIR, *data_, &error_);
    if (loaded_) {
      geocoder_ = std::make_shared<GeocodeIndex>(*data_);
      // The lambda captures nothing and reads the static now_ on each call, so a test can change
      // the clock between requests.
      index_ = new RouteIndex(*data_, *transit_, geocoder_, [] { return now_; });
    }
  }
  // Torn down in the reverse order of creation, with the shared geocoder released before the data
  // it was built from.
  static void TearDownTestSuite() {
    delete index_;
    geocoder_.reset();
    delete transit_;
    delete data_;
  }
  void SetUp() override {
    ASSERT_TRUE(loaded_) << error_;
    now_ = 12 * 3600;
  }

  // A missing name records a failure and returns the first POI, so the test goes on and fails on
  // its checks.
  static const Feature& Poi(const std::string& name) {
    for (const Feature* p : data_->pois())
      if (p->name == name) return *p;
    ADD_FAILURE() << "no POI " << name;
    return *data_->pois().front();
  }
  // Ends of a route are JSON texts: type 0 by uid, type 2 by keyword, and type 1 by coordinates.
  static std::string ByUid(const std::string& name) {
    return json{{"type", 0}, {"uid", Poi(name).uid}}.dump();
  }
  static std::string ByKeyword(const std::string& keyword) { return json{{"type", 2}, {"keyword", keyword}}.dump(); }
  // Coordinates are truncated to whole map units, so 12958160.7 is sent as "12958160".
  static std::string ByPoint(double x, double y) {
    return json{{"type", 1}, {"xy", std::to_string(static_cast<long long>(x)) + "," + std::to_string(static_cast<long long>(y))}}
        .dump();
  }
  // A text that fails to decode adds a failure. One with no point gives {0, 0}.
  static MapPoint Decode(const json& geo) {
    _zerva_vi::CComplexPt g;
    EXPECT_EQ(g.DecodeString(geo.get<std::string>().c_str()), 1) << geo;
    if (g.GetPartSize() < 1 || g.GetPointSize(0) < 1) return {0, 0};
    const _zerva_vi::_VDPoint p = g.GetPointD(0, 0);  // hundredths
    return {p.x, p.y};
  }
  // Converts two points in map units into a distance in metres.
  static double Metres(const MapPoint& a, const MapPoint& b) {
    return _zerva_vi::GetDistanceByMercator(a.x, a.y, b.x, b.y);
  }

  // The shortest road distance between two points by plain Bellman-Ford
  // over the index's graph, from and to their snaps.
  static double BellmanFord(const MapPoint& from, const MapPoint& to) {
    // The snap of a point is its nearest road segment, between nodes a and b. fromA is the
    // distance from a to the snap point, and toB the distance from the snap point to b. The ways
    // from the points to the road are not included here.
    const RoadGraph& g = index_->graph();
    const RoadSnap s = index_->Snap(from), t = index_->Snap(to);
    std::vector<double> d(g.nodes.size(), std::numeric_limits<double>::infinity());
    d[s.a] = s.fromA;
    // min keeps the smaller value when a and b are the same node.
    d[s.b] = std::min(d[s.b], s.toB);
    // Every edge is relaxed once per round, for at most as many rounds as there are nodes. The
    // loop stops early after a round that changes nothing.
    for (size_t round = 0; round < g.nodes.size(); ++round) {
      bool changed = false;
      for (size_t u = 0; u < g.nodes.size(); ++u)
        for (const RoadGraph::Edge& e : g.edges[u])
          if (d[u] + e.metres < d[e.to]) {
            d[e.to] = d[u] + e.metres;
            changed = true;
          }
      if (!changed) break;
    }
    // Reaches the end's snap point through either end of its segment.
    double best = std::min(d[t.a] + t.fromA, d[t.b] + t.toB);
    // When both points snap to one segment, in either direction, the straight way between the snap
    // points may be shorter than going round through a node.
    if ((s.a == t.a && s.b == t.b) || (s.a == t.b && s.b == t.a)) best = std::min(best, Metres(s.at, t.at));
    return best;
  }

  static mapdata::Dataset* data_;
  static mapdata::TransitData* transit_;
  static std::shared_ptr<GeocodeIndex> geocoder_;
  static RouteIndex* index_;
  static bool loaded_;
  static std::string error_;
  static int now_;
};
mapdata::Dataset* RouteRoutes::data_ = nullptr;
mapdata::TransitData* RouteRoutes::transit_ = nullptr;
std::shared_ptr<GeocodeIndex> RouteRoutes::geocoder_;
RouteIndex* RouteRoutes::index_ = nullptr;
bool RouteRoutes::loaded_ = false;
std::string RouteRoutes::error_;
int RouteRoutes::now_ = 0;

TEST_F(RouteRoutes, RoadsMeetOnlyAtSharedVerticesAndFormOneNetwork) {
  // Two segments of different roads that cross must cross at a vertex both
  // roads have: the router joins roads only there.
  const auto roads = data_->roads();
  // Each pair of consecutive vertices of a line is a segment, tagged with the index of its road.
  struct Seg {
    MapPoint a, b;
    size_t road;
  };
  std::vector<Seg> segs;
  std::map<size_t, std::set<std::pair<double, double>>> vertices;
  for (size_t r = 0; r < roads.size(); ++r)
    for (const auto& line : roads[r]->lines)
      for (size_t i = 0; i < line.size(); ++i) {
        vertices[r].insert({line[i].x, line[i].y});
        if (i + 1 < line.size()) segs.push_back({line[i], line[i + 1], r});
      }
  int crossings = 0;
  for (size_t i = 0; i < segs.size(); ++i)
    for (size_t j = i + 1; j < segs.size(); ++j) {
      const Seg &p = segs[i], &q = segs[j];
      if (p.road == q.road) continue;
      // The cross product of the two directions. Zero means the segments are parallel and cannot
      // cross at a single point.
      const double d = (p.b.x - p.a.x) * (q.b.y - q.a.y) - (p.b.y - p.a.y) * (q.b.x - q.a.x);
      if (d == 0) continue;
      // t and u are the positions of the meeting point along p and along q, from 0 at the first
      // vertex to 1 at the second.
      const double t = ((q.a.x - p.a.x) * (q.b.y - q.a.y) - (q.a.y - p.a.y) * (q.b.x - q.a.x)) / d;
      const double u = ((q.a.x - p.a.x) * (p.b.y - p.a.y) - (q.a.y - p.a.y) * (p.b.x - p.a.x)) / d;
      // Strictly inside both: a crossing that is at no vertex of either.
      const double eps = 1e-6;
      // eps keeps meetings at or within a hair of a vertex from counting as crossings between
      // vertices.
      if (t > eps && t < 1 - eps && u > eps && u < 1 - eps)
        ADD_FAILURE() << roads[p.road]->name << " crosses " << roads[q.road]->name << " between vertices";
      ++crossings;
    }
  EXPECT_GT(crossings, 40);

  const RoadGraph& g = index_->graph();
  // A depth-first walk from node 0 along the edges. Every node must be reached, so any two places
  // can be routed between.
  std::vector<bool> seen(g.nodes.size(), false);
  std::vector<int> stack = {0};
  seen[0] = true;
  while (!stack.empty()) {
    const int u = stack.back();
    stack.pop_back();
    for (const RoadGraph::Edge& e : g.edges[u])
      if (!seen[e.to]) {
        seen[e.to] = true;
        stack.push_back(e.to);
      }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST_F(RouteRoutes, TransitLinesLoadAndRefuseBrokenFiles) {
  // Checks the lines in the data: uids are unique, each uid finds its own line, every station lies
  // inside the data bound, and at least two lines are subways.
  ASSERT_GE(transit_->lines().size(), 6u);
  int subways = 0;
  std::set<std::string> uids;
  for (const auto& l : transit_->lines()) {
    subways += l.subway;
    EXPECT_TRUE(uids.insert(l.uid).second) << l.id;
    EXPECT_EQ(transit_->findUid(l.uid), &l);
    for (const auto& s : l.stations) EXPECT_TRUE(data_->bound().Contains(s.at)) << l.id << " " << s.name;
  }
  EXPECT_GE(subways, 2);

  struct Case {
    const char* what;
    const char* text;
    const char* error;
  };
  // Every field a line needs apart from id, name and stations. Each case breaks exactly one thing.
  const char* const good = R"("kind":"bus","firstDeparture":"05:00","lastDeparture":"23:00","headway":300,"speedKmh":16,
      "fare":{"table":[[10,2]],"beyondKm":5})";
  const std::string two = R"("stations":["P0001","P0002"])";
  const Case cases[] = {
      {"not json", "{", "no array"},
      {"unknown POI", R"({"lines":[{"id":"x","name":"n",%GOOD%,"stations":["P0001","NOPE"]}]})", "no POI NOPE"},
      {"one station", R"({"lines":[{"id":"x","name":"n",%GOOD%,"stations":["P0001"]}]})", "fewer than two"},
      {"bad time", R"({"lines":[{"id":"x","name":"n",%GOOD%,%TWO%,"firstDeparture":"25:00"}]})", "HH:MM"},
      {"no headway", R"({"lines":[{"id":"x","name":"n",%GOOD%,%TWO%,"headway":0}]})", "headway"},
      {"twice", R"({"lines":[{"id":"x","name":"n",%GOOD%,%TWO%},{"id":"x","name":"n",%GOOD%,%TWO%}]})", "twice"},
      {"outside", R"({"lines":[{"id":"x","name":"n",%GOOD%,"stations":["P0001",{"name":"s","lon":10,"lat":10}]}]})",
       "outside"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // Expands the placeholders, where 6 and 5 are the lengths of "%GOOD%" and "%TWO%". The
    // bad-time and no-headway cases repeat a key after %GOOD% to override its good value.
    for (size_t at; (at = text.find("%GOOD%")) != std::string::npos;) text.replace(at, 6, good);
    for (size_t at; (at = text.find("%TWO%")) != std::string::npos;) text.replace(at, 5, two);
    // A repeated key: the loader's JSON reader keeps the last value.
    TempDir dir;
    std::ofstream(dir / "transit.json") << text;
    mapdata::TransitData t;
    std::string error;
    // A broken file is refused whole: the error names the cause and no line is kept.
    EXPECT_FALSE(t.Load(dir.path(), *data_, &error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(t.lines().empty());
  }
}

TEST_F(RouteRoutes, CarRouteIsTheShortestBetweenTheNearestRoads) {
  struct Case {
    const char* from;
    const char* to;
  };
  for (const Case& c : {Case{"天安门", "国贸"}, Case{"颐和园", "北京动物园"}, Case{"天坛公园", "雍和宫"}}) {
    const Feature &from = Poi(c.from), &to = Poi(c.to);
    // sy=1 asks for the shortest route.
    const json a = json::parse(index_->Car({{"qt", "car"}, {"sy", "1"}, {"sn", ByUid(c.from)}, {"en", ByUid(c.to)}}).body);
    ASSERT_EQ(a["result"]["type"], 20) << c.from;
    ASSERT_EQ(a["result"]["error"], 0);
    EXPECT_EQ(a["result"]["start"]["wd"], c.from);
    EXPECT_EQ(a["result"]["end"].back()["uid"], to.uid);
    const json& legs = a["content"]["routes"][0]["legs"];
    // No way points, so there is one leg.
    ASSERT_EQ(legs.size(), 1u);
    const json& steps = legs[0]["steps"];
    ASSERT_FALSE(steps.empty());
    // Step distances are summed, then compared with the Bellman-Ford distance plus both ways to
    // the roads. The tolerance is half a metre per step plus one, so 20 steps allow 11 m.
    long long sum = 0, seconds = 0;
    for (const json& s : steps) {
      sum += s["distance"].get<long long>();
      seconds += s["duration"].get<long long>();
    }
    EXPECT_EQ(legs[0]["distance"], sum);
    EXPECT_EQ(legs[0]["duration"], seconds);
    // Starts and ends at the places themselves, by way of their nearest roads.
    const RoadSnap s = index_->Snap(from.point), t = index_->Snap(to.point);
    // Each end of the route lies within 2 m of its place.
    EXPECT_LT(Metres(Decode(steps.front()["start_location"]), from.point), 2.0);
    EXPECT_LT(Metres(Decode(steps.back()["end_location"]), to.point), 2.0);
    // As short as Bellman-Ford finds, with the ways to the roads, up to
    // rounding each step to the metre.
    EXPECT_NEAR(static_cast<double>(sum), s.offset + BellmanFord(from.point, to.point) + t.offset,
                0.5 * steps.size() + 1)
        << c.from;
    // A step per run of one road: neighbours never share a road name.
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_NE(steps[i]["start_instructions"], steps[i - 1]["start_instructions"]);
    // Taxi: the night tariff first, the day tariff second.
    const json& taxi = a["content"]["taxi"];
    // Two tariffs are given; the second must be the day tariff.
    ASSERT_EQ(taxi["detail"].size(), 2u);
    EXPECT_NE(taxi["detail"][1]["desc"].get<std::string>().find("白天"), std::string::npos);
  }
}

TEST_F(RouteRoutes, FastestCarRouteIsNoLongerInTimeAndFootRoutesTakeDistance) {
  const Query q = {{"sn", ByUid("颐和园")}, {"en", ByUid("国贸")}};
  Query fast = q, shortest = q;
  // sy=0 asks for the fastest route and sy=1 for the shortest.
  fast["sy"] = "0";
  shortest["sy"] = "1";
  const json f = json::parse(index_->Car(fast).body), s = json::parse(index_->Car(shortest).body);
  const json& fl = f["content"]["routes"][0]["legs"][0];
  const json& sl = s["content"]["routes"][0]["legs"][0];
  // The 2-unit margins absorb rounding. The fastest route takes no longer in time, and the
  // shortest is no longer in distance.
  EXPECT_LE(fl["duration"].get<int>(), sl["duration"].get<int>() + 2);
  EXPECT_GE(fl["distance"].get<int>() + 2, sl["distance"].get<int>());

  const json w = json::parse(index_->Walk(q).body);
  EXPECT_EQ(w["result"]["type"], 31);
  // Foot answers carry no taxi fares.
  EXPECT_FALSE(w["content"].contains("taxi"));
  const json& wl = w["content"]["routes"][0]["legs"][0];
  // The walk is expected to be as long as the shortest car route, with each side's rounding
  // allowed.
  EXPECT_NEAR(wl["distance"].get<double>(), sl["distance"].get<double>(), 0.5 * wl["steps"].size() + 0.5 * sl["steps"].size() + 1);
  // Walking time is distance divided by kWalkSpeed, within one second per step.
  EXPECT_NEAR(wl["duration"].get<double>(), wl["distance"].get<double>() / RouteIndex::kWalkSpeed, wl["steps"].size());
}

// Points on either side of a road, or off it at one end: the ways to the
// road count, so no route is shorter than the straight line.
TEST_F(RouteRoutes, RoadRoutesAreNeverShorterThanTheStraightLine) {
  // The test points are placed around the longest edge, so they stay well inside one segment.
  const RoadGraph& g = index_->graph();
  // The longest segment of the network, its middle and its normal.
  size_t a = 0;
  // The node of the longest edge and the edge itself are kept together.
  RoadGraph::Edge edge{};
  for (size_t u = 0; u < g.edges.size(); ++u)
    for (const RoadGraph::Edge& e : g.edges[u])
      if (e.metres > edge.metres) a = u, edge = e;
  const MapPoint s = g.nodes[a], t = g.nodes[edge.to];
  const MapPoint mid{(s.x + t.x) / 2, (s.y + t.y) / 2};
  const double len = std::hypot(t.x - s.x, t.y - s.y);
  // The unit normal is the segment's direction turned a quarter turn, so side moves straight off
  // the road.
  const MapPoint normal{-(t.y - s.y) / len, (t.x - s.x) / len};
  // along is a fraction of the segment's length from its middle, and side is a distance in map
  // units off it. at(0, 150) and at(0, -150) face each other across the middle.
  auto at = [&](double along, double side) {
    return MapPoint{mid.x + (t.x - s.x) * along + normal.x * side, mid.y + (t.y - s.y) * along + normal.y * side};
  };
  struct Case {
    const char* what;
    MapPoint from, to;
  };
  const Case cases[] = {
      {"across the road", at(0, 150), at(0, -150)},
      {"same side", at(-0.05, 120), at(0.05, 120)},
      {"one off the road", at(0, 0), at(0.1, 200)},
  };
  for (const Case& c : cases) {
    const Query q = {{"sn", ByPoint(c.from.x, c.from.y)}, {"en", ByPoint(c.to.x, c.to.y)}};
    const double straight = Metres(c.from, c.to);
    for (bool car : {true, false}) {
      const json r = json::parse((car ? index_->Car(q) : index_->Walk(q)).body);
      ASSERT_EQ(r["result"]["error"], 0) << c.what;
      const json& leg = r["content"]["routes"][0]["legs"][0];
      const double metres = leg["distance"].get<double>();
      // Rounding each step to the metre may lose up to about a metre per step.
      EXPECT_GE(metres + leg["steps"].size(), straight) << c.what << (car ? " by car" : " on foot");
      EXPECT_LT(Metres(Decode(leg["steps"].front()["start_location"]), c.from), 2.0) << c.what;
      EXPECT_LT(Metres(Decode(leg["steps"].back()["end_location"]), c.to), 2.0) << c.what;
    }
  }
}

TEST_F(RouteRoutes, WayPointsGiveALegEachAndAmbiguousKeywordsGiveType23) {
  // Two way points between the start and the end give three legs. end lists each way point and
  // then the end.
  const json a = json::parse(index_->Car({{"sn", ByUid("天安门")},
                                          {"wp", ByKeyword("北京动物园") + "|" + ByKeyword("雍和宫")},
                                          {"en", ByKeyword("国贸")}})
                                 .body);
  ASSERT_EQ(a["result"]["error"], 0);
  EXPECT_EQ(a["content"]["routes"][0]["legs"].size(), 3u);
  EXPECT_EQ(a["result"]["end"].size(), 3u);
  EXPECT_EQ(a["result"]["end_city"].size(), 3u);
  EXPECT_EQ(a["result"]["end"][0]["wd"], "北京动物园");

  // Several hospitals and none named 医院: the candidates of that end.
  const json b = json::parse(index_->Car({{"sn", ByUid("天安门")}, {"en", ByKeyword("医院")}}).body);
  // No place is named 医院, so the hospitals become candidates instead of a route. The start, given
  // by uid, has one candidate, and the end offers 10.
  ASSERT_EQ(b["result"]["type"], 23);
  EXPECT_EQ(b["result"]["prio_flag"], json::array({1, 0}));
  EXPECT_EQ(b["result"]["e_wd"], "医院");
  EXPECT_EQ(b["content"]["start"].size(), 1u);
  ASSERT_EQ(b["content"]["end"].size(), 10u);
  for (const json& c : b["content"]["end"]) EXPECT_NE(c["name"].get<std::string>().find("医院"), std::string::npos);
  // Transit and foot searches answer an ambiguous keyword the same way.
  EXPECT_EQ(json::parse(index_->Bus({{"sn", ByKeyword("医院")}, {"en", ByUid("国贸")}}).body)["result"]["type"], 23);
  EXPECT_EQ(json::parse(index_->Walk({{"sn", ByKeyword("医院")}, {"en", ByUid("国贸")}}).body)["result"]["type"], 23);
}

TEST_F(RouteRoutes, PointsAwayFromEveryRoadOrUnknownHaveNoRoute) {
  const Feature& tam = Poi("天安门");
  struct Case {
    std::string sn;
    int error;
  };
  // A point 200000 map units east of the data, an unknown keyword, an unparsable end and an
  // unknown uid all give error 4, while the answer stays type 20.
  const Case cases[] = {
      {ByPoint(tam.point.x + 200000, tam.point.y), 4},
      {ByKeyword("没有这个地方xyz"), 4},
      {"not json", 4},
      {R"({"type":0,"uid":"nope"})", 4},
  };
  for (const Case& c : cases) {
    const json a = json::parse(index_->Car({{"sn", c.sn}, {"en", ByUid("国贸")}}).body);
    EXPECT_EQ(a["result"]["type"], 20) << c.sn;
    EXPECT_EQ(a["result"]["error"], c.error) << c.sn;
  }
  // A point by its coordinates works where it is near a road.
  const json a = json::parse(index_->Car({{"sn", ByPoint(tam.point.x, tam.point.y)}, {"en", ByUid("国贸")}}).body);
  EXPECT_EQ(a["result"]["error"], 0);
}

TEST_F(RouteRoutes, TransitPlansWalkRideAndChangeOnce) {
  // 西单 (line 1) to 雍和宫 (line 2 or 5): no line serves both, so every
  // plan changes once.
  const json a = json::parse(index_->Bus({{"sy", "0"}, {"sn", ByUid("西单站")}, {"en", ByUid("雍和宫")}}).body);
  ASSERT_EQ(a["result"]["type"], 14);
  ASSERT_EQ(a["result"]["error"], 0);
  const json& routes = a["content"]["routes"];
  ASSERT_GE(routes.size(), 1u);
  // At most three plans are offered, and total counts exactly those given.
  ASSERT_LE(routes.size(), 3u);
  EXPECT_EQ(a["result"]["total"], routes.size());
  int previous = 0;
  for (const json& r : routes) {
    const json& leg = r["legs"][0];
    EXPECT_GE(leg["duration"].get<int>(), previous);  // best first
    previous = leg["duration"].get<int>();
    int rides = 0, walked = 0;
    for (const json& group : leg["steps"]) {
      // Each group of steps holds one step: type 3 is a ride and type 5 is a walk.
      ASSERT_EQ(group.size(), 1u);
      const json& s = group[0];
      if (s["type"] == 3) {
        ++rides;
        const json& v = s["vehicle"];
        EXPECT_GT(v["stop_num"].get<int>(), 0);
        EXPECT_GE(v["total_price"].get<int>(), 2);
        EXPECT_TRUE(transit_->findUid(v["uid"]));
        // Vehicle type 1 marks a subway line and 0 anything else.
        EXPECT_EQ(v["type"], transit_->findUid(v["uid"])->subway ? 1 : 0);
      } else {
        EXPECT_EQ(s["type"], 5);
        // Each walk stays within the walking limit, plus one metre for rounding.
        EXPECT_LE(s["distance"].get<int>(), RouteIndex::kMaxWalk + 1);
        walked += s["distance"].get<int>();
        EXPECT_EQ(s["instructions"].get<std::string>().rfind("步行<font color=\"#313233\">", 0), 0u);
      }
    }
    EXPECT_EQ(rides, 2);
  }
  // A direct subway ride on one line.
  const json b = json::parse(index_->Bus({{"sn", ByUid("西单站")}, {"en", ByUid("国贸站")}}).body);
  const json& steps = b["content"]["routes"][0]["legs"][0]["steps"];
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0][0]["vehicle"]["name"], "地铁1号线");
  EXPECT_EQ(steps[0][0]["vehicle"]["start_name"], "西单站");
  EXPECT_EQ(steps[0][0]["vehicle"]["end_name"], "国贸站");
  EXPECT_EQ(steps[0][0]["vehicle"]["stop_num"], 7);
  EXPECT_EQ(steps[0][0]["vehicle"]["type"], 1);
  // sy 4 leaves the subway out: the bus along 长安街 instead.
  const json c = json::parse(index_->Bus({{"sy", "4"}, {"sn", ByUid("西单站")}, {"en", ByUid("国贸站")}}).body);
  for (const json& r : c["content"]["routes"])
    for (const json& g : r["legs"][0]["steps"]) {
      if (g[0]["type"] == 3) {
        EXPECT_EQ(g[0]["vehicle"]["type"], 0);
      }
    }
  // Nothing within walking distance: error 1.
  const Feature& far = Poi("八达岭长城");
  // No station lies within walking distance of this place, so there is no plan.
  EXPECT_EQ(json::parse(index_->Bus({{"sn", ByUid("八达岭长城")}, {"en", ByUid("国贸站")}}).body)["result"]["error"], 1)
      << far.name;
}

// Within walking distance the walk is the plan: from a point to itself or to
// a point 100 m away beside a subway station, no ride (out to a station and
// back) is offered, only the walk; to the next station, no plan is slower
// than walking.
TEST_F(RouteRoutes, TransitPlansOfAShortWayAreTheWalk) {
  const MapPoint at = Poi("王府井站").point;
  // 100 m east (Mercator units stretch by 1 / cos(latitude)).
  const double east = 100 / std::cos(39.908 * M_PI / 180);
  struct Case {
    const char* what;
    MapPoint to;
    double metres;
  } cases[] = {{"the same point", at, 0}, {"100 m apart", {at.x + east, at.y}, 100}};
  for (const Case& c : cases) {
    // A walk alone is expected even though a station is right beside the start.
    const json a = json::parse(index_->Bus({{"sn", ByPoint(at.x, at.y)}, {"en", ByPoint(c.to.x, c.to.y)}}).body);
    ASSERT_EQ(a["result"]["error"], 0) << c.what;
    const json& routes = a["content"]["routes"];
    ASSERT_EQ(routes.size(), 1u) << c.what << ": " << routes.dump();
    EXPECT_EQ(a["result"]["total"], 1) << c.what;
    const json& leg = routes[0]["legs"][0];
    ASSERT_EQ(leg["steps"].size(), 1u) << c.what;
    const json& walk = leg["steps"][0][0];
    EXPECT_EQ(walk["type"], 5) << c.what;
    EXPECT_NEAR(walk["distance"].get<int>(), c.metres, 2) << c.what;
    EXPECT_NEAR(leg["duration"].get<int>(), c.metres / RouteIndex::kWalkSpeed, 2) << c.what;
  }
  // To the next station on line 1 (about 850 m): every plan offered is
  // faster than walking there, or is the walk.
  const MapPoint west = Poi("天安门东站").point;
  // The map distance times the cosine gives metres, and dividing by kWalkSpeed gives seconds. A
  // plan may be at most 5 s slower than this.
  const double walkSeconds =
      std::hypot(west.x - at.x, west.y - at.y) * std::cos(39.908 * M_PI / 180) / RouteIndex::kWalkSpeed;
  const json b = json::parse(index_->Bus({{"sn", ByPoint(at.x, at.y)}, {"en", ByPoint(west.x, west.y)}}).body);
  ASSERT_EQ(b["result"]["error"], 0);
  ASSERT_GE(b["content"]["routes"].size(), 1u);
  for (const json& r : b["content"]["routes"]) EXPECT_LE(r["legs"][0]["duration"].get<double>(), walkSeconds + 5);
}

TEST_F(RouteRoutes, BusLineTellsTheNextVehicleFromHeadwayAndClock) {
  const mapdata::TransitLine* line = nullptr;
  for (const auto& l : transit_->lines())
    if (l.name == "地铁1号线") line = &l;
  ASSERT_NE(line, nullptr);
  // Asks afresh on each call, so every call sees the current now_.
  auto station = [&](int k) {
    const json a = json::parse(index_->BusLine({{"uid", line->uid}, {"rt_info", "1"}}).body);
    EXPECT_EQ(a["result"]["type"], 18);
    EXPECT_EQ(a["content"][0]["stations"].size(), line->stations.size());
    return a["content"][0]["stations"][k];
  };
  // At the first station the next vehicle leaves within one headway.
  now_ = line->firstDeparture + 10;
  json s = station(0);
  EXPECT_EQ(s["rt_info"]["next_vehicle"]["remain_time"], line->headway - 10);
  EXPECT_EQ(s["rt_info"]["next_vehicle"]["remain_stops"], 0);
  // Before the first departure the vehicle still stands at the first station.
  now_ = line->firstDeparture - 600;
  s = station(3);
  EXPECT_EQ(s["rt_info"]["next_vehicle"]["remain_stops"], 3);
  EXPECT_GT(s["rt_info"]["next_vehicle"]["remain_time"].get<int>(), 600);
  // Midday: due within one headway, on its way.
  now_ = 12 * 3600;
  s = station(10);
  EXPECT_LE(s["rt_info"]["next_vehicle"]["remain_time"].get<int>(), line->headway);
  EXPECT_GE(s["rt_info"]["next_vehicle"]["remain_time"].get<int>(), 0);
  // After the last departure has passed every station: none.
  now_ = 23 * 3600 + 59 * 60;
  EXPECT_FALSE(station(0).contains("rt_info"));
  // Without rt_info=1 and for an unknown line.
  EXPECT_FALSE(json::parse(index_->BusLine({{"uid", line->uid}}).body)["content"][0]["stations"][0].contains("rt_info"));
  const json unknown = json::parse(index_->BusLine({{"uid", "nope"}}).body);
  EXPECT_FALSE(unknown.contains("content"));
}

TEST_F(RouteRoutes, PlaceDetailAndShortLinks) {
  const Feature& tam = Poi("天安门");
  const json d = json::parse(index_->PlaceDetail({{"uid", tam.uid}}).body);
  EXPECT_EQ(d["status"], 0);
  EXPECT_EQ(d["result"]["name"], "天安门");
  EXPECT_EQ(d["result"]["telephone"], tam.phone);
  // The location is the POI's map point converted to longitude and latitude, and must match
  // exactly.
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({tam.point.x, tam.point.y});
  EXPECT_DOUBLE_EQ(d["result"]["location"]["lng"].get<double>(), ll.x);
  EXPECT_DOUBLE_EQ(d["result"]["location"]["lat"].get<double>(), ll.y);
  EXPECT_EQ(json::parse(index_->PlaceDetail({{"uid", "nope"}}).body)["status"], 1);

  // base is only the text the short links are built on.
  const std::string base = "http://127.0.0.1:1";
  const json one = json::parse(index_->LocationShare({{"qt", "cs"}, {"geo", "12958160|4825900"}, {"t", "天安门"}}, base).body);
  const json two = json::parse(index_->LocationShare({{"qt", "cs"}, {"geo", "12958160|4825900"}, {"t", "天安门"}}, base).body);
  ASSERT_EQ(one["state"], "success");
  EXPECT_EQ(one["url"], two["url"]);  // stable
  // The code follows base and the three characters after it in the link.
  const std::string code = one["url"].get<std::string>().substr(base.size() + 3);
  const RouteAnswer r = index_->Resolve(code);
  EXPECT_EQ(r.status, 302);
  // The redirect keeps geo as given, percent-encodes t, and leaves cnt empty.
  EXPECT_EQ(r.location, base + "/s?tn=Location&geo=12958160|4825900&t=%E5%A4%A9%E5%AE%89%E9%97%A8&cnt=");
  // An empty geo, a missing second number, non-numbers, three numbers and an all-zero point are
  // all refused.
  for (const char* geo : {"", "1|", "a|b", "1|2|3", "0|0"})
    EXPECT_EQ(json::parse(index_->LocationShare({{"qt", "cs"}, {"geo", geo}}, base).body)["state"], "error") << geo;

  const json poi = json::parse(
      index_->PoiShare({{"url", "http://web:2/s?tn=Detail&pid=" + tam.uid + "&smsf=3&mb=x&ctm=1.5"}}, base).body);
  ASSERT_EQ(poi["state"], "success");
  const RouteAnswer p = index_->Resolve(poi["url"].get<std::string>().substr(base.size() + 3));
  // The link keeps only tn and pid from the shared url; smsf, mb and ctm are dropped.
  EXPECT_EQ(p.location, "http://web:2/s?tn=Detail&pid=" + tam.uid);
  EXPECT_NE(index_->MobilePage({{"tn", "Detail"}, {"pid", tam.uid}}).body.find("<h1>天安门</h1>"), std::string::npos);
  EXPECT_EQ(index_->MobilePage({{"tn", "Detail"}, {"pid", "nope"}}).status, 404);
  // The title must not appear as raw markup in the page.
  EXPECT_EQ(index_->MobilePage({{"tn", "Location"}, {"t", "<b>"}}).body.find("<b>"), std::string::npos);
  // An empty url, an unknown pid and a path other than /s are refused.
  for (const char* url : {"", "http://web:2/s?tn=Detail&pid=nope", "http://web:2/x?tn=Detail&pid=1"})
    EXPECT_EQ(json::parse(index_->PoiShare({{"url", url}}, base).body)["state"], "error") << url;
  EXPECT_EQ(index_->Resolve("nope").status, 404);
}

}  // namespace
}  // namespace mapservice
