// The clipper on arbitrary contours: first byte the operation, then contours
// of float pairs split between subject and clip.
#include <cmath>
#include <cstddef>
#include <cstdlib>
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
  // Every output vertex lies within the box of the finite input vertices.
  float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (const auto& r : rings)
    for (const CClipVertex& v : r)
      if (std::isfinite(v.x) && std::isfinite(v.y)) {
        lo[0] = std::fmin(lo[0], v.x), hi[0] = std::fmax(hi[0], v.x);
        lo[1] = std::fmin(lo[1], v.y), hi[1] = std::fmax(hi[1], v.y);
      }
  auto check = [&](const CClipTriStrip& out) {
    for (int i = 0; i < out.numStrips; ++i) {
      if (out.strips[i].numVertices < 3) std::abort();
      for (int k = 0; k < out.strips[i].numVertices; ++k) {
        const CClipVertex& v = out.strips[i].vertices[k];
        const float slackX = 1e-4f * (std::fabs(lo[0]) + std::fabs(hi[0])) + 1e-3f;
        const float slackY = 1e-4f * (std::fabs(lo[1]) + std::fabs(hi[1])) + 1e-3f;
        if (!(v.x >= lo[0] - slackX && v.x <= hi[0] + slackX && v.y >= lo[1] - slackY && v.y <= hi[1] + slackY))
          std::abort();
      }
    }
  };
  CClipTriStrip out{0, nullptr};
  TriStripClip(op, &subject, &clip, &out);
  check(out);
  FreeTriStrip(&out);
  PolygonToTriStrip(&subject, &out);
  check(out);
  FreeTriStrip(&out);
  return 0;
}
