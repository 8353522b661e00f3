#pragma once
// JSON of the app and SDK layers (nlohmann::json), with the readings the
// app's screens make of values that come as a number or as text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class NSJSONSerialization {
 public:
  // Nothing (and *error set) for text that is not JSON; never throws.
  static std::optional<nlohmann::json> JSONObjectWithData(const std::vector<uint8_t>& data,
                                                          std::string* error = nullptr);
  static std::optional<nlohmann::json> JSONObjectWithString(const std::string& text,
                                                            std::string* error = nullptr);
  // UTF-8 JSON; pretty = indented by two blanks. Invalid UTF-8 in strings is
  // replaced, not thrown on.
  static std::vector<uint8_t> dataWithJSONObject(const nlohmann::json& value, bool pretty = false);
  static std::string stringWithJSONObject(const nlohmann::json& value, bool pretty = false);
};

// A value's text as "%@" formats it: a string as it stands, an integer in
// decimal, a real in its shortest form ("116.403875"), true/false as 1/0,
// null as "<null>", arrays and dictionaries as JSON text.
std::string JSONText(const nlohmann::json& value);
// A number, or the leading number of a text ("39.9" and " 39.9abc" give
// 39.9); 0 otherwise, as the phone's doubleValue reads.
double JSONDoubleValue(const nlohmann::json& value);
// The member of an object, null when the value is no object or lacks it.
const nlohmann::json& JSONMember(const nlohmann::json& object, const std::string& key);
