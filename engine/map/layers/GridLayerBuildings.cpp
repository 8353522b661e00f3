// The base-map layer's buildings: a depth run (walls and roofs into the
// depth buffer only, from level 18 with buildings on) and a colour run per
// draw-object index, over real tiles only. Buildings rise from 0.4 of their
// height to full over the first frames after they appear; with buildings
// off they lie flat. Main thread, GL context current; time is the engine's
// millisecond tick (replaceable in tests).
#include <cmath>
#include <cstdint>

#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/GridDrawPasses.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/GridLayerData.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

namespace {

constexpr int kBuildingType = 8;
constexpr uint32_t kRiseLeadMs = 200;
constexpr uint32_t kRiseMs = 500;
constexpr float kRiseStep = 0.3f;

// Walls, roofs and outlines: the first, second and last third of the items;
// with fewer than three items all of them are outlines.
struct BuildingParts {
  int wallsEnd = 0;
  int roofsEnd = 0;
};
BuildingParts Parts(const GridDrawObj& obj) {
  const int n = obj.m_buildingItems.GetSize();
  if (n < 3) return {};
  const int third = n / 3;
  return {third, 2 * third};
}

void DrawArraysChunked(GLenum mode, uint32_t start, uint32_t count) {
  for (uint32_t done = 0; done < count; done += kBuildingChunk) {
    const uint32_t n = count - done < kBuildingChunk ? count - done : kBuildingChunk;
    GL().DrawArrays(mode, static_cast<GLint>(start + done), static_cast<GLsizei>(n));
  }
}

void DrawElementsChunked(GLenum mode, const unsigned short* indices, uint32_t start, uint32_t count) {
  for (uint32_t done = 0; done < count; done += kBuildingChunk) {
    const uint32_t n = count - done < kBuildingChunk ? count - done : kBuildingChunk;
    GL().DrawElements(mode, static_cast<GLsizei>(n), GL_UNSIGNED_SHORT, indices + start + done);
  }
}

void Colour(const float c[4]) { GL().Color4f(c[0], c[1], c[2], c[3]); }

// Roofs and outlines index the short vertex array with 16-bit indices: an
// object with more vertices than they reach would wrap onto the wrong ones.
bool Drawable(const GridDrawObj& obj) { return obj.m_vertices.GetSize() <= kGridDrawMaxVertices; }

}  // namespace

void GridDrawPasses::DrawBuildingDepth(GridDrawLayerMan& holder, const GridDrawObj& obj) const {
  float h = holder.m_heightFraction;
  if (h < 1.0f) {
    const uint32_t now = _zerva_vi::GetTickCount();
    // A new building starts part way up, so that the first frame shows it.
    if (h == 0.0f) holder.m_startTime = now - kRiseLeadMs;
    const uint32_t elapsed = _zerva_vi::TickDiff(now, holder.m_startTime);
    h = elapsed < kRiseMs + 1 ? static_cast<float>(elapsed) / static_cast<float>(kRiseMs) : 1.0f;
    holder.m_heightFraction = h;
  }
  BeginTile(holder.m_id, true, h);
  GL().Enable(GL_CULL_FACE);
  GL().CullFace(GL_FRONT);
  GL().Enable(GL_DEPTH_TEST);
  GL().ColorMask(0, 0, 0, 0);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  GL().Enable(GL_POLYGON_OFFSET_FILL);
  GL().PolygonOffset(1.0f, 0.5f);

  const BuildingParts parts = Parts(obj);
  const int n = obj.m_buildingItems.GetSize();
  GL().VertexPointer(3, GL_SHORT, 0, obj.m_wallVertices.GetData());
  for (int i = 0; i < parts.wallsEnd; ++i)
    DrawArraysChunked(GL_TRIANGLES, obj.m_buildingItems[i].start, obj.m_buildingItems[i].count);
  GL().Disable(GL_CULL_FACE);
  GL().VertexPointer(3, GL_SHORT, 0, obj.m_vertices.GetData());
  const unsigned short* indices = obj.m_indices.GetData();
  for (int i = parts.wallsEnd; i < parts.roofsEnd; ++i)
    DrawElementsChunked(GL_TRIANGLES, indices, obj.m_buildingItems[i].start, obj.m_buildingItems[i].count);
  GL().Disable(GL_POLYGON_OFFSET_FILL);
  for (int i = parts.roofsEnd; i < n; ++i)
    DrawElementsChunked(GL_LINES, indices, obj.m_buildingItems[i].start, obj.m_buildingItems[i].count);
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().ColorMask(1, 1, 1, 1);
  GL().Disable(GL_DEPTH_TEST);
  GL().PopMatrix();
}

void GridDrawPasses::DrawBuildingColour(GridDrawLayerMan& holder, const GridDrawObj& obj) const {
  BeginTile(holder.m_id, true, holder.m_heightFraction);
  const bool cull = Level() <= 18.0f;
  if (cull) {
    GL().Enable(GL_CULL_FACE);
    GL().CullFace(GL_FRONT);
  }
  GL().DepthFunc(GL_LEQUAL);
  GL().Enable(GL_DEPTH_TEST);
  GL().Enable(GL_BLEND);
  GL().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  GL().Enable(GL_POLYGON_OFFSET_FILL);
  GL().PolygonOffset(1.0f, 0.5f);

  const BuildingParts parts = Parts(obj);
  const int n = obj.m_buildingItems.GetSize();
  GL().VertexPointer(3, GL_SHORT, 0, obj.m_wallVertices.GetData());
  GL().EnableClientState(GL_COLOR_ARRAY);
  GL().ColorPointer(4, GL_UNSIGNED_BYTE, 0, obj.m_wallColors.GetData());
  for (int i = 0; i < parts.wallsEnd; ++i)
    DrawArraysChunked(GL_TRIANGLES, obj.m_buildingItems[i].start, obj.m_buildingItems[i].count);
  GL().DisableClientState(GL_COLOR_ARRAY);
  if (cull) GL().Disable(GL_CULL_FACE);
  GL().VertexPointer(3, GL_SHORT, 0, obj.m_vertices.GetData());
  const unsigned short* indices = obj.m_indices.GetData();
  for (int i = parts.wallsEnd; i < parts.roofsEnd; ++i) {
    Colour(obj.m_buildingItems[i].color);
    DrawElementsChunked(GL_TRIANGLES, indices, obj.m_buildingItems[i].start, obj.m_buildingItems[i].count);
  }
  GL().Disable(GL_POLYGON_OFFSET_FILL);
  for (int i = parts.roofsEnd; i < n; ++i) {
    Colour(obj.m_buildingItems[i].color);
    DrawElementsChunked(GL_LINES, indices, obj.m_buildingItems[i].start, obj.m_buildingItems[i].count);
  }
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().Disable(GL_BLEND);
  GL().Disable(GL_DEPTH_TEST);
  GL().PopMatrix();

  IVMapbaseInterface* owner = m_layer.GetOwner();
  const bool on = owner && owner->GetShowBuildings();
  holder.m_heightFraction = on ? std::fmin(1.0f, holder.m_heightFraction + kRiseStep) : 0.0f;
}

int CGridLayer::DrawBuildings(CMapStatus& status) {
  if (!IsShow()) return 0;
  CGridData* data = GetCurrentData();
  if (!data) return 0;
  GridDrawPasses passes(*this, status);
  const int rounded = static_cast<int>(std::round(status.fLevel));
  IVMapbaseInterface* owner = GetOwner();
  const bool buildingsOn = owner && owner->GetShowBuildings();
  _zerva_vi::CVArray<GridDrawLayerMan*>& tiles = data->m_tiles;
  // Substitute tiles never show buildings.
  auto each = [&](int k, auto&& draw) {
    for (int h = 0; h < tiles.GetSize(); ++h) {
      GridDrawLayerMan* holder = tiles[h];
      if (!holder || holder->IsEmptyTile() || holder->m_id.m_nReqLevel > rounded) continue;
      GridDrawObj* obj = holder->GetDrawObj(k);
      if (!obj || obj->m_type != kBuildingType || !Drawable(*obj)) continue;
      draw(*holder, *obj);
    }
  };
  for (int k = 0; k < data->m_drawObjCount; ++k) {
    if (rounded >= 18 && buildingsOn)
      each(k, [&](GridDrawLayerMan& h, const GridDrawObj& o) { passes.DrawBuildingDepth(h, o); });
    each(k, [&](GridDrawLayerMan& h, const GridDrawObj& o) { passes.DrawBuildingColour(h, o); });
  }
  GL().Color4f(1, 1, 1, 1);
  return 0;
}

}  // namespace _zerva_framework
