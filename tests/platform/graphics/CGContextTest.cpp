#include "platform/graphics/CGContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A 40 x 40 RGBA bitmap context over a buffer the test can read.
struct Canvas {
  static constexpr int kSize = 40;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kSize * kSize * 4, 0);
  CGContextRef ctx = CGContext::createBitmap(pixels.data(), kSize, kSize, 8, kSize * 4,
                                             kCGImageAlphaPremultipliedLast);
  // Pixel whose centre is at (x + 0.5, y + 0.5) in the context's y-up space.
  const uint8_t* at(int x, int y) const { return &pixels[((kSize - 1 - y) * kSize + x) * 4]; }
  bool filled(int x, int y) const { return at(x, y)[3] > 200; }
  bool empty(int x, int y) const { return at(x, y)[3] == 0; }
};

TEST(CGContext, EvenOddRingLeavesItsHoleEmptyAndNonZeroFillsIt) {
  for (bool evenOdd : {true, false}) {
    SCOPED_TRACE(evenOdd ? "even-odd" : "non-zero");
    Canvas c;
    ASSERT_TRUE(c.ctx);
    c.ctx->setRGBFillColor(1, 0, 0, 1);
    // Both circles run the same way, so only the even-odd rule makes a hole.
    c.ctx->addEllipseInRect(CGRectMake(2, 2, 36, 36));
    c.ctx->addEllipseInRect(CGRectMake(12, 12, 16, 16));
    if (evenOdd)
      c.ctx->eoFillPath();
    else
      c.ctx->fillPath();
    EXPECT_TRUE(c.filled(6, 20));   // on the ring
    EXPECT_TRUE(c.filled(20, 33));  // on the ring, top
    EXPECT_EQ(evenOdd, c.empty(20, 20));
    EXPECT_TRUE(c.empty(0, 0));  // outside
  }
}

TEST(CGContext, DashedStrokeAlternatesAlongTheLine) {
  Canvas c;
  const double dash[] = {5, 5};
  c.ctx->setRGBStrokeColor(0, 0, 1, 1);
  c.ctx->setLineWidth(4);
  c.ctx->setLineCap(kCGLineCapButt);
  c.ctx->setLineDash(0, dash, 2);
  c.ctx->moveToPoint(0, 20);
  c.ctx->addLineToPoint(40, 20);
  c.ctx->strokePath();
  for (int x = 0; x < 40; x += 5) {
    SCOPED_TRACE(x);
    const bool on = (x / 5) % 2 == 0;
    EXPECT_EQ(on, c.filled(x + 2, 20));
    EXPECT_TRUE(c.empty(x + 2, 25));  // beyond the line's width
  }
  // A pattern of zeros draws the plain line.
  const double zeros[] = {0, 0};
  c.ctx->setLineDash(0, zeros, 2);
  c.ctx->moveToPoint(0, 5);
  c.ctx->addLineToPoint(40, 5);
  c.ctx->strokePath();
  EXPECT_TRUE(c.filled(7, 5));
}

TEST(CGContext, ClipLimitsFillAndRestoreLiftsIt) {
  Canvas c;
  c.ctx->setRGBFillColor(0, 1, 0, 1);
  c.ctx->saveGState();
  c.ctx->clipToRect(CGRectMake(0, 0, 10, 10));
  c.ctx->fillRect(CGRectMake(0, 0, 40, 40));
  EXPECT_TRUE(c.filled(5, 5));
  EXPECT_TRUE(c.empty(15, 5));
  EXPECT_TRUE(c.empty(5, 15));
  c.ctx->restoreGState();
  c.ctx->fillRect(CGRectMake(30, 30, 5, 5));
  EXPECT_TRUE(c.filled(32, 32));
}

TEST(CGContext, TransformsApplyToPathsBuiltAfterThem) {
  Canvas c;
  c.ctx->translateCTM(20, 20);
  c.ctx->scaleCTM(2, 2);
  c.ctx->fillRect(CGRectMake(0, 0, 5, 5));  // lands on (20..30, 20..30)
  EXPECT_TRUE(c.filled(25, 25));
  EXPECT_TRUE(c.empty(15, 15));
  EXPECT_TRUE(c.empty(32, 25));
}

TEST(CGContext, CallerBufferHoldsPremultipliedRGBAAndKeepsUntouchedPixels) {
  // As the text rasteriser uses it: transparent white everywhere first.
  std::vector<uint8_t> px(4 * 4 * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 255, px[i + 3] = 0;
  CGContextRef ctx = CGContext::createBitmap(px.data(), 4, 4, 8, 16, kCGImageAlphaPremultipliedLast);
  ASSERT_TRUE(ctx);
  ctx->setRGBFillColor(1, 0, 0, 1);
  ctx->fillRect(CGRectMake(0, 0, 2, 4));  // left half
  const uint8_t* left = &px[0];
  const uint8_t* right = &px[3 * 4];
  EXPECT_EQ(std::vector<uint8_t>(left, left + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(right, right + 4), (std::vector<uint8_t>{255, 255, 255, 0}));

  // Half-transparent red on a cleared buffer is stored premultiplied.
  std::vector<uint8_t> clear(4 * 4 * 4, 0);
  ctx = CGContext::createBitmap(clear.data(), 4, 4, 8, 16, kCGImageAlphaPremultipliedLast);
  ctx->setRGBFillColor(1, 0, 0, 0.5);
  ctx->fillRect(CGRectMake(0, 0, 4, 4));
  EXPECT_NEAR(clear[0], 128, 1);
  EXPECT_EQ(clear[1], 0);
  EXPECT_NEAR(clear[3], 128, 1);
}

TEST(CGContext, RefusesLayoutsItCannotDraw) {
  std::vector<uint8_t> px(64 * 4);
  struct Case {
    size_t w, h, bpc, stride;
    CGBitmapInfo info;
  } cases[] = {
      {8, 8, 16, 32, kCGImageAlphaPremultipliedLast},
      {8, 8, 8, 16, kCGImageAlphaPremultipliedLast},  // stride too short
      {8, 8, 8, 32, kCGImageAlphaNone},
      {0, 8, 8, 32, kCGImageAlphaPremultipliedLast},
      {100000, 1, 8, 400000, kCGImageAlphaPremultipliedLast},
  };
  for (const Case& k : cases)
    EXPECT_EQ(CGContext::createBitmap(px.data(), k.w, k.h, k.bpc, k.stride, k.info), nullptr);
  EXPECT_NE(CGContext::createBitmap(nullptr, 8, 8, 8, 0,
                                    kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little),
            nullptr);
  // A stride whose last-row offset wraps around must not pass for a buffer
  // that holds it, nor make a context buffer of a wrapped size.
  const size_t wrapping = SIZE_MAX / 2 + 1;
  EXPECT_EQ(CGImage::create(1, 3, 8, 32, wrapping, kCGImageAlphaPremultipliedLast, px.data(), 4),
            nullptr);
  EXPECT_EQ(CGContext::createBitmap(nullptr, 1, 3, 8, wrapping, kCGImageAlphaPremultipliedLast),
            nullptr);
  EXPECT_EQ(CGContext::createBitmap(nullptr, 1, 3, 8, size_t(1) << 40, kCGImageAlphaPremultipliedLast),
            nullptr);
}

TEST(CGContext, ArcDirectionAndLineCapsFollowThePhone) {
  // Counter-clockwise from 0 to 90 degrees in a y-up space: the upper right quarter.
  for (bool clockwise : {false, true}) {
    SCOPED_TRACE(clockwise);
    Canvas c;
    c.ctx->moveToPoint(20, 20);
    c.ctx->addArc(20, 20, 15, 0, M_PI / 2, clockwise);
    c.ctx->closePath();
    c.ctx->fillPath();
    EXPECT_EQ(!clockwise, c.filled(26, 26));  // upper right
    EXPECT_EQ(clockwise, c.filled(14, 14));   // lower left: the long way round
  }
  struct Case {
    CGLineCap cap;
    bool beyondEnd;
  } caps[] = {{kCGLineCapButt, false}, {kCGLineCapRound, true}, {kCGLineCapSquare, true}};
  for (const Case& k : caps) {
    SCOPED_TRACE(k.cap);
    Canvas c;
    c.ctx->setLineWidth(8);
    c.ctx->setLineCap(k.cap);
    c.ctx->moveToPoint(10, 20);
    c.ctx->addLineToPoint(30, 20);
    c.ctx->strokePath();
    EXPECT_TRUE(c.filled(20, 20));
    EXPECT_EQ(k.beyondEnd, c.filled(32, 20));
  }
}

TEST(CGContext, ZeroWidthStrokeIsOneDevicePixelWide) {
  // At scale 2 as well: one pixel, not one point.
  CGContextRef ctx = CGContext::createForImage(CGSizeMake(20, 20), false, 2);
  ctx->setLineWidth(0);
  ctx->moveToPoint(0, 10.25);
  ctx->addLineToPoint(20, 10.25);
  ctx->strokePath();
  PixelImage px = ctx->makeImage()->toPixels();
  int rows = 0;
  for (int y = 0; y < px.height; ++y) rows += px.at(20, y)[3] > 0;
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(px.at(20, 20)[3], 255);  // y 10.25 points = 20.5 pixels: row 20
}

TEST(CGContext, ImagesStandUprightInBothKindsOfContext) {
  // Top row red, bottom row blue.
  PixelImage src(2, 2);
  for (int x = 0; x < 2; ++x) {
    src.at(x, 0)[0] = 255, src.at(x, 0)[3] = 255;
    src.at(x, 1)[2] = 255, src.at(x, 1)[3] = 255;
  }
  CGImageRef image = CGImage::fromPixels(src);
  ASSERT_TRUE(image);

  // Bitmap context (y up): drawImage keeps the picture upright in memory.
  std::vector<uint8_t> px(4 * 4 * 4, 0);
  CGContextRef bitmap = CGContext::createBitmap(px.data(), 4, 4, 8, 16, kCGImageAlphaPremultipliedLast);
  bitmap->setInterpolationQuality(kCGInterpolationNone);
  bitmap->drawImage(CGRectMake(0, 0, 4, 4), *image);
  EXPECT_EQ(px[0], 255);                  // top-left is red
  EXPECT_EQ(px[(3 * 4) * 4 + 2], 255);    // bottom-left is blue

  // Top-left context at scale 2: drawImageFlipped is upright too.
  CGContextRef ui = CGContext::createForImage(CGSizeMake(2, 2), false, 2);
  ASSERT_EQ(ui->width(), 4);
  ui->setInterpolationQuality(kCGInterpolationNone);
  ui->drawImageFlipped(CGRectMake(0, 0, 2, 2), *image);
  PixelImage out = ui->makeImage()->toPixels();
  EXPECT_EQ(out.at(0, 0)[0], 255);
  EXPECT_EQ(out.at(0, 3)[2], 255);
}

}  // namespace
