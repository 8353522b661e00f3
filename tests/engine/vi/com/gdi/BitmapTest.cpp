/*
 * Exercises the GDI bitmap helpers. CreateGDIBitmap's checks on width, height and a 4-byte-aligned
 * row stride come first, then copying of given pixel and alpha buffers, zero-filling when none are
 * given, and the header GetGDIBitmapInfo reports. DeleteGDIBitmap frees a bitmap only when its
 * deletable field is 1. CVBitmap holds one decoded PNG and frees it in Destroy only while it owns
 * it.
 */
#include "engine/vi/com/gdi/VBitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/vi/com/gdi/ImageEncode.h"

using namespace _zerva_vi;

// The stride is the row's byte count rounded up to 4. For example, 3 pixels at 24 bits make 9
// bytes, giving 12; 5 pixels at 1 bit make 1 byte, giving 4. 16383 at 32 bits gives 65532 and is
// accepted, while 16384 would need 65536 and is refused. A width of 70000 and a height of 65536
// are refused even though 70000 at 1 bit is only 8750 bytes.
TEST(GDIBitmap, SizesThatTheHeaderCannotHoldAreRefused) {
  struct {
    int w, h, bpp;
    bool made;
    int stride;
  } cases[] = {
      {0, 1, 32, false, 0},     {1, 0, 32, false, 0},       {-3, 4, 32, false, 0},
      {3, 2, 24, true, 12},     {5, 1, 1, true, 4},         {16383, 1, 32, true, 65532},
      {16384, 1, 32, false, 0}, {65532, 1, 8, true, 65532},
      {70000, 1, 1, false, 0},  {1, 65536, 32, false, 0},
  };
  for (const auto& c : cases) {
    tagGDIBitmap* b = CreateGDIBitmap(c.w, c.h, c.bpp, nullptr, nullptr);
    EXPECT_EQ(b != nullptr, c.made) << c.w << "x" << c.h << "@" << c.bpp;
    if (!b) continue;
    EXPECT_EQ(b->stride, c.stride);
    EXPECT_EQ(b->alpha, nullptr);
    EXPECT_EQ(DeleteGDIBitmap(b), 1);
  }
}

TEST(GDIBitmap, CopiesPixelsAndAlphaAndDescribesItself) {
  std::vector<unsigned char> px(4 * 3 * 2), alpha(3 * 2);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i + 1);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<unsigned char>(200 + i);
  // Pixels are 3×2×4 = 24 bytes, which is also the imageSize below. The alpha plane has one byte
  // per pixel, 6 here.
  tagGDIBitmap* b = CreateGDIBitmap(3, 2, 32, px.data(), alpha.data());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(b->pixels, b->pixels + px.size()), px);
  ASSERT_NE(b->alpha, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(b->alpha, b->alpha + alpha.size()), alpha);

  tagGDIBitmapInfo info{};
  EXPECT_EQ(GetGDIBitmapInfo(nullptr, &info), 0);
  ASSERT_EQ(GetGDIBitmapInfo(b, &info), 1);
  EXPECT_EQ(info.headerSize, 64u);
  EXPECT_EQ(info.width, 3u);
  EXPECT_EQ(info.height, 2u);
  EXPECT_EQ(info.planes, 1);
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_EQ(info.imageSize, 24u);

  b->deletable = 2;  // kept by its owner
  // With deletable at 2, DeleteGDIBitmap returns 0 and the bitmap stays valid, so the same pointer
  // can be deleted once the field is 1.
  EXPECT_EQ(DeleteGDIBitmap(b), 0);
  b->deletable = 1;
  EXPECT_EQ(DeleteGDIBitmap(b), 1);
  EXPECT_EQ(DeleteGDIBitmap(nullptr), 0);

  tagGDIBitmap* z = CreateGDIBitmap(2, 2, 24, nullptr, nullptr);
  ASSERT_NE(z, nullptr);
  // 2 pixels at 24 bits are 6 bytes, padded to a stride of 8. All 16 bytes, padding included,
  // start at zero when no pixels are given.
  for (int i = 0; i < z->stride * 2; ++i) EXPECT_EQ(z->pixels[i], 0);
  DeleteGDIBitmap(z);
}

TEST(CVBitmapObject, HoldsOneDecodedPng) {
  image_encode::PngOptions o;
  o.width = 6;
  o.height = 4;
  const image_encode::Bytes png = image_encode::EncodePng(o);
  o.width = 2;
  const image_encode::Bytes other = image_encode::EncodePng(o);

  CVBitmap bmp;
  EXPECT_EQ(bmp.GetSize().cx, 0);
  EXPECT_EQ(bmp.Destroy(), 0);
  // Dropping the last 20 bytes makes the load fail. A second load into an already loaded CVBitmap
  // also returns 0, and the 6×4 image stays in place.
  EXPECT_EQ(bmp.CreateFromPngBuffer(png.data(), static_cast<unsigned>(png.size() - 20)), 0);
  ASSERT_EQ(bmp.CreateFromPngBuffer(png.data(), static_cast<unsigned>(png.size())), 1);
  EXPECT_EQ(bmp.CreateFromPngBuffer(other.data(), static_cast<unsigned>(other.size())), 0);
  EXPECT_EQ(bmp.GetSize().cx, 6);
  EXPECT_EQ(bmp.GetSize().cy, 4);
  EXPECT_EQ(bmp.Destroy(), 1);
  EXPECT_EQ(bmp.m_pBitmap, nullptr);

  // Without ownership the bitmap is left to whoever owns it.
  CVBitmap borrowed;
  ASSERT_EQ(borrowed.CreateFromPngBuffer(png.data(), static_cast<unsigned>(png.size())), 1);
  // Once m_bOwner is 0, Destroy returns 0 and keeps m_pBitmap. The test must then free the bitmap
  // itself.
  borrowed.m_bOwner = 0;
  tagGDIBitmap* held = borrowed.m_pBitmap;
  EXPECT_EQ(borrowed.Destroy(), 0);
  EXPECT_EQ(borrowed.m_pBitmap, held);
  EXPECT_EQ(DeleteGDIBitmap(held), 1);
}
