// JPEG decoding through libjpeg. The library reports fatal errors by calling
// error_exit; ours jumps back here instead of ending the process, so this
// file keeps to plain C-style code around setjmp.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "engine/vi/com/gdi/VBitmapAlloc.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings on damaged data are not printed

// Where the rows go: given the output size, the first row and the distance
// between rows, or null to refuse. The target is freed by its owner when the
// decoding fails later.
struct JpegTarget {
  unsigned char* (*place)(JpegTarget* self, unsigned width, unsigned height, unsigned components, size_t* stride);
  void (*discard)(JpegTarget* self);
};

// 1 with the rows written into the target, 0 when refused (the target is
// then discarded if it was placed).
int DecodeJpegInto(const unsigned char* data, int size, JpegTarget* target, unsigned* width, unsigned* height,
                   unsigned* components) {
  if (!data || size < 10) return 0;
  if (data[0] != 0xFF || data[1] != 0xD8 || std::memcmp(data + 6, "JFIF", 4) != 0) return 0;

  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  volatile bool placed = false;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (placed) target->discard(target);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
      cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_RGB:
      jpeg_destroy_decompress(&cinfo);
      return 0;
    default:
      break;  // CMYK and YCCK keep the library's own output
  }
  jpeg_start_decompress(&cinfo);

  size_t stride = 0;
  unsigned char* rows =
      target->place(target, cinfo.output_width, cinfo.output_height, static_cast<unsigned>(cinfo.output_components),
                    &stride);
  if (!rows) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  placed = true;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rows + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      target->discard(target);
      return 0;
    }
  }
  jpeg_finish_decompress(&cinfo);
  *width = cinfo.output_width;
  *height = cinfo.output_height;
  *components = static_cast<unsigned>(cinfo.output_components);
  jpeg_destroy_decompress(&cinfo);
  return 1;
}

struct PixelTarget {
  JpegTarget base;
  unsigned char* pixels;
  uint64_t total;
};

unsigned char* PlacePixels(JpegTarget* self, unsigned width, unsigned height, unsigned components, size_t* stride) {
  PixelTarget* t = reinterpret_cast<PixelTarget*>(self);
  const uint64_t rowBytes = static_cast<uint64_t>(width) * components;
  const uint64_t total = rowBytes * height;
  // The byte count goes back through an int.
  if (total == 0 || total > 0x7FFFFFFF) return nullptr;
  t->pixels = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(total), __FILE__, __LINE__));
  t->total = total;
  *stride = static_cast<size_t>(rowBytes);
  return t->pixels;
}

void DiscardPixels(JpegTarget* self) {
  PixelTarget* t = reinterpret_cast<PixelTarget*>(self);
  CVMem::Deallocate(t->pixels);
  t->pixels = nullptr;
}

struct BitmapTarget {
  JpegTarget base;
  tagGDIBitmap* bitmap;
};

unsigned char* PlaceBitmap(JpegTarget* self, unsigned width, unsigned height, unsigned components, size_t* stride) {
  BitmapTarget* t = reinterpret_cast<BitmapTarget*>(self);
  if (width > 0xFFFF || height > 0xFFFF) return nullptr;
  // Every row is written by the decoder; only the padding after it is cleared.
  t->bitmap = AllocGDIBitmapRows(static_cast<int>(width), static_cast<int>(height), static_cast<int>(8 * components));
  if (!t->bitmap) return nullptr;
  *stride = t->bitmap->stride;
  return t->bitmap->pixels;
}

void DiscardBitmap(JpegTarget* self) {
  BitmapTarget* t = reinterpret_cast<BitmapTarget*>(self);
  DeleteGDIBitmap(t->bitmap);
  t->bitmap = nullptr;
}

}  // namespace

unsigned char* DecodeJpegToPixels(const unsigned char* data, int* size, unsigned int* width,
                                  unsigned int* height, unsigned int* bitsPerPixel) {
  if (!size || !width || !height || !bitsPerPixel) return nullptr;
  PixelTarget t{{PlacePixels, DiscardPixels}, nullptr, 0};
  unsigned w = 0, h = 0, components = 0;
  if (!DecodeJpegInto(data, *size, &t.base, &w, &h, &components)) return nullptr;
  *size = static_cast<int>(t.total);
  *width = w;
  *height = h;
  *bitsPerPixel = 8u * components;
  return t.pixels;
}

tagGDIBitmap* DecodeJpegToBitmap(const unsigned char* data, int size) {
  BitmapTarget t{{PlaceBitmap, DiscardBitmap}, nullptr};
  unsigned w = 0, h = 0, components = 0;
  if (!DecodeJpegInto(data, size, &t.base, &w, &h, &components)) return nullptr;
  return t.bitmap;
}

}  // namespace _zerva_vi
