/*
 * Parses and prints JSON with nlohmann::json without exceptions, and gives the loose text, number
 * and member readings the app uses on values of uncertain type.
 */
#include "platform/foundation/JSONSerialization.h"

#include <cstdlib>

std::optional<nlohmann::json> NSJSONSerialization::JSONObjectWithString(const std::string& text, std::string* error) {
  // With exceptions off, parse returns a discarded value for bad input, which becomes nothing
  // here.
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) {
    if (error) *error = "not JSON";
    return std::nullopt;
  }
  return v;
}

std::optional<nlohmann::json> NSJSONSerialization::JSONObjectWithData(const std::vector<uint8_t>& data,
                                                                      std::string* error) {
  return JSONObjectWithString(std::string(data.begin(), data.end()), error);
}

std::string NSJSONSerialization::stringWithJSONObject(const nlohmann::json& value, bool pretty) {
  // Indent -1 prints compact text, and ensure_ascii false keeps UTF-8 as it is. replace turns
  // invalid bytes into U+FFFD instead of throwing.
  return value.dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<uint8_t> NSJSONSerialization::dataWithJSONObject(const nlohmann::json& value, bool pretty) {
  const std::string s = stringWithJSONObject(value, pretty);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string JSONText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return v.get<std::string>();
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "1" : "0";
    case nlohmann::json::value_t::null: return "<null>";
    case nlohmann::json::value_t::discarded: return "";
    // Numbers, arrays and objects print as compact JSON, so 3 gives "3" and [1,2] gives "[1,2]".
    default: return NSJSONSerialization::stringWithJSONObject(v);
  }
}

double JSONDoubleValue(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // strtod skips leading blanks and stops at the first character it cannot use, so "abc" gives 0.
  if (v.is_string()) return std::strtod(v.get_ref<const std::string&>().c_str(), nullptr);
  return 0;
}

const nlohmann::json& JSONMember(const nlohmann::json& object, const std::string& key) {
  // A static null lets the function return a reference that stays valid for any missing member.
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}
