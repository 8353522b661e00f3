#pragma once
// Point and rectangle tests against polygons in map units (y grows upwards).
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CGeoHitTester {
 public:
  virtual ~CGeoHitTester() = default;

  // Crossing-number test; the polygon closes implicitly. 0 for null
  // arguments or count < 1.
  int IsPointInPolygon(const _zerva_vi::_VPoint* p, const _zerva_vi::_VPoint* polygon, int count) const;
  // rect = left, top, right, bottom with top >= bottom. 1 when a corner lies
  // in the polygon, a vertex in the rectangle, or one of 25 sample points of
  // the rectangle in the polygon.
  int IsRectIntersectPolygon(const int rect[4], const _zerva_vi::_VPoint* polygon, int count) const;
};

}  // namespace _zerva_framework
