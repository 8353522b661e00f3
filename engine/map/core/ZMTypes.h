#pragma once
// Public mirrors of the engine's point, rectangle and view quadrangle, as the
// map interface hands them out: doubles for points, 64-bit integers for
// rectangles (left, right, top, bottom in that order; map bounds keep
// top > bottom).
#include <cstdint>

struct ZMPoint {
  double x;
  double y;
};

struct ZMRect {
  int64_t left;
  int64_t right;
  int64_t top;
  int64_t bottom;
};

struct ZMQuadrangle {
  ZMPoint lb;
  ZMPoint lt;
  ZMPoint rt;
  ZMPoint rb;
};

ZMPoint ZMPointMake(double x, double y);
ZMRect ZMRectMake(int64_t left, int64_t right, int64_t top, int64_t bottom);
// Bound of the four corners, each coordinate truncated toward zero: left and
// right the smallest and largest x, top the largest y, bottom the smallest y.
// A null quadrangle gives an all-zero rectangle.
ZMRect ZMQuadrangleGetBoundRect(const ZMQuadrangle* q);
