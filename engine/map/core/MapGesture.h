#pragma once
// The map controller's gesture state and its numbered gesture messages:
// touch down, pan, tap and touch end, fling, tilt, pinch zoom and rotate,
// applied to one map control. A tap hit-tests the control's clickable
// layers and keeps the elements hit until the next tap that hits.
//
// Main thread only, like the controller and the map view that own it.
#include <cstdint>
#include <vector>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/VMapControl.h"

namespace _zerva_framework {

// One element of a tap's hit.
struct tag_PaoPaoAttribute {
  Attribute attribute;
  int32_t iest = 0;   // traffic event start, seconds since 1970
  int32_t ieend = 0;  // and end
  _zerva_vi::CVString iedetail;
  float moveDir = 0;  // street scape
};

// Gesture messages; the value of touch messages is a packed point (x in
// the low 16 bits, y above).
enum MapGestureMessage {
  kGestureTilt = 1,       // value: degrees added to the overlook
  kGesturePan = 3,        // value: point
  kGestureDown = 4,       // value: point
  kGestureUp = 5,         // flag 1: tap; other flags: touch end
  kGestureFling = 34,     // flag: speed; value: point
  kGestureZoomRotate = 8193,  // flag 3: pinch (1/10000 level); flag 1: rotate (degrees)
};
enum { kGestureTapFlag = 1, kGestureRotateFlag = 1, kGesturePinchFlag = 3 };

class CMapGesture {
 public:
  CMapGesture() = default;
  virtual ~CMapGesture() = default;

  // Runs one message on m_mapControl (which must be set). screenScale: the
  // screen's scale; above 1 the packed points are scaled to pixels. 1 for a
  // tap that stored a hit, else 0.
  int HandleMessage(int message, int flag, int value, double screenScale);

  // Rescales a packed point to pixels (32-bit products), as the touch
  // messages get it when the screen's scale is above 1.
  static uint32_t ScalePackedPoint(uint32_t value, double screenScale);

  int m_bMouseDown = 0;
  _zerva_vi::CVPoint m_ptMove;
  _zerva_vi::CVPoint m_ptUp;
  _zerva_vi::CVPoint m_ptDown;
  uint64_t m_LastDownTime = 0;
  float m_level = -1.0f;  // level at the start of a pinch; -1 when none runs
  std::vector<tag_PaoPaoAttribute> m_PaopaoAtt;
  IVMapbaseInterface* m_mapControl = nullptr;
  int m_minZoomLevel = 0;
  int m_maxZoomLevel = 0;

 private:
  int Tap(const _zerva_vi::CVPoint& point, double screenScale);
};

}  // namespace _zerva_framework
