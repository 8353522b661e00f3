/*
 * Tests GridDrawObj's four band builders, plain and textured, each in strip and indexed form. Each
 * builder turns a polyline and a half-width into road vertices, two texture coordinates per vertex
 * and, in indexed form, triangle indices. The helpers copy those arrays into plain vectors and
 * compare them within 1e-4. The cases cover straight bands with and without caps, indices that
 * carry on from earlier calls, miter and bevel joins, texture coordinates that run along the line,
 * and inputs that add nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/engine/map/layers/GridTestSupport.h"

using namespace grid_test;
using _zerva_vi::_VPointS3;

namespace {

struct XY {
  float x, y;
};

// Drops z, since every case lies flat.
std::vector<XY> Vertices(const GridDrawObj& o) {
  std::vector<XY> v;
  for (int i = 0; i < o.m_roadVertices.GetSize(); ++i) v.push_back({o.m_roadVertices[i].x, o.m_roadVertices[i].y});
  return v;
}
// Pairs the flat coordinate array two at a time, giving one (u, v) per road vertex.
std::vector<XY> Coords(const GridDrawObj& o) {
  std::vector<XY> v;
  for (int i = 0; i + 1 < o.m_roadTexCoords.GetSize(); i += 2) v.push_back({o.m_roadTexCoords[i], o.m_roadTexCoords[i + 1]});
  return v;
}
// Copies the whole road index array; it stays empty for strip forms.
std::vector<int> Indices(const GridDrawObj& o) {
  return std::vector<int>(o.m_roadIndices.GetData(), o.m_roadIndices.GetData() + o.m_roadIndices.GetSize());
}

// Sizes are asserted first, so a short array stops the comparison before any indexing.
void ExpectNear(const std::vector<XY>& want, const std::vector<XY>& got, const char* what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(want[i].x, got[i].x, 1e-4) << what << " " << i;
    EXPECT_NEAR(want[i].y, got[i].y, 1e-4) << what << " " << i;
  }
}

// Selects which of the four builders Add calls.
enum Kind { kPlainStrip, kPlainIndexed, kTexStrip, kTexIndexed };

// Caps apply only to the plain builders and tex only to the textured ones. The textured builders
// take the texture length before the half-width.
void Add(GridDrawObj& o, Kind kind, const std::vector<_VPointS3>& p, float h, bool caps = false, float tex = 100) {
  switch (kind) {
    case kPlainStrip: o.AddLineStrip(p.data(), int(p.size()), h, caps); break;
    case kPlainIndexed: o.AddLineTriangles(p.data(), int(p.size()), h, caps); break;
    case kTexStrip: o.AddTexturedLineStrip(p.data(), int(p.size()), tex, h); break;
    case kTexIndexed: o.AddTexturedLineTriangles(p.data(), int(p.size()), tex, h); break;
  }
}

const std::vector<_VPointS3> kEast = {{0, 0, 0}, {10, 0, 0}};

}  // namespace

TEST(GridStrips, StraightBandsWithAndWithoutCaps) {
  struct Case {
    const char* name;
    Kind kind;
    bool caps;
    std::vector<XY> vertices;
    std::vector<XY> coords;
    std::vector<int> indices;
  };
  // With half-width 2 the band spans y = -2 to 2. Strip forms repeat the first and last vertex,
  // which joins separate strips into one. Caps add a square end reaching h past each end, with v =
  // 1 where the body has v = 0.5.
  const Case cases[] = {
      {"strip", kPlainStrip, false,
       {{0, -2}, {0, -2}, {0, 2}, {10, -2}, {10, 2}, {10, 2}},
       {{0, .5}, {0, .5}, {1, .5}, {0, .5}, {1, .5}, {0, .5}},
       {}},
      {"indexed", kPlainIndexed, false,
       {{0, -2}, {0, 2}, {10, -2}, {10, 2}},
       {{0, .5}, {1, .5}, {0, .5}, {1, .5}},
       {1, 0, 2, 1, 2, 3}},
      {"strip, caps", kPlainStrip, true,
       {{-2, -2}, {-2, -2}, {-2, 2}, {0, -2}, {0, 2}, {10, -2}, {10, 2}, {12, -2}, {12, 2}, {12, 2}},
       {{0, 1}, {0, 1}, {1, 1}, {0, .5}, {1, .5}, {0, .5}, {1, .5}, {0, 1}, {1, 1}, {0, 1}},
       {}},
      {"indexed, caps", kPlainIndexed, true,
       {{-2, -2}, {-2, 2}, {0, -2}, {0, 2}, {10, -2}, {10, 2}, {12, -2}, {12, 2}},
       {{0, 1}, {1, 1}, {0, .5}, {1, .5}, {0, .5}, {1, .5}, {0, 1}, {1, 1}},
       {1, 0, 2, 1, 2, 3, 3, 2, 4, 3, 4, 5, 5, 4, 6, 5, 6, 7}},
  };
  // A fresh object per case, so indices always start from 0.
  for (const Case& c : cases) {
    GridDrawObj o;
    Add(o, c.kind, kEast, 2, c.caps);
    ExpectNear(c.vertices, Vertices(o), c.name);
    ExpectNear(c.coords, Coords(o), c.name);
    EXPECT_EQ(c.indices, Indices(o)) << c.name;
  }
}

// The second band's indices are offset by the four vertices the first band left in the array.
TEST(GridStrips, IndicesFollowWhatTheArrayAlreadyHolds) {
  GridDrawObj o;
  Add(o, kPlainIndexed, kEast, 2);
  Add(o, kPlainIndexed, kEast, 2);
  EXPECT_EQ((std::vector<int>{1, 0, 2, 1, 2, 3, 5, 4, 6, 5, 6, 7}), Indices(o));
}

TEST(GridStrips, JoinsAreMitersAtRightAnglesAndBevelsWhenSharperOrDegenerate) {
  {
    GridDrawObj o;  // east, then north: one pair at h x sqrt 2 from the corner
    Add(o, kPlainIndexed, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, 2);
    ExpectNear({{0, -2}, {0, 2}, {12, -2}, {8, 2}, {12, 10}, {8, 10}}, Vertices(o), "miter");
    EXPECT_EQ(12u, Indices(o).size());
  }
  {
    GridDrawObj o;  // east, then back west-north-west: two pairs at the corner
    Add(o, kPlainIndexed, {{0, 0, 0}, {10, 0, 0}, {0, 3, 0}}, 2);
    const std::vector<XY> v = Vertices(o);
    ASSERT_EQ(8u, v.size());
    ExpectNear({{10, -2}, {10, 2}}, {v[2], v[3]}, "bevel, previous normal");
    const float l = std::sqrt(109.0f);
    // The next segment runs (-10, 3) over length sqrt 109; its normal scaled to h = 2 is (6,
    // 20)/sqrt 109, taken from the corner on both sides.
    ExpectNear({{10 + 6 / l, 20 / l}, {10 - 6 / l, -20 / l}}, {v[4], v[5]}, "bevel, next normal");
  }
  for (Kind kind : {kPlainStrip, kPlainIndexed, kTexStrip, kTexIndexed}) {
    GridDrawObj o;  // a repeated point: bevels, nothing that is not a number
    // Caps are passed to every builder, but only the plain ones use them.
    Add(o, kind, {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {20, 0, 0}}, 2, true);
    const bool strip = kind == kPlainStrip || kind == kTexStrip;
    const bool capped = kind == kPlainStrip || kind == kPlainIndexed;
    // Four points give 12 vertices: one pair at each end and two pairs at each inner point, since
    // the repeated point bevels. Strip forms add two repeats and plain forms add four cap
    // vertices.
    EXPECT_EQ(12 + (strip ? 2 : 0) + (capped ? 4 : 0), o.m_roadVertices.GetSize()) << kind;
    EXPECT_EQ("", CheckInvariants(o, kind == kPlainStrip || kind == kTexStrip)) << kind;
  }
}

TEST(GridStrips, TexturedBandsRunTheTextureAlongTheLine) {
  struct Case {
    int length;
    float lastV;
  };
  // R = 2.5 keeps its half; R = 2.4 stops at row 2.
  for (const Case& c : {Case{250, 2.5f}, Case{240, 2.0f}}) {
    // Strip and indexed forms must agree on the coordinates of the shared vertices.
    GridDrawObj strip, indexed;
    const std::vector<_VPointS3> line = {{0, 0, 0}, {short(c.length), 0, 0}};
    Add(strip, kTexStrip, line, 2);
    Add(indexed, kTexIndexed, line, 2);
    const std::vector<XY> s = Coords(strip);
    ExpectNear({{0, 0}, {0, 0}, {1, 0}, {0, c.lastV}, {1, c.lastV}, {0, c.lastV}}, s, "strip");
    ExpectNear({{0, 0}, {1, 0}, {0, c.lastV}, {1, c.lastV}}, Coords(indexed), "indexed");
  }
  GridDrawObj bent;  // inner points: two pairs at the running distance
  Add(bent, kTexIndexed, {{0, 0, 0}, {100, 0, 0}, {100, 150, 0}}, 2);
  // The corner is at running distance 100, so both of its pairs get v = 1; the end is at 250, so
  // it gets 2.5.
  ExpectNear({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 2.5}, {1, 2.5}}, Coords(bent), "bent");

  GridDrawObj diagonal;  // the normal keeps length h on a short diagonal
  Add(diagonal, kTexIndexed, {{0, 0, 0}, {1, 1, 0}}, 2);
  const std::vector<XY> v = Vertices(diagonal);
  ASSERT_EQ(4u, v.size());
  // The first vertex's offset from the origin keeps length 2, the half-width, even though the
  // segment is only sqrt 2 long.
  EXPECT_NEAR(2.0f, std::hypot(v[0].x, v[0].y), 1e-5);
}

// A null point array, a single point, a texture length of 0 and a NaN half-width each add no
// vertices and no coordinates.
TEST(GridStrips, TooFewPointsOrUnusableSizesAddNothing) {
  GridDrawObj o;
  const std::vector<_VPointS3> one = {{5, 5, 0}};
  o.AddLineStrip(nullptr, 2, 2, true);
  o.AddLineTriangles(one.data(), 1, 2, true);
  o.AddTexturedLineStrip(one.data(), 1, 100, 2);
  o.AddTexturedLineTriangles(kEast.data(), 2, 0, 2);  // a texture of length 0
  o.AddLineStrip(kEast.data(), 2, std::nanf(""), false);
  EXPECT_EQ(0, o.m_roadVertices.GetSize());
  EXPECT_EQ(0, o.m_roadTexCoords.GetSize());
}
