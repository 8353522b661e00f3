// Reads the input as the data site's list of point sets, then checks every
// set's type as the import does.
#include <cstdint>
#include <string>

#include "app/PointSetReader.h"
#include "platform/foundation/JSONSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  for (const nlohmann::json& set : ReadSiteMap(std::string(reinterpret_cast<const char*>(data), size))) {
    if (!set.is_object()) __builtin_trap();
    const auto type = PointSetType(JSONMember(set, "type"));
    // A type that passes is a positive decimal integer: no text of SQL.
    if (type && (type->empty() || type->find_first_not_of("0123456789") != std::string::npos || (*type)[0] == '0'))
      __builtin_trap();
  }
  return 0;
}
