// Route and bus line searches end to end: the public searches -> Searcher ->
// the real search component -> the local map service's route handlers on the
// loopback server, and back through engine message 2000 to the delegates,
// checked against the data set's places, roads and transit lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "sdk/search/ZMKBusLineSearch.h"
#include "sdk/search/ZMKRouteSearch.h"
#include "tests/sdk/search/SearchServiceFixture.h"
#include "tools/testserver/mapservice/RouteRoutes.h"

namespace {

using _zerva_framework::CSearchControl;
using _zerva_vi::CVString;
using mapdata::Feature;
using mapdata::MapPoint;
using mapdata::TransitLine;

// Keeps the latest answer of any of the three route kinds; calls counts every callback so Wait can
// tell an answer came, and error starts at -1 so a delegate that heard nothing never looks like a
// 0 answer.
struct RouteDelegate : ZMKRouteSearchDelegate {
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r, int e) override {
    ++calls;
    transit = r;
    error = e;
  }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r, int e) override {
    ++calls;
    driving = r;
    error = e;
  }
  void onGetWalkingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKWalkingRouteResult>& r, int e) override {
    ++calls;
    walking = r;
    error = e;
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  int error = -1;
  std::shared_ptr<ZMKTransitRouteResult> transit;
  std::shared_ptr<ZMKDrivingRouteResult> driving;
  std::shared_ptr<ZMKWalkingRouteResult> walking;
};

// Same pattern for bus line detail answers: the last result and error are kept, and calls is
// counted for Wait.
struct BusDelegate : ZMKBusLineSearchDelegate {
  void onGetBusDetailResult(ZMKBusLineSearch*, const std::shared_ptr<ZMKBusLineResult>& r, int e) override {
    ++calls;
    result = r;
    error = e;
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
  int error = -1;
  std::shared_ptr<ZMKBusLineResult> result;
};

// Map units of a public map point and of a coordinate.
MapPoint FromMapPoint(const ZMKMapPoint& p) {
  // Shifts by the world's half width and half height and flips y, so the public point
  // (WorldHalfWidth(), WorldHalfHeight()) becomes map point (0, 0), and a larger public y gives a
  // smaller map y.
  return MapPoint{p.x - static_cast<double>(WorldHalfWidth()), static_cast<double>(WorldHalfHeight()) - p.y};
}
MapPoint FromCoordinate(const CLLocationCoordinate2D& c) {
  // Longitude goes in as x and latitude as y, the reverse of Degrees in the fixture, which swaps
  // them back.
  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator({c.longitude, c.latitude});
  return MapPoint{mc.x, mc.y};
}
double Dist(const MapPoint& a, const MapPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }
double SegmentDist(const MapPoint& p, const MapPoint& a, const MapPoint& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
  // Projects p onto ab as a fraction t of its length, clamped to [0, 1] so points past either end
  // measure to that end: a (0,0), b (10,0), p (15,3) gives t 1.5, clamped to 1, and a distance of
  // hypot(5, 3), about 5.83. A zero-length segment takes t 0 and measures to a.
  double t = len > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0;
  t = std::max(0.0, std::min(1.0, t));
  return Dist(p, MapPoint{a.x + t * dx, a.y + t * dy});
}
double PolylineDist(const MapPoint& p, const std::vector<MapPoint>& line) {
  // An empty line keeps the largest double, which fails every "under 8" check; a single point is
  // measured directly, and longer lines take the smallest distance over consecutive segments.
  double best = std::numeric_limits<double>::max();
  if (line.size() == 1) return Dist(p, line[0]);
  for (size_t i = 0; i + 1 < line.size(); ++i) best = std::min(best, SegmentDist(p, line[i], line[i + 1]));
  return best;
}

class RouteServiceTest : public searchservice::SearchServiceTest {
 protected:
  static void SetUpTestSuite() {
    SearchServiceTest::SetUpTestSuite();
    // Only a loaded data set gets an index; otherwise index_ stays null and SetUp stops each test.
    if (LoadData(true)) {
      auto geocoder = std::make_shared<mapservice::GeocodeIndex>(*data_);
      index_ = std::make_shared<mapservice::RouteIndex>(*data_, *transit_, geocoder, [] { return 12 * 3600; });
    }
  }
  static void TearDownTestSuite() {
    index_.reset();
    SearchServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    // Checked before the base SetUp so a suite whose data failed to load stops right here.
    ASSERT_TRUE(index_);
    SearchServiceTest::SetUp();
    PlatformSettings s = Settings::Get();
    // Both hosts and the route handlers are in place before StartComponents, so the components
    // start against the loopback server.
    s.mapServiceHost = server.Url("");
    s.placeApiHost = server.Url("");
    Settings::Set(s);
    mapservice::MountRouteRoutes(server, index_);

    ASSERT_NO_FATAL_FAILURE(StartComponents());
  }

  static std::shared_ptr<ZMKPlanNode> At(const MapPoint& p, std::optional<std::string> name = std::nullopt) {
    auto n = std::make_shared<ZMKPlanNode>();
    n->pt = Degrees(p);
    n->name = std::move(name);
    return n;
  }

  // One transit search on a search of its own.
  static RouteDelegate Transit(const std::shared_ptr<ZMKPlanNode>& from, const std::shared_ptr<ZMKPlanNode>& to) {
    // Each call builds its own search and delegate, so calls starts at 0 and Wait(*d, 1) sees only
    // this answer; the delegate is copied out once it has answered and the search is dropped on
    // return.
    auto search = std::make_shared<ZMKRouteSearch>();
    auto d = std::make_shared<RouteDelegate>();
    search->setDelegate(d);
    ZMKTransitRoutePlanOption o;
    o.from = from;
    o.to = to;
    o.city = "北京市";
    EXPECT_TRUE(search->transitSearch(&o));
    EXPECT_TRUE(Wait(*d, 1));
    return *d;
  }
  static BusDelegate BusLine(const std::string& uid) {
    auto search = std::make_shared<ZMKBusLineSearch>();
    auto d = std::make_shared<BusDelegate>();
    search->setDelegate(d);
    ZMKBusLineSearchOption o;
    o.city = "北京市";
    o.busLineUid = uid;
    EXPECT_TRUE(search->busLineSearch(&o));
    EXPECT_TRUE(Wait(*d, 1));
    return *d;
  }

  static const Feature* PoiById(const std::string& id) {
    for (const Feature* p : data_->pois())
      if (p->id == id) return p;
    return nullptr;
  }
  static const TransitLine* LineNamed(const std::string& name) {
    for (const TransitLine& l : transit_->lines())
      if (l.name == name) return &l;
    return nullptr;
  }
  // A loop line gets its first station appended again, so the segment closing the ring also counts
  // in PolylineDist.
  static std::vector<MapPoint> Course(const TransitLine& l) {
    std::vector<MapPoint> out;
    for (const auto& s : l.stations) out.push_back(s.at);
    if (l.loop) out.push_back(l.stations.front().at);
    return out;
  }
  // The comparison is strict, so ties keep the earlier station, and a line without stations gives
  // -1.
  static int NearestStation(const TransitLine& l, const MapPoint& p) {
    int best = -1;
    double bestD = std::numeric_limits<double>::max();
    for (size_t k = 0; k < l.stations.size(); ++k)
      if (Dist(l.stations[k].at, p) < bestD) bestD = Dist(l.stations[k].at, p), best = static_cast<int>(k);
    return best;
  }

  // One driving or walking search on a search of its own.
  static RouteDelegate Road(bool driving, const std::shared_ptr<ZMKPlanNode>& from,
                            const std::shared_ptr<ZMKPlanNode>& to,
                            std::vector<std::shared_ptr<ZMKPlanNode>> wayPoints = {}) {
    // Way points are set only on the driving option; walking never carries them.
    auto search = std::make_shared<ZMKRouteSearch>();
    auto d = std::make_shared<RouteDelegate>();
    search->setDelegate(d);
    bool sent;
    if (driving) {
      ZMKDrivingRoutePlanOption o;
      o.from = from;
      o.to = to;
      if (!wayPoints.empty()) o.wayPointsArray = wayPoints;
      sent = search->drivingSearch(&o);
    } else {
      ZMKWalkingRoutePlanOption o;
      o.from = from;
      o.to = to;
      sent = search->walkingSearch(&o);
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(Wait(*d, 1));
    return *d;
  }
  static std::shared_ptr<ZMKPlanNode> Named(const std::string& name) {
    auto n = std::make_shared<ZMKPlanNode>();
    n->name = name;
    n->cityName = "北京市";
    return n;
  }
  // Places whose names no other place shares.
  static std::vector<const Feature*> UniquePlaces() {
    // Names are counted after Normalize, so two places whose names differ before it but match
    // after count as one shared name; empty names are counted but never returned.
    std::map<std::string, int> seen;
    for (const Feature* p : data_->pois()) ++seen[mapservice::GeocodeIndex::Normalize(p->name)];
    std::vector<const Feature*> out;
    for (const Feature* p : data_->pois())
      if (!p->name.empty() && seen[mapservice::GeocodeIndex::Normalize(p->name)] == 1) out.push_back(p);
    return out;
  }
  static double NearestNode(const MapPoint& p) {
    double best = std::numeric_limits<double>::max();
    // Measures to graph nodes only, not along edges, so a shape point passes when some node lies
    // within 8 units.
    for (const MapPoint& n : index_->graph().nodes) best = std::min(best, Dist(n, p));
    return best;
  }

  // A step of a transit line: rides on a data set line between its stations,
  // walks without markup, shapes on their course.
  static void CheckStep(const ZMKTransitStep& step, int* rides, int* walks, std::set<std::string>* uidsMet) {
    // The markup checks run on every step, rides included, before the ride or walk split.
    ASSERT_TRUE(step.instruction);
    const std::string& text = *step.instruction;
    EXPECT_EQ(text.find("<font"), std::string::npos) << text;
    EXPECT_EQ(text.find("</font>"), std::string::npos) << text;
    const MapPoint from = FromCoordinate(step.entrace->location), to = FromCoordinate(step.exit->location);
    if (step.vehicleInfo) {
      ++*rides;
      ASSERT_TRUE(step.vehicleInfo->title);
      const TransitLine* ridden = LineNamed(*step.vehicleInfo->title);
      ASSERT_NE(ridden, nullptr) << *step.vehicleInfo->title;
      EXPECT_EQ(step.vehicleInfo->uid, std::optional<std::string>(ridden->uid));
      // Subway rides must carry step type 1 and other rides 0; walks carry 2 below.
      EXPECT_EQ(step.stepType, ridden->subway ? 1 : 0);
      uidsMet->insert(ridden->uid);
      // Each end of the ride is matched to its nearest station on the ridden line, which must lie
      // within 8 map units.
      const int i = NearestStation(*ridden, from), j = NearestStation(*ridden, to);
      EXPECT_LT(Dist(ridden->stations[i].at, from), 8.0);
      EXPECT_LT(Dist(ridden->stations[j].at, to), 8.0);
      // The station count is checked only on lines that don't loop: boarding at index 1 and
      // leaving at 4 gives 3, but on a loop the ride may cross from the last station to the first,
      // where |j - i| no longer holds.
      if (!ridden->loop) {
        EXPECT_EQ(step.vehicleInfo->passStationNum, std::abs(j - i)) << ridden->name;
      }
      ASSERT_GE(step.pointsCount(), 2);
      for (const ZMKMapPoint& p : step.points) EXPECT_LT(PolylineDist(FromMapPoint(p), Course(*ridden)), 8.0);
    } else {
      ++*walks;
      EXPECT_EQ(step.stepType, 2);
      EXPECT_NE(text.find("米"), std::string::npos) << text;
      for (const ZMKMapPoint& p : step.points) EXPECT_LT(SegmentDist(FromMapPoint(p), from, to), 8.0);
    }
  }

  static std::shared_ptr<mapservice::RouteIndex> index_;
};
std::shared_ptr<mapservice::RouteIndex> RouteServiceTest::index_;

TEST_F(RouteServiceTest, TransitBetweenTwoSubwayPlacesRidesTheDataSetsLines) {
  // Two places at the ends of a subway line (stations with places of their own).
  const TransitLine* subway = nullptr;
  // Takes the first subway line that doesn't loop, has at least four stations, and whose first and
  // last stations are tied to places, so both ends can be looked up by id.
  for (const TransitLine& l : transit_->lines())
    if (l.subway && !l.loop && l.stations.size() >= 4 && !l.stations.front().poiId.empty() &&
        !l.stations.back().poiId.empty()) {
      subway = &l;
      break;
    }
  ASSERT_NE(subway, nullptr);
  const Feature* a = PoiById(subway->stations.front().poiId);
  const Feature* b = PoiById(subway->stations.back().poiId);
  ASSERT_TRUE(a && b);

  // From the place itself, and from 400 map units east of it (a walk first).
  int rides = 0, walks = 0;
  std::set<std::string> uidsMet;
  // The second start is off the station, so a walk is needed to reach the line; rides and walks
  // are summed over both searches, so the checks after the loop hold for the pair, not each
  // search.
  for (const MapPoint& from : {a->point, MapPoint{a->point.x + 400, a->point.y}}) {
    const RouteDelegate d = Transit(At(from), At(b->point));
    ASSERT_EQ(d.error, 0);
    ASSERT_TRUE(d.transit);
    ASSERT_TRUE(d.transit->routes);
    ASSERT_FALSE(d.transit->routes->empty());
    for (const auto& line : *d.transit->routes) {
      // Every route offered, not only the first, must start at this search's start and end at b.
      EXPECT_LT(Dist(FromCoordinate(line->starting->location), from), 8.0);
      EXPECT_LT(Dist(FromCoordinate(line->terminal->location), b->point), 8.0);
      for (const auto& step : line->steps) CheckStep(*step, &rides, &walks, &uidsMet);
    }
  }
  EXPECT_GT(walks, 0);
  EXPECT_GT(rides, 0);
  // The last request the loopback server saw must be the transit query, with qt=bus in its target.
  EXPECT_NE(server.RequestsFor("/").back().target.find("qt=bus"), std::string::npos);

  // A line met there, through the bus line search.
  ASSERT_FALSE(uidsMet.empty());
  // Each line ridden above is fetched by uid; its stations must come back in data set order with
  // matching names and positions, and its single course step needs at least one point per station,
  // all on the course.
  for (const std::string& uid : uidsMet) {
    const TransitLine* line = transit_->findUid(uid);
    ASSERT_NE(line, nullptr);
    const BusDelegate bl = BusLine(uid);
    ASSERT_EQ(bl.error, 0) << uid;
    ASSERT_TRUE(bl.result);
    EXPECT_EQ(bl.result->busLineName, std::optional<std::string>(line->name));
    EXPECT_EQ(bl.result->uid, std::optional<std::string>(line->uid));
    ASSERT_EQ(bl.result->busStations->size(), line->stations.size());
    for (size_t k = 0; k < line->stations.size(); ++k) {
      const ZMKBusStation& s = *(*bl.result->busStations)[k];
      EXPECT_EQ(s.title, std::optional<std::string>(line->stations[k].name));
      EXPECT_LT(Dist(FromCoordinate(s.location), line->stations[k].at), 8.0) << line->stations[k].name;
    }
    ASSERT_EQ(bl.result->busSteps->size(), 1u);
    const ZMKBusStep& course = *(*bl.result->busSteps)[0];
    EXPECT_GE(course.pointsCount(), static_cast<int>(line->stations.size()));
    for (const ZMKMapPoint& p : course.points) EXPECT_LT(PolylineDist(FromMapPoint(p), Course(*line)), 8.0);
  }
  // A well-formed uid of 24 hex digits that is expected to match no data set line.
  const BusDelegate unknown = BusLine("0123456789abcdef01234567");
  EXPECT_EQ(unknown.error, 5);
  EXPECT_FALSE(unknown.result);
}

TEST_F(RouteServiceTest, DrivingBetweenTwoPlacesFollowsTheRoads) {
  // Four are needed: the first and last are the ends, the second and third serve later as named
  // way points.
  const std::vector<const Feature*> places = UniquePlaces();
  ASSERT_GE(places.size(), 4u);
  const Feature* a = places.front();
  const Feature* b = places.back();
  const RouteDelegate d = Road(true, At(a->point), At(b->point));
  ASSERT_EQ(d.error, 0);
  ASSERT_TRUE(d.driving);
  ASSERT_EQ(d.driving->routes->size(), 1u);
  const ZMKDrivingRouteLine& line = *(*d.driving->routes)[0];
  EXPECT_LT(Dist(FromCoordinate(line.starting->location), a->point), 8.0);
  EXPECT_LT(Dist(FromCoordinate(line.terminal->location), b->point), 8.0);
  EXPECT_FALSE(line.wayPoints);
  ASSERT_FALSE(line.steps.empty());
  // From the place to its nearest road, along the roads, then to the other.
  const MapPoint snapA = index_->Snap(a->point).at, snapB = index_->Snap(b->point).at;
  EXPECT_LT(Dist(FromCoordinate(line.steps[0]->entrace->location), a->point), 8.0);
  ASSERT_GT(line.steps[0]->pointsCount(), 0);
  EXPECT_LT(Dist(FromMapPoint(line.steps[0]->points[0]), a->point), 8.0);
  int sum = 0;
  for (const auto& step : line.steps) {
    sum += step->distance;
    ASSERT_GE(step->pointsCount(), 2);
    for (const ZMKMapPoint& p : step->points) {
      const MapPoint m = FromMapPoint(p);
      EXPECT_LT(std::min({NearestNode(m), Dist(m, snapA), Dist(m, snapB), Dist(m, a->point), Dist(m, b->point)}), 8.0);
    }
  }
  EXPECT_EQ(sum, line.distance);
  ASSERT_TRUE(d.driving->taxiInfo);
  // The fare is 13 for up to 3 km plus 2.3 for each km beyond, rounded: a 5000 m route gives 13 +
  // 2 × 2.3 = 17.6, so 18, and any route of 3000 m or less gives 13.
  const double km = line.distance / 1000.0;
  EXPECT_EQ(d.driving->taxiInfo->totalPrice, static_cast<int>(std::lround(13 + std::max(0.0, km - 3) * 2.3)));
  EXPECT_FLOAT_EQ(d.driving->taxiInfo->perKMPrice, 2.3f);

  // Two named way points come back in order; walking takes none.
  const RouteDelegate via = Road(true, At(a->point), At(b->point), {Named(places[1]->name), Named(places[2]->name)});
  ASSERT_EQ(via.error, 0);
  const ZMKDrivingRouteLine& viaLine = *(*via.driving->routes)[0];
  ASSERT_TRUE(viaLine.wayPoints);
  ASSERT_EQ(viaLine.wayPoints->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*viaLine.wayPoints)[i]->name, std::optional<std::string>(places[i + 1]->name));
    EXPECT_LT(Dist(FromCoordinate((*viaLine.wayPoints)[i]->pt), places[i + 1]->point), 8.0);
  }
  EXPECT_GT(viaLine.distance, 0);
  const RouteDelegate walk = Road(false, At(a->point), At(b->point));
  ASSERT_EQ(walk.error, 0);
  ASSERT_TRUE(walk.walking);
  ASSERT_EQ(walk.walking->routes->size(), 1u);
  EXPECT_FALSE((*walk.walking->routes)[0]->steps.empty());
  // The last request must be the walking query and must carry no way point parameter.
  const std::string target = server.RequestsFor("/").back().target;
  EXPECT_NE(target.find("qt=walk2"), std::string::npos) << target;
  EXPECT_EQ(target.find("&wp="), std::string::npos) << target;
}

TEST_F(RouteServiceTest, UnclearEndsGiveCandidatesAndUnjoinableEndsNoRoute) {
  // A piece of a name that several places hold and none is named.
  std::map<std::string, int> names;
  // Used both to reject a piece that is itself a whole name and to count the places holding a
  // piece.
  for (const Feature* p : data_->pois()) ++names[mapservice::GeocodeIndex::Normalize(p->name)];
  std::string keyword;
  for (const Feature* p : data_->pois()) {
    const std::string n = mapservice::GeocodeIndex::Normalize(p->name);
    // Names under 7 bytes are skipped, so the 6-byte piece is always a strict prefix, never a
    // whole name.
    if (n.size() < 7) continue;
    const std::string piece = n.substr(0, 6);  // two Chinese characters
    if (names.count(piece)) continue;
    int holders = 0;
    for (const auto& kv : names)
      if (kv.first.find(piece) != std::string::npos) holders += kv.second;
    if (holders >= 2) {
      keyword = piece;
      break;
    }
  }
  ASSERT_FALSE(keyword.empty());
  const Feature* a = UniquePlaces().front();
  for (bool driving : {true, false}) {
    SCOPED_TRACE(driving ? "driving" : "walking");
    const RouteDelegate d = Road(driving, At(a->point), Named(keyword));
    ASSERT_EQ(d.error, 2);
    const ZMKSuggestAddrInfo* s =
        driving ? d.driving->suggestAddrResult.get() : d.walking->suggestAddrResult.get();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(driving ? static_cast<bool>(d.driving->routes) : static_cast<bool>(d.walking->routes));
    ASSERT_TRUE(s->endPoiList);
    EXPECT_GE(s->endPoiList->size(), 2u);
    EXPECT_LE(s->endPoiList->size(), 10u);
    // Each candidate must be a data set place, matched by uid, whose normalized name holds the
    // keyword and whose point lies within 8 units of it.
    for (const ZMKPoiInfo& c : *s->endPoiList) {
      const Feature* match = nullptr;
      for (const Feature* p : data_->pois())
        if (c.uid && p->uid == *c.uid) match = p;
      ASSERT_NE(match, nullptr);
      EXPECT_NE(mapservice::GeocodeIndex::Normalize(match->name).find(keyword), std::string::npos);
      EXPECT_LT(Dist(FromCoordinate(c.pt), match->point), 8.0);
    }
  }
  // Far east of every road: no route.
  auto far = std::make_shared<ZMKPlanNode>();
  // Latitude 39.9 and longitude 118.9 in the struct's field order, given as a point with no name.
  far->pt = CLLocationCoordinate2D{39.9, 118.9};
  const RouteDelegate none = Road(true, At(a->point), far);
  EXPECT_EQ(none.error, 6);
  EXPECT_FALSE(none.driving);
}

}  // namespace
