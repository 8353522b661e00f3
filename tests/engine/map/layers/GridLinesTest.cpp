/*
 * Checks how a grid draw object turns the arc layers of a written tile into thin lines or road
 * geometry. The style's width byte picks the kind, the build level scales the road width, the cap
 * bytes add end caps, and each textured item holds one texture reference. LinesFixture gives each
 * case a fresh style table, owner and object. Its Build runs the line builder and then one road
 * builder, indexed or strip, in the order the layer data calls them. Further cases cover a set of
 * null arcs and a large zigzag that must stop before the vertex array fills.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/engine/map/layers/GridTestSupport.h"

using namespace grid_test;
using zerva_mapdata::TileBlockWriter;
using zerva_mapdata::TilePoint;
using zerva_mapdata::TilePoint3;

namespace {

// At this level a style width of 10 gives half width 5, and each level closer halves it.
constexpr int kCoordLevel = 16;
// The arc is a straight run of 200 units along y = 100, which HalfWidth measures against.
const std::vector<TilePoint> kArc = {{0, 100}, {200, 100}};

struct LinesFixture {
  TableStyle style;
  TestOwner owner{&style};
  GridDrawObj obj;
  LinesFixture() {
    obj.m_owner = &owner;
    // The registered texture sizes are width then length: road.png 16 by 64 and arrow.png 8 by 32.
    // The arithmetic below uses them.
    style.Image(u"road.png", 16, 64);
    style.Image(u"arrow.png", 8, 32);
  }
  // The line and then the road builder, as the layer data calls them.
  void Build(CZVDBGeoLayer* layer, int level, bool strip = false) {
    obj.BuildLines(layer, level, 0);
    if (strip)
      obj.BuildRoadsVBO(TileId(kCoordLevel), layer, level, 0);
    else
      obj.BuildRoads(TileId(kCoordLevel), layer, level, 0);
  }
  int RoadItems() const {
    return obj.m_roadFillItems.GetSize() + obj.m_roadCasingItems.GetSize() + obj.m_arrowItems.GetSize();
  }
};

// The value holds the color, and its top byte becomes alpha: 0x80 gives 128/255.
tagImageStyleItem* Arrow(const char16_t* name, uint32_t color) {
  auto* s = _zerva_vi::VNew<tagImageStyleItem>();
  s->type = kStyleImage;
  s->name = name;
  s->value = color;
  return s;
}

// Largest distance of a road vertex from the line y = 100.
float HalfWidth(const GridDrawObj& o) {
  float h = 0;
  for (int i = 0; i < o.m_roadVertices.GetSize(); ++i) h = std::max(h, std::fabs(o.m_roadVertices[i].y - 100));
  return h;
}

}  // namespace

TEST(GridLines, TheWidthByteChoosesNothingThinLinesOrRoads) {
  struct Case {
    uint8_t width;
    int lineItems;
    int roadItems;
  };
  // Width 0 builds nothing, width 1 builds a thin line, and widths 2 and up build a road.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{9, 0, 1}}) {
    TileBlockWriter w;
    w.AddArc(5, 0xFF, {{0, 0}, {10, 0}, {10, 10}});
    w.AddArc(5, 0xFF, {{50, 50}});
    Tile tile(w);
    ASSERT_TRUE(tile.ok());
    LinesFixture f;
    f.style.Line(5, c.width)->byteA = 0x10;  // plain body
    f.Build(tile.Layer(kGeoArc), kCoordLevel);
    EXPECT_EQ(c.lineItems, f.obj.m_lineItems.GetSize()) << int(c.width);
    EXPECT_EQ(c.roadItems, f.RoadItems()) << int(c.width);
    if (c.lineItems) {  // n points: n vertices and 2(n - 1) indices
      EXPECT_EQ(4, f.obj.m_vertices.GetSize());
      EXPECT_EQ((std::vector<int>{0, 1, 1, 2}),
                std::vector<int>(f.obj.m_indices.GetData(), f.obj.m_indices.GetData() + 4));
      EXPECT_EQ(4u, f.obj.m_lineItems[0].count);
      EXPECT_FLOAT_EQ(1.0f, f.obj.m_lineItems[0].width);
    } else {
      EXPECT_EQ(0, f.obj.m_vertices.GetSize());
    }
    // Road vertices exist exactly when a road item was made.
    EXPECT_EQ(c.roadItems == 0, f.obj.m_roadVertices.GetSize() == 0) << int(c.width);
    // An empty string from CheckInvariants means the built arrays agree with their items.
    EXPECT_EQ("", CheckInvariants(f.obj, false));
  }
}

TEST(GridLines, HalfWidthFollowsTheLevelAndCasedRoadsUseTheCasingWidth) {
  struct Case {
    const char* name;
    int level;
    uint8_t flags;
    float half;
  };
  // At its own level width 10 gives half width 5, and one level closer gives 2.5. A cased road
  // (flag 0x01) uses the second width 6, so half width 3.
  const Case cases[] = {
      {"own level", kCoordLevel, 0x10, 5.0f},
      {"one level closer", kCoordLevel + 1, 0x10, 2.5f},
      {"cased: casing width 6", kCoordLevel, 0x01, 3.0f},
  };
  TileBlockWriter w;
  w.AddArc(5, 0xFF, kArc);
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  for (const Case& c : cases) {
    // The indexed and the strip builders must give the same widths and counts.
    for (bool strip : {false, true}) {
      LinesFixture f;
      tagLineStyleItem* line = f.style.Line(5, 10, 0xFF0000FF);
      line->byteA = c.flags;
      line->secondWidth = 6;
      line->secondColor = 0xFF00FF00;
      line->byteB = line->byteC = 1;  // no caps
      f.Build(tile.Layer(kGeoArc), c.level, strip);
      EXPECT_FLOAT_EQ(c.half, HalfWidth(f.obj)) << c.name;
      ASSERT_EQ(1, f.obj.m_roadFillItems.GetSize()) << c.name;
      const tagDrawKey& fill = f.obj.m_roadFillItems[0];
      EXPECT_EQ(0u, fill.start);
      EXPECT_EQ(uint32_t(strip ? 6 : 6), fill.count) << c.name;  // strip: 6 vertices; indexed: 6 indices
      EXPECT_FLOAT_EQ(1.0f, fill.color[0]);
      if (c.flags & 0x01) {
        ASSERT_EQ(1, f.obj.m_roadCasingItems.GetSize());
        EXPECT_EQ(fill.start, f.obj.m_roadCasingItems[0].start);
        EXPECT_EQ(fill.count, f.obj.m_roadCasingItems[0].count);
        // The casing item covers the same range as the fill and takes its color from secondColor.
        EXPECT_FLOAT_EQ(1.0f, f.obj.m_roadCasingItems[0].color[1]);
      } else {
        EXPECT_EQ(0, f.obj.m_roadCasingItems.GetSize());
      }
    }
  }
}

TEST(GridLines, CapsFollowTheCapBytesExceptOnThreeDimensionalArcs) {
  struct Case {
    uint8_t flags, capB, capC;
    bool threeD;
    int vertices;
  };
  // Without caps a two-point road has 4 vertices; with caps it has 8.
  const Case cases[] = {
      {0x10, 0, 1, false, 8},  // plain body: the first cap byte decides
      {0x10, 1, 0, false, 4},
      {0x01, 1, 0, false, 8},  // cased: either cap byte
      {0x10, 0, 0, true, 4},   // 3D: never
      {0x01, 0, 0, true, 4},
  };
  for (const Case& c : cases) {
    TileBlockWriter w;
    if (c.threeD)
      w.AddArc3D(5, 0xFF, {{0, 100, 3}, {200, 100, 3}});
    else
      w.AddArc(5, 0xFF, kArc);
    Tile tile(w);
    ASSERT_TRUE(tile.ok());
    LinesFixture f;
    tagLineStyleItem* line = f.style.Line(5, 4);
    line->byteA = c.flags;
    line->secondWidth = 6;
    line->byteB = c.capB;
    line->byteC = c.capC;
    // 3D arcs use their own builder and their own layer kind.
    if (c.threeD)
      f.obj.BuildRoads3D(TileId(kCoordLevel), tile.Layer(kGeoArc3D), kCoordLevel, 0);
    else
      f.obj.BuildRoads(TileId(kCoordLevel), tile.Layer(kGeoArc), kCoordLevel, 0);
    EXPECT_EQ(c.vertices, f.obj.m_roadVertices.GetSize()) << int(c.flags) << " " << c.threeD;
  }
}

TEST(GridLines, TexturedBodiesAndArrowsHoldOneTextureReferencePerItem) {
  TileBlockWriter w;
  w.AddArc(5, 0xFF, kArc);
  w.AddArc(6, 0xFF, kArc);  // its texture is missing: no body, no item
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  LinesFixture f;
  f.style.Line(5, 10)->textureName = u"road.png";
  f.style.Line(6, 10)->textureName = u"missing.png";
  f.style.Put(5, Arrow(u"arrow.png", 0x80FFFFFF));
  // The build is one level closer with the strip builder, so widths and texture lengths use the
  // factor 0.5 below.
  f.Build(tile.Layer(kGeoArc), kCoordLevel + 1, true);

  ASSERT_EQ(1, f.obj.m_arrowItems.GetSize());
  const tagDrawKey& arrow = f.obj.m_arrowItems[0];
  EXPECT_EQ(u"arrow.png", Text(arrow.textureKey));
  EXPECT_EQ(5u, arrow.styleId);
  EXPECT_EQ(uint32_t(kCoordLevel + 1), arrow.level);
  // Alpha 0x80 from the arrow color becomes 128/255.
  EXPECT_FLOAT_EQ(128 / 255.0f, arrow.color[3]);
  ASSERT_EQ(1, f.obj.m_roadFillItems.GetSize());
  const tagDrawKey& body = f.obj.m_roadFillItems[0];
  EXPECT_EQ(u"road.png", Text(body.textureKey));
  // Arrow vertices come first, and the body starts right after them.
  EXPECT_EQ(arrow.start + arrow.count, body.start);
  // Arrow: half width 0.5 x 8 / 2 = 2, texture length 0.5 x 32 = 16 over 200 units.
  EXPECT_FLOAT_EQ(98.0f, f.obj.m_roadVertices[arrow.start].y);
  EXPECT_FLOAT_EQ(12.5f, f.obj.m_roadTexCoords[2 * (arrow.start + arrow.count - 1) + 1]);
  // Body: half width 2.5, texture length 0.5 x 64 = 32: 200 / 32 = 6.25 stops at 6.
  EXPECT_FLOAT_EQ(97.5f, f.obj.m_roadVertices[body.start].y);
  EXPECT_FLOAT_EQ(6.0f, f.obj.m_roadTexCoords[2 * (body.start + body.count - 1) + 1]);

  // Each used texture holds one reference and the missing one holds none. Clear gives all of them
  // back.
  EXPECT_EQ(1, f.owner.TextureRefs(u"arrow.png"));
  EXPECT_EQ(1, f.owner.TextureRefs(u"road.png"));
  EXPECT_EQ(0, f.owner.TextureRefs(u"missing.png"));
  EXPECT_EQ("", CheckInvariants(f.obj, true));
  f.obj.Clear();
  EXPECT_EQ(0, f.owner.TotalRefs());
}

TEST(GridLines, ASetOfNullArcsAddsNoItemAndGivesItsTexturesBack) {
  // The layer lists the arc without owning it; the set then loses it.
  CZVDBGeoBArc arc;
  CZVDBGeoLayer layer;
  layer.SetKind(kGeoArc);
  ASSERT_TRUE(layer.AddObject(kGeoArc, 5, &arc));
  // Nulling the set's only entry leaves a set whose one arc is null.
  layer.GetSets()[0]->GetData()[0] = nullptr;

  LinesFixture f;
  f.style.Line(5, 10)->textureName = u"road.png";
  f.style.Put(5, Arrow(u"arrow.png", 0));
  // This stale vertex and its two texture coordinates are left untouched, since no item is built.
  f.obj.m_roadVertices.Add({1, 2, 3});  // what the object held before
  f.obj.m_roadTexCoords.Add(0);
  f.obj.m_roadTexCoords.Add(0);
  f.obj.BuildRoadsVBO(TileId(kCoordLevel), &layer, kCoordLevel, 0);
  f.obj.BuildLines(&layer, kCoordLevel, 0);
  EXPECT_EQ(0, f.RoadItems());
  EXPECT_EQ(1, f.obj.m_roadVertices.GetSize());
  EXPECT_EQ(0, f.obj.m_vertices.GetSize());
  // The textures looked up for style 5 are released again when nothing is built.
  EXPECT_EQ(0, f.owner.TotalRefs());
}

TEST(GridLines, ARoadBuilderStopsBeforeTheVertexArrayFills) {
  TileBlockWriter w;
  std::vector<TilePoint> zigzag;
  // 3000 points alternate between x 100 and x 500, one unit apart in y. The ten arcs alternate
  // between a cased style and a plain one.
  for (int i = 0; i < 3000; ++i) zigzag.push_back({uint16_t(i % 2 ? 500 : 100), uint16_t(i)});
  for (int i = 0; i < 10; ++i) w.AddArc(uint32_t(5 + i % 2), 0xFF, zigzag);
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  for (bool strip : {false, true}) {
    LinesFixture f;
    f.style.Line(5, 4)->byteA = 0x01;
    f.style.Line(6, 4)->byteA = 0x10;
    f.Build(tile.Layer(kGeoArc), kCoordLevel, strip);
    // More than 50000 vertices are built and the invariants still hold, so the builder stopped
    // before the array filled.
    EXPECT_GT(f.obj.m_roadVertices.GetSize(), 50000);
    EXPECT_EQ("", CheckInvariants(f.obj, strip));
  }
}
