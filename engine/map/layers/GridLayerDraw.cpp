// The base-map layer's frame: missing-tile grid, ground, roads (casings of
// every tile before the fills of the same index), areas and images, then
// the buildings (GridLayerBuildings.cpp). Main thread, GL context current.
#include <cmath>
#include <cstdint>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/TextureMaker.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/core/geometry/GeoHitTester.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/layers/GridDrawPasses.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/GridLayerData.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVString;

namespace {

// Road pass states of a road object: Draw draws casings in state 21 and moves the object to 20,
// then draws fills in state 20 and moves it back to 21.
constexpr int kRoadCasingDue = 21;
constexpr int kRoadFillDue = 20;
// One grid cell at a whole level, in the same units as the tile width computed from m_scale.
constexpr float kGridCell = 32.0f;
// Scene 3 masks images with this colour when the style has no record.
constexpr float kDefaultImageMask[4] = {0, 0, 0, 0.8f};
constexpr uint32_t kImageMaskStyle = 20085;

// Zero vertices draws nothing, and more than kGridDrawMaxVertices would go past what 16-bit
// indices can address.
bool Drawable(int count) { return count >= 1 && count <= kGridDrawMaxVertices; }

// A buffer offset as the pointer argument of the array calls.
const void* Offset(uintptr_t bytes) { return reinterpret_cast<const void*>(bytes); }

void Colour(const float c[4]) { GL().Color4f(c[0], c[1], c[2], c[3]); }

// Whether an opaque colour lands as the same framebuffer pixel as another.
bool SameOpaquePixel(const float a[4], const float b[4]) {
  // Each channel is compared after rounding to 0..255, so 0.5 and 0.502 both give 128 and match.
  // The pair then counts only when alpha rounds to 255, since a translucent colour over the ground
  // would not give the ground's pixel.
  for (int k = 0; k < 4; ++k)
    if (std::lround(a[k] * 255.0f) != std::lround(b[k] * 255.0f)) return false;
  return std::lround(a[3] * 255.0f) == 255;
}

}  // namespace

// Takes the style mode and scene from the layer, so drawing uses the values current at
// construction.
GridDrawPasses::GridDrawPasses(CGridLayer& layer, const CMapStatus& status)
    : GridDrawPasses(static_cast<CBaseLayer&>(layer), status, layer.GetStyleMode(), layer.GetScene()) {}

// m_scale is 2^(level − 18): 1 at level 18 and 0.5 at level 17, so map units shrink by half per
// level out. The three textures are set only when the owner is a CVMapControl.
GridDrawPasses::GridDrawPasses(CBaseLayer& layer, const CMapStatus& status, int styleMode, int scene)
    : m_layer(layer),
      m_status(status),
      m_styleMode(styleMode),
      m_scene(scene),
      m_level(status.fLevel),
      m_scale(std::pow(2.0, double(status.fLevel) - 18.0)) {
  CMapCamera* camera = layer.GetCamera();
  m_vbo = camera && camera->IsVBOSupported();
  if (auto* control = dynamic_cast<CVMapControl*>(layer.GetOwner())) {
    m_gridTexture = control->GetBackgroundTexture(CVMapControl::kGridTexture);
    m_roadCapTexture = control->GetBackgroundTexture(CVMapControl::kRoadHatTexture);
    m_roadHaloCapTexture = control->GetBackgroundTexture(CVMapControl::kRoadHaloHatTexture);
  }
}

// Scale from the tile's coordinate level to the view: level 16.5 on a tile of coordinate level 16
// gives 2^0.5 ≈ 1.414.
float GridDrawPasses::TileUnit(const CZVDBID& id) const {
  return static_cast<float>(std::pow(2.0, double(m_level) - double(id.m_nCoordLevel)));
}

// Every caller must pop the matrix this pushes. The origin moves to the tile's left-bottom corner
// relative to the view centre; zFactor scales height only, which the building rise uses.
void GridDrawPasses::BeginTile(const CZVDBID& id, bool scale, float zFactor) const {
  GL().PushMatrix();
  // The difference is taken in doubles: map units near 1.3e7 lose the
  // tile's offset in a float.
  GL().Translatef(static_cast<float>(m_scale * (double(id.m_rcBound.left) - m_status.ptCenter.x)),
                  static_cast<float>(m_scale * (double(id.m_rcBound.bottom) - m_status.ptCenter.y)), 0);
  if (scale) {
    const float f = TileUnit(id);
    GL().Scalef(f, f, f * zFactor);
  }
}

// True when the tile's bounding rectangle meets the view quadrilateral mapRound, given in
// left-bottom, left-top, right-top, right-bottom order.
bool GridDrawPasses::InView(const GridDrawLayerMan& holder) const {
  const _zerva_vi::CVRect& b = holder.m_id.m_rcBound;
  const int rect[4] = {b.left, b.top, b.right, b.bottom};
  const _zerva_vi::_VPoint quad[4] = {m_status.mapRound.lb, m_status.mapRound.lt, m_status.mapRound.rt,
                                      m_status.mapRound.rb};
  return CGeoHitTester().IsRectIntersectPolygon(rect, quad, 4) != 0;
}

void GridDrawPasses::DrawTileBackground(const CZVDBID& id) const {
  const _zerva_vi::CVRect& b = id.m_rcBound;
  const float w = static_cast<float>(m_scale * std::fabs(double(b.right) - double(b.left)));
  const float h = static_cast<float>(m_scale * std::fabs(double(b.bottom) - double(b.top)));
  // The grid keeps a fixed size on screen; near the next level it snaps back
  // to whole cells.
  float fr = m_level - std::trunc(m_level);
  if (fr > 0.95f) fr = 0;
  const float cell = kGridCell / std::pow(2.0f, fr);
  // Example: at level 16.5 the cell is 32/1.414 ≈ 22.6, so a tile 256 wide repeats the grid
  // texture round(11.3) = 11 times across; at 16.97 fr counts as 0 and the cell is 32.
  const float u = std::round(w / cell), v = std::round(h / cell);
  const GLfloat vertices[12] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
  // With the repeat wrapping set below, coordinates up to u and v tile the grid texture; v runs
  // from the bottom vertices to 0 at the top.
  const GLfloat coords[8] = {0, v, 0, 0, u, 0, u, v};
  BeginTile(id, false);
  GL().Enable(GL_TEXTURE_2D);
  GL().Disable(GL_DEPTH_TEST);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  GL().EnableClientState(GL_TEXTURE_COORD_ARRAY);
  GL().BindTexture(GL_TEXTURE_2D, m_gridTexture);
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  GL().VertexPointer(3, GL_FLOAT, 0, vertices);
  GL().TexCoordPointer(2, GL_FLOAT, 0, coords);
  GL().DrawArrays(GL_TRIANGLE_FAN, 0, 4);
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().DisableClientState(GL_TEXTURE_COORD_ARRAY);
  GL().Disable(GL_TEXTURE_2D);
  GL().PopMatrix();
}

// Read from the style engine once per passes object and then kept; with no style engine, m_ground
// keeps the value it already holds.
const float* GridDrawPasses::GroundColour() const {
  if (!m_groundKnown) {
    if (IVStyleInterface* style = m_layer.GetStyleEngine()) style->GetBackgroundColor(m_styleMode, m_ground);
    m_groundKnown = true;
  }
  return m_ground;
}

bool GridDrawPasses::DrawTileGround(const CZVDBID& id) const {
  const float* colour = GroundColour();
  // Written as a negation so that a NaN alpha also counts as no ground; false makes DrawRegions
  // draw every item.
  if (!(colour[3] > 0.00001f)) return false;
  const _zerva_vi::CVRect& b = id.m_rcBound;
  const float w = static_cast<float>(m_scale * std::fabs(double(b.right) - double(b.left)));
  const float h = static_cast<float>(m_scale * std::fabs(double(b.bottom) - double(b.top)));
  const GLfloat vertices[12] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
  BeginTile(id, false);
  Colour(colour);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  GL().VertexPointer(3, GL_FLOAT, 0, vertices);
  GL().DrawArrays(GL_TRIANGLE_FAN, 0, 4);
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().Color4f(1, 1, 1, 1);
  GL().PopMatrix();
  return true;
}

// Returns whether a buffer was bound, which the caller must then unbind. A buffer missing for the
// object's key is made from the short array, count times element size in bytes; if none can be
// had, the client array is used.
bool GridDrawPasses::ShortVertexPointer(const GridDrawObj& obj) const {
  const auto* data = obj.m_vertices.GetData();
  if (m_vbo) {
    uint32_t id = m_layer.GetVertexBuffer(obj.m_vertexKey);
    if (id == 0)
      id = m_layer.AddVertexBuffer(obj.m_vertexKey, data,
                                   static_cast<uint32_t>(obj.m_vertices.GetSize()) * sizeof(*data));
    if (id != 0) {
      GL().BindBuffer(GL_ARRAY_BUFFER, id);
      GL().VertexPointer(3, GL_SHORT, 0, Offset(0));
      return true;
    }
    // Making the buffer may have left another one bound.
    GL().BindBuffer(GL_ARRAY_BUFFER, 0);
  }
  GL().VertexPointer(3, GL_SHORT, 0, data);
  return false;
}

// Each line item sets its own width and colour; the width goes back to 1 afterwards because it is
// shared GL state.
void GridDrawPasses::DrawRoadLines(const GridDrawLayerMan& holder, const GridDrawObj& obj) const {
  BeginTile(holder.m_id, true);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  const bool bound = ShortVertexPointer(obj);
  const unsigned short* indices = obj.m_indices.GetData();
  for (int i = 0; i < obj.m_lineItems.GetSize(); ++i) {
    const tagDrawKey& item = obj.m_lineItems[i];
    GL().LineWidth(item.width);
    Colour(item.color);
    GL().DrawElements(GL_LINES, static_cast<GLsizei>(item.count), GL_UNSIGNED_SHORT, indices + item.start);
  }
  if (bound) GL().BindBuffer(GL_ARRAY_BUFFER, 0);
  GL().LineWidth(1.0f);
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().PopMatrix();
}

// Without buffers, both pointers go to client memory. With buffers, each array is looked up or
// made under its own key, at 12 bytes per vertex and 4 per texture coordinate; an array whose
// buffer id is 0 binds 0 and is read from client memory instead. Returns whether any buffer was
// bound.
bool GridDrawPasses::RoadPointers(const GridDrawObj& obj) const {
  const _zerva_vi::_VPointF3* vertices = obj.m_roadVertices.GetData();
  const float* coords = obj.m_roadTexCoords.GetData();
  if (!m_vbo) {
    GL().VertexPointer(3, GL_FLOAT, 0, vertices);
    GL().TexCoordPointer(2, GL_FLOAT, 0, coords);
    return false;
  }
  bool bound = false;
  struct Array {
    const CVString& key;
    const void* data;
    uint32_t bytes;
    bool vertex;
  } arrays[2] = {
      {obj.m_roadVertexKey, vertices, static_cast<uint32_t>(obj.m_roadVertices.GetSize()) * 12u, true},
      {obj.m_roadTexCoordKey, coords, static_cast<uint32_t>(obj.m_roadTexCoords.GetSize()) * 4u, false},
  };
  for (const Array& a : arrays) {
    uint32_t id = m_layer.GetVertexBuffer(a.key);
    if (id == 0) id = m_layer.AddVertexBuffer(a.key, a.data, a.bytes);
    GL().BindBuffer(GL_ARRAY_BUFFER, id);
    const void* pointer = id != 0 ? Offset(0) : a.data;
    bound = bound || id != 0;
    if (a.vertex) GL().VertexPointer(3, GL_FLOAT, 0, pointer);
    else GL().TexCoordPointer(2, GL_FLOAT, 0, pointer);
  }
  return bound;
}

// The caller must have pushed the tile matrix, because EndRoadPass pops it.
void GridDrawPasses::BeginRoadPass(const GridDrawObj& obj, unsigned int texture, bool* bound) const {
  GL().Enable(GL_TEXTURE_2D);
  GL().Disable(GL_DEPTH_TEST);
  GL().Enable(GL_BLEND);
  GL().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  GL().EnableClientState(GL_TEXTURE_COORD_ARRAY);
  GL().BindTexture(GL_TEXTURE_2D, texture);
  *bound = RoadPointers(obj);
}

void GridDrawPasses::EndRoadPass(bool bound) const {
  // In buffer mode the binding is cleared even when no buffer was made.
  if (bound || m_vbo) GL().BindBuffer(GL_ARRAY_BUFFER, 0);
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().DisableClientState(GL_TEXTURE_COORD_ARRAY);
  GL().Disable(GL_BLEND);
  GL().Disable(GL_TEXTURE_2D);
  GL().PopMatrix();
}

void GridDrawPasses::DrawRoadItem(const GridDrawObj& obj, uint32_t start, uint32_t count) const {
  // Buffer geometry is drawn as triangle strips straight from the arrays and client geometry as
  // indexed triangles, matching the two road builders Fill picks between.
  if (m_vbo) GL().DrawArrays(GL_TRIANGLE_STRIP, static_cast<GLint>(start), static_cast<GLsizei>(count));
  else
    GL().DrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_SHORT,
                      obj.m_roadIndices.GetData() + start);
}

// Casings use the halo cap texture and each item's own colour.
void GridDrawPasses::DrawRoadCasings(const GridDrawLayerMan& holder, const GridDrawObj& obj) const {
  BeginTile(holder.m_id, true);
  bool bound = false;
  BeginRoadPass(obj, m_roadHaloCapTexture, &bound);
  for (int i = 0; i < obj.m_roadCasingItems.GetSize(); ++i) {
    const tagDrawKey& item = obj.m_roadCasingItems[i];
    Colour(item.color);
    DrawRoadItem(obj, item.start, item.count);
  }
  EndRoadPass(bound);
}

// Plain items draw with the road cap texture in their own colour. Textured items bind their own
// texture, draw untinted, and then rebind the cap texture for the items that follow.
void GridDrawPasses::DrawRoadFills(const GridDrawLayerMan& holder, const GridDrawObj& obj, bool arrows) const {
  BeginTile(holder.m_id, true);
  bool bound = false;
  BeginRoadPass(obj, m_roadCapTexture, &bound);
  for (int i = 0; i < obj.m_roadFillItems.GetSize(); ++i) {
    const tagDrawKey& item = obj.m_roadFillItems[i];
    if (item.textureKey.IsEmpty()) {
      Colour(item.color);
      DrawRoadItem(obj, item.start, item.count);
      continue;
    }
    // A textured line (rail): its texture is made on first use from the
    // image style of that name; a texture that cannot be had skips the item
    // for this frame.
    tagLayerResource* tex = m_layer.GetTexture(item.textureKey);
    if (!tex) continue;
    if (tex->glName == 0) {
      tagImageStyleItem style;
      style.type = kStyleImage;
      style.name = item.textureKey;
      tex = m_layer.CreateStyleTexture(item.textureKey, &style, nullptr);
      if (!tex || tex->glName == 0) continue;
    }
    GL().BindTexture(GL_TEXTURE_2D, tex->glName);
    GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    GL().Color4f(1, 1, 1, 1);
    DrawRoadItem(obj, item.start, item.count);
    GL().BindTexture(GL_TEXTURE_2D, m_roadCapTexture);
  }
  // Arrow textures are made from the style record found by the item's style id, level and mode;
  // without a record or a texture, the item is skipped this frame.
  for (int i = 0; arrows && i < obj.m_arrowItems.GetSize(); ++i) {
    const tagDrawKey& item = obj.m_arrowItems[i];
    tagLayerResource* tex = m_layer.GetTexture(item.textureKey);
    if (!tex) continue;
    if (tex->glName == 0) {
      IVStyleInterface* style = m_layer.GetStyleEngine();
      tagStyleItem* record = style ? style->GetStyle(item.styleId, item.level, kStyleImage, item.styleMode) : nullptr;
      if (record) tex = m_layer.CreateStyleTexture(item.textureKey, record, nullptr);
      if (!tex || tex->glName == 0) continue;
    }
    GL().BindTexture(GL_TEXTURE_2D, tex->glName);
    GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    Colour(item.color);
    DrawRoadItem(obj, item.start, item.count);
  }
  EndRoadPass(bound);
}

void GridDrawPasses::DrawRegions(const GridDrawLayerMan& holder, const GridDrawObj& obj, bool onGround) const {
  int first = 0;
  const int n = obj.m_regionItems.GetSize();
  while (onGround && first < n && SameOpaquePixel(obj.m_regionItems[first].color, GroundColour())) ++first;
  // Returning before BeginTile leaves no matrix to pop.
  if (first == n) return;
  BeginTile(holder.m_id, true);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  const bool bound = ShortVertexPointer(obj);
  const unsigned short* indices = obj.m_indices.GetData();
  for (int i = first; i < n; ++i) {
    const tagDrawKey& item = obj.m_regionItems[i];
    Colour(item.color);
    GL().DrawElements(GL_TRIANGLES, static_cast<GLsizei>(item.count), GL_UNSIGNED_SHORT, indices + item.start);
  }
  if (bound) GL().BindBuffer(GL_ARRAY_BUFFER, 0);
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().Color4f(1, 1, 1, 1);
  GL().PopMatrix();
}

void GridDrawPasses::DrawImages(const GridDrawLayerMan& holder, const GridDrawObj& obj) const {
  // Scene 3 covers each image with a translucent quad in the mask colour.
  const bool masked = m_scene == 3;
  float mask[4] = {kDefaultImageMask[0], kDefaultImageMask[1], kDefaultImageMask[2], kDefaultImageMask[3]};
  if (masked) {
    IVStyleInterface* style = m_layer.GetStyleEngine();
    tagStyleItem* record = style ? style->GetStyle(kImageMaskStyle, 3, kStyleRegion, 9) : nullptr;
    if (record && record->type == kStyleRegion) {
      const uint32_t c = static_cast<tagRegionStyleItem*>(record)->color;
      // The style colour is unpacked low byte first into red, green, blue and alpha: 0xCC000000
      // gives 0, 0, 0 and 204/255 = 0.8.
      for (int k = 0; k < 4; ++k) mask[k] = static_cast<float>((c >> (8 * k)) & 0xFFu) / 255.0f;
    }
  }
  // Images are drawn without the tile scale, so their size is scaled here: texture width and
  // height times TileUnit.
  const float f = TileUnit(holder.m_id);
  for (int i = 0; i < obj.m_images.GetSize(); ++i) {
    tagGridImage* image = obj.m_images[i];
    if (!image) continue;
    tagLayerResource* tex = m_layer.GetTexture(image->textureKey);
    if (!tex) continue;
    if (tex->glName == 0) {
      // Made on the first frame that draws the image; later frames find a non-zero name and skip
      // this step, which is why the pixels can be freed.
      tex = m_layer.AttachTextureImage(image->textureKey, image);
      if (!tex || tex->glName == 0) continue;
      // The pixels live on in the texture.
      if (image->pixels) _zerva_vi::CVMem::Deallocate(image->pixels);
      image->pixels = nullptr;
    }
    const float x = image->x, y = image->y;
    const float w = f * static_cast<float>(tex->width), h = f * static_cast<float>(tex->height);
    const GLfloat vertices[12] = {x, y, 0, x, y + h, 0, x + w, y + h, 0, x + w, y, 0};
    const GLfloat coords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
    BeginTile(holder.m_id, false);
    DrawTexture(tex->glName, vertices, coords, 4, 1.0f);
    if (masked) {
      GL().Enable(GL_BLEND);
      GL().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      Colour(mask);
      GL().EnableClientState(GL_VERTEX_ARRAY);
      GL().VertexPointer(3, GL_FLOAT, 0, vertices);
      GL().DrawArrays(GL_TRIANGLE_FAN, 0, 4);
      GL().DisableClientState(GL_VERTEX_ARRAY);
      GL().Disable(GL_BLEND);
      GL().Color4f(1, 1, 1, 1);
    }
    GL().PopMatrix();
  }
}

// ------------------------------------------------------------------ the frame

int CGridLayer::Draw(CMapStatus& status, int /*pass*/) {
  // A hidden layer draws nothing and reports nothing pending.
  if (!IsShow()) return 0;
  int wait = 0;
  // wait is the control's still-pending flag; it is returned with or without data.
  auto* data = static_cast<CGridData*>(m_dataControl.GetDrawData(status, &wait));
  if (!data) return wait;
  GridDrawPasses passes(*this, status);
  // Not popped: the control's frame gives every layer its own matrix.
  GL().Rotatef(status.fOverlooking, 1, 0, 0);
  GL().Rotatef(status.fRotation, 0, 0, 1);

  const uint32_t mode = GetDataType();
  const bool vectorOver = GetVectorOver() != 0;
  // Vector mode shows the grid for every missing tile. Satellite mode (257) shows it only for
  // missing satellite tiles, and any other data type shows none.
  for (int i = 0; i < data->m_missing.GetSize(); ++i) {
    const CZVDBID& id = data->m_missing[i];
    if (mode == 1 || (mode == 257 && id.m_nDataType == kZVDataSatellite)) passes.DrawTileBackground(id);
  }

  // Substitutes come first at each index, so the real tiles are drawn over them.
  _zerva_vi::CVArray<GridDrawLayerMan*>* lists[2] = {&data->m_substitutes, &data->m_tiles};
  // The largest object count of any listed holder; holders with fewer objects skip the higher
  // indices.
  const int count = data->m_drawObjCount;
  for (int k = 0; k < count; ++k) {
    // A road index runs twice: the casings of every tile, then the fills, so
    // that no casing covers a neighbour's fill.
    for (int run = 0; run < 2; ++run) {
      // Set when a road object drew its casings in this run; without it, the second run is
      // skipped.
      bool again = false;
      for (auto* list : lists) {
        for (int h = 0; h < list->GetSize(); ++h) {
          GridDrawLayerMan* holder = (*list)[h];
          if (!holder || !passes.InView(*holder)) continue;
          // The ground goes under everything of the tile, once: a second
          // run would cover the casings just drawn.
          bool onGround = false;
          // Ground is drawn only for vector tiles in vector mode, and before the empty-tile check,
          // so an empty tile still gets its ground. onGround can be true only at index 0, so only
          // area objects there skip ground-coloured items.
          if (k == 0 && run == 0 && holder->m_id.m_nDataType == kZVDataVector && mode == 1)
            onGround = passes.DrawTileGround(holder->m_id);
          if (k >= holder->GetDrawObjCount() || holder->IsEmptyTile()) continue;
          GridDrawObj* obj = holder->GetDrawObj(k);
          if (!obj) continue;
          switch (obj->m_type) {
            case 4:
            case 12:
              // While the vector map is not shown over the satellite imagery, roads stay hidden
              // and their pass state does not change.
              if (!vectorOver) break;
              if (obj->m_roadPassState == kRoadCasingDue) {
                if (Drawable(obj->m_vertices.GetSize())) passes.DrawRoadLines(*holder, *obj);
                if (Drawable(obj->m_roadVertices.GetSize())) passes.DrawRoadCasings(*holder, *obj);
                obj->m_roadPassState = kRoadFillDue;
                again = true;
              } else if (obj->m_roadPassState == kRoadFillDue) {
                if (Drawable(obj->m_roadVertices.GetSize())) passes.DrawRoadFills(*holder, *obj);
                // Back to casings, so the next frame starts with them again.
                obj->m_roadPassState = kRoadCasingDue;
              }
              break;
            case 7:
              if (vectorOver && Drawable(obj->m_vertices.GetSize())) passes.DrawRegions(*holder, *obj, onGround);
              break;
            case 9:
              if (obj->m_images.GetSize() > 0) passes.DrawImages(*holder, *obj);
              break;
            default:
              break;
          }
        }
      }
      if (!again) break;
    }
  }

  // Scenes 2 and 3 draw no buildings.
  const int scene = GetScene();
  if (scene != 2 && scene != 3) DrawBuildings(status);
  GL().Color4f(1, 1, 1, 1);
  return wait;
}

}  // namespace _zerva_framework
