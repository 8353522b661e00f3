/*
 * Builds the annotation callout. The stretch-image helpers load bundle images and size image views
 * or buttons to them. PaopaoButton lays out a title and an optional subtitle between two
 * stretchable halves, and ZMKActionPaopaoView either wraps that body with optional end views or
 * hosts an app's custom view instead. Sizing runs in a fixed order: the bubble's setText lowers
 * the body's max width to make room for the ends, the body measures its text and sizes itself,
 * then adjustLeftRightPaopaos widens the outer frame and shifts the labels past the left end.
 */
#include "sdk/map/ZMKActionPaopaoView.h"

#include <algorithm>
#include <cmath>

#include "engine/vi/vos/VSaturate.h"
#include "platform/graphics/Text.h"
#include "sdk/util/BundleUtil.h"

using _zerva_vi::SaturateCast;

// ---- stretchable images ----

UIImageRef StretchImageUtil::getStretchImage(const std::string& name, CGPoint p) {
  // An empty name returns null without a bundle lookup. The caps are the point's coordinates cut
  // to ints.
  if (name.empty()) return nullptr;
  UIImageRef image = BundleUtil::getImageSource(name);
  if (!image) return nullptr;
  return image->stretchableImageWithLeftCapWidth(SaturateCast<int>(p.x), SaturateCast<int>(p.y));
}

namespace {

// A null image measures 0 by 0, so callers can fall back to it without their own null check.
CGSize SizeOf(const UIImageRef& image) { return image ? image->size() : CGSize{0, 0}; }

}  // namespace

std::shared_ptr<UIImageView> StretchImageUtil::getStretchImageViewWithImageName(const std::string& name,
                                                                                const std::string& highlightedName,
                                                                                const CGRect& r) {
  // The rect's origin gives the stretch caps and its size gives the frame. For example, (10,0,0,0)
  // gives caps of 10 and 0 and a frame fitted to the normal image.
  auto view = std::make_shared<UIImageView>(getStretchImage(name, r.origin));
  view->setHighlightedImage(getStretchImage(highlightedName, r.origin));
  const CGSize fitted = SizeOf(view->image());
  view->setFrame(CGRectMake(0, 0, r.size.width > 0 ? r.size.width : fitted.width,
                            r.size.height > 0 ? r.size.height : fitted.height));
  return view;
}

std::shared_ptr<UIButton> StretchImageUtil::getStretchButtonWithImageName(const std::string& name,
                                                                          const std::string& highlightedName,
                                                                          const std::string& disabledName,
                                                                          const CGRect& r) {
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  UIImageRef normal = getStretchImage(name, r.origin), highlighted = getStretchImage(highlightedName, r.origin);
  button->setBackgroundImage(normal, UIControlStateNormal);
  button->setBackgroundImage(highlighted, UIControlStateHighlighted);
  button->setBackgroundImage(getStretchImage(disabledName, r.origin), UIControlStateDisabled);
  // The natural size comes from the normal image, or from the highlighted one when the normal
  // image failed to load. With neither image the size is 0 by 0, unless the rect gives one.
  const CGSize natural = normal ? SizeOf(normal) : SizeOf(highlighted);
  button->setFrame(CGRectMake(0, 0, r.size.width > 0 ? r.size.width : natural.width,
                              r.size.height > 0 ? r.size.height : natural.height));
  return button;
}

// ---- the body ----

PaopaoButton::PaopaoButton(const std::string& leftImage, const std::string& highlightedLeftImage,
                           const CGRect& leftStretchRect, const std::string& rightImage,
                           const std::string& highlightedRightImage, const CGRect& rightStretchRect) {
  _leftImage = StretchImageUtil::getStretchImageViewWithImageName(leftImage, highlightedLeftImage, leftStretchRect);
  _rightImage =
      StretchImageUtil::getStretchImageViewWithImageName(rightImage, highlightedRightImage, rightStretchRect);
  // The halves are added before initElements, so the labels are added later and sit above them.
  addSubview(_leftImage);
  addSubview(_rightImage);
  initElements();
  _minWidth = 86;
  _maxWidth = 300;
  _textPadding = 5;
  _paopaoHeight = 41;
}

void PaopaoButton::initElements() {
  const UIColor text(59.0 / 255, 59.0 / 255, 59.0 / 255, 1);
  _label = std::make_shared<UILabel>();
  _label->setBackgroundColor(UIColor::clearColor());
  _label->setTextColor(text);
  _label->setTextAlignment(NSTextAlignmentCenter);
  _label->setFont(UIFont::systemFontOfSize(15));
  _detailLabel = std::make_shared<UILabel>();
  _detailLabel->setBackgroundColor(UIColor::clearColor());
  _detailLabel->setTextColor(text);
  _detailLabel->setTextAlignment(NSTextAlignmentCenter);
  _detailLabel->setFont(UIFont::systemFontOfSize(13));
  addSubview(_label);
  addSubview(_detailLabel);
}

void PaopaoButton::setText(const std::string& t, const std::optional<std::string>& d) {
  // The width is the wider line plus padding on both sides, capped at _maxWidth and raised to
  // _minWidth. A 40-point title gives 50, then 86; a 320-point title gives 330, then 300.
  const CGSize ts = TextSize(t, *_label->font());
  const CGSize ds = d ? TextSize(*d, *_detailLabel->font()) : CGSize{0, 0};
  const double w = std::max(ts.width, ds.width) + 2 * _textPadding;
  const double W = w > _maxWidth ? _maxWidth : std::max(w, _minWidth);
  // This centres both lines together in the bubble height. For example, lines of 18 and 16 in 41
  // start at floor(3.5) = 3, and the subtitle sits directly under the title.
  const double y = std::floor(float((_paopaoHeight - (ts.height + ds.height)) * 0.5));
  _label->setFrame(CGRectMake(_textPadding, y, W - 2 * _textPadding, ts.height));
  _label->setText(t);
  labelText_ = t;
  // detailText_ changes only when a subtitle is given, so a call without one keeps the previous
  // value while hiding the label.
  if (d) {
    _detailLabel->setHidden(false);
    _detailLabel->setFrame(CGRectMake(_textPadding, CGRectGetMaxY(_label->frame()), W - 2 * _textPadding, ds.height));
    _detailLabel->setText(*d);
    detailText_ = d;
  } else {
    _detailLabel->setHidden(true);
  }
  // An offset of 0 leaves the labels in place; the outer bubble shifts them later by its left-end
  // width.
  adjustPaopaoForWidth(W, 0);
}

void PaopaoButton::adjustPaopaoForWidth(double W, double L) {
  // The left half gets floor(W/2) and the right half the rest; W = 87 gives 43 and 44. The body
  // takes the left image's height.
  const double half = std::floor(float(W * 0.5));
  _leftImage->setFrame(CGRectMake(0, 0, half, _leftImage->frame().size.height));
  _rightImage->setFrame(CGRectMake(half, 0, W - half, _rightImage->frame().size.height));
  const CGRect f = frame();
  setFrame(CGRectMake(f.origin.x, f.origin.y, W, _leftImage->frame().size.height));
  // The shift is added to the labels' current frames, so it holds only once after each setText,
  // which rebuilds the label frames.
  if (L > 0.00001) {
    _label->setFrame(CGRectOffset(_label->frame(), L, 0));
    if (!_detailLabel->isHidden()) _detailLabel->setFrame(CGRectOffset(_detailLabel->frame(), L, 0));
  }
}

void PaopaoButton::setHighlighted(bool on) {
  // Only the halves show it.
  _leftImage->setHighlighted(on);
  _rightImage->setHighlighted(on);
}

// ---- the bubble ----

std::shared_ptr<ZMKActionPaopaoView> ZMKActionPaopaoView::create(const std::shared_ptr<UIView>& leftView,
                                                                 const std::shared_ptr<UIView>& rightView) {
  auto v = std::make_shared<ZMKActionPaopaoView>();
  v->initWithLeftView(leftView, rightView);
  return v;
}

void ZMKActionPaopaoView::initWithLeftView(const std::shared_ptr<UIView>& leftView,
                                           const std::shared_ptr<UIView>& rightView) {
  _isCustom = false;
  initPaopaoButton();
  // The bubble body reports on touch-up-inside, unlike the custom callout's touch-down button.
  _paopaoButton->addTarget(this, [this](UIControl&) { onClickContentButton(); }, UIControlEventTouchUpInside);
  double ends = 0;
  if (leftView) {
    _leftView = leftView;
    addSubview(leftView);
    ends += leftView->frame().size.width;
  }
  if (rightView) {
    _rightView = rightView;
    addSubview(rightView);
    ends += rightView->frame().size.width;
  }
  // The summed end-view widths, which setText subtracts from the 300-point limit.
  _leftViewRightViewWidth = SaturateCast<int>(ends);
}

std::shared_ptr<ZMKActionPaopaoView> ZMKActionPaopaoView::createWithCustomView(const std::shared_ptr<UIView>& view) {
  // Without a view, the plain bubble without ends is returned.
  if (!view) return create(nullptr, nullptr);
  auto v = std::make_shared<ZMKActionPaopaoView>();
  v->_isCustom = true;
  // The custom view is moved to the origin, and the callout and the tap button take its size.
  const CGRect f = CGRectMake(0, 0, view->frame().size.width, view->frame().size.height);
  view->setFrame(f);
  v->setFrame(f);
  v->addSubview(view);
  v->customButton_ = std::make_shared<UIButton>(f, UIButtonTypeCustom);
  v->customButton_->setEnabled(true);
  ZMKActionPaopaoView* raw = v.get();
  v->customButton_->addTarget(raw, [raw](UIControl&) { raw->onClickContentButton(); }, UIControlEventTouchDown);
  view->addSubview(v->customButton_);
  // Sending the button to the back keeps the custom view's own subviews in front of it.
  view->sendSubviewToBack(v->customButton_.get());
  return v;
}

ZMKActionPaopaoView::~ZMKActionPaopaoView() {
  if (_leftView) _leftView->removeFromSuperview();
  if (_rightView) _rightView->removeFromSuperview();
}

void ZMKActionPaopaoView::initPaopaoButton() {
  // The origins give the halves caps of 10 and 9. The zero sizes make each half fit its image.
  _paopaoButton = std::make_shared<PaopaoButton>(
      "icon_paopao_middle_left", "icon_paopao_middle_left_highlighted", CGRectMake(10, 0, 0, 0),
      "icon_paopao_middle_right", "icon_paopao_middle_right_highlighted", CGRectMake(9, 0, 0, 0));
  addSubview(_paopaoButton);
}

void ZMKActionPaopaoView::setText(const std::string& t, const std::optional<std::string>& d) {
  // Each end takes its width plus 3, but at most 35, on top of the raw width already subtracted.
  // For example, a 20-point left view alone gives 300 − 20 − 23 = 257, and a 40-point one gives
  // 300 − 40 − 35 = 225.
  double maxWidth = 300 - _leftViewRightViewWidth;
  auto endWidth = [](const std::shared_ptr<UIView>& v) {
    if (!v) return 0.0;
    const double w = v->frame().size.width;
    return w > 32 ? 35.0 : w + 3;
  };
  const double lw = endWidth(_leftView), rw = endWidth(_rightView);
  maxWidth -= lw + rw;
  _paopaoButton->setMaxWidth(maxWidth);
  _paopaoButton->setText(t, d);
  adjustLeftRightPaopaos(lw, rw);
}

void ZMKActionPaopaoView::adjustLeftRightPaopaos(double lw, double rw) {
  const CGRect body = _paopaoButton->frame();
  const CGRect f = frame();
  // The outer frame spans the body plus both end allowances and takes the body's height.
  setFrame(CGRectMake(f.origin.x, f.origin.y, body.size.width + lw + rw, body.size.height));
  const double h = _paopaoButton->paopaoHeight();
  if (_leftView) {
    const CGSize s = _leftView->frame().size;
    // The left view sits 6 points in; the right view ends 3 points before the end of the left
    // allowance plus the body. Both are centred in the bubble height.
    _leftView->setFrame(CGRectMake(6, std::floor(float((h - s.height) * 0.5)), s.width, s.height));
  }
  if (_rightView) {
    const CGSize s = _rightView->frame().size;
    _rightView->setFrame(
        CGRectMake(body.size.width + lw - 3, std::floor(float((h - s.height) * 0.5)), s.width, s.height));
  }
  // The body is stretched over the whole width, and its labels are moved right by the left
  // allowance.
  _paopaoButton->adjustPaopaoForWidth(frame().size.width, lw);
}

void ZMKActionPaopaoView::showAtPoint(CGPoint p) {
  const CGSize s = frame().size;
  // This anchors the bottom centre at the point. For example, a 121-by-50 callout at (100,200)
  // gets its origin at (40,150).
  setFrame(CGRectMake(p.x - std::floor(s.width * 0.5), p.y - s.height, s.width, s.height));
}

void ZMKActionPaopaoView::onClickContentButton() {
  // The delegate is held weakly; once it is released, taps are dropped.
  if (std::shared_ptr<ZMKActionPaopaoViewDelegate> d = _delegate.lock()) d->onMoreButtonClicked();
}
