/*
 * Implements lazy view loading, child containment and modal presentation for view controllers, the
 * window's root swap, the navigation bar's layout and the navigation controller's stack
 * transitions. A controller's view is made through viewRef, which runs loadView and then
 * viewDidLoad. Each container here (window, presenter, navigation controller) brackets a visible
 * change with beginAppearance and endAppearance on the screens leaving and arriving. The
 * navigation controller keeps at most one running Transition in transition_, and every push or pop
 * calls finishTransition first. The bar rebuilds itself from its owner's stack, and navigation
 * items reach the bar through the onChange callback set by install.
 */
#include "platform/ui/UIViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIWindow.h"

namespace {

// Tint for the back chevron and title; a highlighted button multiplies its alpha by 0.3, so 1
// becomes 0.3 for both.
const UIColor kTint(0, 0.478, 1, 1);

// The back button: a chevron and the previous screen's back title.
class BackButton : public UIButton {
 public:
  // Size 17 is also the font that layoutSubviews measures the back title with, so the measured
  // width matches what drawRect draws.
  BackButton() : UIButton(CGRect(), UIButtonTypeSystem) { setTitleFont(UIFont::systemFontOfSize(17)); }
  // Chevron at fixed x 8 to 18, centred vertically, with text from x 24. For a height of 44, mid
  // is 22 and the points are (18,12), (8,22), (18,32). The text width is clamped at 0 for a button
  // narrower than 24.
  void drawRect(const CGRect&) override {
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    const CGRect b = bounds();
    UIColor c = kTint;
    if (isHighlighted()) c.a *= 0.3;
    ctx->setStrokeColor(c);
    ctx->setLineWidth(2.5);
    ctx->beginPath();
    const double mid = b.size.height / 2;
    ctx->moveToPoint(18, mid - 10);
    ctx->addLineToPoint(8, mid);
    ctx->addLineToPoint(18, mid + 10);
    ctx->strokePath();
    UILabel::DrawText(currentTitle(), *titleFont(), c, NSTextAlignmentLeft, 1, NSLineBreakByTruncatingTail,
                      CGRectMake(24, 0, std::max(0.0, b.size.width - 24), b.size.height));
  }
};

// Follows parent pointers to the topmost controller; vc must be non-null.
UIViewController* rootAncestor(UIViewController* vc) {
  while (vc->parentViewController()) vc = vc->parentViewController();
  return vc;
}

}  // namespace

// ---- navigation item ----

void UINavigationItem::setTitle(const std::string& t) {
  // Each setter stores the value and then calls changed(), even if the value is unchanged. Once
  // install has set onChange_, this marks the bar for layout.
  title_ = t;
  changed();
}
void UINavigationItem::setBackBarButtonItem(UIBarButtonItemRef item) {
  back_ = std::move(item);
  changed();
}
void UINavigationItem::setLeftBarButtonItem(UIBarButtonItemRef item) {
  left_ = std::move(item);
  changed();
}
void UINavigationItem::setRightBarButtonItem(UIBarButtonItemRef item) {
  right_ = std::move(item);
  changed();
}
void UINavigationItem::setHidesBackButton(bool on) {
  hidesBack_ = on;
  changed();
}

// ---- view controller ----

UIViewController::~UIViewController() {
  // Children and the presented screen may have other shared owners and outlive this one, so their
  // raw back pointers to it are cleared.
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
}

UIView* UIViewController::view() { return viewRef().get(); }

const std::shared_ptr<UIView>& UIViewController::viewRef() {
  // If a loadView override leaves view_ empty, the base white view is used, so view_ is set before
  // viewDidLoad runs. inViewDidLoad_ stops a nested call from loading again if view_ is cleared
  // during viewDidLoad.
  if (!view_ && !inViewDidLoad_) {
    loadView();
    if (!view_) UIViewController::loadView();
    inViewDidLoad_ = true;
    viewDidLoad();
    inViewDidLoad_ = false;
  }
  return view_;
}

// This does not run viewDidLoad; viewRef runs it only when it finds view_ empty.
void UIViewController::setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

void UIViewController::loadView() {
  auto v = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
  v->setBackgroundColor(UIColor::whiteColor());
  view_ = v;
}

void UIViewController::setTitle(const std::string& t) {
  title_ = t;
  // Setting the item's title also notifies the bar when this screen is installed.
  item_.setTitle(t);
}

UINavigationController* UIViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller's own result is the one enclosing
  // it.
  for (UIViewController* p = parent_; p; p = p->parent_)
    if (auto* nav = dynamic_cast<UINavigationController*>(p)) return nav;
  return nullptr;
}

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  // Null and self are ignored. Detaching first means that re-adding a current child moves it to
  // the end of children_ instead of adding it twice.
  if (!child || child.get() == this) return;
  child->removeFromParentViewController();
  child->parent_ = this;
  children_.push_back(child);
}

void UIViewController::removeFromParentViewController() {
  UIViewController* p = parent_;
  if (!p) return;
  // Keeps this controller alive while it is erased from the parent's children_, which may hold its
  // last owner. shared_from_this requires this controller to be owned by a shared_ptr.
  std::shared_ptr<UIViewController> keep = shared_from_this();
  parent_ = nullptr;
  auto& c = p->children_;
  c.erase(std::remove_if(c.begin(), c.end(), [&](const auto& x) { return x.get() == this; }), c.end());
}

// The responder chain goes to the view's superview, not to the parent controller; the result is
// null before the view loads.
UIResponder* UIViewController::nextResponder() const { return view_ ? view_->superview() : nullptr; }

void UIViewController::beginAppearance(bool appearing, bool animated) {
  if (appearing)
    viewWillAppear(animated);
  else
    viewWillDisappear(animated);
}

void UIViewController::endAppearance(bool appearing, bool animated) {
  if (appearing)
    viewDidAppear(animated);
  else
    viewDidDisappear(animated);
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& vc, bool animated,
                                             std::function<void()> completion) {
  // Presentation goes from the root ancestor down the presented_ chain to its end. If A presents B
  // and B presents C, a call on a child of A presents from C.
  UIViewController* presenter = rootAncestor(this);
  // One presented screen at a time: present from the top of the chain.
  while (presenter->presented_) presenter = presenter->presented_.get();
  if (!vc || vc.get() == presenter) return;
  // Without a window, only the links are recorded. The completion runs at once, and there is no
  // view loading and no appearance call.
  UIWindow* window = presenter->view_ ? presenter->view_->window() : nullptr;
  presenter->presented_ = vc;
  vc->presenting_ = presenter;
  if (!window) {
    if (completion) completion();
    return;
  }
  // The screen comes up where its controller put its view (a loaded view
  // fills the screen already); only a view without a size gets the window's.
  UIView* v = vc->view();
  if (v->frame().size.width <= 0 || v->frame().size.height <= 0) v->setFrame(window->bounds());
  const CGRect b = v->frame();
  // The presented view goes on top of the window's subviews.
  window->addSubview(vc->viewRef());
  presenter->beginAppearance(false, animated);
  vc->beginAppearance(true, animated);
  // The presenter is held weakly and vc strongly, so vc lives until the transition ends.
  std::weak_ptr<UIViewController> weakPresenter = presenter->weak_from_this();
  auto done = [weakPresenter, vc, animated, completion](bool) {
    if (auto p = weakPresenter.lock()) p->endAppearance(false, animated);
    vc->endAppearance(true, animated);
    if (completion) completion();
  };
  if (!animated) {
    done(true);
    return;
  }
  // The view starts one window height lower and slides up to b; with a window height of 480 and b
  // at y 0, it starts at y 480.
  v->setFrame(CGRectOffset(b, 0, window->bounds().size.height));
  UIView::animateWithDuration(UINavigationController::kTransition, [&] { v->setFrame(b); }, done);
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // Resolves who dismisses. If this controller presents nothing, its root ancestor is used, or
  // else the root's presenter. If N is a child of B and A presented B, then N's call has A dismiss
  // B. Otherwise nothing happens.
  UIViewController* presenter = this;
  if (!presenter->presented_) {
    UIViewController* root = rootAncestor(this);
    if (root->presented_) presenter = root;
    else if (root->presenting_) presenter = root->presenting_;
    else return;
  }
  std::shared_ptr<UIViewController> vc = presenter->presented_;
  if (!vc) return;
  // A screen it presents goes with it.
  if (vc->presented_) vc->dismissViewControllerAnimated(false);
  std::weak_ptr<UIViewController> weakPresenter = presenter->weak_from_this();
  vc->beginAppearance(false, animated);
  presenter->beginAppearance(true, animated);
  UIView* v = vc->view_.get();
  // The frame is saved so the view can be restored to it after it leaves the window.
  const CGRect f = v ? v->frame() : CGRect();
  auto done = [weakPresenter, vc, animated, completion, f](bool) {
    // Off screen, the view takes back its place for a later presentation.
    if (vc->view_) {
      vc->view_->removeFromSuperview();
      vc->view_->setFrame(f);
    }
    vc->presenting_ = nullptr;
    auto p = weakPresenter.lock();
    // presented_ is cleared only while it still holds vc.
    if (p && p->presented_ == vc) p->presented_ = nullptr;
    vc->endAppearance(false, animated);
    if (p) p->endAppearance(true, animated);
    if (completion) completion();
  };
  // The slide is skipped when not animated, or when the view is not loaded or not in a window.
  if (!animated || !v || !v->window()) {
    done(true);
    return;
  }
  UIView::animateWithDuration(UINavigationController::kTransition,
                              [&] { v->setFrame(CGRectOffset(f, 0, v->window()->bounds().size.height)); }, done);
}

// ---- window root ----

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> vc) {
  // A swap is never animated. The old root gets disappear calls only if its view was loaded, and
  // the new one is inserted at index 0, below any views already in the window.
  if (vc == root_) return;
  std::shared_ptr<UIViewController> old = std::move(root_);
  root_ = std::move(vc);
  if (old && old->isViewLoaded()) {
    old->beginAppearance(false, false);
    old->view()->removeFromSuperview();
    old->endAppearance(false, false);
  }
  if (!root_) return;
  UIView* v = root_->view();
  v->setFrame(bounds());
  root_->beginAppearance(true, false);
  insertSubview(root_->viewRef(), 0);
  root_->endAppearance(true, false);
}

// ---- navigation bar ----

UINavigationBar::UINavigationBar(UINavigationController* owner) : owner_(owner) {
  setBackgroundColor(UIColor(0.97, 0.97, 0.97, 1));
  title_ = std::make_shared<UILabel>();
  title_->setFont(UIFont::boldSystemFontOfSize(17));
  title_->setTextAlignment(NSTextAlignmentCenter);
  addSubview(title_);
  back_ = std::make_shared<BackButton>();
  // The back button always pops owner_ with animation.
  back_->addTarget(this, [this](UIControl&) { owner_->popViewControllerAnimated(true); }, UIControlEventTouchUpInside);
  addSubview(back_);
}

std::shared_ptr<UIView> UINavigationBar::itemView(const UIBarButtonItemRef& item) {
  // A custom view is used as it is, with its own frame.
  if (item->customView()) return item->customView();
  auto b = UIButton::buttonWithType(UIButtonTypeSystem);
  b->setTitle(item->title(), UIControlStateNormal);
  b->setTitleFont(item->style() == UIBarButtonItemStyleDone ? UIFont::boldSystemFontOfSize(17)
                                                            : UIFont::systemFontOfSize(17));
  std::weak_ptr<UIBarButtonItem> weak = item;
  // The button holds the item weakly, so the bar's button does not keep a removed item alive.
  b->addTarget(this, [weak](UIControl&) {
    if (auto i = weak.lock())
      if (i->action()) i->action()();
  }, UIControlEventTouchUpInside);
  const CGSize s = b->sizeThatFits(CGSize());
  // The button is 16 wider than its title and 30 tall; a title 40 wide gives 56 by 30.
  b->setFrame(CGRectMake(0, 0, s.width + 16, 30));
  return b;
}

void UINavigationBar::layoutSubviews() {
  const auto& stack = owner_->viewControllers();
  UIViewController* top = stack.empty() ? nullptr : stack.back().get();
  UIViewController* prev = stack.size() >= 2 ? stack[stack.size() - 2].get() : nullptr;
  const double w = bounds().size.width, h = bounds().size.height;
  UINavigationItem* item = top ? &top->navigationItem() : nullptr;

  // Item views are added only when they change: adding a view marks the
  // bar for layout again.
  std::vector<std::shared_ptr<UIView>> wanted;
  // Views are cached per item pointer. A left view sits at x 8 and a right view at w - 8 - width,
  // centred with floor; with a height of 44 and a view 30 tall, y is 7. Returns the width.
  auto place = [&](const UIBarButtonItemRef& it, bool atLeft) {
    std::shared_ptr<UIView>& cached = titleButtons_[it.get()];
    if (!cached) cached = itemView(it);
    const CGSize s = cached->bounds().size;
    const double x = atLeft ? 8 : w - 8 - s.width;
    cached->setFrame(CGRectMake(x, std::floor((h - s.height) / 2), s.width, s.height));
    wanted.push_back(cached);
    return s.width;
  };
  // left and right are the inner edges of the side items.
  double left = 8, right = w - 8;
  if (item && item->leftBarButtonItem()) left = 8 + place(item->leftBarButtonItem(), true);
  if (item && item->rightBarButtonItem()) right = w - 8 - place(item->rightBarButtonItem(), false);
  for (auto& v : itemViews_)
    if (std::find(wanted.begin(), wanted.end(), v) == wanted.end()) v->removeFromSuperview();
  for (auto& v : wanted)
    if (v->superview() != this) addSubview(v);
  itemViews_ = wanted;
  // Forget the buttons of items no longer shown.
  for (auto it = titleButtons_.begin(); it != titleButtons_.end();)
    if (std::find(wanted.begin(), wanted.end(), it->second) == wanted.end()) it = titleButtons_.erase(it);
    else ++it;

  // The back button needs a previous screen, an item, no left item and hidesBackButton off.
  const bool showBack = prev && item && !item->leftBarButtonItem() && !item->hidesBackButton();
  back_->setHidden(!showBack);
  if (showBack) {
    // The title comes from the previous screen's back item, then from its title, then from a fixed
    // default.
    std::string t = prev->navigationItem().backBarButtonItem() ? prev->navigationItem().backBarButtonItem()->title()
                                                              : prev->navigationItem().title();
    if (t.empty()) t = "返回";
    back_->setTitle(t, UIControlStateNormal);
    // The width is capped at a third of the bar. For w 320 and a text width of 35.2, 24 + 36 + 4
    // gives 64, which is under 106.7.
    const double tw = std::min(w / 3, 24 + std::ceil(TextSize(t, *back_->titleFont()).width) + 4);
    back_->setFrame(CGRectMake(0, 0, tw, h));
    left = tw;
  }
  title_->setText(item ? item->title() : std::string());
  // Centred on the bar while it fits between the side items.
  const double side = std::max(left, w - right) + 4;
  title_->setFrame(CGRectMake(side, 0, std::max(0.0, w - 2 * side), h));
}

void UINavigationBar::drawRect(const CGRect&) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  ctx->setFillColor(UIColor(0.7, 0.7, 0.7, 1));
  // A 0.5-point hairline along the bottom edge.
  ctx->fillRect(CGRectMake(0, bounds().size.height - 0.5, bounds().size.width, 0.5));
}

// ---- navigation controller ----

struct UINavigationController::Transition {
  // Strong references keep a popped screen alive until the transition finishes.
  std::shared_ptr<UIViewController> from, to;
  bool push = true;
  bool animated = false;
};

std::shared_ptr<UINavigationController> UINavigationController::initWithRootViewController(
    const std::shared_ptr<UIViewController>& root) {
  auto nav = std::make_shared<UINavigationController>();
  if (root) {
    // The root may be detached from another parent; its view is not loaded here.
    root->removeFromParentViewController();
    nav->addChildViewController(root);
    nav->stack_.push_back(root);
  }
  return nav;
}

UINavigationBar* UINavigationController::navigationBar() {
  // bar_ exists only after loadView, so the view is loaded first.
  view();
  return bar_.get();
}

void UINavigationController::loadView() {
  const CGRect b = UIScreen::mainScreen().bounds();
  auto v = std::make_shared<UIView>(b);
  v->setBackgroundColor(UIColor::whiteColor());
  // setView must come before install: install calls view(), which recurses into loading while
  // view_ is empty.
  setView(v);
  // The background fills the 20-point status bar area, and the bar sits below it at y 20, 44 tall.
  barBackground_ = std::make_shared<UIView>(CGRectMake(0, 0, b.size.width, kStatusBarHeight));
  barBackground_->setBackgroundColor(UIColor(0.97, 0.97, 0.97, 1));
  bar_ = std::make_shared<UINavigationBar>(this);
  bar_->setFrame(CGRectMake(0, kStatusBarHeight, b.size.width, UINavigationBar::kHeight));
  v->addSubview(barBackground_);
  v->addSubview(bar_);
  if (!stack_.empty()) {
    install(*stack_.back());
    // Index 0 places the top screen's view under the bar.
    v->insertSubview(stack_.back()->viewRef(), 0);
  }
}

void UINavigationController::install(UIViewController& vc) {
  UIView* v = vc.view();
  v->setFrame(view()->bounds());
  // The 64 inset (20 + 44) is added only when the top inset is 0 and the bar is shown, so an inset
  // the screen set itself is kept.
  if (auto* scroll = dynamic_cast<UIScrollView*>(v)) {
    UIEdgeInsets in = scroll->contentInset();
    if (in.top == 0 && !barHidden_) {
      in.top = kStatusBarHeight + UINavigationBar::kHeight;
      scroll->setContentInset(in);
    }
  }
  std::weak_ptr<UINavigationBar> bar = bar_;
  // This replaces any earlier callback, so an item notifies only the bar that installed it last.
  vc.navigationItem().setOnChange([bar] {
    if (auto b = bar.lock()) b->setNeedsLayout();
  });
  bar_->setNeedsLayout();
}

void UINavigationController::setNavigationBarHidden(bool hidden) {
  barHidden_ = hidden;
  // Loads the view so that bar_ exists; insets already set are not changed.
  view();
  bar_->setHidden(hidden);
  barBackground_->setHidden(hidden);
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& vc, bool animated) {
  // Null or stacked screens are ignored. Without a loaded view, the push is only recorded, and
  // loadView installs the top later.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  finishTransition();
  std::shared_ptr<UIViewController> from = stack_.empty() ? nullptr : stack_.back();
  addChildViewController(vc);
  stack_.push_back(vc);
  if (!isViewLoaded()) return;
  transition(from, vc, true, animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return nullptr;
  finishTransition();
  std::shared_ptr<UIViewController> from = stack_.back();
  stack_.pop_back();
  // The popped screen leaves the parent before the transition; the Transition keeps it alive.
  from->removeFromParentViewController();
  if (isViewLoaded()) transition(from, stack_.back(), false, animated);
  return from;
}

void UINavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return;
  finishTransition();
  std::shared_ptr<UIViewController> from = stack_.back();
  // Only the former top animates out; the screens between it and the root get no appearance calls.
  while (stack_.size() > 1) {
    stack_.back()->removeFromParentViewController();
    stack_.pop_back();
  }
  if (isViewLoaded()) transition(from, stack_.back(), false, animated);
}

void UINavigationController::transition(const std::shared_ptr<UIViewController>& from,
                                         const std::shared_ptr<UIViewController>& to, bool push, bool animated) {
  UIView* container = view();
  install(*to);
  UIView* toView = to->view();
  // The arriving view goes below barBackground_, so the bar stays on top.
  container->insertSubviewBelowSubview(to->viewRef(), barBackground_.get());
  auto t = std::make_shared<Transition>();
  t->from = from;
  t->to = to;
  t->push = push;
  t->animated = animated;
  transition_ = t;
  // Appearance calls are sent only while the navigation controller itself is on screen.
  if (onScreen_) {
    if (from) from->beginAppearance(false, animated);
    to->beginAppearance(true, animated);
  }
  // The transition completes at once when not animated, or when there is no from view to slide.
  if (!animated || !from || !from->isViewLoaded()) {
    finishTransition();
    return;
  }
  const CGRect b = container->bounds();
  const double w = b.size.width;
  UIView* fromView = from->view();
  if (push) {
    // On a push with w 320, the new view moves from x 320 to 0 and the old one from 0 to -96. On a
    // pop, the new view moves from -96 to 0 and the old one to 320.
    toView->setFrame(CGRectOffset(b, w, 0));
  } else {
    // The screen coming back lies under the one leaving.
    container->insertSubviewBelowSubview(to->viewRef(), fromView);
    toView->setFrame(CGRectOffset(b, -w * 0.3, 0));
  }
  std::weak_ptr<UIViewController> weakSelf = weak_from_this();
  UIView::animateWithDuration(kTransition, [&] {
    toView->setFrame(b);
    fromView->setFrame(CGRectOffset(b, push ? -w * 0.3 : w, 0));
  }, [weakSelf, t](bool) {
    auto self = std::static_pointer_cast<UINavigationController>(weakSelf.lock());
    // Finishes only if t is still current. A transition already ended by a newer push or pop must
    // not end the newer one.
    if (self && self->transition_ == t) self->finishTransition();
  });
}

void UINavigationController::finishTransition() {
  // transition_ is taken and cleared first, so calls made from the appearance callbacks see no
  // running transition.
  std::shared_ptr<Transition> t = std::move(transition_);
  transition_.reset();
  if (!t) return;
  const CGRect b = view()->bounds();
  if (t->from && t->from->isViewLoaded()) {
    UIView* fv = t->from->view();
    fv->layer().removeAllAnimations();
    // The view that left is taken off screen and its frame reset to the bounds, ready for reuse.
    fv->removeFromSuperview();
    fv->setFrame(b);
  }
  UIView* tv = t->to->view();
  tv->layer().removeAllAnimations();
  tv->setFrame(b);
  if (onScreen_) {
    if (t->from) t->from->endAppearance(false, t->animated);
    t->to->endAppearance(true, t->animated);
  }
}

void UINavigationController::viewWillAppear(bool animated) {
  // onScreen_ is set on will-appear and cleared only on did-disappear, so transitions in between
  // still send appearance calls.
  onScreen_ = true;
  if (auto* top = topViewController()) top->beginAppearance(true, animated);
}
void UINavigationController::viewDidAppear(bool animated) {
  if (auto* top = topViewController()) top->endAppearance(true, animated);
}
void UINavigationController::viewWillDisappear(bool animated) {
  if (auto* top = topViewController()) top->beginAppearance(false, animated);
}
void UINavigationController::viewDidDisappear(bool animated) {
  onScreen_ = false;
  if (auto* top = topViewController()) top->endAppearance(false, animated);
}

// ---- table view controller ----

void UITableViewController::loadView() {
  auto table = std::make_shared<UITableView>(UIScreen::mainScreen().bounds());
  // The controller registers itself as both the data source and the delegate.
  table->setDataSource(this);
  table->setDelegate(this);
  setView(table);
}

UITableView* UITableViewController::tableView() { return dynamic_cast<UITableView*>(view()); }

void UITableViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  UITableView* t = dynamic_cast<UITableView*>(view());
  if (!t) return;
  NSIndexPath p;
  // Deselects only when the flag is on and a row is selected; the animation follows the
  // appearance.
  if (clearsSelection_ && t->indexPathForSelectedRow(&p)) t->deselectRowAtIndexPath(p, animated);
}
