/*
 * Carries out the status operations a map control hands over: setting a status (clamped against
 * the ground it would show, then shown at once or handed to the animator), moving or flinging the
 * map by two screen points, choosing a level that fits two points, and converting between screen
 * pixels and map units. LayOut sets the shared camera up once per frame and records the result as
 * the laid-out status. The conversions compare that status with the current one and, when they
 * differ, project through a copy of the camera set up for the current status. The limits, the map
 * mode and the laid-out status each have their own mutex, and the status-changed flag is atomic.
 */
#include "engine/map/core/MapStatusOps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/map/core/DpiScale.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/VDeviceAPI.h"
#include "engine/vi/vsi/VMsg.h"

namespace _zerva_framework {

using _zerva_vi::CVMutexLock;
using _zerva_vi::CVPoint;
using _zerva_vi::SaturateCast;

namespace {

// Halvings of |d| until it is at most q. Stops at 0, so that a limit below 0
// (a negative view size) cannot loop for ever.
int Halvings(int64_t d, int64_t q) {
  int64_t v = d < 0 ? -d : d;
  int k = 0;
  // Counts how many halvings bring |d| down to q. Example: d = 1000 and q = 200 go 1000, 500, 250,
  // 125, which gives 3.
  while (v > q && v > 0) {
    v >>= 1;
    ++k;
  }
  return k;
}

// A NaN level fails both comparisons and comes back unchanged.
float ClampLevel(float level, const MapStatusLimits& limits) {
  if (level < static_cast<float>(limits.minLevel)) return static_cast<float>(limits.minLevel);
  if (level > static_cast<float>(limits.maxLevel)) return static_cast<float>(limits.maxLevel);
  return level;
}

}  // namespace

CMapStatusOps::CMapStatusOps(IVMapStatusController* controller) : m_controller(controller) {
  // The mutexes are created before anything locks them, since SetMapMode below takes the map-mode
  // lock.
  m_limitsMutex.Create();
  m_mapModeMutex.Create();
  m_limits.Reset(1);
  m_animator.SetController(controller);
  SetMapMode(1);
}

CMapStatus CMapStatusOps::GetLastMapStatus() const {
  // Returns a copy taken under the lock, so a reader on another thread never sees a status that
  // LayOut has only partly written.
  std::lock_guard<std::mutex> lock(m_laidOutMutex);
  return m_laidOut;
}

void CMapStatusOps::SetMapStatusLimits(const MapStatusLimits& limits) {
  CVMutexLock lock(m_limitsMutex);
  m_limits = limits;
}

MapStatusLimits CMapStatusOps::GetMapStatusLimits() const {
  CVMutexLock lock(m_limitsMutex);
  return m_limits;
}

void CMapStatusOps::SetMapMode(int mode) {
  CVMutexLock lock(m_mapModeMutex);
  m_mapMode = mode;
}

int CMapStatusOps::GetMapMode() const {
  CVMutexLock lock(m_mapModeMutex);
  return m_mapMode;
}

void CMapStatusOps::SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int) {
  if (status.fOverlooking < 0.0f && status.streetParam.nValue1 != 0) status.fOverlooking = 0.0f;
  // The status as it is (a layout pass sets it again) changes nothing: a
  // running animation goes on to its end.
  if (CMapStatus::IsEqualMapBound(m_current, status)) return;
  // A status set at once wins over a running animation or fling, as a pan
  // does: left running, its next steps would carry the map on to its own end.
  // Its end is reported as at its last step, so that a movement opened for
  // it is closed.
  if (!animate && m_animator.IsRunning()) {
    m_animator.Stop();
    if (m_controller) m_controller->OnRenderRequest(CMapStatusAnimation::kMsgRender, 100, 0);
  }
  const MapStatusLimits limits = GetMapStatusLimits();
  // fitBound is 1 when the status zooms out or keeps its level, and 0 when it zooms in. Example:
  // going from level 15 to 14 passes 1.
  LimitInItsView(limits, status, status.fLevel <= m_current.fLevel ? 1 : 0);
  SetMapStatusLimits(limits);
  // The offsets go into the current status before Start, so the animation starts and ends with the
  // same offsets and they change at once.
  m_current.centerXoffset = status.centerXoffset;
  m_current.centerYoffset = status.centerYoffset;
  if (animate) {
    m_animator.Start(m_current, status, duration);
  } else {
    m_current = status;
    if (m_controller) {
      m_controller->OnResume();
      _zerva_vi::CVMsg::PostMessage(CMapStatusAnimation::kMsgStatusChanged, 1, 0, m_controller->GetMsgData());
    }
  }
  // Only a status that differs from the current one reaches this line, whether it is shown at once
  // or animated.
  m_statusChanged.store(1);
}

void CMapStatusOps::MoveMap(const CVPoint& from, const CVPoint& to, unsigned int speed, unsigned int duration) {
  // Stopped first, so that a running animation's later steps cannot carry the map away from this
  // move.
  m_animator.Stop();
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Projects through the camera of the last layout, which gives points relative to the centre. If
  // either point fails to project the map stays put, but the flag and the tick below are still
  // set.
  if (m_camera.ScreenToWorld(from.x, from.y, &x1, &y1) && m_camera.ScreenToWorld(to.x, to.y, &x2, &y2)) {
    if (speed != 0) {
      m_animator.StartMove(m_current, speed, duration, m_streetScapeMode, x1, y1, x2, y2);
    } else {
      if (m_controller)
        _zerva_vi::CVMsg::PostMessage(CMapStatusAnimation::kMsgStatusChanged, 1, 0, m_controller->GetMsgData());
      // The centre moves by start minus end, so the ground under `from` ends up under `to`.
      // Example: x1 = 100 and x2 = 40 move the centre x by +60.
      m_current.ptCenter.x += x1 - x2;
      m_current.ptCenter.y += y1 - y2;
      const MapStatusLimits limits = GetMapStatusLimits();
      limits.Limit(m_current, 1);
      SetMapStatusLimits(limits);
      m_current.streetParam.nValue2 = 0;
      if (m_controller) m_controller->OnRenderRequest(CMapStatusAnimation::kMsgRender, 103, duration);
    }
  }
  m_statusChanged.store(1);
  if (m_controller) m_controller->MarkRenderRequestTick();
}

float CMapStatusOps::GetZoomToBound(const CVPoint& a, const CVPoint& b) const {
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  // A bound that is flat in either direction keeps the current level.
  if (dx == 0 || dy == 0) return m_current.fLevel;
  const MapStatusLimits limits = GetMapStatusLimits();
  float screenScale = 1.0f;
  // If the screen scale cannot be read, a scale of 1 is used for the margins.
  if (!_zerva_vi::CVDeviceAPI::GetScreenScale(&screenScale)) screenScale = 1.0f;
  // Margins for the controls around the map: 20 across, 100 down (points).
  const int64_t w = int64_t{m_current.winRound.Width()} - SaturateCast<int>(screenScale * 20.0f);
  const int64_t h = int64_t{m_current.winRound.Height()} - SaturateCast<int>(screenScale * 100.0f);
  // The current level comes back only when both sides are used up. When just one is, its quarter
  // below is under 1 and it adds no halvings.
  if (w <= 3 && h <= 3) return m_current.fLevel;
  const float dpi = GetDpiScale();
  // The quarter is an integer quarter of the side, in dpi-independent units. Example: w = 1080 at
  // dpi 2 gives 270 / 2 = 135, and dx = 5000 needs 6 halvings (down to 78), which gives level 14
  // before clamping.
  const int64_t qw = SaturateCast<int64_t>(static_cast<double>(w / 4) / dpi);
  const int64_t qh = SaturateCast<int64_t>(static_cast<double>(h / 4) / dpi);
  const int kx = qw >= 1 ? Halvings(dx, qw) : 0;
  const int ky = qh >= 1 ? Halvings(dy, qh) : 0;
  return ClampLevel(static_cast<float>(20 - std::max(kx, ky)), limits);
}

float CMapStatusOps::GetZoomToBoundF(const CVPoint& a, const CVPoint& b) const {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  if (dx == 0 || dy == 0) return m_current.fLevel;
  const MapStatusLimits limits = GetMapStatusLimits();
  const double dpi = GetDpiScale();
  const double qw = m_current.winRound.Width() * 0.25 / dpi;
  const double qh = m_current.winRound.Height() * 0.25 / dpi;
  // Example: qw = 135 and |dx| = 540 give log2(4) = 2, so level 18. A zero-width window makes the
  // ratio infinite, the level minus infinity, and ClampLevel returns minLevel.
  const double level = 20.0 - std::max(std::log2(std::fabs(dx) / qw), std::log2(std::fabs(dy) / qh));
  return ClampLevel(static_cast<float>(level), limits);
}

float CMapStatusOps::GetZoomToBoundInView(const CVPoint& a, const CVPoint& b, int viewWidth, int viewHeight) const {
  const MapStatusLimits limits = GetMapStatusLimits();
  if (viewWidth == 0 || viewHeight == 0) return static_cast<float>(limits.maxLevel);
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  // Unlike the two methods above, only a bound that is a single point keeps the current level. A
  // single flat direction adds 0 halvings.
  if (dx == 0 && dy == 0) return m_current.fLevel;
  const float dpi = GetDpiScale();
  const int64_t qw = SaturateCast<int64_t>(static_cast<double>(viewWidth / 4) / dpi);
  const int64_t qh = SaturateCast<int64_t>(static_cast<double>(viewHeight / 4) / dpi);
  // For a view 1 to 3 pixels wide, qw is 0 and the halvings run down to 0. Example: dx = 5 goes 5,
  // 2, 1, 0, which gives 3.
  const int k = std::max(Halvings(dx, qw), Halvings(dy, qh));
  return ClampLevel(static_cast<float>(20 - k), limits);
}

int CMapStatusOps::ApplyStreetScapeMode(int mode) {
  // For the mode already in force the animator is left running.
  if (mode == m_streetScapeMode) return 0;
  m_animator.Stop();
  if (mode != 1) return 0;
  m_streetScapeMode = 1;
  {
    CVMutexLock lock(m_limitsMutex);
    m_limits.Reset(1);
  }
  // The saved 2D status comes back, but it keeps the present centre, height and window, so the
  // view does not jump.
  CMapStatus restored = m_saved2D;
  restored.ptCenter = m_current.ptCenter;
  restored.dCenterZ = m_current.dCenterZ;
  restored.winRound = m_current.winRound;
  m_current = restored;
  return 1;
}

void CMapStatusOps::SetUpCamera(CMapCamera& camera, const CMapStatus& s, bool touchGL) {
  const float dpi = GetDpiScale();
  const float offset[2] = {s.centerXoffset / dpi, s.centerYoffset / dpi};
  // The scale is 2^(level − 18): 1 at level 18, 0.25 at level 16, 2 at level 19.
  const float levelScale = static_cast<float>(1.0 / std::pow(2.0, 18.0 - s.fLevel));
  // LayOut passes true for the shared camera; the copies used for projecting pass false, so they
  // call only SetupMaths.
  if (touchGL)
    camera.SetupCamera(offset, s.winRound.Width(), s.winRound.Height(), s.nProjection, s.fOverlooking, s.fRotation,
                       levelScale);
  else
    camera.SetupMaths(offset, s.winRound.Width(), s.winRound.Height(), s.nProjection, s.fOverlooking, s.fRotation,
                      levelScale);
}

template <typename F>
int CMapStatusOps::WithCurrentCamera(F&& project) const {
  bool laidOut = true;
  {
    std::lock_guard<std::mutex> lock(m_laidOutMutex);
    laidOut = CMapStatus::IsEqualMapBound(m_laidOut, m_current) != 0;
  }
  // A status set since the last frame: project through its own camera, not
  // the one the last frame set up, without disturbing GL or that camera.
  if (laidOut || m_current.winRound.Width() <= 0 || m_current.winRound.Height() <= 0) return project(m_camera);
  CMapCamera camera(m_camera);
  SetUpCamera(camera, m_current, false);
  return project(camera);
}

int CMapStatusOps::ScreenToWorld(const CVPoint& screen, double out[2]) const {
  double x = 0, y = 0;
  if (!WithCurrentCamera([&](const CMapCamera& c) { return c.ScreenToWorld(screen.x, screen.y, &x, &y); }))
    return 0;
  // The camera answers relative to the centre, and adding the centre gives map units.
  out[0] = x + m_current.ptCenter.x;
  out[1] = y + m_current.ptCenter.y;
  return 1;
}

int CMapStatusOps::WorldToScreen(const CVPoint& world, int out[2]) const {
  // The centre is converted to int before it is subtracted, so the offset is taken in whole map
  // units.
  const int x = SaturateCast<int>(static_cast<double>(world.x) - SaturateCast<int>(m_current.ptCenter.x));
  const int y = SaturateCast<int>(static_cast<double>(world.y) - SaturateCast<int>(m_current.ptCenter.y));
  return WithCurrentCamera([&](const CMapCamera& c) { return c.WorldToScreen(x, y, 0, &out[0], &out[1]); });
}

int CMapStatusOps::WorldToScreenF(double x, double y, double out[2]) const {
  float sx = 0, sy = 0;
  const int ok = WithCurrentCamera([&](const CMapCamera& c) {
    // The subtraction is done in double before the cast to float, which keeps precision for
    // coordinates far from the origin.
    return c.WorldToScreenF(static_cast<float>(x - m_current.ptCenter.x), static_cast<float>(y - m_current.ptCenter.y),
                            0.0f, &sx, &sy);
  });
  if (ok) {
    out[0] = sx;
    out[1] = sy;
  }
  return ok;
}

uint32_t SkyBandHeight(float overlooking, int height) {
  if (overlooking >= -45.0f) return 0;
  // Example: a tilt of −60 gives −30°, whose sine is −0.5, so a 1000-pixel view has a band of
  // about 1000 × 0.5 × 0.293 ≈ 146. At −45 the band is nearly 0, which matches the branch above.
  const float angle = -(overlooking + 90.0f) * 3.14159265358979f / 180.0f;
  return SaturateCast<uint32_t>(height * 0.5 * (1.0 + 1.414 * std::sin(static_cast<double>(angle))));
}

namespace {

// The ground under the view's four corners, below the sky band (the corner
// order of the status's quadrangle); 0 when the camera cannot project them.
int ProjectQuadrangle(const CMapCamera& camera, const CMapStatus& s, uint32_t skyBand,
                      _zerva_vi::tagQuadrangle* out) {
  const int band = SaturateCast<int>(static_cast<double>(skyBand));
  const _zerva_vi::CVRect& r = s.winRound;
  const int top = SaturateCast<int>(static_cast<double>(r.top) + band);
  // The screen points, as x, y pairs, are left-bottom, left-top, right-bottom, right-top. The top
  // edge is lowered by the sky band.
  const int screen[8] = {r.left, r.bottom, r.left, top, r.right, r.bottom, r.right, top};
  const double origin[3] = {s.ptCenter.x, s.ptCenter.y, s.dCenterZ};
  int ground[12];
  if (!camera.ScreensToWorlds(ground, screen, 4, origin)) return 0;
  // The camera returns three values per point, and only each point's first two are kept.
  out->lb = {ground[0], ground[1]};
  out->lt = {ground[3], ground[4]};
  out->rb = {ground[6], ground[7]};
  out->rt = {ground[9], ground[10]};
  return 1;
}

}  // namespace

void CMapStatusOps::TakeOwnQuadrangle(CMapStatus& s) const {
  if (s.winRound.Width() <= 0 || s.winRound.Height() <= 0) return;
  CMapCamera camera(m_camera);
  SetUpCamera(camera, s, false);
  _zerva_vi::tagQuadrangle q;
  if (ProjectQuadrangle(camera, s, SkyBandHeight(s.fOverlooking, s.winRound.Height()), &q)) s.mapRound = q;
}

void CMapStatusOps::LimitInItsView(const MapStatusLimits& limits, CMapStatus& status, int fitBound) const {
  // The level, tilt and turn first: they decide how much ground shows.
  CMapStatus shown = status;
  // The copy is limited without fitting its centre, so its quadrangle reflects the clamped level,
  // tilt and turn.
  limits.Limit(shown, 0);
  TakeOwnQuadrangle(shown);
  status.mapRound = shown.mapRound;
  const _zerva_vi::_VDPoint asked = status.ptCenter;
  limits.Limit(status, fitBound);
  // The quadrangle is projected again only when limiting moved the centre, so that it matches the
  // new centre.
  if (status.ptCenter.x != asked.x || status.ptCenter.y != asked.y) TakeOwnQuadrangle(status);
}

void CMapStatusOps::LayOut() {
  CMapStatus s = m_current;
  {
    std::lock_guard<std::mutex> lock(m_laidOutMutex);
    // If nothing has changed since the last layout, the camera and the quadrangle are left as they
    // are.
    if (CMapStatus::IsEqualMapBound(m_laidOut, s)) return;
  }
  SetUpCamera(m_camera, s, true);

  // A view tilted beyond 45 degrees sees the horizon: the band above it is
  // sky, and the quadrangle starts below it.
  m_skyBandHeight = SkyBandHeight(s.fOverlooking, s.winRound.Height());
  // If the projection fails, the laid-out status is not updated, so the next frame tries again.
  // The camera and the sky band have already been updated by then.
  if (!ProjectQuadrangle(m_camera, s, m_skyBandHeight, &s.mapRound)) return;
  m_current.mapRound = s.mapRound;
  m_current.fOverlooking = s.fOverlooking;
  std::lock_guard<std::mutex> lock(m_laidOutMutex);
  // The laid-out status is stored last, under its lock, so readers see it only once it is
  // complete.
  m_laidOut = s;
}

}  // namespace _zerva_framework
