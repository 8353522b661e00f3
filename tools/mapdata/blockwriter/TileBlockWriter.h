#pragma once
// Writes vector tile blocks: layers of geo objects grouped by kind and
// style, with the set directory, record length tables and arc references
// laid out as the block format has them. Written from the format tables, not
// from the engine's readers. Output depends only on the calls made: the same
// calls give the same bytes on every run.
//
// Layers come out in the order their kinds were first reserved or used, sets
// in the order their styles were first used within a kind, objects in the
// order added.
// Coordinates are tile units (0..1024 across the tile, from its left and
// bottom edges).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zerva_mapdata {

struct TilePoint {
  uint16_t x = 0;
  uint16_t y = 0;
};

struct TilePoint3 {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t z = 0;
};

// Display class (0..7) of a point label for the low and the high quality
// mode; -1 hides the label in that mode.
struct LabelClass {
  int low = -1;
  int high = -1;
};

// Level mask bits of a tile group whose lowest level is baseLevel: bit 7 is
// the base level, bit 0 seven levels deeper. Levels outside are ignored.
uint8_t LevelMask(int baseLevel, int fromLevel, int toLevel);

// The object kinds a block can carry.
enum TileObjKind : int {
  kTilePointLabel = 3,
  kTileArc = 4,
  kTileArcLabel = 5,
  kTileRegion = 7,
  kTileExtrudedRegion = 8,
  kTileImage = 9,
  kTileArc3D = 12,
  kTileArc3DLabel = 13,
};

class TileBlockWriter {
 public:
  // An arc that labels can run along (kind 4 or 12).
  struct ArcRef {
    size_t object = SIZE_MAX;
    int kind = 0;
  };

  void AddPointLabel(uint32_t style, uint8_t levelMask, uint32_t x, uint32_t y, const std::u16string& name,
                     uint16_t rank, LabelClass cls, uint32_t attrA = 0, uint32_t attrB = 0);
  ArcRef AddArc(uint32_t style, uint8_t levelMask, const std::vector<TilePoint>& points);
  ArcRef AddArc3D(uint32_t style, uint8_t levelMask, const std::vector<TilePoint3>& points);
  // A line name along arcs added before (all of kind 4, or all of kind 12 for
  // a 3D label). Readers keep at most 23 units of the name.
  void AddArcLabel(uint32_t style, uint8_t levelMask, const std::u16string& name, uint16_t attr,
                   const std::vector<ArcRef>& arcs);
  // A ring; it need not repeat its first point.
  void AddRegion(uint32_t style, uint8_t levelMask, const std::vector<TilePoint>& ring);
  void AddExtrudedRegion(uint32_t style, uint8_t levelMask, uint16_t height, const std::vector<TilePoint>& ring);
  // A PNG placed at (x, y) in tile units.
  void AddImage(uint32_t style, uint8_t levelMask, uint16_t x, uint16_t y, const std::vector<uint8_t>& png);

  // Raw pieces for blocks that exercise readers: a record of a kind as given,
  // and a whole set's data as given.
  void AddRawRecord(int kind, uint32_t style, std::vector<uint8_t> record);

  // A layer of this kind at this place in the layer order, written even when
  // it gets no object (a header with no sets).
  void ReserveLayer(int kind);
  void AddRawSet(int kind, uint32_t style, std::vector<uint8_t> setData);

  size_t ObjectCount() const { return objects_.size(); }

  // The block; false with a reason when a count, length or offset does not
  // fit its field or an arc label names something that is not an arc.
  bool Build(std::vector<uint8_t>* out, std::string* error = nullptr) const;

 private:
  struct Object {
    int kind;
    uint32_t style;
    std::vector<uint8_t> bytes;      // the record; for labels without the reference table
    std::vector<ArcRef> arcs;        // arc labels only
    bool rawSet = false;             // bytes are a whole set's data
  };
  size_t Add(int kind, uint32_t style, std::vector<uint8_t> bytes);

  std::vector<Object> objects_;
  std::vector<int> reserved_;
};

// A PNG of w x h RGBA pixels (rows top to bottom), for images in tiles.
std::vector<uint8_t> EncodePngRgba(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba);

}  // namespace zerva_mapdata
