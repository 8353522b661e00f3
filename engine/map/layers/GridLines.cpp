// Thin lines (style width 1) as GL line pairs; wide roads (width 2 and more)
// as bands: arrows, cased roads, plain and textured bodies.
#include <cmath>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/map/layers/GridDrawObj.h"

namespace _zerva_framework {

using _zerva_vi::_VPointS3;
using _zerva_vi::CVArray;
using _zerva_vi::CVString;

namespace {

// Reads the point run of a 2D or 3D arc as packed _VPointS3 values. `*count` is written only when
// one of the two types matches. For any other object the caller's count stays as it was and the
// result is nullptr.
const _VPointS3* ArcOf(const CZVDBGeoObj* obj, int* count) {
  const uint8_t* points = nullptr;
  if (const auto* arc = dynamic_cast<const CZVDBGeoBArc*>(obj)) {
    points = arc->GetPoints();
    *count = arc->GetPointCount();
  } else if (const auto* arc3 = dynamic_cast<const CZVDBGeoBArc3D*>(obj)) {
    points = arc3->GetPoints();
    *count = arc3->GetPointCount();
  }
  return points ? reinterpret_cast<const _VPointS3*>(points) : nullptr;
}

}  // namespace

// BuildLines and BuildLines3D share one builder, so 2D and 3D layers give the same line geometry.
void GridDrawObj::BuildLines(const CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildLinesOf(layer, level, styleMode);
}

void GridDrawObj::BuildLines3D(const CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildLinesOf(layer, level, styleMode);
}

// Only sets whose line style has width exactly 1 are drawn here; wider styles go to BuildRoadsOf.
// Each set with geometry adds one m_lineItems entry covering its run of m_indices, drawn as GL
// line pairs.
void GridDrawObj::BuildLinesOf(const CZVDBGeoLayer* layer, int level, int styleMode) {
  if (layer == nullptr) return;
  const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
  bool full = false;
  // Once a vertex array is full, later sets are skipped.
  for (int s = 0; s < sets.GetSize() && !full; ++s) {
    if (sets[s] == nullptr || sets[s]->GetData().GetSize() == 0) continue;
    const auto* style = static_cast<const tagLineStyleItem*>(Style(sets[s]->GetStyle(), level, kStyleLine, styleMode));
    if (style == nullptr || style->width != 1) continue;
    const int start = m_indices.GetSize();
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize(); ++o) {
      int n = 0;
      const _VPointS3* points = ArcOf(objs[o], &n);
      if (points == nullptr || n < 1) continue;
      const int base = m_vertices.GetSize();
      const int first = m_indices.GetSize();
      // Both arrays are grown before anything is written. If the vertex cap would be passed or
      // either resize fails, both go back to their old sizes and no later arcs are added. Indices
      // already added for this set still get their item below.
      if (base + n > kGridMaxVertices || !m_vertices.SetSize(base + n) || !m_indices.SetSize(first + 2 * (n - 1))) {
        m_vertices.SetSize(base);
        m_indices.SetSize(first);
        full = true;
        break;
      }
      _VPointS3* out = m_vertices.GetData() + base;
      for (int k = 0; k < n; ++k) out[k] = points[k];
      unsigned short* pairs = m_indices.GetData() + first;
      // The pairs join each point to the next. For example, with n = 3 and base = 10 the indices
      // are 10,11 and 11,12, which are 2*(n-1) = 4 entries.
      for (int k = 0; k + 1 < n; ++k) {
        pairs[2 * k] = static_cast<unsigned short>(base + k);
        pairs[2 * k + 1] = static_cast<unsigned short>(base + k + 1);
      }
    }
    const int count = m_indices.GetSize() - start;
    if (count == 0) continue;
    tagDrawKey item;
    item.SetColor(style->color);
    item.width = static_cast<float>(style->width);
    item.start = static_cast<uint32_t>(start);
    item.count = static_cast<uint32_t>(count);
    m_lineItems.Add(item);
  }
}

// These four entry points differ only in form (strip or indexed) and in whether caps are allowed
// (caps are never added in 3D).
void GridDrawObj::BuildRoadsVBO(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildRoadsOf(id, layer, level, styleMode, RoadForm::kStrip, false);
}

void GridDrawObj::BuildRoads(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildRoadsOf(id, layer, level, styleMode, RoadForm::kIndexed, false);
}

void GridDrawObj::BuildRoads3DVBO(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildRoadsOf(id, layer, level, styleMode, RoadForm::kStrip, true);
}

void GridDrawObj::BuildRoads3D(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildRoadsOf(id, layer, level, styleMode, RoadForm::kIndexed, true);
}

void GridDrawObj::BuildRoadsOf(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode, RoadForm form,
                               bool threeD) {
  if (layer == nullptr || m_owner == nullptr) return;
  const bool strip = form == RoadForm::kStrip;
  // Widths are in style units at the drawing level, and arcs are in coordinates at the tile's
  // m_nCoordLevel. For example, with m_nCoordLevel 16 and level 18, scale is 2^-2 = 0.25, so a
  // width of 8 gives a half width of 8 * 0.25 * 0.5 = 1.
  const float scale = static_cast<float>(std::pow(2.0, static_cast<double>(id.m_nCoordLevel) - level));
  // In strip form, item ranges count road vertices; in indexed form they count road indices.
  auto current = [&] { return strip ? m_roadVertices.GetSize() : m_roadIndices.GetSize(); };
  bool full = false;

  // Adds the band of every arc of the set; an arc that would fill the road
  // vertex array is taken back and ends the builder.
  auto forArcs = [&](const CZVDBGeoObjSet* set, auto&& add) {
    const CVArray<CZVDBGeoObj*>& objs = set->GetData();
    for (int o = 0; o < objs.GetSize() && !full; ++o) {
      int n = 0;
      const _VPointS3* points = ArcOf(objs[o], &n);
      if (points == nullptr) continue;
      const int vertices = m_roadVertices.GetSize();
      const int coords = m_roadTexCoords.GetSize();
      const int indices = m_roadIndices.GetSize();
      add(points, n);
      // The cap is checked only after the band is added, so all three road arrays go back to their
      // sizes before this arc.
      if (m_roadVertices.GetSize() > kGridMaxVertices) {
        m_roadVertices.SetSize(vertices);
        m_roadTexCoords.SetSize(coords);
        m_roadIndices.SetSize(indices);
        full = true;
      }
    }
  };
  // Both factories return a band writer bound to the chosen form. The band functions skip arcs
  // with fewer than two points or with a half width outside 0..kMaxHalfWidth.
  auto plain = [&](float h, bool caps) {
    return [this, strip, h, caps](const _VPointS3* p, int n) {
      if (strip)
        AddLineStrip(p, n, h, caps);
      else
        AddLineTriangles(p, n, h, caps);
    };
  };
  auto textured = [&](float texLength, float h) {
    return [this, strip, texLength, h](const _VPointS3* p, int n) {
      if (strip)
        AddTexturedLineStrip(p, n, texLength, h);
      else
        AddTexturedLineTriangles(p, n, texLength, h);
    };
  };
  // The item covers everything added since start, measured in the same units as current().
  auto item = [&](uint32_t start, const CVString& key) {
    tagDrawKey k;
    k.textureKey = key;
    k.start = start;
    k.count = static_cast<uint32_t>(current()) - start;
    return k;
  };

  const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
  for (int s = 0; s < sets.GetSize() && !full; ++s) {
    const CZVDBGeoObjSet* set = sets[s];
    if (set == nullptr) continue;
    const uint32_t styleId = set->GetStyle();
    const auto* line = static_cast<const tagLineStyleItem*>(Style(styleId, level, kStyleLine, styleMode));
    // Width 0 is never drawn, and width 1 belongs to BuildLinesOf.
    if (line == nullptr || line->width < 2) continue;
    auto* image = static_cast<tagImageStyleItem*>(Style(styleId, level, kStyleImage, styleMode));
    // The arrow texture is registered through the owner. Without the owner's resource the arrow
    // pass is skipped, but the body is still drawn.
    const tagLayerResource* arrow = image ? m_owner->AddStyleTexture(image->name, image, nullptr) : nullptr;

    if (image && arrow) {
      const int start = current();
      // Texture length is the scaled texture height, and half width is half the scaled texture
      // width.
      forArcs(set, textured(scale * static_cast<float>(arrow->height), scale * static_cast<float>(arrow->width) * 0.5f));
      if (current() == start) {
        // No arrow geometry was produced, so the texture name registered above is handed to
        // Release.
        Release(image->name);
      } else {
        tagDrawKey k = item(static_cast<uint32_t>(start), image->name);
        k.SetColor(image->Color());
        k.styleId = styleId;
        k.level = static_cast<uint32_t>(level);
        k.styleMode = static_cast<uint32_t>(styleMode);
        m_arrowItems.Add(k);
      }
      // A full array stops the set before its body is built.
      if (full) break;
    }

    const int start = current();
    if (line->IsCased()) {
      // In 2D, caps are added when either byteB or byteC is zero.
      const bool caps = !threeD && (line->byteB == 0 || line->byteC == 0);
      // A cased road is built once, using secondWidth. The fill and casing items share that single
      // range and differ only in colour.
      forArcs(set, plain(scale * static_cast<float>(line->secondWidth) * 0.5f, caps));
      if (current() != start) {
        tagDrawKey fill = item(static_cast<uint32_t>(start), CVString());
        fill.SetColor(line->color);
        tagDrawKey casing = fill;
        casing.SetColor(line->secondColor);
        m_roadFillItems.Add(fill);
        m_roadCasingItems.Add(casing);
      }
      // Cased sets never reach the plain or textured body below.
      continue;
    }

    const float h = scale * static_cast<float>(line->width) * 0.5f;
    CVString key;
    if (line->IsPlain()) {
      forArcs(set, plain(h, !threeD && line->byteB == 0));
    } else {
      // The body texture is registered through a temporary icon record carrying its name.
      tagIconStyleItem record;
      record.type = kStyleIcon;
      record.name = line->textureName;
      const tagLayerResource* texture = m_owner->AddStyleTexture(line->textureName, &record, nullptr);
      if (texture == nullptr) continue;
      key = line->textureName;
      // The texture repeats every scaled texture height along the line.
      forArcs(set, textured(scale * static_cast<float>(texture->height), h));
    }
    if (current() == start) {
      Release(key);
      continue;
    }
    tagDrawKey fill = item(static_cast<uint32_t>(start), key);
    // Only the plain body takes the line colour; a textured item carries its texture key.
    if (key.IsEmpty()) fill.SetColor(line->color);
    m_roadFillItems.Add(fill);
  }
}

}  // namespace _zerva_framework
