#include "app/PointSetReader.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

// A whole decimal number, nothing before or after it.
bool IsNumberText(const std::string& s) {
  if (s.empty() || s.size() > 64 || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(v);
}

bool Coordinate(const json& v, std::string* out) {
  if (v.is_number() && std::isfinite(v.get<double>())) {
    *out = JSONText(v);
    return true;
  }
  if (v.is_string() && IsNumberText(v.get<std::string>())) {
    *out = v.get<std::string>();
    return true;
  }
  return false;
}

}  // namespace

std::vector<json> ReadSiteMap(const std::string& text) {
  std::vector<json> sets;
  const std::optional<json> parsed = NSJSONSerialization::JSONObjectWithString(text);
  if (!parsed || !parsed->is_array()) {
    SystemLog::Write("point-set list is not a JSON array");
    return sets;
  }
  for (const json& e : *parsed) {
    if (!e.is_object() || JSONMember(e, "name").is_null() || JSONMember(e, "url").is_null()) {
      SystemLog::Write("skipped a point-set entry without name or url");
      continue;
    }
    sets.push_back(e);
  }
  return sets;
}

bool ReadPointFile(const std::string& text, std::vector<ImportedPoint>* points, std::string* why) {
  points->clear();
  std::string error;
  const std::optional<json> parsed = NSJSONSerialization::JSONObjectWithString(text, &error);
  if (!parsed) {
    *why = text.empty() ? "empty reply" : "not JSON";
    return false;
  }
  if (!parsed->is_array()) {
    *why = "not an array";
    return false;
  }
  for (size_t i = 0; i < parsed->size(); ++i) {
    const json& e = (*parsed)[i];
    ImportedPoint p;
    const json& name = JSONMember(e, "pathname");
    if (!e.is_object() || !(name.is_string() || name.is_number())) {
      *why = "entry " + std::to_string(i) + " has no pathname";
      return false;
    }
    p.pathname = JSONText(name);
    if (!Coordinate(JSONMember(e, "pointx"), &p.pointx) || !Coordinate(JSONMember(e, "pointy"), &p.pointy)) {
      *why = "entry " + std::to_string(i) + " has no numeric coordinates";
      return false;
    }
    points->push_back(std::move(p));
  }
  return true;
}

std::optional<std::string> PointSetType(const json& type) {
  std::string digits;
  if (type.is_number_unsigned() || type.is_number_integer()) {
    if (type.get<long long>() <= 0) return std::nullopt;
    return std::to_string(type.get<long long>());
  }
  if (!type.is_string()) return std::nullopt;
  digits = type.get<std::string>();
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  const long long v = std::atoll(digits.c_str());
  if (v <= 0) return std::nullopt;
  return std::to_string(v);
}
