/*
 * Records path elements as they are given; the rectangle, ellipse and polyline builders break
 * their shapes down into move, line, cubic curve and close elements. Arcs are kept as raw
 * parameters and are not flattened into curves. boundingBox scans the recorded elements, taking
 * every stored point and control point into account.
 */
#include "platform/graphics/CGPath.h"

#include <algorithm>
#include <cmath>
#include <limits>

void CGPath::moveToPoint(double x, double y) { elements_.push_back({Op::Move, {x, y, 0, 0, 0, 0}}); }

void CGPath::addLineToPoint(double x, double y) {
  elements_.push_back({Op::Line, {x, y, 0, 0, 0, 0}});
}

void CGPath::addCurveToPoint(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  elements_.push_back({Op::Curve, {c1x, c1y, c2x, c2y, x, y}});
}

void CGPath::addArc(double x, double y, double radius, double startAngle, double endAngle,
                    bool clockwise) {
  // Element holds only doubles, so the clockwise flag is kept as 1.0 or 0.0 in the sixth slot.
  elements_.push_back({Op::Arc, {x, y, radius, startAngle, endAngle, clockwise ? 1.0 : 0.0}});
}

void CGPath::addRect(const CGRect& r) {
  // Uses the standardised corners, so a rectangle with a negative size gives the same closed path,
  // starting at its minimum corner.
  const double x0 = CGRectGetMinX(r), y0 = CGRectGetMinY(r);
  const double x1 = CGRectGetMaxX(r), y1 = CGRectGetMaxY(r);
  moveToPoint(x0, y0);
  addLineToPoint(x1, y0);
  addLineToPoint(x1, y1);
  addLineToPoint(x0, y1);
  closeSubpath();
}

void CGPath::addEllipseInRect(const CGRect& r) {
  // Four cubic quarter arcs; k places the control points of a circle's quarter.
  const double k = 0.5522847498307936;
  // Example: rect (0,0,20,10) gives centre (10,5), rx 10 and ry 5; the path starts at (20,5) and
  // runs through the top at (10,10).
  const double cx = CGRectGetMidX(r), cy = CGRectGetMidY(r);
  const double rx = CGRectGetWidth(r) / 2, ry = CGRectGetHeight(r) / 2;
  moveToPoint(cx + rx, cy);
  addCurveToPoint(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  addCurveToPoint(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  addCurveToPoint(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  addCurveToPoint(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  closeSubpath();
}

void CGPath::addLines(const CGPoint* points, size_t count) {
  // A count of 0 adds nothing; otherwise the first point always starts a new subpath and does not
  // continue the previous one.
  for (size_t i = 0; i < count; ++i) {
    if (i == 0)
      moveToPoint(points[i].x, points[i].y);
    else
      addLineToPoint(points[i].x, points[i].y);
  }
}

void CGPath::addPath(const CGPath& other) {
  // Appends the other path's elements unchanged, including its moves, with no transform applied.
  elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

void CGPath::closeSubpath() { elements_.push_back({Op::Close, {0, 0, 0, 0, 0, 0}}); }

CGRect CGPath::boundingBox() const {
  // Starting from +infinity and -infinity lets the first point set both the low and the high
  // bounds.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  auto add = [&](double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  };
  for (const Element& e : elements_) {
    switch (e.op) {
      case Op::Move:
      case Op::Line:
        add(e.v[0], e.v[1]);
        break;
      case Op::Curve:
        add(e.v[0], e.v[1]);
        add(e.v[2], e.v[3]);
        add(e.v[4], e.v[5]);
        break;
      case Op::Arc:
        // An arc adds the box of its whole circle, whatever its angles; example: centre (0,0) with
        // radius 2 adds (-2,-2) to (2,2).
        add(e.v[0] - e.v[2], e.v[1] - e.v[2]);
        add(e.v[0] + e.v[2], e.v[1] + e.v[2]);
        break;
      case Op::Close:
        break;
    }
  }
  // A path with no points (empty, or only closes) leaves x0 above x1 and gives the zero rectangle.
  if (x0 > x1) return CGRect{};
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
