#pragma once
// The drawable geometry of one shape layer of one vector tile: GL-ready
// vertex, index and texture-coordinate arrays, the draw items that say which
// range is drawn how, the tile's images and the keys of its vertex buffers.
//
// Built once on the data thread by the builder of its layer type (roads: the
// line builder, then one road builder), then only read by the draw passes on
// the main thread after the hand-over. Texture and vertex-buffer references
// are taken from the owner layer's caches and given back in Clear, which the
// destructor runs; the owner layer must outlive the object.
//
// Every vertex array stays below kGridMaxVertices entries (16-bit indices,
// and the draw pass skips arrays of 65535 or more): a builder that would pass
// it drops the object it was adding and stops, keeping what it built.
#include <cstdint>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/style/StyleData.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CZVDBID;
class CZVDBGeoLayer;

constexpr int kGridMaxVertices = 65534;
// Largest texture side an image of a tile may need.
constexpr unsigned int kGridMaxTextureSide = 4096;

// One draw item: a range of one of the arrays, drawn in one colour or texture.
struct tagDrawKey {
  float color[4] = {0, 0, 0, 0};
  float width = 0;
  uint32_t styleId = 0;
  uint32_t level = 0;
  uint32_t styleMode = 0;
  _zerva_vi::CVString textureKey;
  _zerva_vi::CVString secondTextureKey;
  uint32_t start = 0;
  uint32_t count = 0;

  void SetColor(uint32_t word);
};

// One image of a tile, padded into a power-of-two texture. The first fields
// are the image resource record (its size record goes to the texture cache).
struct tagGridImage : tagImageRes {
  _zerva_vi::CVString textureKey;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t spare = 0;
};

class GridDrawObj {
 public:
  GridDrawObj();
  virtual ~GridDrawObj();
  GridDrawObj(const GridDrawObj&) = delete;
  GridDrawObj& operator=(const GridDrawObj&) = delete;

  void Clear();
  void SetBufferKeys(const CZVDBID& id, int index);

  void BuildImages(const CZVDBID& id, const CZVDBGeoLayer* layer);
  void BuildRegions(const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildBuildings(const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildLines(const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildLines3D(const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildRoadsVBO(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildRoads(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildRoads3DVBO(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildRoads3D(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode);

  // One polyline of packed 6-byte points as a band of half width h: plain
  // (road texture cross-section, miter or bevel joins, optional caps) or
  // textured (texture of length texLength repeated along the line).
  void AddLineStrip(const _zerva_vi::_VPointS3* points, int count, float h, bool caps);
  void AddLineTriangles(const _zerva_vi::_VPointS3* points, int count, float h, bool caps);
  void AddTexturedLineStrip(const _zerva_vi::_VPointS3* points, int count, float texLength, float h);
  void AddTexturedLineTriangles(const _zerva_vi::_VPointS3* points, int count, float texLength, float h);

  int m_type = -1;
  CBaseLayer* m_owner = nullptr;
  int m_roadPassState = 21;

  _zerva_vi::CVArray<_zerva_vi::_VPointS3> m_vertices;
  _zerva_vi::CVArray<unsigned short> m_indices;
  _zerva_vi::CVArray<_zerva_vi::_VPointS3> m_wallVertices;
  _zerva_vi::CVArray<unsigned int> m_wallColors;
  _zerva_vi::CVArray<_zerva_vi::_VPointF3> m_roadVertices;
  _zerva_vi::CVArray<float> m_roadTexCoords;
  _zerva_vi::CVArray<unsigned short> m_roadIndices;
  _zerva_vi::CVArray<tagDrawKey> m_buildingItems;
  _zerva_vi::CVArray<tagDrawKey> m_regionItems;
  _zerva_vi::CVArray<tagDrawKey> m_lineItems;
  _zerva_vi::CVArray<tagDrawKey> m_roadFillItems;
  _zerva_vi::CVArray<tagDrawKey> m_roadCasingItems;
  _zerva_vi::CVArray<tagDrawKey> m_arrowItems;
  _zerva_vi::CVArray<tagGridImage*> m_images;
  _zerva_vi::CVString m_roadVertexKey;
  _zerva_vi::CVString m_roadTexCoordKey;
  _zerva_vi::CVString m_vertexKey;

 private:
  enum class RoadForm { kStrip, kIndexed };
  void BuildLinesOf(const CZVDBGeoLayer* layer, int level, int styleMode);
  void BuildRoadsOf(const CZVDBID& id, const CZVDBGeoLayer* layer, int level, int styleMode, RoadForm form,
                    bool threeD);
  tagStyleItem* Style(uint32_t styleId, int level, int kind, int styleMode) const;
  void Release(const _zerva_vi::CVString& key);
};

// Next power of two at or above v (1 for 0 and 1); 0 when it would pass 2^31.
uint32_t GridTextureSide(uint32_t v);

}  // namespace _zerva_framework
