// Reads the input as the data site's index.json, as the config fetch does.
#include <cstdint>
#include <string>

#include "app/MemoryClass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const auto config = ReadConfig(std::string(reinterpret_cast<const char*>(data), size));
  if (config && !config->is_object()) __builtin_trap();
  return 0;
}
