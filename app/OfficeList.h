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

// A number, or text that reads whole as a finite decimal number ("116.4",
// " -3e2" is refused: no blanks, no exponent); nothing otherwise.
std::optional<double> PlaceCoordinate(const nlohmann::json& value);
std::optional<double> PlaceCoordinate(const std::string& text);

// An office list: a top-level array of objects with "pathname", "pointx",
// "pointy" and "subtitle". An entry that is no object or lacks a numeric
// coordinate is skipped; text that is no JSON array gives no places. Each
// skip is logged with `source`.
std::vector<MapPlace> ParseOfficeList(const std::string& text, const std::string& source);
// The file read whole; a missing or unreadable file gives no places (logged).
std::vector<MapPlace> ReadOfficeList(const std::string& path);
// A point-store row ("pathname", "pointx", "pointy"); nothing (logged) when
// a coordinate is not a number.
std::optional<MapPlace> PlaceFromRow(const PointRow& row);
