#pragma once
// The places the map screens pin: the bundle's office lists and point-store
// rows, read into titled coordinates. Bad input is skipped and logged, never
// fatal. Main thread (pure functions; the fuzzer calls them from any thread).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sqliteModel.h"

struct MapPlace {
  std::string title;
  std::string subtitle;
  double latitude = 0;
  double longitude = 0;
};

// The one coordinate rule of every reader of the lists and the store: a
// number, or text that reads whole as a finite decimal number, an exponent
// allowed ("116.4", "1.16397e2", "-3E-2"; blanks, "0x1p3", "inf" and "nan"
// are refused); nothing otherwise.
std::optional<double> PlaceCoordinate(const nlohmann::json& value);
std::optional<double> PlaceCoordinate(const std::string& text);
// Longitude -180..180 and latitude -90..90: a place in the world.
bool CoordinateInWorld(double longitude, double latitude);
// A coordinate as the store keeps it: the shortest plain decimal text that
// reads back as the same double (1e-05 -> "0.00001").
std::string CoordinateText(double value);

// An office list: a top-level array of objects with "pathname", "pointx",
// "pointy" and "subtitle". An entry that is no object, lacks a numeric
// coordinate or lies outside the world is skipped; text that is no JSON array gives no places. Each
// skip is logged with `source`.
std::vector<MapPlace> ParseOfficeList(const std::string& text, const std::string& source);
// The file read whole; a missing or unreadable file gives no places (logged).
std::vector<MapPlace> ReadOfficeList(const std::string& path);
// A point-store row ("pathname", "pointx", "pointy"); nothing (logged) when
// a coordinate is not a number or the place lies outside the world.
std::optional<MapPlace> PlaceFromRow(const PointRow& row);
