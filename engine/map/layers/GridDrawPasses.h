#pragma once
// The GL passes of the base-map layer's frame, shared by the tile and
// building passes: one object per frame, made by CGridLayer::Draw or
// DrawBuildings (or by another layer drawing road objects, such as the
// traffic lines) on the main thread with the map view's GL context current.
// It only reads the holders and draw objects of the current data, except
// for the road pass state of draw objects and the rise of holders, which
// nothing but drawing writes.
//
// Every per-tile pass sits in its own matrix: the tile's lower left corner
// placed relative to the map centre at the view level's scale, geometry
// scaled from tile units. Each pass leaves the GL state as it found it:
// capabilities and client arrays off, no buffer bound, colour white.
#include <cstdint>

#include "engine/map/core/MapStatus.h"
#include "platform/gl/GLDispatch.h"

namespace _zerva_framework {

class CBaseLayer;
class CGridLayer;
class CZVDBID;
class GridDrawLayerMan;
class GridDrawObj;

// Vertex counts above this are not drawn: 16-bit indices.
constexpr int kGridDrawMaxVertices = 65534;
// Building items are cut into calls of at most this many vertices or
// indices.
constexpr uint32_t kBuildingChunk = 30000;

class GridDrawPasses {
 public:
  GridDrawPasses(CGridLayer& layer, const CMapStatus& status);
  // For any layer whose caches hold the draw objects' textures and buffers:
  // the style mode of the ground colour and the scene of the image mask.
  GridDrawPasses(CBaseLayer& layer, const CMapStatus& status, int styleMode, int scene);

  // Tile frame: push, move to the tile's lower left corner and, when
  // geometry is scaled, scale tile units by f (z by f x zFactor).
  void BeginTile(const CZVDBID& id, bool scale, float zFactor = 1.0f) const;
  // 2^(L - coordinate level): screen units per tile unit.
  float TileUnit(const CZVDBID& id) const;

  void DrawTileBackground(const CZVDBID& id) const;
  // False when the style gives no visible ground.
  bool DrawTileGround(const CZVDBID& id) const;
  void DrawRoadLines(const GridDrawLayerMan& holder, const GridDrawObj& obj) const;
  void DrawRoadCasings(const GridDrawLayerMan& holder, const GridDrawObj& obj) const;
  // arrows false: the fill items only, without the textured arrow items.
  void DrawRoadFills(const GridDrawLayerMan& holder, const GridDrawObj& obj, bool arrows = true) const;
  // onGround: the tile shows nothing but its fresh ground, so leading items
  // of the ground's colour would repaint it pixel for pixel and are left out
  // (a district fill is a whole-screen pass at street levels).
  void DrawRegions(const GridDrawLayerMan& holder, const GridDrawObj& obj, bool onGround = false) const;
  void DrawImages(const GridDrawLayerMan& holder, const GridDrawObj& obj) const;
  void DrawBuildingDepth(GridDrawLayerMan& holder, const GridDrawObj& obj) const;
  void DrawBuildingColour(GridDrawLayerMan& holder, const GridDrawObj& obj) const;

  // Whether the holder's tile meets the view quadrangle.
  bool InView(const GridDrawLayerMan& holder) const;

  float Level() const { return m_level; }

 private:
  // The short vertex array as the vertex pointer: its buffer when buffers
  // are used and one can be had, else the client array. True when a buffer
  // got bound.
  bool ShortVertexPointer(const GridDrawObj& obj) const;
  // The road vertex and texture-coordinate arrays, likewise.
  bool RoadPointers(const GridDrawObj& obj) const;
  // One road item: indexed triangles (client arrays) or a strip range
  // (buffers).
  void DrawRoadItem(const GridDrawObj& obj, uint32_t start, uint32_t count) const;
  void BeginRoadPass(const GridDrawObj& obj, unsigned int texture, bool* bound) const;
  void EndRoadPass(bool bound) const;
  // The style's ground colour, asked once per frame.
  const float* GroundColour() const;

  CBaseLayer& m_layer;
  const CMapStatus& m_status;
  int m_styleMode;
  int m_scene;
  float m_level;
  double m_scale;  // screen units per map unit: 2^(L - 18)
  bool m_vbo;
  unsigned int m_gridTexture = 0;
  unsigned int m_roadCapTexture = 0;
  unsigned int m_roadHaloCapTexture = 0;
  mutable bool m_groundKnown = false;
  mutable float m_ground[4] = {0, 0, 0, 0};
};

}  // namespace _zerva_framework
