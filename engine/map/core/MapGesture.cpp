/*
 * Applies numbered gesture messages to one map control. Touch points arrive packed and are scaled
 * to pixels. Down, pan and fling move the map between remembered points, while tilt, pinch and
 * rotate change a copy of the control's status and set it back. A tap hit-tests every layer and
 * rebuilds m_PaopaoAtt. The fields m_bMouseDown, m_ptMove and m_level carry state between
 * messages.
 */
#include "engine/map/core/MapGesture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/map/core/geometry/ComplexPt.h"
#include "platform/foundation/Clock.h"

namespace _zerva_framework {

using _zerva_vi::CVBundle;
using _zerva_vi::CVPoint;
using _zerva_vi::CVString;

uint32_t CMapGesture::ScalePackedPoint(uint32_t value, double screenScale) {
  // A scale of 1 or below, or NaN, leaves the point as it is. Otherwise the scale is truncated, so
  // 2.75 scales by 2, and x 50, y 100 become x 100, y 200.
  if (!(screenScale > 1.0)) return value;
  const uint32_t s = static_cast<uint32_t>(screenScale);
  return (s * (value & 0xFFFFu)) | ((value & 0xFFFF0000u) * s);
}

int CMapGesture::HandleMessage(int message, int flag, int value, double screenScale) {
  IVMapbaseInterface* control = m_mapControl;
  if (!control) return -1;
  uint32_t packed = static_cast<uint32_t>(value);
  if (message == kGesturePan || message == kGestureDown || message == kGestureUp || message == kGestureFling)
    packed = ScalePackedPoint(packed, screenScale);
  const CVPoint point(packed);

  switch (message) {
    case kGestureDown:
      m_ptDown = m_ptMove = point;
      m_LastDownTime = Clock::Current().NowMs();
      m_bMouseDown = 1;
      m_level = -1.0f;
      return 0;
    case kGesturePan:
      // Any pan clears the down time. The map moves only while a touch is down, and it moves from
      // the previous pan point, so each message moves the map by its own step.
      m_LastDownTime = 0;
      if (!m_bMouseDown) return 0;
      control->MoveMap(m_ptMove, point, 0, 300, 0);
      m_ptMove = point;
      return 0;
    case kGestureUp:
      if (flag == kGestureTapFlag) return Tap(point, screenScale);
      m_bMouseDown = 0;
      m_level = -1.0f;
      return 0;
    case kGestureFling:
      // A fling runs from the touch-down point, not from the last pan point, and its speed is
      // capped at 20000.
      control->MoveMap(m_ptDown, point, static_cast<unsigned int>(std::min(flag, 20000)), 1000, 0);
      m_ptMove = point;
      return 0;
    case kGestureTilt: {
      CMapStatus status = control->GetMapStatus();
      status.fOverlooking += static_cast<float>(value);
      control->SetMapStatus(status, 0, 300, 0);
      return 0;
    }
    case kGestureZoomRotate: {
      CMapStatus status = control->GetMapStatus();
      if (flag == kGesturePinchFlag) {
        // The start level is kept until the next down or touch end, so value is the total change
        // of the whole pinch. For example, start 15 with value 5000 gives 15.5, which is then
        // clamped to the zoom range.
        if (m_level < 0) m_level = status.fLevel;
        float level = m_level + static_cast<float>(value) / 10000.0f;
        level = std::max(level, static_cast<float>(m_minZoomLevel));
        level = std::min(level, static_cast<float>(m_maxZoomLevel));
        status.fLevel = level;
        control->SetMapStatus(status, 0, 300, 0);
      } else if (flag == kGestureRotateFlag) {
        const int r = value % 360;
        // The step is reduced modulo 360 with its sign kept, and steps of 20 degrees or more are
        // ignored. A rotation of 5 minus a step of 10 wraps once to 355.
        if (std::abs(r) >= 20) return 0;
        float rotation = status.fRotation - static_cast<float>(r);
        if (rotation < 0) rotation += 360;
        else if (rotation >= 360) rotation -= 360;
        status.fRotation = rotation;
        control->SetMapStatus(status, 0, 300, 0);
      }
      return 0;
    }
    default:
      return 0;
  }
}

int CMapGesture::Tap(const CVPoint& point, double screenScale) {
  m_bMouseDown = 0;
  m_level = -1.0f;
  const CMapStatus status = m_mapControl->GetMapStatus();
  // The hit radius doubles for each level below 18. Scale 2 at level 16 gives 30 x 4 = 120, and
  // the radius saturates at the int maximum.
  const float radius = static_cast<float>(screenScale * 15.0) * static_cast<float>(std::pow(2.0, 18.0 - status.fLevel));
  CVBundle result;
  const int r = radius >= 2147483647.0f ? 2147483647 : static_cast<int>(radius);
  // Without a hit or a dataset the previous hits stay. A dataset, even an empty one, replaces
  // them.
  if (!m_mapControl->HitTest(AllLayersHandle(), &point, &result, r)) return 0;
  const _zerva_vi::CVBundleArray* set = result.GetBundleArray(CVString(u"dataset"));
  if (!set) return 0;

  m_PaopaoAtt.clear();
  for (int i = 0; i < set->GetSize(); ++i) {
    const CVBundle& e = (*set)[i];
    tag_PaoPaoAttribute a;
    if (const CVString* s = e.GetString(CVString(u"ud"))) a.attribute.uid = *s;
    a.attribute.type = e.GetInt(CVString(u"ty"));
    if (const CVString* s = e.GetString(CVString(u"tx"))) a.attribute.text = *s;
    a.attribute.offset = e.GetInt(CVString(u"of"));
    a.attribute.index = e.GetInt(CVString(u"in"));
    a.attribute.direction = e.GetInt(CVString(u"dir"));
    if (const CVString* geo = e.GetString(CVString(u"geo"))) {
      _zerva_vi::CComplexPt shape;
      // A geometry that does not decode leaves the position at 0, 0.
      if (shape.DecodeString(*geo) == 1 && shape.GetPartSize() > 0 && shape.GetPointSize(0) > 0)
        a.attribute.position = CVPoint(shape.GetPoint(0, 0));
    }
    if (a.attribute.type == 20) a.moveDir = static_cast<float>(e.GetDouble(CVString(u"MoveDir")));
    if (a.attribute.type == 22) {
      a.iest = e.GetInt(CVString(u"iest"));
      a.ieend = e.GetInt(CVString(u"ieend"));
      if (const CVString* s = e.GetString(CVString(u"iedetail"))) a.iedetail = *s;
    }
    m_PaopaoAtt.push_back(a);
  }
  return 1;
}

}  // namespace _zerva_framework
