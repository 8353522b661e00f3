#pragma once
// A stand-in for the map control around CMapStatusOps: it records what the
// status operations and the animator ask of their controller, forwards the
// status queries to the ops, and collects the engine messages 39 and 41
// that were posted for it.
#include <string>
#include <vector>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapStatusOps.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

namespace status_test {

using _zerva_framework::CMapStatus;
using _zerva_framework::CMapStatusOps;
using _zerva_framework::MapStatusLimits;

struct RenderRequest {
  unsigned int id;
  int code;
  unsigned long arg;
  bool operator==(const RenderRequest& o) const { return id == o.id && code == o.code && arg == o.arg; }
};

class FakeControl : public _zerva_framework::IVMapStatusController, public _zerva_vi::CVMsgObserver {
 public:
  FakeControl() : ops(this) {
    _zerva_vi::CVMsg::AttachMsgObserver(39, this);
    _zerva_vi::CVMsg::AttachMsgObserver(41, this);
  }
  ~FakeControl() override { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }

  void* GetMsgData() override { return this; }
  int OnResume() override {
    ++resumes;
    return 1;
  }
  int OnRenderRequest(unsigned int id, int code, unsigned long arg) override {
    requests.push_back({id, code, arg});
    return 1;
  }
  void MarkRenderRequestTick() override { ++tickMarks; }
  void SetMapStatus(CMapStatus& s, int animate, unsigned int duration, int reserved) override {
    ops.SetMapStatus(s, animate, duration, reserved);
  }
  float GetZoomToBound(const _zerva_vi::CVPoint& a, const _zerva_vi::CVPoint& b) override {
    return ops.GetZoomToBound(a, b);
  }
  MapStatusLimits GetMapStatusLimits() override { return ops.GetMapStatusLimits(); }
  int GetStreetScapeMode() override { return ops.GetStreetScapeMode(); }

  // Messages posted for this control, as "id/code", in delivery order.
  int Update(void* data, unsigned int msgId, int code, unsigned long) override {
    if (data == this) messages.push_back(std::to_string(msgId) + "/" + std::to_string(code));
    return 0;
  }
  std::vector<std::string> Deliver() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    std::vector<std::string> out;
    out.swap(messages);
    return out;
  }

  CMapStatusOps ops;
  int resumes = 0;
  int tickMarks = 0;
  std::vector<RenderRequest> requests;
  std::vector<std::string> messages;
};

// Manual time, DPI scale 1, screen scale 2 and a running message system.
class StatusEnv {
 public:
  StatusEnv() : use_(clock) {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    _zerva_framework::SetDpiScale(1.0f);
    PlatformSettings s = Settings::Get();
    s.screenScale = 2;
    Settings::Set(s);
  }
  // Delivers what is still queued: delivery frees the message records.
  ~StatusEnv() {
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  }
  void AdvanceMs(int ms) { clock.Advance(std::chrono::milliseconds(ms)); }

  ManualClock clock;

 private:
  ScopedClock use_;
};

// A status of a full 640 x 960 view at `level` centred on (x, y).
inline CMapStatus MakeStatus(double x, double y, float level, float rotation = 0, float overlook = 0) {
  CMapStatus s;
  s.ptCenter = {x, y};
  s.fLevel = level;
  s.fRotation = rotation;
  s.fOverlooking = overlook;
  s.winRound.SetRect(0, 0, 640, 960);
  return s;
}

}  // namespace status_test
