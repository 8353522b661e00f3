/*
 * Builds modal panels over a translucent full-window Dimmer. UIModalPanel keeps the button titles
 * and the cancel, destructive and first-other indices, and routes each button tap through clicked,
 * willDismiss, removal from the window and didDismiss. UIAlertView centres a fixed-width card with
 * a title, a message and either one row of two buttons or one row per button, and is listed among
 * the shown alerts from show until didDismiss or destruction. UIActionSheet pins a rounded box of
 * buttons plus a separate cancel button to the bottom of the window, and a tap on its dimmer acts
 * as cancel when it has one. UIActivityIndicatorView draws twelve spokes of rising opacity and
 * spins them with a repeating rotation.
 */
#include "platform/ui/UIAlertView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIWindow.h"

namespace {

const UIColor kTint(0, 0.478, 1, 1);
const UIColor kRule(0.8, 0.8, 0.8, 1);
const UIColor kPanel(0.97, 0.97, 0.97, 1);
// Row height of alert buttons; sheet buttons use kSheetButtonHeight.
constexpr double kButtonHeight = 44;
constexpr double kSheetButtonHeight = 50;

// The dimmed layer under an alert or sheet; takes every touch.
class Dimmer : public UIView {
 public:
  explicit Dimmer(const CGRect& frame, std::function<void()> onTap) : UIView(frame), onTap_(std::move(onTap)) {
    setBackgroundColor(UIColor(0, 0, 0, 0.4));
  }
  void touchesBegan(const UITouchSet&, const UIEvent&) override {}
  void touchesMoved(const UITouchSet&, const UIEvent&) override {}
  void touchesCancelled(const UITouchSet&, const UIEvent&) override {}
  void touchesEnded(const UITouchSet& touches, const UIEvent&) override {
    // Fires when a touch ends and its first touch has a tap count above zero; an empty onTap_ does
    // nothing.
    if (onTap_ && !touches.empty() && touches[0]->tapCount() > 0) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

std::vector<UIAlertView*>& shownAlerts() {
  // Raw pointers, not owners; forget removes an alert in didDismiss and in its destructor.
  static std::vector<UIAlertView*> list;
  return list;
}

void forget(UIAlertView* a) {
  auto& l = shownAlerts();
  // Removes every occurrence; a pointer not in the list leaves it unchanged.
  l.erase(std::remove(l.begin(), l.end(), a), l.end());
}

std::shared_ptr<UILabel> makeLabel(const UIFontRef& font, const UIColor& color) {
  auto l = std::make_shared<UILabel>();
  l->setFont(font);
  l->setTextColor(color);
  l->setTextAlignment(NSTextAlignmentCenter);
  // Zero lines lets the label wrap to any height, which sizeThatFits measures.
  l->setNumberOfLines(0);
  return l;
}

}  // namespace

// ---- shared ----

std::string UIModalPanel::buttonTitleAtIndex(int i) const {
  // An index out of range gives an empty title.
  return i >= 0 && i < numberOfButtons() ? titles_[size_t(i)] : std::string();
}

UIButton* UIModalPanel::buttonAtIndex(int i) const {
  // Bounded by the built buttons, which can lag behind the titles until build runs.
  return i >= 0 && i < int(buttons_.size()) ? buttons_[size_t(i)].get() : nullptr;
}

int UIModalPanel::addButtonWithTitle(const std::string& title) {
  titles_.push_back(title);
  const int index = numberOfButtons() - 1;
  // firstOther_ goes to the first title that is neither cancel nor destructive; with only a cancel
  // at 0, the next added button is index 1 and becomes it.
  if (firstOther_ < 0 && index != cancelIndex_ && index != destructiveIndex_) firstOther_ = index;
  if (visible_) {
    // While shown, every button is rebuilt so the new one appears.
    build();
    setNeedsLayout();
    setNeedsDisplay();
  }
  return index;
}

void UIModalPanel::showOver(UIView* host) {
  // Nothing happens when already shown, when host is null or when host is not in a window.
  if (visible_ || !host) return;
  UIWindow* window = host->window();
  if (!window) return;
  // The dimmer's closure checks that the panel still exists before acting on it.
  std::weak_ptr<UIView> weak = weak_from_this();
  auto overlay = std::make_shared<Dimmer>(window->bounds(), [this, weak] {
    auto keep = weak.lock();
    // Only action sheets respond to a tap on the dimmer; alerts ignore taps outside them.
    if (keep && dynamic_cast<UIActionSheet*>(this) && cancelIndex_ >= 0) tapButtonAtIndex(cancelIndex_);
  });
  // Held weakly; the window's subview list owns the overlay.
  overlay_ = overlay;
  // Buttons are built before the panel joins the window, so the first layout finds them.
  build();
  overlay->addSubview(shared_from_this());
  window->addSubview(overlay);
  visible_ = true;
  dismissing_ = false;
  setNeedsLayout();
}

void UIModalPanel::tapButtonAtIndex(int index) {
  // Taps during a dismissal, repeat taps and bad indices are dropped.
  if (!visible_ || dismissing_ || index < 0 || index >= numberOfButtons()) return;
  // Holds the panel across the delegate calls, which may drop the last other reference.
  std::shared_ptr<UIView> keep = shared_from_this();
  clicked(index);
  dismissWithClickedButtonIndex(index, true);
}

void UIModalPanel::dismissWithClickedButtonIndex(int index, bool animated) {
  if (!visible_ || dismissing_) return;
  // Blocks taps and a second dismissal until done has run.
  dismissing_ = true;
  std::shared_ptr<UIView> keep = shared_from_this();
  willDismiss(index);
  std::shared_ptr<UIView> overlay = overlay_.lock();
  // done holds the panel and overlay until it runs, and clears the flags only after both are
  // removed.
  auto done = [this, keep, overlay, index](bool) {
    if (overlay) overlay->removeFromSuperview();
    overlay_.reset();
    removeFromSuperview();
    visible_ = false;
    dismissing_ = false;
    didDismiss(index);
  };
  // Runs at once when not animated or when the overlay is already gone.
  if (!animated || !overlay) {
    done(true);
    return;
  }
  // Fades the overlay, panel included, over 0.2 s, with done run at the end.
  UIView::animateWithDuration(0.2, [&] { overlay->setAlpha(0); }, done);
}

// ---- alert ----

UIAlertView::UIAlertView(const std::string& title, const std::string& message, UIAlertViewDelegate* delegate,
                         const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles)
    : title_(title), message_(message), delegate_(delegate) {
  if (!cancelButtonTitle.empty()) {
    titles_.push_back(cancelButtonTitle);
    // An alert's cancel button comes first, so the other buttons start at index 1, or at 0 without
    // a cancel.
    cancelIndex_ = 0;
  }
  for (const std::string& t : otherButtonTitles) {
    if (firstOther_ < 0) firstOther_ = int(titles_.size());
    titles_.push_back(t);
  }
  setBackgroundColor(kPanel);
  layer().setCornerRadius(12);
  setClipsToBounds(true);
  titleLabel_ = makeLabel(UIFont::boldSystemFontOfSize(17), UIColor::blackColor());
  messageLabel_ = makeLabel(UIFont::systemFontOfSize(13), UIColor::blackColor());
  addSubview(titleLabel_);
  addSubview(messageLabel_);
}

// Removes the alert from the shown list so no dangling pointer stays there.
UIAlertView::~UIAlertView() { forget(this); }

std::vector<UIAlertView*> UIAlertView::visibleAlerts() { return shownAlerts(); }

void UIAlertView::setMessage(const std::string& m) {
  message_ = m;
  messageLabel_->setText(m);
  // Layout is redone only while shown.
  if (visible_) setNeedsLayout();
}

void UIAlertView::show() {
  // Needs a key window; without one show does nothing.
  UIWindow* w = UIWindow::keyWindow();
  if (!w || visible_) return;
  showOver(w);
  // Listed only if showOver actually put it on screen.
  if (visible_) shownAlerts().push_back(this);
}

std::shared_ptr<UIAlertView> UIAlertView::showNotice(const std::string& title, const std::string& message,
                                                     double seconds) {
  // An empty cancel title means the notice has no buttons at all.
  auto a = std::make_shared<UIAlertView>(title, message, nullptr, "");
  a->show();
  std::weak_ptr<UIView> weak = a;
  // A one-shot timer (zero repeat interval); it holds the alert weakly, and if the alert was
  // dismissed already the later call does nothing.
  RunLoop::Main().AddTimer(std::chrono::duration_cast<RunLoop::Duration>(std::chrono::duration<double>(seconds)),
                           RunLoop::Duration::zero(), [weak] {
                             if (auto v = weak.lock()) static_cast<UIAlertView&>(*v).dismissWithClickedButtonIndex(0, false);
                           });
  return a;
}

void UIAlertView::build() {
  titleLabel_->setText(title_);
  messageLabel_->setText(message_);
  for (auto& b : buttons_) b->removeFromSuperview();
  buttons_.clear();
  for (int i = 0; i < numberOfButtons(); ++i) {
    auto b = UIButton::buttonWithType(UIButtonTypeSystem);
    b->setTitle(titles_[size_t(i)], UIControlStateNormal);
    // The cancel title is bold only in the two-button row.
    b->setTitleFont(i == cancelIndex_ && numberOfButtons() == 2 ? UIFont::boldSystemFontOfSize(17)
                                                                  : UIFont::systemFontOfSize(17));
    b->addTarget(this, [this, i](UIControl&) { tapButtonAtIndex(i); }, UIControlEventTouchUpInside);
    addSubview(b);
    buttons_.push_back(b);
  }
}

// Height = 20 top + title + 4 (when both texts exist) + message + 20 bottom, extended to 15 below
// any view the app added, plus the button rows: a 21-point title, 16-point message and two buttons
// give 81 + 44 = 125.
CGSize UIAlertView::preferredSize() const {
  const double textWidth = kWidth - 32;
  double y = 20;
  if (!title_.empty()) y += titleLabel_->sizeThatFits(CGSizeMake(textWidth, 0)).height;
  if (!message_.empty()) y += (title_.empty() ? 0 : 4) + messageLabel_->sizeThatFits(CGSizeMake(textWidth, 0)).height;
  y += 20;
  // Views the app added (a spinner) stay inside.
  for (auto& v : subviews()) {
    if (v == titleLabel_ || v == messageLabel_) continue;
    if (std::find(buttons_.begin(), buttons_.end(), v) != buttons_.end()) continue;
    y = std::max(y, CGRectGetMaxY(v->frame()) + 15);
  }
  const int n = numberOfButtons();
  y += n == 0 ? 0 : (n == 2 ? kButtonHeight : n * kButtonHeight);
  return CGSizeMake(kWidth, std::ceil(y));
}

void UIAlertView::layoutSubviews() {
  if (UIView* s = superview()) {
    const CGSize size = preferredSize();
    const CGRect sb = s->bounds();
    // Centred in the superview and floored to whole points.
    setFrame(CGRectMake(std::floor((sb.size.width - size.width) / 2), std::floor((sb.size.height - size.height) / 2),
                        size.width, size.height));
  }
  const double textWidth = kWidth - 32;
  double y = 20;
  // Uses the same measures as preferredSize, and an empty title gets a zero-height frame.
  const double th = title_.empty() ? 0 : titleLabel_->sizeThatFits(CGSizeMake(textWidth, 0)).height;
  titleLabel_->setFrame(CGRectMake(16, y, textWidth, th));
  y += th + (title_.empty() ? 0 : 4);
  const double mh = message_.empty() ? 0 : messageLabel_->sizeThatFits(CGSizeMake(textWidth, 0)).height;
  messageLabel_->setFrame(CGRectMake(16, y, textWidth, mh));
  const int n = numberOfButtons();
  const double h = bounds().size.height;
  if (n == 2) {
    // Two buttons share one row, index 0 (the cancel when there is one) on the left.
    buttons_[0]->setFrame(CGRectMake(0, h - kButtonHeight, kWidth / 2, kButtonHeight));
    buttons_[1]->setFrame(CGRectMake(kWidth / 2, h - kButtonHeight, kWidth / 2, kButtonHeight));
  } else {
    // Rows stack up from the bottom with button 0 highest.
    for (int i = 0; i < n && i < int(buttons_.size()); ++i)
      buttons_[size_t(i)]->setFrame(CGRectMake(0, h - (n - i) * kButtonHeight, kWidth, kButtonHeight));
  }
}

void UIAlertView::drawRect(const CGRect&) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  const int n = numberOfButtons();
  if (!ctx || n == 0) return;
  const double h = bounds().size.height;
  ctx->setFillColor(kRule);
  // One hairline above the shared row for two buttons, otherwise one above each row, plus a
  // vertical divider between the two.
  const int rows = n == 2 ? 1 : n;
  for (int i = 0; i < rows; ++i) ctx->fillRect(CGRectMake(0, h - (rows - i) * kButtonHeight, kWidth, 0.5));
  if (n == 2) ctx->fillRect(CGRectMake(kWidth / 2, h - kButtonHeight, 0.5, kButtonHeight));
}

void UIAlertView::clicked(int index) {
  if (delegate_) delegate_->clickedButtonAtIndex(this, index);
}
void UIAlertView::willDismiss(int index) {
  if (delegate_) delegate_->willDismissWithButtonIndex(this, index);
}
void UIAlertView::didDismiss(int index) {
  forget(this);
  if (delegate_) delegate_->didDismissWithButtonIndex(this, index);
}

// ---- action sheet ----

UIActionSheet::UIActionSheet(const std::string& title, UIActionSheetDelegate* delegate,
                             const std::string& cancelButtonTitle, const std::string& destructiveButtonTitle,
                             const std::vector<std::string>& otherButtonTitles)
    : title_(title), delegate_(delegate) {
  if (!destructiveButtonTitle.empty()) {
    // A sheet orders destructive first, then the others, and cancel last.
    destructiveIndex_ = 0;
    titles_.push_back(destructiveButtonTitle);
  }
  for (const std::string& t : otherButtonTitles) {
    if (firstOther_ < 0) firstOther_ = int(titles_.size());
    titles_.push_back(t);
  }
  if (!cancelButtonTitle.empty()) {
    cancelIndex_ = int(titles_.size());
    titles_.push_back(cancelButtonTitle);
  }
  box_ = std::make_shared<UIView>();
  box_->setBackgroundColor(kPanel);
  box_->layer().setCornerRadius(12);
  box_->setClipsToBounds(true);
  addSubview(box_);
  // A grey 13-point title on top of the box.
  titleLabel_ = makeLabel(UIFont::systemFontOfSize(13), UIColor(0.56, 0.56, 0.58, 1));
  box_->addSubview(titleLabel_);
}

void UIActionSheet::showInView(UIView* view) { showOver(view); }

void UIActionSheet::build() {
  titleLabel_->setText(title_);
  for (auto& b : buttons_) b->removeFromSuperview();
  for (auto& r : rules_) r->removeFromSuperview();
  buttons_.clear();
  rules_.clear();
  for (int i = 0; i < numberOfButtons(); ++i) {
    auto b = UIButton::buttonWithType(UIButtonTypeSystem);
    b->setTitle(titles_[size_t(i)], UIControlStateNormal);
    // Cancel is bold and destructive is red, both at 20 points.
    b->setTitleFont(i == cancelIndex_ ? UIFont::boldSystemFontOfSize(20) : UIFont::systemFontOfSize(20));
    if (i == destructiveIndex_) b->setTitleColor(UIColor(1, 0.23, 0.19, 1), UIControlStateNormal);
    b->addTarget(this, [this, i](UIControl&) { tapButtonAtIndex(i); }, UIControlEventTouchUpInside);
    // Cancel sits outside the box as its own rounded white button; the rest go in the box.
    if (i == cancelIndex_) {
      b->setBackgroundColor(UIColor::whiteColor());
      b->layer().setCornerRadius(12);
      b->setClipsToBounds(true);
      addSubview(b);
    } else {
      box_->addSubview(b);
    }
    buttons_.push_back(b);
  }
}

double UIActionSheet::preferredHeight() const {
  const int n = numberOfButtons();
  // The box holds every button but cancel: title, destructive, one other and cancel give 2*50 + 44
  // + 8 + 50 = 202.
  const int inBox = n - (cancelIndex_ >= 0 ? 1 : 0);
  double h = inBox * kSheetButtonHeight;
  if (!title_.empty()) h += 44;
  if (cancelIndex_ >= 0) h += 8 + kSheetButtonHeight;
  return h;
}

void UIActionSheet::layoutSubviews() {
  if (UIView* s = superview()) {
    const CGRect sb = s->bounds();
    const double h = preferredHeight();
    // 8 points of margin at the sides and bottom of the superview.
    setFrame(CGRectMake(8, sb.size.height - 8 - h, sb.size.width - 16, h));
  }
  const double w = bounds().size.width;
  double y = 0;
  if (!title_.empty()) {
    titleLabel_->setFrame(CGRectMake(16, 0, w - 32, 44));
    y = 44;
  } else {
    titleLabel_->setFrame(CGRect());
  }
  // Rules are rebuilt on each layout, one above each box button except a first button with no
  // title above it.
  for (auto& r : rules_) r->removeFromSuperview();
  rules_.clear();
  for (int i = 0; i < int(buttons_.size()); ++i) {
    if (i == cancelIndex_) continue;
    if (y > 0) {
      auto rule = std::make_shared<UIView>(CGRectMake(0, y, w, 0.5));
      rule->setBackgroundColor(kRule);
      rule->setUserInteractionEnabled(false);
      box_->addSubview(rule);
      rules_.push_back(rule);
    }
    buttons_[size_t(i)]->setFrame(CGRectMake(0, y, w, kSheetButtonHeight));
    y += kSheetButtonHeight;
  }
  // The box ends at its last button, and cancel sits 8 points below it.
  box_->setFrame(CGRectMake(0, 0, w, y));
  if (cancelIndex_ >= 0 && cancelIndex_ < int(buttons_.size()))
    buttons_[size_t(cancelIndex_)]->setFrame(CGRectMake(0, y + 8, w, kSheetButtonHeight));
}

void UIActionSheet::clicked(int index) {
  if (delegate_) delegate_->clickedButtonAtIndex(this, index);
}
void UIActionSheet::willDismiss(int index) {
  if (delegate_) delegate_->willDismissWithButtonIndex(this, index);
}
void UIActionSheet::didDismiss(int index) {
  if (delegate_) delegate_->didDismissWithButtonIndex(this, index);
}

// ---- activity indicator ----

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style)
    : UIView(CGRectMake(0, 0, style == UIActivityIndicatorViewStyleWhiteLarge ? 37 : 20,
                        style == UIActivityIndicatorViewStyleWhiteLarge ? 37 : 20)),
      style_(style) {
  // Ignores touches and stays hidden until startAnimating.
  setUserInteractionEnabled(false);
  setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool on) {
  hides_ = on;
  // While spinning it stays visible; the setting applies once stopped.
  if (!animating_) setHidden(on);
}

void UIActivityIndicatorView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  setHidden(false);
  auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation");
  spin->setFromValue(0.0);
  spin->setToValue(2 * M_PI);
  spin->setDuration(1);
  // An infinite repeat count keeps the one-turn-per-second spin going until stopAnimating removes
  // it.
  spin->setRepeatCount(HUGE_VAL);
  layer().addAnimation(spin, "spin");
}

void UIActivityIndicatorView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  layer().removeAnimationForKey("spin");
  // Hidden again only when hidesWhenStopped is on.
  if (hides_) setHidden(true);
}

void UIActivityIndicatorView::drawRect(const CGRect&) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  const CGRect b = bounds();
  const double cx = b.size.width / 2, cy = b.size.height / 2;
  // For the 37-point large style: outer 18.5, inner 9.25 and line width max(1.5, 3.08).
  const double outer = std::min(cx, cy), inner = outer * 0.5;
  // The gray style strokes mid grey; the other styles stroke white.
  const double c = style_ == UIActivityIndicatorViewStyleGray ? 0.5 : 1;
  ctx->setLineWidth(std::max(1.5, outer / 6));
  for (int i = 0; i < 12; ++i) {
    const double a = i * M_PI / 6;
    // Spokes are 30 degrees apart, with opacity rising from 0.25 at the first to 1 at the twelfth.
    ctx->setStrokeColor(UIColor(c, c, c, 0.25 + 0.75 * i / 11.0));
    ctx->beginPath();
    ctx->moveToPoint(cx + inner * std::cos(a), cy + inner * std::sin(a));
    ctx->addLineToPoint(cx + outer * std::cos(a), cy + outer * std::sin(a));
    ctx->strokePath();
  }
}
