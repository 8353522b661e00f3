/*
 * Tests the region builders that turn a flat outline into roof triangles and side walls.
 * BuildRegionTriangles appends roof vertices and 16-bit indices to the caller's arrays and returns
 * the number of indices written, or 0 when it refuses the outline. BuildRegionWalls appends six
 * vertices and six colours per wall. The cases pin down height scaling, the refusal rules, concave
 * triangulation, skipped tile-border edges and direction-based shading.
 */
#include "engine/map/core/geometry/RegionGeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace _zerva_framework {
namespace {

using _zerva_vi::_VPointS3;
using _zerva_vi::CVArray;

// Shared by several cases; its z of 30 is the height that the factor scales.
const std::vector<_VPointS3> kTriangle = {{100, 100, 30}, {400, 200, 30}, {200, 500, 30}};

TEST(RegionTriangles, RoofHeightFollowsTheFactor) {
  struct Case {
    float factor;
    short z;
  } cases[] = {{1.0f, 30}, {0.5f, 15}, {0.0f, 30}, {-2.0f, 30}, {2.0f, 60}};
  for (const Case& c : cases) {
    CVArray<_VPointS3> v;
    CVArray<unsigned short> idx;
    v.Add({1, 1, 1});  // the new vertices are indexed after the ones present
    // The fifth argument is a minimum height, where 0 accepts every outline; the return of 3 is
    // the index count for one triangle.
    EXPECT_EQ(BuildRegionTriangles(&v, &idx, kTriangle.data(), 3, 0, c.factor), 3);
    ASSERT_EQ(v.GetSize(), 4);
    ASSERT_EQ(idx.GetSize(), 3);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 3);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(v[i].z, c.z) << "factor " << c.factor;
  }
}

TEST(RegionTriangles, RefusesShortLowAndOverfullInput) {
  CVArray<_VPointS3> v;
  CVArray<unsigned short> idx;
  const std::vector<_VPointS3> low = {{0, 0, 5}, {10, 0, 5}, {0, 10, 5}};
  // Every vertex sits at z 5, below the minimum of 10, so the outline is refused.
  EXPECT_EQ(BuildRegionTriangles(&v, &idx, low.data(), 3, 10, 1.0f), 0);
  EXPECT_EQ(BuildRegionTriangles(&v, &idx, low.data(), 2, 0, 1.0f), 0);
  EXPECT_EQ(BuildRegionTriangles(&v, &idx, nullptr, 3, 0, 1.0f), 0);
  // None of the three refusals appended a vertex.
  EXPECT_EQ(v.GetSize(), 0);

  // Indices are 16 bits: a region that would need index 65536 is refused whole.
  v.SetSize(65534);
  // A refusal appends nothing, so the vertex count below stays at 65534 and no index is written.
  EXPECT_EQ(BuildRegionTriangles(&v, &idx, kTriangle.data(), 3, 0, 1.0f), 0);
  EXPECT_EQ(v.GetSize(), 65534);
  EXPECT_EQ(idx.GetSize(), 0);
  v.SetSize(65533);
  // With 65533 vertices present, the three new ones take indices 65533 to 65535, the largest value
  // that fits in 16 bits.
  EXPECT_EQ(BuildRegionTriangles(&v, &idx, kTriangle.data(), 3, 0, 1.0f), 3);
  EXPECT_EQ(idx[2], 65535);
}

TEST(RegionTriangles, ConcaveOutlineKeepsItsArea) {
  // An L shape: 3 x 1 plus 1 x 2 of 100-unit cells.
  const std::vector<_VPointS3> l = {{0, 0, 9}, {300, 0, 9}, {300, 100, 9}, {100, 100, 9}, {100, 300, 9}, {0, 300, 9}};
  CVArray<_VPointS3> v;
  CVArray<unsigned short> idx;
  ASSERT_GT(BuildRegionTriangles(&v, &idx, l.data(), 6, 0, 1.0f), 0);
  double area = 0;
  for (int i = 0; i + 2 < idx.GetSize(); i += 3) {
    const _VPointS3 &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
    // Half the absolute cross product is each triangle's area; the sum equals 300·100 + 100·200 =
    // 50000 only if the triangles cover the L exactly, neither filling the notch nor overlapping.
    area += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
  }
  EXPECT_DOUBLE_EQ(area, 50000);
}

TEST(RegionWalls, TileBorderEdgesAreSkipped) {
  // Edge 0-1 lies on x = 0; the top edge from (0, 1024) to (300, 1024) on y = 1024.
  const std::vector<_VPointS3> square = {{0, 100, 20}, {0, 400, 20}, {300, 400, 20}, {300, 100, 20}};
  CVArray<_VPointS3> v;
  CVArray<unsigned int> col;
  // The edge (0,100)-(0,400) lies on x = 0 and is dropped, which leaves three walls of six
  // vertices each: 18.
  EXPECT_EQ(BuildRegionWalls(&v, &col, square.data(), 4, 0x80FFFFFFu, 0, 1.0f), 18);
  EXPECT_EQ(v.GetSize(), 18);
  EXPECT_EQ(col.GetSize(), 18);
  // First wall: (0,400) to (300,400), bottom, bottom, top, top, top, bottom.
  const _VPointS3 expect[6] = {{0, 400, 0}, {300, 400, 0}, {0, 400, 20}, {300, 400, 20}, {0, 400, 20}, {300, 400, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].x, expect[i].x);
    EXPECT_EQ(v[i].y, expect[i].y);
    EXPECT_EQ(v[i].z, expect[i].z);
  }

  const std::vector<_VPointS3> top = {{0, 1024, 20}, {300, 1024, 20}, {300, 700, 20}};
  CVArray<_VPointS3> v2;
  CVArray<unsigned int> col2;
  // Only the edge along y = 1024 is dropped; two walls of six vertices remain, and a colour of 0
  // is accepted.
  EXPECT_EQ(BuildRegionWalls(&v2, &col2, top.data(), 3, 0, 0, 1.0f), 12);
}

TEST(RegionWalls, GreyFollowsDirectionAndAlphaStays) {
  struct Case {
    _VPointS3 a, b;
    unsigned int grey;
  } cases[] = {
      {{0, 0, 10}, {18817, 10864, 10}, 225},  // 30 degrees to within 1e-9
      {{300, 100, 10}, {250, 187, 10}, 180},  // 120 degrees
      {{100, 100, 10}, {200, 100, 10}, 194},  // 0 degrees: 225 cos 30
  };
  for (const Case& c : cases) {
    const std::vector<_VPointS3> ring = {c.a, c.b, {500, 900, 10}};
    CVArray<_VPointS3> v;
    CVArray<unsigned int> col;
    ASSERT_GT(BuildRegionWalls(&v, &col, ring.data(), 3, 0x7F123456u, 0, 1.0f), 0);
    // The input's RGB 0x123456 never shows; only its alpha byte 0x7F survives, and the grey is
    // written into all three colour bytes.
    EXPECT_EQ(col[0], 0x7F000000u | c.grey << 16 | c.grey << 8 | c.grey) << "grey " << c.grey;
  }
}

TEST(RegionWalls, HeightsFollowTheFactorAndMinimum) {
  const std::vector<_VPointS3> ring = {{100, 100, 40}, {300, 100, 20}, {200, 300, 40}};
  CVArray<_VPointS3> v;
  CVArray<unsigned int> col;
  // A minimum of 50 lies above every vertex height, so no wall is built.
  EXPECT_EQ(BuildRegionWalls(&v, &col, ring.data(), 3, 0, 50, 1.0f), 0);
  EXPECT_EQ(BuildRegionWalls(&v, &col, ring.data(), 3, 0, 40, 0.5f), 18);
  // The first wall's two top vertices are scaled by 0.5, so 40 becomes 20 and 20 becomes 10, while
  // the bottoms stay at 0.
  EXPECT_EQ(v[2].z, 20);
  EXPECT_EQ(v[3].z, 10);
}

}  // namespace
}  // namespace _zerva_framework
