// PNG decoding through libpng. libpng reports errors by a long jump back to
// the setjmp of the decoding function, so the code between the setjmp and the
// end keeps its resources in volatile pointers that the error path frees.
#include <png.h>

#include <cstring>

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

png_structp CreateReader(PngSource* src) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (png) png_set_read_fn(png, src, ReadFromMemory);
  return png;
}

void Free(void* p) {
  if (p) CVMem::Deallocate(p);
}

// Adam7: first column and row, and the steps between them, of each pass.
const int kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
const int kPassDX[7] = {8, 8, 4, 4, 2, 2, 1};
const int kPassY0[7] = {0, 0, 4, 0, 2, 0, 1};
const int kPassDY[7] = {8, 8, 8, 4, 4, 2, 2};

struct Converter {
  int depth;       // stored bits per pixel
  bool ga16;       // 16-bit grey with alpha, stored as 32 bits per pixel
  png_colorp palette;
  int paletteSize;

  static uint32_t Pack(unsigned r, unsigned g, unsigned b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

  uint32_t FromIndex(unsigned i) const {
    if (!palette || static_cast<int>(i) >= paletteSize) return Pack(0, 0, 0);
    return Pack(palette[i].red, palette[i].green, palette[i].blue);
  }

  // Converts pixel x of a stored row; its alpha (if any) into *a.
  uint32_t Pixel(const unsigned char* row, int x, unsigned char* a) const {
    switch (depth) {
      case 32: {
        const unsigned char* p = row + 4 * x;
        if (ga16) {
          *a = p[2];
          return Pack(p[0], p[0], p[0]);
        }
        *a = p[3];
        return Pack(p[0], p[1], p[2]);
      }
      case 24: {
        const unsigned char* p = row + 3 * x;
        return Pack(p[0], p[1], p[2]);
      }
      case 16:
        return Pack(row[2 * x], row[2 * x], row[2 * x]);
      case 8:
        return palette ? FromIndex(row[x]) : Pack(row[x], row[x], row[x]);
      default: {  // 4, 2, 1: samples packed from the most significant bits
        const int perByte = 8 / depth;
        const unsigned shift = static_cast<unsigned>(8 - depth * (x % perByte + 1));
        const unsigned v = (row[x / perByte] >> shift) & ((1u << depth) - 1);
        return palette ? FromIndex(v) : Pack(v, v, v);
      }
    }
  }
};

void Put(uint32_t v, unsigned char* dst) {
  dst[0] = static_cast<unsigned char>(v);
  dst[1] = static_cast<unsigned char>(v >> 8);
  dst[2] = static_cast<unsigned char>(v >> 16);
  dst[3] = static_cast<unsigned char>(v >> 24);
}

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
  unsigned char* volatile pixels = nullptr;
  unsigned char* volatile alpha = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    Free(row);
    Free(pixels);
    Free(alpha);
    return nullptr;
  }
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  Converter conv{};
  conv.depth = bitDepth * png_get_channels(png, info);
  conv.ga16 = colorType == PNG_COLOR_TYPE_GRAY_ALPHA && bitDepth == 16;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    if (!png_get_PLTE(png, info, &conv.palette, &conv.paletteSize)) png_error(png, "no palette");
  }
  const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int d = conv.depth;
  if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 24 && d != 32) png_error(png, "depth");
  if (interlaced && d != 8) png_error(png, "interlaced depth");
  // The bitmap keeps width, height and stride (4 x width) in 16 bits.
  if (w > 16383 || h > 0xFFFF) png_error(png, "image too large");

  const size_t stride = 4u * w;
  const size_t pixelBytes = stride * h;
  row = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(png_get_rowbytes(png, info)), __FILE__, __LINE__));
  pixels = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(pixelBytes), __FILE__, __LINE__));
  if (!row || !pixels) png_error(png, "out of memory");
  std::memset(pixels, 0, pixelBytes);
  if (d == 32) {
    alpha = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(w) * h, __FILE__, __LINE__));
    if (!alpha) png_error(png, "out of memory");
    std::memset(alpha, 0, static_cast<size_t>(w) * h);
  }

  unsigned char a = 0;
  if (!interlaced) {
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row, nullptr);
      unsigned char* dst = pixels + stride * y;
      for (png_uint_32 x = 0; x < w; ++x) {
        Put(conv.Pixel(row, static_cast<int>(x), &a), dst + 4 * x);
        if (alpha) alpha[static_cast<size_t>(w) * y + x] = a;
      }
    }
  } else {
    // With interlace handling libpng is called once per image row in every
    // pass and fills in that pass's pixels at their own columns.
    for (int p = 0; p < passes && p < 7; ++p) {
      for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row, nullptr);
        if (static_cast<int>(y) < kPassY0[p] || (static_cast<int>(y) - kPassY0[p]) % kPassDY[p] != 0) continue;
        unsigned char* dst = pixels + stride * y;
        for (png_uint_32 x = static_cast<png_uint_32>(kPassX0[p]); x < w; x += static_cast<png_uint_32>(kPassDX[p]))
          Put(conv.Pixel(row, static_cast<int>(x), &a), dst + 4 * x);
      }
    }
  }

  tagGDIBitmap* bmp = CreateGDIBitmap(static_cast<int>(w), static_cast<int>(h), 32, pixels, alpha);
  png_destroy_read_struct(&png, &info, nullptr);
  Free(row);
  Free(pixels);
  Free(alpha);
  if (bmp) *size = static_cast<unsigned int>(pixelBytes);
  return bmp;
}

}  // namespace _zerva_vi
