/*
 * Supplies the fixtures that the grid tests share. A test writes blocks, wraps them in a Tile,
 * fills a TableStyle, points a GridDrawObj at a TestOwner built on that style, runs a builder and
 * expects an empty string from CheckInvariants. Winding and DenseTileWriter supply bulk input. The
 * style table must outlive the owner that holds its address.
 */
#pragma once
// Test support for the draw-object builders: a style engine over a table of
// records, an owner layer with counting texture and vertex-buffer caches, and
// geo layers made from blocks of the tile block writer.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/layers/GridDrawObj.h"
#include "engine/vi/vos/VMem.h"
#include "tools/mapdata/blockwriter/TileBlockWriter.h"

namespace grid_test {

using namespace _zerva_framework;
using _zerva_vi::CVString;

// Copies exactly GetLength 16-bit units, read straight from the string's buffer.
inline std::u16string Text(const CVString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.GetData()), size_t(s.GetLength()));
}

// Style records by (style id, kind), each valid for a range of levels; the
// images that LoadStyleImage finds, by name, with their sizes.
class TableStyle : public IVStyleInterface {
 public:
  // The table owns every record it holds and frees each one with DeleteStyleItem.
  ~TableStyle() {
    for (auto& r : records_) DeleteStyleItem(r.second.item);
  }
  // Takes the record (made with VNew).
  void Put(uint32_t id, tagStyleItem* item, unsigned minLevel = 1, unsigned maxLevel = 22) {
    // Records are keyed by id and the item's own type field, so a second Put for the same pair
    // frees the earlier item before replacing it.
    Record& r = records_[{id, item->type}];
    DeleteStyleItem(r.item);
    r = Record{item, minLevel, maxLevel};
  }
  // Registers the line style for levels 1 to 22 and returns it so the caller can set more fields;
  // the table keeps ownership.
  tagLineStyleItem* Line(uint32_t id, uint8_t width, uint32_t color = 0xFF0000FF) {
    auto* s = _zerva_vi::VNew<tagLineStyleItem>();
    s->type = kStyleLine;
    s->width = width;
    s->color = color;
    Put(id, s);
    return s;
  }
  // Sets the size that LoadStyleImage will report for an image style of that name.
  void Image(const std::u16string& name, unsigned w, unsigned h) { images_[name] = {w, h}; }

  // Reference counting is inert: the table lives exactly as long as the scope that declares it.
  int QueryInterface(const CVString&, void**) override { return int(0x80004001); }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  int SetReloadId(unsigned) override { return 0; }
  int Init(const CVString&, const char*) override { return 0; }
  int SetStyleParams(const CVString&, int, int, float) override { return 0; }
  int SwapStyleData() override { return 0; }
  int ClearStyles() override { return 0; }
  // Returns null for an unknown id and kind, or for a level outside the record's inclusive range.
  // For example, a record put for levels 1 to 12 answers level 15 with null. The last argument is
  // ignored.
  tagStyleItem* GetStyle(unsigned id, unsigned level, int kind, unsigned) override {
    auto it = records_.find({id, unsigned(kind)});
    if (it == records_.end() || level < it->second.minLevel || level > it->second.maxLevel) return nullptr;
    return it->second.item;
  }
  // Every background channel is 0.
  void GetBackgroundColor(int, float out[4]) override { out[0] = out[1] = out[2] = out[3] = 0; }
  int GetHeatMapEmptyImage(void**, unsigned*) override { return 0; }
  int GetSatelliteEmptyImage(void**, unsigned*) override { return 0; }
  int GetTextureSize(unsigned, unsigned, unsigned*, unsigned*) override { return 0; }
  // Only icon and image styles are handled. A known name sets both the image size and the texture
  // size and returns 1; anything else returns 0 and leaves the item untouched.
  int LoadStyleImage(tagStyleItem* item) override {
    if (!item || (item->type != kStyleIcon && item->type != kStyleImage)) return 0;
    auto* image = static_cast<tagImageStyleBase*>(item);
    auto it = images_.find(Text(image->name));
    if (it == images_.end()) return 0;
    image->image.width = image->image.texWidth = it->second.first;
    image->image.height = image->image.texHeight = it->second.second;
    return 1;
  }
  int LoadStyleBitmap(tagStyleItem*) override { return 0; }
  int LoadCustomStyles() override { return 0; }
  int ClearImages() override { return 0; }
  // These lookups always return null, so code that needs them finds no style.
  tagStyleItem* GetPointImage(int) override { return nullptr; }
  const tagLineStyle* GetLineStyle(int) override { return nullptr; }
  const tagSurfaceStyle* GetSurfaceStyle(int) override { return nullptr; }
  const tagTextStyle* GetTextStyle(int) override { return nullptr; }

 private:
  // The level limits are inclusive.
  struct Record {
    tagStyleItem* item = nullptr;
    unsigned minLevel = 0;
    unsigned maxLevel = 0;
  };
  // One id can hold a line, a region and a building style at once, because the kind is part of the
  // key.
  std::map<std::pair<uint32_t, unsigned>, Record> records_;
  std::map<std::u16string, std::pair<unsigned, unsigned>> images_;
};

// An owner layer with the real caches; it draws and loads nothing.
class TestOwner : public CBaseLayer {
 public:
  // The owner keeps the address of the style table, so the table must outlive it.
  explicit TestOwner(IVStyleInterface* style) { SetStyleEngine(style); }
  int Draw(CMapStatus&, int) override { return 0; }
  int Update(CMapStatus&) override { return 0; }
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  void ClearData() override {}

  // Returns 0 for a key that was never cached.
  int TextureRefs(const std::u16string& key) const {
    auto it = m_textures.find(key);
    return it == m_textures.end() ? 0 : it->second->refCount;
  }
  const tagLayerResource* Texture(const std::u16string& key) const {
    auto it = m_textures.find(key);
    return it == m_textures.end() ? nullptr : it->second;
  }
  // Every texture and vertex-buffer reference still held.
  int TotalRefs() const {
    int n = 0;
    // Sums the counts across the texture, retired-texture and vertex-buffer maps.
    for (const ResourceMap* map : {&m_textures, &m_retiredTextures, &m_vertexBuffers})
      for (auto& e : *map) n += e.second->refCount;
    return n;
  }
};

// A tile entity read from a block, and its layer of one kind (null if none).
class Tile {
 public:
  // ok is true only when the writer builds and the entity reads back exactly the whole block; a
  // short read leaves it false.
  explicit Tile(const zerva_mapdata::TileBlockWriter& writer) {
    std::vector<uint8_t> block;
    std::string error;
    ok_ = writer.Build(&block, &error) &&
          entity_.Read(block.data(), unsigned(block.size()), kZVDBRecordVersion) == block.size();
  }
  bool ok() const { return ok_; }
  // Returns the first layer of that kind.
  CZVDBGeoLayer* Layer(int kind) {
    for (int i = 0; i < entity_.GetLayers().GetSize(); ++i)
      if (entity_.GetLayers()[i]->GetKind() == kind) return entity_.GetLayers()[i];
    return nullptr;
  }

 private:
  CZVDBEntiy entity_;
  bool ok_ = false;
};

// A tile identifier of coordinate level c.
inline CZVDBID TileId(int coordLevel) {
  // The coordinate level is cut to int8_t; the data type and the bound are the same for every id.
  CZVDBID id;
  id.m_nCoordLevel = int8_t(coordLevel);
  id.m_nDataType = 1;
  id.m_rcBound = _zerva_vi::CVRect(100, 400, 300, 200);
  return id;
}

// Empty when every item range lies inside the array it indexes, every index
// is below its vertex count, every vertex array stays below 65535 entries and
// every road vertex and texture coordinate is finite; else what broke.
inline std::string CheckInvariants(const GridDrawObj& obj, bool stripForm) {
  // Checks items [first, end). Each start + count must fit within size, and the sum is taken in 64
  // bits so a huge start cannot wrap. emptyOk lets items with count 0 pass.
  auto ranges = [](const _zerva_vi::CVArray<tagDrawKey>& items, int first, int end, int size, bool emptyOk,
                   const char* what) -> std::string {
    for (int i = first; i < end; ++i) {
      const tagDrawKey& k = items[i];
      if ((k.count == 0 && !emptyOk) || uint64_t(k.start) + k.count > uint64_t(size))
        return std::string(what) + " item " + std::to_string(i) + " out of range";
    }
    return "";
  };
  std::string e;
  const int vertices = obj.m_vertices.GetSize(), roadVertices = obj.m_roadVertices.GetSize();
  // The size limit is checked before the indices, so an oversized array is reported first.
  for (int n : {vertices, obj.m_wallVertices.GetSize(), roadVertices})
    if (n >= 65535) return "vertex array of " + std::to_string(n);
  for (int i = 0; i < obj.m_indices.GetSize(); ++i)
    if (obj.m_indices[i] >= vertices) return "short index " + std::to_string(i);
  for (int i = 0; i < obj.m_roadIndices.GetSize(); ++i)
    if (obj.m_roadIndices[i] >= roadVertices) return "road index " + std::to_string(i);
  // Two coordinates per road vertex.
  if (obj.m_roadTexCoords.GetSize() != 2 * roadVertices) return "texture coordinates out of step";
  if (obj.m_wallColors.GetSize() != obj.m_wallVertices.GetSize()) return "wall colours out of step";
  for (int i = 0; i < roadVertices; ++i) {
    const auto& v = obj.m_roadVertices[i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return "road vertex not finite";
  }
  for (int i = 0; i < obj.m_roadTexCoords.GetSize(); ++i)
    if (!std::isfinite(obj.m_roadTexCoords[i])) return "texture coordinate not finite";
  const int indices = obj.m_indices.GetSize();
  // In strip form the road items index the road vertices directly; otherwise they index
  // m_roadIndices.
  const int roadSize = stripForm ? roadVertices : obj.m_roadIndices.GetSize();
  // With 6 building items, third is 2: items 0 and 1 are walls over the wall vertices, and items 2
  // to 5 are roofs and outlines over the shared indices.
  const int third = obj.m_buildingItems.GetSize() / 3;
  if (obj.m_buildingItems.GetSize() % 3) return "building items not in thirds";
  for (const std::string& r :
       {ranges(obj.m_lineItems, 0, obj.m_lineItems.GetSize(), indices, false, "line"),
        ranges(obj.m_regionItems, 0, obj.m_regionItems.GetSize(), indices, false, "region"),
        ranges(obj.m_buildingItems, 0, third, obj.m_wallVertices.GetSize(), true, "wall"),
        ranges(obj.m_buildingItems, third, 3 * third, indices, true, "roof or outline"),
        ranges(obj.m_roadFillItems, 0, obj.m_roadFillItems.GetSize(), roadSize, false, "fill"),
        ranges(obj.m_roadCasingItems, 0, obj.m_roadCasingItems.GetSize(), roadSize, false, "casing"),
        ranges(obj.m_arrowItems, 0, obj.m_arrowItems.GetSize(), roadSize, false, "arrow")})
    if (!r.empty()) return r;
  return e;
}

// A winding line: mostly gentle turns, some sharp ones.
inline std::vector<_zerva_vi::_VPointS3> Winding(int n, int seed) {
  // Each step moves 8 units. Every 17th point turns 2.2 radians; the others turn by 0.3 sin. The
  // seed sets both the start heading and the phase, so the same seed gives the same line, and
  // coordinates are rounded to shorts.
  std::vector<_zerva_vi::_VPointS3> p(n);
  double a = seed;
  double x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    a += (i % 17 == 0) ? 2.2 : 0.3 * std::sin(i * 0.7 + seed);
    x += 8 * std::cos(a);
    y += 8 * std::sin(a);
    p[i] = {short(std::lround(x)), short(std::lround(y)), 0};
  }
  return p;
}

// A dense tile: 3000 ten-point cased arcs (style 1), 500 areas (style 2),
// 300 buildings (style 3) and 4 images; the styles go into the table.
inline zerva_mapdata::TileBlockWriter DenseTileWriter(TableStyle& style) {
  using zerva_mapdata::TilePoint;
  // Style 1 gets a second width of 10 over its width of 8.
  tagLineStyleItem* road = style.Line(1, 8);
  road->byteA = 0x01;
  road->secondWidth = 10;
  auto* surface = _zerva_vi::VNew<tagRegionStyleItem>();
  surface->type = kStyleRegion;
  style.Put(2, surface);
  auto* building = _zerva_vi::VNew<tagBuildingStyleItem>();
  building->type = kStyleBuilding;
  building->heightFactor = 1;
  style.Put(3, building);

  zerva_mapdata::TileBlockWriter w;
  for (int i = 0; i < 3000; ++i) {
    std::vector<TilePoint> arc;
    // Ten 8-unit steps stay within 80 of the start, so arcs shifted to 512 keep positive tile
    // coordinates.
    for (const _zerva_vi::_VPointS3& p : Winding(10, i)) arc.push_back({uint16_t(512 + p.x), uint16_t(512 + p.y)});
    w.AddArc(1, 0xFF, arc);
  }
  for (int i = 0; i < 500; ++i) {
    // Areas lie on a 25 by 20 grid of 40 by 50 cells, each a five-point shape within 35 by 40.
    const uint16_t x = uint16_t(i % 25 * 40), y = uint16_t(i / 25 * 50);
    w.AddRegion(2, 0xFF, {{x, y}, {uint16_t(x + 30), y}, {uint16_t(x + 35), uint16_t(y + 20)},
                          {uint16_t(x + 15), uint16_t(y + 40)}, {x, uint16_t(y + 25)}});
  }
  for (int i = 0; i < 300; ++i) {
    // Buildings lie on a 20 by 15 grid of 50 by 60 cells, with heights running 10 to 49.
    const uint16_t x = uint16_t(i % 20 * 50), y = uint16_t(i / 20 * 60);
    w.AddExtrudedRegion(3, 0xFF, uint16_t(10 + i % 40),
                        {{x, y}, {uint16_t(x + 30), y}, {uint16_t(x + 30), uint16_t(y + 40)}, {x, uint16_t(y + 40)}});
  }
  // Four 100 by 60 PNGs filled with one byte value, spaced 200 apart along x under style 4, which
  // has no table entry.
  std::vector<uint8_t> rgba(100 * 60 * 4, 0x7F);
  for (int i = 0; i < 4; ++i) w.AddImage(4, 0xFF, uint16_t(i * 200), 0, zerva_mapdata::EncodePngRgba(100, 60, rgba));
  return w;
}

}  // namespace grid_test
