#pragma once
// Gesture recognisers. A recogniser added to a view sees every touch that
// goes down in that view or its subviews, before the views do. When one
// recognises its gesture (state Began, or Ended for a discrete gesture) and
// cancelsTouchesInView is on, the views get touchesCancelled for those
// touches and no more of them. Several recognisers on one touch all run (the
// phone's exclusion rules between recognisers are left out). Actions run on
// every state change from Began on.
//
// Part 1 offers the pan recogniser; the subclass hooks (touches..., reset,
// setState) are there for the others.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/UITouch.h"

enum UIGestureRecognizerState {
  UIGestureRecognizerStatePossible,
  UIGestureRecognizerStateBegan,
  UIGestureRecognizerStateChanged,
  UIGestureRecognizerStateEnded,
  UIGestureRecognizerStateCancelled,
  UIGestureRecognizerStateFailed,
  UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded
};

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
 public:
  using Action = std::function<void(UIGestureRecognizer&)>;
  UIGestureRecognizer() = default;
  explicit UIGestureRecognizer(const void* target, Action action) { addTarget(target, std::move(action)); }
  virtual ~UIGestureRecognizer() = default;

  // target identifies the pair for removeTarget (the phone's target object).
  void addTarget(const void* target, Action action);
  // Null target removes all.
  void removeTarget(const void* target);

  UIGestureRecognizerState state() const { return state_; }
  UIView* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on);
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool on) { cancelsTouches_ = on; }

  // Centroid of the touches down, in view's coordinates.
  CGPoint locationInView(const UIView* view) const;
  size_t numberOfTouches() const { return touches_.size(); }

  // Called by the window.
  virtual void touchesBegan(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesMoved(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesEnded(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesCancelled(const UITouchSet& touches, const UIEvent& event);
  // Back to Possible once a gesture is over and its touches are gone.
  virtual void reset();
  // Called by the view it is added to.
  void setView(UIView* view) { view_ = view; }
  // True when it has just recognised and wants the views' touches cancelled.
  bool takeCancelRequest();
  const UITouchSet& touches() const { return touches_; }

 protected:
  // Runs the actions for Began, Changed, Ended and Cancelled.
  void setState(UIGestureRecognizerState state);
  void forgetTouches(const UITouchSet& touches);

 private:
  struct Target {
    const void* target;
    Action action;
  };
  std::vector<Target> targets_;
  UIView* view_ = nullptr;
  UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  bool cancelRequest_ = false;
  UITouchSet touches_;
};

// A drag: begins once the touches' centroid has moved more than 10 points
// with a number of fingers within the limits; translation is the centroid's
// movement since the touch-down (or since setTranslation).
class UIPanGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  static constexpr double kHysteresis = 10;

  size_t minimumNumberOfTouches() const { return min_; }
  void setMinimumNumberOfTouches(size_t n) { min_ = n; }
  size_t maximumNumberOfTouches() const { return max_; }
  void setMaximumNumberOfTouches(size_t n) { max_ = n; }

  CGPoint translationInView(const UIView* view) const;
  void setTranslation(CGPoint translation, const UIView* view);
  // Points per second over the last move.
  CGPoint velocityInView(const UIView* view) const;

  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;
  void reset() override;

 private:
  CGPoint centroid() const;  // window coordinates
  size_t min_ = 1;
  size_t max_ = size_t(-1);
  CGPoint origin_;     // window coordinates
  CGPoint last_;
  double lastTime_ = 0;
  CGPoint velocity_;
};

// A press held still: begins once the touches have stayed down for
// minimumPressDuration (0.5 s, on Clock::Current() through a main-loop
// timer) without moving more than allowableMovement (10 points), changes as
// they move, ends when they lift. It begins once per press.
class UILongPressGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  ~UILongPressGestureRecognizer() override;
  double minimumPressDuration() const { return duration_; }
  void setMinimumPressDuration(double s) { duration_ = s; }
  double allowableMovement() const { return movement_; }
  void setAllowableMovement(double points) { movement_ = points; }

  void touchesBegan(const UITouchSet& touches, const UIEvent& event) override;
  void touchesMoved(const UITouchSet& touches, const UIEvent& event) override;
  void touchesEnded(const UITouchSet& touches, const UIEvent& event) override;
  void touchesCancelled(const UITouchSet& touches, const UIEvent& event) override;
  void reset() override;

 private:
  void stopTimer();
  double duration_ = 0.5;
  double movement_ = 10;
  CGPoint start_;
  uint64_t timer_ = 0;
};
