#pragma once
// The window: root of a view tree, the one place touches and key input come
// in. A front end (ScreenHost.h: SDL2 window or script) reports fingers in
// window points; the window turns them into UITouch objects (tap count rule
// in UITouch.h), hit-tests the new ones, runs the recognisers and delivers
// the touches to the views. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIView.h"

class UIViewController;

class UIScreen {
 public:
  // From the settings: 375 x 667 points at scale 2 unless configured.
  static UIScreen& mainScreen();
  CGRect bounds() const;
  double scale() const;
};

class UIWindow : public UIView {
 public:
  explicit UIWindow(const CGRect& frame = UIScreen::mainScreen().bounds());
  ~UIWindow() override;

  void makeKeyAndVisible();
  // The root screen: its view fills the window (defined with the view
  // controllers).
  const std::shared_ptr<UIViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> vc);
  void makeKeyWindow();
  bool isKeyWindow() const { return keyWindow() == this; }
  static UIWindow* keyWindow();

  // ---- fingers from a front end ----
  struct Finger {
    int id;
    UITouchPhase phase;  // Began, Moved, Ended or Cancelled
    CGPoint location;    // window points
  };
  // One event: every finger that changed at this moment.
  void sendFingers(const std::vector<Finger>& fingers);
  // The same, stamped with the given time (CACurrentMediaTime's scale): a
  // driver that plays gestures back gives them its own times, so that how
  // long a touch was held does not hang on how long frames took meanwhile.
  void sendFingers(const std::vector<Finger>& fingers, double timestamp);
  void touchDown(int id, CGPoint p) { sendFingers({{id, UITouchPhaseBegan, p}}); }
  void touchMove(int id, CGPoint p) { sendFingers({{id, UITouchPhaseMoved, p}}); }
  void touchUp(int id, CGPoint p) { sendFingers({{id, UITouchPhaseEnded, p}}); }
  size_t activeTouches() const { return touches_.size(); }

  // ---- key input ----
  UIResponder* firstResponder() const { return firstResponder_.lock().get(); }
  // Called by views that become or resign first responder.
  void setFirstResponder(UIView* view);
  // The first responder's text input, null when it takes no keys.
  UIKeyInput* keyInput() const;
  void insertText(const std::string& utf8);
  void deleteBackward();
  void setMarkedText(const std::string& utf8, size_t cursor);
  void unmarkText();

  // Called when a view of this window is taken out: touches in it stop, it
  // stops being first responder.
  void viewWillLeave(UIView* view);

 private:
  void deliver(UITouchPhase phase, const UITouchSet& touches);

  std::shared_ptr<UIViewController> root_;
  std::map<int, std::shared_ptr<UITouch>> touches_;
  UIEvent event_;
  std::weak_ptr<UIView> firstResponder_;
  // The last tap, for tap counts.
  bool lastTapValid_ = false;
  double lastTapTime_ = 0;
  CGPoint lastTapPoint_;
  int lastTapCount_ = 0;
  bool multiFingerSequence_ = false;
};
using UIWindowRef = std::shared_ptr<UIWindow>;
