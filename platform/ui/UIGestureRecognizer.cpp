/*
 * Gesture recognizers fed the touches of a view: the base class keeps the current touches and a
 * state, and setState notifies every target on any state except Possible and Failed. A move from
 * Possible to Began or Ended raises a one-shot cancel request when cancelsTouches_ is set, read
 * and cleared by takeCancelRequest. The pan recognizer tracks a window-space origin, last centroid
 * and velocity and begins once the centroid moves past kHysteresis. The long press arms a main run
 * loop timer on the first touch and begins when it fires, failing if the touch first moves farther
 * than movement_. reset returns to Possible and drops the touches.
 */
#include "platform/ui/UIGestureRecognizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIView.h"

void UIGestureRecognizer::addTarget(const void* target, Action action) {
  // A null action is dropped; duplicates are kept and each fires.
  if (action) targets_.push_back(Target{target, std::move(action)});
}

void UIGestureRecognizer::removeTarget(const void* target) {
  // A null target removes every target.
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                [&](const Target& t) { return !target || t.target == target; }),
                 targets_.end());
}

void UIGestureRecognizer::setEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  // Disabling cancels an active gesture, notifying targets, then resets to Possible, dropping
  // touches and any cancel request; enabling changes only the flag.
  if (!on) {
    if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
      setState(UIGestureRecognizerStateCancelled);
    reset();
  }
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
  // No touches give the origin; otherwise the mean of all touch locations, so touches at (0, 0)
  // and (10, 20) give (5, 10).
  if (touches_.empty()) return CGPoint();
  CGPoint sum;
  for (UITouch* t : touches_) {
    const CGPoint p = t->locationInView(view);
    sum.x += p.x, sum.y += p.y;
  }
  return CGPointMake(sum.x / touches_.size(), sum.y / touches_.size());
}

void UIGestureRecognizer::touchesBegan(const UITouchSet& touches, const UIEvent&) {
  // Touches already held are not added again, so a repeated began does not skew the centroid.
  for (UITouch* t : touches)
    if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
}
void UIGestureRecognizer::touchesMoved(const UITouchSet&, const UIEvent&) {}
void UIGestureRecognizer::touchesEnded(const UITouchSet& touches, const UIEvent&) { forgetTouches(touches); }
void UIGestureRecognizer::touchesCancelled(const UITouchSet& touches, const UIEvent&) {
  forgetTouches(touches);
  // Only an active gesture turns Cancelled; one still Possible just loses the touches.
  if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateCancelled);
}

void UIGestureRecognizer::forgetTouches(const UITouchSet& touches) {
  for (UITouch* t : touches) touches_.erase(std::remove(touches_.begin(), touches_.end(), t), touches_.end());
}

void UIGestureRecognizer::reset() {
  state_ = UIGestureRecognizerStatePossible;
  // A cancel request not yet taken is dropped.
  cancelRequest_ = false;
  touches_.clear();
}

bool UIGestureRecognizer::takeCancelRequest() {
  // Reading clears the request, so each raise is reported once.
  const bool r = cancelRequest_;
  cancelRequest_ = false;
  return r;
}

void UIGestureRecognizer::setState(UIGestureRecognizerState s) {
  const UIGestureRecognizerState old = state_;
  state_ = s;
  // Raised only on leaving Possible for Began or Ended, so later Changed updates never raise it
  // again.
  if (cancelsTouches_ && old == UIGestureRecognizerStatePossible &&
      (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateEnded))
    cancelRequest_ = true;
  // Possible and Failed change the state silently; every other state, including each repeated
  // Changed, calls every target.
  if (s == UIGestureRecognizerStatePossible || s == UIGestureRecognizerStateFailed) return;
  // Targets may remove themselves: copy first. Keep this alive meanwhile.
  std::shared_ptr<UIGestureRecognizer> keep = weak_from_this().lock();
  std::vector<Target> targets = targets_;
  for (Target& t : targets) t.action(*this);
}

// ---- pan ----

CGPoint UIPanGestureRecognizer::centroid() const { return locationInView(nullptr); }

void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
  // Whether this is the first finger is read before the base adds the new touches.
  const bool first = this->touches().empty();
  // The centroid of the old touches, used to shift origin by the jump a new finger causes.
  const CGPoint before = centroid();
  UIGestureRecognizer::touchesBegan(touches, event);
  if (first) {
    origin_ = last_ = centroid();
    lastTime_ = event.timestamp();
    velocity_ = CGPoint();
  } else {
    // A new finger moves the centroid, not the pan.
    const CGPoint after = centroid();
    // One finger at (0, 0) with origin (0, 0), a second lands at (20, 0): the centroid jumps to
    // (10, 0) and origin moves by the same (10, 0), so translation stays zero.
    origin_.x += after.x - before.x, origin_.y += after.y - before.y;
    last_ = after;
  }
  // Too many fingers before the pan begins fail it; extra fingers after it has begun are kept.
  if (this->touches().size() > max_ && state() == UIGestureRecognizerStatePossible)
    setState(UIGestureRecognizerStateFailed);
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet&, const UIEvent& event) {
  const UIGestureRecognizerState s = state();
  // A failed or cancelled pan ignores moves until reset.
  if (s == UIGestureRecognizerStateFailed || s == UIGestureRecognizerStateCancelled) return;
  const CGPoint c = centroid();
  const double dt = event.timestamp() - lastTime_;
  // Points per second over the last step: 12 points in 0.02 s gives 600. A zero or negative step
  // keeps the previous velocity.
  if (dt > 0) velocity_ = CGPointMake((c.x - last_.x) / dt, (c.y - last_.y) / dt);
  last_ = c;
  lastTime_ = event.timestamp();
  const size_t n = touches().size();
  if (s == UIGestureRecognizerStatePossible) {
    // While Possible, moves with too few or too many fingers never begin the pan, though last and
    // velocity still update.
    if (n < min_ || n > max_) return;
    // Begins once the centroid is farther than kHysteresis from origin in straight-line distance.
    if (std::hypot(c.x - origin_.x, c.y - origin_.y) > kHysteresis) setState(UIGestureRecognizerStateBegan);
  } else {
    // Every move while active reports Changed, even if the centroid did not move.
    setState(UIGestureRecognizerStateChanged);
  }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  const CGPoint before = centroid();
  UIGestureRecognizer::touchesEnded(touches, event);
  const UIGestureRecognizerState s = state();
  const bool active = s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged;
  // Lifting the last finger ends an active pan or fails one that never began.
  if (this->touches().empty()) {
    if (active) setState(UIGestureRecognizerStateEnded);
    else if (s == UIGestureRecognizerStatePossible) setState(UIGestureRecognizerStateFailed);
    return;
  }
  const CGPoint after = centroid();
  // Remaining fingers shift origin by the centroid jump, as in touchesBegan, so translation does
  // not leap.
  origin_.x += after.x - before.x, origin_.y += after.y - before.y;
  last_ = after;
  // Dropping below min_ fingers ends the pan while other fingers remain down.
  if (active && this->touches().size() < min_) setState(UIGestureRecognizerStateEnded);
}

void UIPanGestureRecognizer::touchesCancelled(const UITouchSet& touches, const UIEvent& event) {
  // Only the base handling: an active pan becomes Cancelled; origin and velocity are left for
  // reset.
  UIGestureRecognizer::touchesCancelled(touches, event);
}

void UIPanGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  // Velocity is cleared; origin and last are set again by the next first touch.
  velocity_ = CGPoint();
}

namespace {

// A window-space vector in view's coordinates.
CGPoint vectorInView(CGPoint v, const UIView* view) {
  // A null view means window coordinates, returned unchanged.
  if (!view) return v;
  // Converting two points and subtracting removes the view's offset, leaving only the scaling and
  // rotation between window and view applied to the vector.
  const CGPoint a = view->convertPointFromView(CGPoint(), nullptr);
  const CGPoint b = view->convertPointFromView(v, nullptr);
  return CGPointMake(b.x - a.x, b.y - a.y);
}

CGPoint vectorToWindow(CGPoint v, const UIView* view) {
  // The reverse of vectorInView: a vector in view's coordinates turned into window space.
  if (!view) return v;
  const CGPoint a = view->convertPointToView(CGPoint(), nullptr);
  const CGPoint b = view->convertPointToView(v, nullptr);
  return CGPointMake(b.x - a.x, b.y - a.y);
}

}  // namespace

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
  // Last centroid minus origin, both in window space, turned into view's coordinates.
  return vectorInView(CGPointMake(last_.x - origin_.x, last_.y - origin_.y), view);
}

void UIPanGestureRecognizer::setTranslation(CGPoint t, const UIView* view) {
  const CGPoint w = vectorToWindow(t, view);
  // Moves origin so that translationInView(view) reads t now; passing a zero point restarts
  // counting from the current position.
  origin_ = CGPointMake(last_.x - w.x, last_.y - w.y);
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* view) const { return vectorInView(velocity_, view); }

// ---- long press ----

UILongPressGestureRecognizer::~UILongPressGestureRecognizer() { stopTimer(); }

void UILongPressGestureRecognizer::stopTimer() {
  // A zero id means no timer is pending; the id is cleared either way.
  if (timer_) RunLoop::Main().CancelTimer(timer_);
  timer_ = 0;
}

void UILongPressGestureRecognizer::touchesBegan(const UITouchSet& touches, const UIEvent& event) {
  const bool first = this->touches().empty();
  UIGestureRecognizer::touchesBegan(touches, event);
  // Only the first finger, and only while Possible, arms the timer; later fingers change neither
  // start_ nor the timer.
  if (!first || state() != UIGestureRecognizerStatePossible) return;
  // The window-space centroid from which the movement allowance is measured.
  start_ = locationInView(nullptr);
  stopTimer();
  // The timer holds only a weak pointer, so a recognizer destroyed before it fires is not touched;
  // the destructor also cancels it.
  std::weak_ptr<UIGestureRecognizer> weak = weak_from_this();
  timer_ = RunLoop::Main().AddTimer(
      std::chrono::duration_cast<RunLoop::Duration>(std::chrono::duration<double>(duration_)),
      RunLoop::Duration::zero(), [weak] {
        auto self = std::static_pointer_cast<UILongPressGestureRecognizer>(weak.lock());
        if (!self) return;
        // The timer has already fired, so its id is cleared before setState runs targets that may
        // reset or stop the recognizer.
        self->timer_ = 0;
        // Begins only if still Possible with a finger down, so a press that failed or lifted
        // meanwhile does nothing.
        if (self->state() == UIGestureRecognizerStatePossible && !self->touches().empty())
          self->setState(UIGestureRecognizerStateBegan);
      });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  const UIGestureRecognizerState s = state();
  if (s == UIGestureRecognizerStatePossible) {
    const CGPoint p = locationInView(nullptr);
    // Moving the centroid farther than movement_ from start_ before the timer fires fails the
    // press and cancels the timer.
    if (std::hypot(p.x - start_.x, p.y - start_.y) > movement_) {
      stopTimer();
      setState(UIGestureRecognizerStateFailed);
    }
  } else if (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged) {
    // After it has begun, every move reports Changed however far the finger goes.
    setState(UIGestureRecognizerStateChanged);
  }
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  UIGestureRecognizer::touchesEnded(touches, event);
  // The press continues while any finger remains.
  if (!this->touches().empty()) return;
  stopTimer();
  const UIGestureRecognizerState s = state();
  // Lifting after the timer fired ends the press; lifting before fails it.
  if (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged)
    setState(UIGestureRecognizerStateEnded);
  else if (s == UIGestureRecognizerStatePossible)
    setState(UIGestureRecognizerStateFailed);
}

void UILongPressGestureRecognizer::touchesCancelled(const UITouchSet& touches, const UIEvent& event) {
  // The timer is stopped before the base drops the touches and cancels an active press.
  stopTimer();
  UIGestureRecognizer::touchesCancelled(touches, event);
}

void UILongPressGestureRecognizer::reset() {
  // Cancels any pending timer before the base returns to Possible.
  stopTimer();
  UIGestureRecognizer::reset();
}
