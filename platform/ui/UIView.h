#pragma once
// The retained view tree. A view owns its subviews (shared_ptr) and knows its
// superview by a plain pointer, cleared when it is removed. Geometry lives in
// the view's layer (CALayer.h): centre = layer position, bounds, transform;
// frame is derived. All calls on the main thread.
//
// Drawing: a view whose class overrides drawRect, or that has rounded
// corners, gets a picture of its own, drawn through the 2D stand-in
// (UIGraphicsGetCurrentContext in drawRect) over its background, and kept by
// the compositor until setNeedsDisplay (or a change of size, background or
// corner). The border is drawn by the compositor above the subviews.
//
// Property changes made inside an animation block (animateWithDuration,
// beginAnimations/commitAnimations) of frame, bounds, centre, alpha and
// transform become layer animations from the value shown to the new one.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CALayer.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UITouch.h"

class UIWindow;
class UIGestureRecognizer;

// Receives touches and key input. A view's next responder is its superview.
class UIResponder {
 public:
  virtual ~UIResponder() = default;
  virtual UIResponder* nextResponder() const { return nullptr; }
  // The defaults pass the touches on to the next responder.
  virtual void touchesBegan(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesMoved(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesEnded(const UITouchSet& touches, const UIEvent& event);
  virtual void touchesCancelled(const UITouchSet& touches, const UIEvent& event);

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder() { return false; }
  virtual bool resignFirstResponder() { return true; }
  virtual bool isFirstResponder() const { return false; }
};

// Text input for a first responder that takes keys (the text fields of the
// controls). The front ends deliver typed text, IME composition and
// backspace through it.
class UIKeyInput {
 public:
  virtual ~UIKeyInput() = default;
  virtual bool hasText() const = 0;
  virtual void insertText(const std::string& utf8) = 0;
  virtual void deleteBackward() = 0;
  // IME composition in progress (empty: none); cursor at byte offset.
  virtual void setMarkedText(const std::string& utf8, size_t cursor) { (void)utf8, (void)cursor; }
  virtual void unmarkText() {}
};

enum UIViewAnimationCurve {
  UIViewAnimationCurveEaseInOut,
  UIViewAnimationCurveEaseIn,
  UIViewAnimationCurveEaseOut,
  UIViewAnimationCurveLinear
};

class UIView : public UIResponder, public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(const CGRect& frame = CGRect());
  ~UIView() override;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  CALayer& layer() { return *layer_; }
  const CALayer& layer() const { return *layer_; }

  // ---- geometry ----
  CGRect frame() const { return layer_->frame(); }
  // Sets centre and bounds size (the transform is not undone, as on the phone).
  void setFrame(const CGRect& frame);
  CGRect bounds() const { return layer_->bounds(); }
  void setBounds(const CGRect& bounds);
  CGPoint center() const { return layer_->position(); }
  void setCenter(CGPoint center);
  // The 2D part of the layer's transform.
  CGAffineTransform transform() const;
  void setTransform(const CGAffineTransform& t);
  // The layer's full 3D transform (animated too).
  void setTransform3D(const CATransform3D& t);

  // ---- appearance ----
  double alpha() const { return layer_->opacity(); }
  void setAlpha(double alpha);
  bool isHidden() const { return layer_->isHidden(); }
  void setHidden(bool hidden) { layer_->setHidden(hidden); }
  const UIColor& backgroundColor() const { return layer_->backgroundColor(); }
  void setBackgroundColor(const UIColor& c) { layer_->setBackgroundColor(c); }
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
  // Opaque views promise to fill their bounds; kept for callers, not used.
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // This view or the first descendant (depth first, in subview order) with the tag.
  UIView* viewWithTag(int tag);

  bool isUserInteractionEnabled() const { return userInteraction_; }
  void setUserInteractionEnabled(bool on) { userInteraction_ = on; }
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool on) { multipleTouch_ = on; }
  bool isExclusiveTouch() const { return exclusiveTouch_; }
  void setExclusiveTouch(bool on) { exclusiveTouch_ = on; }

  // ---- hierarchy ----
  UIView* superview() const { return superview_; }
  UIWindow* window() const;
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  // Each of these first takes the view out of its old superview. An index
  // beyond the end appends.
  void addSubview(const std::shared_ptr<UIView>& view);
  void insertSubview(const std::shared_ptr<UIView>& view, size_t index);
  void insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const UIView* sibling);
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  void exchangeSubviewAtIndex(size_t a, size_t b);
  void removeFromSuperview();
  // Takes those of the views that are its subviews out, each as
  // removeFromSuperview does, in one sweep of the list (100,000 pins
  // leaving one by one would shift it 100,000 times).
  void removeSubviews(const std::vector<UIView*>& views);
  bool isDescendantOfView(const UIView* view) const;
  std::shared_ptr<UIView> sharedFromThis() { return shared_from_this(); }

  // Hooks for subclasses.
  virtual void willMoveToSuperview(UIView* newSuperview) { (void)newSuperview; }
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(UIView* subview) { (void)subview; }
  virtual void willRemoveSubview(UIView* subview) { (void)subview; }

  // ---- hit testing and conversion ----
  // The deepest visible, interactive descendant (front to back) whose bounds
  // hold the point (in this view's coordinates); null when none. Hidden
  // views, views with alpha below 0.01 and views without user interaction
  // take no touches, nor do their subviews.
  virtual UIView* hitTest(CGPoint point, const UIEvent* event);
  virtual bool pointInside(CGPoint point, const UIEvent* event) const;
  // Null view: the window.
  CGPoint convertPointToView(CGPoint point, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
  CGRect convertRectToView(const CGRect& rect, const UIView* view) const;
  CGRect convertRectFromView(const CGRect& rect, const UIView* view) const;
  // From this view's bounds coordinates to the root of its tree (the window).
  CGAffineTransform transformToRoot() const;

  // ---- drawing and layout ----
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const CGRect&) { setNeedsDisplay(); }
  bool needsDisplay() const { return needsDisplay_; }
  // Draws the view's content into UIGraphicsGetCurrentContext(), a y-down
  // context of the bounds' size (origin at the bounds origin). The base draws
  // nothing; overriding it gives the view a picture (no need to call it).
  virtual void drawRect(const CGRect& rect);
  // Renders background and content into the current context; false when
  // the view has no picture of its own (then the compositor fills the
  // background itself). Clears needsDisplay.
  bool displayLayer();
  // For the compositor: the view is up to date without drawing.
  void markDisplayed() { needsDisplay_ = false; }
  // A view whose picture is fixed by one object and its bounds' size alone
  // (a clear background and square corners left aside) gives that object
  // here; views of one object and size then share one picture, drawn once.
  // Null (the default): the view draws its own.
  virtual std::shared_ptr<const void> sharedPictureSource() const { return nullptr; }
  // Stamped anew, on this view and every view above it, by each change that
  // can alter what the view or its subviews show (a setter of the layer,
  // setNeedsDisplay, a subview added, moved or removed, an animation added).
  // While it holds and nothing animates, the compositor may draw the
  // subviews as it drew them last.
  uint64_t treeStamp() const { return treeStamp_; }
  void treeChanged();
  // The compositor's cache of the view's picture.
  struct Backing;
  Backing* backing() { return backing_.get(); }
  void setBacking(std::unique_ptr<Backing> b);

  virtual void layoutSubviews() {}
  void setNeedsLayout();
  void layoutIfNeeded();
  virtual CGSize sizeThatFits(CGSize size) const { (void)size; return bounds().size; }
  void sizeToFit();

  // ---- gestures ----
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& r);
  void removeGestureRecognizer(const UIGestureRecognizer* r);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const {
    return recognizers_;
  }

  UIResponder* nextResponder() const override { return superview_; }
  // Through the window; false when not in one or when the class takes no
  // first responder status.
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool isFirstResponder() const override;

  // ---- animations ----
  using Animations = std::function<void()>;
  using Completion = std::function<void(bool finished)>;
  static void animateWithDuration(double duration, const Animations& animations,
                                  Completion completion = nullptr);
  static void animateWithDuration(double duration, double delay, UIViewAnimationCurve curve,
                                  const Animations& animations, Completion completion = nullptr);
  // The older form: begin, set duration and handler, change properties, commit.
  static void beginAnimations(const std::string& name);
  static void setAnimationDuration(double duration);
  static void setAnimationDelay(double delay);
  static void setAnimationCurve(UIViewAnimationCurve curve);
  // The delegate's did-stop selector: called with the animation's name.
  static void setAnimationDidStop(std::function<void(const std::string& name, bool finished)> h);
  static void commitAnimations();
  // True between beginAnimations and commitAnimations, or inside a block.
  static bool inAnimationBlock();

 private:
  void detach();
  // By value: the caller may pass an element of subviews_.
  void attach(std::shared_ptr<UIView> view, size_t index);
  size_t indexOf(const UIView* view) const;
  void animateKey(const std::string& keyPath, const CAValue& target);
  void notifyMovedToWindow();

  std::shared_ptr<CALayer> layer_;
  UIView* superview_ = nullptr;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
  std::unique_ptr<Backing> backing_;
  int tag_ = 0;
  bool userInteraction_ = true;
  bool multipleTouch_ = false;
  bool exclusiveTouch_ = false;
  bool opaque_ = false;
  bool needsDisplay_ = true;
  bool needsLayout_ = true;
  // A view below this one may need layout: set on every view above one
  // that asks or is put in awaiting it, and on a new view.
  bool layoutBelow_ = true;
  bool hasPicture_ = true;  // until drawRect shows the base one runs
  uint64_t treeStamp_ = 0;
};
using UIViewRef = std::shared_ptr<UIView>;

// The compositor's per-view texture; deleted with the view.
struct UIView::Backing {
  virtual ~Backing() = default;
};
