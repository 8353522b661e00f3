/*
 * Checks that the global DPI scale reads 0 before any value is set, then keeps whichever value was
 * set last.
 */
#include "engine/map/core/DpiScale.h"

#include <gtest/gtest.h>

using namespace _zerva_framework;

TEST(DpiScale, ZeroUntilSetThenKept) {
  EXPECT_EQ(GetDpiScale(), 0.0f);
  SetDpiScale(2.0f);
  EXPECT_EQ(GetDpiScale(), 2.0f);
  SetDpiScale(3.0f);
  EXPECT_EQ(GetDpiScale(), 3.0f);
}
