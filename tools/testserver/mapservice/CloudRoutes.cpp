/*
 * Answers cloud geosearch queries from an in-memory table built once out of the data set's POIs.
 * Each POI becomes a Record with a sequential uid, a permit flag and a latitude/longitude
 * converted from Mercator. Search checks ak and geotable_id, then filters by text, tags, region,
 * radius or bounds and numeric ranges, and finally sorts and pages the results. Detail looks a
 * record up by uid. RegisterCloudHandlers binds three search paths, plus one detail path for each
 * record, to a shared index. Every reply is HTTP 200, and errors show only in the JSON "status"
 * field.
 */
#include "tools/testserver/mapservice/CloudRoutes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/CoordSystems.h"

namespace mapservice {

namespace {

using json = nlohmann::json;

const char* const kCity = "北京市";

// The third argument, true, forces ASCII escaping. The handler is replace, so bad UTF-8 is
// substituted rather than raising an exception.
std::string Dump(const json& j) {
  // ASCII only: non-ASCII as \uXXXX (pairs beyond the BMP), as the service
  // answers; echoed client text that is not UTF-8 is replaced, never thrown.
  return j.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Error statuses travel in the body while the HTTP status stays 200.
CloudAnswer Status(int status, const std::string& message) {
  json j = {{"status", status}, {"message", message}};
  return {200, Dump(j)};
}

// Empty pieces are kept: "a,,b" gives {"a","","b"} and "" gives {""}. Callers rely on that single
// empty piece when a parameter is absent.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The whole string must be a finite number: "1e3" gives 1000, while "12x", "" and "inf" fail.
bool Number(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Latitude comes first: "39.9,116.4" gives lat 39.9 and lng 116.4. Anything other than exactly two
// parts fails.
bool LatLng(const std::string& s, double* lat, double* lng) {
  const std::vector<std::string> p = Split(s, ',');
  return p.size() == 2 && Number(p[0], lat) && Number(p[1], lng);
}

std::string Param(const std::map<std::string, std::string>& q, const std::string& k) {
  auto it = q.find(k);
  return it == q.end() ? std::string() : it->second;
}

// Hit points into records_, so it is only valid while the index lives.
struct Hit {
  const CloudIndex::Record* r;
  double distance;  // metres; nearby only
};

// Only these three columns are numeric. Any other name returns false, which fails a filter and
// rejects a sortby.
bool NumericColumn(const Hit& h, const std::string& col, double* out) {
  if (col == "uid") *out = h.r->uid;
  else if (col == "permit") *out = h.r->permit;
  else if (col == "distance") *out = h.distance;
  else return false;
  return true;
}

// "location" is written [lat, lng], and "distance" is rounded to whole metres.
json RecordJson(const CloudIndex::Record& r, bool withDistance, double distance) {
  json j = {{"uid", r.uid},          {"geotable_id", CloudIndex::kTableId},
            {"title", r.title},      {"address", r.address},
            {"province", kCity},     {"city", kCity},
            {"district", r.district}, {"location", {r.lat, r.lng}},
            {"tags", r.tags},        {"tel", r.tel},
            {"permit", r.permit}};
  if (withDistance) j["distance"] = static_cast<long>(std::lround(distance));
  return j;
}

}  // namespace

// Uids run 1, 2, 3, … in the order data.pois() yields, so they are unique. Only the issuing and
// renewal categories get permit 1.
CloudIndex::CloudIndex(const mapdata::Dataset& data, std::string ak) : ak_(std::move(ak)) {
  int uid = 0;
  for (const mapdata::Feature* f : data.pois()) {
    Record r;
    r.uid = ++uid;
    r.title = f->name;
    r.address = f->address;
    r.district = f->district;
    r.tags = f->category;
    r.tel = f->phone;
    r.permit = (f->category == mapdata::kIssuingCategory || f->category == mapdata::kRenewalCategory) ? 1 : 0;
    const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({f->point.x, f->point.y});
    r.lng = ll.x;
    r.lat = ll.y;
    records_.push_back(std::move(r));
  }
}

// GetDistanceByLL takes longitude before latitude, hence the swapped order here.
double CloudIndex::Metres(double lat1, double lng1, double lat2, double lng2) {
  return _zerva_vi::GetDistanceByLL(lng1, lat1, lng2, lat2);
}

// The ak check comes first, so a request with both wrong gets 101.
int CloudIndex::Check(const std::map<std::string, std::string>& query) const {
  if (Param(query, "ak") != ak_) return 101;
  if (Param(query, "geotable_id") != std::to_string(kTableId)) return 2;
  return 0;
}

CloudAnswer CloudIndex::Search(const std::string& kind, const std::map<std::string, std::string>& query) const {
  if (const int bad = Check(query)) return Status(bad, bad == 101 ? "AK参数不存在" : "geotable_id错误");
  const std::string q = Param(query, "q");
  // Tags are separated by spaces, and empty pieces are skipped in the match loop, so an absent
  // "tags" filters nothing.
  const std::vector<std::string> tags = Split(Param(query, "tags"), ' ');
  const std::string region = Param(query, "region");

  const bool nearby = kind == "nearby";
  // radius defaults to 1000 m and is read only for nearby.
  double lat0 = 0, lng0 = 0, radius = 1000;
  if (nearby) {
    if (!LatLng(Param(query, "location"), &lat0, &lng0)) return Status(2, "location错误");
    if (!Param(query, "radius").empty() && !Number(Param(query, "radius"), &radius)) return Status(2, "radius错误");
  }
  double bLat1 = 0, bLng1 = 0, bLat2 = 0, bLng2 = 0;
  if (kind == "bound") {
    const std::vector<std::string> corners = Split(Param(query, "bounds"), ';');
    if (corners.size() != 2 || !LatLng(corners[0], &bLat1, &bLng1) || !LatLng(corners[1], &bLat2, &bLng2))
      return Status(2, "bounds错误");
    // The corners may come in either order: "40,117;39,116" becomes lat 39..40, lng 116..117.
    if (bLat1 > bLat2) std::swap(bLat1, bLat2);
    if (bLng1 > bLng2) std::swap(bLng1, bLng2);
  }
  struct Range {
    std::string col;
    double min, max;
  };
  std::vector<Range> filters;
  // The format is "col:min,max" joined by '|', for example "permit:1,1|uid:1,50". A piece without
  // a colon yields {""}, which fails the size check. Column names are not checked here, so an
  // unknown one makes every record fail.
  if (!Param(query, "filter").empty()) {
    for (const std::string& f : Split(Param(query, "filter"), '|')) {
      const size_t colon = f.find(':');
      const std::vector<std::string> mm = Split(colon == std::string::npos ? std::string() : f.substr(colon + 1), ',');
      Range r{f.substr(0, colon), 0, 0};
      if (mm.size() != 2 || !Number(mm[0], &r.min) || !Number(mm[1], &r.max)) return Status(2, "filter错误");
      filters.push_back(r);
    }
  }

  std::vector<Hit> hits;
  for (const Record& r : records_) {
    // Text search is a plain byte substring test over title, address and tags.
    if (!q.empty() && r.title.find(q) == std::string::npos && r.address.find(q) == std::string::npos &&
        r.tags.find(q) == std::string::npos)
      continue;
    bool tagged = true;
    for (const std::string& t : tags)
      if (!t.empty() && r.tags.find(t) == std::string::npos) tagged = false;
    if (!tagged) continue;
    // The region applies only to local; an empty region, the city name or "北京" keep every
    // district.
    if (kind == "local" && !region.empty() && region != kCity && region != "北京" && r.district != region) continue;
    Hit h{&r, 0};
    if (nearby) {
      h.distance = Metres(lat0, lng0, r.lat, r.lng);
      if (h.distance > radius) continue;
    }
    if (kind == "bound" && (r.lat < bLat1 || r.lat > bLat2 || r.lng < bLng1 || r.lng > bLng2)) continue;
    bool pass = true;
    for (const Range& f : filters) {
      double v = 0;
      if (!NumericColumn(h, f.col, &v) || v < f.min || v > f.max) pass = false;
    }
    if (pass) hits.push_back(h);
  }

  std::string sortCol = nearby ? "distance" : "";
  int order = 1;
  if (!Param(query, "sortby").empty()) {
    // Only the first '|'-separated sort key is used, and its order must be "1" or "-1".
    const std::vector<std::string> s = Split(Split(Param(query, "sortby"), '|')[0], ':');
    double dummy = 0;
    if (s.size() != 2 || (s[1] != "1" && s[1] != "-1") || !NumericColumn(Hit{&records_.front(), 0}, s[0], &dummy))
      return Status(2, "sortby错误");
    sortCol = s[0];
    order = s[1] == "1" ? 1 : -1;
  }
  // Nearby sorts by ascending distance by default; other kinds keep uid order unless sortby is
  // given. stable_sort keeps uid order among ties.
  if (!sortCol.empty())
    std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
      double va = 0, vb = 0;
      NumericColumn(a, sortCol, &va);
      NumericColumn(b, sortCol, &vb);
      return order > 0 ? va < vb : va > vb;
    });

  double pageIndex = 0, pageSize = 10;
  // An unparsable page_index falls back to 0 and an unparsable page_size to 10. Both are then
  // floored and clamped, size to 0..kMaxPageSize.
  if (!Param(query, "page_index").empty() && !Number(Param(query, "page_index"), &pageIndex)) pageIndex = 0;
  if (!Param(query, "page_size").empty() && !Number(Param(query, "page_size"), &pageSize)) pageSize = 10;
  pageIndex = std::max(0.0, std::floor(pageIndex));
  pageSize = std::min<double>(kMaxPageSize, std::max(0.0, std::floor(pageSize)));
  // Take 25 hits, page_index 2 and page_size 10: first=20, last=25, size 5. page_index 5 clamps
  // first to 25, giving an empty page. "total" always counts all hits.
  const size_t first = static_cast<size_t>(std::min<double>(pageIndex * pageSize, static_cast<double>(hits.size())));
  const size_t last = std::min(hits.size(), first + static_cast<size_t>(pageSize));

  json contents = json::array();
  for (size_t i = first; i < last; ++i) contents.push_back(RecordJson(*hits[i].r, nearby, hits[i].distance));
  json answer = {{"status", 0}, {"total", hits.size()}, {"size", last - first}, {"contents", contents}};
  return {200, Dump(answer)};
}

CloudAnswer CloudIndex::Detail(const std::string& uid, const std::map<std::string, std::string>& query) const {
  if (const int bad = Check(query)) return Status(bad, bad == 101 ? "AK参数不存在" : "geotable_id错误");
  json contents = json::array();
  for (const Record& r : records_)
    if (std::to_string(r.uid) == uid) contents.push_back(RecordJson(r, false, 0));
  json answer = {{"status", 0}, {"total", contents.size()}, {"size", contents.size()}, {"contents", contents}};
  return {200, Dump(answer)};
}

void RegisterCloudHandlers(MapService& service, std::shared_ptr<const CloudIndex> index) {
  auto answer = [](const CloudAnswer& a) {
    Answer out;
    out.status = a.status;
    out.body = a.body;
    // Cloud answers turn byte ranges off, unlike the live routes.
    out.ranges = false;
    out.headers.emplace_back("Content-Type", "application/json");
    return out;
  };
  for (const char* kind : {"local", "nearby", "bound"}) {
    const std::string k = kind;
    service.Register("/geosearch/v2/" + k, [index, k, answer](const MapService&, const MapRequest& req) {
      return answer(index->Search(k, req.query));
    });
  }
  // Detail routes are fixed when this runs, one per record. The captured shared_ptr keeps the
  // index alive as long as the handlers.
  for (const CloudIndex::Record& r : index->records()) {
    const std::string uid = std::to_string(r.uid);
    service.Register("/geosearch/v2/detail/" + uid, [index, uid, answer](const MapService&, const MapRequest& req) {
      return answer(index->Detail(uid, req.query));
    });
  }
}

}  // namespace mapservice
