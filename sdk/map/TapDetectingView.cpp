/*
 * Turns the touches on the map's gesture view, and on pins that hand their touches on, into the
 * delegate's reports: taps, long press, pan moves, flings, pinch zoom, rotation and overlook tilt.
 * A TouchWatcher recogniser records each touch that goes down in the view or such a pin as a
 * Counted entry, and carries the gesture on itself when the window stops delivering those touches
 * to the view. The touch handlers act only on counted touches, and only once per phase of an
 * event. A two-finger move picks a mode on its first telling move and keeps it until resetParas.
 * Main run loop timers drive the long press and the delayed single tap; any lost touch ends the
 * whole gesture as cancelled.
 */
#include "sdk/map/TapDetectingView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/ZMKAnnotationView.h"

using _zerva_framework::CMapStatus;
using Selector = TapDetectingViewDelegate::Selector;

namespace {

constexpr double kPi = 3.1416;  // the angle conversions' own value of pi
// ln 2, so dividing a natural log by it gives a base-2 log.
constexpr double kLn2 = 0.6931471805599453;

double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Turn of the line p0-p1 against the line a-b, in degrees.
double angleChange(CGPoint a, CGPoint b, CGPoint p0, CGPoint p1) {
  // Screen y grows downward, so a positive result is a clockwise turn on screen. Example: a=(0,0),
  // b=(10,0), p0=(0,0), p1=(10,10) gives (0.7854 - 0) * 180 / 3.1416 ≈ 45.0.
  return (std::atan2(p1.y - p0.y, p1.x - p0.x) - std::atan2(b.y - a.y, b.x - a.x)) * 180.0 / kPi;
}

// NaN fails v == v and becomes 0; values outside int's range clamp to its ends instead of
// overflowing the cast.
int truncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9));
}

// The annotation's address lets watchPhase tell when a reused pin has been given to another
// annotation.
const void* AnnotationOf(const UIView* v) {
  const auto* pin = dynamic_cast<const ZMKAnnotationView*>(v);
  return pin ? pin->annotation().get() : nullptr;
}

}  // namespace

// Sees every touch that goes down in the view or its pins, in every phase,
// whatever becomes of the view it went down in; it never recognises, so it
// takes nothing from the views.
class TapDetectingView::TouchWatcher : public UIGestureRecognizer {
 public:
  // Not cancelling touches keeps the views getting their own touches while the watcher only looks
  // on.
  explicit TouchWatcher(TapDetectingView* owner) : owner_(owner) { setCancelsTouchesInView(false); }
  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override {
    UIGestureRecognizer::touchesBegan(touches, event);
    if (TapDetectingView* o = owner()) o->watchBegan(touches);
  }
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override {
    if (TapDetectingView* o = owner()) o->watchPhase(touches, event, UITouchPhaseMoved);
  }
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override {
    if (TapDetectingView* o = owner()) o->watchPhase(touches, event, UITouchPhaseEnded);
    UIGestureRecognizer::touchesEnded(touches, event);
  }
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override {
    if (TapDetectingView* o = owner()) o->watchPhase(touches, event, UITouchPhaseCancelled);
    UIGestureRecognizer::touchesCancelled(touches, event);
  }
  // The window resets it once its touches are gone and the views have had
  // the event.
  void reset() override {
    UIGestureRecognizer::reset();
    if (TapDetectingView* o = owner()) o->watchIdle();
  }
  void detach() { owner_ = nullptr; }

 private:
  // Null once detached or when attached to another view, so late callbacks never reach a destroyed
  // or foreign owner.
  TapDetectingView* owner() const { return view() == owner_ ? owner_ : nullptr; }
  TapDetectingView* owner_;
};

TapDetectingView::TapDetectingView(const CGRect& frame) : UIView(frame) {
  setUserInteractionEnabled(true);
  setMultipleTouchEnabled(true);
  watcher_ = std::make_shared<TouchWatcher>(this);
  addGestureRecognizer(watcher_);
}

// The timers' callbacks capture this, so both are cancelled before the view goes away.
TapDetectingView::~TapDetectingView() {
  // The window may still hold the watcher for the event under way.
  watcher_->detach();
  destroyLongPressTimer();
  cancelSingleTap();
}

// 10000 times log2 of the distance ratio: doubling gives 10000, halving -10000, and a ratio of
// about 1.231 reaches the 3001 zoom threshold.
int TapDetectingView::zoomChange(double ratio) { return truncToInt(std::log(ratio) / kLn2 * 10000); }

uint32_t TapDetectingView::now() { return static_cast<uint32_t>(Clock::Current().NowMs()); }

// A fling's speed comes from the touches' own times, not from when they are
// handled: a slow frame between two events must not slow the fling down.
uint32_t TapDetectingView::eventMs(const UIEvent& event) {
  // Event seconds become milliseconds in uint32; endTouches subtracts them in uint32 too, so a
  // wrap between the two stamps still gives the right difference.
  return static_cast<uint32_t>(static_cast<int64_t>(std::llround(event.timestamp() * 1000)));
}

double TapDetectingView::screenScale() { return UIScreen::mainScreen().scale(); }

// ---- timers ----

void TapDetectingView::initLongPressTimer() {
  // A new one-shot timer replaces any old one, and the fired flag is cleared so this press can
  // again suppress the normal press.
  destroyLongPressTimer();
  fireLongPressTimer_ = false;
  longPressTimer_ = RunLoop::Main().AddTimer(seconds(kLongPressDelay), RunLoop::Duration::zero(),
                                             [this] { handleLongPress(); });
  longPressTimerExists_ = true;
}

void TapDetectingView::destroyLongPressTimer() {
  if (longPressTimer_) RunLoop::Main().CancelTimer(longPressTimer_);
  longPressTimer_ = 0;
  longPressTimerExists_ = false;
}

void TapDetectingView::scheduleSingleTap() {
  cancelSingleTap();
  // The delay leaves room for a second tap: touchesBegan cancels it, so a double tap is reported
  // only as a double tap.
  singleTapTimer_ = RunLoop::Main().AddTimer(seconds(kSingleTapDelay), RunLoop::Duration::zero(), [this] {
    singleTapTimer_ = 0;
    handleSingleTap();
  });
}

void TapDetectingView::cancelSingleTap() {
  if (singleTapTimer_) RunLoop::Main().CancelTimer(singleTapTimer_);
  singleTapTimer_ = 0;
}

void TapDetectingView::resetParas() {
  mode_ = 0;
  enterRoate_ = false;
  length_ = 0;
  filingStart_ = 0;
  lookOverCount_ = 0;
  centerPointOffsetX_ = 0;
  centerPointOffsetY_ = 0;
}

// Sends the two-finger move report once per gesture, before its first zoom, rotate or tilt; the
// flag later decides that the end is reported as a double end.
void TapDetectingView::addRegionWillChangeCallback() {
  if (isTwoFingerMove_ && !isAlreadyCallregionWillChange_) {
    handleDoubleMoveTouchPoint();
    isAlreadyCallregionWillChange_ = true;
  }
}

// ---- touches ----

bool TapDetectingView::handsOn(const UIView* v) const {
  // Only the view itself or a pin inside it that passes touches on and has no recognisers of its
  // own counts.
  if (!v) return false;
  if (v == this) return true;
  const auto* pin = dynamic_cast<const ZMKAnnotationView*>(v);
  // A recogniser on the pin (a disabled one's drag) may take the touch away
  // midway.
  if (!pin || !pin->passesTouchesOn() || !pin->gestureRecognizers().empty()) return false;
  return pin->isDescendantOfView(this);
}

void TapDetectingView::watchBegan(const UITouchSet& touches) {
  // A touch already counted is not added twice; the weak reference lets watchPhase notice a view
  // that has gone.
  for (UITouch* t : touches)
    if (!counted(t) && handsOn(t->view()))
      counted_.push_back(Counted{t, t->view(), t->view()->weak_from_this(), AnnotationOf(t->view())});
}

void TapDetectingView::watchPhase(const UITouchSet& touches, const UIEvent& event, UITouchPhase phase) {
  // orphans: touches the window now hands to another view; delivered: touches still going to the
  // view they went down in.
  bool orphans = false, delivered = false;
  size_t mine = 0;
  for (UITouch* t : touches) {
    const Counted* c = counted(t);
    if (!c) continue;
    ++mine;
    const std::shared_ptr<UIView> v = c->keep.lock();
    const auto* pin = dynamic_cast<const ZMKAnnotationView*>(v.get());
    // Taken off, given to another annotation, made draggable or given a
    // recogniser: the pin hands the touch on no more. The user's mark is
    // taken off and put back by the map itself when a pan leaves follow mode.
    const bool lost = !v || (pin && (pin->annotation().get() != c->annotation || !pin->passesTouchesOn() ||
                                     !pin->gestureRecognizers().empty() ||
                                     (!pin->isDescendantOfView(this) && !pin->isUserLocationMark())));
    // Any lost touch ends the whole gesture, not just that touch.
    if (lost) {
      endGestureAsCancelled();
      return;
    }
    // Put back, or away for now: the window no longer hands the touch to the
    // view, so the map carries it on here.
    if (t->view() != c->view)
      orphans = true;
    else
      delivered = true;
  }
  // All touches still delivered normally: the views' own touch handlers deal with this phase.
  if (!orphans) return;
  if (delivered) {
    // Some of the phase's touches come through the views, some do not.
    endGestureAsCancelled();
    return;
  }
  // The map carries the phase on only when every counted touch of this phase in the event is an
  // orphan; a partial set cancels.
  UITouchSet all;
  for (UITouch* t : event.allTouches())
    if (t->phase() == phase && counted(t)) all.push_back(t);
  if (all.size() != mine) {
    endGestureAsCancelled();
    return;
  }
  // Keeps this view alive while the delegate's reports run.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  switch (phase) {
    case UITouchPhaseMoved: moveTouches(event); break;
    case UITouchPhaseEnded:
      endTouches(all, event);
      forget(all);
      break;
    default: endGestureAsCancelled(); break;
  }
}

// Called on the recogniser's reset; after a normal end forget has already emptied counted_, so
// this does nothing.
void TapDetectingView::watchIdle() { endGestureAsCancelled(); }

const TapDetectingView::Counted* TapDetectingView::counted(const UITouch* touch) const {
  for (const Counted& c : counted_)
    if (c.touch == touch) return &c;
  return nullptr;
}

std::shared_ptr<UIView> TapDetectingView::countedView(const UITouch* touch) const {
  const Counted* c = counted(touch);
  return c ? c->keep.lock() : nullptr;
}

void TapDetectingView::forget(const UITouchSet& touches) {
  counted_.erase(std::remove_if(counted_.begin(), counted_.end(),
                                [&](const Counted& c) {
                                  return std::find(touches.begin(), touches.end(), c.touch) != touches.end();
                                }),
                 counted_.end());
}

void TapDetectingView::endGestureAsCancelled() {
  // Nothing counted means no gesture under way, so repeated cancels report no end twice.
  if (counted_.empty()) return;
  std::shared_ptr<UIView> keep = weak_from_this().lock();  // the delegate may let the map go
  counted_.clear();
  destroyLongPressTimer();
  // A two-finger gesture that already sent its move report ends with the double end, any other
  // with the plain end.
  if (isAlreadyCallregionWillChange_)
    handleDoubleEndTouchPoint();
  else
    handleEndTouchPoint();
  isAlreadyCallregionWillChange_ = false;
  isTwoFingerMove_ = false;
  isSecondFingerEnd_ = false;
  twoFingerTapIsPossible_ = true;
  multipleTouches_ = false;
  isMove_ = false;
  touching_ = false;
  lastTouchingTime_ = static_cast<int>(now());
  resetParas();
}

UITouchSet TapDetectingView::handedTouches(const UIEvent& event) const {
  UITouchSet out;
  for (UITouch* t : event.allTouches())
    if (counted(t)) out.push_back(t);
  return out;
}

// The view and a pin may each be handed part of one event's phase; only the call holding the first
// counted touch of that phase acts, so each phase is handled once.
bool TapDetectingView::actsOn(const UITouchSet& touches, const UIEvent& event, UITouchPhase which,
                              UITouchSet* phase) const {
  phase->clear();
  for (UITouch* t : event.allTouches())
    if (t->phase() == which && counted(t)) phase->push_back(t);
  if (phase->empty()) return false;
  return std::find(touches.begin(), touches.end(), phase->front()) != touches.end();
}

void TapDetectingView::touchesBegan(const UITouchSet& given, const UIEvent& event) {
  UITouchSet touches;
  if (!actsOn(given, event, UITouchPhaseBegan, &touches)) return;
  cancelSingleTap();
  const UITouchSet all = handedTouches(event);
  const size_t n = all.size();
  // Flags set here stay until all fingers lift: a second finger turns this touch sequence
  // multi-touch, a third rules out the two-finger tap.
  if (n > 1) multipleTouches_ = true;
  if (n > 2) twoFingerTapIsPossible_ = false;
  if (n == 1) {
    tapLocation_ = (touches.empty() ? all[0] : touches[0])->locationInView(this);
    initLongPressTimer();
    handleBeginTouchPoint();
    filingStart_ = eventMs(event);
    filingPointStart_ = tapLocation_;
  } else if (n == 2) {
    // Reference state for the pinch: the two start points, their distance, and the midpoint's
    // offset from the view centre in pixels.
    resetParas();
    firstPoint_ = all[0]->locationInView(this);
    secondPoint_ = all[1]->locationInView(this);
    const CGPoint mid{static_cast<float>((firstPoint_.x + secondPoint_.x) / 2),
                      static_cast<float>((firstPoint_.y + secondPoint_.y) / 2)};
    // The scale is truncated: with width 400, height 600, midpoint (200, 100) and scale 2, the
    // offsets are 0 and -400.
    const double s = std::trunc(screenScale());
    centerPointOffsetX_ = static_cast<float>((mid.x - frame().size.width / 2) * s);
    centerPointOffsetY_ = static_cast<float>((mid.y - frame().size.height / 2) * s);
    if (mapView_) twoPointCenterGeo_ = mapView_->scrPtToGeoPoint(mid);
    length_ = distance(firstPoint_, secondPoint_);
    handleDoubleBeginTouchPoint();
  }
  touching_ = true;
  lookOverCount_ = 0;
}

void TapDetectingView::touchesMoved(const UITouchSet& given, const UIEvent& event) {
  UITouchSet touches;
  if (!actsOn(given, event, UITouchPhaseMoved, &touches)) return;
  moveTouches(event);
}

void TapDetectingView::moveTouches(const UIEvent& event) {
  isMove_ = true;
  const UITouchSet all = handedTouches(event);
  // Single-finger pan reports are held back while the long-press timer is still in place and the
  // finger stays within the drag slop of its start.
  if (!multipleTouches_ && all.size() == 1) {
    tapLocation_ = all[0]->locationInView(this);
    if ((longPressTimerExists_ && distance(tapLocation_, filingPointStart_) < kDragSlop) || !enterMoveEnable_)
      return;
    handleMoveTouchPoint();
  }
  notifyDrag();
  if (all.size() != 2) return;

  isTwoFingerMove_ = true;
  const CGPoint p0 = all[0]->locationInView(this);
  const CGPoint p1 = all[1]->locationInView(this);
  // The two-finger tap dies once the root sum of squares of both fingers' displacements passes the
  // slop.
  if (twoFingerTapIsPossible_ &&
      std::sqrt(std::pow(distance(firstPoint_, p0), 2) + std::pow(distance(secondPoint_, p1), 2)) >
          kTwoFingerTapSlop)
    twoFingerTapIsPossible_ = false;

  // Mode choice from each finger's upward movement since the reference: opposite directions give
  // the undecided mode 4; same direction tests rotate (more than 10 degrees), then zoom
  // (|zoomChange| at least 3001), then tilt (ratio within about 3.5%, turn at most 1 degree, at
  // least two such moves). A zero movement leaves the mode at 0.
  if (mode_ == 0) {
    const double a = firstPoint_.y - p0.y;
    const double b = secondPoint_.y - p1.y;
    if ((a > 0 && b < 0) || (a < 0 && b > 0)) {
      mode_ = 4;
    } else if ((a > 0 && b > 0) || (a < 0 && b < 0)) {
      ++lookOverCount_;
      if (length_ == 0) {
        mode_ = 0;
        return;
      }
      const double r = distance(p0, p1) / length_;
      const double d = std::fabs(angleChange(firstPoint_, secondPoint_, p0, p1));
      if (d > 10.0)
        mode_ = 2;
      else if (r > 0 && std::abs(zoomChange(r)) >= 3001)
        mode_ = 1;
      else if ((r <= 0 || std::abs(zoomChange(r)) <= 500) && d <= 1.0 && lookOverCount_ >= 2)
        mode_ = 3;
    }
    // Returning before the reference update keeps the start points, so later moves are measured
    // against where the fingers went down.
    if (mode_ == 0) {
      isTwoFingerMove_ = false;
      return;
    }
  }

  if (mode_ == 1 || mode_ == 2 || mode_ == 4) {
    enterRoate_ = true;
    if (length_ == 0) {
      mode_ = 0;
      return;
    }
    const double r = distance(p0, p1) / length_;
    const int z = r > 0 ? zoomChange(r) : 0;
    // Mode 4 becomes zoom only at about a 23% distance change, or rotate at 26 degrees, measured
    // from the unchanged start points.
    if (r > 0 && (mode_ == 1 || (mode_ == 4 && std::abs(z) >= 3001))) {
      if (!enableZoom_) {
        mode_ = 0;
        return;
      }
      // At the zoom limit, spreading or pinching further is ignored without moving the reference
      // points, so the ratio keeps building against them.
      if (mapView_ && ((r > 1 && mapView_->isCurrentMapMaxLevel()) || (r <= 1 && mapView_->isCurrentMapMinLevel())))
        return;
      addRegionWillChangeCallback();
      // With touch-centred changes, the map status is first pinned to the fingers' midpoint and
      // then the scale report still follows.
      if (enableChangeWithTouchPointCenter_) setStatusAboutTouchCentre(false, 0);
      handleScale(z);
      mode_ = 1;
    } else {
      const int t = truncToInt(angleChange(firstPoint_, secondPoint_, p0, p1));
      if (t != 0 && (mode_ == 2 || (mode_ == 4 && std::abs(t) >= 26))) {
        if (!enterRotateEnable_) return;
        addRegionWillChangeCallback();
        if (enableChangeWithTouchPointCenter_)
          setStatusAboutTouchCentre(true, t);
        else
          handleRoate(t);
        mode_ = 2;
      }
    }
  } else if (mode_ == 3) {
    if (!enterLookOverEnable_) return;
    // The midpoint's signed travel, positive when it moved up; a third of it is the tilt step.
    // Example: 30 points up gives delta 10.
    const double dy = (firstPoint_.y + secondPoint_.y) / 2 - (p0.y + p1.y) / 2;
    const double dx = (firstPoint_.x + secondPoint_.x) / 2 - (p0.x + p1.x) / 2;
    const double v = std::fabs(dy) < 1e-5 ? 0 : std::copysign(std::sqrt(dx * dx + dy * dy), dy);
    const double delta = v / 3.0;
    const double o = mapView_ ? mapView_->currentOverlooking() : 0;
    const double n = o + delta;
    // With overlooking at -30 and delta 10, n is -20, not above -20, so delta is sent; at -15 with
    // delta 10, n is -5 and -o, that is 15, is sent instead.
    if ((o > 0 && n > 0) || (o < -45 && n < -45)) {
      // already beyond the limits in this direction
    } else if (delta > 0 && n > -20) {
      handleOverLook(-o);
      addRegionWillChangeCallback();
    } else if (delta != o) {
      handleOverLook(delta);
      addRegionWillChangeCallback();
    }
  }

  // Mode 4 keeps the start points as reference until it decides; the other modes measure each move
  // from the last one.
  if (mode_ != 4) {
    firstPoint_ = p0;
    secondPoint_ = p1;
  }
}

void TapDetectingView::setStatusAboutTouchCentre(bool rotate, int t) {
  _zerva_framework::IVMapbaseInterface* control = mapView_ ? mapView_->mapControl() : nullptr;
  if (!control) return;
  CMapStatus status = control->GetMapStatus();
  // The offset keeps the status centred where the fingers are, with y negated, and the centre is
  // the map point under the fingers' start midpoint.
  status.centerXoffset = centerPointOffsetX_;
  status.centerYoffset = -centerPointOffsetY_;
  status.ptCenter.x = twoPointCenterGeo_.x;
  status.ptCenter.y = twoPointCenterGeo_.y;
  // Only turns of at most 19 degrees are applied, wrapped into 0 to 360: rotation 5 with t 12
  // gives -7, then 353.
  if (rotate && std::abs(t % 360) <= 19) {
    double rotation = std::fmod(status.fRotation - (t % 360), 360.0);
    if (rotation < 0) rotation += 360;
    status.fRotation = static_cast<float>(rotation);
  }
  control->SetMapStatus(status, 0, 300, 0);
}

void TapDetectingView::touchesEnded(const UITouchSet& given, const UIEvent& event) {
  UITouchSet touches;
  if (!actsOn(given, event, UITouchPhaseEnded, &touches)) return;
  // The phase's counted touches are used, not the given set, so touches delivered to a pin are
  // ended as well.
  endTouches(touches, event);
  forget(touches);
}

void TapDetectingView::endTouches(const UITouchSet& touches, const UIEvent& event) {
  isMove_ = false;
  if (longPressTimerExists_) destroyLongPressTimer();
  const UITouchSet all = handedTouches(event);
  const size_t k = touches.size();
  if (k == 0) return;

  bool endHandled = false;
  if (!multipleTouches_) {
    // A single-finger end is handled only when every counted touch lifts in this call.
    if (k != all.size()) return;
    if (filingStart_ != 0) {
      tapLocation_ = touches[0]->locationInView(this);
      const uint32_t e = eventMs(event) - filingStart_;
      if (e == 0) {
        handleEndTouchPoint();
      } else {
        const double dist = distance(tapLocation_, filingPointStart_);
        // Points per second: 150 points in 100 ms gives 1500, doubled on a scale 2 screen before
        // it becomes the fling speed.
        double s = dist * 1000 / e;
        if (s > kFlingMinSpeed && dist > kFlingMinDistance) {
          if (screenScale() > 1.0) s *= screenScale();
          speed_ = truncToInt(s);
          handleFiling();
        } else {
          handleEndTouchPoint();
        }
      }
      endHandled = true;
    }
  }
  if (!endHandled) {
    // Both fingers lifting together after a move end the gesture at once; one lifting first only
    // marks isSecondFingerEnd_, and the second lift sends the double end.
    if (k == 2 && !twoFingerTapIsPossible_) {
      if (isTwoFingerMove_ && isAlreadyCallregionWillChange_) handleDoubleEndTouchPoint();
      isAlreadyCallregionWillChange_ = false;
    } else if (!isTwoFingerMove_ || twoFingerTapIsPossible_) {
      handleEndTouchPoint();
    } else if (isSecondFingerEnd_ && isAlreadyCallregionWillChange_) {
      handleDoubleEndTouchPoint();
      isTwoFingerMove_ = false;
      isSecondFingerEnd_ = false;
      isAlreadyCallregionWillChange_ = false;
    } else {
      isSecondFingerEnd_ = true;
    }
  }

  // Taps.
  if (!multipleTouches_) {
    tapLocation_ = touches[0]->locationInView(this);
    const int tapCount = touches[0]->tapCount();
    if (tapCount == 1) {
      // An enabled pin answers its own single tap: it selects the pin. The
      // tap's notice may have taken the pin off already.
      const std::shared_ptr<UIView> down = countedView(touches[0]);
      const auto* pin = dynamic_cast<const ZMKAnnotationView*>(down.get());
      // An enabled pin answers its own single tap, so the map reports none.
      if (!pin || !pin->isEnabled()) scheduleSingleTap();
    } else if (tapCount == 2) {
      if (!enableZoomWithTap_) {
        resetParas();
        return;
      }
      handleDoubleTap();
    } else if (!fireLongPressTimer_) {
      handleNormalPress();
    }
  } else if (twoFingerTapIsPossible_) {
    // Both fingers up together: the tap is at their midpoint. One up first: its location is kept,
    // and the last finger's lift reports the midpoint of the two.
    if (k == 2 && all.size() == 2) {
      if (touches[0]->tapCount() == 1 && touches[1]->tapCount() == 1) {
        const CGPoint a = touches[0]->locationInView(this), b = touches[1]->locationInView(this);
        tapLocation_ = CGPoint{(a.x + b.x) / 2, (a.y + b.y) / 2};
        handleTwoFingerTap();
      }
    } else if (k == 1 && all.size() > 1) {
      if (touches[0]->tapCount() == 1)
        tapLocation_ = touches[0]->locationInView(this);
      else
        twoFingerTapIsPossible_ = false;
    } else if (k == 1 && all.size() == 1) {
      if (touches[0]->tapCount() == 1) {
        const CGPoint b = touches[0]->locationInView(this);
        tapLocation_ = CGPoint{(tapLocation_.x + b.x) / 2, (tapLocation_.y + b.y) / 2};
        handleTwoFingerTap();
      }
    }
  }

  // When the last fingers lift, every per-gesture flag goes back to its idle state.
  if (k == all.size()) {
    twoFingerTapIsPossible_ = true;
    multipleTouches_ = false;
    touching_ = false;
    lastTouchingTime_ = static_cast<int>(now());
    resetParas();
  }
}

void TapDetectingView::touchesCancelled(const UITouchSet& given, const UIEvent& event) {
  UITouchSet touches;
  // Any counted touch cancelled ends the whole gesture.
  if (!actsOn(given, event, UITouchPhaseCancelled, &touches)) return;
  endGestureAsCancelled();
}

// ---- reports ----

void TapDetectingView::handleSingleTap() {
  if (responds(Selector::kGotSingleTapAtPoint)) delegate_->gotSingleTapAtPoint(this, tapLocation_);
}
void TapDetectingView::handleDoubleTap() {
  if (responds(Selector::kGotDoubleTapAtPoint)) delegate_->gotDoubleTapAtPoint(this, tapLocation_);
}
void TapDetectingView::handleTwoFingerTap() {
  if (!enableZoomWithTap_) {
    resetParas();
    return;
  }
  if (responds(Selector::kGotTwoFingerTapAtPoint)) delegate_->gotTwoFingerTapAtPoint(this, tapLocation_);
}
void TapDetectingView::handleNormalPress() {
  if (responds(Selector::kGotNormalPress)) delegate_->gotNormalPress(this, tapLocation_);
}
void TapDetectingView::handleLongPress() {
  fireLongPressTimer_ = true;
  // longPressTimerExists_ stays true, so the pan slop still applies and endTouches still clears
  // it.
  longPressTimer_ = 0;  // one-shot: gone from the loop, still "in place" here
  if (responds(Selector::kGotLongPress)) delegate_->gotLongPress(this, tapLocation_);
}
void TapDetectingView::handleBeginTouchPoint() {
  if (responds(Selector::kBeginTouchPoint)) delegate_->beginTouchPoint(this, tapLocation_);
}
void TapDetectingView::handleMoveTouchPoint() {
  if (responds(Selector::kMoveTouchPoint)) delegate_->moveTouchPoint(this, tapLocation_);
}
void TapDetectingView::handleEndTouchPoint() {
  if (responds(Selector::kEndTouchPoint)) delegate_->endTouchPoint(this, tapLocation_);
}
void TapDetectingView::handleDoubleBeginTouchPoint() {
  if (responds(Selector::kDoubleBeginTouchPoint)) delegate_->doubleBeginTouchPoint(this, tapLocation_);
}
void TapDetectingView::handleDoubleMoveTouchPoint() {
  if (responds(Selector::kDoubleMoveTouchPoint)) delegate_->doubleMoveTouchPoint(this, tapLocation_);
}
void TapDetectingView::handleDoubleEndTouchPoint() {
  if (responds(Selector::kDoubleEndTouchPoint)) delegate_->doubleEndTouchPoint(this, tapLocation_);
}
void TapDetectingView::handleFiling() {
  if (!enterMoveEnable_) return;
  CGPoint p = tapLocation_;
  // A fling's end point is clamped to the view's top edge.
  if (p.y < 0) p.y = 0;
  if (responds(Selector::kFlying)) delegate_->flying(this, p, speed_);
}
void TapDetectingView::handleOverLook(double value) {
  if (responds(Selector::kOverlook)) delegate_->overlook(this, truncToInt(value));
}
void TapDetectingView::handleRoate(double value) {
  if (responds(Selector::kRoate)) delegate_->roate(this, truncToInt(value));
}
void TapDetectingView::handleScale(double value) {
  if (responds(Selector::kScale)) delegate_->scale(this, truncToInt(value));
}
