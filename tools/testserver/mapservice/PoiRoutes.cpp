/*
 * Answers the place-search kinds of "qt" from the POIs, districts and roads of one data set.
 * Search picks City or Area by "qt"; both call Matches to rank POIs against normalized keywords,
 * sort the hits by rank and distance, and pass a flat list to ListAnswer, which pages it and
 * writes each POI's point with GeoPointText. MountPoiRoutes puts Search straight on a TestServer's
 * "/", while RegisterPoiHandlers puts it behind a MapService, whose tail then applies the kind's
 * faults. PoiIndex keeps only a reference to the data set and changes nothing after construction.
 */
#include "tools/testserver/mapservice/PoiRoutes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/CoordSystems.h"
#include "tools/testserver/mapservice/RouteHelpers.h"

namespace mapservice {

namespace {

using json = nlohmann::json;
using mapdata::Feature;
using mapdata::MapPoint;

using answers::Dump;
using answers::kCity;
using answers::kCityCode;
using answers::ParseLoc;
using answers::ParseNumber;
using answers::RoadPoint;
using answers::WithoutDistrictSuffix;
// Used when "rn" is missing, fractional or outside 1..kMaxPageSize.
const int kDefaultPageSize = 10;
const int kMaxPageSize = 50;

// Sixty-four characters, one for each 6-bit value.
const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six digits of 6 bits, least significant first, of a 32-bit value.
void AppendCoordinate(std::string& out, int32_t v) {
  // Negative values go out as their two's-complement bits. Six digits carry 36 bits, so the last
  // digit holds only the top 2 bits. For example, v = 1 gives "BAAAAA".
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 6; ++i, u >>= 6) out += kDigits[u & 0x3F];
}

int32_t Hundredths(double v) {
  const double h = std::round(v * 100.0);
  // Clamped before the cast, because converting an out-of-range double to int32_t is undefined.
  // For example, kCityX 12958162 becomes 1295816200, which is still in range.
  if (h >= 2147483647.0) return INT32_MAX;
  if (h <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(h);
}

// A missing key gives an empty string, which ParseNumber and ParseRect both reject, so callers
// fall back to their defaults.
std::string Param(const std::map<std::string, std::string>& q, const char* key) {
  auto it = q.find(key);
  return it == q.end() ? std::string() : it->second;
}

// A whole number in [lo, hi], else fallback.
int ParseCount(const std::string& s, int lo, int hi, int fallback) {
  double v = 0;
  // The range is checked before the cast, so "1e12" cannot overflow int. "2.5", "abc" and "-1"
  // (for lo 0) all give fallback.
  if (!ParseNumber(s, &v) || v != std::floor(v) || v < lo || v > hi) return fallback;
  return static_cast<int>(v);
}

// "(x1,y1;x2,y2)" as the engine writes rectangles.
bool ParseRect(const std::string& s, mapdata::MapRect* out) {
  // Nine characters is the shortest form, "(a,b;c,d)".
  if (s.size() < 9 || s.front() != '(' || s.back() != ')') return false;
  const std::string body = s.substr(1, s.size() - 2);
  const size_t semi = body.find(';');
  if (semi == std::string::npos) return false;
  double v[4];
  const std::string halves[2] = {body.substr(0, semi), body.substr(semi + 1)};
  for (int h = 0; h < 2; ++h) {
    const size_t comma = halves[h].find(',');
    if (comma == std::string::npos) return false;
    if (!ParseNumber(halves[h].substr(0, comma), &v[2 * h]) || !ParseNumber(halves[h].substr(comma + 1), &v[2 * h + 1]))
      return false;
  }
  // The corners may come in either order: "(10,20;0,5)" gives left 0, right 10, bottom 5, top 20.
  out->left = std::min(v[0], v[2]);
  out->right = std::max(v[0], v[2]);
  out->bottom = std::min(v[1], v[3]);
  out->top = std::max(v[1], v[3]);
  return true;
}

MapPoint Centre(const mapdata::MapRect& r) { return {(r.left + r.right) / 2, (r.bottom + r.top) / 2}; }

// A straight-line distance in map units, used for ordering and for the "distance" radius; it is
// not metres.
double Units(const MapPoint& a, const MapPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

json CurrentCity() { return json{{"code", kCityCode}, {"name", kCity}}; }

GeoAnswer Reply(const json& j) {
  GeoAnswer a;
  a.body = Dump(j);
  return a;
}

}  // namespace

std::string GeoPointText(const MapPoint& at) {
  std::string out = ".=";
  AppendCoordinate(out, Hundredths(at.x));
  AppendCoordinate(out, Hundredths(at.y));
  out += ';';
  return out;
}

PoiIndex::PoiIndex(const mapdata::Dataset& data) : data_(data) {}

std::vector<PoiIndex::Hit> PoiIndex::Matches(const std::vector<std::string>& keywords) const {
  std::vector<Hit> hits;
  for (const Feature* p : data_.pois()) {
    const std::string name = GeocodeIndex::Normalize(p->name);
    // Rank 4 means no keyword matched. Exact name is tested before prefix, so "abc" against the
    // name "abc" ranks 0, not 1. The category is searched without normalizing.
    int best = 4;
    for (const std::string& k : keywords) {
      // Empty keywords are skipped, so Matches({""}) finds nothing.
      if (k.empty()) continue;
      const size_t at = name.find(k);
      const int rank = name == k                                    ? 0
                       : at == 0                                    ? 1
                       : at != std::string::npos                    ? 2
                       : p->category.find(k) != std::string::npos  ? 3
                                                                    : 4;
      best = std::min(best, rank);
    }
    // The distance is left at 0 here; City and Area fill it in for their own reference point.
    if (best < 4) hits.push_back({p, best, 0});
  }
  return hits;
}

GeoAnswer PoiIndex::Search(const std::map<std::string, std::string>& query) const {
  const std::string qt = Param(query, "qt");
  if (qt == "con") return City(query);
  if (qt == "bd2" || qt == "bd" || qt == "bda") return Area(qt, query);
  GeoAnswer a;
  // Any other "qt", including a missing one, gets 404 with an empty JSON object.
  a.status = 404;
  a.body = "{}";
  return a;
}

namespace {

// One page of hits as a list answer; distances in metres from ref when given.
json ListAnswer(int type, const std::string& wd, const std::vector<const Feature*>& hits,
                const std::map<std::string, std::string>& query, const MapPoint* ref) {
  const int page = ParseCount(Param(query, "pn"), 0, 1 << 30, 0);
  const int size = ParseCount(Param(query, "rn"), 1, kMaxPageSize, kDefaultPageSize);
  json content = json::array();
  // Computed in size_t because "pn" may be up to 2^30, and 2^30 × 50 overflows int.
  const size_t first = static_cast<size_t>(page) * static_cast<size_t>(size);
  // With pn=2 and rn=10 this lists hits 20 to 29. A page past the end gives an empty content
  // array, while "total" still counts every hit.
  for (size_t i = first; i < hits.size() && i < first + static_cast<size_t>(size); ++i) {
    const Feature* p = hits[i];
    // Distances in metres are truncated toward zero, and are 0 when no reference point is passed.
    const long long metres =
        ref ? static_cast<long long>(_zerva_vi::GetDistanceByMercator(ref->x, ref->y, p->point.x, p->point.y)) : 0;
    content.push_back({{"geo", GeoPointText(p->point)},
                       {"name", p->name},
                       {"uid", p->uid},
                       {"addr", p->address},
                       {"tel", p->phone},
                       {"dis", metres},
                       {"poiType", 0},
                       {"detail", 1},
                       {"ext", {{"src_name", "poi"}, {"detail_info", {{"tag", p->category}}}}}});
  }
  return json{{"result", {{"type", type}, {"total", hits.size()}, {"wd", wd}}},
              {"current_city", CurrentCity()},
              {"content", content}};
}

}  // namespace

GeoAnswer PoiIndex::City(const std::map<std::string, std::string>& query) const {
  const std::string city = GeocodeIndex::Normalize(Param(query, "c"));
  // A missing "c", "北京" or the city code as text all count as this city; anything else takes the
  // other-city branch below.
  const bool beijing = city.empty() || city == "北京" || city == std::to_string(kCityCode);
  const std::string wd = Param(query, "wd");
  const std::string keyword = GeocodeIndex::Normalize(wd);

  // The city itself ("北京", or "北京市", which the normalizing drops) or one
  // of its districts.
  json place;
  if (keyword == "北京" || (keyword.empty() && wd.find(kCity) != std::string::npos)) {
    place = {{"city_type", 1}, {"code", kCityCode}, {"cname", kCity}, {"geo", GeoPointText({kCityX, kCityY})}};
  } else if (!keyword.empty()) {
    // The first district whose full name, or name without "区", equals the keyword wins, so "朝阳"
    // finds "朝阳区".
    for (const Feature* d : data_.ofClass("district"))
      if (keyword == d->name || keyword == WithoutDistrictSuffix(d->name)) {
        place = {{"city_type", 3}, {"code", kCityCode}, {"cname", d->name}, {"geo", GeoPointText(d->point)}};
        break;
      }
  }
  // POIs are only searched when the keyword named no place.
  std::vector<Hit> hits = place.is_null() ? Matches({keyword}) : std::vector<Hit>();
  // A road by its name, unless a POI has that very name.
  const Feature* road = nullptr;
  // The loop has no break, so when several roads share the name, the last one in data set order is
  // used.
  if (place.is_null() && !keyword.empty() && std::none_of(hits.begin(), hits.end(), [](const Hit& h) { return h.rank == 0; }))
    for (const Feature* r : data_.roads())
      if (GeocodeIndex::Normalize(r->name) == keyword) road = r;

  if (!beijing) {
    // For another city the answer only counts matches: a place or road counts as 1, otherwise the
    // number of POI hits, reported under this city's name.
    const size_t num = !place.is_null() || road ? 1 : hits.size();
    if (num == 0) return Reply(json{{"result", {{"type", 11}, {"total", 0}, {"wd", wd}}}, {"content", json::array()}});
    return Reply(json{{"result", {{"type", 7}, {"current_null", 1}}},
                      {"content", json::array({{{"name", kCity}, {"code", kCityCode}, {"num", num}}})}});
  }
  if (!place.is_null())
    return Reply(json{{"result", {{"type", 2}}}, {"current_city", CurrentCity()}, {"content", place}});
  if (road) {
    const MapPoint at = RoadPoint(*road);
    const Feature* d = data_.districtAt(at);
    // When the road's point lies in no district, the district part is empty.
    json addr = {{"addr", std::string(kCity) + (d ? d->name : "") + road->name},
                 {"name", road->name},
                 {"geo", GeoPointText(at)},
                 {"precise", 1}};
    return Reply(json{{"result", {{"type", 11}, {"total", 0}, {"wd", wd}, {"op_addr", 1}}},
                      {"current_city", CurrentCity()},
                      {"addrs", json::array({addr})},
                      {"content", json::array()}});
  }
  // Nearest the middle of the view first; a city search sends an empty
  // bound "(0,0;0,0)" and gets the city's own order: from its centre out.
  mapdata::MapRect bound;
  // The bound needs a positive width and height. "(0,0;0,0)" parses but fails this test, so the
  // city's point is used and every "dis" is 0.
  const bool hasBound =
      ParseRect(Param(query, "b"), &bound) && bound.right > bound.left && bound.top > bound.bottom;
  const MapPoint centre = hasBound ? Centre(bound) : MapPoint{kCityX, kCityY};
  for (Hit& h : hits) h.distance = Units(centre, h.poi->point);
  // stable_sort keeps data set order among hits of equal rank and distance.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.distance < b.distance;
  });
  std::vector<const Feature*> list;
  for (const Hit& h : hits) list.push_back(h.poi);
  return Reply(ListAnswer(11, wd, list, query, hasBound ? &centre : nullptr));
}

GeoAnswer PoiIndex::Area(const std::string& qt, const std::map<std::string, std::string>& query) const {
  const std::string wd = Param(query, "wd");
  std::vector<std::string> keywords;
  if (qt == "bda") {
    // A missing "wdn" gives 0 keywords, and so no hits.
    const int most = ParseCount(Param(query, "wdn"), 0, 1 << 30, 0);
    size_t start = 0;
    // With wd "a$b" and wdn 5 this yields "a" and then "b", after which start is 4 and the loop
    // stops. A trailing "$" adds an empty keyword, which Matches skips.
    while (static_cast<int>(keywords.size()) < most && start <= wd.size()) {
      size_t end = wd.find('$', start);
      if (end == std::string::npos) end = wd.size();
      keywords.push_back(GeocodeIndex::Normalize(wd.substr(start, end - start)));
      start = end + 1;
    }
  } else {
    keywords.push_back(GeocodeIndex::Normalize(wd));
  }
  mapdata::MapRect area;
  std::vector<Hit> hits;
  // Without a parsable "ar" the hit list stays empty.
  if (ParseRect(Param(query, "ar"), &area)) hits = Matches(keywords);
  hits.erase(std::remove_if(hits.begin(), hits.end(), [&](const Hit& h) { return !area.Contains(h.poi->point); }),
             hits.end());

  const MapPoint centre = Centre(area);
  double radius = 0;
  const bool nearby = Param(query, "center_rank") == "3" && ParseNumber(Param(query, "distance"), &radius);
  MapPoint ref = centre;
  MapPoint loc{0, 0};
  // "loc" only moves the reference point outside the nearby mode; in nearby mode the radius is
  // always measured from the area's centre.
  if (!nearby && ParseLoc(Param(query, "loc"), &loc)) ref = loc;
  for (Hit& h : hits) h.distance = Units(ref, h.poi->point);
  if (nearby) {
    // The radius is compared in map units, while "dis" in the answer is in metres.
    hits.erase(std::remove_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.distance > radius; }), hits.end());
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.distance < b.distance; });
  } else {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return a.rank != b.rank ? a.rank < b.rank : a.distance < b.distance;
    });
  }
  std::vector<const Feature*> list;
  for (const Hit& h : hits) list.push_back(h.poi);
  return Reply(ListAnswer(21, wd, list, query, &ref));
}

void MountPoiRoutes(testserver::TestServer& server, std::shared_ptr<const PoiIndex> index) {
  for (const char* qt : {"con", "bd2", "bd", "bda"}) {
    // Each lambda holds its own copy of the shared_ptr, so the index stays alive while any of
    // these routes exists.
    server.SetRootKind(qt, [index](const testserver::Request& req) {
      // The raw query is decoded here. On the service path, MapRequest already carries it decoded.
      const GeoAnswer a = index->Search(DecodeQuery(req.query));
      testserver::Route r;
      r.status = a.status;
      r.body = a.body;
      r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
      return r;
    });
  }
}

void RegisterPoiHandlers(MapService& service, std::shared_ptr<const PoiIndex> index) {
  for (const char* qt : {"con", "bd2", "bd", "bda"}) {
    service.Register(qt, [index](const MapService&, const MapRequest& req) {
      const GeoAnswer g = index->Search(req.query);
      Answer a;
      a.status = g.status;
      a.body = g.body;
      // The body is sent whole even when a byte range is asked for; the kind's faults still apply.
      a.ranges = false;
      a.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
      return a;
    });
  }
}

}  // namespace mapservice
