/*
 * Turns the controller's gesture, zoom and tap calls into work on one map control. Numbered
 * messages go to the engine gesture record along with the screen scale. Every zoom step and bound
 * fit ends in setLevelAndCentre, which copies the current status, changes its level and centre,
 * and sets it back. setMapControl must come first: without a control, messages give -1 and zoom
 * steps give false. The click result is built from the hit list that the gesture record kept from
 * the last tap.
 */
#include "sdk/map/MapGestureHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/vi/vos/VCMMap.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

using _zerva_framework::CMapStatus;
using _zerva_framework::tag_PaoPaoAttribute;

namespace {

// Engine strings reach the click models as UTF-8.
std::string Utf8(const _zerva_vi::CVString& s) {
  return _zerva_vi::CVCMMap::ToUtf8String(s);
}

// localtime_r fills this local record instead of a shared static one, so the start and end times
// of one event cannot overwrite each other.
std::tm LocalTime(int64_t seconds) {
  std::tm t{};
  const time_t v = static_cast<time_t>(seconds);
  localtime_r(&v, &t);
  return t;
}

}  // namespace

// Pushes the limits already kept to the gesture record, so limits set before the control arrived
// still apply to it.
void MapGestureHandler::setMapControl(_zerva_framework::IVMapbaseInterface* control) {
  control_ = control;
  gesture_.m_mapControl = control;
  setZoomLevels(minZoomLevel_, maxZoomLevel_);
}

void MapGestureHandler::setZoomLevels(float minLevel, float maxLevel) {
  minZoomLevel_ = minLevel;
  maxZoomLevel_ = maxLevel;
  // The gesture record takes whole levels: a limit of 3.7 reaches it as 3, while this handler
  // keeps 3.7 for its own clamps.
  gesture_.m_minZoomLevel = static_cast<int>(minLevel);
  gesture_.m_maxZoomLevel = static_cast<int>(maxLevel);
}

int MapGestureHandler::handleMessage(int message, int flag, int value) {
  // Only the listed messages reach the gesture record; any other gives 0 with a control present.
  if (!control_) return -1;
  switch (message) {
    case 1: case 3: case 4: case 5: case 34: case 8193:
      return gesture_.HandleMessage(message, flag, value, ZMSDKDeviceInfo::retinaScreenScale());
    default:
      return 0;
  }
}

void MapGestureHandler::setLevelAndCentre(float level, const ZMPoint* centre, bool animated) {
  // A null centre keeps the current one. Animation is 300 ms and needs both the request and a
  // loaded callback that returns true; with no callback set, the change is immediate.
  CMapStatus status = control_->GetMapStatus();
  status.fLevel = std::min(std::max(level, minZoomLevel_), maxZoomLevel_);
  if (centre) {
    status.ptCenter.x = centre->x;
    status.ptCenter.y = centre->y;
  }
  const bool animate = animated && loaded_ && loaded_();
  control_->SetMapStatus(status, animate ? 1 : 0, 300, 0);
}

bool MapGestureHandler::zoomIn() {
  if (!control_) return false;
  const double level = control_->GetMapStatus().fLevel;
  // Exact compare: a level a little under the limit still steps. The step rounds first, so 15.6
  // becomes 16 and then 17, capped at the upper limit.
  if (level == maxZoomLevel_) return false;
  setLevelAndCentre(std::min(static_cast<float>(std::round(level) + 1), maxZoomLevel_), nullptr, true);
  return true;
}

bool MapGestureHandler::zoomOut() {
  if (!control_) return false;
  const double level = control_->GetMapStatus().fLevel;
  // The mirror of zoomIn: 15.4 rounds to 15 and goes to 14, held at the lower limit.
  if (level == minZoomLevel_) return false;
  setLevelAndCentre(std::max(static_cast<float>(std::round(level) - 1), minZoomLevel_), nullptr, true);
  return true;
}

// Counts halvings of the bound's width and height until each fits the quarter view. For example,
// 4000 against 500 halves to 2000, 1000 and 500, which is 3 halvings, so the level is 17. A zero
// width gives 0 halvings, level 20, clamped to 19.
int MapGestureHandler::levelForBound(const ZMRect& b, int64_t qw, int64_t qh) const {
  // Halving stops at 0 as well, so a view narrower than nothing cannot hang it.
  auto halvings = [](int32_t d, int64_t q) {
    int k = 0;
    for (uint32_t v = static_cast<uint32_t>(std::abs(d)); v > q && v != 0; v /= 2) ++k;
    return k;
  };
  const int kx = halvings(static_cast<int32_t>(b.right - b.left), qw);
  const int ky = halvings(static_cast<int32_t>(b.bottom - b.top), qh);
  int level = 20 - std::max(kx, ky);
  level = std::min(std::max(level, 3), 19);
  return level;
}

bool MapGestureHandler::zoomToBound(const ZMRect& b, bool animated) {
  if (!control_) return true;
  const CMapStatus s = control_->GetMapStatus();
  // A quarter of the window in pixels. A 1000 by 800 window gives 250 and 200.
  const int64_t qw = (static_cast<int64_t>(s.winRound.right) - s.winRound.left) / 4;
  const int64_t qh = (static_cast<int64_t>(s.winRound.bottom) - s.winRound.top) / 4;
  const float level = static_cast<float>(levelForBound(b, qw, qh));
  // The midpoint is taken in integers before the conversion, so an odd sum drops its half.
  const ZMPoint centre{static_cast<double>((b.left + b.right) / 2), static_cast<double>((b.top + b.bottom) / 2)};
  setLevelAndCentre(level, &centre, animated);
  return true;
}

bool MapGestureHandler::zoomToBound(const ZMRect& b, const ZMRect& v, bool animated) {
  if (!control_) return true;
  const CMapStatus s = control_->GetMapStatus();
  float level = s.fLevel;
  // A bound with zero width or height keeps the current level and only moves the centre.
  if (b.right != b.left && b.bottom != b.top) {
    // A margin of 5 pixels per unit of screen scale comes off the view's size before quartering.
    const int64_t m = 5 * static_cast<int64_t>(ZMSDKDeviceInfo::retinaScreenScale());
    const int64_t qw = (v.right - v.left - m) / 4;
    const int64_t qh = (v.bottom - m - v.top) / 4;
    level = static_cast<float>(levelForBound(b, qw, qh));
    level = std::min(std::max(level, minZoomLevel_), maxZoomLevel_);
  }
  // The gap between the view's half height and the half of the window less 120 pixels. Scaled by
  // the units per pixel of the level, 2 to the power of 18 minus the level, it shifts the
  // midpoint. At level 16 with a gap of 30, d is 120.
  const int64_t half = std::llabs((v.bottom - v.top) / 2 -
                                  (static_cast<int64_t>(s.winRound.bottom) - 120 - s.winRound.top) / 2);
  const int64_t d = static_cast<int64_t>(std::pow(2.0, 18.0 - level) * static_cast<double>(half));
  const ZMPoint centre{static_cast<double>((b.left + b.right) / 2 - d),
                       static_cast<double>((b.top + b.bottom) / 2 - d)};
  setLevelAndCentre(level, &centre, animated);
  return true;
}

// Reads the hit list left by the last tap message; an empty list means the tap hit nothing.
std::shared_ptr<MapEventObj> MapGestureHandler::handleClickEvent() const {
  const std::vector<tag_PaoPaoAttribute>& hits = gesture_.m_PaopaoAtt;
  if (hits.empty()) return nullptr;
  auto event = std::make_shared<MapEventObj>();
  for (size_t i = 0; i < hits.size(); ++i) {
    const tag_PaoPaoAttribute& a = hits[i];
    // Overwritten on each pass, so nodeKind ends as the type of the last hit read.
    event->nodeKind = a.attribute.type;
    auto geo = std::make_shared<ZMGeoElement>();
    geo->uid = Utf8(a.attribute.uid);
    std::string text = Utf8(a.attribute.text);
    // Every backslash is dropped from the text, so "a\b" becomes "ab".
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    geo->text = text;
    geo->index = a.attribute.index;
    geo->pt = ZMPoint{static_cast<double>(a.attribute.position.x), static_cast<double>(a.attribute.position.y)};
    // Type 20 adds a street-scape event and type 22 a traffic event; both share the same element
    // that also goes into the dataset.
    if (a.attribute.type == 20) {
      auto street = std::make_shared<ZMStreetScapeEvent>();
      street->geo = geo;
      street->moveDir = a.moveDir;
      event->streetScapeEvent = street;
    } else if (a.attribute.type == 22) {
      auto its = std::make_shared<ZMItsEvent>();
      its->geo = geo;
      its->startTime = LocalTime(a.iest);
      its->endTime = LocalTime(a.ieend);
      its->strDetail = Utf8(a.iedetail);
      its->timeStart = static_cast<uint64_t>(static_cast<int64_t>(a.iest));
      its->timeEnd = static_cast<uint64_t>(static_cast<int64_t>(a.ieend));
      event->itsEvent = its;
    }
    event->dataset.push_back(geo);
    // Only type 4 hits go on gathering; the first hit of any other type is the last one read.
    if (a.attribute.type != 4) break;
  }
  return event;
}
