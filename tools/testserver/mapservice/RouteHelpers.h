#pragma once
// What the geocoding, place-search and route routes share: the city they
// answer for, JSON text that survives any echoed client text, the numbers
// and points their queries carry, and where a road is placed.
#include <string>

#include <nlohmann/json.hpp>

#include "tools/mapdata/dataset/Dataset.h"

namespace mapservice {
namespace answers {

constexpr const char* kCity = "北京市";
constexpr int kCityCode = 131;

// Echoed client text may not be valid UTF-8: replaced, never thrown on.
std::string Dump(const nlohmann::json& j);

// A whole text as a finite number.
bool ParseNumber(const std::string& s, double* out);
// "(x,y)" as the engine writes a location.
bool ParseLoc(const std::string& s, mapdata::MapPoint* out);

// Metres between two map points.
double Metres(const mapdata::MapPoint& a, const mapdata::MapPoint& b);

// "朝阳区" -> "朝阳".
std::string WithoutDistrictSuffix(const std::string& district);
// The middle vertex of a road's first line: where the geocoder places it.
mapdata::MapPoint RoadPoint(const mapdata::Feature& road);

}  // namespace answers
}  // namespace mapservice
