#pragma once
// The transparent view over the map's GL view that turns raw touches into
// map gestures: single, double and two-finger taps, long press, one-finger
// drag with fling, and the two-finger pinch zoom, rotate and overlook. It
// works on its own touch callbacks (no platform gesture recognisers), on
// its own touches and those its pins hand on, and reports each gesture to
// its delegate; for zoom and rotation about the
// fingers' midpoint it also sets the map control's status itself. Which
// touches it counts is decided once, at each touch's start, by a passive
// recogniser that watches every touch going down in it or its pins; a pin
// that stops handing a counted touch on midway ends the gesture as a cancel
// does.
//
// Main thread only: touches, the long-press timer and the delayed single
// tap all run on the main run loop, timed by Clock::Current().
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/map/core/ZMTypes.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIView.h"

class TapDetectingView;

// Receives the gestures. Each report is sent only when responds() is true
// for it. The first argument is the recogniser.
class TapDetectingViewDelegate {
 public:
  enum Selector {
    kGotSingleTapAtPoint,
    kGotDoubleTapAtPoint,
    kGotTwoFingerTapAtPoint,
    kGotNormalPress,
    kGotLongPress,
    kBeginTouchPoint,
    kMoveTouchPoint,
    kEndTouchPoint,
    kDoubleBeginTouchPoint,
    kDoubleMoveTouchPoint,
    kDoubleEndTouchPoint,
    kFlying,
    kOverlook,
    kRoate,
    kScale,
  };
  virtual ~TapDetectingViewDelegate() = default;
  virtual bool responds(Selector selector) const { (void)selector; return false; }

  virtual void gotSingleTapAtPoint(TapDetectingView*, CGPoint) {}
  virtual void gotDoubleTapAtPoint(TapDetectingView*, CGPoint) {}
  virtual void gotTwoFingerTapAtPoint(TapDetectingView*, CGPoint) {}
  virtual void gotNormalPress(TapDetectingView*, CGPoint) {}
  virtual void gotLongPress(TapDetectingView*, CGPoint) {}
  virtual void beginTouchPoint(TapDetectingView*, CGPoint) {}
  virtual void moveTouchPoint(TapDetectingView*, CGPoint) {}
  virtual void endTouchPoint(TapDetectingView*, CGPoint) {}
  virtual void doubleBeginTouchPoint(TapDetectingView*, CGPoint) {}
  // Once per two-finger gesture, before its first map change.
  virtual void doubleMoveTouchPoint(TapDetectingView*, CGPoint) {}
  virtual void doubleEndTouchPoint(TapDetectingView*, CGPoint) {}
  virtual void flying(TapDetectingView*, CGPoint, int speed) { (void)speed; }
  // Degrees of overlook change.
  virtual void overlook(TapDetectingView*, int degrees) { (void)degrees; }
  // Degrees of rotation.
  virtual void roate(TapDetectingView*, int degrees) { (void)degrees; }
  // Zoom change in 1/10000 of a level.
  virtual void scale(TapDetectingView*, int change) { (void)change; }
};

// What the recogniser reads from its map view (the internal map view
// implements it): conversions, the current status and zoom limits, and the
// map control it reaches through the map view manager.
class TapDetectingMapSource {
 public:
  virtual ~TapDetectingMapSource() = default;
  virtual ZMPoint scrPtToGeoPoint(CGPoint point) = 0;
  // The current overlook in degrees (0 flat, -45 the steepest).
  virtual double currentOverlooking() = 0;
  virtual bool isCurrentMapMaxLevel() = 0;
  virtual bool isCurrentMapMinLevel() = 0;
  // May be null.
  virtual _zerva_framework::IVMapbaseInterface* mapControl() = 0;
};

class TapDetectingView : public UIView {
 public:
  static constexpr double kSingleTapDelay = 0.35;  // seconds
  static constexpr double kLongPressDelay = 1.0;
  static constexpr double kDragSlop = 5.0;  // points
  static constexpr double kTwoFingerTapSlop = 5.0;
  static constexpr double kFlingMinSpeed = 1000.0;  // points per second
  static constexpr double kFlingMinDistance = 20.0;

  explicit TapDetectingView(const CGRect& frame = CGRect());
  ~TapDetectingView() override;

  TapDetectingViewDelegate* delegate() const { return delegate_; }
  void setDelegate(TapDetectingViewDelegate* d) { delegate_ = d; }
  TapDetectingMapSource* mapView() const { return mapView_; }
  void setMapView(TapDetectingMapSource* v) { mapView_ = v; }

  bool enableChangeWithTouchPointCenter() const { return enableChangeWithTouchPointCenter_; }
  void setEnableChangeWithTouchPointCenter(bool on) { enableChangeWithTouchPointCenter_ = on; }
  bool touching() const { return touching_; }
  void setTouching(bool on) { touching_ = on; }
  int lastTouchingTime() const { return lastTouchingTime_; }
  void setLastTouchingTime(int t) { lastTouchingTime_ = t; }
  bool isMove() const { return isMove_; }
  void setIsMove(bool on) { isMove_ = on; }
  bool enableZoom() const { return enableZoom_; }
  void setEnableZoom(bool on) { enableZoom_ = on; }
  bool enableZoomWithTap() const { return enableZoomWithTap_; }
  void setEnableZoomWithTap(bool on) { enableZoomWithTap_ = on; }
  bool isTwoFingerMove() const { return isTwoFingerMove_; }
  void setIsTwoFingerMove(bool on) { isTwoFingerMove_ = on; }
  bool isSecondFingerEnd() const { return isSecondFingerEnd_; }
  void setIsSecondFingerEnd(bool on) { isSecondFingerEnd_ = on; }
  bool enterLookOverEnable() const { return enterLookOverEnable_; }
  void setEnterLookOverEnable(bool on) { enterLookOverEnable_ = on; }
  bool enterRotateEnable() const { return enterRotateEnable_; }
  void setEnterRotateEnable(bool on) { enterRotateEnable_ = on; }
  bool enterMoveEnable() const { return enterMoveEnable_; }
  void setEnterMoveEnable(bool on) { enterMoveEnable_ = on; }

  // Two-finger mode: 0 undecided, 1 zoom, 2 rotate, 3 overlook, 4 zoom or
  // rotate (fingers moving apart vertically).
  int mode() const { return mode_; }

  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;

  void initLongPressTimer();
  void destroyLongPressTimer();
  void notifyDrag() { destroyLongPressTimer(); }
  void notifyZoom() { destroyLongPressTimer(); }
  void resetParas();
  void addRegionWillChangeCallback();
  void handleChangMapState(int) {}

  // Zoom change in 1/10000 level for a finger distance ratio.
  static int zoomChange(double ratio);

 private:
  void handleSingleTap();
  void handleDoubleTap();
  void handleTwoFingerTap();
  void handleNormalPress();
  void handleLongPress();
  void handleBeginTouchPoint();
  void handleMoveTouchPoint();
  void handleEndTouchPoint();
  void handleDoubleBeginTouchPoint();
  void handleDoubleMoveTouchPoint();
  void handleDoubleEndTouchPoint();
  void handleFiling();
  void handleOverLook(double value);
  void handleRoate(double value);
  void handleScale(double value);

  bool responds(TapDetectingViewDelegate::Selector s) const {
    return delegate_ && delegate_->responds(s);
  }
  void scheduleSingleTap();
  void cancelSingleTap();
  // A touch this view counts, with the view it went down in.
  struct Counted {
    UITouch* touch;
    const UIView* view;
    std::weak_ptr<UIView> keep;
    const void* annotation;  // a pin's, when the touch began
  };
  class TouchWatcher;
  friend class TouchWatcher;
  // Whether a touch that goes down in `view` counts: this view's own, and
  // those of a pin in it that hands its touches on and has no recogniser
  // that could take them away midway.
  bool handsOn(const UIView* view) const;
  // The watcher's reports, before the views have the event's touches.
  void watchBegan(const UITouchSet& touches);
  void watchPhase(const UITouchSet& touches, const UIEvent& event, UITouchPhase phase);
  // Every watched touch is gone and the views have had their ends: a
  // counted touch whose end never came ends the gesture.
  void watchIdle();
  const Counted* counted(const UITouch* touch) const;
  // The view a counted touch went down in, while it lives.
  std::shared_ptr<UIView> countedView(const UITouch* touch) const;
  void forget(const UITouchSet& touches);
  // Ends the gesture without taps or fling: a movement it opened is closed,
  // and its touches are counted no more.
  void endGestureAsCancelled();
  // The event's counted touches, in the event's order.
  UITouchSet handedTouches(const UIEvent& event) const;
  // One event may bring a phase's touches in several calls (this view's own
  // and each pin's): false in all but the call that carries the first of
  // the counted ones, and in every call when none is counted. `phase` gets
  // them all.
  bool actsOn(const UITouchSet& touches, const UIEvent& event, UITouchPhase which, UITouchSet* phase) const;
  void moveTouches(const UIEvent& event);
  void endTouches(const UITouchSet& touches, const UIEvent& event);
  // The control's status with the fingers' midpoint as centre; rotation
  // turned by t degrees when rotate is set. Set back without animation.
  void setStatusAboutTouchCentre(bool rotate, int t);
  static uint32_t now();
  static uint32_t eventMs(const UIEvent& event);
  static double screenScale();

  RunLoop::TimerId longPressTimer_ = 0;
  bool longPressTimerExists_ = false;  // stays after firing, until destroyed
  bool fireLongPressTimer_ = false;
  RunLoop::TimerId singleTapTimer_ = 0;
  CGPoint tapLocation_;
  bool multipleTouches_ = false;
  bool twoFingerTapIsPossible_ = true;
  bool touching_ = false;
  int lastTouchingTime_ = 0;
  CGPoint firstPoint_, secondPoint_;
  float centerPointOffsetX_ = 0, centerPointOffsetY_ = 0;
  ZMPoint twoPointCenterGeo_{0, 0};
  double length_ = 0;
  int mode_ = 0;
  int lookOverCount_ = 0;
  bool enterLookOverEnable_ = true, enterRotateEnable_ = true, enterMoveEnable_ = true;
  bool enableZoom_ = true, enableZoomWithTap_ = true;
  bool enterRoate_ = false;
  uint32_t filingStart_ = 0;
  CGPoint filingPointStart_;
  int speed_ = 0;
  bool isAlreadyCallregionWillChange_ = false;
  bool enableChangeWithTouchPointCenter_ = false;
  bool isMove_ = false;
  bool isTwoFingerMove_ = false;
  bool isSecondFingerEnd_ = false;
  TapDetectingViewDelegate* delegate_ = nullptr;
  TapDetectingMapSource* mapView_ = nullptr;
  std::vector<Counted> counted_;
  std::shared_ptr<TouchWatcher> watcher_;
};
