#pragma once
// Fonts, text measuring and text drawing. One CJK font file stands in for all
// the phone's fonts that are asked for by name; glyphs are drawn through
// FreeType into the current UIKit-style context (UIGraphicsGetCurrentContext)
// in its fill colour. Layout assumes a y-down space, as UIKit text does.
//
// Measuring goes through a replaceable TextMeasurer, so that tests can use
// FixedAdvanceTextMeasurer and know every width in advance.

#include <memory>
#include <string>

#include "platform/graphics/CGGeometry.h"

enum NSLineBreakMode {
  NSLineBreakByWordWrapping = 0,
  NSLineBreakByCharWrapping,
  NSLineBreakByClipping,
  NSLineBreakByTruncatingHead,
  NSLineBreakByTruncatingTail,
  NSLineBreakByTruncatingMiddle
};

enum NSTextAlignment { NSTextAlignmentLeft = 0, NSTextAlignmentCenter = 1, NSTextAlignmentRight = 2 };

class UIFont {
 public:
  UIFont(std::string name, double pointSize, bool bold)
      : name_(std::move(name)), size_(pointSize), bold_(bold) {}

  // Null for a name the platform does not know, as on the phone. Known:
  // "STHeitiSC-Medium", "STHeitiSC-Light", the system font names below.
  static std::shared_ptr<UIFont> fontWithName(const std::string& name, double pointSize);
  static std::shared_ptr<UIFont> systemFontOfSize(double pointSize);
  static std::shared_ptr<UIFont> boldSystemFontOfSize(double pointSize);

  const std::string& fontName() const { return name_; }
  double pointSize() const { return size_; }
  bool isBold() const { return bold_; }
  std::shared_ptr<UIFont> fontWithSize(double pointSize) const {
    return std::make_shared<UIFont>(name_, pointSize, bold_);
  }
  double ascender() const;   // above the baseline, positive
  double descender() const;  // below the baseline, negative as on the phone
  double lineHeight() const;

 private:
  std::string name_;
  double size_;
  bool bold_;
};
using UIFontRef = std::shared_ptr<UIFont>;

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual double advance(char32_t ch, const UIFont& font) = 0;
  virtual double ascent(const UIFont& font) = 0;   // positive
  virtual double descent(const UIFont& font) = 0;  // positive
};

// Every character advances by `em` times the font size; ascent 0.8 and
// descent 0.2 of the size, so a line is exactly one font size high.
class FixedAdvanceTextMeasurer : public TextMeasurer {
 public:
  explicit FixedAdvanceTextMeasurer(double em = 1.0) : em_(em) {}
  double advance(char32_t, const UIFont& font) override { return em_ * font.pointSize(); }
  double ascent(const UIFont& font) override { return 0.8 * font.pointSize(); }
  double descent(const UIFont& font) override { return 0.2 * font.pointSize(); }

 private:
  double em_;
};

// The measurer in use; null restores the FreeType one.
void SetTextMeasurer(std::shared_ptr<TextMeasurer> measurer);
std::shared_ptr<TextMeasurer> CurrentTextMeasurer();

// The font file behind every name: $ZERVA_FONT_FILE, else the system's CJK
// font. Empty when neither can be opened (text then measures with fixed
// advances and draws nothing).
std::string TextFontFile();

// Measuring. Line feeds start new lines. Sizes are unrounded.
CGSize TextSize(const std::string& utf8, const UIFont& font);
CGSize TextSize(const std::u16string& utf16, const UIFont& font);
// Wrapped to size.width (0 = unbounded), keeping only lines within
// size.height (0 = unbounded; always at least one line).
CGSize TextSizeConstrained(const std::string& utf8, const UIFont& font, CGSize size,
                           NSLineBreakMode mode);
CGSize TextSizeConstrained(const std::u16string& utf16, const UIFont& font, CGSize size,
                           NSLineBreakMode mode);

// Drawing into the current context; each returns the size of what it laid out
// (zero when there is no current context).
CGSize DrawTextInRect(const std::string& utf8, const CGRect& rect, const UIFont& font,
                      NSLineBreakMode mode = NSLineBreakByWordWrapping,
                      NSTextAlignment alignment = NSTextAlignmentLeft);
CGSize DrawTextInRect(const std::u16string& utf16, const CGRect& rect, const UIFont& font,
                      NSLineBreakMode mode = NSLineBreakByWordWrapping,
                      NSTextAlignment alignment = NSTextAlignmentLeft);
CGSize DrawTextAtPoint(const std::string& utf8, CGPoint point, const UIFont& font);
// One line at most `width` wide: the font shrinks down to minFontSize to fit,
// then the line is clipped. *actualFontSize receives the size used.
CGSize DrawTextAtPointForWidth(const std::string& utf8, CGPoint point, double width,
                               const UIFont& font, double minFontSize,
                               double* actualFontSize = nullptr);

// UTF-8 and UTF-16 to code points; malformed sequences become U+FFFD.
std::u32string DecodeUTF8(const std::string& s);
std::u32string DecodeUTF16(const std::u16string& s);
