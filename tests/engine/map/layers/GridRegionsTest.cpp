/*
 * Tests how GridDrawObj turns a tile's region and extruded-region layers into draw items. Each
 * test writes blocks with TileBlockWriter, reads them back through Tile, fills a TableStyle that a
 * TestOwner carries, then runs BuildRegions or BuildBuildings and checks the item, index and
 * vertex arrays, usually ending with an empty CheckInvariants. The draw object has to point at its
 * owner before a build call, since the owner is what carries the style table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/map/layers/GridTestSupport.h"

using namespace grid_test;
using zerva_mapdata::TileBlockWriter;
using zerva_mapdata::TilePoint;

namespace {

// Four points listed without repeating the first; the building tests below count it as a closed
// ring of five points.
const std::vector<TilePoint> kSquare = {{100, 100}, {300, 100}, {300, 300}, {100, 300}};
// Runs along the tile's right edge between its second and third point.
const std::vector<TilePoint> kAtRightEdge = {{900, 100}, {1024, 100}, {1024, 300}, {900, 300}};

// Returns a new region style; the table takes it over once it is given to Put.
tagRegionStyleItem* Surface(uint32_t color) {
  auto* s = _zerva_vi::VNew<tagRegionStyleItem>();
  s->type = kStyleRegion;
  s->color = color;
  return s;
}

// Wall, roof and outline colours differ in every byte, so each of the three item groups can be
// told apart by its first colour channel.
tagBuildingStyleItem* Building(uint16_t minHeight, float factor) {
  auto* s = _zerva_vi::VNew<tagBuildingStyleItem>();
  s->type = kStyleBuilding;
  s->minHeight = minHeight;
  s->heightFactor = factor;
  s->wallColor = 0x11111111;
  s->roofColor = 0x22222222;
  s->outlineColor = 0x33333333;
  return s;
}

// Declaration order matters: the style exists before the owner takes its address, and the owner
// before the draw object points at it. Destruction runs the other way.
struct Fixture {
  TableStyle style;
  TestOwner owner{&style};
  GridDrawObj obj;
  Fixture() { obj.m_owner = &owner; }
};

}  // namespace

// Three style ids: id 1 has two polygons and a surface style, id 2 has no style, and id 3 is
// styled only for levels 1 to 12. At level 15 only id 1 yields an item, and that one item covers
// both of its polygons.
TEST(GridRegions, OneItemPerSetWithASurfaceStyleAtThatLevel) {
  TileBlockWriter w;
  w.AddRegion(1, 0xFF, kSquare);
  w.AddRegion(1, 0xFF, {{500, 500}, {600, 500}, {550, 600}});
  w.AddRegion(2, 0xFF, kSquare);  // no surface style
  w.AddRegion(3, 0xFF, kSquare);  // styled only up to level 12
  Tile tile(w);
  ASSERT_TRUE(tile.ok());

  Fixture f;
  f.style.Put(1, Surface(0x80FF0000));
  f.style.Put(3, Surface(0xFF00FF00), 1, 12);
  // Level 15 lies outside id 3's range of 1 to 12, so GetStyle returns null for it and its region
  // is skipped.
  f.obj.BuildRegions(tile.Layer(kGeoRegion), 15, 0);

  // The single item starts at index 0 and spans every index written, in whole triangles.
  ASSERT_EQ(1, f.obj.m_regionItems.GetSize());
  const tagDrawKey& item = f.obj.m_regionItems[0];
  EXPECT_EQ(0u, item.start);
  EXPECT_EQ(uint32_t(f.obj.m_indices.GetSize()), item.count);
  EXPECT_EQ(0u, item.count % 3);
  EXPECT_GE(item.count, 9u);  // the square's two triangles and the triangle
  // 0x80FF0000 reads back as red 0, blue 1 and alpha 128/255, so the top byte is alpha and the
  // next byte is blue.
  EXPECT_FLOAT_EQ(0.0f, item.color[0]);
  EXPECT_FLOAT_EQ(1.0f, item.color[2]);
  EXPECT_FLOAT_EQ(128 / 255.0f, item.color[3]);
  EXPECT_EQ("", CheckInvariants(f.obj, false));
  // A plain surface style leaves the texture key empty.
  EXPECT_TRUE(item.textureKey.IsEmpty());
}

// Id 10 has no minimum height. Id 11 needs height 6 but its building is 5. Id 12 has no style.
// Items are still made for ids 10 and 11.
TEST(GridBuildings, NothingBelowLevel18AndThreeItemsPerStyledSetFrom18) {
  TileBlockWriter w;
  w.AddExtrudedRegion(10, 0xFF, 7, kSquare);
  w.AddExtrudedRegion(11, 0xFF, 5, kSquare);  // below its style's minimum height 6
  w.AddExtrudedRegion(12, 0xFF, 7, kSquare);  // no building style
  Tile tile(w);
  ASSERT_TRUE(tile.ok());

  // Level 17 must leave every array empty; level 18 must build.
  for (int level : {17, 18}) {
    Fixture f;
    f.style.Put(10, Building(0, 1.0f));
    f.style.Put(11, Building(6, 1.0f));
    f.obj.BuildBuildings(tile.Layer(kGeoRegion3D), level, 0);
    if (level == 17) {
      EXPECT_EQ(0, f.obj.m_buildingItems.GetSize());
      EXPECT_EQ(0, f.obj.m_wallVertices.GetSize());
      EXPECT_EQ(0, f.obj.m_vertices.GetSize());
      continue;
    }
    const auto& items = f.obj.m_buildingItems;
    // Six items form three thirds (walls, roofs, outlines), each with one item per styled id in
    // order. Items 0, 2 and 4 belong to id 10; items 1, 3 and 5 belong to id 11, which has nothing
    // to draw.
    ASSERT_EQ(6, items.GetSize());
    EXPECT_EQ(30u, items[0].count);  // six vertices per edge of the closed ring
    EXPECT_EQ(30, f.obj.m_wallVertices.GetSize());
    EXPECT_GT(items[2].count, 0u);
    EXPECT_EQ(10u, items[4].count);  // the closed ring's five points, two indices each
    for (int i : {1, 3, 5}) {  // the set below its minimum height
      EXPECT_EQ(0u, items[i].count) << i;
      // An empty item still starts right where its neighbour ends, so the ranges stay contiguous.
      EXPECT_EQ(items[i - 1].start + items[i - 1].count, items[i].start) << i;
    }
    EXPECT_FLOAT_EQ(0x11 / 255.0f, items[0].color[0]);
    EXPECT_FLOAT_EQ(0x22 / 255.0f, items[2].color[0]);
    EXPECT_FLOAT_EQ(0x33 / 255.0f, items[4].color[0]);
    EXPECT_EQ("", CheckInvariants(f.obj, false));
  }
}

// Roof vertices take the truncated product of height 7 and the factor: 0.5 gives 3.5, cut to 3. A
// factor of 0 acts like 1 and gives 7. The highest wall vertex must match the roof.
TEST(GridBuildings, HeightFactorScalesRoofsAndOutlinesWithTruncation) {
  TileBlockWriter w;
  w.AddExtrudedRegion(10, 0xFF, 7, kSquare);
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  struct Case {
    float factor;
    short height;
  };
  // Each case gets a fresh fixture, so styles and arrays never carry over between factors.
  for (const Case& c : {Case{0.5f, 3}, Case{1.0f, 7}, Case{0.0f, 7}}) {
    Fixture f;
    f.style.Put(10, Building(0, c.factor));
    f.obj.BuildBuildings(tile.Layer(kGeoRegion3D), 18, 0);
    ASSERT_GT(f.obj.m_vertices.GetSize(), 0) << c.factor;
    for (int i = 0; i < f.obj.m_vertices.GetSize(); ++i) EXPECT_EQ(c.height, f.obj.m_vertices[i].z) << c.factor;
    short top = 0;
    for (int i = 0; i < f.obj.m_wallVertices.GetSize(); ++i) top = std::max(top, f.obj.m_wallVertices[i].z);
    EXPECT_EQ(c.height, top) << c.factor;
  }
}

// A ring whose second edge runs along x = 1024 gets no wall for that edge, and its outline pair
// becomes 0, 0.
TEST(GridBuildings, TileBorderEdgesGetNoWallAndAnEmptyOutlinePair) {
  TileBlockWriter w;
  w.AddExtrudedRegion(10, 0xFF, 7, kAtRightEdge);
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  Fixture f;
  f.style.Put(10, Building(0, 1.0f));
  f.obj.BuildBuildings(tile.Layer(kGeoRegion3D), 18, 0);

  EXPECT_EQ(24, f.obj.m_wallVertices.GetSize());  // every edge of the ring but the border one
  // Each wall takes six vertices; the first two of each group are checked not to lie on the border
  // together.
  for (int i = 0; i + 1 < f.obj.m_wallVertices.GetSize(); i += 6)
    EXPECT_FALSE(f.obj.m_wallVertices[i].x == 1024 && f.obj.m_wallVertices[i + 1].x == 1024) << i;
  const tagDrawKey& outline = f.obj.m_buildingItems[2];
  ASSERT_EQ(10u, outline.count);
  std::vector<int> pairs;
  for (uint32_t i = 0; i < outline.count; ++i) pairs.push_back(f.obj.m_indices[outline.start + i]);
  // The roof's five ring points are the last five vertices, so the pairs run (b, b+1), then the
  // border edge as 0, 0, then on round to b.
  const int b = f.obj.m_vertices.GetSize() - 5;
  EXPECT_EQ((std::vector<int>{b, b + 1, 0, 0, b + 2, b + 3, b + 3, b + 4, b + 4, b}), pairs);
}

// Forty rings of 4000 points alternate between two styles. Each building's walls take 6 x 4001
// vertices, so the wall array fills long before all forty are added.
TEST(GridBuildings, FullVertexArraysStopAddingButKeepTheThirdsInLine) {
  TileBlockWriter w;
  std::vector<TilePoint> ring;
  // x runs 1 to 1000 and y climbs 200 per thousand points, with odd points raised by 7.
  for (int i = 0; i < 4000; ++i) ring.push_back({uint16_t(1 + i % 1000), uint16_t(1 + (i / 1000) * 200 + (i % 2) * 7)});
  for (int i = 0; i < 40; ++i) w.AddExtrudedRegion(uint32_t(10 + i % 2), 0xFF, 7, ring);
  Tile tile(w);
  ASSERT_TRUE(tile.ok());
  Fixture f;
  f.style.Put(10, Building(0, 1.0f));
  f.style.Put(11, Building(0, 1.0f));
  f.obj.BuildBuildings(tile.Layer(kGeoRegion3D), 18, 0);
  // Six items remain even after adding stops, so the thirds still line up.
  EXPECT_EQ(6, f.obj.m_buildingItems.GetSize());
  // Walls stop where the next building's 6 x 4001 vertices would not fit.
  const int perBuilding = 6 * 4001;
  // Only whole buildings are kept, and one more would have taken the array past 65534.
  EXPECT_EQ(0, f.obj.m_wallVertices.GetSize() % perBuilding);
  EXPECT_GT(f.obj.m_wallVertices.GetSize() + perBuilding, 65534);
  EXPECT_GT(f.obj.m_vertices.GetSize(), 0);
  EXPECT_EQ("", CheckInvariants(f.obj, false));
}
