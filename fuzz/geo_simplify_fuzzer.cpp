// Douglas-Peucker over arbitrary tile point records: the first bytes choose
// the width, the tolerance and the declared sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/map/core/geometry/GeoSimplifier.h"

// Needs eight header bytes: byte 0 picks the width, bytes 1 to 4 the tolerance, bytes 5 and 6 the
// declared count, byte 7 whether to lie about the size. The points start at byte 8.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const bool wide = data[0] & 1;
  int tolerance;
  std::memcpy(&tolerance, data + 1, 4);
  unsigned short count;
  std::memcpy(&count, data + 5, 2);
  const bool lieAboutSize = data[7] & 1;
  std::vector<unsigned char> points(data + 8, data + size);
  unsigned int bytes = static_cast<unsigned int>(points.size());
  // When lying, the declared size drops below what was copied. For example, 20 received bytes are
  // declared as 17.
  if (lieAboutSize && bytes > 4) bytes -= 3;
  _zerva_vi::CVBuffer scratch;
  _zerva_framework::CGeoSimplifier s;
  // An empty body goes in as nullptr. The size and count go in by address.
  if (wide)
    s.SimplifyPoints32(points.empty() ? nullptr : points.data(), &bytes, &count, tolerance, &scratch);
  else
    s.SimplifyPoints16(points.empty() ? nullptr : points.data(), &bytes, &count, tolerance, &scratch);
  return 0;
}
