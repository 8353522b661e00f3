/*
 * Checks the image decoders against PNG and JPEG images built by image_encode, with expected
 * values recomputed from its Sample, PaletteEntry and JpegSource. DecodePngToBitmap gives a 32-bit
 * bitmap plus an optional separate alpha plane. DecodePngToPixels gives packed RGB or RGBA through
 * libpng's expansions. The JPEG decoders give pixels and a padded bitmap. Damaged, cut and
 * unsupported input must come back null, and refused JPEG calls must leave their output arguments
 * as they were.
 */
#include "engine/vi/com/gdi/VImageDecode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/vi/vos/VMem.h"
#include "tests/engine/vi/com/gdi/ImageEncode.h"

using namespace _zerva_vi;
using namespace image_encode;

namespace {

struct PixelsDeleter {
  // The pixel decoders' buffers are freed with CVMem::Deallocate.
  void operator()(unsigned char* p) const { CVMem::Deallocate(p); }
};
using Pixels = std::unique_ptr<unsigned char, PixelsDeleter>;

struct BitmapDeleter {
  void operator()(tagGDIBitmap* b) const { DeleteGDIBitmap(b); }
};
using Bitmap = std::unique_ptr<tagGDIBitmap, BitmapDeleter>;

// Bgra(1,2,3) is 0xFF010203: opaque, with red in bits 16–23, matching how PixelAt assembles the
// bytes 03 02 01 FF.
uint32_t Bgra(unsigned r, unsigned g, unsigned b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

uint32_t PixelAt(const tagGDIBitmap* bmp, int x, int y) {
  const unsigned char* p = bmp->pixels + static_cast<size_t>(bmp->stride) * y + 4 * x;
  // The four bytes are combined least significant first, so the result does not depend on the
  // host's byte order.
  return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// What DecodePngToBitmap makes of the sample at (x, y); alpha -1 without plane.
struct Want {
  uint32_t pixel;
  int alpha;
};

// Examples: a 16-bit grey of 0xABCD gives 0xAB, while a 2-bit grey of 3 stays 3 rather than 255.
// Grey with alpha only produces an alpha plane at 16 bits, palette images never do, and RGBA
// always does.
Want Expected(const PngOptions& o, int x, int y) {
  const int d = o.bitDepth;
  auto s = [&](int c) { return Sample(x, y, c, d); };
  switch (o.colorType) {
    case PNG_COLOR_TYPE_PALETTE: {
      const png_color e = PaletteEntry(s(0));
      return {Bgra(e.red, e.green, e.blue), -1};
    }
    case PNG_COLOR_TYPE_GRAY: {
      const unsigned g = d == 16 ? s(0) >> 8 : s(0);  // below 8 bits: not scaled
      return {Bgra(g, g, g), -1};
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (d == 16) return {Bgra(s(0) >> 8, s(0) >> 8, s(0) >> 8), static_cast<int>(s(1) >> 8)};
      return {Bgra(s(0), s(0), s(0)), -1};
    case PNG_COLOR_TYPE_RGB:
      return {Bgra(s(0), s(1), s(2)), -1};
    default:
      return {Bgra(s(0), s(1), s(2)), static_cast<int>(s(3))};
  }
}

struct PngCase {
  const char* name;
  PngOptions opt;
  bool accepted;
};

PngOptions Png(int colorType, int depth, int width = 5, bool interlace = false) {
  PngOptions o;
  o.colorType = colorType;
  o.bitDepth = depth;
  o.width = width;
  o.height = 11;
  o.interlace = interlace;
  return o;
}

PngOptions WithTrns(PngOptions o, int n) {
  o.trnsEntries = n;
  return o;
}

}  // namespace

class PngToBitmap : public testing::TestWithParam<PngCase> {};

// Every pixel is 4 bytes and the stride is exactly 4 × width. On success the decoder overwrites
// size with the byte count 4·w·h. Whether an alpha plane exists depends only on the options, so
// checking pixel (0,0) decides it. The plane is indexed y·width + x.
TEST_P(PngToBitmap, ConvertsEveryStoredDepth) {
  const PngCase& c = GetParam();
  const Bytes png = EncodePng(c.opt);
  unsigned int size = static_cast<unsigned int>(png.size());
  Bitmap bmp(DecodePngToBitmap(png.data(), &size));
  if (!c.accepted) {
    EXPECT_EQ(bmp, nullptr);
    return;
  }
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->width, c.opt.width);
  EXPECT_EQ(bmp->height, c.opt.height);
  EXPECT_EQ(bmp->bitsPerPixel, 32);
  EXPECT_EQ(bmp->stride, 4 * c.opt.width);
  EXPECT_EQ(size, 4u * c.opt.width * c.opt.height);
  const bool wantAlpha = Expected(c.opt, 0, 0).alpha >= 0;
  ASSERT_EQ(bmp->alpha != nullptr, wantAlpha);
  for (int y = 0; y < c.opt.height; ++y) {
    for (int x = 0; x < c.opt.width; ++x) {
      const Want w = Expected(c.opt, x, y);
      ASSERT_EQ(PixelAt(bmp.get(), x, y), w.pixel) << "at " << x << "," << y;
      if (wantAlpha) {
        ASSERT_EQ(bmp->alpha[y * c.opt.width + x], w.alpha) << "at " << x << "," << y;
      }
    }
  }
}

// Odd widths with 4, 2 and 1 bit samples leave the last byte of each row partly used. Interlacing
// is accepted only for 8-bit palette and grey. RGB at 16 bits is refused while grey at 16 bits is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Depths, PngToBitmap,
    testing::Values(PngCase{"rgba8", Png(PNG_COLOR_TYPE_RGB_ALPHA, 8), true},
                    PngCase{"rgb8", Png(PNG_COLOR_TYPE_RGB, 8), true},
                    PngCase{"grey_alpha8", Png(PNG_COLOR_TYPE_GRAY_ALPHA, 8), true},
                    PngCase{"grey16", Png(PNG_COLOR_TYPE_GRAY, 16), true},
                    PngCase{"grey_alpha16", Png(PNG_COLOR_TYPE_GRAY_ALPHA, 16), true},
                    PngCase{"grey8", Png(PNG_COLOR_TYPE_GRAY, 8), true},
                    PngCase{"palette8", Png(PNG_COLOR_TYPE_PALETTE, 8), true},
                    PngCase{"palette4_odd_width", Png(PNG_COLOR_TYPE_PALETTE, 4, 7), true},
                    PngCase{"palette2", Png(PNG_COLOR_TYPE_PALETTE, 2, 9), true},
                    PngCase{"palette1", Png(PNG_COLOR_TYPE_PALETTE, 1, 11), true},
                    // The bitmap keeps no palette alpha: colours only, no plane.
                    PngCase{"palette8_trns", WithTrns(Png(PNG_COLOR_TYPE_PALETTE, 8, 21), 7), true},
                    PngCase{"palette4_trns", WithTrns(Png(PNG_COLOR_TYPE_PALETTE, 4, 9), 6), true},
                    PngCase{"interlaced_palette8_trns", WithTrns(Png(PNG_COLOR_TYPE_PALETTE, 8, 13, true), 3), true},
                    PngCase{"grey4", Png(PNG_COLOR_TYPE_GRAY, 4, 7), true},
                    PngCase{"grey2", Png(PNG_COLOR_TYPE_GRAY, 2, 5), true},
                    PngCase{"grey1", Png(PNG_COLOR_TYPE_GRAY, 1, 13), true},
                    PngCase{"interlaced_palette8", Png(PNG_COLOR_TYPE_PALETTE, 8, 13, true), true},
                    PngCase{"interlaced_grey8", Png(PNG_COLOR_TYPE_GRAY, 8, 3, true), true},
                    PngCase{"interlaced_rgb8", Png(PNG_COLOR_TYPE_RGB, 8, 5, true), false},
                    PngCase{"interlaced_palette4", Png(PNG_COLOR_TYPE_PALETTE, 4, 5, true), false},
                    PngCase{"rgb16", Png(PNG_COLOR_TYPE_RGB, 16), false},
                    PngCase{"rgba16", Png(PNG_COLOR_TYPE_RGB_ALPHA, 16), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngToBitmapInput, RefusesWhatItCannotReadOrHold) {
  unsigned int size = 0;
  EXPECT_EQ(DecodePngToBitmap(nullptr, &size), nullptr);

  const Bytes png = EncodePng(Png(PNG_COLOR_TYPE_RGB, 8));
  Bytes bad = png;
  bad[1] = 'Q';  // signature
  size = static_cast<unsigned int>(bad.size());
  EXPECT_EQ(DecodePngToBitmap(bad.data(), &size), nullptr);

  // Every cut is refused, and the reader never looks past the given size
  // (the copy is exactly as long as the cut, so a sanitizer would see it).
  for (size_t cut : {size_t{8}, size_t{30}, png.size() / 2, png.size() - 13}) {
    Bytes part(png.begin(), png.begin() + static_cast<long>(cut));
    size = static_cast<unsigned int>(part.size());
    EXPECT_EQ(DecodePngToBitmap(part.data(), &size), nullptr) << cut;
  }

  // Widths the bitmap's 16-bit stride cannot hold are refused before allocating.
  PngOptions wide = Png(PNG_COLOR_TYPE_GRAY, 1, 16384);
  wide.height = 1;
  Bytes widePng = EncodePng(wide);
  size = static_cast<unsigned int>(widePng.size());
  EXPECT_EQ(DecodePngToBitmap(widePng.data(), &size), nullptr);
  wide.width = 16383;
  widePng = EncodePng(wide);
  size = static_cast<unsigned int>(widePng.size());
  Bitmap ok(DecodePngToBitmap(widePng.data(), &size));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->stride, 65532);
}

namespace {

uint32_t Crc32(const unsigned char* p, size_t n) {
  // This is the reflected CRC-32 with polynomial 0xEDB88320, as PNG chunks use, computed one bit
  // at a time. 0u - (c & 1u) is all ones when the low bit is set and zero otherwise.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Offset of the first IDAT chunk's length field.
size_t FindIdat(const Bytes& png) {
  // Chunks begin after the 8-byte signature. Each takes 4 bytes of length, 4 of type, its data and
  // 4 of CRC, so the next one starts 12 + len later. Returning 0 means no IDAT was found, since no
  // chunk starts there.
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t len = (size_t{png[at]} << 24) | (size_t{png[at + 1]} << 16) | (size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) return at;
    at += 12 + len;
  }
  return 0;
}

void FixCrc(Bytes& png, size_t chunk) {
  const size_t len = (size_t{png[chunk]} << 24) | (size_t{png[chunk + 1]} << 16) | (size_t{png[chunk + 2]} << 8) | png[chunk + 3];
  // The CRC covers the type and the data, len + 4 bytes. It is stored big-endian right after the
  // data.
  const uint32_t crc = Crc32(&png[chunk + 4], len + 4);
  for (int i = 0; i < 4; ++i) png[chunk + 8 + len + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
}

}  // namespace

// Damage inside the image data fails the decode part way through the rows:
// null back, nothing leaked (the sanitizer build sees leaks).
TEST(PngToBitmapInput, RefusesDamagedImageData) {
  const Bytes png = EncodePng(Png(PNG_COLOR_TYPE_PALETTE, 8, 21));
  const size_t idat = FindIdat(png);
  ASSERT_GT(idat, 0u);
  const size_t len = (size_t{png[idat]} << 24) | (size_t{png[idat + 1]} << 16) | (size_t{png[idat + 2]} << 8) | png[idat + 3];
  // A length above 20 keeps the offsets 2, len/2 and len - 1 distinct and inside the data. Offset
  // 2 is just past the two-byte zlib header. The case name takes len - 1 to lie in the stream's
  // trailing Adler-32.
  ASSERT_GT(len, 20u);
  struct Damage {
    const char* name;
    size_t at;  // byte of the chunk's data to change
    bool fixCrc;
  } cases[] = {
      {"data byte changed, chunk checksum left as it was", len / 2, false},
      {"deflate stream garbled, chunk checksum right", 2, true},
      {"stream's own checksum wrong, chunk checksum right", len - 1, true},
  };
  for (const Damage& d : cases) {
    Bytes bad = png;
    // The chunk's data starts 8 bytes after its length field. XOR with 0x5A always changes the
    // byte.
    bad[idat + 8 + d.at] ^= 0x5A;
    if (d.fixCrc) FixCrc(bad, idat);
    unsigned int size = static_cast<unsigned int>(bad.size());
    EXPECT_EQ(DecodePngToBitmap(bad.data(), &size), nullptr) << d.name;
  }
}

struct PixelsCase {
  const char* name;
  PngOptions opt;
  unsigned bpp;
};

class PngToPixels : public testing::TestWithParam<PixelsCase> {};

// libpng's own transformations: 16-bit samples keep their high byte, grey
// below 8 bits is scaled up, grey becomes RGB, palettes and tRNS expand.
TEST_P(PngToPixels, ExpandsToPackedRgbOrRgba) {
  const PixelsCase& c = GetParam();
  const PngOptions& o = c.opt;
  const Bytes png = EncodePng(o);
  unsigned int count = static_cast<unsigned int>(png.size()), w = 0, h = 0, bpp = 0;
  Pixels px(DecodePngToPixels(png.data(), &count, &w, &h, &bpp));
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(bpp, c.bpp);
  EXPECT_EQ(w, static_cast<unsigned>(o.width));
  EXPECT_EQ(h, static_cast<unsigned>(o.height));
  // Rows are packed with no padding, so the count is w·h·ch, for example 5·11·3 = 165 for RGB.
  const unsigned ch = bpp / 8;
  EXPECT_EQ(count, w * h * ch);
  for (int y = 0; y < o.height; ++y) {
    for (int x = 0; x < o.width; ++x) {
      const unsigned char* p = px.get() + (static_cast<size_t>(y) * w + x) * ch;
      auto s = [&](int k) { return Sample(x, y, k, o.bitDepth); };
      unsigned r, g, b, a = 255;
      if (o.colorType == PNG_COLOR_TYPE_PALETTE) {
        const png_color e = PaletteEntry(s(0));
        r = e.red, g = e.green, b = e.blue;
        // The expectation takes tRNS entry i to be i·40. Indices at or beyond trnsEntries stay
        // opaque at 255.
        if (static_cast<int>(s(0)) < o.trnsEntries) a = s(0) * 40;
      } else if (o.colorType == PNG_COLOR_TYPE_GRAY || o.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Grey below 8 bits is scaled by 255/(2^d − 1): a factor of 85 at 2 bits, so 3 becomes
        // 255, and 17 at 4 bits.
        const unsigned v = o.bitDepth == 16 ? s(0) >> 8 : s(0) * (255 / ((1u << o.bitDepth) - 1));
        r = g = b = v;
        if (o.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) a = o.bitDepth == 16 ? s(1) >> 8 : s(1);
      } else {
        auto v = [&](int k) { return o.bitDepth == 16 ? s(k) >> 8 : s(k); };
        r = v(0), g = v(1), b = v(2);
        if (o.colorType == PNG_COLOR_TYPE_RGB_ALPHA) a = v(3);
      }
      ASSERT_EQ(p[0], r) << x << "," << y;
      ASSERT_EQ(p[1], g) << x << "," << y;
      ASSERT_EQ(p[2], b) << x << "," << y;
      if (ch == 4) {
        ASSERT_EQ(p[3], a) << x << "," << y;
      }
    }
  }
}

// RGB at 16 bits is stripped to 24 bpp here, and interlaced RGB is decoded, though
// DecodePngToBitmap refuses both. A palette with tRNS gains an alpha channel, giving 32 bpp.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PngToPixels,
    testing::Values(PixelsCase{"rgba8", Png(PNG_COLOR_TYPE_RGB_ALPHA, 8), 32},
                    PixelsCase{"interlaced_rgb8", Png(PNG_COLOR_TYPE_RGB, 8, 13, true), 24},
                    PixelsCase{"rgb16", Png(PNG_COLOR_TYPE_RGB, 16), 24},
                    PixelsCase{"grey2", Png(PNG_COLOR_TYPE_GRAY, 2, 7), 24},
                    PixelsCase{"grey_alpha16", Png(PNG_COLOR_TYPE_GRAY_ALPHA, 16), 32},
                    PixelsCase{"palette4", Png(PNG_COLOR_TYPE_PALETTE, 4, 7), 24},
                    PixelsCase{"palette4_trns", WithTrns(Png(PNG_COLOR_TYPE_PALETTE, 4, 7), 5), 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngToPixelsInput, RefusesBadOrCutData) {
  unsigned int count = 0, w = 0, h = 0, bpp = 0;
  EXPECT_EQ(DecodePngToPixels(nullptr, &count, &w, &h, &bpp), nullptr);
  const Bytes png = EncodePng(Png(PNG_COLOR_TYPE_RGB_ALPHA, 8));
  // Even an empty buffer (cut 0) is refused.
  for (size_t cut : {size_t{0}, size_t{8}, size_t{40}, png.size() - 1}) {
    Bytes part(png.begin(), png.begin() + static_cast<long>(cut));
    count = static_cast<unsigned int>(part.size());
    EXPECT_EQ(DecodePngToPixels(part.data(), &count, &w, &h, &bpp), nullptr) << cut;
  }
}

namespace {

struct JpegOut {
  Pixels px;
  int size;
  unsigned w, h, bpp;
};

JpegOut DecodeJpeg(const Bytes& jpeg) {
  // Size starts as the input length and each dimension as 7. A call that is refused and leaves
  // them alone shows w + h + bpp = 21.
  JpegOut o{nullptr, static_cast<int>(jpeg.size()), 7, 7, 7};
  o.px.reset(DecodeJpegToPixels(jpeg.data(), &o.size, &o.w, &o.h, &o.bpp));
  return o;
}

Bytes Segment(std::initializer_list<unsigned char> b) { return Bytes(b); }

// A JFIF-looking APP0 too short to be JFIF: passes the prefix check, so the
// library's own colour-space reading decides.
const Bytes kShortApp0 = Segment({0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'});

}  // namespace

TEST(JpegToPixels, ColourAndGreyBecomeRgb) {
  for (int components : {3, 1}) {
    JpegOptions opt;
    opt.components = components;
    const JpegOut out = DecodeJpeg(EncodeJpeg(opt));
    // The default image is 16×8. Lossy coding allows each channel to differ from the source by up
    // to 6.
    ASSERT_NE(out.px, nullptr) << components;
    EXPECT_EQ(out.w, 16u);
    EXPECT_EQ(out.h, 8u);
    EXPECT_EQ(out.bpp, 24u);
    EXPECT_EQ(out.size, 16 * 8 * 3);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        const unsigned char* p = out.px.get() + (y * 16 + x) * 3;
        for (int c = 0; c < 3; ++c) {
          // Grey: every channel carries the one source channel.
          const int want = JpegSource(x, y, components == 1 ? 0 : c);
          EXPECT_NEAR(p[c], want, 6) << components << " at " << x << "," << y << " c" << c;
        }
        if (components == 1) {
          EXPECT_EQ(p[0], p[1]);
          EXPECT_EQ(p[1], p[2]);
        }
      }
    }
  }
}

TEST(JpegToPixels, CmykKeepsFourComponents) {
  JpegOptions opt;
  opt.components = 4;
  opt.stored = JCS_CMYK;
  opt.jfif = false;
  // CMYK is stored without JFIF, with the short APP0 inserted after SOI, and comes back as four
  // bytes per pixel.
  const JpegOut out = DecodeJpeg(InsertAfterSoi(EncodeJpeg(opt), kShortApp0));
  ASSERT_NE(out.px, nullptr);
  EXPECT_EQ(out.bpp, 32u);
  EXPECT_EQ(out.size, 16 * 8 * 4);
}

// The bitmap holds the very pixels DecodeJpegToPixels gives, row by row at
// the bitmap's stride, with the padding after each row zero.
TEST(JpegToBitmap, RowsMatchThePixelDecoding) {
  struct {
    int width, components;
    unsigned bpp;
  } cases[] = {{16, 3, 24}, {13, 3, 24}, {7, 1, 24}, {13, 4, 32}};
  for (const auto& c : cases) {
    JpegOptions opt;
    opt.width = c.width;
    opt.components = c.components;
    if (c.components == 4) {
      opt.stored = JCS_CMYK;
      opt.jfif = false;
    }
    const Bytes jpeg = c.components == 4 ? InsertAfterSoi(EncodeJpeg(opt), kShortApp0) : EncodeJpeg(opt);
    const JpegOut px = DecodeJpeg(jpeg);
    ASSERT_NE(px.px, nullptr) << c.width;
    tagGDIBitmap* bmp = DecodeJpegToBitmap(jpeg.data(), static_cast<int>(jpeg.size()));
    ASSERT_NE(bmp, nullptr) << c.width;
    EXPECT_EQ(bmp->width, c.width);
    EXPECT_EQ(bmp->height, 8);
    EXPECT_EQ(bmp->bitsPerPixel, c.bpp);
    EXPECT_EQ(bmp->alpha, nullptr);
    const size_t row = static_cast<size_t>(c.width) * c.bpp / 8;
    ASSERT_EQ(bmp->stride, (row + 3) / 4 * 4);
    for (int y = 0; y < 8; ++y) {
      const unsigned char* line = bmp->pixels + static_cast<size_t>(y) * bmp->stride;
      EXPECT_EQ(std::memcmp(line, px.px.get() + y * row, row), 0) << c.width << " row " << y;
      for (size_t i = row; i < bmp->stride; ++i) EXPECT_EQ(line[i], 0) << c.width << " row " << y;
    }
    EXPECT_EQ(DeleteGDIBitmap(bmp), 1);
  }
}

TEST(JpegToBitmap, RefusedAndCutInputs) {
  JpegOptions rgb;
  rgb.stored = JCS_RGB;
  rgb.jfif = false;
  const Bytes good = EncodeJpeg(JpegOptions());
  Bytes notJpeg = good;
  // 0xD9 replaces the D8 of the SOI marker FF D8, so the data no longer begins as a JPEG.
  notJpeg[1] = 0xD9;
  const Bytes refused[] = {InsertAfterSoi(EncodeJpeg(rgb), kShortApp0), notJpeg, Bytes(good.begin(), good.begin() + 9),
                           Bytes(good.begin(), good.begin() + 20)};
  for (const Bytes& b : refused) EXPECT_EQ(DecodeJpegToBitmap(b.data(), static_cast<int>(b.size())), nullptr);
  EXPECT_EQ(DecodeJpegToBitmap(nullptr, 100), nullptr);
  // A cut scan: whatever the library patches up, nothing is read past the cut.
  const Bytes cut(good.begin(), good.begin() + good.size() / 3);
  // Whatever comes back is passed to DeleteGDIBitmap, which returns 0 for null, so the only check
  // is that the call stays within the cut buffer.
  DeleteGDIBitmap(DecodeJpegToBitmap(cut.data(), static_cast<int>(cut.size())));
}

TEST(JpegToPixels, RefusedInputsLeaveOutputsUntouched) {
  JpegOptions plain;
  JpegOptions noJfif;
  noJfif.jfif = false;
  JpegOptions rgb;
  rgb.stored = JCS_RGB;
  rgb.jfif = false;
  const Bytes good = EncodeJpeg(plain);
  Bytes notJpeg = good;
  notJpeg[1] = 0xD9;
  Bytes badScan = good;
  badScan.resize(good.size() / 3);  // header and a little of the scan; refill is faked by the library
  struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"exif_first", InsertAfterSoi(EncodeJpeg(noJfif),
                                    Segment({0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0}))},
      {"rgb_coded", InsertAfterSoi(EncodeJpeg(rgb), kShortApp0)},
      {"not_jpeg", notJpeg},
      {"too_short", Bytes(good.begin(), good.begin() + 9)},
      {"header_only", Bytes(good.begin(), good.begin() + 20)},
  };
  for (auto& c : cases) {
    const JpegOut out = DecodeJpeg(c.data);
    EXPECT_EQ(out.px, nullptr) << c.name;
    EXPECT_EQ(out.size, static_cast<int>(c.data.size())) << c.name;
    EXPECT_EQ(out.w + out.h + out.bpp, 21u) << c.name;
  }
  // A cut scan is the library's to patch up; it must not read past the cut.
  const JpegOut cut = DecodeJpeg(badScan);
  // If the library fills out the cut scan, the full 16·8·3 byte count is reported.
  if (cut.px) {
    EXPECT_EQ(cut.size, 16 * 8 * 3);
  }
}
