#pragma once
// The status side of a map control: its current, laid-out and saved 2D
// statuses, limits, street-scape and map modes, camera and animator, and
// the operations on them (set, move, zoom to a bound, screen/world
// conversion, the per-frame visible quadrangle). The control owns one and
// forwards its status operations to it; what the operations need of the
// control goes through IVMapStatusController.
//
// Threads: everything runs on the main thread except GetLastMapStatus and
// TakeStatusChanged, which the data thread calls. The laid-out status is
// guarded by a mutex of its own (a leaf lock), the limits and the map mode
// by theirs; the current status belongs to the main thread.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/MapStatus.h"
#include "engine/map/core/MapStatusAnimation.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

// The band of a view of the given height, tilted by overlooking degrees,
// that is sky: 0 up to 45 degrees of tilt.
uint32_t SkyBandHeight(float overlooking, int height);

class CMapStatusOps {
 public:
  explicit CMapStatusOps(IVMapStatusController* controller);
  CMapStatusOps(const CMapStatusOps&) = delete;
  CMapStatusOps& operator=(const CMapStatusOps&) = delete;

  // Clamps `status` in place, then shows it (animate == 0) or animates to
  // it over `duration` ms. A status equal to the current one changes nothing.
  // Shown at once, a status that differs stops a running animation or fling.
  void SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int reserved);
  CMapStatus GetMapStatus() const { return m_current; }
  CMapStatus GetLastMapStatus() const;
  void SetMapStatusLimits(const MapStatusLimits& limits);
  MapStatusLimits GetMapStatusLimits() const;

  // Moves this control's map by two screen points (pixels); with a speed, a
  // fling. The control applies it to every control when asked to.
  void MoveMap(const _zerva_vi::CVPoint& from, const _zerva_vi::CVPoint& to, unsigned int speed,
               unsigned int duration);

  // The level that shows both points (map units): whole levels within the
  // window less its margins, fractional, or within a given view size.
  float GetZoomToBound(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) const;
  float GetZoomToBoundF(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) const;
  float GetZoomToBoundInView(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b, int viewWidth,
                             int viewHeight) const;

  int GetStreetScapeMode() const { return m_streetScapeMode; }
  // The street-scape change under the control's layer-list and render
  // mutexes, for a mode that differs from the current one: stops the
  // animator and, for mode 1, resets the limits and takes back the saved 2D
  // status. Returns 1 when the base-map and POI layers must be marked for
  // update (mode 1), else 0.
  int ApplyStreetScapeMode(int mode);

  void SetMapMode(int mode);
  int GetMapMode() const;

  // Screen pixels to map units; 0 (out untouched) when the camera cannot.
  // They answer for the current status, also when it was set after the last
  // frame was laid out.
  int ScreenToWorld(const _zerva_vi::CVPoint& screen, double out[2]) const;
  int WorldToScreen(const _zerva_vi::CVPoint& world, int out[2]) const;
  int WorldToScreenF(double x, double y, double out[2]) const;

  // Start of every frame, under the render mutex: sets the camera up for the
  // current status and computes its visible quadrangle and the sky band.
  void LayOut();

  // The data thread's read-and-clear of the status-changed flag.
  int TakeStatusChanged() { return m_statusChanged.exchange(0); }
  int IsStatusChanged() const { return m_statusChanged.load(); }
  uint32_t GetSkyBandHeight() const { return m_skyBandHeight; }

  // The current status, written in place by the animator's Step in Draw.
  CMapStatus& CurrentStatus() { return m_current; }
  CMapStatus& SavedStatus2D() { return m_saved2D; }
  CMapCamera& Camera() { return m_camera; }
  const CMapCamera& Camera() const { return m_camera; }
  CMapStatusAnimation& Animator() { return m_animator; }

 private:
  static void SetUpCamera(CMapCamera& camera, const CMapStatus& status, bool touchGL);
  // The status's quadrangle becomes the ground it shows itself; kept when
  // the camera cannot say (no window yet).
  void TakeOwnQuadrangle(CMapStatus& status) const;
  // Limit, fitting the centre by the ground the status shows at its clamped
  // level, tilt and turn: the quadrangle a caller hands in is the one it
  // copied from the current status, the ground of another view (at a low
  // level, tilted, far wider or narrower).
  void LimitInItsView(const MapStatusLimits& limits, CMapStatus& status, int fitBound) const;
  // Calls project with a camera set up for the current status.
  template <typename F>
  int WithCurrentCamera(F&& project) const;

  IVMapStatusController* m_controller;
  CMapStatus m_current;
  mutable std::mutex m_laidOutMutex;
  CMapStatus m_laidOut;
  CMapStatus m_saved2D;
  mutable _zerva_vi::CVMutex m_limitsMutex;
  MapStatusLimits m_limits;
  int m_streetScapeMode = 1;
  mutable _zerva_vi::CVMutex m_mapModeMutex;
  int m_mapMode = 1;
  std::atomic<int> m_statusChanged{0};
  uint32_t m_skyBandHeight = 0;
  CMapCamera m_camera;
  CMapStatusAnimation m_animator;
};

}  // namespace _zerva_framework
