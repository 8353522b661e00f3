#include "engine/map/core/ZMTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

void ExpectRect(const ZMRect& want, const ZMRect& got) {
  EXPECT_EQ(want.left, got.left);
  EXPECT_EQ(want.right, got.right);
  EXPECT_EQ(want.top, got.top);
  EXPECT_EQ(want.bottom, got.bottom);
}

TEST(ZMTypes, MakeKeepsTheFieldOrder) {
  const ZMPoint p = ZMPointMake(1.5, -2.25);
  EXPECT_EQ(1.5, p.x);
  EXPECT_EQ(-2.25, p.y);
  // left, right, top, bottom: not the engine rectangle's left, top, right, bottom.
  const ZMRect r = ZMRectMake(1, 2, 3, 4);
  ExpectRect(ZMRect{1, 2, 3, 4}, r);
  EXPECT_EQ(2, reinterpret_cast<const int64_t*>(&r)[1]);
}

TEST(ZMTypes, QuadrangleBoundTruncatesTowardZero) {
  struct Case {
    ZMQuadrangle q;
    ZMRect want;
  } cases[] = {
      // Map orientation: top is the largest y.
      {{{0, 10}, {0, 0}, {5, 0}, {5, 10}}, {0, 5, 10, 0}},
      // -2.7 truncates to -2 (not down to -3); 5.9 to 5.
      {{{-2.7, 1.9}, {-1, -3.6}, {5.9, 0}, {3, 2.5}}, {-2, 5, 2, -3}},
      // Corner order does not matter; map units far beyond 32 bits.
      {{{3e10, -1e10}, {-3e10, 1e10}, {0, 0}, {1, 1}}, {-30000000000LL, 30000000000LL, 10000000000LL, -10000000000LL}},
  };
  for (const Case& c : cases) ExpectRect(c.want, ZMQuadrangleGetBoundRect(&c.q));
}

TEST(ZMTypes, QuadrangleBoundOfBadInput) {
  ExpectRect(ZMRect{0, 0, 0, 0}, ZMQuadrangleGetBoundRect(nullptr));
  const double inf = std::numeric_limits<double>::infinity();
  const ZMQuadrangle q{{std::nan(""), 0}, {0, inf}, {-inf, 0}, {1, 1}};
  const ZMRect r = ZMQuadrangleGetBoundRect(&q);  // no undefined conversion
  EXPECT_EQ(std::numeric_limits<int64_t>::min(), r.left);
  EXPECT_EQ(std::numeric_limits<int64_t>::max(), r.top);
  EXPECT_EQ(1, r.right);
}

}  // namespace
