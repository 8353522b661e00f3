/*
 * Builds the public point and rectangle values and derives the integer bounding rectangle of a
 * quadrangle.
 */
#include "engine/map/core/ZMTypes.h"

#include "engine/vi/vos/VSaturate.h"

ZMPoint ZMPointMake(double x, double y) { return ZMPoint{x, y}; }

ZMRect ZMRectMake(int64_t left, int64_t right, int64_t top, int64_t bottom) {
  return ZMRect{left, right, top, bottom};
}

ZMRect ZMQuadrangleGetBoundRect(const ZMQuadrangle* q) {
  if (!q) return ZMRect{0, 0, 0, 0};
  const ZMPoint corners[4] = {q->lb, q->lt, q->rt, q->rb};
  // Truncating is monotone, so truncating first gives the same bound.
  const auto x0 = _zerva_vi::SaturateCast<int64_t>(corners[0].x);
  const auto y0 = _zerva_vi::SaturateCast<int64_t>(corners[0].y);
  // Starting from the first corner's own values lets the loop revisit that corner without effect.
  // Example: x values 1.9, -0.5, 3.2 and 2.0 truncate to 1, 0, 3 and 2, which gives left 0 and
  // right 3.
  ZMRect r{x0, x0, y0, y0};
  for (const ZMPoint& p : corners) {
    const auto x = _zerva_vi::SaturateCast<int64_t>(p.x);
    const auto y = _zerva_vi::SaturateCast<int64_t>(p.y);
    if (x < r.left) r.left = x;
    if (x > r.right) r.right = x;
    if (y > r.top) r.top = y;
    if (y < r.bottom) r.bottom = y;
  }
  return r;
}
