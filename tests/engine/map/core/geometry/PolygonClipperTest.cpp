/*
 * Checks the clipper's triangulation and boolean operations by measuring their output rather than
 * its exact shape. Poly builds a CClipPolygon view over its own contours, then PolygonToTriStrip
 * or TriStripClip fills a CClipTriStrip, and Strips frees it through FreeTriStrip on scope exit.
 * Triangles splits the strips, and their summed area is compared with a shoelace or slice-by-slice
 * area. Random samples are checked against the even-odd rule: a point inside must lie in exactly
 * one triangle, and a point outside in none.
 */
#include "engine/map/core/geometry/PolygonClipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace _zerva_framework {
namespace {

using Ring = std::vector<CClipVertex>;

// Owns the arrays behind a CClipPolygon.
struct Poly {
  std::vector<Ring> rings;
  std::vector<int> holes;
  std::vector<CClipVertexList> lists;
  // Points into holes and lists of this same object.
  CClipPolygon p{0, nullptr, nullptr};

  // Appending can move the storage of holes and lists, so the contour views and p are rebuilt
  // after every ring.
  Poly& Add(Ring r, int hole = 0) {
    rings.push_back(std::move(r));
    holes.push_back(hole);
    lists.clear();
    for (auto& ring : rings) lists.push_back({static_cast<int>(ring.size()), ring.data()});
    p = {static_cast<int>(rings.size()), holes.data(), lists.data()};
    return *this;
  }
  const CClipPolygon* get() const { return &p; }
};

// Corners run counterclockwise from bottom-left; Rect(1, 2, 11, 7) is 10 by 5, area 50.
Ring Rect(float l, float b, float r, float t) { return {{l, b}, {r, b}, {r, t}, {l, t}}; }

struct Strips {
  // Freed on scope exit, also when an ASSERT returns early.
  CClipTriStrip s{0, nullptr};
  ~Strips() { FreeTriStrip(&s); }
};

struct Tri {
  double ax, ay, bx, by, cx, cy;
  // Half the absolute cross product, so either winding gives a positive area.
  double Area() const { return std::fabs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2; }
  // A point is inside or on the border unless the three edge cross products have mixed signs. A
  // point on a shared edge therefore counts for both triangles.
  bool Contains(double x, double y) const {
    const double d1 = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    const double d2 = (cx - bx) * (y - by) - (cy - by) * (x - bx);
    const double d3 = (ax - cx) * (y - cy) - (ay - cy) * (x - cx);
    const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
    const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
  }
};

std::vector<Tri> Triangles(const CClipTriStrip& s) {
  std::vector<Tri> out;
  for (int i = 0; i < s.numStrips; ++i) {
    const CClipVertexList& l = s.strips[i];
    // A strip of n vertices gives n − 2 triangles from consecutive triples, so 5 vertices give
    // triples starting at 0, 1 and 2.
    for (int k = 0; k + 2 < l.numVertices; ++k) {
      const CClipVertex* v = l.vertices + k;
      out.push_back({v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y});
    }
  }
  return out;
}

double Area(const CClipTriStrip& s) {
  double a = 0;
  for (const Tri& t : Triangles(s)) a += t.Area();
  return a;
}

double RingArea(const Ring& r) {
  double a = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const CClipVertex& p = r[i];
    const CClipVertex& q = r[(i + 1) % r.size()];
    // The shoelace sum is taken in double, and the absolute value makes the result independent of
    // winding.
    a += double(p.x) * q.y - double(q.x) * p.y;
  }
  return std::fabs(a) / 2;
}

bool InRing(const Ring& r, double x, double y) {
  bool in = false;
  // Casts a ray to the right. The strict comparisons against y make each edge half-open, so a
  // vertex on the ray counts once, and j trails i so the closing edge is included.
  for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    if ((r[i].y > y) != (r[j].y > y) && x < (r[j].x - r[i].x) * (y - r[i].y) / (r[j].y - r[i].y) + r[i].x) in = !in;
  }
  return in;
}

// Every sample point is covered by the triangles exactly as often as the
// even-odd rule puts it inside the polygon (0 or 1 times): no gaps, no overlaps.
void ExpectExactCover(const Poly& poly, const CClipTriStrip& s, std::mt19937& rng, double lo, double hi) {
  const std::vector<Tri> tris = Triangles(s);
  std::uniform_real_distribution<double> d(lo, hi);
  for (int n = 0; n < 400; ++n) {
    // The uneven offsets keep samples off whole-unit edges, where a point would be counted by two
    // triangles.
    const double x = d(rng) + 0.0001, y = d(rng) + 0.0003;
    bool inside = false;
    // Contours are XORed whatever their hole flag.
    for (const Ring& r : poly.rings) inside ^= InRing(r, x, y);
    int covered = 0;
    for (const Tri& t : tris)
      if (t.Area() > 1e-9 && t.Contains(x, y)) ++covered;
    ASSERT_EQ(covered, inside ? 1 : 0) << "at " << x << "," << y;
  }
}

TEST(PolygonClipper, TriangleGivesOneStripOfThreeVertices) {
  Poly p;
  p.Add({{0, 0}, {10, 4}, {3, 9}});
  Strips s;
  PolygonToTriStrip(p.get(), &s.s);
  // A triangle needs no splitting, so one strip holding its three vertices is expected.
  ASSERT_EQ(s.s.numStrips, 1);
  EXPECT_EQ(s.s.strips[0].numVertices, 3);
  EXPECT_NEAR(Area(s.s), RingArea(p.rings[0]), 1e-4);
}

TEST(PolygonClipper, RectangleAndRingAreCoveredExactly) {
  std::mt19937 rng(1);
  Poly rect;
  rect.Add(Rect(1, 2, 11, 7));
  Strips a;
  PolygonToTriStrip(rect.get(), &a.s);
  EXPECT_NEAR(Area(a.s), 50, 1e-6);
  ExpectExactCover(rect, a.s, rng, 0, 12);

  Poly ring;
  // The hole is 3 by 3, leaving 100 − 9 = 91.
  ring.Add(Rect(0, 0, 10, 10)).Add(Rect(3, 3, 6, 6), 1);
  Strips b;
  PolygonToTriStrip(ring.get(), &b.s);
  EXPECT_NEAR(Area(b.s), 100 - 9, 1e-6);
  ExpectExactCover(ring, b.s, rng, -1, 11);
}

TEST(PolygonClipper, DegenerateInputGivesNoStrips) {
  // Each case either encloses no area or holds a NaN, and must give zero strips with a null
  // pointer. A null polygon must give zero strips too.
  const std::vector<Ring> cases = {
      {{0, 0}, {5, 5}},                    // two vertices
      {{0, 3}, {5, 3}, {9, 3}, {2, 3}},    // all on one height
      {{0, 0}, {5, 5}, {10, 10}},          // collinear: no area
      {{0, 0}, {4, 0}, {NAN, 4}, {0, 4}},  // not a number
  };
  for (const Ring& r : cases) {
    Poly p;
    p.Add(r);
    Strips s;
    PolygonToTriStrip(p.get(), &s.s);
    EXPECT_EQ(s.s.numStrips, 0);
    EXPECT_EQ(s.s.strips, nullptr);
  }
  Strips none;
  PolygonToTriStrip(nullptr, &none.s);
  EXPECT_EQ(none.s.numStrips, 0);
}

TEST(PolygonClipper, BooleanOperations) {
  Poly a, b, far;
  // a is 16 and b is 8, and they overlap on x 2 to 4, y 1 to 3, area 4. That gives difference 12,
  // XOR 16 + 8 − 2 × 4 = 16 and union 20; far overlaps nothing.
  a.Add(Rect(0, 0, 4, 4));
  b.Add(Rect(2, 1, 6, 3));
  far.Add(Rect(10, 10, 12, 12));
  struct Case {
    int op;
    const Poly* subject;
    const Poly* clip;
    double area;
  } cases[] = {
      {kClipDifference, &a, &b, 16 - 4},
      {kClipIntersection, &a, &b, 4},
      {kClipXor, &a, &b, 16 + 8 - 8},
      {kClipUnion, &a, &b, 16 + 8 - 4},
      {kClipUnion, &a, &far, 16 + 4},
      {kClipIntersection, &a, &far, 0},
      {kClipDifference, &a, &far, 16},
  };
  for (const Case& c : cases) {
    Strips s;
    TriStripClip(c.op, c.subject->get(), c.clip->get(), &s.s);
    EXPECT_NEAR(Area(s.s), c.area, 1e-6) << "op " << c.op;
  }
}

TEST(PolygonClipper, InputIsLeftAsItWas) {
  Poly p;
  p.Add(Rect(0, 0, 4, 4)).Add({{1, 1}, {2, 3}, {3, 1}}, 1);
  const std::vector<Ring> before = p.rings;
  Strips s;
  PolygonToTriStrip(p.get(), &s.s);
  ASSERT_EQ(p.p.numContours, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(p.p.contours[i].numVertices, static_cast<int>(before[i].size()));
    for (size_t k = 0; k < before[i].size(); ++k) EXPECT_EQ(p.rings[i][k].x, before[i][k].x);
  }
}

// A star-shaped outline with radii in [rmin, rmax] around (cx, cy).
Ring Star(std::mt19937& rng, double cx, double cy, double rmin, double rmax, int n) {
  std::uniform_real_distribution<double> rad(rmin, rmax);
  Ring r;
  for (int i = 0; i < n; ++i) {
    // Angles are evenly spaced and only the radius varies, so before rounding the outline cannot
    // cross itself.
    const double a = 2 * M_PI * i / n;
    const double d = rad(rng);
    // Whole units, as tile outlines are, so that equal heights occur.
    r.push_back({float(std::round(cx + d * std::cos(a))), float(std::round(cy + d * std::sin(a)))});
  }
  return r;
}

TEST(PolygonClipper, StripAreaEqualsAreaOfRandomPolygonsWithHoles) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 60; ++iter) {
    Poly p;
    p.Add(Star(rng, 0, 0, 60, 100, 8 + iter % 40));
    double expected = RingArea(p.rings[0]);
    const int holes = iter % 6;
    for (int h = 0; h < holes; ++h) {
      // Hole centres sit 30 from the origin, a fifth of a turn apart and about 35 from each other.
      // Each hole reaches at most 10 from its centre, so the holes stay apart and inside the
      // outline, whose radius is at least 60.
      const double a = 2 * M_PI * h / 5;
      p.Add(Star(rng, 30 * std::cos(a), 30 * std::sin(a), 4, 10, 3 + h * 2), 1);
      expected -= RingArea(p.rings.back());
    }
    Strips s;
    PolygonToTriStrip(p.get(), &s.s);
    ASSERT_NEAR(Area(s.s), expected, 1e-6 * expected) << "iteration " << iter;
    ExpectExactCover(p, s.s, rng, -100, 100);
  }
}

TEST(PolygonClipper, SelfCrossingOutlineFollowsEvenOdd) {
  std::mt19937 rng(3);
  Poly bowtie;
  // The edges cross at (5,5), leaving two triangles of 25 each under even-odd.
  bowtie.Add({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  Strips s;
  PolygonToTriStrip(bowtie.get(), &s.s);
  EXPECT_NEAR(Area(s.s), 50, 1e-6);
  ExpectExactCover(bowtie, s.s, rng, -1, 11);

  // Two overlapping contours of one polygon cancel where they overlap.
  Poly twice;
  // Each square is 16 and their 2 by 2 overlap is counted by both, so the area is 16 + 16 − 2 × 4
  // = 24.
  twice.Add(Rect(0, 0, 4, 4)).Add(Rect(2, 2, 6, 6));
  Strips t;
  PolygonToTriStrip(twice.get(), &t.s);
  EXPECT_NEAR(Area(t.s), 16 + 16 - 8, 1e-6);
}

// Random self-crossing outlines on a small grid (equal heights, collinear and
// overlapping edges are common) under all four operations: every sample is
// covered exactly when the operation puts it inside.
TEST(PolygonClipper, BooleanOperationsOnRandomGridPolygons) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> coord(0, 12);
  std::uniform_real_distribution<double> sample(-0.5, 12.5);
  auto randomPoly = [&](int contours) {
    Poly p;
    for (int c = 0; c < contours; ++c) {
      Ring r;
      const int n = 3 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) r.push_back({float(coord(rng)), float(coord(rng))});
      p.Add(r);
    }
    return p;
  };
  for (int iter = 0; iter < 200; ++iter) {
    const Poly subject = randomPoly(1 + iter % 2);
    // The clip gets two contours when iter % 3 is 2 and one otherwise, and op takes 0 to 3 in
    // turn.
    const Poly clip = randomPoly(1 + iter % 3 / 2);
    const int op = iter % 4;
    Strips s;
    TriStripClip(op, subject.get(), clip.get(), &s.s);
    const std::vector<Tri> tris = Triangles(s.s);
    for (int n = 0; n < 200; ++n) {
      const double x = sample(rng), y = sample(rng);
      bool a = false, b = false;
      for (const Ring& r : subject.rings) a ^= InRing(r, x, y);
      for (const Ring& r : clip.rings) b ^= InRing(r, x, y);
      // Any value other than difference, intersection and XOR falls through to union.
      const bool expect = op == kClipDifference ? a && !b : op == kClipIntersection ? a && b : op == kClipXor ? a != b : a || b;
      int covered = 0;
      for (const Tri& t : tris)
        if (t.Area() > 1e-9 && t.Contains(x, y)) ++covered;
      ASSERT_EQ(covered, expect ? 1 : 0) << "iteration " << iter << " op " << op << " at " << x << "," << y;
    }
  }
}

bool InResult(int op, bool a, bool b) {
  return op == kClipDifference ? a && !b : op == kClipIntersection ? a && b : op == kClipXor ? a != b : a || b;
}

// The area of an operation's result, integrated slice by slice: between
// neighbouring vertex and crossing heights the inside length is linear, so
// its value halfway times the height is exact.
double ResultArea(const std::vector<Ring>& subject, const std::vector<Ring>& clip, int op) {
  struct Seg {
    double x0, y0, x1, y1;
    int poly;
    // Gives x on the edge at height y. It is called only for y within the edge's span, where y1 >
    // y0.
    double X(double y) const { return x0 + (y - y0) * (x1 - x0) / (y1 - y0); }
  };
  std::vector<Seg> segs;
  for (int poly = 0; poly < 2; ++poly)
    for (const Ring& r : poly == 0 ? subject : clip)
      for (size_t i = 0; i < r.size(); ++i) {
        CClipVertex a = r[i], b = r[(i + 1) % r.size()];
        // Horizontal edges bound no slice and would divide by zero in X, and the rest are stored
        // bottom to top.
        if (a.y == b.y) continue;
        if (a.y > b.y) std::swap(a, b);
        segs.push_back({a.x, a.y, b.x, b.y, poly});
      }
  std::vector<double> ys;
  for (const Seg& e : segs) ys.insert(ys.end(), {e.y0, e.y1});
  for (size_t i = 0; i < segs.size(); ++i)
    for (size_t j = i + 1; j < segs.size(); ++j) {
      const double lo = std::max(segs[i].y0, segs[j].y0), hi = std::min(segs[i].y1, segs[j].y1);
      if (!(lo < hi)) continue;
      // Two edges cross where their x gap changes sign: gaps of −2 and 6 at heights 0 and 8 give 0
      // + 8 × 2 / 8 = 2. Every pair is tried, whether from the same polygon or both.
      const double d0 = segs[i].X(lo) - segs[j].X(lo), d1 = segs[i].X(hi) - segs[j].X(hi);
      if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) ys.push_back(lo + (hi - lo) * d0 / (d0 - d1));
    }
  std::sort(ys.begin(), ys.end());
  double area = 0;
  std::vector<std::pair<double, int>> xs;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    // No edges cross inside a slice, so each inside width is linear in y and its midpoint value
    // times the slice height is exact.
    const double y = (ys[k] + ys[k + 1]) / 2;
    xs.clear();
    for (const Seg& e : segs)
      if (e.y0 < y && y < e.y1) xs.push_back({e.X(y), e.poly});
    std::sort(xs.begin(), xs.end());
    bool in[2] = {false, false};
    for (size_t i = 0; i < xs.size(); ++i) {
      // Walking left to right, the span up to each edge counts when the parity state before
      // toggling lies in the result.
      if (i > 0 && InResult(op, in[0], in[1])) area += (xs[i].first - xs[i - 1].first) * (ys[k + 1] - ys[k]);
      in[xs[i].second] = !in[xs[i].second];
    }
  }
  return area;
}

// A star whose every edge crosses nearly all others (each vertex joined to
// the one almost opposite), radii jittered, coordinates whole or not.
Ring CrossingStar(std::mt19937& rng, double cx, double cy, int n, bool whole) {
  std::uniform_real_distribution<double> rad(30, 50);
  Ring r;
  for (int i = 0; i < n; ++i) {
    // Each vertex takes angle index i × m mod n with m = (n − 1) / 2. n is odd in every call, so m
    // and n share no factor and each index is used once; n = 5 gives 0, 2, 4, 1, 3, a pentagram.
    const double a = 2 * M_PI * (i * ((n - 1) / 2) % n) / n, d = rad(rng);
    double x = cx + d * std::cos(a), y = cy + d * std::sin(a);
    if (whole) x = std::round(x), y = std::round(y);
    r.push_back({float(x), float(y)});
  }
  return r;
}

// Thousands of crossings per outline, many at one height where coordinates
// are whole: every sample is covered exactly when the operation puts it
// inside, and no sliver is lost or doubled.
TEST(PolygonClipper, BooleanOperationsOnSelfCrossingStars) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> sample(-55, 65);
  for (int iter = 0; iter < 48; ++iter) {
    const bool whole = iter % 2 == 0;
    // op changes every two iterations, so each operation meets both whole and fractional
    // coordinates.
    const int op = iter / 2 % 4;
    Poly subject, clip;
    subject.Add(CrossingStar(rng, 0, 0, 5 + 2 * (iter % 13), whole));
    clip.Add(CrossingStar(rng, iter % 3 * 8, iter % 5 * 3, 7 + 2 * (iter % 7), whole));
    // Every sixth iteration adds a second clip contour, which combines with the first by even-odd.
    if (iter % 6 == 5) clip.Add(CrossingStar(rng, 10, 10, 9, whole));
    Strips s;
    TriStripClip(op, subject.get(), clip.get(), &s.s);
    const double expected = ResultArea(subject.rings, clip.rings, op);
    // The 1 + expected term keeps a usable tolerance when the expected area is 0.
    ASSERT_NEAR(Area(s.s), expected, 1e-6 * (1 + expected)) << "iteration " << iter;
    const std::vector<Tri> tris = Triangles(s.s);
    for (int n = 0; n < 200; ++n) {
      const double x = sample(rng), y = sample(rng);
      bool a = false, b = false;
      for (const Ring& r : subject.rings) a ^= InRing(r, x, y);
      for (const Ring& r : clip.rings) b ^= InRing(r, x, y);
      int covered = 0;
      for (const Tri& t : tris)
        if (t.Area() > 1e-9 && t.Contains(x, y)) ++covered;
      ASSERT_EQ(covered, InResult(op, a, b) ? 1 : 0) << "iteration " << iter << " at " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace _zerva_framework
