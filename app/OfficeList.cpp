#include "app/OfficeList.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace {

std::string Text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

std::optional<double> PlaceCoordinate(const std::string& text) {
  // Digits, one point, an optional leading sign: what the lists and the
  // store hold. strtod alone would take "0x1p3", "inf" and leading blanks.
  size_t i = 0, digits = 0;
  bool point = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> PlaceCoordinate(const nlohmann::json& value) {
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
    const std::optional<double> x = entry.is_object() ? PlaceCoordinate(JSONMember(entry, "pointx")) : std::nullopt;
    const std::optional<double> y = entry.is_object() ? PlaceCoordinate(JSONMember(entry, "pointy")) : std::nullopt;
    if (!x || !y) {
      SystemLog::Write("office list " + source + ": entry " + std::to_string(i) + " skipped (no numeric pointx/pointy)");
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
  const std::optional<double> x = PlaceCoordinate(get("pointx")), y = PlaceCoordinate(get("pointy"));
  if (!x || !y) {
    SystemLog::Write("point " + get("pathname") + " skipped (no numeric pointx/pointy)");
    return std::nullopt;
  }
  MapPlace p;
  p.title = get("pathname");
  p.subtitle = get("subtitle");
  p.latitude = *y;
  p.longitude = *x;
  return p;
}
