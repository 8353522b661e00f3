#pragma once
// Bitmaps of the engine's drawing layer. A 32-bit bitmap holds one
// little-endian value 0xFF000000 | red << 16 | green << 8 | blue per pixel
// (bytes blue, green, red, 255); transparency lives only in the separate
// alpha plane, one byte per pixel in rows of width bytes.
#include <cstdint>

#include "engine/vi/vos/VTypes.h"

namespace _zerva_vi {

// Copied out by GetGDIBitmapInfo as one 72-byte block.
struct tagGDIBitmapInfo {
  uint64_t headerSize;  // 64
  uint32_t width;
  uint32_t height;
  uint16_t planes;  // 1
  uint16_t bitsPerPixel;
  uint32_t reserved0;
  uint64_t imageSize;  // stride x height
  unsigned char reserved[40];
};
static_assert(sizeof(tagGDIBitmapInfo) == 72, "the information block is copied out as 72 bytes");

// Header, information block, pixel rows and alpha plane share one allocation.
struct tagGDIBitmap {
  uint16_t width;
  uint16_t height;
  uint16_t stride;  // ((bitsPerPixel x width + 31) / 32) x 4
  uint8_t deletable;  // 1; a value above 1 is never freed by DeleteGDIBitmap
  uint8_t bitsPerPixel;
  uint64_t reserved;
  tagGDIBitmapInfo* info;
  unsigned char* pixels;  // height rows of stride bytes, first row first
  unsigned char* alpha;   // width x height bytes, or null
};

// Null unless 1 <= width, 1 <= height and the header's 16-bit fields (width,
// height, stride) can hold the sizes. pixels (stride x height bytes) and alpha
// (width x height bytes) are copied when given; the rows are zero-filled
// otherwise, and there is no alpha plane without alpha.
tagGDIBitmap* CreateGDIBitmap(int width, int height, int bitsPerPixel, const void* pixels,
                              const void* alpha);
// 1 when the bitmap was freed; 0 for null or a bitmap that is not deletable.
int DeleteGDIBitmap(tagGDIBitmap* bitmap);
// Copies the 72-byte information block to out; 0 for a null argument.
int GetGDIBitmapInfo(const tagGDIBitmap* bitmap, void* out);

class CVBitmap {
 public:
  CVBitmap() = default;
  virtual ~CVBitmap();
  CVBitmap(const CVBitmap&) = delete;
  CVBitmap& operator=(const CVBitmap&) = delete;

  // Decodes a PNG of size bytes into a new 32-bit bitmap; 0 when a bitmap is
  // held already (it is kept) or the PNG is refused.
  int CreateFromPngBuffer(const void* data, unsigned int size);
  // (0, 0) without a bitmap.
  CVSize GetSize() const;
  // Frees a held, owned bitmap; 1 when that succeeded.
  int Destroy();

  tagGDIBitmap* m_pBitmap = nullptr;
  int m_bOwner = 1;
};

}  // namespace _zerva_vi
