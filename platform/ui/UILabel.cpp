/*
 * Implements the label's setters, measuring and drawing. Every setter that alters what is shown
 * ends in changed, which marks the view for redraw and calls the onChange hook. drawRect and
 * drawTextInRect both go through the static DrawText, which measures the text by the same line
 * rules as sizeThatFits and draws it centred down the rect.
 */
#include "platform/ui/UILabel.h"

#include <algorithm>
#include <cmath>

// User interaction is off so the label takes no touches; the default font is the 17-point system
// font.
UILabel::UILabel(const CGRect& frame) : UIView(frame), font_(UIFont::systemFontOfSize(17)) {
  setUserInteractionEnabled(false);
}

void UILabel::changed() {
  setNeedsDisplay();
  if (onChange_) onChange_();
}

void UILabel::setText(const std::string& text) {
  // Setting the same text returns before changed, so there is no redraw or onChange call; the
  // other setters fire even when the value is unchanged.
  if (text == text_) return;
  text_ = text;
  changed();
}
void UILabel::setFont(const UIFontRef& font) {
  if (!font) return;
  font_ = font;
  changed();
}
void UILabel::setTextColor(const UIColor& c) {
  textColor_ = c;
  changed();
}
void UILabel::setTextAlignment(NSTextAlignment a) {
  alignment_ = a;
  changed();
}
void UILabel::setNumberOfLines(int n) {
  // Negative counts become 0, the unlimited setting.
  lines_ = std::max(0, n);
  changed();
}
void UILabel::setLineBreakMode(NSLineBreakMode m) {
  breakMode_ = m;
  changed();
}

CGSize UILabel::sizeThatFits(CGSize size) const {
  if (text_.empty()) return CGSize();
  CGSize s;
  // One line is measured unwrapped, ignoring size.width, and capped to one line height.
  if (lines_ == 1) {
    s = TextSize(text_, *font_);
    // The first line only.
    s.height = std::min(s.height, font_->lineHeight());
  } else {
    // Otherwise the text wraps by words to size.width whatever lineBreakMode says, limited to
    // numberOfLines line heights, or with 0 passed when numberOfLines is 0.
    const double maxHeight = lines_ > 0 ? lines_ * font_->lineHeight() : 0;
    s = TextSizeConstrained(text_, *font_, CGSizeMake(size.width, maxHeight), NSLineBreakByWordWrapping);
  }
  // Rounded up to whole points: 52.3 by 20.1 gives 53 by 21.
  return CGSizeMake(std::ceil(s.width), std::ceil(s.height));
}

void UILabel::DrawText(const std::string& text, const UIFont& font, const UIColor& color, NSTextAlignment alignment,
                       int lines, NSLineBreakMode breakMode, const CGRect& r) {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx || text.empty()) return;
  double maxHeight = r.size.height;
  if (lines > 0) maxHeight = std::min(maxHeight, lines * font.lineHeight());
  // Only a single line uses lineBreakMode; more lines always wrap by words. At least one line
  // height is allowed, and a single line is measured clipped so its height stays one line.
  const NSLineBreakMode mode = lines == 1 ? breakMode : NSLineBreakByWordWrapping;
  CGSize s = TextSizeConstrained(text, font, CGSizeMake(r.size.width, std::max(maxHeight, font.lineHeight())),
                                 lines == 1 ? NSLineBreakByClipping : mode);
  if (lines == 1) s.height = std::min(s.height, font.lineHeight());
  ctx->setFillColor(color);
  // Centred down the rect: a 20-point-high text in a 44-point rect starts 12 points down.
  const CGRect box = CGRectMake(r.origin.x, r.origin.y + (r.size.height - s.height) / 2, r.size.width, s.height);
  DrawTextInRect(text, box, font, mode, alignment);
}

// The dirty rect is ignored; the whole bounds are drawn.
void UILabel::drawRect(const CGRect&) { drawTextInRect(bounds()); }
