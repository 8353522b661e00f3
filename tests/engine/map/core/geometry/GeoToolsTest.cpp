/*
 * Checks three geometry helpers against worked cases and random properties. The first is the
 * simplifier, which thins packed 16- or 32-bit point records in place. The second is the hit
 * tester for points and rectangles against polygons, and the third is a pair of sorters, one of
 * which takes a context pointer. Pack lays points into a byte buffer, Thin hands the buffer to the
 * simplifier, which rewrites the byte size and the count, and Unpack reads back that many records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/map/core/geometry/GeoHitTester.h"
#include "engine/map/core/geometry/GeoSimplifier.h"
#include "engine/map/core/geometry/QSorter.h"

namespace _zerva_framework {
namespace {

using _zerva_vi::_VPoint;
using _zerva_vi::CVBuffer;

// Packs points as records of `Coord` with `fields` values (2 or 3) each.
template <class Coord>
std::vector<unsigned char> Pack(const std::vector<std::vector<int>>& pts, int fields) {
  std::vector<unsigned char> out;
  for (const auto& p : pts) {
    for (int f = 0; f < fields; ++f) {
      // Values go in host byte order and are truncated to Coord, so a 16-bit three-field record
      // takes 6 bytes.
      const Coord c = static_cast<Coord>(p[f]);
      const auto* b = reinterpret_cast<const unsigned char*>(&c);
      out.insert(out.end(), b, b + sizeof(c));
    }
  }
  return out;
}

template <class Coord>
std::vector<std::vector<int>> Unpack(const std::vector<unsigned char>& bytes, unsigned n, int fields) {
  std::vector<std::vector<int>> out(n, std::vector<int>(fields));
  for (unsigned i = 0; i < n; ++i)
    for (int f = 0; f < fields; ++f) {
      Coord c;
      // Record i, field f starts at byte (i * fields + f) * sizeof(Coord): with 32-bit values and
      // 3 fields, record 2's third field is at byte 32. memcpy avoids unaligned reads.
      std::memcpy(&c, bytes.data() + (i * fields + f) * sizeof(Coord), sizeof(c));
      out[i][f] = c;
    }
  return out;
}

struct Simplified {
  int result;
  std::vector<std::vector<int>> points;
  unsigned int bytes;
};

// No field count is passed, so the layout can only come from bytes and count: 36 bytes for 3 wide
// points means three fields. Only the first `count` records are read back after the call.
Simplified Thin(bool wide, int fields, const std::vector<std::vector<int>>& pts, int tolerance) {
  CGeoSimplifier s;
  CVBuffer scratch;
  std::vector<unsigned char> buf = wide ? Pack<int32_t>(pts, fields) : Pack<int16_t>(pts, fields);
  unsigned int bytes = static_cast<unsigned int>(buf.size());
  unsigned short count = static_cast<unsigned short>(pts.size());
  const int r = wide ? s.SimplifyPoints32(buf.data(), &bytes, &count, tolerance, &scratch)
                     : s.SimplifyPoints16(buf.data(), &bytes, &count, tolerance, &scratch);
  return {r, wide ? Unpack<int32_t>(buf, count, fields) : Unpack<int16_t>(buf, count, fields), bytes};
}

// Each expected value is the squared distance to the nearest point of AB: (-3,4) lies before A, so
// it measures to A, giving 9 + 16 = 25. The last two rows need more than 32 bits, as 50000 squared
// and the 4e9 span between ±2e9 show.
TEST(GeoSimplifier, SegmentDistanceTable) {
  CGeoSimplifier s;
  struct Case {
    int px, py, ax, ay, bx, by;
    double d2;
  } cases[] = {
      {5, 3, 0, 0, 10, 0, 9},                // beside the segment
      {-3, 4, 0, 0, 10, 0, 25},              // before A
      {13, 4, 0, 0, 10, 0, 25},              // after B
      {3, 4, 0, 0, 0, 0, 25},                // A = B
      {50000, 50000, 0, 0, 100000, 0, 2.5e9},  // squares beyond 32 bits
      {0, 0, -2000000000, 1, 2000000000, 1, 1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(s.GetSegmentDistance2(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.d2);
}

TEST(GeoSimplifier, AllRecordKindsThinCollinearPoints) {
  for (bool wide : {false, true}) {
    for (int fields : {2, 3}) {
      const Simplified r = Thin(wide, fields, {{0, 0, 7}, {5, 0, 8}, {10, 0, 9}}, 1);
      // The middle point lies on the segment, so it is dropped and 1 comes back. Two records
      // remain, e.g. 2 × 3 × 4 = 24 bytes for wide records with three fields.
      EXPECT_EQ(r.result, 1);
      ASSERT_EQ(r.points.size(), 2u);
      EXPECT_EQ(r.bytes, 2u * fields * (wide ? 4 : 2));
      EXPECT_EQ(r.points[1][0], 10);
      if (fields == 3) {
        EXPECT_EQ(r.points[1][2], 9);  // heights travel with their points
      }

      // A point 2 units off has squared distance 4: it stays at tolerance 4
      // and nothing changes.
      const Simplified kept = Thin(wide, fields, {{0, 0, 1}, {5, 2, 2}, {10, 0, 3}}, 4);
      EXPECT_EQ(kept.result, 0);
      ASSERT_EQ(kept.points.size(), 3u);
      EXPECT_EQ(kept.points[1][1], 2);
    }
  }
}

TEST(GeoSimplifier, RefusesWhatItCannotRead) {
  CGeoSimplifier s;
  CVBuffer scratch;
  std::vector<unsigned char> buf = Pack<int32_t>({{0, 0}, {5, 0}, {10, 0}}, 2);
  unsigned short count = 3;
  unsigned int bytes = static_cast<unsigned int>(buf.size());
  // A zero tolerance, a null buffer and a null scratch buffer each give 0.
  EXPECT_EQ(s.SimplifyPoints32(buf.data(), &bytes, &count, 0, &scratch), 0);
  EXPECT_EQ(s.SimplifyPoints32(nullptr, &bytes, &count, 1, &scratch), 0);
  EXPECT_EQ(s.SimplifyPoints32(buf.data(), &bytes, &count, 1, nullptr), 0);
  // A byte size too small for the records is refused instead of read past.
  unsigned int shortBytes = 20;
  // Three two-field 32-bit records need 24 bytes. The count is checked afterwards to show that a
  // refused call leaves it as it was.
  count = 3;
  EXPECT_EQ(s.SimplifyPoints32(buf.data(), &shortBytes, &count, 1, &scratch), 0);
  EXPECT_EQ(count, 3);
  unsigned short two = 2;
  // Two points are just the kept ends, so there is nothing to thin.
  EXPECT_EQ(s.SimplifyPoints32(buf.data(), &bytes, &two, 1, &scratch), 0);
}

double Dist2(const std::vector<int>& p, const std::vector<int>& a, const std::vector<int>& b) {
  return CGeoSimplifier().GetSegmentDistance2(p[0], p[1], a[0], a[1], b[0], b[1]);
}

// Output points are input points in order, the ends stay, and every dropped
// point lies within the tolerance of the segment that replaced it.
TEST(GeoSimplifier, PropertiesOnRandomLines) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 40; ++iter) {
    const bool wide = iter % 2 == 0;  // the third field numbers the points: 32 bits for 65535
    // Iteration 0 is wide and takes 65535 points, the most an unsigned short count holds.
    const int n = iter == 0 ? 65535 : 3 + static_cast<int>(rng() % 400);
    std::uniform_int_distribution<int> step(-40, 40);
    std::vector<std::vector<int>> pts;
    int x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
      // x gains 10 per step on average, so the line mostly heads right. The clamps keep every
      // value inside 16 bits.
      x = std::clamp(x + step(rng) + 10, -32000, 32000);
      y = std::clamp(y + step(rng), -32000, 32000);
      pts.push_back({x, y, i});
    }
    const int tol = 1 + static_cast<int>(rng() % 2000);
    const Simplified r = Thin(wide, 3, pts, tol);
    ASSERT_GE(r.points.size(), 2u);
    EXPECT_EQ(r.points.front(), pts.front());
    EXPECT_EQ(r.points.back(), pts.back());
    for (size_t k = 0; k + 1 < r.points.size(); ++k) {
      // The third field is the input index, so i and j locate the kept neighbours in pts.
      const int i = r.points[k][2], j = r.points[k + 1][2];
      ASSERT_LT(i, j);
      EXPECT_EQ(r.points[k], pts[i]);  // never moved
      // The check is strictly below, matching the kept case where a squared distance equal to the
      // tolerance stays.
      for (int m = i + 1; m < j; ++m) ASSERT_LT(static_cast<int>(Dist2(pts[m], pts[i], pts[j])), tol);
    }
  }
}

// The square cases fix a half-open rule: points on the left and bottom edges count as inside, on
// the right and top as outside. Zero vertices and a null point both give 0.
TEST(GeoHitTester, PointInPolygon) {
  CGeoHitTester h;
  const _VPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // A concave "C": the notch between y 3 and 7 is open on the right.
  const _VPoint c[] = {{0, 0}, {10, 0}, {10, 3}, {4, 3}, {4, 7}, {10, 7}, {10, 10}, {0, 10}};
  struct Case {
    const _VPoint* poly;
    int n;
    _VPoint p;
    int in;
  } cases[] = {
      {square, 4, {5, 5}, 1},   {square, 4, {15, 5}, 0}, {square, 4, {0, 5}, 1},  // left edge inside
      {square, 4, {10, 5}, 0},                                                    // right edge outside
      {square, 4, {5, 10}, 0},                                                    // top edge: the edge is ignored
      {square, 4, {5, 0}, 1},   {c, 8, {2, 5}, 1},       {c, 8, {7, 5}, 0},
      {c, 8, {7, 8}, 1},        {square, 0, {5, 5}, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(h.IsPointInPolygon(&k.p, k.poly, k.n), k.in) << k.p.x << "," << k.p.y;
  EXPECT_EQ(h.IsPointInPolygon(nullptr, square, 4), 0);
}

// As the cases lay them out, the four ints read left, top, right, bottom, so {-5, 5, 5, -5} is the
// square from -5 to 5. The last case uses the full int32 range.
TEST(GeoHitTester, RectAgainstPolygon) {
  CGeoHitTester h;
  const _VPoint big[] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
  const _VPoint small[] = {{1, 1}, {2, 1}, {2, 2}};
  // A diamond crossing the rectangle's middle with no vertex inside it.
  const _VPoint diamond[] = {{50, -30}, {130, 50}, {50, 130}, {-30, 50}};
  // A thin sliver through the rectangle between the sample points.
  const _VPoint sliver[] = {{-10, 1}, {110, 1}, {110, 2}, {-10, 2}};
  struct Case {
    int rect[4];
    const _VPoint* poly;
    int n;
    int hit;
  } cases[] = {
      {{-5, 5, 5, -5}, big, 4, 1},     // corners inside the polygon
      {{0, 10, 10, 0}, small, 3, 1},   // polygon inside the rectangle
      {{0, 100, 100, 0}, diamond, 4, 1},
      {{0, 100, 100, 0}, sliver, 4, 0},  // misses every sample: answered no
      {{200, 300, 300, 200}, big, 4, 0},
      {{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, small, 3, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(h.IsRectIntersectPolygon(c.rect, c.poly, c.n), c.hit);
  EXPECT_EQ(h.IsRectIntersectPolygon(nullptr, big, 4), 0);
}

// Compares instead of subtracting, so keys near the int limits cannot overflow.
int CompareInt(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}

// The payload is filled from the key, so a partly moved record would no longer match its key.
struct Record {
  int key;
  char payload[8];
};

// The context points at a sign, and -1 reverses the order.
int CompareRecordCtx(const void* a, const void* b, void* ctx) {
  const int sign = *static_cast<int*>(ctx);
  const int x = static_cast<const Record*>(a)->key, y = static_cast<const Record*>(b)->key;
  return sign * (x < y ? -1 : x > y);
}

TEST(QSorter, SortsLikeTheStandardSort) {
  std::mt19937 rng(2);
  // Sizes run from empty up to 5000, and range 3 gives long runs of equal keys.
  for (unsigned n : {0u, 1u, 2u, 8u, 9u, 10u, 33u, 200u, 5000u}) {
    for (int range : {3, 1000000}) {
      std::vector<int> v(n);
      for (int& x : v) x = static_cast<int>(rng() % range);
      std::vector<int> expect = v;
      std::sort(expect.begin(), expect.end());
      CZVBTQSorter().QSort(v.data(), n, sizeof(int), CompareInt);
      EXPECT_EQ(v, expect) << n;

      // Wider elements with a context that reverses the order.
      std::vector<Record> r(n);
      for (unsigned i = 0; i < n; ++i) {
        r[i].key = static_cast<int>(rng() % range);
        std::memset(r[i].payload, r[i].key & 0x7F, sizeof(r[i].payload));
      }
      int descending = -1;
      CZVMTQSorter().QSort(r.data(), n, sizeof(Record), &descending, CompareRecordCtx);
      for (unsigned i = 0; i < n; ++i) {
        if (i) {
          EXPECT_GE(r[i - 1].key, r[i].key);
        }
        EXPECT_EQ(r[i].payload[7], static_cast<char>(r[i].key & 0x7F));  // moved whole
      }
    }
  }
  // Already sorted and reversed input of the larger sizes.
  std::vector<int> up(100000), down(100000);
  for (int i = 0; i < 100000; ++i) up[i] = i, down[i] = 100000 - i;
  CZVBTQSorter().QSort(up.data(), 100000, sizeof(int), CompareInt);
  CZVBTQSorter().QSort(down.data(), 100000, sizeof(int), CompareInt);
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
  EXPECT_TRUE(std::is_sorted(down.begin(), down.end()));
}

struct Label {
  uint16_t key;
  uint16_t GetSortKey() const { return key; }
};

TEST(QSorter, LabelsByDescendingSortKey) {
  Label a{3}, b{7}, c{5};
  const Label* list[] = {&a, &b, &c};
  // The list holds pointers, so the element size is a pointer's and the comparator gets pointers
  // to pointers. Keys come out in descending order.
  CZVBTQSorter().QSort(list, 3, sizeof(list[0]), CompareGeoObjSortKey<Label>);
  EXPECT_EQ(list[0]->key, 7);
  EXPECT_EQ(list[1]->key, 5);
  EXPECT_EQ(list[2]->key, 3);
  const Label* none = nullptr;
  // A null label or a null slot pointer compares as 0.
  EXPECT_EQ(CompareGeoObjSortKey<Label>(&none, &list[0]), 0);
  EXPECT_EQ(CompareGeoObjSortKey<Label>(nullptr, &list[0]), 0);
}

}  // namespace
}  // namespace _zerva_framework
