// Flat areas as indexed triangles; buildings as walls, roofs and outlines.
#include "engine/map/core/geometry/RegionGeometry.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/GridDrawObj.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using _zerva_vi::_VPointS3;
using _zerva_vi::CVArray;

namespace {

// Buildings are built only at drawing level 18 and above.
constexpr int kBuildingMinLevel = 18;
// Tile coordinates run from 0 to kTileSpan, so tile borders lie at 0 and 1024 on each axis.
constexpr int kTileSpan = 1024;

// Only 2D regions with a point array give a ring; every other object is skipped.
const _VPointS3* RingOf(const CZVDBGeoObj* obj, int* count) {
  const auto* region = dynamic_cast<const CZVDBGeoBRegion2D*>(obj);
  if (region == nullptr || region->GetPoints() == nullptr) return nullptr;
  *count = region->GetPointCount();
  return reinterpret_cast<const _VPointS3*>(region->GetPoints());
}

// The edge runs along a border: both ends share x = 0 or x = 1024, or both share y = 0 or y =
// 1024. For example, (0,5)-(0,300) is on the border, while (0,5)-(3,300) is not.
bool OnTileBorder(const _VPointS3& a, const _VPointS3& b) {
  return (a.x == b.x && (a.x == 0 || a.x == kTileSpan)) || (a.y == b.y && (a.y == 0 || a.y == kTileSpan));
}

// A factor that is zero, negative or exactly 1 leaves z as it is. Otherwise z is scaled and
// converted back with SaturateCast, so 100 with factor 1.5 becomes 150.
short ScaledHeight(short z, float factor) {
  if (factor > 0 && factor != 1.0f) return _zerva_vi::SaturateCast<short>(z * factor);
  return z;
}

bool HasObjects(const CZVDBGeoObjSet* set) { return set && set->GetData().GetSize() > 0; }

}  // namespace

// Flat areas use height 0 and factor 1.0 here, where BuildBuildings passes minHeight and
// heightFactor. Each set with triangles gets one m_regionItems entry over its run of m_indices.
void GridDrawObj::BuildRegions(const CZVDBGeoLayer* layer, int level, int styleMode) {
  if (layer == nullptr) return;
  const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
  bool full = false;
  for (int s = 0; s < sets.GetSize() && !full; ++s) {
    if (!HasObjects(sets[s])) continue;
    const auto* style = static_cast<const tagRegionStyleItem*>(Style(sets[s]->GetStyle(), level, kStyleRegion, styleMode));
    if (style == nullptr) continue;
    const int start = m_indices.GetSize();
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize(); ++o) {
      int n = 0;
      const _VPointS3* ring = RingOf(objs[o], &n);
      if (ring == nullptr) continue;
      const int vertices = m_vertices.GetSize(), indices = m_indices.GetSize();
      BuildRegionTriangles(&m_vertices, &m_indices, ring, n, 0, 1.0f);
      // The region that crossed the cap is removed from both arrays, and no later regions or sets
      // are added.
      if (m_vertices.GetSize() > kGridMaxVertices) {
        m_vertices.SetSize(vertices);
        m_indices.SetSize(indices);
        full = true;
        break;
      }
    }
    const int count = m_indices.GetSize() - start;
    if (count == 0) continue;
    tagDrawKey item;
    item.SetColor(style->color);
    item.start = static_cast<uint32_t>(start);
    item.count = static_cast<uint32_t>(count);
    m_regionItems.Add(item);
  }
}

// Three passes fill m_buildingItems in order: walls over wall vertices, then roofs, then outlines
// over m_indices. A drawer therefore has to read it in three equal blocks, one item per styled
// set.
void GridDrawObj::BuildBuildings(const CZVDBGeoLayer* layer, int level, int styleMode) {
  if (layer == nullptr || level < kBuildingMinLevel) return;
  const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
  auto styleOf = [&](int s) -> const tagBuildingStyleItem* {
    if (!HasObjects(sets[s])) return nullptr;
    return static_cast<const tagBuildingStyleItem*>(Style(sets[s]->GetStyle(), level, kStyleBuilding, styleMode));
  };
  auto append = [&](uint32_t color, int start, int end) {
    tagDrawKey item;
    item.SetColor(color);
    item.start = static_cast<uint32_t>(start);
    item.count = static_cast<uint32_t>(end - start);
    m_buildingItems.Add(item);
  };
  // Every styled set gets an item in each of the three passes, geometry or
  // not, so that the walls, roofs and outlines of set i line up. Once an
  // array is full the later sets get empty items.
  bool full = false;
  for (int s = 0; s < sets.GetSize(); ++s) {
    const tagBuildingStyleItem* style = styleOf(s);
    if (style == nullptr) continue;
    const int start = m_wallVertices.GetSize();
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize() && !full; ++o) {
      int n = 0;
      const _VPointS3* ring = RingOf(objs[o], &n);
      if (ring == nullptr) continue;
      const int before = m_wallVertices.GetSize();
      // Each wall vertex has one colour, so m_wallColors keeps the same length as m_wallVertices
      // and is cut back to the same size.
      BuildRegionWalls(&m_wallVertices, &m_wallColors, ring, n, style->wallColor, style->minHeight,
                       style->heightFactor);
      if (m_wallVertices.GetSize() > kGridMaxVertices) {
        m_wallVertices.SetSize(before);
        m_wallColors.SetSize(before);
        full = true;
      }
    }
    append(style->wallColor, start, m_wallVertices.GetSize());
  }

  // Roofs use m_vertices instead of the wall arrays, so a full wall array must not stop them.
  full = false;
  for (int s = 0; s < sets.GetSize(); ++s) {
    const tagBuildingStyleItem* style = styleOf(s);
    if (style == nullptr) continue;
    const int start = m_indices.GetSize();
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize() && !full; ++o) {
      int n = 0;
      const _VPointS3* ring = RingOf(objs[o], &n);
      if (ring == nullptr) continue;
      const int vertices = m_vertices.GetSize(), indices = m_indices.GetSize();
      BuildRegionTriangles(&m_vertices, &m_indices, ring, n, style->minHeight, style->heightFactor);
      if (m_vertices.GetSize() > kGridMaxVertices) {
        m_vertices.SetSize(vertices);
        m_indices.SetSize(indices);
        full = true;
      }
    }
    append(style->roofColor, start, m_indices.GetSize());
  }

  // full is not reset here, because outlines share m_vertices and m_indices with the roofs.
  for (int s = 0; s < sets.GetSize(); ++s) {
    const tagBuildingStyleItem* style = styleOf(s);
    if (style == nullptr) continue;
    const int start = m_indices.GetSize();
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize() && !full; ++o) {
      int n = 0;
      const _VPointS3* ring = RingOf(objs[o], &n);
      // A ring is outlined only if its first point is at least minHeight.
      if (ring == nullptr || n < 1 || ring[0].z < static_cast<int>(style->minHeight)) continue;
      const int base = m_vertices.GetSize();
      if (base + n > kGridMaxVertices) {
        full = true;
        break;
      }
      const int first = m_indices.GetSize();
      // An outline needs 2n indices because it includes the closing edge. For example, n = 4 gives
      // 8 indices, the last pair joining point 3 to point 0.
      if (!m_indices.SetSize(first + 2 * n) || !m_vertices.SetSize(base + n)) {
        m_indices.SetSize(first);
        m_vertices.SetSize(base);
        full = true;
        break;
      }
      unsigned short* pairs = m_indices.GetData() + first;
      _VPointS3* out = m_vertices.GetData() + base;
      // Edges on the tile border get an empty pair: no seam between tiles.
      for (int k = 0; k < n; ++k) {
        const int next = k + 1 < n ? k + 1 : 0;
        const bool border = OnTileBorder(ring[k], ring[next]);
        // Both ends of an empty pair point to vertex 0, so nothing visible is drawn for it.
        pairs[2 * k] = border ? 0 : static_cast<unsigned short>(base + k);
        pairs[2 * k + 1] = border ? 0 : static_cast<unsigned short>(base + next);
        // Outline vertices take the same height scaling as the roofs, so the outline stays on the
        // roof edge.
        out[k] = _VPointS3{ring[k].x, ring[k].y, ScaledHeight(ring[k].z, style->heightFactor)};
      }
    }
    append(style->outlineColor, start, m_indices.GetSize());
  }
}

}  // namespace _zerva_framework
