#pragma once
// Float-to-integer conversion that saturates instead of being undefined.
// The engine's arithmetic was written for a platform where out-of-range
// conversions clamp; this keeps that result without undefined behaviour.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace _zerva_vi {

template <class Int, class Float>
Int SaturateCast(Float v) {
  static_assert(std::is_integral<Int>::value && std::is_floating_point<Float>::value, "");
  if (std::isnan(v)) return 0;
  // Compare in long double so that the bounds of 64-bit types are exact enough.
  const long double x = static_cast<long double>(v);
  if (x <= static_cast<long double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (x >= static_cast<long double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);  // truncates toward zero, as C does
}

// The truncating 32-bit multiply of the original code, without signed overflow.
inline int32_t WrapMul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapAdd32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Rounds half away from zero, saturating.
int32_t SaturateRound(double v);

}  // namespace _zerva_vi
