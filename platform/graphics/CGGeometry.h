/*
 * Plain value types for 2D geometry (points, sizes, rectangles and affine transforms), with maker
 * functions, exact equality, and accessors that read a rectangle as if its size were made
 * non-negative. The min, max and mid accessors all build on CGRectGetMinX/MinY and the absolute
 * width and height, so a rectangle with a negative size gives the same answers as its standardised
 * form.
 */
#pragma once
// Plain geometry values of the 2D drawing layer: points, sizes, rectangles
// and affine transforms, in points unless a caller says pixels.

#include <cmath>

struct CGPoint {
  double x = 0;
  double y = 0;
};

struct CGSize {
  double width = 0;
  double height = 0;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
};

inline CGPoint CGPointMake(double x, double y) { return CGPoint{x, y}; }
inline CGSize CGSizeMake(double w, double h) { return CGSize{w, h}; }
inline CGRect CGRectMake(double x, double y, double w, double h) {
  return CGRect{CGPoint{x, y}, CGSize{w, h}};
}

// Equality compares doubles exactly, with no tolerance, so values reached by different arithmetic
// can compare unequal.
inline bool operator==(const CGPoint& a, const CGPoint& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const CGPoint& a, const CGPoint& b) { return !(a == b); }
inline bool operator==(const CGSize& a, const CGSize& b) {
  return a.width == b.width && a.height == b.height;
}
inline bool operator!=(const CGSize& a, const CGSize& b) { return !(a == b); }
inline bool operator==(const CGRect& a, const CGRect& b) {
  return a.origin == b.origin && a.size == b.size;
}
inline bool operator!=(const CGRect& a, const CGRect& b) { return !(a == b); }

// Rectangles may carry a negative size; these read them the way the phone's
// geometry functions do, on the standardised rectangle.
inline double CGRectGetMinX(const CGRect& r) {
  // Example: origin.x 10 and width -4 give min x 6, width 4 and max x 10.
  return r.size.width < 0 ? r.origin.x + r.size.width : r.origin.x;
}
inline double CGRectGetMinY(const CGRect& r) {
  return r.size.height < 0 ? r.origin.y + r.size.height : r.origin.y;
}
inline double CGRectGetWidth(const CGRect& r) { return std::fabs(r.size.width); }
inline double CGRectGetHeight(const CGRect& r) { return std::fabs(r.size.height); }
inline double CGRectGetMaxX(const CGRect& r) { return CGRectGetMinX(r) + CGRectGetWidth(r); }
inline double CGRectGetMaxY(const CGRect& r) { return CGRectGetMinY(r) + CGRectGetHeight(r); }
inline double CGRectGetMidX(const CGRect& r) { return CGRectGetMinX(r) + CGRectGetWidth(r) / 2; }
inline double CGRectGetMidY(const CGRect& r) { return CGRectGetMinY(r) + CGRectGetHeight(r) / 2; }

// Works on the standardised rectangle, so the result always has its origin at the minimum corner;
// example: (0,0,10,20) inset by 2 and 3 gives (2,3,6,14).
inline CGRect CGRectInset(const CGRect& r, double dx, double dy) {
  return CGRectMake(CGRectGetMinX(r) + dx, CGRectGetMinY(r) + dy, CGRectGetWidth(r) - 2 * dx,
                    CGRectGetHeight(r) - 2 * dy);
}

// x' = a*x + c*y + tx, y' = b*x + d*y + ty
struct CGAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

inline CGAffineTransform CGAffineTransformMake(double a, double b, double c, double d, double tx,
                                               double ty) {
  return CGAffineTransform{a, b, c, d, tx, ty};
}
inline CGPoint CGPointApplyAffineTransform(const CGPoint& p, const CGAffineTransform& t) {
  // Example: with a = d = 2, tx = 5, ty = 0, the point (1,1) maps to (7,2).
  return CGPoint{t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
