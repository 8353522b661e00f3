/*
 * Checks Base64Encode on standard short inputs, covering one and two padding signs, high bytes, a
 * null string and a length-given buffer.
 */
#include "engine/vi/com/util/VBase64.h"

#include <gtest/gtest.h>

namespace _zerva_vi {
namespace {

TEST(Base64, StandardVectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
  EXPECT_EQ(Base64Encode(nullptr), "");
  const unsigned char zeros[4] = {0, 0, 0, 1};
  // The length-given overload also encodes zero bytes; four bytes give eight characters with two
  // padding signs.
  EXPECT_EQ(Base64Encode(zeros, 4), "AAAAAQ==");
}

}  // namespace
}  // namespace _zerva_vi
