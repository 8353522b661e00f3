#pragma once
// Touches and touch events as the window hands them to views. A finger is
// one UITouch object from touch-down to lift; the window (UIWindow.h) makes
// them from the front end's finger reports and fills in phase, location,
// tap count and timestamp.
//
// Tap count (the phone's rule is not given; this is ours): a touch that
// goes down within kMultiTapInterval (0.35 s) of the last tap's lift and
// within kMultiTapDistance (20 points) of it counts one more than that tap;
// otherwise 1. A touch stops being a tap, and its tap count drops to 0, once
// it has moved more than kTapSlop (10 points) from where it went down or has
// been held longer than kTapMaxDuration (0.5 s); such a touch also breaks
// any series. Only single-finger touches count as series; while two or more
// fingers are down each new touch starts at 1. 0.35 s is also the delay
// after which the map's gesture view reports a single tap, so a second tap
// always arrives before that report.

#include <memory>
#include <set>
#include <vector>

#include "platform/graphics/CGGeometry.h"

class UIView;
class UIWindow;
class UIGestureRecognizer;

enum UITouchPhase {
  UITouchPhaseBegan,
  UITouchPhaseMoved,
  UITouchPhaseStationary,
  UITouchPhaseEnded,
  UITouchPhaseCancelled
};

constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 20;
constexpr double kTapSlop = 10;
constexpr double kTapMaxDuration = 0.5;

class UITouch {
 public:
  UITouchPhase phase() const { return phase_; }
  // Seconds on Clock::Current() of the last change.
  double timestamp() const { return timestamp_; }
  int tapCount() const { return tapCount_; }
  // The view the touch went down in, and its window.
  UIView* view() const { return view_.lock().get(); }
  UIWindow* window() const { return window_; }
  // In view's coordinates; null view: the window's.
  CGPoint locationInView(const UIView* view) const;
  CGPoint previousLocationInView(const UIView* view) const;

 private:
  friend class UIWindow;
  UITouchPhase phase_ = UITouchPhaseBegan;
  double timestamp_ = 0;
  double beganAt_ = 0;
  int tapCount_ = 1;
  int finger_ = 0;
  std::weak_ptr<UIView> view_;
  UIWindow* window_ = nullptr;
  CGPoint location_;      // window coordinates
  CGPoint previous_;
  CGPoint start_;
  bool delivered_ = true;  // still sent to its view (not cancelled by a recogniser)
  // Recognisers that look at this touch (the hit view's and its ancestors').
  std::vector<std::weak_ptr<UIGestureRecognizer>> recognizers_;
};
using UITouchRef = std::shared_ptr<UITouch>;
using UITouchSet = std::vector<UITouch*>;

class UIEvent {
 public:
  double timestamp() const { return timestamp_; }
  // Every finger down in this event (and those lifting in it).
  const UITouchSet& allTouches() const { return all_; }
  UITouchSet touchesForView(const UIView* view) const;
  UITouchSet touchesForWindow(const UIWindow* window) const;

 private:
  friend class UIWindow;
  double timestamp_ = 0;
  UITouchSet all_;
};
