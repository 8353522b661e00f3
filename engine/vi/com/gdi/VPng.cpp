// PNG decoding through libpng. libpng reports errors by a long jump back to
// the setjmp of the decoding function, so the code between the setjmp and the
// end keeps its resources in volatile pointers that the error path frees.
#include <png.h>

#include <cstring>

#include "engine/vi/com/gdi/VBitmapAlloc.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

// Reads from the caller's buffer and never past its end.
struct PngSource {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->size - src->pos) png_error(png, "read past the end of the data");
  std::memcpy(out, src->data + src->pos, length);
  src->pos += length;
}

void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Ancillary chunks that no decoder here uses. libpng allocates some of them at
// their declared length before reading them, so a few bytes claiming a
// gigabyte-long chunk would cost a gigabyte; skipped chunks are only read past.
const png_byte kIgnoredChunks[] = "sPLT\0tEXt\0zTXt\0iTXt\0iCCP\0pCAL\0sCAL\0eXIf\0hIST\0tIME\0bKGD\0cHRM\0gAMA\0sBIT\0sRGB\0pHYs\0oFFs";

png_structp CreateReader(PngSource* src) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (png) png_set_read_fn(png, src, ReadFromMemory);
  return png;
}

void IgnoreUnusedChunks(png_structp png) {
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, static_cast<int>(sizeof kIgnoredChunks / 5));
}

void Free(void* p) {
  if (p) CVMem::Deallocate(p);
}

// Adam7: first column and row, and the steps between them, of each pass.
const int kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
const int kPassDX[7] = {8, 8, 4, 4, 2, 2, 1};
const int kPassY0[7] = {0, 0, 4, 0, 2, 0, 1};
const int kPassDY[7] = {8, 8, 8, 4, 4, 2, 2};

// The bytes blue, green, red, 255 of a pixel, as the 32-bit word memcpy puts
// back in that order on either byte order.
uint32_t Pixel32(unsigned r, unsigned g, unsigned b) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                                  static_cast<unsigned char>(r), 0xFF};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

void Put(unsigned r, unsigned g, unsigned b, unsigned char* dst) {
  const uint32_t v = Pixel32(r, g, b);
  std::memcpy(dst, &v, 4);
}

uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void Store32(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Red and blue change places in one 32-bit word: bytes r, g, b, a become
// b, g, r, 255, and a goes to the alpha plane.
void RgbaRow(const unsigned char* src, unsigned w, unsigned char* dst, unsigned char* alpha) {
  for (unsigned x = 0; x < w; ++x) alpha[x] = src[4 * x + 3];
  for (unsigned x = 0; x < w; ++x, src += 4, dst += 4) {
    const uint32_t v = Load32(src);
    Store32(0xFF000000u | (v & 0x0000FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu), dst);
  }
}

void RgbRow(const unsigned char* src, unsigned w, unsigned char* dst) {
  for (unsigned x = 0; x < w; ++x, src += 3, dst += 4)
    Store32(0xFF000000u | (static_cast<uint32_t>(src[0]) << 16) | (static_cast<uint32_t>(src[1]) << 8) | src[2], dst);
}

// One table word per 8-bit sample. Eight samples come in one load and their
// words go out four to a 16-byte store: the loop is bound by loads and
// stores, not by the lookups.
void LookupRow(const uint32_t* lut, const unsigned char* src, unsigned w, unsigned char* dst) {
  unsigned x = 0;
  for (; x + 8 <= w; x += 8, dst += 32) {
    unsigned char s[8];
    std::memcpy(s, src + x, 8);
    const uint32_t lo[4] = {lut[s[0]], lut[s[1]], lut[s[2]], lut[s[3]]};
    const uint32_t hi[4] = {lut[s[4]], lut[s[5]], lut[s[6]], lut[s[7]]};
    std::memcpy(dst, lo, 16);
    std::memcpy(dst + 16, hi, 16);
  }
  for (; x < w; ++x, dst += 4) std::memcpy(dst, &lut[src[x]], 4);
}

// Samples of 4, 2 or 1 bits, packed from the most significant bits; every
// byte yields a fixed number of pixels, the last byte of a row fewer.
template <int kDepth>
void PackedRow(const uint32_t* lut, const unsigned char* src, unsigned w, unsigned char* dst) {
  constexpr unsigned kPerByte = 8 / kDepth;
  constexpr unsigned kMask = (1u << kDepth) - 1;
  const unsigned whole = w / kPerByte;
  for (unsigned i = 0; i < whole; ++i, dst += 4 * kPerByte) {
    uint32_t px[kPerByte];
    for (unsigned k = 0; k < kPerByte; ++k) px[k] = lut[(src[i] >> (8 - kDepth * (k + 1))) & kMask];
    std::memcpy(dst, px, sizeof px);
  }
  for (unsigned k = 0; k < w % kPerByte; ++k, dst += 4)
    std::memcpy(dst, &lut[(src[whole] >> (8 - kDepth * (k + 1))) & kMask], 4);
}

// Turns stored rows into 32-bit pixels (bytes blue, green, red, 255).
class Converter {
 public:
  Converter(int depth, bool ga16, png_colorp palette, int paletteSize) : depth_(depth), ga16_(ga16) {
    const int entries = palette ? paletteSize : 0;
    for (int i = 0; i < entries && i < 256; ++i) lut_[i] = Pixel32(palette[i].red, palette[i].green, palette[i].blue);
    // Past the palette: black. Without one: the grey level, not scaled.
    for (int i = entries < 256 ? entries : 256; i < 256; ++i) {
      const unsigned g = palette ? 0u : static_cast<unsigned>(i);
      lut_[i] = Pixel32(g, g, g);
    }
  }

  // Pixel x of a stored row into dst; its alpha (if any) into *a.
  void Pixel(const unsigned char* row, unsigned x, unsigned char* dst, unsigned char* a) const {
    switch (depth_) {
      case 32: {
        const unsigned char* p = row + 4 * x;
        if (ga16_) {
          Put(p[0], p[0], p[0], dst);
          *a = p[2];
        } else {
          Put(p[0], p[1], p[2], dst);
          *a = p[3];
        }
        return;
      }
      case 24:
        Put(row[3 * x], row[3 * x + 1], row[3 * x + 2], dst);
        return;
      case 16:
        std::memcpy(dst, &lut_[row[2 * x]], 4);  // grey from the first byte
        return;
      case 8:
        std::memcpy(dst, &lut_[row[x]], 4);
        return;
      default: {  // 4, 2, 1: samples packed from the most significant bits
        const unsigned perByte = 8u / static_cast<unsigned>(depth_);
        const unsigned shift = 8u - static_cast<unsigned>(depth_) * (x % perByte + 1);
        const unsigned v = (row[x / perByte] >> shift) & ((1u << depth_) - 1);
        std::memcpy(dst, &lut_[v], 4);  // grey samples are not scaled
        return;
      }
    }
  }

  // A whole row, every pixel written (and every alpha byte, with a plane).
  void Row(const unsigned char* row, unsigned w, unsigned char* dst, unsigned char* alphaRow) const {
    switch (depth_) {
      case 32:
        if (ga16_) break;
        RgbaRow(row, w, dst, alphaRow);
        return;
      case 24:
        RgbRow(row, w, dst);
        return;
      case 8:
        LookupRow(lut_, row, w, dst);
        return;
      case 4:
        PackedRow<4>(lut_, row, w, dst);
        return;
      case 2:
        PackedRow<2>(lut_, row, w, dst);
        return;
      case 1:
        PackedRow<1>(lut_, row, w, dst);
        return;
      default:
        break;
    }
    unsigned char a = 0;
    for (unsigned x = 0; x < w; ++x) {
      Pixel(row, x, dst + 4 * x, &a);
      if (alphaRow) alphaRow[x] = a;
    }
  }

 private:
  int depth_;
  bool ga16_;
  uint32_t lut_[256];  // palette entry, or grey level without a palette
};

}  // namespace

unsigned char* DecodePngToPixels(const unsigned char* data, unsigned int* byteCount, unsigned int* width,
                                 unsigned int* height, unsigned int* bitsPerPixel) {
  if (!data || !byteCount || !width || !height || !bitsPerPixel) return nullptr;
  PngSource src{data, *byteCount, 0};
  png_structp png = CreateReader(&src);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  unsigned char* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    Free(pixels);
    Free(rows);
    return nullptr;
  }
  IgnoreUnusedChunks(png);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const unsigned channels = png_get_channels(png, info) == 4 ? 4 : 3;
  const uint64_t rowBytes = static_cast<uint64_t>(w) * channels;
  const uint64_t total = rowBytes * h;
  // The byte count goes back in 32 bits; the rows must be what was asked for.
  if (total > 0xFFFFFFFFu || png_get_rowbytes(png, info) != rowBytes ||
      static_cast<uint64_t>(h) * sizeof(png_bytep) > 0xFFFFFFFFu)
    png_error(png, "image too large");
  pixels = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(total), __FILE__, __LINE__));
  rows = static_cast<png_bytep*>(CVMem::Allocate(static_cast<unsigned int>(h * sizeof(png_bytep)), __FILE__, __LINE__));
  if (!pixels || !rows) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels + rowBytes * y;
  png_read_image(png, rows);
  png_read_end(png, nullptr);

  Free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  *byteCount = static_cast<unsigned int>(total);
  *width = w;
  *height = h;
  *bitsPerPixel = channels * 8;
  return pixels;
}

tagGDIBitmap* DecodePngToBitmap(const void* data, unsigned int* size) {
  if (!data || !size) return nullptr;
  PngSource src{static_cast<const unsigned char*>(data), *size, 0};
  png_structp png = CreateReader(&src);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  unsigned char* volatile row = nullptr;
  tagGDIBitmap* volatile bmp = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    Free(row);
    DeleteGDIBitmap(bmp);
    return nullptr;
  }
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  IgnoreUnusedChunks(png);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  const int depth = bitDepth * png_get_channels(png, info);
  png_colorp palette = nullptr;
  int paletteSize = 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE && !png_get_PLTE(png, info, &palette, &paletteSize))
    png_error(png, "no palette");
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
    png_error(png, "depth");
  if (interlaced && depth != 8) png_error(png, "interlaced depth");
  // The bitmap keeps width, height and stride (4 x width) in 16 bits.
  if (w > 16383 || h > 0xFFFF) png_error(png, "image too large");

  const Converter conv(depth, colorType == PNG_COLOR_TYPE_GRAY_ALPHA && bitDepth == 16, palette, paletteSize);
  row = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(png_get_rowbytes(png, info)), __FILE__, __LINE__));
  // Decoded straight into the bitmap; the alpha plane only for 32-bit rows.
  // Rows read in order write every pixel and alpha byte, so their block is
  // not cleared first; the passes of an interlaced image are left to cover it.
  bmp = interlaced ? AllocGDIBitmap(static_cast<int>(w), static_cast<int>(h), 32, depth == 32)
                   : AllocGDIBitmapRows(static_cast<int>(w), static_cast<int>(h), 32, depth == 32);
  if (!row || !bmp) png_error(png, "out of memory");
  unsigned char* const pixels = bmp->pixels;
  unsigned char* const alpha = bmp->alpha;
  const size_t stride = bmp->stride;

  if (!interlaced) {
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row, nullptr);
      conv.Row(row, w, pixels + stride * y, alpha ? alpha + static_cast<size_t>(w) * y : nullptr);
    }
  } else {
    // With interlace handling libpng is called once per image row in every
    // pass and fills in that pass's pixels at their own columns.
    unsigned char a = 0;
    for (int p = 0; p < passes && p < 7; ++p) {
      for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row, nullptr);
        if (static_cast<int>(y) < kPassY0[p] || (static_cast<int>(y) - kPassY0[p]) % kPassDY[p] != 0) continue;
        unsigned char* dst = pixels + stride * y;
        for (png_uint_32 x = static_cast<png_uint_32>(kPassX0[p]); x < w; x += static_cast<png_uint_32>(kPassDX[p]))
          conv.Pixel(row, x, dst + 4 * x, &a);
      }
    }
  }

  png_destroy_read_struct(&png, &info, nullptr);
  Free(row);
  *size = static_cast<unsigned int>(stride * h);
  return bmp;
}

}  // namespace _zerva_vi
