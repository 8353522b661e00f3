// The clipper on arbitrary contours: first byte the operation, then contours
// of float pairs split between subject and clip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/map/core/geometry/PolygonClipper.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int op = data[0] & 3;
  size_t pos = 1;
  std::vector<std::vector<CClipVertex>> rings;
  while (pos < size && rings.size() < 16) {
    const size_t n = data[pos++] % 64;
    std::vector<CClipVertex> ring;
    for (size_t i = 0; i < n && pos + 4 <= size; ++i, pos += 4) {
      // Small integers on a grid give many equal heights and crossings;
      // every fourth vertex takes raw float bits instead.
      int16_t x, y;
      std::memcpy(&x, data + pos, 2);
      std::memcpy(&y, data + pos + 2, 2);
      if (i % 4 == 3) {
        float f;
        std::memcpy(&f, data + pos, 4);
        ring.push_back({f, static_cast<float>(y % 64)});
      } else {
        ring.push_back({static_cast<float>(x % 64), static_cast<float>(y % 64)});
      }
    }
    rings.push_back(std::move(ring));
  }
  std::vector<CClipVertexList> lists;
  std::vector<int> holes;
  for (auto& r : rings) {
    lists.push_back({static_cast<int>(r.size()), r.data()});
    holes.push_back(0);
  }
  const int half = static_cast<int>(lists.size() / 2);
  const CClipPolygon subject{static_cast<int>(lists.size()) - half, holes.data(), lists.data() + half};
  const CClipPolygon clip{half, holes.data(), lists.data()};
  CClipTriStrip out{0, nullptr};
  TriStripClip(op, &subject, &clip, &out);
  FreeTriStrip(&out);
  PolygonToTriStrip(&subject, &out);
  FreeTriStrip(&out);
  return 0;
}
