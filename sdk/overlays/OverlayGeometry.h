#pragma once
// The CPU half of the overlay renderers: thick-line strips with mitred
// joints, round caps, the quads of textured lines, polygon tessellation and
// the splitting of indexed draws into pieces that 16-bit indices can
// address. Pure functions on single-precision vertices; any thread.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/vi/vos/VTypes.h"

namespace overlay_geometry {

using Vertex = _zerva_vi::_VPointF3;

// A double narrowed to single precision, saturating where the conversion
// would be undefined (finite values beyond the float range).
inline float Narrow(double v) {
  if (v > double(FLT_MAX) && !std::isinf(v)) return FLT_MAX;
  if (v < -double(FLT_MAX) && !std::isinf(v)) return -FLT_MAX;
  return static_cast<float>(v);
}

// The triangle strip of a line of width w through p (at least two points;
// fewer give none): one pair per end, one mitred pair at a joint that turns
// by at most 90 degrees, two pairs at a sharper one.
std::vector<Vertex> LineStrip(const std::vector<Vertex>& p, float width);

// A half disc of width w at p facing away from q, as a triangle fan of
// offsets from p (one vertex per degree).
std::vector<Vertex> RoundCap(Vertex p, Vertex q, float width);

// A textured line: vertex 0 is the origin (unindexed, texture (0, 0)); every
// segment and every joint is a quad of two triangles; the texture's s runs
// along the line in periods of `period`, t across it.
struct TexturedLine {
  std::vector<Vertex> vertices;
  std::vector<float> texCoords;  // two per vertex
  std::vector<uint32_t> indices;
};
TexturedLine TexturedLineTriangles(const std::vector<Vertex>& p, float width, float period);

// The triangles covering a simple polygon (at least three points), from the
// clipper's strips. z of every vertex is the first point's, truncated.
struct Tessellation {
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
};
Tessellation Tessellate(const std::vector<Vertex>& p);

// One draw of an indexed triangle list: vertices from `base` on, indices
// relative to it.
struct IndexedDraw {
  uint32_t base = 0;
  std::vector<uint16_t> indices;
};
// Splits triangles so that no draw names a vertex 65536 or more past its
// base; triangles stay whole and in order.
std::vector<IndexedDraw> SplitTriangles(const std::vector<uint32_t>& indices);

}  // namespace overlay_geometry
