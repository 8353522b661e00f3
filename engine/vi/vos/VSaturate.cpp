/*
 * Rounds half away from zero by adding or subtracting 0.5, then clamps to int32.
 */
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_vi {

int32_t SaturateRound(double v) {
  return SaturateCast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

}  // namespace _zerva_vi
