/*
 * Provides a single-line text field and a search bar built on it. The field keeps committed text
 * and marked (composing) text apart, draws them together after its border, shows the placeholder
 * when both are empty, and draws a caret while editing. Typing enters through insertText and
 * deleteBackward, which notify textDidChangeByTyping and EditingChanged, while setText does
 * neither. Becoming or resigning first responder asks the delegate first, then flips editing_,
 * which also decides whether the left view shows. The search bar owns a Field subclass that is its
 * own delegate and forwards every callback to the bar's delegate, beside cancel and results
 * buttons that stay hidden until enabled.
 */
#include "platform/ui/UITextField.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/CGPath.h"
#include "platform/ui/UIWindow.h"

namespace {

const UIColor kPlaceholderColor(0.78, 0.78, 0.80, 1);
const UIColor kLineColor(0.78, 0.78, 0.78, 1);

// Drops the last UTF-8 character.
void popUtf8(std::string& s) {
  if (s.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte and erases from there: "aé" is
  // 'a', 0xC3, 0xA9, so i stops at 1 and "a" remains. A string made only of continuation bytes is
  // emptied, since i stops at 0.
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

// A magnifier glyph for the search field's left end.
class Magnifier : public UIView {
 public:
  // Takes no touches itself, so a tap on the glyph is not handled by this view.
  Magnifier() : UIView(CGRectMake(0, 0, 26, 20)) { setUserInteractionEnabled(false); }
  void drawRect(const CGRect&) override {
    CGContextRef ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setStrokeColor(UIColor(0.56, 0.56, 0.58, 1));
    ctx->setLineWidth(1.5);
    ctx->beginPath();
    // A ring centred at (13, 9) with radius 5, then a handle from (16.5, 12.5) down-right to (20,
    // 16).
    ctx->addArc(13, 9, 5, 0, 2 * M_PI, false);
    ctx->strokePath();
    ctx->beginPath();
    ctx->moveToPoint(16.5, 12.5);
    ctx->addLineToPoint(20, 16);
    ctx->strokePath();
  }
};

}  // namespace

// ---- text field ----

UITextField::UITextField(const CGRect& frame) : UIControl(frame), font_(UIFont::systemFontOfSize(17)) {}

void UITextField::setText(const std::string& t) {
  text_ = t;
  setNeedsDisplay();
}
void UITextField::setPlaceholder(const std::string& p) {
  placeholder_ = p;
  setNeedsDisplay();
}
void UITextField::setFont(const UIFontRef& f) {
  // A null font is ignored and the current one kept.
  if (f) font_ = f;
  setNeedsDisplay();
}
void UITextField::setTextColor(const UIColor& c) {
  textColor_ = c;
  setNeedsDisplay();
}
void UITextField::setTextAlignment(NSTextAlignment a) {
  alignment_ = a;
  setNeedsDisplay();
}
void UITextField::setBorderStyle(UITextBorderStyle s) {
  border_ = s;
  setNeedsDisplay();
}

void UITextField::setLeftView(const std::shared_ptr<UIView>& v) {
  // The old left view leaves the hierarchy first; passing null just clears it.
  if (leftView_) leftView_->removeFromSuperview();
  leftView_ = v;
  if (v) addSubview(v);
  setNeedsLayout();
  setNeedsDisplay();
}

void UITextField::setLeftViewMode(UITextFieldViewMode m) {
  leftViewMode_ = m;
  setNeedsLayout();
  setNeedsDisplay();
}

// The result follows editing_, so every change of editing_ must redo layout and display.
bool UITextField::leftViewShown() const {
  if (!leftView_) return false;
  switch (leftViewMode_) {
    case UITextFieldViewModeAlways: return true;
    case UITextFieldViewModeWhileEditing: return editing_;
    case UITextFieldViewModeUnlessEditing: return !editing_;
    case UITextFieldViewModeNever: break;
  }
  return false;
}

// Bordered styles pad 7 points on each side; a shown left view replaces the left padding with its
// own width. Width 200, rounded, 26-wide magnifier: x 26, width 200 - 26 - 7 = 167.
CGRect UITextField::textRect() const {
  CGRect r = bounds();
  double left = border_ == UITextBorderStyleNone ? 0 : 7;
  if (leftViewShown()) left = leftView_->frame().size.width;
  const double right = border_ == UITextBorderStyleNone ? 0 : 7;
  r.origin.x += left;
  r.size.width = std::max(0.0, r.size.width - left - right);
  return r;
}

void UITextField::layoutSubviews() {
  if (!leftView_) return;
  const bool shown = leftViewShown();
  leftView_->setHidden(!shown);
  const CGSize s = leftView_->bounds().size;
  // Keeps the left view's size and centres it vertically, rounding down: height 28 with a 20-high
  // view gives y 4.
  leftView_->setFrame(CGRectMake(0, std::floor((bounds().size.height - s.height) / 2), s.width, s.height));
}

// Order matters: the window and delegate checks come before the base call, and editing_ is set
// only once the base accepts, before the delegate and EditingDidBegin are told.
bool UITextField::becomeFirstResponder() {
  if (editing_) return true;
  if (!window() || !canBecomeFirstResponder()) return false;
  if (delegate_ && !delegate_->textFieldShouldBeginEditing(this)) return false;
  if (!UIControl::becomeFirstResponder()) return false;
  editing_ = true;
  setNeedsLayout();
  setNeedsDisplay();
  if (delegate_) delegate_->textFieldDidBeginEditing(this);
  sendActionsForControlEvents(UIControlEventEditingDidBegin);
  return true;
}

bool UITextField::resignFirstResponder() {
  // When not editing, this only defers to the base, with no delegate calls or events.
  if (!editing_) return UIControl::resignFirstResponder();
  if (delegate_ && !delegate_->textFieldShouldEndEditing(this)) return false;
  editing_ = false;
  // Uncommitted marked text is dropped, not inserted, when editing ends.
  marked_.clear();
  UIControl::resignFirstResponder();
  setNeedsLayout();
  setNeedsDisplay();
  if (delegate_) delegate_->textFieldDidEndEditing(this);
  sendActionsForControlEvents(UIControlEventEditingDidEnd);
  return true;
}

void UITextField::returnPressed() {
  // The delegate's answer is ignored; EditingDidEndOnExit is sent every time.
  if (delegate_) delegate_->textFieldShouldReturn(this);
  sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
}

// Each newline calls returnPressed instead of being stored, and each non-empty piece between
// newlines is appended with its own change notification: "ab\ncd" appends "ab", presses return,
// appends "cd". "\n" alone only presses return, because the piece after it is empty.
void UITextField::insertText(const std::string& utf8) {
  marked_.clear();
  size_t start = 0;
  while (start <= utf8.size()) {
    const size_t nl = utf8.find('\n', start);
    const std::string piece = utf8.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!piece.empty()) {
      text_ += piece;
      setNeedsDisplay();
      textDidChangeByTyping();
      sendActionsForControlEvents(UIControlEventEditingChanged);
    }
    if (nl == std::string::npos) break;
    returnPressed();
    start = nl + 1;
  }
}

void UITextField::deleteBackward() {
  if (!marked_.empty()) {
    // Backspace eats composing text first, without any change notification.
    popUtf8(marked_);
    setNeedsDisplay();
    return;
  }
  if (text_.empty()) return;
  popUtf8(text_);
  setNeedsDisplay();
  textDidChangeByTyping();
  sendActionsForControlEvents(UIControlEventEditingChanged);
}

void UITextField::setMarkedText(const std::string& utf8, size_t) {
  marked_ = utf8;
  setNeedsDisplay();
}

void UITextField::unmarkText() {
  if (marked_.empty()) return;
  // Copied because insertText clears marked_ before reading its argument.
  const std::string m = marked_;
  insertText(m);
}

void UITextField::touchesEnded(const UITouchSet& touches, const UIEvent& event) {
  // Read before the base call, which may change it; only a tracked touch that ends inside starts
  // editing.
  const bool wasTracking = isTracking();
  UIControl::touchesEnded(touches, event);
  if (wasTracking && isTouchInside() && !editing_) becomeFirstResponder();
}

void UITextField::drawRect(const CGRect&) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  const CGRect b = bounds();
  if (border_ == UITextBorderStyleLine || border_ == UITextBorderStyleBezel) {
    ctx->setStrokeColor(UIColor(0.5, 0.5, 0.5, 1));
    ctx->setLineWidth(1);
    ctx->strokeRect(CGRectInset(b, 0.5, 0.5));
  } else if (border_ == UITextBorderStyleRoundedRect && backgroundColor().isClear()) {
    ctx->setFillColor(UIColor::whiteColor());
    auto path = CGPathCreateMutable();
    const double r = 5;
    const double x0 = 0.5, y0 = 0.5, x1 = b.size.width - 0.5, y1 = b.size.height - 0.5;
    path->moveToPoint(x0 + r, y0);
    path->addArc(x1 - r, y0 + r, r, -M_PI / 2, 0, false);
    path->addArc(x1 - r, y1 - r, r, 0, M_PI / 2, false);
    path->addArc(x0 + r, y1 - r, r, M_PI / 2, M_PI, false);
    path->addArc(x0 + r, y0 + r, r, M_PI, 1.5 * M_PI, false);
    path->closeSubpath();
    ctx->beginPath();
    ctx->addPath(*path);
    ctx->fillPath();
  }
  const CGRect tr = textRect();
  // Marked text draws straight after the committed text; the placeholder is truncated at its tail,
  // the text at its head so its end stays in view.
  const std::string shown = text_ + marked_;
  if (shown.empty()) {
    if (!placeholder_.empty())
      UILabel::DrawText(placeholder_, *font_, kPlaceholderColor, alignment_, 1, NSLineBreakByTruncatingTail, tr);
  } else {
    UILabel::DrawText(shown, *font_, textColor_, alignment_, 1, NSLineBreakByTruncatingHead, tr);
  }
  if (editing_) {
    // The caret after the text (no blinking: pictures stay still).
    double x = tr.origin.x;
    // The caret follows the text width, held within the text rect; an empty centred field puts it
    // in the middle. It is 2 points wide and one line high, centred vertically.
    if (!shown.empty()) x += std::min(tr.size.width - 1, TextSize(shown, *font_).width);
    if (shown.empty() && alignment_ == NSTextAlignmentCenter) x = tr.origin.x + tr.size.width / 2;
    const double h = font_->lineHeight();
    ctx->setFillColor(UIColor(0, 0.478, 1, 1));
    ctx->fillRect(CGRectMake(x + 1, tr.origin.y + (tr.size.height - h) / 2, 2, h));
  }
}

// ---- search bar ----

class UISearchBar::Field : public UITextField, public UITextFieldDelegate {
 public:
  // bar_ is not owned; the bar holds this field through field_.
  explicit Field(UISearchBar* bar) : bar_(bar) { setDelegate(this); }
  bool textFieldShouldBeginEditing(UITextField*) override {
    // With no bar delegate, editing is allowed.
    return !bar_->delegate_ || bar_->delegate_->searchBarShouldBeginEditing(bar_);
  }
  void textFieldDidBeginEditing(UITextField*) override {
    if (bar_->delegate_) bar_->delegate_->searchBarTextDidBeginEditing(bar_);
  }
  void textFieldDidEndEditing(UITextField*) override {
    if (bar_->delegate_) bar_->delegate_->searchBarTextDidEndEditing(bar_);
  }
  bool textFieldShouldReturn(UITextField*) override {
    if (bar_->delegate_) bar_->delegate_->searchBarSearchButtonClicked(bar_);
    return true;
  }

 protected:
  // Reached only through typing, so setText never reports textDidChange to the bar's delegate.
  void textDidChangeByTyping() override {
    if (bar_->delegate_) bar_->delegate_->textDidChange(bar_, text());
  }

 private:
  UISearchBar* bar_;
};

UISearchBar::UISearchBar(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(UIColor(0.79, 0.79, 0.81, 1));
  field_ = std::make_shared<Field>(this);
  field_->setBorderStyle(UITextBorderStyleRoundedRect);
  field_->setFont(UIFont::systemFontOfSize(14));
  field_->setLeftView(std::make_shared<Magnifier>());
  field_->setLeftViewMode(UITextFieldViewModeAlways);
  addSubview(field_);

  cancel_ = UIButton::buttonWithType(UIButtonTypeSystem);
  cancel_->setTitle("取消", UIControlStateNormal);
  cancel_->setTitleFont(UIFont::systemFontOfSize(16));
  cancel_->setHidden(true);
  // The delegate is checked on each tap, so it may be set after construction.
  cancel_->addTarget(this, [this](UIControl&) {
    if (delegate_) delegate_->searchBarCancelButtonClicked(this);
  }, UIControlEventTouchUpInside);
  addSubview(cancel_);

  results_ = UIButton::buttonWithType(UIButtonTypeSystem);
  results_->setTitle("≡", UIControlStateNormal);
  results_->setTitleColor(UIColor(0.56, 0.56, 0.58, 1), UIControlStateNormal);
  results_->setHidden(true);
  results_->addTarget(this, [this](UIControl&) {
    if (delegate_) delegate_->searchBarResultsListButtonClicked(this);
  }, UIControlEventTouchUpInside);
  addSubview(results_);
}

void UISearchBar::setShowsCancelButton(bool on) {
  showsCancel_ = on;
  setNeedsLayout();
}

void UISearchBar::setShowsSearchResultsButton(bool on) {
  showsResults_ = on;
  setNeedsLayout();
}

void UISearchBar::layoutSubviews() {
  const CGRect b = bounds();
  // A hidden cancel button takes no width.
  const double cancelWidth = showsCancel_ ? 52 : 0;
  const double h = std::min(28.0, b.size.height - 4);
  // Field inset 8 on each side, at most 28 high, centred: a 320x44 bar with cancel gives y 8,
  // width 320 - 16 - 52 = 252, and cancel at x 264 spanning the full height.
  CGRect f = CGRectMake(8, std::floor((b.size.height - h) / 2), b.size.width - 16 - cancelWidth, h);
  field_->setFrame(f);
  cancel_->setHidden(!showsCancel_);
  cancel_->setFrame(CGRectMake(b.size.width - cancelWidth - 4, 0, cancelWidth, b.size.height));
  results_->setHidden(!showsResults_);
  // The results button sits over the field's rightmost 28 points.
  results_->setFrame(CGRectMake(CGRectGetMaxX(f) - 28, f.origin.y, 28, h));
}
