#pragma once
// Test images made with the same libraries the decoders use, so that every
// depth, colour type and marker layout can be produced on the spot.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

namespace image_encode {

using Bytes = std::vector<unsigned char>;

// A sample of channel c at (x, y), masked to bitDepth bits.
inline unsigned Sample(int x, int y, int c, int bitDepth) {
  const unsigned v = static_cast<unsigned>(x * 7919 + y * 104729 + c * 31337 + 3);
  return bitDepth == 16 ? (v & 0xFFFF) : (v & ((1u << bitDepth) - 1));
}

inline png_color PaletteEntry(unsigned i) {
  return png_color{static_cast<png_byte>(i * 3), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 5)};
}

inline int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

struct PngOptions {
  int width = 5;
  int height = 9;
  int colorType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlace = false;
  int trnsEntries = 0;  // palette entries given an alpha in a tRNS chunk
};

// Encodes an image whose samples are Sample(x, y, channel, bitDepth); palette
// images index a palette of 2^bitDepth entries made by PaletteEntry.
inline Bytes EncodePng(const PngOptions& o) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* v = static_cast<Bytes*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, o.width, o.height, o.bitDepth, o.colorType,
               o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  std::vector<png_byte> trns;
  if (o.colorType == PNG_COLOR_TYPE_PALETTE) {
    for (unsigned i = 0; i < (1u << o.bitDepth); ++i) palette.push_back(PaletteEntry(i));
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    for (int i = 0; i < o.trnsEntries; ++i) trns.push_back(static_cast<png_byte>(i * 40));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  }
  png_write_info(png, info);

  const int ch = Channels(o.colorType);
  const size_t rowBytes = (static_cast<size_t>(o.width) * ch * o.bitDepth + 7) / 8;
  std::vector<Bytes> rows(o.height, Bytes(rowBytes, 0));
  for (int y = 0; y < o.height; ++y) {
    size_t bit = 0;
    for (int x = 0; x < o.width; ++x) {
      for (int c = 0; c < ch; ++c) {
        const unsigned s = Sample(x, y, c, o.bitDepth);
        if (o.bitDepth == 16) {
          rows[y][bit / 8] = static_cast<unsigned char>(s >> 8);
          rows[y][bit / 8 + 1] = static_cast<unsigned char>(s);
        } else {
          rows[y][bit / 8] |= static_cast<unsigned char>(s << (8 - o.bitDepth - bit % 8));
        }
        bit += o.bitDepth;
      }
    }
  }
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegOptions {
  int width = 16;
  int height = 8;
  int components = 3;  // 1 grey, 3 RGB input, 4 CMYK
  J_COLOR_SPACE stored = JCS_YCbCr;  // colour space written to the file
  int quality = 95;
  bool jfif = true;  // write the JFIF header
};

// Colour of the source image at (x, y), channel c: smooth, so it survives
// compression closely.
inline unsigned char JpegSource(int x, int y, int c) {
  return static_cast<unsigned char>(40 + 8 * x + 5 * y + 30 * c);
}

inline Bytes EncodeJpeg(const JpegOptions& o) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = static_cast<JDIMENSION>(o.width);
  cinfo.image_height = static_cast<JDIMENSION>(o.height);
  cinfo.input_components = o.components;
  cinfo.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, o.components == 1 ? JCS_GRAYSCALE : o.stored);
  cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
  jpeg_set_quality(&cinfo, o.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(static_cast<size_t>(o.width) * o.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < o.width; ++x)
      for (int c = 0; c < o.components; ++c)
        row[static_cast<size_t>(x) * o.components + c] = JpegSource(x, static_cast<int>(cinfo.next_scanline), c);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(mem, mem + memSize);
  std::free(mem);
  return out;
}

// Puts a segment right after the start marker.
inline Bytes InsertAfterSoi(const Bytes& jpeg, const Bytes& segment) {
  Bytes out(jpeg.size() + segment.size());
  std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
  std::copy(segment.begin(), segment.end(), out.begin() + 2);
  std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 2 + static_cast<long>(segment.size()));
  return out;
}

}  // namespace image_encode
