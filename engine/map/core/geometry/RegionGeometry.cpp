/*
 * Turns rings of tile-local points into GL vertex data. Roofs and fills go to PolygonToTriStrip as
 * one non-hole contour held in a per-thread scratch array, and each returned strip is unrolled
 * into triples of unsigned short indices. Walls are emitted straight from the ring, two triangles
 * per edge, with a grey set by the edge's direction.
 */
#include "engine/map/core/geometry/RegionGeometry.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/map/core/geometry/PolygonClipper.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using _zerva_vi::_VPointS3;
using _zerva_vi::CVArray;
using _zerva_vi::SaturateCast;

namespace {

constexpr int kTileSpan = 1024;
constexpr int kMaxIndexedVertices = 65536;

short ScaleHeight(short z, float factor) {
  // Only a positive factor other than 1 scales, saturating to the short range; 0, negative factors
  // and 1 keep z.
  if (factor > 0 && factor != 1.0f) return SaturateCast<short>(z * factor);
  return z;
}

bool Refused(const _VPointS3* points, int count, unsigned int minHeight) {
  if (points == nullptr || count < 3) return true;
  // Only the first point's height is tested against minHeight.
  return minHeight != 0 && static_cast<int64_t>(points[0].z) < static_cast<int64_t>(minHeight);
}

// An edge lies on the border when both its ends share an x (or a y) of 0 or 1024.
bool OnTileBorder(int a, int b) { return a == b && (a == 0 || a == kTileSpan); }

}  // namespace

int BuildRegionTriangles(CVArray<_VPointS3>* vertices, CVArray<unsigned short>* indices, const _VPointS3* points,
                         int count, unsigned int minHeight, float heightFactor) {
  if (vertices == nullptr || indices == nullptr || Refused(points, count, minHeight)) return 0;
  // Reused between calls; one per thread, as each thread builds on its own.
  thread_local std::vector<CClipVertex> scratch;
  try {
    scratch.resize(static_cast<size_t>(count));
  } catch (...) {
    return 0;
  }
  for (int i = 0; i < count; ++i) scratch[i] = {float(points[i].x), float(points[i].y)};
  const short roof = ScaleHeight(points[0].z, heightFactor);

  int hole = 0;
  CClipVertexList contour{count, scratch.data()};
  const CClipPolygon polygon{1, &hole, &contour};
  CClipTriStrip strips{0, nullptr};
  PolygonToTriStrip(&polygon, &strips);

  int64_t needed = 0;
  for (int s = 0; s < strips.numStrips; ++s) needed += strips.strips[s].numVertices;
  // This is checked before anything is added, so a region either fits whole or leaves both arrays
  // untouched; e.g. 65500 stored vertices plus strips of 40 vertices make 65540, which exceeds
  // 65536.
  if (vertices->GetSize() + needed > kMaxIndexedVertices) {
    FreeTriStrip(&strips);
    return 0;
  }
  int appended = 0;
  for (int s = 0; s < strips.numStrips; ++s) {
    const CClipVertexList& strip = strips.strips[s];
    const int base = vertices->GetSize();
    for (int k = 0; k < strip.numVertices; ++k) {
      vertices->Add({SaturateCast<short>(strip.vertices[k].x), SaturateCast<short>(strip.vertices[k].y), roof});
    }
    // A strip of n vertices gives n - 2 triangles (k, k+1, k+2); 5 vertices give 3 triangles and 9
    // indices.
    for (int k = 0; k + 2 < strip.numVertices; ++k) {
      indices->Add(static_cast<unsigned short>(base + k));
      indices->Add(static_cast<unsigned short>(base + k + 1));
      indices->Add(static_cast<unsigned short>(base + k + 2));
    }
    appended += strip.numVertices;
  }
  FreeTriStrip(&strips);
  return appended;
}

int BuildRegionWalls(CVArray<_VPointS3>* vertices, CVArray<unsigned int>* colours, const _VPointS3* points, int count,
                     unsigned int baseColour, unsigned int minHeight, float heightFactor) {
  if (vertices == nullptr || colours == nullptr || Refused(points, count, minHeight)) return 0;
  int appended = 0;
  for (int i = 0; i < count; ++i) {
    const _VPointS3& a = points[i];
    // The ring closes through (i + 1) % count, so the last point pairs with the first.
    const _VPointS3& b = points[(i + 1) % count];
    // Edges on the tile border only come from cutting the building.
    if (OnTileBorder(a.x, b.x) || OnTileBorder(a.y, b.y)) continue;
    const short h0 = ScaleHeight(a.z, heightFactor);
    const short h1 = ScaleHeight(b.z, heightFactor);
    vertices->Add({a.x, a.y, 0});
    vertices->Add({b.x, b.y, 0});
    vertices->Add({a.x, a.y, h0});
    vertices->Add({b.x, b.y, h1});
    vertices->Add({a.x, a.y, h0});
    vertices->Add({b.x, b.y, 0});

    const double angle = std::atan2(double(b.y) - a.y, double(b.x) - a.x);
    // The grey is |cos(angle - 30 degrees)| * 225, raised to at least 180: an edge along +x gives
    // 194, and one along +y gives 112, which becomes 180.
    const int c = std::abs(static_cast<int>(std::cos(angle - M_PI / 6) * 225));
    const unsigned int g = c < 180 ? 180u : static_cast<unsigned int>(c);
    // Alpha comes from baseColour's top byte; the three lower bytes all carry the grey.
    const unsigned int colour = (baseColour & 0xFF000000u) | (g << 16) | (g << 8) | g;
    for (int k = 0; k < 6; ++k) colours->Add(colour);
    appended += 6;
  }
  return appended;
}

}  // namespace _zerva_framework
