/*
 * Builds the geometry behind the overlay renderers. Every offset across a line comes from
 * AppendPair, which places two points half the width to either side along a segment's left normal;
 * LineStrip and TexturedLineTriangles both build on it. Tessellate passes one contour to the
 * engine's clipper and turns the resulting strips into a triangle index list, and SplitTriangles
 * cuts such lists into 16-bit draws.
 */
#include "sdk/overlays/OverlayGeometry.h"

#include <algorithm>
#include <cmath>

#include "engine/map/core/geometry/PolygonClipper.h"
#include "engine/vi/vos/VSaturate.h"

namespace overlay_geometry {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr float kMinLength = 0.00001f;

// The floor keeps divisions by a length away from zero; for coincident points the normal becomes
// zero and both offsets land on q.
float Length(Vertex a, Vertex b) { return std::max(std::hypot(b.x - a.x, b.y - a.y), kMinLength); }

// The pair of q for the segment a to b: q - hN, then q + hN.
void AppendPair(std::vector<Vertex>& out, Vertex q, Vertex a, Vertex b, float h) {
  const float len = Length(a, b);
  // The left normal is (-dy, dx) / len: for a = (0, 0), b = (2, 0) and h = 1 it is (0, 1), giving
  // q + (0, -1), then q + (0, 1).
  const float nx = -(b.y - a.y) / len, ny = (b.x - a.x) / len;
  out.push_back(Vertex{q.x - h * nx, q.y - h * ny, q.z});
  out.push_back(Vertex{q.x + h * nx, q.y + h * ny, q.z});
}

// The direction from p towards q, counter-clockwise from +x, in [0, 2π);
// NaN when the points coincide.
float Direction(Vertex p, Vertex q) {
  const float dx = q.x - p.x, dy = q.y - p.y;
  const float d = std::hypot(dx, dy);
  if (!(d > 0)) return std::nanf("");
  const float a = std::acos(std::min(1.0f, std::max(-1.0f, dx / d)));
  return dy < 0 ? kTwoPi - a : a;
}

}  // namespace

std::vector<Vertex> LineStrip(const std::vector<Vertex>& p, float width) {
  std::vector<Vertex> out;
  const size_t n = p.size();
  if (n < 2) return out;
  const float h = width / 2;
  out.reserve(2 * n + 4);
  AppendPair(out, p[0], p[0], p[1], h);
  for (size_t i = 1; i + 1 < n; ++i) {
    // alpha points back to the previous point and beta on to the next; a coincident neighbour
    // gives NaN, so every comparison fails and the joint takes two pairs.
    const float alpha = Direction(p[i], p[i - 1]), beta = Direction(p[i], p[i + 1]);
    const float turn = beta - alpha;
    const bool gentle = (turn >= kHalfPi && turn <= kThreeHalfPi) || (turn >= -kThreeHalfPi && turn <= -kHalfPi);
    if (gentle) {
      const float theta = (alpha + beta) / 2;
      // theta bisects the angle at p[i], and m = h / sin(turn / 2). Going straight on, alpha = π
      // and beta = 0, so turn = -π and m = -h, giving p + (0, -h), then p + (0, h), just as
      // AppendPair does along +x.
      const float m = h / std::cos(kHalfPi - turn / 2);
      const float ox = m * std::cos(theta), oy = m * std::sin(theta);
      out.push_back(Vertex{p[i].x + ox, p[i].y + oy, p[i].z});
      out.push_back(Vertex{p[i].x - ox, p[i].y - oy, p[i].z});
    } else {
      // A sharper joint gets the incoming segment's end pair and the outgoing segment's start
      // pair, both at p[i].
      AppendPair(out, p[i], p[i - 1], p[i], h);
      AppendPair(out, p[i], p[i], p[i + 1], h);
    }
  }
  AppendPair(out, p[n - 1], p[n - 2], p[n - 1], h);
  return out;
}

std::vector<Vertex> RoundCap(Vertex p, Vertex q, float width) {
  std::vector<Vertex> out;
  const float h = width / 2;
  float dx = q.x - p.x;
  if (dx == 0) dx = kMinLength;
  // dx = 0 is nudged to avoid dividing by zero. a0 is perpendicular to p→q and a1 is half a turn
  // further: for q = p + (1, 0), a0 = π/2 and a1 = 3π/2, sweeping through -x.
  const float a0 = std::atan((q.y - p.y) / dx) + (dx > 0 ? kHalfPi : -kHalfPi);
  const float a1 = a0 + kPi;
  out.reserve(182);
  // Counted steps: the float sum would give the same ~181 angles.
  for (int k = 0; k < 200; ++k) {
    const float a = a0 + float(k) * 0.017453292f;
    if (!(a <= a1)) break;
    out.push_back(Vertex{h * std::cos(a), h * std::sin(a), 0});
  }
  return out;
}

TexturedLine TexturedLineTriangles(const std::vector<Vertex>& p, float width, float period) {
  TexturedLine t;
  const size_t n = p.size();
  if (n < 2) return t;
  const float h = width / 2;
  t.vertices.reserve(4 * n);
  t.texCoords.reserve(8 * n);
  t.indices.reserve(12 * n);
  t.vertices.push_back(p[0]);
  t.texCoords.insert(t.texCoords.end(), {0, 0});
  auto pair = [&](Vertex q, Vertex a, Vertex b, float v, bool indexed) {
    const uint32_t m = uint32_t(t.vertices.size());
    AppendPair(t.vertices, q, a, b, h);
    // The texture's width runs along the line (its period is the width),
    // its height across.
    t.texCoords.insert(t.texCoords.end(), {v, 0, v, 1});
    // Each indexed pair (m, m+1) closes a quad with the previous pair (m-2, m-1); the first one,
    // at m = 3, gives 2, 1, 3 and 2, 3, 4.
    if (indexed) t.indices.insert(t.indices.end(), {m - 1, m - 2, m, m - 1, m, m + 1});
  };
  pair(p[0], p[0], p[1], 0, false);
  float run = 0;
  for (size_t i = 1; i + 1 < n; ++i) {
    // v is the distance along the line in periods, shared by both pairs at a joint; segments 3 and
    // 5 long with period 4 give 0.75 at the joint and 2 at the end.
    run += Length(p[i - 1], p[i]);
    const float v = run / period;
    pair(p[i], p[i - 1], p[i], v, true);
    pair(p[i], p[i], p[i + 1], v, true);
  }
  pair(p[n - 1], p[n - 2], p[n - 1], (run + Length(p[n - 2], p[n - 1])) / period, true);
  return t;
}

Tessellation Tessellate(const std::vector<Vertex>& p) {
  Tessellation t;
  if (p.size() < 3 || p.size() > size_t(INT32_MAX)) return t;
  std::vector<_zerva_framework::CClipVertex> ring(p.size());
  for (size_t i = 0; i < p.size(); ++i) ring[i] = {p[i].x, p[i].y};
  int hole = 0;
  _zerva_framework::CClipVertexList contour{int(ring.size()), ring.data()};
  _zerva_framework::CClipPolygon polygon{1, &hole, &contour};
  _zerva_framework::CClipTriStrip strips{0, nullptr};
  _zerva_framework::PolygonToTriStrip(&polygon, &strips);
  const float z = float(_zerva_vi::SaturateCast<int>(p[0].z));
  for (int s = 0; s < strips.numStrips; ++s) {
    const _zerva_framework::CClipVertexList& strip = strips.strips[s];
    const uint32_t b = uint32_t(t.vertices.size());
    for (int k = 0; k < strip.numVertices; ++k) t.vertices.push_back(Vertex{strip.vertices[k].x, strip.vertices[k].y, z});
    for (int k = 0; k + 2 < strip.numVertices; ++k)
      t.indices.insert(t.indices.end(), {b + uint32_t(k), b + uint32_t(k) + 1, b + uint32_t(k) + 2});
  }
  _zerva_framework::FreeTriStrip(&strips);
  return t;
}

std::vector<IndexedDraw> SplitTriangles(const std::vector<uint32_t>& indices) {
  std::vector<IndexedDraw> draws;
  IndexedDraw current;
  for (size_t i = 0; i + 2 < indices.size(); i += 3) {
    const uint32_t lo = std::min({indices[i], indices[i + 1], indices[i + 2]});
    const uint32_t hi = std::max({indices[i], indices[i + 1], indices[i + 2]});
    if (hi - lo > 0xFFFF) continue;  // no 16-bit draw can hold it
    if (current.indices.empty()) {
      current.base = lo;
    } else if (lo < current.base || hi - current.base > 0xFFFF) {
      draws.push_back(std::move(current));
      current = IndexedDraw();
      current.base = lo;
    }
    for (size_t k = 0; k < 3; ++k) current.indices.push_back(uint16_t(indices[i + k] - current.base));
  }
  if (!current.indices.empty()) draws.push_back(std::move(current));
  return draws;
}

}  // namespace overlay_geometry
