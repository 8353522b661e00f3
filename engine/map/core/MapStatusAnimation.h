#pragma once
// The map status animator: moves a control's current status to a target
// with constant accelerations (even acceleration over the first half, even
// deceleration over the second), or lets it coast after a fling. Start
// computes the accelerations; Step evaluates them for the current tick on
// every frame, reports the change (message 41) and asks for the next frame,
// and at the end reports it (render request 39/100).
//
// Main thread only: Start and StartMove come from host and gesture calls,
// Step from the control's Draw. Time is _zerva_vi::GetTickCount().
#include <cstdint>

#include "engine/map/core/MapStatus.h"

namespace _zerva_framework {

// What the animator and the status operations need of the map control that
// owns them. The control implements it (forwarding the status operations to
// its CMapStatusOps).
class IVMapStatusController {
 public:
  virtual ~IVMapStatusController() = default;
  // The pointer that engine messages about this control carry as data.
  virtual void* GetMsgData() = 0;
  virtual int OnResume() = 0;
  virtual int OnRenderRequest(unsigned int msgId, int code, unsigned long arg) = 0;
  // The control's last-render-request tick becomes now.
  virtual void MarkRenderRequestTick() = 0;
  virtual void SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int reserved) = 0;
  virtual float GetZoomToBound(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) = 0;
  virtual MapStatusLimits GetMapStatusLimits() = 0;
  virtual int GetStreetScapeMode() = 0;
};

class CMapStatusAnimation {
 public:
  // Engine message that reports a changed status, and the render request id.
  static constexpr unsigned int kMsgStatusChanged = 41;
  static constexpr unsigned int kMsgRender = 39;

  CMapStatusAnimation() = default;

  void SetController(IVMapStatusController* controller) { m_controller = controller; }
  void Stop();
  // Animates from `from` to `to` over `duration` ms (at least 100); a
  // duration of 0 sets `to` at once through the controller.
  void Start(const CMapStatus& from, const CMapStatus& to, unsigned int duration);
  // A fling: (x1, y1) and (x2, y2) are the ground points (map units,
  // relative to the centre) under the gesture's start and end; speed in
  // pixels per second. Only the decelerating half runs, over `duration` ms.
  void StartMove(const CMapStatus& from, unsigned int speed, unsigned int duration, int streetScapeMode, double x1,
                 double y1, double x2, double y2);
  int IsRunning() const { return m_running; }
  // The status a running animation ends in: `status` with the animated
  // fields at their end values (the rotation within [0, 360)); `status`
  // itself when nothing runs.
  CMapStatus Target(const CMapStatus& status) const;
  // Writes the status for now into `status` and clamps it to the limits.
  void Step(CMapStatus& status);

 private:
  IVMapStatusController* m_controller = nullptr;
  CMapStatus m_start;
  CMapStatus m_end;
  uint32_t m_duration = 0;
  uint32_t m_startTick = 0;
  int m_running = 0;
  // a[0..6]: first half, centre x, centre y, level, x offset, y offset,
  // rotation, overlook; a[7..13]: the second half, same order.
  double m_acc[14] = {};
};

}  // namespace _zerva_framework
