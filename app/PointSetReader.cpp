/*
 * Turns the data site's replies into a list of point sets, imported points and group codes, using
 * the platform JSON reader. ReadSiteMap skips bad entries and logs them. ReadPointFile stops at
 * the first bad entry and gives a reason. Both point readers apply the numeric rules of
 * PlaceCoordinate and CoordinateText through Coordinate.
 */
#include "app/PointSetReader.h"

#include <cstdlib>

#include "app/OfficeList.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

// A coordinate by the readers' one rule, kept as plain decimal text: a text
// without an exponent as it stands, anything else as the shortest decimal.
std::optional<double> Coordinate(const json& v, std::string* out) {
  // When PlaceCoordinate finds no number, this fails and writes nothing to *out. Text such as
  // "116.40" is kept exactly as sent, trailing zero included. Text such as "1.2e2", and a JSON
  // number such as 39.9, are rewritten by CoordinateText.
  const std::optional<double> d = PlaceCoordinate(v);
  if (!d) return std::nullopt;
  const bool plain = v.is_string() && v.get<std::string>().find_first_of("eE") == std::string::npos;
  *out = plain ? v.get<std::string>() : CoordinateText(*d);
  return d;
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
    // An entry counts as lacking a member when JSONMember gives null for it. Kept entries are
    // copied whole, so members other than name and url stay in them.
    if (!e.is_object() || JSONMember(e, "name").is_null() || JSONMember(e, "url").is_null()) {
      SystemLog::Write("skipped a point-set entry without name or url");
      continue;
    }
    sets.push_back(e);
  }
  return sets;
}

bool ReadPointFile(const std::string& text, std::vector<ImportedPoint>* points, std::string* why) {
  // The vector is cleared first, so on false it still holds the entries accepted before the
  // failing one. The index in *why counts from 0.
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
    const std::optional<double> x = Coordinate(JSONMember(e, "pointx"), &p.pointx);
    const std::optional<double> y = Coordinate(JSONMember(e, "pointy"), &p.pointy);
    if (!x || !y) {
      *why = "entry " + std::to_string(i) + " has no numeric coordinates";
      return false;
    }
    if (!CoordinateInWorld(*x, *y)) {
      *why = "entry " + std::to_string(i) + " lies outside the world";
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
  // At most 18 digits keeps the value below the long long limit of about 9.2e18, so atoll cannot
  // overflow. "007" becomes "7", while "0", "-3" and "1.5" give nothing.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  const long long v = std::atoll(digits.c_str());
  if (v <= 0) return std::nullopt;
  return std::to_string(v);
}
