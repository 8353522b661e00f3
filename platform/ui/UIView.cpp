/*
 * Implements the view tree declared in UIView.h: touch forwarding, animation blocks, subview
 * insertion and removal, hit testing, coordinate conversion, drawing, layout, first responder
 * routing and gesture recognizer ownership. Animation blocks live on a static stack of contexts;
 * the geometry and alpha setters call animateKey, which turns a change into a layer animation only
 * while a context with a positive duration is on top. Layout is lazy: setNeedsLayout marks the
 * view and sets layoutBelow_ on its ancestors, so layoutIfNeeded descends only into marked
 * branches. treeChanged stamps a fresh counter value on a view and all its ancestors so the
 * compositor can tell which subtrees changed.
 */
#include "platform/ui/UIView.h"

#include <algorithm>
#include <unordered_set>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/CGPath.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIWindow.h"

// ---- responder ----

void UIResponder::touchesBegan(const UITouchSet& t, const UIEvent& e) {
  // Each default hands the touches up the responder chain, which for a view is its superview; at a
  // responder with no next one they are dropped.
  if (UIResponder* n = nextResponder()) n->touchesBegan(t, e);
}
void UIResponder::touchesMoved(const UITouchSet& t, const UIEvent& e) {
  if (UIResponder* n = nextResponder()) n->touchesMoved(t, e);
}
void UIResponder::touchesEnded(const UITouchSet& t, const UIEvent& e) {
  if (UIResponder* n = nextResponder()) n->touchesEnded(t, e);
}
void UIResponder::touchesCancelled(const UITouchSet& t, const UIEvent& e) {
  if (UIResponder* n = nextResponder()) n->touchesCancelled(t, e);
}

// ---- animation blocks ----

namespace {

// One animation block: the animations it made and who hears of their end.
struct AnimationGroup {
  // Passed to the did-stop handler of the older beginAnimations form.
  std::string name;
  UIView::Completion completion;
  std::function<void(const std::string&, bool)> didStop;
  // Layer animations started in this block that have not stopped yet.
  int pending = 0;
  // Starts true; any animation that stops unfinished turns it false for the whole group.
  bool finished = true;
  // Set when the block closes; done() runs only once pending is zero and committed is set,
  // whichever comes last.
  bool committed = false;

  void done() {
    if (completion) completion(finished);
    if (didStop) didStop(name, finished);
  }
};

struct AnimationContext {
  // Defaults for beginAnimations without setAnimationDuration: 0.2 s, ease-in-out, no delay.
  double duration = 0.2;
  double delay = 0;
  UIViewAnimationCurve curve = UIViewAnimationCurveEaseInOut;
  std::shared_ptr<AnimationGroup> group = std::make_shared<AnimationGroup>();
};

std::vector<AnimationContext>& contexts() {
  // A stack so blocks can nest: setters and property changes always use the innermost, the back.
  static std::vector<AnimationContext> stack;
  return stack;
}

CAMediaTimingFunction curveFunction(UIViewAnimationCurve c) {
  switch (c) {
    case UIViewAnimationCurveEaseIn: return CAMediaTimingFunction::functionWithName(CAMediaTimingFunction::kEaseIn);
    case UIViewAnimationCurveEaseOut: return CAMediaTimingFunction::functionWithName(CAMediaTimingFunction::kEaseOut);
    case UIViewAnimationCurveLinear: return CAMediaTimingFunction::functionWithName(CAMediaTimingFunction::kLinear);
    case UIViewAnimationCurveEaseInOut: break;
  }
  // UIViewAnimationCurveEaseInOut, and any value not listed, gets ease-in-ease-out.
  return CAMediaTimingFunction::functionWithName(CAMediaTimingFunction::kEaseInEaseOut);
}

void commitTop() {
  // A commit with no open block does nothing.
  if (contexts().empty()) return;
  // Copied before the pop: the group outlives its context, also held by each of its animations'
  // did-stop lambdas.
  std::shared_ptr<AnimationGroup> g = contexts().back().group;
  contexts().pop_back();
  g->committed = true;
  // Nothing animated: the completion still comes, on the next turn.
  if (g->pending == 0) RunLoop::Main().Post([g] { g->done(); });
}

thread_local bool t_baseDrawCalled = false;

// The rectangle of the bounds with rounded corners (y down).
CGPathRef roundedRectPath(const CGRect& r, double radius) {
  // Radius is capped at half the shorter side: a 40x20 rect asking for 15 gets 10, and a radius of
  // 0 or less gives a plain rectangle.
  auto path = CGPathCreateMutable();
  radius = std::min(radius, std::min(r.size.width, r.size.height) / 2);
  if (radius <= 0) {
    path->addRect(r);
    return path;
  }
  const double x0 = CGRectGetMinX(r), y0 = CGRectGetMinY(r), x1 = CGRectGetMaxX(r), y1 = CGRectGetMaxY(r);
  const double h = M_PI / 2;
  // Starts on the top edge and runs clockwise in y-down coordinates, one quarter arc per corner:
  // top right (-π/2 to 0), bottom right, bottom left, top left.
  path->moveToPoint(x0 + radius, y0);
  path->addArc(x1 - radius, y0 + radius, radius, -h, 0, false);
  path->addArc(x1 - radius, y1 - radius, radius, 0, h, false);
  path->addArc(x0 + radius, y1 - radius, radius, h, 2 * h, false);
  path->addArc(x0 + radius, y0 + radius, radius, 2 * h, 3 * h, false);
  path->closeSubpath();
  return path;
}

}  // namespace

void UIView::animateWithDuration(double duration, const Animations& animations, Completion completion) {
  // The short form: no delay, ease-in-out.
  animateWithDuration(duration, 0, UIViewAnimationCurveEaseInOut, animations, std::move(completion));
}

void UIView::animateWithDuration(double duration, double delay, UIViewAnimationCurve curve,
                                 const Animations& animations, Completion completion) {
  AnimationContext c;
  c.duration = duration;
  c.delay = delay;
  c.curve = curve;
  c.group->completion = std::move(completion);
  // Pushed before the animations run so the setters they call find this context on top.
  contexts().push_back(c);
  if (animations) animations();
  commitTop();
}

void UIView::beginAnimations(const std::string& name) {
  AnimationContext c;
  c.group->name = name;
  contexts().push_back(c);
}
void UIView::setAnimationDuration(double d) {
  if (!contexts().empty()) contexts().back().duration = d;
}
void UIView::setAnimationDelay(double d) {
  if (!contexts().empty()) contexts().back().delay = d;
}
void UIView::setAnimationCurve(UIViewAnimationCurve c) {
  if (!contexts().empty()) contexts().back().curve = c;
}
void UIView::setAnimationDidStop(std::function<void(const std::string&, bool)> h) {
  if (!contexts().empty()) contexts().back().group->didStop = std::move(h);
}
void UIView::commitAnimations() { commitTop(); }
bool UIView::inAnimationBlock() { return !contexts().empty(); }

void UIView::animateKey(const std::string& keyPath, const CAValue& target) {
  // Outside a block, or with a duration of zero or less, no animation is made and the setter's
  // change shows at once.
  if (contexts().empty()) return;
  const AnimationContext& c = contexts().back();
  if (c.duration <= 0) return;
  auto anim = CABasicAnimation::animationWithKeyPath(keyPath);
  // Starts from the value shown, so a change made while an earlier animation runs continues from
  // where it is on screen.
  anim->setFromValue(layer_->presentationValue(keyPath));
  anim->setToValue(target);
  anim->setDuration(c.duration);
  anim->setTimingFunction(curveFunction(c.curve));
  if (c.delay > 0) {
    anim->setBeginTime(CACurrentMediaTime() + c.delay);
    // Holds the starting value on screen through the delay instead of showing the new model value
    // early.
    anim->setFillMode(kCAFillModeBackwards);
  }
  std::shared_ptr<AnimationGroup> g = c.group;
  // Counted before the animation is added so the group cannot complete before this one stops.
  ++g->pending;
  anim->setDidStop([g](CAAnimation&, bool finished) {
    if (!finished) g->finished = false;
    if (--g->pending == 0 && g->committed) g->done();
  });
  layer_->addAnimation(anim, keyPath);
}

// ---- view ----

UIView::UIView(const CGRect& frame) : layer_(std::make_shared<CALayer>()) {
  // Cleared again in the destructor so the layer, which may outlive the view, does not call back
  // into it.
  layer_->setDelegate(this);
  // Straight into the layer: a view made inside an animation block does not
  // animate into place.
  layer_->setPosition(CGPointMake(frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2));
  layer_->setBounds(CGRectMake(0, 0, frame.size.width, frame.size.height));
}

UIView::~UIView() {
  // Subviews may still be held elsewhere; their superview pointer must not point at a destroyed
  // view.
  for (auto& v : subviews_) v->superview_ = nullptr;
  for (auto& r : recognizers_) r->setView(nullptr);
  layer_->setDelegate(nullptr);
  UIDisplayChanged();
}

// The centre comes from the frame; only the bounds size changes, its origin is kept. Frame (10,
// 20, 100, 50) gives centre (60, 45) and bounds size 100 x 50.
void UIView::setFrame(const CGRect& f) {
  const CGPoint c = CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2);
  CGRect b = bounds();
  b.size = f.size;
  setCenter(c);
  setBounds(b);
}

void UIView::setBounds(const CGRect& b) {
  if (b == bounds()) return;
  // Called before the layer changes, so the animation's start value is still the old bounds.
  animateKey("bounds", b);
  // Only a change of size asks for layout; moving the bounds origin alone does not.
  const bool resized = b.size != bounds().size;
  layer_->setBounds(b);
  if (resized) setNeedsLayout();
}

void UIView::setCenter(CGPoint c) {
  if (c == center()) return;
  animateKey("position", c);
  layer_->setPosition(c);
}

CGAffineTransform UIView::transform() const { return CATransform3DGetAffineTransform(layer_->transform()); }

void UIView::setTransform(const CGAffineTransform& t) { setTransform3D(CATransform3DMakeAffineTransform(t)); }

void UIView::setTransform3D(const CATransform3D& t) {
  if (CATransform3DEqualToTransform(t, layer_->transform())) return;
  animateKey("transform", t);
  layer_->setTransform(t);
}

void UIView::setAlpha(double a) {
  // Clamped before the comparison: 1.5 on a view at 1.0 changes nothing and starts no animation.
  a = std::clamp(a, 0.0, 1.0);
  if (a == alpha()) return;
  animateKey("opacity", a);
  layer_->setOpacity(a);
}

UIView* UIView::viewWithTag(int tag) {
  // Checks this view first, then each subtree in subview order, so the first match depth first
  // wins.
  if (tag_ == tag) return this;
  for (auto& v : subviews_)
    if (UIView* found = v->viewWithTag(tag)) return found;
  return nullptr;
}

UIWindow* UIView::window() const {
  const UIView* v = this;
  while (v->superview_) v = v->superview_;
  // Null when the root of the tree is not a UIWindow.
  return dynamic_cast<UIWindow*>(const_cast<UIView*>(v));
}

size_t UIView::indexOf(const UIView* view) const {
  for (size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == view) return i;
  // The count itself means not found; callers compare against size().
  return subviews_.size();
}

void UIView::detach() {
  UIView* old = superview_;
  if (!old) return;
  // Found before unlinking, while the chain to the window still exists.
  UIWindow* oldWindow = window();
  willMoveToSuperview(nullptr);
  old->willRemoveSubview(this);
  // Holds the view alive: erasing it from the old list may drop the last other owner while this
  // method still runs.
  std::shared_ptr<UIView> keep = shared_from_this();
  old->subviews_.erase(old->subviews_.begin() + old->indexOf(this));
  old->treeChanged();
  superview_ = nullptr;
  // The window hears before didMoveToSuperview, while the view still knows which window it left.
  if (oldWindow) oldWindow->viewWillLeave(this);
  didMoveToSuperview();
  if (oldWindow) notifyMovedToWindow();
  UIDisplayChanged();
}

void UIView::attach(std::shared_ptr<UIView> view, size_t index) {
  // Null and the view itself are ignored.
  if (!view || view.get() == this) return;
  if (view->superview_ == this) {
    // Moving within this view: keep it attached.
    const size_t at = indexOf(view.get());
    subviews_.erase(subviews_.begin() + at);
    // The index counted the view's old slot: with [A, B, C], moving A from 0 to 3 leaves [B, C]
    // and index 2, giving [B, C, A].
    if (index > at) --index;
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    treeChanged();
    UIDisplayChanged();
    return;
  }
  // Read before detach, so moving a view between two parents in the same window sends no
  // didMoveToWindow.
  UIWindow* before = view->window();
  view->detach();
  view->willMoveToSuperview(this);
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
  view->superview_ = this;
  view->didMoveToSuperview();
  didAddSubview(view.get());
  if (view->window() != before) view->notifyMovedToWindow();
  setNeedsLayout();
  // What the new subview or its own subviews still await is reached.
  if (view->needsLayout_ || view->layoutBelow_)
    for (UIView* v = this; v; v = v->superview_) v->layoutBelow_ = true;
  treeChanged();
  UIDisplayChanged();
}

void UIView::notifyMovedToWindow() {
  didMoveToWindow();
  for (size_t i = 0; i < subviews_.size(); ++i) subviews_[i]->notifyMovedToWindow();
}

void UIView::addSubview(const std::shared_ptr<UIView>& v) {
  // Appends at the end; a view that is already a subview moves to the front.
  attach(v, v && v->superview_ == this ? subviews_.size() : subviews_.size());
}
void UIView::insertSubview(const std::shared_ptr<UIView>& v, size_t index) { attach(v, index); }
void UIView::insertSubviewAboveSubview(const std::shared_ptr<UIView>& v, const UIView* sibling) {
  const size_t at = indexOf(sibling);
  // A sibling that is not a subview makes both forms append.
  attach(v, at < subviews_.size() ? at + 1 : subviews_.size());
}
void UIView::insertSubviewBelowSubview(const std::shared_ptr<UIView>& v, const UIView* sibling) {
  const size_t at = indexOf(sibling);
  attach(v, at < subviews_.size() ? at : subviews_.size());
}
void UIView::bringSubviewToFront(const UIView* view) {
  const size_t at = indexOf(view);
  // Index size() becomes the last slot once attach takes the view out of its old place.
  if (at < subviews_.size()) attach(subviews_[at], subviews_.size());
}
void UIView::sendSubviewToBack(const UIView* view) {
  const size_t at = indexOf(view);
  if (at < subviews_.size()) attach(subviews_[at], 0);
}
void UIView::exchangeSubviewAtIndex(size_t a, size_t b) {
  if (a >= subviews_.size() || b >= subviews_.size()) return;
  // Swaps only: no hooks, no layout request.
  std::swap(subviews_[a], subviews_[b]);
  treeChanged();
  UIDisplayChanged();
}
void UIView::removeFromSuperview() { detach(); }

void UIView::removeSubviews(const std::vector<UIView*>& views) {
  // Nulls, views of other parents and repeats in the input are dropped here.
  std::unordered_set<const UIView*> leaving;
  // 100,000 pins leave at once: no rehash on the way.
  leaving.reserve(views.size());
  for (UIView* v : views)
    if (v && v->superview_ == this) leaving.insert(v);
  if (leaving.empty()) return;
  UIWindow* oldWindow = window();
  std::vector<std::shared_ptr<UIView>> gone;
  gone.reserve(leaving.size());
  // Built from subviews_, so gone follows subview order and holds each view once, and keeps every
  // leaving view alive until the end.
  for (const std::shared_ptr<UIView>& v : subviews_)
    if (leaving.count(v.get())) gone.push_back(v);
  // Every hook runs before any view leaves the list.
  for (const std::shared_ptr<UIView>& v : gone) {
    v->willMoveToSuperview(nullptr);
    willRemoveSubview(v.get());
  }
  // A hook may have moved one meanwhile: only those still here leave.
  subviews_.erase(std::remove_if(subviews_.begin(), subviews_.end(),
                                 [&](const std::shared_ptr<UIView>& v) {
                                   return leaving.count(v.get()) && v->superview_ == this;
                                 }),
                  subviews_.end());
  treeChanged();
  for (const std::shared_ptr<UIView>& v : gone) {
    // A view a hook moved to another parent is skipped here.
    if (v->superview_ != this) continue;
    v->superview_ = nullptr;
    if (oldWindow) oldWindow->viewWillLeave(v.get());
    v->didMoveToSuperview();
    if (oldWindow) v->notifyMovedToWindow();
  }
  UIDisplayChanged();
}

bool UIView::isDescendantOfView(const UIView* view) const {
  // Counts the view itself: a view is its own descendant. A null view gives false.
  for (const UIView* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

// ---- hit testing and conversion ----

bool UIView::pointInside(CGPoint p, const UIEvent*) const { return CGRectContainsPoint(bounds(), p); }

UIView* UIView::hitTest(CGPoint p, const UIEvent* event) {
  // Such a view returns null for itself and its whole subtree.
  if (isHidden() || alpha() < 0.01 || !userInteraction_) return nullptr;
  // A point outside the bounds is never passed on, even to subviews that stick out.
  if (!pointInside(p, event)) return nullptr;
  // Back to front, so the frontmost subview that takes the point wins.
  for (size_t i = subviews_.size(); i-- > 0;) {
    UIView* sub = subviews_[i].get();
    if (UIView* hit = sub->hitTest(sub->convertPointFromView(p, this), event)) return hit;
  }
  return this;
}

namespace {

// From a view's bounds coordinates to its superview's.
CGAffineTransform toSuperview(const UIView& v) {
  // The bounds centre is moved to the origin, the view's transform applied there, then the result
  // moved to the centre. Bounds (0, 0, 100, 50) at centre (200, 100) with no transform maps (0, 0)
  // to (-50, -25), then to (150, 75).
  const CGRect b = v.bounds();
  const CGPoint c = v.center();
  CGAffineTransform t = CGAffineTransformMakeTranslation(-b.size.width / 2 - b.origin.x,
                                                         -b.size.height / 2 - b.origin.y);
  t = CGAffineTransformConcat(t, v.transform());
  return CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(c.x, c.y));
}

}  // namespace

CGAffineTransform UIView::transformToRoot() const {
  CGAffineTransform t = CGAffineTransformIdentity;
  // Stops below the root, so the root's own transform is not applied; each step appends the
  // parent's mapping after the child's.
  for (const UIView* v = this; v->superview_; v = v->superview_) t = CGAffineTransformConcat(t, toSuperview(*v));
  return t;
}

CGPoint UIView::convertPointToView(CGPoint p, const UIView* view) const {
  // Up to the root, then down through the inverse of the target's chain; a null view leaves the
  // point in root coordinates.
  CGPoint r = CGPointApplyAffineTransform(p, transformToRoot());
  if (view) r = CGPointApplyAffineTransform(r, CGAffineTransformInvert(view->transformToRoot()));
  return r;
}

CGPoint UIView::convertPointFromView(CGPoint p, const UIView* view) const {
  if (view) p = CGPointApplyAffineTransform(p, view->transformToRoot());
  return CGPointApplyAffineTransform(p, CGAffineTransformInvert(transformToRoot()));
}

CGRect UIView::convertRectToView(const CGRect& r, const UIView* view) const {
  CGAffineTransform t = transformToRoot();
  if (view) t = CGAffineTransformConcat(t, CGAffineTransformInvert(view->transformToRoot()));
  // Applying a transform to a rect gives the smallest upright rect around the transformed one, so
  // a rotated view yields a larger rect.
  return CGRectApplyAffineTransform(r, t);
}

CGRect UIView::convertRectFromView(const CGRect& r, const UIView* view) const {
  CGAffineTransform t = view ? view->transformToRoot() : CGAffineTransformIdentity;
  t = CGAffineTransformConcat(t, CGAffineTransformInvert(transformToRoot()));
  return CGRectApplyAffineTransform(r, t);
}

// ---- drawing and layout ----

void UIView::setNeedsDisplay() {
  needsDisplay_ = true;
  treeChanged();
  UIDisplayChanged();
}

void UIView::treeChanged() {
  // Strictly increasing, so a stamp differs from any stamp given before.
  static uint64_t last = 0;  // main thread only, as views are
  const uint64_t stamp = ++last;
  for (UIView* v = this; v; v = v->superview_) v->treeStamp_ = stamp;
}

void UIView::drawRect(const CGRect&) { t_baseDrawCalled = true; }

bool UIView::displayLayer() {
  // Cleared first, also when no context is current.
  needsDisplay_ = false;
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  const CALayer& l = *layer_;
  const CGRect b = bounds();
  const bool shaped = l.cornerRadius() > 0;
  // With no context nothing is drawn; the answer says whether the view would have a picture.
  if (!ctx) return hasPicture_ || shaped;
  ctx->saveGState();
  // Moves the bounds origin to the context's origin, so drawRect draws in bounds coordinates.
  ctx->translateCTM(-b.origin.x, -b.origin.y);
  CGPathRef shape = roundedRectPath(b, l.cornerRadius());
  if (!l.backgroundColor().isClear()) {
    ctx->setFillColor(l.backgroundColor());
    ctx->beginPath();
    // The background fills the rounded shape, leaving the cut-off corners clear.
    ctx->addPath(*shape);
    ctx->fillPath();
  }
  if (hasPicture_) {
    ctx->saveGState();
    if (l.masksToBounds()) {
      ctx->beginPath();
      ctx->addPath(*shape);
      ctx->clip();
    }
    t_baseDrawCalled = false;
    drawRect(b);
    // The base drawRect ran, so the class has no drawing of its own: later calls skip drawRect and
    // only rounded corners keep a picture.
    if (t_baseDrawCalled) hasPicture_ = false;
    ctx->restoreGState();
  }
  ctx->restoreGState();
  ctx->didDraw();
  return hasPicture_ || shaped;
}

void UIView::setBacking(std::unique_ptr<Backing> b) { backing_ = std::move(b); }

void UIView::setNeedsLayout() {
  // The flag is cleared before layoutSubviews runs, so the view picks it up on the next pass.
  needsLayout_ = true;
  // Every ancestor learns that something below awaits layout.
  for (UIView* v = superview_; v; v = v->superview_) v->layoutBelow_ = true;
  treeChanged();
  UIDisplayChanged();
}

void UIView::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before layoutSubviews, so a setNeedsLayout made inside it holds until the next pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Nothing below asked for layout since the last pass: thousands of pins
  // need not be walked on every frame.
  if (!layoutBelow_) return;
  // Cleared before descending; a subview that asks for layout during the pass sets it again.
  layoutBelow_ = false;
  // Subviews may change while laid out: copy first.
  std::vector<std::shared_ptr<UIView>> subs = subviews_;
  for (auto& v : subs) v->layoutIfNeeded();
}

void UIView::sizeToFit() {
  // The origin is kept; sizeThatFits gets the current size, which the base returns unchanged.
  const CGSize s = sizeThatFits(bounds().size);
  CGRect f = frame();
  f.size = s;
  setFrame(f);
}

// ---- first responder ----

bool UIView::becomeFirstResponder() {
  UIWindow* w = window();
  // A view outside a window, or of a class that refuses, does not become first responder.
  if (!w || !canBecomeFirstResponder()) return false;
  if (w->firstResponder() != this) w->setFirstResponder(this);
  return true;
}

bool UIView::resignFirstResponder() {
  UIWindow* w = window();
  if (w && w->firstResponder() == this) w->setFirstResponder(nullptr);
  // True also when this view was not the first responder.
  return true;
}

bool UIView::isFirstResponder() const {
  UIWindow* w = window();
  return w && w->firstResponder() == this;
}

// ---- gestures ----

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& r) {
  // Null and a recognizer already attached here are ignored; one attached to another view is taken
  // from it first.
  if (!r || std::find(recognizers_.begin(), recognizers_.end(), r) != recognizers_.end()) return;
  if (UIView* old = r->view()) old->removeGestureRecognizer(r.get());
  recognizers_.push_back(r);
  r->setView(this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* r) {
  // Removes the first match only, after detaching it from this view.
  for (auto it = recognizers_.begin(); it != recognizers_.end(); ++it)
    if (it->get() == r) {
      (*it)->setView(nullptr);
      recognizers_.erase(it);
      return;
    }
}
