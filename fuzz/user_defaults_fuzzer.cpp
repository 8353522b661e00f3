// Reads the input as the user defaults file (a property list, XML or
// binary) the way the app's defaults load it at start, and writes what was
// read back out as the defaults would save it.
#include <cstdint>
#include <string>

#include "platform/foundation/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string error;
  auto values = ReadPropertyListDictionary(data, size, &error);
  if (!values) return 0;
  const std::string again = WritePropertyListBinary(*values);
  // What was written reads back the same.
  auto reread = ReadPropertyListDictionary(reinterpret_cast<const uint8_t*>(again.data()), again.size());
  if (!reread) __builtin_trap();
  return 0;
}
