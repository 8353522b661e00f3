/*
 * Turns office-list JSON and point-store rows into MapPlace values for the map screens, with one
 * coordinate rule shared by both. PlaceCoordinate checks text by hand before strtod, so only plain
 * decimal numbers pass, and CoordinateInWorld then bounds the pair. A failing entry or row is
 * logged and dropped while the rest still load. pointx is taken as longitude and pointy as
 * latitude.
 */
#include "app/OfficeList.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace {

// Non-string values, numbers and null among them, read as empty text.
std::string Text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

std::optional<double> PlaceCoordinate(const std::string& text) {
  // Sign, digits with at most one point, then an optional exponent: what
  // the lists, the store and JSON numbers hold. strtod alone would take
  // "0x1p3", "inf" and leading blanks.
  size_t i = 0, digits = 0;
  auto sign = [&] {
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  };
  auto run = [&] {
    size_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++n;
    return n;
  };
  // Trace "-1.5e2": sign takes '-', the first run counts 1, then '.' and 5 make digits 2, and 'e'
  // with run 2 passes. i then reaches the end and strtod gives -150. "." alone has no digits and
  // "1e" has no exponent digits, while "5." and ".5" both pass.
  sign();
  digits = run();
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += run();
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    sign();
    if (run() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // Too large is refused; too small to tell from zero reads as it does.
  const double v = std::strtod(text.c_str(), nullptr);
  // "1e999" passes the text check, but strtod returns infinity, so it is refused here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

bool CoordinateInWorld(double longitude, double latitude) {
  // The bounds are inclusive; NaN fails the finiteness check before any comparison.
  return std::isfinite(longitude) && std::isfinite(latitude) && longitude >= -180 && longitude <= 180 &&
         latitude >= -90 && latitude <= 90;
}

std::string CoordinateText(double value) {
  // Fixed notation of the shortest round trip: the smallest subnormal needs
  // a few more than 330 characters.
  char text[400];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  // A failed conversion gives empty text.
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

std::optional<double> PlaceCoordinate(const nlohmann::json& value) {
  // Booleans, null, objects and arrays give nothing; a JSON number skips the text rule.
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (value.is_string()) return PlaceCoordinate(value.get<std::string>());
  return std::nullopt;
}

std::vector<MapPlace> ParseOfficeList(const std::string& text, const std::string& source) {
  std::vector<MapPlace> places;
  std::string error;
  const std::optional<nlohmann::json> list = NSJSONSerialization::JSONObjectWithString(text, &error);
  if (!list || !list->is_array()) {
    SystemLog::Write("office list " + source + " is not a JSON array; no places shown");
    return places;
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& entry = (*list)[i];
    // An entry that is not an object gets no coordinates, so it takes the same skip path, logged
    // with its index.
    const std::optional<double> x = entry.is_object() ? PlaceCoordinate(JSONMember(entry, "pointx")) : std::nullopt;
    const std::optional<double> y = entry.is_object() ? PlaceCoordinate(JSONMember(entry, "pointy")) : std::nullopt;
    if (!x || !y) {
      SystemLog::Write("office list " + source + ": entry " + std::to_string(i) + " skipped (no numeric pointx/pointy)");
      continue;
    }
    if (!CoordinateInWorld(*x, *y)) {
      SystemLog::Write("office list " + source + ": entry " + std::to_string(i) + " skipped (outside the world)");
      continue;
    }
    MapPlace p;
    p.title = Text(JSONMember(entry, "pathname"));
    p.subtitle = Text(JSONMember(entry, "subtitle"));
    p.latitude = *y;
    p.longitude = *x;
    places.push_back(std::move(p));
  }
  return places;
}

std::vector<MapPlace> ReadOfficeList(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the bytes as they are; an empty path is logged as (none).
  if (path.empty() || !in) {
    SystemLog::Write("office list " + (path.empty() ? std::string("(none)") : path) + " cannot be read; no places shown");
    return {};
  }
  std::ostringstream all;
  all << in.rdbuf();
  return ParseOfficeList(all.str(), path);
}

std::optional<MapPlace> PlaceFromRow(const PointRow& row) {
  auto get = [&row](const char* key) { return PointField(row, key); };
  // Store fields arrive as text and pass the same check as list strings. pointx "116.4" and pointy
  // "39.9" give longitude 116.4 and latitude 39.9.
  const std::optional<double> x = PlaceCoordinate(get("pointx")), y = PlaceCoordinate(get("pointy"));
  if (!x || !y) {
    SystemLog::Write("point " + get("pathname") + " skipped (no numeric pointx/pointy)");
    return std::nullopt;
  }
  if (!CoordinateInWorld(*x, *y)) {
    SystemLog::Write("point " + get("pathname") + " skipped (outside the world)");
    return std::nullopt;
  }
  MapPlace p;
  p.title = get("pathname");
  p.subtitle = get("subtitle");
  p.latitude = *y;
  p.longitude = *x;
  return p;
}
