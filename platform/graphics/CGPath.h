#pragma once
// A 2D path: subpaths of lines, cubic curves and arcs, kept in the
// coordinates they were given in and replayed into a drawing context.

#include <memory>
#include <vector>

#include "platform/graphics/CGGeometry.h"

class CGPath {
 public:
  enum class Op { Move, Line, Curve, Arc, Close };
  struct Element {
    Op op;
    double v[6];  // Move/Line: x y; Curve: c1 c2 end; Arc: cx cy r start end clockwise
  };

  void moveToPoint(double x, double y);
  void addLineToPoint(double x, double y);
  void addCurveToPoint(double c1x, double c1y, double c2x, double c2y, double x, double y);
  // Angles in radians; clockwise means decreasing angle, as on the phone.
  void addArc(double x, double y, double radius, double startAngle, double endAngle, bool clockwise);
  void addRect(const CGRect& rect);
  void addEllipseInRect(const CGRect& rect);
  void addLines(const CGPoint* points, size_t count);
  void addPath(const CGPath& other);
  void closeSubpath();

  bool isEmpty() const { return elements_.empty(); }
  // Smallest rectangle holding every point and control point.
  CGRect boundingBox() const;
  const std::vector<Element>& elements() const { return elements_; }

 private:
  std::vector<Element> elements_;
};

using CGPathRef = std::shared_ptr<CGPath>;
using CGMutablePathRef = std::shared_ptr<CGPath>;
inline CGMutablePathRef CGPathCreateMutable() { return std::make_shared<CGPath>(); }
