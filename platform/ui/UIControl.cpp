/*
 * Turns touches into target-action callbacks: touchesBegan, Moved, Ended and Cancelled update the
 * tracking, inside and highlighted flags and pass an event bitmask to sendActionsForControlEvents,
 * which calls each registered action whose mask overlaps it. Changes to enabled, highlighted or
 * selected mark the view for redraw and call stateDidChange, and state() folds the three flags
 * into one bitmask. UIButton keys its titles, title colours and backgrounds by that bitmask and
 * draws the entries for the current state. UIImageView shows a still or highlighted image or,
 * while animating, a frame chosen from elapsed time; UITextView draws wrapped text.
 */
#include "platform/ui/UIControl.h"

#include <algorithm>
#include <cmath>

// ---- control ----

void UIControl::addTarget(const void* target, Action action, UIControlEvents events) {
  // A null action or an empty mask is dropped, so every stored target has a callable action and at
  // least one event bit. Registering the same target twice keeps both entries, and both fire.
  if (action && events) targets_.push_back(Target{target, std::move(action), events});
}

// Clears the given bits from each matching entry, then erases entries left with no bits; removing
// TouchUpInside from a target registered for TouchDown|TouchUpInside keeps it for TouchDown only.
void UIControl::removeTarget(const void* target, UIControlEvents events) {
  for (Target& t : targets_)
    if (!target || t.target == target) t.events &= ~events;
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Target& t) { return t.events == 0; }),
                 targets_.end());
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  // An action may remove targets or the control itself: copy, keep alive.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  std::vector<Target> targets = targets_;
  // Each entry fires at most once per call even when its mask matches several of the bits passed,
  // such as TouchDown|TouchDownRepeat.
  for (Target& t : targets)
    if (t.events & events) t.action(*this);
}

bool UIControl::hasActionsForControlEvents(UIControlEvents events) const {
  return std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return t.events & events; });
}

void UIControl::setEnabled(bool on) {
  // Returning early on no change keeps redraws and stateDidChange calls to real transitions.
  if (on == enabled_) return;
  enabled_ = on;
  // Disabling also drops the highlight; that nested setHighlighted runs its own redraw and
  // stateDidChange before this one.
  if (!on) setHighlighted(false);
  setNeedsDisplay();
  stateDidChange();
}

void UIControl::setHighlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  setNeedsDisplay();
  stateDidChange();
}

void UIControl::setSelected(bool on) {
  if (on == selected_) return;
  selected_ = on;
  setNeedsDisplay();
  stateDidChange();
}

// Normal is 0, so an enabled, unhighlighted, unselected control reports exactly Normal, while a
// disabled, selected one reports Disabled|Selected.
UIControlState UIControl::state() const {
  UIControlState s = UIControlStateNormal;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

// A disabled control takes no touches; they go to the views behind it.
UIView* UIControl::hitTest(CGPoint point, const UIEvent* event) {
  if (!enabled_) return nullptr;
  return UIView::hitTest(point, event);
}

// The bounds are grown by kTouchMargin on every side, so on a 100 by 40 control a touch at (150,
// 20) in its own coordinates still counts as inside.
bool UIControl::inside(const UITouch& t) const {
  const CGPoint p = t.locationInView(this);
  const CGRect b = CGRectInset(bounds(), -kTouchMargin, -kTouchMargin);
  return CGRectContainsPoint(b, p);
}

void UIControl::touchesBegan(const UITouchSet& touches, const UIEvent&) {
  // Only the first touch of the set is looked at; a disabled control starts no tracking.
  if (touches.empty() || !enabled_) return;
  tracking_ = true;
  touchInside_ = true;
  setHighlighted(true);
  // A repeated tap sends TouchDown and TouchDownRepeat in one call, so a target on TouchDown alone
  // still fires.
  sendActionsForControlEvents(touches[0]->tapCount() > 1 ? UIControlEventTouchDown | UIControlEventTouchDownRepeat
                                                         : UIControlEventTouchDown);
}

void UIControl::touchesMoved(const UITouchSet& touches, const UIEvent&) {
  // Moves are ignored unless touchesBegan started tracking.
  if (touches.empty() || !tracking_) return;
  const bool now = inside(*touches[0]);
  UIControlEvents e = now ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
  // Enter or Exit is added only on the move that crosses the grown bounds, together with the
  // DragInside or DragOutside of the new position.
  if (now != touchInside_) e |= now ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
  touchInside_ = now;
  setHighlighted(now);
  sendActionsForControlEvents(e);
}

void UIControl::touchesEnded(const UITouchSet& touches, const UIEvent&) {
  if (touches.empty() || !tracking_) return;
  // Tracking is cleared before actions run, so a target reading isTracking sees false.
  tracking_ = false;
  // Inside is measured at the lift position, not taken from the last move.
  touchInside_ = inside(*touches[0]);
  setHighlighted(false);
  sendActionsForControlEvents(touchInside_ ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const UITouchSet&, const UIEvent&) {
  // A cancel without tracking sends nothing.
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(UIControlEventTouchCancel);
}

// ---- button ----

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  // The frame is zero; callers set it or size the button afterwards.
  return std::make_shared<UIButton>(CGRect(), type);
}

UIButton::UIButton(const CGRect& frame, UIButtonType type)
    : UIControl(frame), type_(type), titleLabel_(std::make_shared<UILabel>()) {
  // Font, alignment and truncation set here are the defaults drawRect and sizeThatFits read from
  // the label.
  titleLabel_->setFont(UIFont::systemFontOfSize(15));
  titleLabel_->setTextAlignment(NSTextAlignmentCenter);
  titleLabel_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  // Label changes reach the button only through this callback, which holds the raw this pointer.
  titleLabel_->setOnChange([this] { setNeedsDisplay(); });
  // The system button's tint for titles without a colour of their own.
  titleColors_[UIControlStateNormal] =
      type == UIButtonTypeCustom ? UIColor::whiteColor() : UIColor(0, 0.478, 1, 1);
}

// The state's own entry; highlighted and selected together falls back to
// selected; then the normal state's.
template <typename Map>
auto UIButton::lookup(const Map& m, UIControlState state) -> decltype(&m.begin()->second) {
  auto it = m.find(state);
  // For Highlighted|Selected with only Selected and Normal set, the exact key misses and the
  // Selected key hits. For Disabled|Selected with only Selected set, only Normal is tried next,
  // since this fallback needs the highlighted bit.
  if (it == m.end() && (state & UIControlStateSelected) && (state & UIControlStateHighlighted))
    it = m.find(state & ~UIControlStateHighlighted);
  if (it == m.end()) it = m.find(UIControlStateNormal);
  // Null when even Normal is missing; callers turn that into an empty string or a null image.
  return it == m.end() ? nullptr : &it->second;
}

void UIButton::setTitle(const std::string& title, UIControlState state) {
  titles_[state] = title;
  setNeedsDisplay();
}

std::string UIButton::titleForState(UIControlState state) const {
  const std::string* t = lookup(titles_, state);
  return t ? *t : std::string();
}

void UIButton::setTitleColor(const UIColor& color, UIControlState state) {
  titleColors_[state] = color;
  setNeedsDisplay();
}

// Dereferenced without a check: the constructor stores a Normal colour and lookup falls back to
// it, so a colour is found for every state.
UIColor UIButton::titleColorForState(UIControlState state) const { return *lookup(titleColors_, state); }

void UIButton::setBackgroundImage(const UIImageRef& image, UIControlState state) {
  backgrounds_[state] = image;
  setNeedsDisplay();
}

UIImageRef UIButton::backgroundImageForState(UIControlState state) const {
  const UIImageRef* i = lookup(backgrounds_, state);
  return i ? *i : nullptr;
}

CGSize UIButton::sizeThatFits(CGSize) const {
  // Measures the current title in the label's font, then widens to the background's size if one
  // applies; a 57.2 by 18.3 title over a 44 by 44 image gives 58 by 44.
  CGSize s = TextSize(currentTitle(), *titleFont());
  if (UIImageRef bg = backgroundImageForState(state())) {
    s.width = std::max(s.width, bg->size().width);
    s.height = std::max(s.height, bg->size().height);
  }
  return CGSizeMake(std::ceil(s.width), std::ceil(s.height));
}

void UIButton::drawRect(const CGRect&) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  const CGRect b = bounds();
  // The background is drawn into the full bounds.
  if (UIImageRef bg = backgroundImageForState(state())) bg->drawInRect(b);
  const std::string title = currentTitle();
  if (title.empty()) return;
  UIColor c = titleColorForState(state());
  // The system button dims its title while pressed.
  if (type_ == UIButtonTypeSystem && isHighlighted()) c.a *= 0.3;
  const UILabel& l = *titleLabel_;
  // One line in the label's font, alignment and line-break mode across the full bounds; the colour
  // comes from the state table, not from the label.
  UILabel::DrawText(title, *l.font(), c, l.textAlignment(), 1, l.lineBreakMode(), b);
}

// ---- image view ----

UIImageView::UIImageView(const UIImageRef& image) : UIView(CGRect()), image_(image) {
  // Touches pass through unless a caller turns interaction back on.
  setUserInteractionEnabled(false);
  // With an image, the frame starts at its natural size at the origin; without one it stays zero.
  if (image) setFrame(CGRectMake(0, 0, image->size().width, image->size().height));
}

UIImageView::~UIImageView() = default;

void UIImageView::setImage(const UIImageRef& image) {
  // Compares pointers, so setting the same image object again does not redraw.
  if (image == image_) return;
  image_ = image;
  setNeedsDisplay();
}

void UIImageView::setHighlightedImage(const UIImageRef& image) {
  highlightedImage_ = image;
  // Redraws only while highlighted, when the new image is the one on show.
  if (highlighted_) setNeedsDisplay();
}

void UIImageView::setHighlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  setNeedsDisplay();

}

void UIImageView::setAnimationImages(std::vector<UIImageRef> images) {
  animationImages_ = std::move(images);
  // Null entries are dropped, so frameAt and drawRect index without null checks; an empty list
  // stops any running animation.
  animationImages_.erase(std::remove(animationImages_.begin(), animationImages_.end(), nullptr),
                         animationImages_.end());
  if (animationImages_.empty()) stopAnimating();
  setNeedsDisplay();
}

void UIImageView::startAnimating() {
  // Without images this does nothing.
  if (animationImages_.empty()) return;
  animating_ = true;
  // Restarts the cycle from now even if already animating, then registers with the shared
  // animator.
  startedAt_ = CACurrentMediaTime();
  shownFrame_ = 0;
  setNeedsDisplay();
  CAAnimator::shared().activate(this);
}

void UIImageView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  shownFrame_ = -1;
  CAAnimator::shared().forget(this);
  setNeedsDisplay();
}

int UIImageView::frameAt(double now) const {
  const int n = int(animationImages_.size());
  if (n == 0) return -1;
  // With no duration set, a cycle shows 30 images per second: 12 images take 0.4 s.
  const double cycle = animationDuration_ > 0 ? animationDuration_ : n / 30.0;
  const double t = std::max(0.0, now - startedAt_);
  // A positive repeat count ends the animation after that many cycles; 0 or a negative count
  // repeats until stopped.
  if (repeatCount_ > 0 && t >= cycle * repeatCount_) return -1;
  // With 12 images and a 0.4 s cycle, t = 0.55 gives fmod 0.15, then 0.15 / 0.4 * 12 = 4.5, frame
  // 4. The min keeps rounding at the cycle's end inside the list.
  return std::min(n - 1, int(std::fmod(t, cycle) / cycle * n));
}

bool UIImageView::animationTick(double now) {
  if (!animating_) return false;
  const int f = frameAt(now);
  // Past the last repeat the flags are reset here and the still image is redrawn.
  if (f < 0) {
    animating_ = false;
    shownFrame_ = -1;
    setNeedsDisplay();
    return false;
  }
  // Redraws only when the frame index changes, not on every tick.
  if (f != shownFrame_) {
    shownFrame_ = f;
    setNeedsDisplay();
  }
  return true;
}

UIImageRef UIImageView::displayedImage() const {
  if (animating_) {
    // Recomputes the frame from the clock rather than reading shownFrame_, so between ticks it can
    // differ from what drawRect last drew.
    const int f = frameAt(CACurrentMediaTime());
    if (f >= 0) return animationImages_[size_t(f)];
  }
  // Highlighted falls back to the normal image when no highlighted image is set.
  if (highlighted_ && highlightedImage_) return highlightedImage_;
  return image_;
}

CGSize UIImageView::sizeThatFits(CGSize) const {
  // The natural size is the still image's, else the first animation frame's, else zero.
  UIImageRef img = image_ ? image_ : (animationImages_.empty() ? nullptr : animationImages_[0]);
  return img ? img->size() : CGSize();
}

void UIImageView::drawRect(const CGRect&) {
  // While animating, draws the frame the last tick chose, so the picture changes only on ticks.
  UIImageRef img = animating_ && shownFrame_ >= 0 ? animationImages_[size_t(shownFrame_)] : displayedImage();
  if (img) img->drawInRect(bounds());
}

// ---- text view ----

void UITextView::setText(const std::string& text) {
  text_ = text;
  setNeedsDisplay();
}

void UITextView::setFont(const UIFontRef& font) {
  // A null font is ignored, though the view still redraws.
  if (font) font_ = font;
  setNeedsDisplay();
}

void UITextView::setTextColor(const UIColor& c) {
  textColor_ = c;
  setNeedsDisplay();
}

void UITextView::drawRect(const CGRect&) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  // Empty text draws nothing.
  if (!ctx || text_.empty()) return;
  ctx->setFillColor(textColor_);
  // The text is inset 8 points on each side and wrapped to that width.
  const CGRect box = CGRectInset(bounds(), 8, 8);
  DrawTextInRect(text_, box, *font_, NSLineBreakByWordWrapping, NSTextAlignmentLeft);
}
