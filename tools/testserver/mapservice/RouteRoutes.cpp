/*
 * Answers a map test server's car, walk, transit, bus-line, place-detail and link-sharing requests
 * from an in-memory dataset, returning JSON or HTML bodies as RouteAnswer values. The RouteIndex
 * constructor builds a road graph from every road line. Snap projects a point onto the nearest
 * segment, ShortestPath runs Dijkstra between two snaps, and RoadRoute folds the resulting pieces
 * into per-road steps. Bus enumerates direct and one-transfer rides between stations near both
 * ends and ranks them, while BusLine predicts next vehicles from headways. Register writes short
 * codes into a map guarded by linksMu_ that Resolve reads, and MountRouteRoutes attaches each
 * handler to the server.
 */
#include "tools/testserver/mapservice/RouteRoutes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <queue>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VCMMap.h"
#include "tools/testserver/mapservice/RouteHelpers.h"

namespace mapservice {

namespace {

using json = nlohmann::json;
using mapdata::Feature;
using mapdata::MapPoint;
using mapdata::TransitLine;

using answers::Dump;
using answers::kCity;
using answers::kCityCode;
using answers::Metres;
// Caps an ambiguous keyword's candidate list; further substring matches are dropped in the order
// data_.pois() yields them.
const size_t kMaxCandidates = 10;
// Bus keeps at most this many plans, taken after sorting.
const size_t kMaxPlans = 3;

// Casts each character of the CVString to one char, so a character wider than a byte keeps only
// its low byte.
std::string Ascii(const _zerva_vi::CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

// Geometry texts carry hundredths of map units.
_zerva_vi::_VPoint Whole(const MapPoint& p) {
  // Scales by 100 and rounds half away from zero: x 1.5 becomes 150. A coordinate beyond the int
  // range after scaling does not fit the result.
  return {static_cast<int>(std::lround(p.x * 100)), static_cast<int>(std::lround(p.y * 100))};
}

// Geometry texts as the engine decodes them.
std::string PointGeo(const MapPoint& p) {
  // Returns an empty string when EncodeString reports zero or less.
  _zerva_vi::CComplexPt g(Whole(p));
  _zerva_vi::CVString text;
  return g.EncodeString(&text) > 0 ? Ascii(text) : std::string();
}

// Builds one part from all points and sets its bounding box from the running minimum and maximum
// of the scaled points.
std::string LineGeo(const std::vector<MapPoint>& points) {
  _zerva_vi::CComplexPt g;
  g.SetType(2);
  _zerva_vi::CVArray<_zerva_vi::_VPoint> part;
  // The extremes start at the opposite limits so the first point sets both corners; an empty input
  // leaves them inverted.
  _zerva_vi::_VPoint lo{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  _zerva_vi::_VPoint hi{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
  for (const MapPoint& m : points) {
    _zerva_vi::_VPoint p = Whole(m);
    part.Add(p);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  // A lone point is added a second time, so the part holds two vertices.
  if (points.size() == 1) {
    _zerva_vi::_VPoint p = Whole(points[0]);
    part.Add(p);
  }
  g.AddPart(&part);
  g.SetBound(lo, hi);
  _zerva_vi::CVString text;
  return g.EncodeString(&text) > 0 ? Ascii(text) : std::string();
}

// Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
int Round(double v) { return static_cast<int>(std::lround(v)); }

std::string Clock(int seconds) {
  char buf[8];
  // Hours wrap at 24, so 90000 seconds gives "01:00", and minutes are the whole minutes within the
  // hour. The buffer holds "HH:MM" and its terminator.
  std::snprintf(buf, sizeof buf, "%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60);
  return buf;
}

// The city record is the same constant in every answer that carries current_city.
json CurrentCity() {
  return {{"code", kCityCode}, {"name", kCity}, {"level", 12}, {"type", 2},
          {"sup_bus", 1},      {"sup_subway", 1}, {"sup_lukuang", 1}};
}

// An error answer holds only the result object with the answer type and error code, and no
// content.
json ErrorAnswer(int type, int error) { return json{{"result", {{"type", type}, {"error", error}}}}; }

// Only the body is set; status, content type and location keep RouteAnswer's defaults.
RouteAnswer JsonAnswer(const json& j) {
  RouteAnswer a;
  a.body = Dump(j);
  return a;
}

// A missing key and an empty value both give an empty string, and callers treat them alike.
std::string Param(const Query& q, const char* key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

// Class speeds (km/h) of the car.
double CarSpeedKmh(const Feature& road) {
  // Any class other than these two gets 40 km/h.
  if (road.cls == "road_expressway") return 80;
  if (road.cls == "road_ring") return 60;
  return 40;
}

// Compass heading of a->b in degrees, 0 north, clockwise.
double Heading(const MapPoint& a, const MapPoint& b) {
  // The arguments are swapped relative to the usual atan2(y, x), so the angle is measured from +y
  // toward +x: b due east of a gives 90, due south 180, and due west -90, which becomes 270.
  const double deg = std::atan2(b.x - a.x, b.y - a.y) * 180.0 / M_PI;
  return deg < 0 ? deg + 360 : deg;
}

// Eight names, 45 degrees apart, clockwise from north. RoadRoute indexes them with Round(heading /
// 45) % 8, so 350 degrees gives Round(7.78) = 8, then 0, north.
const char* const kCompass[] = {"北", "东北", "东", "东南", "南", "西南", "西", "西北"};

// Replaces the four characters shown; every other byte, including a single quote, is copied
// unchanged.
std::string EscapeHtml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Converts the UTF-8 bytes to a CVString, URL-encodes it, and narrows the result back to a
// std::string.
std::string Encode(const std::string& s) {
  return Ascii(_zerva_vi::CVCMMap::UrlEncode(_zerva_vi::CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size()))));
}

// Splits the way points "{..}|{..}" at the bars between two texts only: a
// keyword may hold a bar of its own.
std::vector<std::string> SplitPoints(const std::string& s) {
  // Only a bar with '}' right before it and '{' right after it splits. For
  // {"keyword":"a|b"}|{"xy":"1,2"} that gives two texts. Text with no such bar gives one element,
  // and an empty string gives none.
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i] == '|' && s[i - 1] == '}' && s[i + 1] == '{') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

}  // namespace

// One end of a route: a place, or the candidates of an ambiguous keyword.
struct RouteIndex::Place {
  // uid is empty for a coordinate or geocoded place; address is empty for a coordinate place.
  std::string name;
  std::string uid;
  std::string address;
  // In the dataset's map units, the same units Snap and Metres take.
  MapPoint at{0, 0};
};

// ok with place set is one found place. Two or more candidates with ok false is ambiguous. Neither
// means nothing was found.
struct RouteIndex::Resolved {
  bool ok = false;
  std::string keyword;
  Place place;
  std::vector<Place> candidates;  // two or more: ambiguous
};

// A stretch of a road route: from -> to on one road.
struct RouteIndex::Piece {
  // road indexes graph_.roads. seconds stays 0 until the end of ShortestPath, which sets it from
  // the mode's speed.
  MapPoint from;
  MapPoint to;
  int road;
  double metres;
  double seconds;
};

// Nodes are merged only by exactly equal coordinates, so two roads connect only where they share a
// vertex. Each segment is stored as an edge in both directions carrying the road index, metres and
// seconds at the road's class speed.
RouteIndex::RouteIndex(const mapdata::Dataset& data, const mapdata::TransitData& transit,
                       std::shared_ptr<const GeocodeIndex> geocoder, DayClock clock)
    : data_(data), transit_(transit), geocoder_(std::move(geocoder)), clock_(std::move(clock)) {
  // The default clock returns seconds into the day, with eight hours added to the epoch time
  // before taking the remainder.
  if (!clock_) {
    clock_ = [] {
      const std::time_t now = std::time(nullptr);
      return static_cast<int>((now + 8 * 3600) % 86400);
    };
  }
  // Maps exact (x, y) to a node id; points that differ by any amount become separate nodes.
  std::map<std::pair<double, double>, int> ids;
  auto node = [&](const MapPoint& p) {
    auto it = ids.find({p.x, p.y});
    if (it != ids.end()) return it->second;
    // nodes and edges grow together, so edges[id] exists for every node id.
    const int id = static_cast<int>(graph_.nodes.size());
    ids.emplace(std::make_pair(p.x, p.y), id);
    graph_.nodes.push_back(p);
    graph_.edges.emplace_back();
    return id;
  };
  graph_.roads = data_.roads();
  for (size_t r = 0; r < graph_.roads.size(); ++r) {
    const Feature& road = *graph_.roads[r];
    // Converts km/h to metres per second: 80 km/h is about 22.2 m/s.
    const double speed = CarSpeedKmh(road) / 3.6;
    for (const auto& line : road.lines) {
      for (size_t i = 0; i + 1 < line.size(); ++i) {
        const int a = node(line[i]);
        const int b = node(line[i + 1]);
        // A repeated vertex would give a zero-length self-loop, so it is skipped.
        if (a == b) continue;
        const double m = Metres(line[i], line[i + 1]);
        // The stored seconds use car speeds even for walking; ShortestPath derives its own costs
        // and times from metres.
        graph_.edges[a].push_back({b, static_cast<int>(r), m, m / speed});
        graph_.edges[b].push_back({a, static_cast<int>(r), m, m / speed});
      }
    }
  }
}

// Checks every segment, clamps the projection to the segment, and keeps the one nearest in map
// units. If the graph has no edges, best keeps RoadSnap's initial a, and offset is set only when a
// is non-negative.
RoadSnap RouteIndex::Snap(const MapPoint& p) const {
  RoadSnap best;
  best.point = p;
  double bestUnits = std::numeric_limits<double>::max();
  for (size_t a = 0; a < graph_.edges.size(); ++a) {
    for (const RoadGraph::Edge& e : graph_.edges[a]) {
      // Each segment appears in both nodes' lists; only the copy from the lower id is checked.
      if (static_cast<int>(a) > e.to) continue;  // each segment once
      const MapPoint& s = graph_.nodes[a];
      const MapPoint& t = graph_.nodes[e.to];
      const double dx = t.x - s.x, dy = t.y - s.y;
      const double len2 = dx * dx + dy * dy;
      // u is the projection parameter along s->t; a zero-length segment uses u = 0. With s (0,0),
      // t (10,0) and p (4,3): u = 0.4, at = (4,0), d = 3.
      double u = len2 > 0 ? ((p.x - s.x) * dx + (p.y - s.y) * dy) / len2 : 0;
      u = std::max(0.0, std::min(1.0, u));
      const MapPoint at{s.x + u * dx, s.y + u * dy};
      const double d = std::hypot(p.x - at.x, p.y - at.y);
      if (d < bestUnits) {
        bestUnits = d;
        best.a = static_cast<int>(a);
        best.b = e.to;
        best.road = e.road;
        best.at = at;
        // Splits the segment's metres by u: u = 0.4 on a 50 m segment gives fromA 20 and toB 30.
        best.fromA = e.metres * u;
        best.toB = e.metres - best.fromA;
      }
    }
  }
  // offset is the metre distance from the point to its snap; RoadRoute rejects ends farther than
  // kMaxRoadOffset.
  if (best.a >= 0) best.offset = Metres(p, best.at);
  return best;
}

// Dijkstra from both ends of the start segment, each seeded with the cost of the partial segment
// to it. The path is closed at whichever end of the target segment is cheaper, or replaced by a
// straight run when both snaps lie on the same segment. Returns false if either snap has no
// segment or the target is unreachable.
bool RouteIndex::ShortestPath(const RoadSnap& from, const RoadSnap& to, bool car, int sy,
                              std::vector<Piece>* out) const {
  out->clear();
  if (from.a < 0 || to.a < 0) return false;
  // By car the fastest way (sy 1: the shortest); on foot the shortest.
  const bool byTime = car && sy != 1;
  // Car speed is the class speed in m/s; walking uses kWalkSpeed for every road.
  auto speedOf = [&](int road) { return car ? CarSpeedKmh(*graph_.roads[road]) / 3.6 : kWalkSpeed; };
  auto cost = [&](double metres, int road) { return byTime ? metres / speedOf(road) : metres; };
  const size_t n = graph_.nodes.size();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> dist(n, inf);
  std::vector<int> prev(n, -1), prevRoad(n, -1);
  using Item = std::pair<double, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  // The seeds cost only the part of the snapped segment from the snap point to each end.
  dist[from.a] = cost(from.fromA, from.road);
  dist[from.b] = std::min(dist[from.b], cost(from.toB, from.road));
  queue.push({dist[from.a], from.a});
  queue.push({dist[from.b], from.b});
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    // Entries made stale by a later, cheaper push are skipped, so each node is expanded at its
    // final distance.
    if (d > dist[u]) continue;
    for (const RoadGraph::Edge& e : graph_.edges[u]) {
      const double nd = d + cost(e.metres, e.road);
      if (nd < dist[e.to]) {
        dist[e.to] = nd;
        prev[e.to] = u;
        prevRoad[e.to] = e.road;
        queue.push({nd, e.to});
      }
    }
  }
  // Adds the partial segment from each end of the target segment to the target snap; an unreached
  // end stays infinite.
  const double viaA = dist[to.a] + cost(to.fromA, to.road);
  const double viaB = dist[to.b] + cost(to.toB, to.road);
  // Both on one segment: straight along it may be best.
  std::optional<double> direct;
  // The snaps share a segment if its ends match in either orientation.
  if ((from.a == to.a && from.b == to.b) || (from.a == to.b && from.b == to.a)) {
    const double m = Metres(from.at, to.at);
    direct = cost(m, from.road);
  }
  // Ties go to the straight run along the shared segment.
  if (direct && *direct <= std::min(viaA, viaB)) {
    out->push_back({from.at, to.at, from.road, Metres(from.at, to.at), 0});
  } else {
    // Both ends of the target segment are unreachable, so there is no route.
    if (!std::isfinite(std::min(viaA, viaB))) return false;
    const int last = viaA <= viaB ? to.a : to.b;
    std::vector<int> chain;
    // Follows prev back to a node whose prev is -1, which can only be one of the two seeds.
    for (int v = last; v >= 0; v = prev[v]) chain.push_back(v);
    std::reverse(chain.begin(), chain.end());
    const int first = chain.front();
    // The first piece runs from the snap point to the seed the chain starts at, measured along the
    // partial segment on that side.
    out->push_back({from.at, graph_.nodes[first], from.road, first == from.a ? from.fromA : from.toB, 0});
    for (size_t i = 1; i < chain.size(); ++i) {
      const int v = chain[i];
      double m = 0;
      // Recovers the edge length between consecutive nodes on the road recorded for v; if several
      // edges match, the last one wins.
      for (const RoadGraph::Edge& e : graph_.edges[chain[i - 1]])
        if (e.to == v && e.road == prevRoad[v]) m = e.metres;
      out->push_back({graph_.nodes[chain[i - 1]], graph_.nodes[v], prevRoad[v], m, 0});
    }
    // The last piece runs from the chosen end of the target segment to the target snap point.
    out->push_back({graph_.nodes[last], to.at, to.road, last == to.a ? to.fromA : to.toB, 0});
  }
  // The ways from the points to their roads are part of the route: without
  // them a route could be shorter than the straight line.
  out->insert(out->begin(), {from.point, from.at, from.road, from.offset, 0});
  out->push_back({to.at, to.point, to.road, to.offset, 0});
  // Times are recomputed from the mode's speed, so a car route chosen by distance (sy 1) still
  // reports class-speed times.
  for (Piece& p : *out) p.seconds = p.metres / speedOf(p.road);
  // Zero-length stretches at the ends say nothing.
  std::vector<Piece> kept;
  // Drops zero-metre pieces, such as the access piece of a point lying exactly on a road or a snap
  // exactly on a node.
  for (const Piece& p : *out)
    if (p.metres > 0 || out->size() == 1) kept.push_back(p);
  // If every piece has zero length (both ends at one spot), the first is kept, so a successful
  // route is never empty.
  if (kept.empty()) kept.push_back(out->front());
  *out = kept;
  return true;
}

// Tries, in order: an "xy" coordinate pair, a POI with the given uid, a POI whose normalized name
// equals the normalized keyword, POI names containing it, and finally the geocoder. Text that is
// not a JSON object resolves to nothing.
RouteIndex::Resolved RouteIndex::ResolvePoint(const std::string& text) const {
  Resolved r;
  // Parses without exceptions; invalid JSON gives a discarded value, which is not an object.
  const json p = json::parse(text, nullptr, false);
  if (!p.is_object()) return r;
  auto str = [&](const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.keyword = str("keyword");
  const std::string xy = str("xy");
  if (!xy.empty()) {
    double x = 0, y = 0;
    char extra = 0;
    // A count of exactly 2 means nothing followed the pair: "1.5,2" is accepted, while "1.5,2x" or
    // a trailing space gives 3 and falls through to the other lookups.
    if (std::sscanf(xy.c_str(), "%lf,%lf%c", &x, &y, &extra) == 2 && std::isfinite(x) && std::isfinite(y)) {
      // The keyword names the point; without one a fixed label is used.
      r.place = {r.keyword.empty() ? "地图上的点" : r.keyword, "", "", {x, y}};
      r.ok = true;
      return r;
    }
  }
  const auto pois = data_.pois();
  const std::string uid = str("uid");
  // A uid that matches no POI falls through to the keyword lookups.
  if (!uid.empty()) {
    for (const Feature* f : pois)
      if (f->uid == uid) {
        r.place = {f->name, f->uid, f->address, f->point};
        r.ok = true;
        return r;
      }
  }
  const std::string key = GeocodeIndex::Normalize(r.keyword);
  if (key.empty()) return r;
  // The first exact name match wins before any substring match is considered.
  for (const Feature* f : pois)
    if (GeocodeIndex::Normalize(f->name) == key) {
      r.place = {f->name, f->uid, f->address, f->point};
      r.ok = true;
      return r;
    }
  // Substring matches are collected in POI order, up to kMaxCandidates.
  for (const Feature* f : pois)
    if (GeocodeIndex::Normalize(f->name).find(key) != std::string::npos && r.candidates.size() < kMaxCandidates)
      r.candidates.push_back({f->name, f->uid, f->address, f->point});
  // A single substring match counts as found.
  if (r.candidates.size() == 1) {
    r.place = r.candidates[0];
    r.candidates.clear();
    r.ok = true;
    return r;
  }
  // Two or more matches: ambiguous, with ok still false.
  if (!r.candidates.empty()) return r;
  // A road, a district or an address: where the geocoder puts it.
  if (geocoder_) {
    // Only an object with a "content" object is used. The coordinates must be strings that stod
    // parses; any missing key, wrong type or unparsable number is caught, and r stays not ok.
    const json g = json::parse(geocoder_->Geocode({{"wd", r.keyword}}).body, nullptr, false);
    if (g.is_object() && g.contains("content") && g["content"].is_object()) {
      const json& c = g["content"];
      try {
        const double x = std::stod(c.at("coord").at("x").get<std::string>());
        const double y = std::stod(c.at("coord").at("y").get<std::string>());
        // The address is the geocoder's "wd" value, or empty if there is none.
        r.place = {r.keyword, "", c.value("wd", std::string()), {x, y}};
        r.ok = true;
      } catch (const std::exception&) {
      }
    }
  }
  return r;
}

// Lists the choices for every end. prio_flag is 1 for an end without candidates and 0 for an
// ambiguous one, and an end that was not found lists nothing. Middle ends appear only under wp_wd
// and waypoints.
RouteAnswer RouteIndex::Ambiguous(const std::vector<Resolved>& ends, int type) const {
  // Route addresses: for every end the candidates (one, marked first, for
  // an end that is clear).
  auto candidates = [&](const Resolved& r) {
    json list = json::array();
    if (r.candidates.empty()) {
      if (r.ok) list.push_back({{"uid", r.place.uid}, {"name", r.place.name}, {"addr", r.place.address},
                                {"geo", PointGeo(r.place.at)}});
      return list;
    }
    for (const Place& p : r.candidates)
      list.push_back({{"uid", p.uid}, {"name", p.name}, {"addr", p.address}, {"geo", PointGeo(p.at)}});
    return list;
  };
  json cityList = json::array(), prio = json::array(), wpWd = json::array(), waypoints = json::array();
  for (size_t i = 0; i < ends.size(); ++i) {
    cityList.push_back(0);
    prio.push_back(ends[i].candidates.empty() ? 1 : 0);
    // Only ends strictly between the first and the last are waypoints; with two ends there are
    // none.
    if (i > 0 && i + 1 < ends.size()) {
      wpWd.push_back(ends[i].keyword);
      waypoints.push_back(candidates(ends[i]));
    }
  }
  const json city = {{"cname", kCity}, {"code", kCityCode}};
  json result = {{"type", 23},         {"error", 0},          {"city_list", cityList},
                 {"prio_flag", prio},  {"wp_wd", wpWd},       {"s_wd", ends.front().keyword},
                 {"e_wd", ends.back().keyword}, {"if_nav", 1}, {"start_city", city},
                 {"end_city", city},   {"route_type", type}};
  json content = {{"start", candidates(ends.front())}, {"end", candidates(ends.back())}};
  if (!waypoints.empty()) content["waypoints"] = waypoints;
  return JsonAnswer({{"result", result}, {"current_city", CurrentCity()}, {"content", content}});
}

// Walking uses only sn and en. Car also reads sy and the bar-joined waypoints in wp. Every text is
// resolved first; then ambiguity, missing places, far-off roads and unreachable legs are answered
// in that order.
RouteAnswer RouteIndex::RoadRoute(const Query& query, bool car) const {
  const int type = car ? 20 : 31;
  int sy = 0;
  if (car) {
    const std::string s = Param(query, "sy");
    // atoi turns a non-numeric value into 0, the default fastest route.
    sy = s.empty() ? 0 : std::atoi(s.c_str());
  }
  // Ends are kept in travel order: start, waypoints, end. Leg i runs from end i to end i + 1.
  std::vector<std::string> texts = {Param(query, "sn")};
  if (car)
    for (const std::string& w : SplitPoints(Param(query, "wp"))) texts.push_back(w);
  texts.push_back(Param(query, "en"));
  std::vector<Resolved> ends;
  bool ambiguous = false;
  for (const std::string& t : texts) {
    ends.push_back(ResolvePoint(t));
    if (!ends.back().candidates.empty()) ambiguous = true;
  }
  // Ambiguity is answered even when another end was not found at all.
  if (ambiguous) return Ambiguous(ends, type);
  for (const Resolved& r : ends)
    if (!r.ok) return JsonAnswer(ErrorAnswer(type, 4));

  std::vector<RoadSnap> snaps;
  for (const Resolved& r : ends) {
    snaps.push_back(Snap(r.place.at));
    // Error 4 also covers an end with no road segment or one farther than kMaxRoadOffset from its
    // road.
    if (snaps.back().a < 0 || snaps.back().offset > kMaxRoadOffset) return JsonAnswer(ErrorAnswer(type, 4));
  }
  json legs = json::array();
  long long totalMetres = 0, totalSeconds = 0;
  for (size_t leg = 0; leg + 1 < snaps.size(); ++leg) {
    std::vector<Piece> pieces;
    // One unreachable leg fails the whole answer.
    if (!ShortestPath(snaps[leg], snaps[leg + 1], car, sy, &pieces)) return JsonAnswer(ErrorAnswer(type, 4));
    // A step per run of one road.
    json steps = json::array();
    long long legMetres = 0, legSeconds = 0;
    double lastHeading = -1;
    // A step covers a maximal run of consecutive pieces with the same road index. Two roads
    // sharing a name but not an index give separate steps.
    for (size_t i = 0; i < pieces.size();) {
      size_t j = i;
      std::vector<MapPoint> path = {pieces[i].from};
      double metres = 0, seconds = 0;
      while (j < pieces.size() && pieces[j].road == pieces[i].road) {
        path.push_back(pieces[j].to);
        metres += pieces[j].metres;
        seconds += pieces[j].seconds;
        ++j;
      }
      const std::string road = graph_.roads[pieces[i].road]->name;
      // The step's heading is taken from its first piece.
      const double heading = Heading(pieces[i].from, pieces[i].to);
      int turn = 0;
      std::string turnText;
      if (lastHeading >= 0) {
        // Maps the heading change into [-180, 180): last 350 and heading 10 give fmod(200, 360) -
        // 180 = 20, so straight on. Last 0 and heading 90 give 90, a right turn, since headings
        // grow clockwise.
        double delta = std::fmod(heading - lastHeading + 540.0, 360.0) - 180.0;
        if (std::fabs(delta) < 30) turn = 1, turnText = "直行";
        else if (std::fabs(delta) > 150) turn = 4, turnText = "掉头";
        else if (delta > 0) turn = 2, turnText = "右转";
        else turn = 3, turnText = "左转";
      }
      // The next turn is measured from this step's final segment; path holds at least two points
      // because the run has at least one piece.
      lastHeading = Heading(path[path.size() - 2], path.back());
      // Leg totals add the rounded step values, so they can differ from the rounded sum of the raw
      // metres.
      const int d = Round(metres);
      const int t = Round(seconds);
      legMetres += d;
      legSeconds += t;
      const std::string verb = car ? "行驶" : "步行";
      // The first step of each leg (turn 0) names a compass direction; later steps name their
      // turn.
      std::string text = turn == 0 ? "从起点向" + std::string(kCompass[Round(heading / 45.0) % 8]) + "出发，沿" + road +
                                         verb + std::to_string(d) + "米"
                                   : turnText + "进入" + road + "，沿" + road + verb + std::to_string(d) + "米";
      // The last step of a leg points to a waypoint if another leg follows (leg + 2 <
      // snaps.size()), otherwise to the end.
      const std::string next = j < pieces.size() ? graph_.roads[pieces[j].road]->name
                                                 : (leg + 2 < snaps.size() ? "途经点" : "终点");
      steps.push_back({{"distance", d},
                       {"duration", t},
                       {"type", car ? 0 : 2},
                       {"area", 0},
                       {"direction", Round(heading / 30.0) % 12},
                       {"turn", turn},
                       {"start_location", PointGeo(path.front())},
                       {"end_location", PointGeo(path.back())},
                       {"path", LineGeo(path)},
                       {"instructions", text},
                       {"start_instructions", road},
                       {"end_instructions", next}});
      i = j;
    }
    legs.push_back({{"distance", legMetres}, {"duration", legSeconds}, {"steps", steps}});
    totalMetres += legMetres;
    totalSeconds += legSeconds;
  }

  auto endRecord = [](const Resolved& r) {
    return json{{"bus_stop", 0}, {"uid", r.place.uid}, {"wd", r.place.name}, {"pt", PointGeo(r.place.at)}};
  };
  const json city = {{"code", kCityCode}, {"cname", kCity}};
  json endCities = json::array(), endPoints = json::array();
  // end_city and end get one entry per end after the first, waypoints included.
  for (size_t i = 1; i < ends.size(); ++i) {
    endCities.push_back(city);
    endPoints.push_back(endRecord(ends[i]));
  }
  json result = {{"type", type},   {"error", 0},          {"total", 1},       {"sy", sy},
                 {"avoid_jam", 0}, {"start_city", city},  {"end_city", endCities},
                 {"start", endRecord(ends.front())},      {"end", endPoints}};
  json content = {{"routes", json::array({{{"legs", legs}}})}};
  if (car) {
    // Beijing's tariff: 13 yuan for 3 km, then by the kilometre; the night
    // tariff is listed first, as the service lists it.
    const double km = static_cast<double>(totalMetres) / 1000.0;
    auto price = [&](double start, double perKm) {
      return std::to_string(Round(start + std::max(0.0, km - 3.0) * perKm));
    };
    content["taxi"] = {{"remark", "出租车费用仅供参考"},
                       {"distance", totalMetres},
                       {"duration", totalSeconds},
                       {"detail", json::array({{{"desc", "夜间(23:00-05:00)"},
                                                {"start_price", "14"},
                                                {"km_price", "3.0"},
                                                {"total_price", price(14, 3.0)}},
                                               {{"desc", "白天(05:00-23:00)"},
                                                {"start_price", "13"},
                                                {"km_price", "2.3"},
                                                {"total_price", price(13, 2.3)}}})}};
  }
  return JsonAnswer({{"result", result}, {"current_city", CurrentCity()}, {"content", content}});
}

RouteAnswer RouteIndex::Car(const Query& query) const { return RoadRoute(query, true); }
RouteAnswer RouteIndex::Walk(const Query& query) const { return RoadRoute(query, false); }

namespace {

// A ride on one line from station i to station j.
struct Ride {
  // from and to index line->stations. metres sums station-to-station straight distances along
  // stations, and seconds is that distance at the line's speed.
  const TransitLine* line = nullptr;
  int from = 0;
  int to = 0;
  std::vector<int> stations;  // passed in order, from .. to
  double metres = 0;
  double seconds = 0;
};

// A line that is not a loop is walked by index toward to. A loop is walked both ways round, and
// the shorter station list is taken, with ties going forward.
Ride MakeRide(const TransitLine& line, int from, int to) {
  Ride r;
  r.line = &line;
  r.from = from;
  r.to = to;
  const int n = static_cast<int>(line.stations.size());
  // Steps by ±1 with wrap-around modulo n. On a loop with n = 6, from 5 to 1: forward 5,0,1 and
  // backward 5,4,3,2,1, so forward is chosen. from == to gives just {from}.
  auto walkAlong = [&](int step) {
    std::vector<int> s = {from};
    for (int k = from; k != to;) {
      k = (k + step + n) % n;
      s.push_back(k);
    }
    return s;
  };
  if (!line.loop) {
    r.stations = walkAlong(to > from ? 1 : -1);
  } else {
    std::vector<int> forward = walkAlong(1), backward = walkAlong(-1);
    r.stations = forward.size() <= backward.size() ? forward : backward;
  }
  for (size_t k = 1; k < r.stations.size(); ++k)
    r.metres += Metres(line.stations[r.stations[k - 1]].at, line.stations[r.stations[k]].at);
  r.seconds = r.metres / (line.speedKmh / 3.6);
  return r;
}

// rides holds no ride (a walk), one, or two. walks has one more entry than rides, except for a
// walk, which has a single entry.
struct Plan {
  std::vector<Ride> rides;  // none (a walk), one or two
  std::vector<double> walks;  // metres: before, between (when two), after
  // MakePlan leaves seconds and walked at 0; Bus's consider fills them, and so does the walk
  // plan's own setup.
  double seconds = 0;
  double walked = 0;
};

Plan MakePlan(std::vector<Ride> rides, std::vector<double> walks) {
  Plan p;
  p.rides = std::move(rides);
  p.walks = std::move(walks);
  return p;
}

}  // namespace

// Builds plans from every station within kMaxWalk of either end: direct rides on one line, and
// one-transfer rides with a change walk of at most kMaxTransferWalk. The fastest plan per sequence
// of lines is kept, a direct walk is added when short enough, and the list is sorted by sy and cut
// to kMaxPlans.
RouteAnswer RouteIndex::Bus(const Query& query) const {
  const std::string s = Param(query, "sy");
  const int sy = s.empty() ? 0 : std::atoi(s.c_str());
  std::vector<Resolved> ends = {ResolvePoint(Param(query, "sn")), ResolvePoint(Param(query, "en"))};
  // Ambiguity gives the candidate answer; a place not found gives error 1.
  if (!ends[0].candidates.empty() || !ends[1].candidates.empty()) return Ambiguous(ends, 14);
  if (!ends[0].ok || !ends[1].ok) return JsonAnswer(ErrorAnswer(14, 1));
  const MapPoint from = ends[0].place.at, to = ends[1].place.at;

  // sy 4 leaves the subway out.
  std::vector<const TransitLine*> lines;
  // sy 4 drops subway lines from every plan.
  for (const TransitLine& l : transit_.lines())
    if (!(sy == 4 && l.subway)) lines.push_back(&l);

  struct Near {
    const TransitLine* line;
    int station;
    double metres;
  };
  // Returns every station of every allowed line within kMaxWalk of p, so one line can appear
  // several times.
  auto near = [&](const MapPoint& p) {
    std::vector<Near> out;
    for (const TransitLine* l : lines)
      for (size_t k = 0; k < l->stations.size(); ++k) {
        const double m = Metres(p, l->stations[k].at);
        if (m <= kMaxWalk) out.push_back({l, static_cast<int>(k), m});
      }
    return out;
  };
  const std::vector<Near> boards = near(from), alights = near(to);
  // The expected wait is half the headway: a 600-second headway adds 300 seconds per ride.
  auto wait = [](const TransitLine* l) { return l->headway / 2.0; };

  // Keyed by the ride lines' ids joined with ';', for example "L1;L2;". Each key keeps only its
  // fastest plan.
  std::map<std::string, Plan> best;
  auto consider = [&](Plan p) {
    p.walked = 0;
    for (double w : p.walks) p.walked += w;
    // Time is all walking at kWalkSpeed plus, for each ride, the wait and the ride time.
    p.seconds = p.walked / kWalkSpeed;
    for (const Ride& r : p.rides) {
      p.seconds += wait(r.line) + r.seconds;
    }
    std::string lineKey;
    for (const Ride& r : p.rides) lineKey += r.line->id + ";";
    auto it = best.find(lineKey);
    if (it == best.end() || p.seconds < it->second.seconds) best[lineKey] = p;
  };
  for (const Near& b : boards) {
    for (const Near& a : alights) {
      // A direct ride needs the same line and two different stations.
      if (a.line == b.line && a.station != b.station)
        consider(MakePlan({MakeRide(*b.line, b.station, a.station)}, {b.metres, a.metres}));
    }
    // One transfer: ride b's line to k, walk to a station m of another line
    // near k, ride that line to an alighting station.
    const TransitLine& first = *b.line;
    // Each station k on the boarding line except the boarding station can be a change point to any
    // station m of another alighting line, other than the alighting station, within
    // kMaxTransferWalk of k.
    for (size_t k = 0; k < first.stations.size(); ++k) {
      if (static_cast<int>(k) == b.station) continue;
      for (const Near& a : alights) {
        if (a.line == b.line) continue;
        const TransitLine& second = *a.line;
        for (size_t m = 0; m < second.stations.size(); ++m) {
          if (static_cast<int>(m) == a.station) continue;
          const double change = Metres(first.stations[k].at, second.stations[m].at);
          if (change > kMaxTransferWalk) continue;
          consider(MakePlan({MakeRide(first, b.station, static_cast<int>(k)),
                             MakeRide(second, static_cast<int>(m), a.station)},
                            {b.metres, change, a.metres}));
        }
      }
    }
  }
  // Within walking distance the walk is a plan too, and no ride that takes
  // longer than walking is one (a ride out and back to a stop nearby).
  const double direct = Metres(from, to);
  // A direct walk is offered only within kMaxWalk.
  const bool walkable = direct <= kMaxWalk;
  const double walkSeconds = direct / kWalkSpeed;
  std::vector<Plan> plans;
  for (auto& kv : best)
    if (!walkable || kv.second.seconds < walkSeconds) plans.push_back(kv.second);
  if (walkable) {
    Plan walk = MakePlan({}, {direct});
    walk.walked = direct;
    walk.seconds = walkSeconds;
    plans.push_back(walk);
  }
  // sy 2 puts fewer rides first, and sy 3 puts less walking first, treating differences of 1 m or
  // less as equal. Otherwise, and for ties, time decides; stable_sort keeps the key order of best
  // for equal plans.
  std::stable_sort(plans.begin(), plans.end(), [&](const Plan& x, const Plan& y) {
    if (sy == 2 && x.rides.size() != y.rides.size()) return x.rides.size() < y.rides.size();
    if (sy == 3 && std::fabs(x.walked - y.walked) > 1) return x.walked < y.walked;
    return x.seconds < y.seconds;
  });
  if (plans.size() > kMaxPlans) plans.resize(kMaxPlans);
  // No plan at all gives error 1.
  if (plans.empty()) return JsonAnswer(ErrorAnswer(14, 1));

  // Each step is a one-element array holding the step object, the same shape as the ride steps.
  auto walkStep = [&](const MapPoint& a, const MapPoint& b, double metres, const std::string& target) {
    const int d = Round(metres);
    return json::array({{{"type", 5},
                         {"distance", d},
                         {"duration", Round(metres / kWalkSpeed)},
                         {"instructions", "步行<font color=\"#313233\">" + std::to_string(d) + "</font>米，到达" + target},
                         {"start_location", PointGeo(a)},
                         {"end_location", PointGeo(b)},
                         {"path", LineGeo({a, b})}}});
  };
  json routes = json::array();
  for (const Plan& p : plans) {
    json steps = json::array();
    MapPoint at = from;
    long long metres = 0;
    for (size_t i = 0; i < p.rides.size(); ++i) {
      const Ride& r = p.rides[i];
      const auto& st = r.line->stations;
      // walks[i] is the walk before ride i; for a second ride it is the change walk. Walks under 1
      // m get no step but still count in the leg distance.
      if (p.walks[i] >= 1) steps.push_back(walkStep(at, st[r.from].at, p.walks[i], st[r.from].name));
      metres += Round(p.walks[i]);
      std::vector<MapPoint> path;
      for (int k : r.stations) path.push_back(st[k].at);
      // Stops are the stations passed after boarding.
      const int stops = static_cast<int>(r.stations.size()) - 1;
      // The fare depends on the ride's kilometres.
      const int price = r.line->fare.Price(r.metres / 1000.0);
      steps.push_back(json::array({{{"type", 3},
                                    {"distance", Round(r.metres)},
                                    {"duration", Round(wait(r.line) + r.seconds)},
                                    {"instructions", "乘坐" + r.line->name + "，经过" + std::to_string(stops) +
                                                         "站，到达" + st[r.to].name},
                                    {"start_location", PointGeo(st[r.from].at)},
                                    {"end_location", PointGeo(st[r.to].at)},
                                    {"path", LineGeo(path)},
                                    {"vehicle",
                                     {{"name", r.line->name},
                                      {"uid", r.line->uid},
                                      {"type", r.line->subway ? 1 : 0},
                                      {"start_name", st[r.from].name},
                                      {"end_name", st[r.to].name},
                                      {"start_uid", st[r.from].uid},
                                      {"end_uid", st[r.to].uid},
                                      {"start_time", Clock(r.line->firstDeparture)},
                                      {"end_time", Clock(r.line->lastDeparture)},
                                      {"stop_num", stops},
                                      {"total_price", price},
                                      {"zone_price", price}}}}}));
      metres += Round(r.metres);
      at = st[r.to].at;
    }
    // walks.back() is the final walk, or the whole walk for a plan without rides, which always
    // gets a step.
    if (p.walks.back() >= 1 || p.rides.empty()) steps.push_back(walkStep(at, to, p.walks.back(), ends[1].place.name));
    metres += Round(p.walks.back());
    routes.push_back({{"legs", json::array({{{"start_location", PointGeo(from)},
                                             {"end_location", PointGeo(to)},
                                             {"distance", metres},
                                             {"duration", Round(p.seconds)},
                                             {"steps", steps}}})}});
  }
  auto endRecord = [](const Resolved& r) {
    return json{{"bus_stop", 0}, {"uid", r.place.uid}, {"wd", r.place.name}, {"pt", PointGeo(r.place.at)}};
  };
  json result = {{"type", 14},   {"error", 0}, {"total", static_cast<int>(plans.size())}, {"sy", sy},
                 {"start", endRecord(ends[0])}, {"end", endRecord(ends[1])}};
  return JsonAnswer({{"result", result}, {"current_city", CurrentCity()}, {"content", {{"routes", routes}}}});
}

// Lists the stations of the line with the given uid. Cumulative metres and seconds from the first
// station feed the arrival estimates and the maximum fare.
RouteAnswer RouteIndex::BusLine(const Query& query) const {
  const TransitLine* line = transit_.findUid(Param(query, "uid"));
  if (!line) return JsonAnswer(json{{"result", {{"type", 18}, {"error", 1}, {"total", 0}}}});
  const int now = clock_();
  const double speed = line->speedKmh / 3.6;
  const auto& st = line->stations;
  // Seconds and metres from the first station.
  std::vector<double> at(st.size(), 0), along(st.size(), 0);
  for (size_t k = 1; k < st.size(); ++k) {
    along[k] = along[k - 1] + Metres(st[k - 1].at, st[k].at);
    at[k] = along[k] / speed;
  }
  std::vector<MapPoint> path;
  for (const auto& s : st) path.push_back(s.at);
  // A loop's path returns to its first station.
  if (line->loop) path.push_back(st.front().at);
  json stations = json::array();
  for (size_t k = 0; k < st.size(); ++k) {
    json station = {{"name", st[k].name}, {"uid", st[k].uid}, {"geo", PointGeo(st[k].at)}};
    if (Param(query, "rt_info") == "1") {
      // The next vehicle to reach k: vehicles leave the first station every
      // headway from the first to the last departure.
      const double due = now - at[k];
      // Picks the first scheduled departure at or after due, never before the first one. With
      // first departure 21600, headway 600, now 28800 and at[k] 900: due 27900, ceil(10.5) = 11,
      // leaves 28200, and remain_time is 300.
      const double n = std::max(0.0, std::ceil((due - line->firstDeparture) / line->headway));
      const double leaves = line->firstDeparture + n * line->headway;
      // Past the last departure, the station gets no rt_info.
      if (leaves <= line->lastDeparture) {
        const double runFor = now - leaves;  // < 0: not left yet
        int stops = static_cast<int>(k);
        // The last assignment comes from the farthest station the vehicle has already reached, so
        // stops counts the stations still ahead of it; a vehicle not yet left gives k.
        for (size_t m = 0; m < k; ++m)
          if (runFor >= at[m]) stops = static_cast<int>(k - m);
        // A vehicle that has not left is the full distance from the first station away. Otherwise,
        // the distance it has run at line speed is subtracted, floored at 0.
        const double dist = runFor <= 0 ? along[k] : std::max(0.0, along[k] - runFor * speed);
        station["rt_info"] = {{"next_vehicle",
                               {{"remain_time", Round(leaves + at[k] - now)},
                                {"remain_dist", Round(dist)},
                                {"remain_stops", stops}}}};
      }
    }
    stations.push_back(station);
  }
  int maxPrice = line->fare.Price(along.back() / 1000.0);
  json content = json::array({{{"geo", LineGeo(path)},
                               {"isMonTicket", 0},
                               {"maxPrice", maxPrice},
                               {"name", line->name},
                               {"startTime", Clock(line->firstDeparture)},
                               {"endTime", Clock(line->lastDeparture)},
                               {"uid", line->uid},
                               {"stations", stations}}});
  return JsonAnswer({{"result", {{"type", 18}, {"error", 0}, {"total", 1}}},
                     {"current_city", CurrentCity()},
                     {"content", content}});
}

// Answers for the first POI with the given uid; an empty uid matches none. The point is converted
// from Mercator to latitude and longitude.
RouteAnswer RouteIndex::PlaceDetail(const Query& query) const {
  const std::string uid = Param(query, "uid");
  for (const Feature* f : data_.pois()) {
    if (uid.empty() || f->uid != uid) continue;
    const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({f->point.x, f->point.y});
    json detail = {{"tag", f->category}, {"type", f->cls}, {"detail_url", "/s?tn=Detail&pid=" + f->uid}};
    return JsonAnswer({{"status", 0},
                       {"message", "ok"},
                       {"result",
                        {{"name", f->name},
                         {"location", {{"lat", ll.y}, {"lng", ll.x}}},
                         {"address", f->address},
                         {"telephone", f->phone},
                         {"uid", f->uid},
                         {"detail_info", detail}}}});
  }
  return JsonAnswer({{"status", 1}, {"message", "no such place"}});
}

// The code is the first 12 characters of StableUid of the URL, so registering the same URL twice
// gives the same link. links_ is written under linksMu_, the lock Resolve takes.
std::string RouteIndex::Register(const std::string& longUrl, const std::string& base) const {
  // The code depends on the long address only: the same place gives the same link.
  const std::string code = mapdata::StableUid(longUrl).substr(0, 12);
  std::lock_guard<std::mutex> lock(linksMu_);
  links_[code] = longUrl;
  return base + "/u/" + code;
}

RouteAnswer RouteIndex::LocationShare(const Query& query, const std::string& base) const {
  long long x = 0, y = 0;
  char extra = 0;
  const std::string geo = Param(query, "geo");
  // Needs qt "cs" and geo as two integers joined by '|' with nothing after them, inside the
  // dataset's bounds: "12|34" passes, "12|34z" does not.
  if (Param(query, "qt") != "cs" || std::sscanf(geo.c_str(), "%lld|%lld%c", &x, &y, &extra) != 2 ||
      !data_.bound().Contains({static_cast<double>(x), static_cast<double>(y)}))
    return JsonAnswer({{"state", "error"}});
  // The title t and content cnt are URL-encoded into the long URL, which MobilePage later reads
  // back.
  const std::string longUrl = base + "/s?tn=Location&geo=" + std::to_string(x) + "|" + std::to_string(y) + "&t=" +
                              Encode(Param(query, "t")) + "&cnt=" + Encode(Param(query, "cnt"));
  return JsonAnswer({{"state", "success"}, {"url", Register(longUrl, base)}});
}

// Reads the query after the first "/s?" in the posted url. It needs tn=Detail and a pid naming an
// existing POI, and registers a URL rebuilt from only tn and pid, so any other parameters are
// dropped.
RouteAnswer RouteIndex::PoiShare(const Query& form, const std::string& base) const {
  const std::string url = Param(form, "url");
  const size_t page = url.find("/s?");
  if (page == std::string::npos) return JsonAnswer({{"state", "error"}});
  const Query q = DecodeQuery(url.substr(page + 3));
  const std::string pid = Param(q, "pid");
  if (Param(q, "tn") != "Detail" || pid.empty()) return JsonAnswer({{"state", "error"}});
  for (const Feature* f : data_.pois())
    if (f->uid == pid)
      return JsonAnswer({{"state", "success"}, {"url", Register(url.substr(0, page) + "/s?tn=Detail&pid=" + pid, base)}});
  return JsonAnswer({{"state", "error"}});
}

// A known code answers 302 with its stored URL in location; an unknown one answers 404 with a
// plain-text body.
RouteAnswer RouteIndex::Resolve(const std::string& code) const {
  RouteAnswer a;
  std::lock_guard<std::mutex> lock(linksMu_);
  auto it = links_.find(code);
  if (it == links_.end()) {
    a.status = 404;
    a.body = "no such link";
    a.contentType = "text/plain; charset=utf-8";
    return a;
  }
  a.status = 302;
  a.location = it->second;
  a.contentType = "text/plain; charset=utf-8";
  return a;
}

// Builds an HTML page for a Detail pid (name and address) or a Location link (t and cnt). An empty
// title, including an unknown pid or an unknown tn, gives 404.
RouteAnswer RouteIndex::MobilePage(const Query& query) const {
  RouteAnswer a;
  a.contentType = "text/html; charset=utf-8";
  std::string title, text;
  if (Param(query, "tn") == "Detail") {
    for (const Feature* f : data_.pois())
      if (f->uid == Param(query, "pid")) title = f->name, text = f->address;
  } else if (Param(query, "tn") == "Location") {
    title = Param(query, "t");
    text = Param(query, "cnt");
  }
  if (title.empty()) {
    a.status = 404;
    a.body = "<!doctype html><title>404</title>";
    return a;
  }
  a.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) + "</title></head><body><h1>" +
           EscapeHtml(title) + "</h1><p>" + EscapeHtml(text) + "</p></body></html>";
  return a;
}

// Each handler captures index by shared_ptr, keeping the index alive as long as the server holds
// the handler.
void MountRouteRoutes(testserver::TestServer& server, std::shared_ptr<const RouteIndex> index) {
  auto reply = [](const RouteAnswer& a) {
    testserver::Route r;
    r.status = a.status;
    r.body = a.body;
    r.headers = {{"Content-Type", a.contentType}};
    // A Location header is sent only for redirects that set one.
    if (!a.location.empty()) r.headers.emplace_back("Location", a.location);
    return r;
  };
  // Links are absolute URLs built from the request's Host header.
  auto base = [](const testserver::Request& req) { return "http://" + req.Header("Host"); };
  server.SetRootKind("car", [index, reply](const testserver::Request& req) {
    return reply(index->Car(DecodeQuery(req.query)));
  });
  server.SetRootKind("walk2", [index, reply](const testserver::Request& req) {
    return reply(index->Walk(DecodeQuery(req.query)));
  });
  server.SetRootKind("bus", [index, reply](const testserver::Request& req) {
    return reply(index->Bus(DecodeQuery(req.query)));
  });
  server.SetRootKind("bsl", [index, reply](const testserver::Request& req) {
    return reply(index->BusLine(DecodeQuery(req.query)));
  });
  server.SetHandler("/sdkws/place/v2/detail", [index, reply](const testserver::Request& req) {
    return reply(index->PlaceDetail(DecodeQuery(req.query)));
  });
  server.SetQtRoute("/ps", "cs", [index, reply, base](const testserver::Request& req) {
    return reply(index->LocationShare(DecodeQuery(req.query), base(req)));
  });
  // The place link is a POST to "/" followed directly by the common
  // parameters, without a "?".
  server.SetPrefixHandler("/&", [index, reply, base](const testserver::Request& req) {
    // Any other method gets a bare 405 with no body.
    if (req.method != "POST") {
      testserver::Route refused;
      refused.status = 405;
      return refused;
    }
    // The parameters are read from the POST body, not the query.
    return reply(index->PoiShare(DecodeQuery(req.body), base(req)));
  });
  server.SetPrefixHandler("/u/", [index, reply](const testserver::Request& req) {
    // The code is the path after "/u/": "/u/abc" gives "abc".
    return reply(index->Resolve(req.path.substr(3)));
  });
  server.SetHandler("/s", [index, reply](const testserver::Request& req) {
    return reply(index->MobilePage(DecodeQuery(req.query)));
  });
}

}  // namespace mapservice
