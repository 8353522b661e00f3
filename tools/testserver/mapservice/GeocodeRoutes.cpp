/*
 * Answers the geocoding routes from an index built once from the data set, with no state changed
 * after construction. The constructor fills places_ with normalized keys in match order and exact_
 * with the first position of each key. Geocode, ReverseGeocode and Suggest each take a decoded
 * query map and return a JSON body. MountGeocodeRoutes wires them onto a loopback server, and
 * RegisterGeocodeHandlers wires them into the map service. Text is compared only after Normalize,
 * which walks the UTF-8 code point by code point so that full-width forms and spaces can be
 * handled.
 */
#include "tools/testserver/mapservice/GeocodeRoutes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/CoordSystems.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/RouteHelpers.h"

namespace mapservice {

namespace {

using json = nlohmann::json;
using mapdata::Feature;
using mapdata::MapPoint;

using answers::Dump;
using answers::kCity;
using answers::kCityCode;
using answers::Metres;
using answers::ParseLoc;
using answers::ParseNumber;
using answers::RoadPoint;
using answers::WithoutDistrictSuffix;
// Search radii are in metres; the two caps limit the POIs a reverse geocode lists and the
// suggestions returned.
const double kRoadReachMetres = 500;
const double kPoiReachMetres = 1000;
const size_t kMaxPois = 10;
const size_t kMaxSuggestions = 10;

// Coordinates are answered as strings with two decimals, rounded by printf; for example
// 12958160.456 gives "12958160.46".
std::string Fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Marks a byte that is not part of valid UTF-8: kept as it is.
constexpr uint32_t kRawByte = 0x80000000u;

// Decodes one UTF-8 sequence at s[i] and advances i.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // n is the number of continuation bytes the lead byte announces: 0 for ASCII, 1 to 3 for
  // 110xxxxx, 1110xxxx and 11110xxx, and -1 for a stray continuation byte or an invalid lead.
  const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (n == 0) {
    ++i;
    return c;
  }
  // A sequence that would run past the end keeps only its lead byte, marked raw, so the caller
  // still advances by one.
  if (n < 0 || i + static_cast<size_t>(n) >= s.size()) {
    ++i;
    return kRawByte | c;
  }
  // The mask keeps the lead byte's payload bits (0x1F, 0x0F or 0x07). For "中", E4 B8 AD: 0x4, then
  // 0x138, then 0x4E2D.
  uint32_t cp = c & (0x3Fu >> n);
  for (int k = 1; k <= n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    // On a bad continuation byte only the lead byte is consumed. The following bytes are then read
    // as leads, get n = -1, and are each kept raw.
    if ((d >> 6) != 2) {
      ++i;
      return kRawByte | c;
    }
    cp = (cp << 6) | (d & 0x3Fu);
  }
  i += static_cast<size_t>(n) + 1;
  return cp;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Raw bytes are written back unchanged, so invalid input comes out of Normalize as it went in.
  if (cp & kRawByte) {
    out += static_cast<char>(cp & 0xFF);
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Failed answers carry error 1 and the request's type: 35 for geocode and 44 for reverse geocode.
json ErrorAnswer(int type) { return json{{"result", {{"error", 1}, {"type", type}}}}; }

}  // namespace

// An empty query, or empty items such as "a&&b", add nothing. A pair without "=" gets an empty
// value, and emplace keeps the first value of a repeated name. The loop runs while start <= size
// so that the last item, which has no '&' after it, is still read.
std::map<std::string, std::string> DecodeQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (!pair.empty()) {
      const std::string name = testserver::TestServer::UrlDecode(pair.substr(0, eq));
      const std::string value = eq == std::string::npos ? "" : testserver::TestServer::UrlDecode(pair.substr(eq + 1));
      out.emplace(name, value);
    }
    start = end + 1;
  }
  return out;
}

std::string GeocodeIndex::Normalize(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = NextCodePoint(text, i);
    // Spaces, tabs, line breaks and the ideographic space U+3000 are dropped, so "海淀 区" and "海淀区"
    // compare equal.
    if (cp == ' ' || cp == '\t' || cp == '\r' || cp == '\n' || cp == 0x3000) continue;
    // U+FF01..U+FF5E map onto ASCII 0x21..0x7E; for example U+FF21 minus 0xFEE0 gives 0x41, "A".
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;  // full-width forms
    AppendUtf8(out, cp);
  }
  // The city prefix is removed only once and only at the start, after spaces are gone, so "北京市
  // 海淀区" normalizes to "海淀区".
  if (StartsWith(out, kCity)) out.erase(0, std::string(kCity).size());
  return out;
}

std::string GeocodeIndex::DistrictPostcode(const std::string& district) {
  static const std::map<std::string, std::string> kCodes = {
      {"东城区", "100010"}, {"西城区", "100032"}, {"朝阳区", "100020"}, {"丰台区", "100071"},
      {"石景山区", "100043"}, {"海淀区", "100089"}, {"门头沟区", "102300"}, {"房山区", "102488"},
      {"通州区", "101100"}, {"顺义区", "101300"}, {"昌平区", "102200"}, {"大兴区", "102600"},
      {"怀柔区", "101400"}, {"平谷区", "101200"}, {"密云区", "101500"}, {"延庆区", "102100"},
  };
  auto it = kCodes.find(district);
  return it == kCodes.end() ? std::string() : it->second;
}

// Places are added in order: POI names, then POI addresses, then each district under its full name
// and its name without the suffix, then roads. Because exact_ keeps the first index of a key, a
// POI name wins over an address, district or road with the same text. Empty keys are skipped.
GeocodeIndex::GeocodeIndex(const mapdata::Dataset& data) : data_(data) {
  const auto pois = data.pois();
  auto add = [&](const std::string& key, const std::string& address, const MapPoint& at, int rank) {
    if (key.empty()) return;
    places_.push_back({key, address, at, rank});
    exact_.emplace(key, places_.size() - 1);  // the first place of a key wins
  };
  for (const Feature* p : pois) add(Normalize(p->name), p->address, p->point, 0);
  for (const Feature* p : pois) add(Normalize(p->address), p->address, p->point, 0);
  for (const Feature* d : data.ofClass("district")) {
    const std::string address = std::string(kCity) + d->name;
    add(Normalize(d->name), address, d->point, 1);
    add(Normalize(WithoutDistrictSuffix(d->name)), address, d->point, 1);
  }
  for (const Feature* r : data.roads()) {
    const MapPoint at = RoadPoint(*r);
    const Feature* d = data.districtAt(at);
    // A road's address is the city, then the district containing its RoadPoint (empty when outside
    // every district), then the road name.
    add(Normalize(r->name), std::string(kCity) + (d ? d->name : "") + r->name, at, 2);
  }
}

// An exact key comes first. Otherwise the place whose key occurs inside the text wins, the longest
// key taking precedence. On equal length the earlier place in places_ order is kept, because the
// comparison is strict. The scan is linear over every place.
const GeocodeIndex::Place* GeocodeIndex::Match(const std::string& text) const {
  auto it = exact_.find(text);
  if (it != exact_.end()) return &places_[it->second];
  const Place* best = nullptr;
  for (const Place& p : places_)
    if (text.find(p.key) != std::string::npos && (!best || p.key.size() > best->key.size())) best = &p;
  return best;
}

GeoAnswer GeocodeIndex::Geocode(const std::map<std::string, std::string>& query) const {
  auto param = [&](const char* k) {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  GeoAnswer answer;
  const std::string city = Normalize(param("cn"));
  const std::string text = Normalize(param("wd"));
  // Only Beijing is accepted: an empty city, "北京" or "131". Since Normalize strips the city
  // prefix, cn=北京市 becomes "" and passes. An empty address text is refused with type 35.
  if (!(city.empty() || city == "北京" || city == "131") || text.empty()) {
    answer.body = Dump(ErrorAnswer(35));
    return answer;
  }
  std::optional<Place> found;
  // The first step accepts an exact key only; Match alone would also return a substring hit, which
  // is left for the last step.
  if (const Place* p = Match(text); p && exact_.count(text)) found = *p;
  if (!found) {
    // A road with its district first: "海淀区中关村大街", "海淀中关村大街".
    for (const Feature* d : data_.ofClass("district")) {
      // The district prefixes are compared as stored, against the normalized text. When several
      // roads normalize to the same rest, the last one in roads() order is kept.
      for (const std::string& prefix : {d->name, WithoutDistrictSuffix(d->name)}) {
        if (found || !StartsWith(text, prefix)) continue;
        const std::string rest = text.substr(prefix.size());
        for (const Feature* r : data_.roads())
          if (Normalize(r->name) == rest) found = Place{text, std::string(kCity) + d->name + r->name, RoadPoint(*r), 2};
      }
    }
  }
  if (!found) {
    // The last resort is the longest key contained in the text, so "朝阳区某某大厦附近" can still resolve
    // to a place whose key it contains.
    if (const Place* p = Match(text)) found = *p;
  }
  if (!found) {
    answer.body = Dump(ErrorAnswer(35));
    return answer;
  }
  json content = {{"cn", kCity},
                  {"wd", found->address},
                  {"coord", {{"x", Fixed2(found->at.x)}, {"y", Fixed2(found->at.y)}}}};
  answer.body = Dump(json{{"result", {{"error", 0}, {"type", 35}}}, {"content", content}});
  return answer;
}

GeoAnswer GeocodeIndex::ReverseGeocode(const std::map<std::string, std::string>& query) const {
  GeoAnswer answer;
  MapPoint at{0, 0};
  auto x = query.find("x"), y = query.find("y");
  const Feature* district = nullptr;
  // A missing or unparsable x or y, or a point outside every district, gives error type 44.
  if (x != query.end() && y != query.end() && ParseNumber(x->second, &at.x) && ParseNumber(y->second, &at.y))
    district = data_.districtAt(at);
  if (!district) {
    answer.body = Dump(ErrorAnswer(44));
    return answer;
  }
  // Map units per metre here, to give the road's reach in map units.
  const double unitsPerMetre = 1000.0 / std::max(1e-9, Metres(at, {at.x + 1000.0, at.y}));
  const Feature* road = data_.nearestRoad(at, kRoadReachMetres * unitsPerMetre);
  const std::string street = road ? road->name : "";

  struct Near {
    const Feature* poi;
    double metres;
  };
  std::vector<Near> near;
  for (const Feature* p : data_.pois()) {
    const double d = Metres(at, p->point);
    if (d <= kPoiReachMetres) near.push_back({p, d});
  }
  // The stable sort keeps the data set's POI order among equal distances before the list is cut to
  // kMaxPois.
  std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.metres < b.metres; });
  if (near.size() > kMaxPois) near.resize(kMaxPois);
  json pois = json::array();
  for (const Near& n : near) {
    pois.push_back({{"name", n.poi->name},
                    {"addr", n.poi->address},
                    {"tel", n.poi->phone},
                    {"zip", DistrictPostcode(n.poi->district)},
                    {"uid", n.poi->uid},
                    {"distance", std::to_string(static_cast<long long>(n.metres))},
                    {"tag", n.poi->category},
                    {"point", {{"x", Fixed2(n.poi->point.x)}, {"y", Fixed2(n.poi->point.y)}}}});
  }
  json content = {{"address", std::string(kCity) + district->name + street},
                  {"business", ""},
                  {"address_detail",
                   {{"city", kCity},
                    {"city_code", kCityCode},
                    {"district", district->name},
                    {"province", kCity},
                    {"street", street},
                    {"street_number", ""}}},
                  {"point", {{"x", Fixed2(at.x)}, {"y", Fixed2(at.y)}}},
                  {"surround_poi", pois}};
  answer.body = Dump(json{{"result", {{"error", 0}, {"type", 44}}}, {"content", content}});
  return answer;
}

GeoAnswer GeocodeIndex::Suggest(const std::map<std::string, std::string>& query) const {
  auto param = [&](const char* k) {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string wd = param("wd");
  // The answer echoes wd as received, while matching uses its normalized form. Districts and roads
  // are matched against their stored names and POIs against normalized names.
  const std::string q = Normalize(wd);
  MapPoint loc{0, 0};
  const bool hasLoc = ParseLoc(param("loc"), &loc);
  double type = 0;
  ParseNumber(param("type"), &type);

  struct Hit {
    std::string entry;
    MapPoint at;
  };
  std::vector<Hit> prefix, infix, areas, roads;
  const std::string city = std::string(kCity) + "$";
  const std::string tail = "$" + std::to_string(kCityCode) + "$";
  if (!q.empty()) {
    for (const Feature* p : data_.pois()) {
      const std::string name = Normalize(p->name);
      const size_t at = name.find(q);
      if (at == std::string::npos) continue;
      (at == 0 ? prefix : infix).push_back({city + p->district + "$" + p->road + "$" + p->name + tail, p->point});
    }
    for (const Feature* d : data_.ofClass("district"))
      if (d->name.find(q) != std::string::npos) areas.push_back({city + d->name + "$$" + tail, d->point});
    for (const Feature* r : data_.roads()) {
      if (r->name.find(q) == std::string::npos) continue;
      const MapPoint at = RoadPoint(*r);
      const Feature* d = data_.districtAt(at);
      roads.push_back({city + (d ? d->name : "") + "$" + r->name + "$" + tail, at});
    }
  }
  json s = json::array();
  // Groups are emitted in the order prefix, infix, districts, roads, so a later group only fills
  // what remains of the 10 slots. With a parsable loc, each group is first sorted by distance to
  // it, with ties keeping the data set order.
  for (std::vector<Hit>* group : {&prefix, &infix, &areas, &roads}) {
    if (hasLoc) {
      std::stable_sort(group->begin(), group->end(), [&](const Hit& a, const Hit& b) {
        return Metres(loc, a.at) < Metres(loc, b.at);
      });
    }
    for (const Hit& h : *group)
      if (s.size() < kMaxSuggestions) s.push_back(h.entry);
  }
  GeoAnswer answer;
  // type is only echoed back, truncated to an int; p is always 0.
  answer.body = Dump(json{{"q", wd}, {"p", 0}, {"t", static_cast<int>(type)}, {"s", s}});
  return answer;
}

// Each lambda holds the shared_ptr, so the index lives as long as the server keeps the routes.
void MountGeocodeRoutes(testserver::TestServer& server, std::shared_ptr<const GeocodeIndex> index) {
  auto reply = [](const GeoAnswer& a) {
    testserver::Route r;
    r.status = a.status;
    r.body = a.body;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    return r;
  };
  server.SetRootKind("gc", [index, reply](const testserver::Request& req) {
    return reply(index->Geocode(DecodeQuery(req.query)));
  });
  server.SetQtRoute("/api", "rgc", [index, reply](const testserver::Request& req) {
    return reply(index->ReverseGeocode(DecodeQuery(req.query)));
  });
  server.SetHandler("/su", [index, reply](const testserver::Request& req) {
    return reply(index->Suggest(DecodeQuery(req.query)));
  });
}

void RegisterGeocodeHandlers(MapService& service, std::shared_ptr<const GeocodeIndex> index) {
  auto answer = [](const GeoAnswer& g) {
    Answer a;
    a.status = g.status;
    a.body = g.body;
    // ranges is off so the service's tail never cuts these JSON answers into byte ranges.
    a.ranges = false;
    a.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    return a;
  };
  service.Register("gc", [index, answer](const MapService&, const MapRequest& req) {
    return answer(index->Geocode(req.query));
  });
  service.Register("/api", [index, answer](const MapService&, const MapRequest& req) {
    // On "/api" only qt=rgc is answered; any other qt gets a 404 text answer.
    if (req.Param("qt") != "rgc") return TextAnswer(404, "unknown request");
    return answer(index->ReverseGeocode(req.query));
  });
  service.Register("/su", [index, answer](const MapService&, const MapRequest& req) {
    return answer(index->Suggest(req.query));
  });
}

}  // namespace mapservice
