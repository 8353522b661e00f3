/*
 * Checks the saturating conversions: SaturateCast truncates toward zero and clamps to the target
 * type's limits, with NaN giving 0; SaturateRound rounds halves away from zero before clamping;
 * and WrapAdd32 and WrapMul32 wrap modulo 2^32.
 */
#include "engine/vi/vos/VSaturate.h"

#include <gtest/gtest.h>

#include <limits>

using namespace _zerva_vi;

TEST(Saturate, FloatToIntClampsAndTruncates) {
  struct Case { double in; int32_t out; } cases[] = {
      {0.0, 0},         {1.9, 1},          {-1.9, -1},
      {1e20, INT32_MAX}, {-1e20, INT32_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), INT32_MAX},
      {2147483647.0, INT32_MAX}, {-2147483648.0, INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(SaturateCast<int32_t>(c.in), c.out) << c.in;
  EXPECT_EQ(SaturateCast<uint16_t>(-3.0), 0);
  EXPECT_EQ(SaturateCast<uint16_t>(70000.0), 65535);
  EXPECT_EQ(SaturateCast<int64_t>(1e30), INT64_MAX);
}

TEST(Saturate, RoundAndWrap) {
  EXPECT_EQ(SaturateRound(2.5), 3);
  EXPECT_EQ(SaturateRound(-2.5), -3);
  EXPECT_EQ(SaturateRound(1e12), INT32_MAX);
  // 0x10000 times 0x10000 is 2^32, and the low 32 bits of that are all zero.
  EXPECT_EQ(WrapMul32(0x10000, 0x10000), 0);
  EXPECT_EQ(WrapAdd32(INT32_MAX, 1), INT32_MIN);
}
