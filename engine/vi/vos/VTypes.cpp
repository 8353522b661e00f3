/*
 * Implements the point, rectangle and quadrangle helpers and the engine's clock functions. Widths,
 * heights and centres are computed in 64 bits so that far-apart edges do not overflow.
 * GetTickCount checks its sources in order: a function set through SetTickCountSource, then a
 * replaced Clock, then the wall clock. The other time functions read the system time directly.
 */
#include "engine/vi/vos/VTypes.h"

#include "platform/foundation/Clock.h"

#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace _zerva_vi {

// Subtracts in unsigned arithmetic, so a difference outside the int range wraps instead of
// overflowing; only the low 32 bits are kept.
CVSize CVPoint::operator-(const CVPoint& p) const {
  return CVSize(static_cast<int>(static_cast<unsigned>(x) - static_cast<unsigned>(p.x)),
                static_cast<int>(static_cast<unsigned>(y) - static_cast<unsigned>(p.y)));
}

int CVRect::Width() const {
  // Absolute difference, so either edge order gives a positive size: left 10, right 4 gives 6.
  const long long d = static_cast<long long>(right) - left;
  return static_cast<int>(d < 0 ? -d : d);
}

int CVRect::Height() const {
  const long long d = static_cast<long long>(bottom) - top;
  return static_cast<int>(d < 0 ? -d : d);
}

CVPoint CVRect::CenterPoint() const {
  // In 64 bits: the sum of two far-apart coordinates must not overflow.
  return CVPoint(static_cast<int>((static_cast<long long>(left) + right) / 2),
                 static_cast<int>((static_cast<long long>(top) + bottom) / 2));
}

void CVRect::InflateRect(int dx, int dy) {
  left -= dx;
  top -= dy;
  right += dx;
  bottom += dy;
}

int CVRect::IntersectRect(const CVRect* a, const CVRect* b) {
  if (!a || !b) return 0;
  // Assumes screen orientation (top < bottom) for both rectangles. Rectangles that only share an
  // edge do not intersect, and when there is no overlap *this is left unchanged and 0 is returned.
  if (!(a->right > b->left && a->left < b->right && a->top < b->bottom && a->bottom > b->top)) return 0;
  const CVRect r(a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
                 a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom);
  *this = r;
  return 1;
}

CVRect tagQuadrangle::GetBoundRect() const {
  const _VPoint pts[4] = {lb, lt, rt, rb};
  // Seeded with the first corner, so the min/max scan needs no sentinel values.
  CVRect r(pts[0].x, pts[0].y, pts[0].x, pts[0].y);
  for (const _VPoint& p : pts) {
    if (p.x < r.left) r.left = p.x;
    if (p.x > r.right) r.right = p.x;
    if (p.y > r.top) r.top = p.y;
    if (p.y < r.bottom) r.bottom = p.y;
  }
  return r;
}

namespace {

uint32_t WallTick() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Milliseconds since the epoch, truncated to 32 bits, so the value wraps about every 49.7 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

std::atomic<uint32_t (*)()> g_tickSource{nullptr};

}  // namespace

uint32_t GetTickCount() {
  uint32_t (*source)() = g_tickSource.load(std::memory_order_acquire);
  if (source) return source();
  // A test that put its own clock in place gets ticks from it, so that
  // time-outs and sleeps read one clock.
  Clock& clock = Clock::Current();
  // Compares clock identity, not time: a Clock other than the system singleton is read here, and
  // its milliseconds are truncated to 32 bits like the wall ticks.
  if (&clock != &SystemClock::Instance()) return static_cast<uint32_t>(clock.NowMs());
  return WallTick();
}

void SetTickCountSource(uint32_t (*source)()) { g_tickSource.store(source, std::memory_order_release); }

int GetLocalTime(tagVTime* t) {
  if (!t) return 0;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  t->year = static_cast<uint64_t>(tm.tm_year) + 1900u;
  t->month = static_cast<unsigned>(tm.tm_mon + 1);
  t->day = static_cast<unsigned>(tm.tm_mday);
  t->hour = static_cast<unsigned>(tm.tm_hour);
  t->minute = static_cast<unsigned>(tm.tm_min);
  t->second = static_cast<unsigned>(tm.tm_sec);
  return 1;
}

uint32_t GetUnixTime() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec);
}

int GetUnixTimeMs(tagVTimeMs* out) {
  if (!out) return 0;
  timeval tv;
  gettimeofday(&tv, nullptr);
  out->seconds = static_cast<uint32_t>(tv.tv_sec);
  out->milliseconds = static_cast<int32_t>(tv.tv_usec / 1000);
  return 1;
}

}  // namespace _zerva_vi
