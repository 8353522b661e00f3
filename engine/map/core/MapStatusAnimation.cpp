/*
 * Animates a map status with constant acceleration for the first half of the duration and mirror
 * deceleration for the second half. Start and StartMove fill m_acc and the end status, then ask
 * the controller for frames. Each frame, Step writes the fields whose acceleration is non-zero and
 * posts a status-changed message. At the end it snaps to m_end and stops, and Target reports where
 * a running animation will end.
 */
#include "engine/map/core/MapStatusAnimation.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/map/core/DpiScale.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VMsg.h"

namespace _zerva_framework {

using _zerva_vi::SaturateCast;

namespace {

bool NonZero(double a) { return std::fabs(a) > 1e-7; }

// These are indices into m_acc. Entries 0 to 6 hold the first-half accelerations of these
// quantities, and entries 7 to 13 hold the second-half ones.
enum { kX, kY, kLevel, kOffX, kOffY, kRot, kOver };

// The float quantities by index; Status is CMapStatus or const CMapStatus.
template <class Status>
auto FloatField(Status& s, int q) -> decltype(&s.fLevel) {
  switch (q) {
    case kLevel: return &s.fLevel;
    case kOffX: return &s.centerXoffset;
    case kOffY: return &s.centerYoffset;
    case kRot: return &s.fRotation;
    default: return &s.fOverlooking;
  }
}

}  // namespace

void CMapStatusAnimation::Stop() {
  m_running = 0;
  // A zeroed acceleration marks a quantity that Step leaves alone, so a new animation moves only
  // what it sets.
  std::fill(std::begin(m_acc), std::end(m_acc), 0.0);
}

void CMapStatusAnimation::Start(const CMapStatus& from, const CMapStatus& to, unsigned int duration) {
  Stop();
  if (!m_controller) return;
  m_controller->OnResume();
  // A zero duration sets the target at once and starts no animation.
  if (duration == 0) {
    CMapStatus target = to;
    m_controller->SetMapStatus(target, 0, 300, 0);
    return;
  }
  const uint32_t T = std::max(duration, 100u);
  m_duration = T;
  m_end = to;
  m_start = from;

  // Turn the short way round.
  if (std::fabs(m_end.fRotation - m_start.fRotation) > 180.0f) {
    // From 350 to 10 the start becomes -10, and from 10 to 350 the end becomes -10. Either way the
    // turn is 20 degrees.
    if (m_end.fRotation > 180.0f) m_end.fRotation -= 360.0f;
    else m_start.fRotation -= 360.0f;
  }

  // Accelerating by a for T/2 and then decelerating for T/2 covers a·T²/4, so a = distance / h.
  // For example, T 400 gives h 40000, and dx 4000 gives a = 0.1 units per tick squared, with 2000
  // units covered at half time.
  const double h = static_cast<double>(T) * T * 0.25;
  double* a = m_acc;

  float middleLevel = 0;
  const double dx = m_end.ptCenter.x - m_start.ptCenter.x;
  const double dy = m_end.ptCenter.y - m_start.ptCenter.y;
  if (NonZero(dx) || NonZero(dy)) {
    a[0] = dx / h;
    a[1] = dy / h;
    a[7] = -a[0];
    a[8] = -a[1];
    // More than three screens away: zoom out on the way so both ends show.
    const int w = std::max(m_start.winRound.Width(), m_start.winRound.Height());
    const double unitsPerPixel = std::pow(2.0, 18.0 - m_start.fLevel) / GetDpiScale();
    // The threshold is three times the larger window side in map units. A 1080-pixel side at level
    // 16 with DPI scale 2 gives 1080 × 2 × 3 = 6480.
    const int64_t threshold = SaturateCast<int64_t>(w * unitsPerPixel * 3.0);
    if (SaturateCast<int64_t>(std::max(std::fabs(dx), std::fabs(dy))) >= threshold) {
      const _zerva_vi::CVPoint p0(SaturateCast<int>(m_start.ptCenter.x), SaturateCast<int>(m_start.ptCenter.y));
      const _zerva_vi::CVPoint p1(SaturateCast<int>(m_end.ptCenter.x), SaturateCast<int>(m_end.ptCenter.y));
      middleLevel = m_controller->GetZoomToBound(p0, p1);
    }
  }

  const float l0 = m_start.fLevel, l1 = m_end.fLevel, m = middleLevel;
  if (NonZero(m) || l0 != l1) {
    // A middle level at or below both ends makes an arc. The first half reaches m exactly, since
    // a[2]·h/2 = m - l0, and the second half runs from m to l1. Otherwise the level runs straight
    // from l0 to l1.
    if (std::fabs(m) >= 1e-7 && m <= l1 && m <= l0) {
      a[2] = 2.0 * (m - l0) / h;
      a[9] = 2.0 * (a[2] + (l1 - m) / h);
    } else {
      a[2] = (l1 - l0) / h;
      a[9] = -a[2];
    }
  }

  const double dox = m_end.centerXoffset - m_start.centerXoffset;
  const double doy = m_end.centerYoffset - m_start.centerYoffset;
  if (NonZero(dox) || NonZero(doy)) {
    a[3] = dox / h;
    a[4] = doy / h;
    a[10] = -a[3];
    a[11] = -a[4];
  }
  if (m_end.fRotation != m_start.fRotation) {
    a[5] = (m_end.fRotation - m_start.fRotation) / h;
    a[12] = -a[5];
  }
  if (m_end.fOverlooking != m_start.fOverlooking) {
    a[6] = (m_end.fOverlooking - m_start.fOverlooking) / h;
    a[13] = -a[6];
  }

  const uint32_t now = _zerva_vi::GetTickCount();
  m_startTick = now;
  m_running = 1;
  m_controller->OnRenderRequest(kMsgRender, 101, now + T);
}

void CMapStatusAnimation::StartMove(const CMapStatus& from, unsigned int speed, unsigned int duration, int,
                                    double x1, double y1, double x2, double y2) {
  Stop();
  if (!m_controller || speed == 0) return;
  const double dx = x1 - x2, dy = y1 - y2;
  if (!NonZero(dx) && !NonZero(dy)) return;
  m_controller->OnResume();
  const uint32_t T = std::max(duration, 100u);
  m_start = from;
  m_end = from;
  const double dist = std::sqrt(dx * dx + dy * dy);
  const float unitsPerPixel = static_cast<float>(std::pow(2.0, 18.0 - from.fLevel) / GetDpiScale());
  // k turns (dx, dy) into a velocity (vx, vy) along the same direction, with length speed ×
  // unitsPerPixel / 1000 per tick.
  const double k = static_cast<double>(speed) * unitsPerPixel / (dist * 1000.0);
  const double vx = dx * k, vy = dy * k;
  m_acc[0] = 0;
  m_acc[1] = 0;
  m_acc[7] = -vx / T;
  m_acc[8] = -vy / T;
  // Decelerating from v to zero over T covers v·T/2, so v 2 and T 300 end 300 units away.
  m_end.ptCenter.x = m_start.ptCenter.x + vx * T - (vx / T) * T * T * 0.5;
  m_end.ptCenter.y = m_start.ptCenter.y + vy * T - (vy / T) * T * T * 0.5;
  // Begin at the half-time mark so that only the decelerating half runs.
  m_startTick = _zerva_vi::GetTickCount() - T;
  // With a[0] at zero, Step's second-half formula gives start + v·s − v·s²/(2T) after s ticks,
  // which reaches the end at s = T.
  m_duration = 2 * T;
  m_running = 1;
  m_controller->OnRenderRequest(kMsgRender, 101, m_startTick + 2 * T);
}

CMapStatus CMapStatusAnimation::Target(const CMapStatus& status) const {
  CMapStatus t = status;
  if (!m_running) return t;
  t.ptCenter = m_end.ptCenter;
  t.fLevel = m_end.fLevel;
  t.centerXoffset = m_end.centerXoffset;
  t.centerYoffset = m_end.centerYoffset;
  // The short way round may have taken the end below 0.
  t.fRotation = m_end.fRotation < 0.0f ? m_end.fRotation + 360.0f : m_end.fRotation;
  t.fOverlooking = m_end.fOverlooking;
  return t;
}

void CMapStatusAnimation::Step(CMapStatus& status) {
  if (!m_running || !m_controller) return;
  const uint32_t T = m_duration;
  const double t = static_cast<double>(_zerva_vi::TickDiff(_zerva_vi::GetTickCount(), m_startTick));
  // The half is an integer, so an odd duration puts the turn half a tick early.
  const uint32_t halfTicks = T / 2;
  const double half = halfTicks;
  const double* a = m_acc;
  const CMapStatus& s0 = m_start;

  if (t < T) {
    if (t < half) {
      const double f = t * t / 2.0;
      if (NonZero(a[kX])) status.ptCenter.x = s0.ptCenter.x + f * a[kX];
      if (NonZero(a[kY])) status.ptCenter.y = s0.ptCenter.y + f * a[kY];
      for (int q = kLevel; q <= kOver; ++q)
        if (NonZero(a[q]))
          *FloatField(status, q) = *FloatField(s0, q) + static_cast<float>(f * a[q]);
    } else {
      const double s = t - half, g = half * half / 2.0, ss = s * s / 2.0;
      if (NonZero(a[7])) status.ptCenter.x = s0.ptCenter.x + g * a[0] - s * half * a[7] + ss * a[7];
      if (NonZero(a[8])) status.ptCenter.y = s0.ptCenter.y + g * a[1] - s * half * a[8] + ss * a[8];
      if (NonZero(a[9])) {
        // A zoom-out arc turns upwards at half time.
        const double level = a[9] == -a[2] ? ss * a[9] + g * a[2] + s * half * a[2]
                                           : ss * a[9] + g * a[2] - s * half * a[2];
        status.fLevel = s0.fLevel + static_cast<float>(level);
      }
      for (int q = kOffX; q <= kOver; ++q) {
        const double second = a[q + 7];
        if (NonZero(second))
          *FloatField(status, q) = *FloatField(s0, q) +
                                   static_cast<float>(ss * second + g * a[q] - s * half * second);
      }
    }
    _zerva_vi::CVMsg::PostMessage(kMsgStatusChanged, 1, 0, m_controller->GetMsgData());
    m_controller->OnRenderRequest(kMsgRender, 102, T + m_startTick);
  } else {
    // The end may hold a rotation below 0 from turning the short way round. The Limit call below
    // wraps it back into range.
    status.ptCenter = m_end.ptCenter;
    status.fLevel = m_end.fLevel;
    status.centerXoffset = m_end.centerXoffset;
    status.centerYoffset = m_end.centerYoffset;
    status.fRotation = m_end.fRotation;
    status.fOverlooking = m_end.fOverlooking;
    Stop();
    m_controller->OnRenderRequest(kMsgRender, 100, 0);
  }

  const MapStatusLimits limits = m_controller->GetMapStatusLimits();
  // A centre outside the world bounds ends the animation where it stands, and Limit then pulls the
  // centre back inside.
  if (status.ptCenter.x < limits.leftBound || status.ptCenter.x > limits.rightBound ||
      status.ptCenter.y < limits.bottomBound || status.ptCenter.y > limits.topBound) {
    Stop();
    m_controller->OnRenderRequest(kMsgRender, 100, 0);
  }
  // Street scape mode 1 fits the whole visible quadrangle; other modes fit only the centre.
  limits.Limit(status, m_controller->GetStreetScapeMode() == 1 ? 1 : 0);
}

}  // namespace _zerva_framework
