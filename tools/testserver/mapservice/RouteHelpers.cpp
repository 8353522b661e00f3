/*
 * Small stateless helpers shared by the place, geocoding and route answers: JSON text output,
 * strict number and location parsing, distance in metres, district-name trimming and a road's
 * placement point.
 */
#include "tools/testserver/mapservice/RouteHelpers.h"

#include <cmath>
#include <cstdlib>

#include "engine/map/core/geometry/CoordSystems.h"

namespace mapservice {
namespace answers {

// Compact output. Non-ASCII stays raw UTF-8, and invalid bytes are replaced instead of throwing.
std::string Dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

bool ParseNumber(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole string must be consumed, so "12abc" fails; infinities and NaN are rejected. On
  // failure *out is left untouched.
  if (!end || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseLoc(const std::string& s, mapdata::MapPoint* out) {
  if (s.size() < 5 || s.front() != '(' || s.back() != ')') return false;
  const size_t comma = s.find(',');
  if (comma == std::string::npos) return false;
  // With "(1,2)" the comma is at 2, so x is read from "1" and y from "2". A second comma ends up
  // in y and makes it fail.
  return ParseNumber(s.substr(1, comma - 1), &out->x) &&
         ParseNumber(s.substr(comma + 1, s.size() - comma - 2), &out->y);
}

double Metres(const mapdata::MapPoint& a, const mapdata::MapPoint& b) {
  return _zerva_vi::GetDistanceByMercator(a.x, a.y, b.x, b.y);
}

std::string WithoutDistrictSuffix(const std::string& district) {
  const std::string qu = "区";
  // The name must be longer than the suffix, so "区" alone is returned unchanged. The comparison is
  // bytewise on the UTF-8 text.
  if (district.size() > qu.size() && district.compare(district.size() - qu.size(), qu.size(), qu) == 0)
    return district.substr(0, district.size() - qu.size());
  return district;
}

mapdata::MapPoint RoadPoint(const mapdata::Feature& road) {
  if (road.lines.empty() || road.lines[0].empty()) return {0, 0};
  const auto& line = road.lines[0];
  // The vertex at index size/2: for 4 vertices that is index 2, and for 1 vertex index 0. A road
  // with no vertices gives {0, 0}.
  return line[line.size() / 2];
}

}  // namespace answers
}  // namespace mapservice
