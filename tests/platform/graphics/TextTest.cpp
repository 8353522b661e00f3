#include "platform/graphics/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/graphics/CGContext.h"

namespace {

// Draws into a fresh top-left image context and returns its pixels.
struct Ink {
  // Bounds of all pixels with non-zero alpha. The starting sentinels are left unchanged, and count
  // stays 0, when nothing was drawn.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  int count = 0;
  bool partial = false;  // any alpha strictly between 0 and 255
};

Ink inkOf(const CGContextRef& ctx) {
  PixelImage p = ctx->makeImage()->toPixels();
  Ink ink;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t a = p.at(x, y)[3];
      if (a == 0) continue;
      ink.partial |= a != 255;
      ++ink.count;
      ink.minX = std::min(ink.minX, x), ink.maxX = std::max(ink.maxX, x);
      ink.minY = std::min(ink.minY, y), ink.maxY = std::max(ink.maxY, y);
    }
  return ink;
}

// Installs a measurer for one test's scope and passes nullptr on destruction, so the fixed
// measurer does not carry into later tests.
class ScopedMeasurer {
 public:
  explicit ScopedMeasurer(std::shared_ptr<TextMeasurer> m) { SetTextMeasurer(std::move(m)); }
  ~ScopedMeasurer() { SetTextMeasurer(nullptr); }
};

TEST(Text, ChineseLabelMeasuresFullWidthAndTheSameEveryTime) {
  ASSERT_FALSE(TextFontFile().empty()) << "CJK font missing";
  auto font = UIFont::fontWithName("STHeitiSC-Medium", 20);
  ASSERT_TRUE(font);
  const CGSize a = TextSize(std::string("外地车进京"), *font);
  // Ideographs advance one em each in the CJK font.
  EXPECT_DOUBLE_EQ(a.width, 100.0);
  EXPECT_GT(a.height, 20.0);
  const CGSize b = TextSize(std::u16string(u"外地车进京"), *font);
  // The UTF-8 and UTF-16 entry points must agree exactly on the same text.
  EXPECT_EQ(a, b);
  EXPECT_GT(TextSize(std::string("Ab"), *UIFont::systemFontOfSize(20)).width, 0.0);
}

TEST(Text, DrawingStaysInsideTheMeasuredBox) {
  auto font = UIFont::fontWithName("STHeitiSC-Medium", 20);
  const std::string label = "进京证办理点";
  const CGSize size = TextSize(label, *font);
  CGContextRef ctx = CGContext::createForImage(CGSizeMake(200, 60), false, 1);
  UIGraphicsPushContext(ctx);
  ctx->setRGBFillColor(1, 0, 0, 1);
  DrawTextInRect(label, CGRect{CGPointMake(10, 10), size}, *font);
  UIGraphicsPopContext();
  const Ink ink = inkOf(ctx);
  ASSERT_GT(ink.count, 50);
  EXPECT_GE(ink.minX, 10);
  EXPECT_GE(ink.minY, 10);
  EXPECT_LE(ink.maxX, 10 + int(size.width));
  EXPECT_LE(ink.maxY, 10 + int(size.height));
  // Colour comes from the context's fill colour.
  PixelImage p = ctx->makeImage()->toPixels();
  bool sawRed = false;
  for (int y = ink.minY; y <= ink.maxY; ++y)
    for (int x = ink.minX; x <= ink.maxX; ++x)
      if (p.at(x, y)[3] == 255) {
        sawRed = true;
        EXPECT_EQ(p.at(x, y)[0], 255);
        EXPECT_EQ(p.at(x, y)[1], 0);
      }
  EXPECT_TRUE(sawRed);
}

// A character the CJK font lacks (an emoji in a name) is drawn in colour
// from the emoji font, within its measured advance, not as an empty box in
// the fill colour.
TEST(Text, EmojiComeInColourFromTheEmojiFont) {
  auto font = UIFont::fontWithName("STHeitiSC-Medium", 20);
  const std::string label = "家\xF0\x9F\x9A\x97";  // 家 and an automobile
  const CGSize size = TextSize(label, *font);
  EXPECT_GT(size.width, 30.0);
  CGContextRef ctx = CGContext::createForImage(CGSizeMake(120, 40), false, 1);
  UIGraphicsPushContext(ctx);
  ctx->setRGBFillColor(0, 0, 0, 1);
  DrawTextInRect(label, CGRect{CGPointMake(5, 5), size}, *font);
  UIGraphicsPopContext();
  const PixelImage p = ctx->makeImage()->toPixels();
  // In the second character's place: opaque pixels that are not grey.
  int coloured = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 5 + 20; x < std::min(p.width, 5 + int(size.width) + 1); ++x) {
      const uint8_t* px = p.at(x, y);
      if (px[3] > 200 && std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}) > 60) ++coloured;
    }
  EXPECT_GT(coloured, 40);
  // Nothing of it outside the measured box.
  const Ink ink = inkOf(ctx);
  EXPECT_LE(ink.maxX, 5 + int(std::ceil(size.width)));
}

TEST(Text, DrawingLeavesTheCurrentPathAlone) {
  CGContextRef ctx = CGContext::createForImage(CGSizeMake(100, 40), false, 1);
  UIGraphicsPushContext(ctx);
  // The path is begun before the text is drawn and stroked after it. Pixel (80, 35) lies on the
  // line and away from the text, so it is opaque only if drawing kept the path.
  ctx->moveToPoint(0, 35);
  ctx->addLineToPoint(100, 35);
  DrawTextInRect(std::string("京"), CGRectMake(0, 0, 40, 20), *UIFont::systemFontOfSize(12));
  ctx->setLineWidth(2);
  ctx->strokePath();
  UIGraphicsPopContext();
  EXPECT_EQ(ctx->makeImage()->toPixels().at(80, 35)[3], 255);
}

TEST(Text, AntialiasSwitchGivesHardEdges) {
  auto font = UIFont::systemFontOfSize(18);
  for (bool aa : {true, false}) {
    CGContextRef ctx = CGContext::createForImage(CGSizeMake(80, 30), false, 1);
    ctx->setShouldAntialias(aa);
    UIGraphicsPushContext(ctx);
    DrawTextAtPoint("京A8", CGPointMake(2, 2), *font);
    UIGraphicsPopContext();
    const Ink ink = inkOf(ctx);
    EXPECT_GT(ink.count, 0);
    // With antialiasing off, every drawn pixel has alpha 0 or 255, so partial must be false.
    EXPECT_EQ(aa, ink.partial);
  }
}

TEST(Text, WrapsAtSpacesBetweenIdeographsAndAtLineFeeds) {
  ScopedMeasurer fixed(std::make_shared<FixedAdvanceTextMeasurer>());
  UIFont font("STHeitiSC-Medium", 10, false);
  struct Case {
    const char* text;
    double width;
    NSLineBreakMode mode;
    CGSize expected;
  } cases[] = {
      {"ab cd", 0, NSLineBreakByWordWrapping, {50, 10}},
      {"ab cd", 30, NSLineBreakByWordWrapping, {20, 20}},
      {"abcdef", 30, NSLineBreakByWordWrapping, {30, 20}},  // no space: breaks inside the word
      {"一二三四五", 25, NSLineBreakByWordWrapping, {20, 30}},
      {"abcde", 30, NSLineBreakByCharWrapping, {30, 20}},
      {"a\nbcd", 0, NSLineBreakByWordWrapping, {30, 20}},
      {"abcdef", 30, NSLineBreakByClipping, {30, 10}},
      {"", 0, NSLineBreakByWordWrapping, {0, 10}},
  };
  // Worked cases: width 0 means unconstrained, giving "ab cd" five characters at 50. At width 30,
  // "ab cd" breaks into "ab" and "cd" (20 by 20), so the breaking space adds no width. Five
  // ideographs at 25 fit two per line, giving three lines (20 by 30). Clipping keeps one 30-wide
  // line, and empty text still takes one line height.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(TextSizeConstrained(std::string(k.text), font, CGSizeMake(k.width, 0), k.mode), k.expected);
  }
  // Only the lines that fit the height are kept, but always one.
  EXPECT_EQ(TextSizeConstrained(std::string("一二三四五"), font, CGSizeMake(20, 25),
                                NSLineBreakByWordWrapping),
            CGSizeMake(20, 20));
  // At width 20 the text needs three lines. A height of 25 keeps two (20 by 20), while a height of
  // 4 fits none but still yields one line (20 by 10).
  EXPECT_EQ(TextSizeConstrained(std::string("一二三四五"), font, CGSizeMake(20, 4),
                                NSLineBreakByWordWrapping),
            CGSizeMake(20, 10));
  // A surrogate pair is one character.
  EXPECT_EQ(TextSize(std::u16string(u"\U00020000a"), font).width, 20);
}

TEST(Text, CentredLinesSitInTheMiddleOfTheBox) {
  ScopedMeasurer fixed(std::make_shared<FixedAdvanceTextMeasurer>());
  auto font = UIFont::fontWithName("STHeitiSC-Medium", 10);
  CGContextRef ctx = CGContext::createForImage(CGSizeMake(100, 20), false, 1);
  UIGraphicsPushContext(ctx);
  DrawTextInRect(std::string("中国"), CGRectMake(0, 0, 100, 20), *font, NSLineBreakByWordWrapping,
                 NSTextAlignmentCenter);
  UIGraphicsPopContext();
  const Ink ink = inkOf(ctx);
  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.minX, 40);
  EXPECT_LE(ink.maxX, 60);
}

TEST(Text, FontNamesAndBadText) {
  EXPECT_EQ(UIFont::fontWithName("NoSuchFont", 12), nullptr);
  EXPECT_TRUE(UIFont::boldSystemFontOfSize(12)->isBold());
  // Malformed UTF-8 and a lone surrogate become one replacement character each.
  EXPECT_EQ(DecodeUTF8("a\xC0\x80" "b\xE4\xB8"), (std::u32string{U'a', 0xFFFD, 0xFFFD, U'b', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(DecodeUTF16(std::u16string{u'a', char16_t(0xD800), u'b'}), (std::u32string{U'a', 0xFFFD, U'b'}));
  // No current context: nothing drawn, nothing crashes.
  EXPECT_EQ(DrawTextAtPoint("x", CGPointMake(0, 0), *UIFont::systemFontOfSize(10)), CGSize{});
}

TEST(Text, ShrinksToFitAWidthDownToTheSmallestSize) {
  ScopedMeasurer fixed(std::make_shared<FixedAdvanceTextMeasurer>());
  auto font = UIFont::systemFontOfSize(9);
  CGContextRef ctx = CGContext::createForImage(CGSizeMake(100, 20), false, 1);
  UIGraphicsPushContext(ctx);
  double used = 0;
  // With the fixed measurer, the seven characters need a size of 8 for width 56. Width 30 would
  // need about 4.3, so the size is clamped to the minimum 7. "20米" is three characters, 27 wide at
  // size 9, which already fits, so the size stays 9.
  DrawTextAtPointForWidth("10000公里", CGPointMake(0, 0), 56, *font, 7, &used);
  EXPECT_DOUBLE_EQ(used, 8);  // seven characters of 8 fill 56 exactly
  DrawTextAtPointForWidth("10000公里", CGPointMake(0, 0), 30, *font, 7, &used);
  EXPECT_DOUBLE_EQ(used, 7);  // never below the smallest size
  DrawTextAtPointForWidth("20米", CGPointMake(0, 0), 56, *font, 7, &used);
  EXPECT_DOUBLE_EQ(used, 9);
  UIGraphicsPopContext();
}

}  // namespace
