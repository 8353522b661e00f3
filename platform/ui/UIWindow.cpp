/*
 * Turns finger reports from a front end into touches, runs them through gesture recognisers and
 * hands what remains to views. It also keeps the process-wide key window and this window's first
 * responder. sendFingers drives one event: it updates the touch map, then hit-tests and counts
 * taps for new fingers. It gives each phase to the recognisers in turn and delivers the touches
 * they left to the views phase by phase. Last, it drops lifted fingers and resets idle
 * recognisers. A touch's view and recognisers, and the first responder, are held weakly;
 * viewWillLeave detaches a removed subtree from both.
 */
#include "platform/ui/UIWindow.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Settings.h"
#include "platform/ui/UIGestureRecognizer.h"

namespace {

// The one key window for the process, not owned; a window clears it when destroyed while key.
UIWindow* g_keyWindow = nullptr;

double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// ---- screen ----

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

CGRect UIScreen::bounds() const {
  const PlatformSettings s = Settings::Get();
  return CGRectMake(0, 0, s.screenWidth, s.screenHeight);
}

double UIScreen::scale() const { return Settings::Get().screenScale; }

// ---- touches ----

CGPoint UITouch::locationInView(const UIView* view) const {
  return view ? view->convertPointFromView(location_, nullptr) : location_;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
  return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

UITouchSet UIEvent::touchesForView(const UIView* view) const {
  UITouchSet out;
  for (UITouch* t : all_)
    if (t->view() == view) out.push_back(t);
  return out;
}

UITouchSet UIEvent::touchesForWindow(const UIWindow* window) const {
  UITouchSet out;
  for (UITouch* t : all_)
    if (t->window() == window) out.push_back(t);
  return out;
}

// ---- window ----

UIWindow::UIWindow(const CGRect& frame) : UIView(frame) {}

UIWindow::~UIWindow() {
  if (g_keyWindow == this) g_keyWindow = nullptr;
}

void UIWindow::makeKeyAndVisible() {
  makeKeyWindow();
  setHidden(false);
}

void UIWindow::makeKeyWindow() { g_keyWindow = this; }

UIWindow* UIWindow::keyWindow() { return g_keyWindow; }

// Touches whose view is gone, or that a recogniser has taken (delivered_ false), are left out;
// each remaining view gets one call with its touches, views in order of first appearance.
void UIWindow::deliver(UITouchPhase phase, const UITouchSet& touches) {
  // Group by view, in the order the touches came.
  std::vector<std::pair<std::shared_ptr<UIView>, UITouchSet>> groups;
  for (UITouch* t : touches) {
    std::shared_ptr<UIView> v = t->view_.lock();
    if (!v || !t->delivered_) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == v; });
    if (it == groups.end())
      groups.push_back({v, {t}});
    else
      it->second.push_back(t);
  }
  for (auto& [view, set] : groups) {
    switch (phase) {
      case UITouchPhaseBegan: view->touchesBegan(set, event_); break;
      case UITouchPhaseMoved: view->touchesMoved(set, event_); break;
      case UITouchPhaseEnded: view->touchesEnded(set, event_); break;
      case UITouchPhaseCancelled: view->touchesCancelled(set, event_); break;
      case UITouchPhaseStationary: break;
    }
  }
}

void UIWindow::sendFingers(const std::vector<Finger>& fingers) { sendFingers(fingers, CACurrentMediaTime()); }

void UIWindow::sendFingers(const std::vector<Finger>& fingers, double now) {
  // Keeps the window alive for the whole call, in case a handler lets go of its last owner.
  std::shared_ptr<UIView> keepSelf = weak_from_this().lock();
  event_.timestamp_ = now;
  UITouchSet phaseSets[5];
  std::vector<std::shared_ptr<UITouch>> keep;

  // Every known touch starts as Stationary, so only fingers named in this event carry a new phase.
  for (auto& [id, t] : touches_) t->phase_ = UITouchPhaseStationary;
  for (const Finger& f : fingers) {
    auto found = touches_.find(f.id);
    if (f.phase == UITouchPhaseBegan) {
      if (found != touches_.end()) continue;
      auto t = std::make_shared<UITouch>();
      t->finger_ = f.id;
      t->window_ = this;
      t->location_ = t->previous_ = t->start_ = f.location;
      t->beganAt_ = t->timestamp_ = now;
      const bool alone = touches_.empty();
      if (!alone) multiFingerSequence_ = true;
      // A lone finger that lands within kMultiTapInterval and kMultiTapDistance of the remembered
      // tap, outside a multi-finger sequence, continues its count (a double tap gives 2); any
      // other start gives 1.
      t->tapCount_ = alone && !multiFingerSequence_ && lastTapValid_ && now - lastTapTime_ <= kMultiTapInterval &&
                             distance(f.location, lastTapPoint_) <= kMultiTapDistance
                         ? lastTapCount_ + 1
                         : 1;
      UIView* hit = hitTest(f.location, &event_);
      // A view that takes one touch at a time gets no second one while it already holds a touch;
      // the new touch then has no view but still joins the map.
      if (hit && !hit->isMultipleTouchEnabled()) {
        for (auto& [otherId, other] : touches_)
          if (other->view() == hit) hit = nullptr;
      }
      if (hit) {
        t->view_ = hit->weak_from_this();
        // Enabled recognisers of the hit view and all its ancestors, nearest first, watch this
        // touch.
        for (UIView* v = hit; v; v = v->superview())
          for (auto& r : v->gestureRecognizers())
            if (r->isEnabled()) t->recognizers_.push_back(r);
      }
      touches_[f.id] = t;
      phaseSets[UITouchPhaseBegan].push_back(t.get());
      continue;
    }
    if (found == touches_.end()) continue;
    UITouch* t = found->second.get();
    t->previous_ = t->location_;
    t->location_ = f.location;
    t->timestamp_ = now;
    t->phase_ = f.phase;
    // Moving beyond kTapSlop from the start or holding past kTapMaxDuration makes the count 0, and
    // nothing here raises it again.
    if (distance(t->location_, t->start_) > kTapSlop || now - t->beganAt_ > kTapMaxDuration) t->tapCount_ = 0;
    phaseSets[f.phase].push_back(t);
  }

  event_.all_.clear();
  for (auto& [id, t] : touches_) event_.all_.push_back(t.get());

  // Recognisers first, phase by phase; a recogniser that recognises takes
  // its touches away from the views.
  std::vector<std::shared_ptr<UIGestureRecognizer>> seen;
  for (UITouchPhase phase : {UITouchPhaseBegan, UITouchPhaseMoved, UITouchPhaseEnded, UITouchPhaseCancelled}) {
    std::vector<std::pair<std::shared_ptr<UIGestureRecognizer>, UITouchSet>> byRecognizer;
    for (UITouch* t : phaseSets[phase])
      for (auto& weak : t->recognizers_) {
        std::shared_ptr<UIGestureRecognizer> r = weak.lock();
        if (!r || !r->view()) continue;
        auto it = std::find_if(byRecognizer.begin(), byRecognizer.end(), [&](const auto& p) { return p.first == r; });
        if (it == byRecognizer.end())
          byRecognizer.push_back({r, {t}});
        else
          it->second.push_back(t);
      }
    for (auto& [r, set] : byRecognizer) {
      if (std::find(seen.begin(), seen.end(), r) == seen.end()) seen.push_back(r);
      switch (phase) {
        case UITouchPhaseBegan: r->touchesBegan(set, event_); break;
        case UITouchPhaseMoved: r->touchesMoved(set, event_); break;
        case UITouchPhaseEnded: r->touchesEnded(set, event_); break;
        default: r->touchesCancelled(set, event_); break;
      }
      // When the recogniser asks, every touch it watches that views still receive is cancelled in
      // the views and withheld from them afterwards.
      if (!r->takeCancelRequest()) continue;
      UITouchSet cancel;
      for (UITouch* t : event_.all_) {
        if (!t->delivered_) continue;
        for (auto& weak : t->recognizers_)
          if (weak.lock() == r) {
            cancel.push_back(t);
            break;
          }
      }
      // Touches that begin in this very event never reach the views.
      UITouchSet toViews;
      const UITouchSet& fresh = phaseSets[UITouchPhaseBegan];
      for (UITouch* t : cancel)
        if (std::find(fresh.begin(), fresh.end(), t) == fresh.end()) toViews.push_back(t);
      std::vector<UITouchPhase> saved;
      // Views see the Cancelled phase; the real phase is put back afterwards, so the end-of-event
      // cleanup still finds the ended touches.
      for (UITouch* t : toViews) saved.push_back(t->phase_), t->phase_ = UITouchPhaseCancelled;
      deliver(UITouchPhaseCancelled, toViews);
      for (size_t i = 0; i < toViews.size(); ++i) toViews[i]->phase_ = saved[i];
      for (UITouch* t : cancel) t->delivered_ = false;
    }
  }

  // Views hear only after every recogniser has had every phase; touches taken above are skipped by
  // deliver.
  deliver(UITouchPhaseBegan, phaseSets[UITouchPhaseBegan]);
  deliver(UITouchPhaseMoved, phaseSets[UITouchPhaseMoved]);
  deliver(UITouchPhaseEnded, phaseSets[UITouchPhaseEnded]);
  deliver(UITouchPhaseCancelled, phaseSets[UITouchPhaseCancelled]);

  // Lifted fingers leave; the last tap is remembered for tap counts.
  for (UITouchPhase phase : {UITouchPhaseEnded, UITouchPhaseCancelled})
    for (UITouch* t : phaseSets[phase]) {
      // A tap is remembered only for a single finger that ends a sequence which never had a second
      // finger, with a nonzero count; anything else forgets the last tap.
      const bool last = touches_.size() == 1;
      if (last && !multiFingerSequence_ && phase == UITouchPhaseEnded && t->tapCount_ > 0) {
        lastTapValid_ = true;
        lastTapTime_ = now;
        lastTapPoint_ = t->location_;
        lastTapCount_ = t->tapCount_;
      } else {
        lastTapValid_ = false;
      }
      auto it = touches_.find(t->finger_);
      if (it != touches_.end()) {
        // Held until the call returns, so the raw pointers in phaseSets and event_ stay valid
        // after the erase.
        keep.push_back(it->second);
        touches_.erase(it);
      }
    }
  if (touches_.empty()) multiFingerSequence_ = false;
  for (auto& r : seen) {
    const UIGestureRecognizerState s = r->state();
    // Recognisers that saw this event and now hold no touches are reset, unless their gesture is
    // in Began or Changed.
    if (r->touches().empty() && s != UIGestureRecognizerStateBegan && s != UIGestureRecognizerStateChanged)
      r->reset();
  }
}

// ---- key input ----

void UIWindow::setFirstResponder(UIView* view) {
  UIView* old = firstResponder_.lock().get();
  if (old == view) return;
  // Cleared before the old responder resigns, so a call back into here from resignFirstResponder
  // finds no current responder.
  firstResponder_.reset();
  if (old) old->resignFirstResponder();
  if (view) firstResponder_ = view->weak_from_this();
}

UIKeyInput* UIWindow::keyInput() const { return dynamic_cast<UIKeyInput*>(firstResponder()); }

void UIWindow::insertText(const std::string& utf8) {
  if (UIKeyInput* k = keyInput()) k->insertText(utf8);
}
void UIWindow::deleteBackward() {
  if (UIKeyInput* k = keyInput()) k->deleteBackward();
}
void UIWindow::setMarkedText(const std::string& utf8, size_t cursor) {
  if (UIKeyInput* k = keyInput()) k->setMarkedText(utf8, cursor);
}
void UIWindow::unmarkText() {
  if (UIKeyInput* k = keyInput()) k->unmarkText();
}

void UIWindow::viewWillLeave(UIView* view) {
  for (auto& [id, t] : touches_) {
    UIView* v = t->view();
    // The touch keeps its finger id and stays in the map until lifted, but deliver skips it from
    // now on.
    if (v && v->isDescendantOfView(view)) t->view_.reset();
  }
  UIView* first = firstResponder_.lock().get();
  if (first && first->isDescendantOfView(view)) firstResponder_.reset();
}
