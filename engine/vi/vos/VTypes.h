#pragma once
// Small value types of the engine (points, sizes, rectangles, the view
// quadrangle, the packed date-time) and the clock functions.
#include <cstdint>

namespace _zerva_vi {

struct _VPoint {
  int x;
  int y;
};
struct _VPoint3 {
  int x;
  int y;
  int z;
};
struct _VPointF3 {
  float x;
  float y;
  float z;
};
struct _VPointS3 {
  short x;
  short y;
  short z;
};

class CVSize {
 public:
  int cx = 0;
  int cy = 0;
  CVSize() = default;
  CVSize(int w, int h) : cx(w), cy(h) {}
};

class CVPoint {
 public:
  int x = 0;
  int y = 0;
  CVPoint() = default;
  CVPoint(int px, int py) : x(px), y(py) {}
  CVPoint(const _VPoint& p) : x(p.x), y(p.y) {}
  explicit CVPoint(const CVSize& s) : x(s.cx), y(s.cy) {}
  // Packed form: x in the low 16 bits, y in the high 16 bits, both signed.
  explicit CVPoint(uint32_t packed)
      : x(static_cast<int16_t>(packed & 0xFFFFu)), y(static_cast<int16_t>(packed >> 16)) {}
  bool operator==(const CVPoint& p) const { return x == p.x && y == p.y; }
  bool operator!=(const CVPoint& p) const { return !(*this == p); }
  CVSize operator-(const CVPoint& p) const;
};

// Screen rectangles keep top < bottom; map bounds keep top > bottom.
class CVRect {
 public:
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  CVRect() = default;
  CVRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

  void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  void SetRect(const CVPoint& topLeft, const CVPoint& bottomRight) {
    SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
  }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  int Width() const;
  int Height() const;
  CVPoint TopLeft() const { return CVPoint(left, top); }
  CVPoint BottomRight() const { return CVPoint(right, bottom); }
  CVPoint CenterPoint() const;
  int IsRectEmpty() const { return (left == right || top == bottom) ? 1 : 0; }
  int PtInRect(const CVPoint& p) const { return PtInRect(p.x, p.y); }
  int PtInRect(int x, int y) const { return (left <= x && x < right && top <= y && y < bottom) ? 1 : 0; }
  void InflateRect(int dx, int dy);
  int IntersectRect(const CVRect* a, const CVRect* b);
  bool operator==(const CVRect& r) const {
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
  }
  bool operator!=(const CVRect& r) const { return !(*this == r); }
};

struct tagQuadrangle {
  _VPoint lb;
  _VPoint lt;
  _VPoint rt;
  _VPoint rb;
  // Map orientation: top is the largest y, bottom the smallest.
  CVRect GetBoundRect() const;
};

// Local date and time. The second word holds bit fields from the lowest bit:
// month 4, day 5, hour 5, minute 6, second 6, and a sixth 6-bit field.
struct tagVTime {
  uint64_t year;
  uint64_t month : 4;
  uint64_t day : 5;
  uint64_t hour : 5;
  uint64_t minute : 6;
  uint64_t second : 6;
  uint64_t extra : 6;
  uint64_t : 32;
};
static_assert(sizeof(tagVTime) == 16, "tagVTime is two 64-bit words");

struct tagVTimeMs {
  uint32_t seconds;
  int32_t milliseconds;
};

// Milliseconds of the wall clock, 32 bits, wrapping: compare two ticks only
// through TickDiff.
uint32_t GetTickCount();
inline uint32_t TickDiff(uint32_t later, uint32_t earlier) { return later - earlier; }
// Replaces the source of GetTickCount (null restores the wall clock), so that
// one replaceable clock drives every time-out.
void SetTickCountSource(uint32_t (*source)());

int GetLocalTime(tagVTime* t);
uint32_t GetUnixTime();
int GetUnixTimeMs(tagVTimeMs* out);

}  // namespace _zerva_vi
