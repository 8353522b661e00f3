/*
 * Holds the copy and comparison rules of map statuses and the clamping of a status to a mode's
 * limits. StreetParam copies its pid through GetPID and SetPID, each under its own record's mutex,
 * while the numbers are copied plainly. Limit clamps level, overlook and rotation. It then keeps
 * either the centre alone or the whole visible quadrangle inside the world bounds, using FitAxis
 * on each axis.
 */
#include "engine/map/core/MapStatus.h"

#include <algorithm>
#include <cmath>

#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

StreetParam::StreetParam() { m_mutex.Create(); }

// Delegates to the default constructor so the new record gets its own created mutex. The mutex
// itself is never copied.
StreetParam::StreetParam(const StreetParam& other) : StreetParam() { *this = other; }

StreetParam& StreetParam::operator=(const StreetParam& other) {
  if (this == &other) return *this;
  // The source's lock is released before this record's lock is taken, so the two mutexes are never
  // held together.
  SetPID(other.GetPID());
  fValue0 = other.fValue0;
  nValue1 = other.nValue1;
  nValue2 = other.nValue2;
  fValue3 = other.fValue3;
  fValue4 = other.fValue4;
  return *this;
}

CVString StreetParam::GetPID() const {
  CVMutexLock lock(m_mutex);
  return m_pid;
}

void StreetParam::SetPID(const CVString& pid) {
  CVMutexLock lock(m_mutex);
  m_pid = pid;
}

namespace {
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-7; }
bool SamePoint(const _zerva_vi::_VPoint& a, const _zerva_vi::_VPoint& b) { return a.x == b.x && a.y == b.y; }
}  // namespace

int CMapStatus::IsEqualMapBound(const CMapStatus& a, const CMapStatus& b) {
  const bool equal = Near(a.ptCenter.x, b.ptCenter.x) && Near(a.ptCenter.y, b.ptCenter.y) &&
                     a.fLevel == b.fLevel && a.fOverlooking == b.fOverlooking && a.fRotation == b.fRotation &&
                     a.winRound == b.winRound && a.nProjection == b.nProjection &&
                     SamePoint(a.mapRound.lb, b.mapRound.lb) && SamePoint(a.mapRound.lt, b.mapRound.lt) &&
                     SamePoint(a.mapRound.rt, b.mapRound.rt) && SamePoint(a.mapRound.rb, b.mapRound.rb) &&
                     Near(a.centerXoffset, b.centerXoffset) && Near(a.centerYoffset, b.centerYoffset) &&
                     a.streetParam.fValue0 == b.streetParam.fValue0 &&
                     a.streetParam.nValue1 == b.streetParam.nValue1 &&
                     a.streetParam.nValue2 == b.streetParam.nValue2;
  if (!equal) return 0;
  // The pid strings are copied and compared only when every other field already matches.
  return a.streetParam.GetPID() == b.streetParam.GetPID() ? 1 : 0;
}

void MapStatusLimits::Reset(int mode) {
  switch (mode) {
    case 2: maxLevel = 22; minLevel = 17; maxOverlook = 0; minOverlook = -45; break;
    case 3: maxLevel = 20; minLevel = 18; maxOverlook = -75; minOverlook = -180; break;
    case 5: maxLevel = 20; minLevel = 3; maxOverlook = 0; minOverlook = -45; break;
    case 6: maxLevel = 22; minLevel = 3; maxOverlook = 0; minOverlook = -45; break;
    default: maxLevel = 19; minLevel = 3; maxOverlook = 0; minOverlook = -45; break;
  }
  // The world bounds are the same for every mode; only the level and overlook ranges differ.
  rightBound = 20037320;
  leftBound = -20037028;
  topBound = 19454486;
  bottomBound = -15955043;
}

namespace {
// Keeps a centre coordinate so that a half extent of `half` stays within
// [low, high]; when the extent is wider than the bound the order of the two
// clamps puts the centre between high - half and low + half.
double FitAxis(double c, double low, double high, double half) {
  // With low -100, high 100 and half 30, the centre stays in -70..70. With half 150 it stays in
  // -50..50, so the view still covers the whole bound.
  if (high - low < 2 * half) {
    c = std::min(c, low + half);
    c = std::max(c, high - half);
  } else {
    c = std::max(c, low + half);
    c = std::min(c, high - half);
  }
  return c;
}
}  // namespace

void MapStatusLimits::Limit(CMapStatus& s, int fitBound) const {
  if (s.fLevel < static_cast<float>(minLevel)) s.fLevel = static_cast<float>(minLevel);
  else if (s.fLevel > static_cast<float>(maxLevel)) s.fLevel = static_cast<float>(maxLevel);

  if (s.fOverlooking < static_cast<float>(minOverlook)) s.fOverlooking = static_cast<float>(minOverlook);
  else if (s.fOverlooking > static_cast<float>(maxOverlook)) s.fOverlooking = static_cast<float>(maxOverlook);

  // Rotation is wrapped only once, and 360 itself is kept: 370 becomes 10 and -10 becomes 350.
  if (s.fRotation > 360.0f) s.fRotation -= 360.0f;
  else if (s.fRotation < 0.0f) s.fRotation += 360.0f;

  if (fitBound == 0) {
    s.ptCenter.x = std::min(std::max(s.ptCenter.x, static_cast<double>(leftBound)), static_cast<double>(rightBound));
    s.ptCenter.y = std::min(std::max(s.ptCenter.y, static_cast<double>(bottomBound)), static_cast<double>(topBound));
    return;
  }
  // Sums of four corners in 64 bits: corners may sit anywhere in the int range.
  const _zerva_vi::tagQuadrangle& q = s.mapRound;
  // hw is half the mean of the top and bottom widths, and hh is half the mean of the two side
  // heights. Corners lb 0, rb 400, lt -100, rt 500 give hw = (600 + 400) / 4 = 250.
  const int64_t hw = (int64_t{q.rt.x} - q.lt.x + q.rb.x - q.lb.x) / 4;
  int64_t hh = (int64_t{q.lt.y} - q.lb.y + q.rt.y - q.rb.y) / 4;
  // A tilted view's quadrangle is deeper than the ground it needs to keep in.
  if (_zerva_vi::SaturateCast<int>(s.fOverlooking) != 0)
    hh = _zerva_vi::SaturateCast<int64_t>(static_cast<double>(hh) * 0.7071067811865475);
  // Each axis is fitted on its own: x with the half width, and y with the half height. A non-zero
  // overlook has already cut the half height to about 0.707 of its value, so 1000 becomes 707.
  s.ptCenter.x = FitAxis(s.ptCenter.x, leftBound, rightBound, static_cast<double>(hw));
  s.ptCenter.y = FitAxis(s.ptCenter.y, bottomBound, topBound, static_cast<double>(hh));
}

}  // namespace _zerva_framework
