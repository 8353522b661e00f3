/*
 * Checks ClipLine, which clips one segment to a rectangle and moves clipped ends onto its edges
 * with integer rounding. Also checks ClipPolyline, which writes the visible pieces of a point
 * chain into an output buffer, marking each gap between pieces with one (-1, -1) point.
 */
#include "engine/vi/com/gdi/VClip.h"

#include <gtest/gtest.h>

#include <vector>

using namespace _zerva_vi;

// Worked rounding at the left edge x = 0. (-1,0)–(2,1) crosses at y = 1/3, giving 0. (-1,0)–(1,1)
// crosses at 0.5, giving 1. (1,5)–(-1,4) crosses at 4.5, giving 4. (-1,0)–(1,-1) crosses at -0.5,
// above the top, so it is invisible.
TEST(ClipLine, CasesAgainstOneRectangle) {
  const int rect[4] = {0, 0, 10, 10};
  struct {
    const char* name;
    int p1[2], p2[2];
    int visible;
    int o1[2], o2[2];
  } cases[] = {
      {"inside", {1, 2}, {9, 8}, 1, {1, 2}, {9, 8}},
      {"left of it", {-5, 1}, {-1, 9}, 0, {}, {}},
      {"above it", {-5, -1}, {20, -3}, 0, {}, {}},
      {"across", {-5, 5}, {15, 5}, 1, {0, 5}, {10, 5}},
      {"second end out", {5, 5}, {5, 20}, 1, {5, 5}, {5, 10}},
      {"third rounds down", {-1, 0}, {2, 1}, 1, {0, 0}, {2, 1}},
      {"half rounds up", {-1, 0}, {1, 1}, 1, {0, 1}, {1, 1}},
      {"minus half rounds down", {1, 5}, {-1, 4}, 1, {1, 5}, {0, 4}},
      {"past a corner", {-1, 0}, {1, -1}, 0, {}, {}},
      {"through two sides", {-10, 15}, {15, -10}, 1, {0, 5}, {5, 0}},
  };
  for (const auto& c : cases) {
    // Outputs start at 99 and are only compared when the case is visible.
    int o1[2] = {99, 99}, o2[2] = {99, 99};
    ASSERT_EQ(ClipLine(rect, c.p1, c.p2, o1, o2), c.visible) << c.name;
    if (!c.visible) continue;
    EXPECT_EQ(o1[0], c.o1[0]) << c.name;
    EXPECT_EQ(o1[1], c.o1[1]) << c.name;
    EXPECT_EQ(o2[0], c.o2[0]) << c.name;
    EXPECT_EQ(o2[1], c.o2[1]) << c.name;
  }
}

namespace {

std::vector<std::pair<int, int>> Clip(CVRect r, std::vector<_VPoint> pts) {
  // The buffer has room for two points per input point plus two. Unwritten slots hold 7777, and
  // only the n points reported are returned.
  std::vector<_VPoint> out(2 * pts.size() + 2, _VPoint{7777, 7777});
  const int n = ClipPolyline(r, pts.data(), out.data(), static_cast<int>(pts.size()));
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < n; ++i) got.emplace_back(out[i].x, out[i].y);
  return got;
}

using Pts = std::vector<std::pair<int, int>>;

}  // namespace

// In the second chain, (-40,-50)–(50,50) meets y = 0 at x = -40 + 50·0.9 = 5, which gives the
// first point (5,0).
TEST(ClipPolyline, PiecesAreSeparatedByOneBreak) {
  const CVRect r(0, 0, 100, 100);
  // Out through the right side, along it outside, and back in.
  EXPECT_EQ(Clip(r, {{10, 10}, {200, 10}, {200, 90}, {10, 90}}),
            (Pts{{10, 10}, {100, 10}, {-1, -1}, {100, 90}, {10, 90}}));
  // Two invisible segments in a row still give one break; none before the first piece.
  EXPECT_EQ(Clip(r, {{-50, -50}, {-40, -50}, {50, 50}, {200, 50}, {200, 60}, {300, 60}, {50, 60}}),
            (Pts{{5, 0}, {50, 50}, {50, 50}, {100, 50}, {-1, -1}, {100, 60}, {50, 60}}));
  // A chain wholly outside, a single point, and a null buffer with a count of 3 all yield no
  // points.
  EXPECT_EQ(Clip(r, {{-5, -5}, {-5, 200}, {200, 200}}), Pts{});
  EXPECT_EQ(Clip(r, {{5, 5}}), Pts{});
  EXPECT_EQ(ClipPolyline(r, nullptr, nullptr, 3), 0);
}

TEST(ClipPolyline, SubUnitBordersFloorOnTheWayBack) {
  // The crossing lies at y = -0.5: the arithmetic shift gives -1, not 0.
  EXPECT_EQ(Clip(CVRect(-10, -10, 10, 10), {{-20, 0}, {0, -1}}), (Pts{{-10, -1}, {0, -1}}));
}
