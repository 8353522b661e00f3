/*
 * Clips lines against a rectangle in the Cohen-Sutherland manner. OutCode marks the borders a
 * point lies beyond, ClipLine moves one outside end at a time onto such a border, and ClipPolyline
 * runs each polyline segment through ClipLine in units of 1/256, so interpolated ends keep eight
 * fraction bits until shifted back.
 */
#include "engine/vi/com/gdi/VClip.h"

#include <cmath>

#include "engine/vi/vos/VSaturate.h"

namespace _zerva_vi {

namespace {

// Bits: 1 left, 2 right, 8 above the top, 4 below the bottom; a corner region gets two bits.
int OutCode(const int rect[4], int x, int y) {
  int code = 0;
  if (x < rect[0])
    code |= 1;
  else if (x > rect[2])
    code |= 2;
  if (y < rect[1])
    code |= 8;
  else if (y > rect[3])
    code |= 4;
  return code;
}

// (b - a) in the 32-bit arithmetic of the engine, as a float.
float Diff(int b, int a) { return static_cast<float>(WrapAdd32(b, static_cast<int32_t>(0u - static_cast<uint32_t>(a)))); }

// a + round(num x mul / den) with the product and quotient in float.
int Interpolate(int a, float num, float mul, float den) {
  return WrapAdd32(a, SaturateCast<int32_t>(std::round(num * mul / den)));
}

}  // namespace

int ClipLine(const int rect[4], const int p1[2], const int p2[2], int out1[2], int out2[2]) {
  int x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
  int c1 = OutCode(rect, x1, y1);
  int c2 = OutCode(rect, x2, y2);
  // Each pass puts one end on a border; rounding can push it a unit outside
  // again, so the passes are bounded.
  for (int pass = 0; pass < 32; ++pass) {
    if ((c1 | c2) == 0) {
      out1[0] = x1;
      out1[1] = y1;
      out2[0] = x2;
      out2[1] = y2;
      return 1;
    }
    // Both ends lie beyond one same border, so no part can cross the rectangle.
    if (c1 & c2) return 0;
    const bool first = c1 != 0;
    const int code = first ? c1 : c2;
    int x, y;
    if (code & 1) {
      x = rect[0];
      // E.g. rect 0,0,100,100 from (-50,50) to (50,150): y = 50 + round(100 x 50 / 100) = 100, so
      // the first end becomes (0,100) with code 0.
      y = Interpolate(y1, Diff(y2, y1), Diff(x, x1), Diff(x2, x1));
    } else if (code & 2) {
      x = rect[2];
      y = Interpolate(y1, Diff(y2, y1), Diff(x, x1), Diff(x2, x1));
    } else if (code & 4) {
      y = rect[3];
      x = Interpolate(x1, Diff(x2, x1), Diff(y, y1), Diff(y2, y1));
    } else {
      y = rect[1];
      x = Interpolate(x1, Diff(x2, x1), Diff(y, y1), Diff(y2, y1));
    }
    if (first) {
      x1 = x;
      y1 = y;
      c1 = OutCode(rect, x1, y1);
    } else {
      x2 = x;
      y2 = y;
      c2 = OutCode(rect, x2, y2);
    }
  }
  return 0;
}

int ClipPolyline(CVRect clip, _VPoint* points, _VPoint* out, int count) {
  if (!points || !out || count <= 0) return 0;
  const int rect[4] = {WrapMul32(clip.left, 256), WrapMul32(clip.top, 256), WrapMul32(clip.right, 256),
                       WrapMul32(clip.bottom, 256)};
  for (int i = 0; i < count; ++i) {
    points[i].x = WrapMul32(points[i].x, 256);
    points[i].y = WrapMul32(points[i].y, 256);
  }
  int n = 0;
  bool visible = false;
  for (int i = 0; i + 1 < count; ++i) {
    const int a[2] = {points[i].x, points[i].y};
    const int b[2] = {points[i + 1].x, points[i + 1].y};
    int ca[2], cb[2];
    if (ClipLine(rect, a, b, ca, cb)) {
      // The shift rounds negative coordinates down, not toward zero.
      out[n++] = _VPoint{ca[0] >> 8, ca[1] >> 8};
      out[n++] = _VPoint{cb[0] >> 8, cb[1] >> 8};
      visible = true;
    } else if (n > 0 && !(out[n - 1].x == -1 && out[n - 1].y == -1)) {
      out[n++] = _VPoint{-1, -1};
    }
  }
  // A separator written after the last visible piece stays in the count.
  return visible ? n : 0;
}

}  // namespace _zerva_vi
