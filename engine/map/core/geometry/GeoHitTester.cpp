/*
 * Tests points and rectangles against polygons given as vertex arrays with an implied closing
 * edge. The rectangle test is built only from point-in-polygon calls: first the corners, then
 * polygon vertices inside the rectangle, then sample points.
 */
#include "engine/map/core/geometry/GeoHitTester.h"

#include <cstdint>

namespace _zerva_framework {

using _zerva_vi::_VPoint;

int CGeoHitTester::IsPointInPolygon(const _VPoint* p, const _VPoint* polygon, int count) const {
  if (p == nullptr || polygon == nullptr || count < 1) return 0;
  const double px = p->x, py = p->y;
  int crossings = 0;
  for (int i = 0; i < count; ++i) {
    const _VPoint& a = polygon[i];
    const _VPoint& b = polygon[(i + 1) % count];
    if (a.y == b.y) continue;
    const int lo = a.y < b.y ? a.y : b.y;
    const int hi = a.y < b.y ? b.y : a.y;
    // Half-open in y, so a vertex exactly at the point's height is counted for only one of its two
    // edges.
    if (!(lo <= p->y && p->y < hi)) continue;
    const double x = (py - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y) + a.x;
    if (x > px) ++crossings;
  }
  // Odd crossings to the right mean inside: in the square 0..10, p = (5, 5) crosses only the edge
  // at x = 10.
  return crossings & 1;
}

int CGeoHitTester::IsRectIntersectPolygon(const int rect[4], const _VPoint* polygon, int count) const {
  if (rect == nullptr || polygon == nullptr) return 0;
  const int64_t l = rect[0], t = rect[1], r = rect[2], b = rect[3];
  auto inside = [&](int64_t x, int64_t y) {
    const _VPoint q{static_cast<int>(x), static_cast<int>(y)};
    return IsPointInPolygon(&q, polygon, count) != 0;
  };
  if (inside(l, b) || inside(l, t) || inside(r, t) || inside(r, b)) return 1;
  for (int i = 0; i < count; ++i) {
    const int64_t x = polygon[i].x, y = polygon[i].y;
    if (l <= x && x <= r && b <= y && y <= t) return 1;
  }
  // Widths in 64 bits: a rectangle spanning the whole int range overflows 32.
  const int64_t w = r - l, h = t - b;
  // Example: w = 80 puts the quarter points 20 in from each side, with samples 10 to either side
  // of each.
  const int64_t ex = w >> 3, ey = h >> 3, qx = w >> 2, qy = h >> 2;
  auto around = [&](int64_t cx, int64_t cy) {
    return inside(cx, cy) || inside(cx - ex, cy - ey) || inside(cx - ex, cy + ey) || inside(cx + ex, cy + ey) ||
           inside(cx + ex, cy - ey);
  };
  if (around(l + (w >> 1), b + (h >> 1))) return 1;
  if (around(l + qx, b + qy) || around(l + qx, t - qy) || around(r - qx, t - qy) || around(r - qx, b + qy)) return 1;
  return 0;
}

}  // namespace _zerva_framework
