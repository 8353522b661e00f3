// Reads the input as a point set's file, as an import does before it
// touches the store.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/PointSetReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<ImportedPoint> points;
  std::string why;
  if (!ReadPointFile(std::string(reinterpret_cast<const char*>(data), size), &points, &why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  // Every coordinate that passes is stored as plain decimal text.
  for (const ImportedPoint& p : points)
    for (const std::string* c : {&p.pointx, &p.pointy}) {
      char* end = nullptr;
      std::strtod(c->c_str(), &end);
      if (c->empty() || end != c->c_str() + c->size() || c->find_first_of("eE") != std::string::npos)
        __builtin_trap();
    }
  return 0;
}
