#pragma once
// A label: text in one font and colour, aligned across, centred down its
// bounds, in numberOfLines lines (0: as many as fit) broken by
// lineBreakMode. Takes no touches and has a clear background by default.
#include <functional>
#include <string>

#include "platform/graphics/Text.h"
#include "platform/ui/UIView.h"

class UILabel : public UIView {
 public:
  explicit UILabel(const CGRect& frame = CGRect());

  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  const UIFontRef& font() const { return font_; }
  // Null keeps the font.
  void setFont(const UIFontRef& font);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(const UIColor& c);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment a);
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n);
  NSLineBreakMode lineBreakMode() const { return breakMode_; }
  void setLineBreakMode(NSLineBreakMode m);

  // The text's size: one line unbounded for numberOfLines 1, else wrapped to
  // size.width and cut to numberOfLines.
  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(const CGRect& rect) override;
  // Draws the text into rect of the current context (what drawRect does in
  // the bounds); for views that show a label's text in their own picture.
  void drawTextInRect(const CGRect& rect) const {
    DrawText(text_, *font_, textColor_, alignment_, lines_, breakMode_, rect);
  }
  static void DrawText(const std::string& text, const UIFont& font, const UIColor& color, NSTextAlignment alignment,
                       int lines, NSLineBreakMode mode, const CGRect& rect);

  // Called after every change of what the label shows (a button redraws
  // itself through it).
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed();
  std::string text_;
  UIFontRef font_;
  UIColor textColor_ = UIColor::blackColor();
  NSTextAlignment alignment_ = NSTextAlignmentLeft;
  int lines_ = 1;
  NSLineBreakMode breakMode_ = NSLineBreakByTruncatingTail;
  std::function<void()> onChange_;
};
using UILabelRef = std::shared_ptr<UILabel>;
