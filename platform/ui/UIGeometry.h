#pragma once
// Geometry and colour values of the view layer: affine transform helpers,
// the layer's 3D transform (a 4x4 matrix applied to row vectors, as the
// phone's animation layer keeps it) and colours.

#include <cmath>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"

// ---- affine transforms ----
inline const CGAffineTransform CGAffineTransformIdentity{};

inline CGAffineTransform CGAffineTransformMakeTranslation(double tx, double ty) {
  return CGAffineTransform{1, 0, 0, 1, tx, ty};
}
inline CGAffineTransform CGAffineTransformMakeScale(double sx, double sy) {
  return CGAffineTransform{sx, 0, 0, sy, 0, 0};
}
inline CGAffineTransform CGAffineTransformMakeRotation(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return CGAffineTransform{c, s, -s, c, 0, 0};
}
// t1 first, then t2.
inline CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2) {
  return CGAffineTransform{t1.a * t2.a + t1.b * t2.c,   t1.a * t2.b + t1.b * t2.d,
                           t1.c * t2.a + t1.d * t2.c,   t1.c * t2.b + t1.d * t2.d,
                           t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
inline CGAffineTransform CGAffineTransformTranslate(const CGAffineTransform& t, double tx, double ty) {
  return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
inline CGAffineTransform CGAffineTransformScale(const CGAffineTransform& t, double sx, double sy) {
  return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
inline CGAffineTransform CGAffineTransformRotate(const CGAffineTransform& t, double angle) {
  return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}
// A singular transform comes back unchanged, as on the phone.
inline CGAffineTransform CGAffineTransformInvert(const CGAffineTransform& t) {
  const double det = t.a * t.d - t.b * t.c;
  if (std::fabs(det) < 1e-12) return t;
  return CGAffineTransform{t.d / det,  -t.b / det, -t.c / det, t.a / det,
                           (t.c * t.ty - t.d * t.tx) / det, (t.b * t.tx - t.a * t.ty) / det};
}
inline bool CGAffineTransformIsInvertible(const CGAffineTransform& t) {
  return std::fabs(t.a * t.d - t.b * t.c) >= 1e-12;
}
inline bool CGAffineTransformEqualToTransform(const CGAffineTransform& x, const CGAffineTransform& y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.tx == y.tx && x.ty == y.ty;
}
inline bool CGAffineTransformIsIdentity(const CGAffineTransform& t) {
  return CGAffineTransformEqualToTransform(t, CGAffineTransformIdentity);
}
// The bounding box of the transformed rectangle.
inline CGRect CGRectApplyAffineTransform(const CGRect& r, const CGAffineTransform& t) {
  const CGPoint p[4] = {CGPointApplyAffineTransform({CGRectGetMinX(r), CGRectGetMinY(r)}, t),
                        CGPointApplyAffineTransform({CGRectGetMaxX(r), CGRectGetMinY(r)}, t),
                        CGPointApplyAffineTransform({CGRectGetMinX(r), CGRectGetMaxY(r)}, t),
                        CGPointApplyAffineTransform({CGRectGetMaxX(r), CGRectGetMaxY(r)}, t)};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const CGPoint& q : p) {
    x0 = std::fmin(x0, q.x), x1 = std::fmax(x1, q.x);
    y0 = std::fmin(y0, q.y), y1 = std::fmax(y1, q.y);
  }
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
inline bool CGRectContainsPoint(const CGRect& r, CGPoint p) {
  return p.x >= CGRectGetMinX(r) && p.x < CGRectGetMaxX(r) && p.y >= CGRectGetMinY(r) &&
         p.y < CGRectGetMaxY(r);
}
inline const CGRect CGRectZero{};
inline CGRect CGRectOffset(const CGRect& r, double dx, double dy) {
  return CGRectMake(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

// ---- 3D transforms ----
// Points are row vectors: p' = [x y z 1] * M.
struct CATransform3D {
  double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
  double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
  double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
  double m41 = 0, m42 = 0, m43 = 0, m44 = 1;
};
inline const CATransform3D CATransform3DIdentity{};

// a first, then b.
CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b);
CATransform3D CATransform3DMakeTranslation(double tx, double ty, double tz);
CATransform3D CATransform3DMakeScale(double sx, double sy, double sz);
// About the axis (x, y, z); a zero axis gives the identity.
CATransform3D CATransform3DMakeRotation(double angle, double x, double y, double z);
// Each applies the new step first, then t (as the phone's functions do).
CATransform3D CATransform3DTranslate(const CATransform3D& t, double tx, double ty, double tz);
CATransform3D CATransform3DScale(const CATransform3D& t, double sx, double sy, double sz);
CATransform3D CATransform3DRotate(const CATransform3D& t, double angle, double x, double y, double z);
bool CATransform3DEqualToTransform(const CATransform3D& a, const CATransform3D& b);
bool CATransform3DIsIdentity(const CATransform3D& t);
CATransform3D CATransform3DMakeAffineTransform(const CGAffineTransform& t);
// The part that acts on x and y (z and perspective dropped).
CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t);
// Element by element; what the stand-in's animations interpolate.
CATransform3D CATransform3DInterpolate(const CATransform3D& a, const CATransform3D& b, double f);

// ---- colours ----
// Straight (not premultiplied) components in 0..1. Alpha 0 is the clear
// colour, which stands for "no colour" as well.
struct UIColor : CGColor {
  UIColor() : CGColor{0, 0, 0, 0} {}
  UIColor(double r, double g, double b, double a) : CGColor{r, g, b, a} {}
  static UIColor colorWithRed(double r, double g, double b, double a) { return UIColor(r, g, b, a); }
  static UIColor colorWithWhite(double w, double a) { return UIColor(w, w, w, a); }
  static UIColor clearColor() { return UIColor(); }
  static UIColor blackColor() { return UIColor(0, 0, 0, 1); }
  static UIColor whiteColor() { return UIColor(1, 1, 1, 1); }
  static UIColor redColor() { return UIColor(1, 0, 0, 1); }
  static UIColor greenColor() { return UIColor(0, 1, 0, 1); }
  static UIColor blueColor() { return UIColor(0, 0, 1, 1); }
  static UIColor grayColor() { return UIColor(0.5, 0.5, 0.5, 1); }
  static UIColor yellowColor() { return UIColor(1, 1, 0, 1); }
  UIColor colorWithAlphaComponent(double alpha) const { return UIColor(r, g, b, alpha); }
  bool isClear() const { return a <= 0; }
  bool operator==(const UIColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const UIColor& o) const { return !(*this == o); }
};
