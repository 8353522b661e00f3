/*
 * Allocates GDI bitmaps as one memory block: an 8-byte-aligned header, then the info record, then
 * rows padded to 4-byte multiples, then an optional plane of one byte per pixel. The header's
 * info, pixels and alpha pointers all point into that block, so one Deallocate in DeleteGDIBitmap
 * frees everything. The three allocators differ only in what they zero or copy. CVBitmap holds one
 * such bitmap and frees it on destruction only when it owns it.
 */
#include "engine/vi/com/gdi/VBitmap.h"

#include <cstring>

#include "engine/vi/com/gdi/VBitmapAlloc.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

// Rounds the header up to a multiple of 8, e.g. 36 bytes to 40, so the info record that follows is
// 8-byte aligned.
constexpr size_t kHeaderBytes = (sizeof(tagGDIBitmap) + 7) & ~size_t{7};

// zeroRows false leaves the rows and the plane for the caller to fill.
tagGDIBitmap* AllocBlock(int width, int height, int bitsPerPixel, bool withAlpha, bool zeroRows) {
  if (width < 1 || height < 1 || bitsPerPixel < 1 || bitsPerPixel > 32) return nullptr;
  // The header keeps width, height and stride in 16 bits: refuse what they cannot hold.
  const uint64_t stride = (static_cast<uint64_t>(bitsPerPixel) * width + 31) / 32 * 4;
  if (width > 0xFFFF || height > 0xFFFF || stride > 0xFFFF) return nullptr;
  const uint64_t imageSize = stride * static_cast<uint64_t>(height);
  const uint64_t alphaSize = withAlpha ? static_cast<uint64_t>(width) * height : 0;
  const uint64_t total = kHeaderBytes + sizeof(tagGDIBitmapInfo) + imageSize + alphaSize;
  // Allocate takes an unsigned int size, so larger totals are refused.
  if (total > 0xFFFFFFFFu) return nullptr;

  unsigned char* block = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned int>(total), __FILE__, __LINE__));
  if (!block) return nullptr;
  // With zeroRows false only the header and the info record are zeroed.
  std::memset(block, 0, zeroRows ? static_cast<size_t>(total) : kHeaderBytes + sizeof(tagGDIBitmapInfo));
  tagGDIBitmap* bmp = reinterpret_cast<tagGDIBitmap*>(block);
  bmp->width = static_cast<uint16_t>(width);
  bmp->height = static_cast<uint16_t>(height);
  bmp->stride = static_cast<uint16_t>(stride);
  bmp->deletable = 1;
  bmp->bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
  bmp->info = reinterpret_cast<tagGDIBitmapInfo*>(block + kHeaderBytes);
  bmp->pixels = block + kHeaderBytes + sizeof(tagGDIBitmapInfo);
  bmp->alpha = withAlpha ? bmp->pixels + imageSize : nullptr;

  tagGDIBitmapInfo* info = bmp->info;
  info->headerSize = 64;
  info->width = static_cast<uint32_t>(width);
  info->height = static_cast<uint32_t>(height);
  info->planes = 1;
  info->bitsPerPixel = static_cast<uint16_t>(bitsPerPixel);
  info->imageSize = imageSize;
  return bmp;
}

}  // namespace

tagGDIBitmap* AllocGDIBitmap(int width, int height, int bitsPerPixel, bool withAlpha) {
  return AllocBlock(width, height, bitsPerPixel, withAlpha, true);
}

tagGDIBitmap* AllocGDIBitmapRows(int width, int height, int bitsPerPixel, bool withAlpha) {
  tagGDIBitmap* bmp = AllocBlock(width, height, bitsPerPixel, withAlpha, false);
  if (!bmp) return nullptr;
  // Only the row padding is zeroed: the example above uses 30 of 32 bytes, so 2 bytes per row are
  // cleared and the pixels stay for the caller.
  const size_t used = (static_cast<size_t>(bitsPerPixel) * width + 7) / 8;
  if (used < bmp->stride)
    for (int y = 0; y < height; ++y)
      std::memset(bmp->pixels + static_cast<size_t>(y) * bmp->stride + used, 0, bmp->stride - used);
  return bmp;
}

tagGDIBitmap* CreateGDIBitmap(int width, int height, int bitsPerPixel, const void* pixels,
                              const void* alpha) {
  tagGDIBitmap* bmp = AllocBlock(width, height, bitsPerPixel, alpha != nullptr, false);
  if (!bmp) return nullptr;
  // pixels must supply imageSize bytes, i.e. stride times height with padding included, not width
  // times bytes per pixel.
  if (pixels)
    std::memcpy(bmp->pixels, pixels, bmp->info->imageSize);
  else
    std::memset(bmp->pixels, 0, bmp->info->imageSize);
  // alpha must supply width times height bytes, one per pixel, with no row padding.
  if (alpha) std::memcpy(bmp->alpha, alpha, static_cast<size_t>(width) * height);
  return bmp;
}

int DeleteGDIBitmap(tagGDIBitmap* bitmap) {
  // AllocBlock sets deletable to 1; a bitmap with a larger value is refused and 0 is returned.
  if (!bitmap || bitmap->deletable > 1) return 0;
  CVMem::Deallocate(bitmap);
  return 1;
}

int GetGDIBitmapInfo(const tagGDIBitmap* bitmap, void* out) {
  if (!bitmap || !out) return 0;
  std::memcpy(out, bitmap->info, sizeof(tagGDIBitmapInfo));
  return 1;
}

CVBitmap::~CVBitmap() {
  if (m_pBitmap && m_bOwner) DeleteGDIBitmap(m_pBitmap);
}

int CVBitmap::CreateFromPngBuffer(const void* data, unsigned int size) {
  // A bitmap already held is not replaced: the call returns 0.
  if (m_pBitmap) return 0;
  m_pBitmap = DecodePngToBitmap(data, &size);
  return m_pBitmap ? 1 : 0;
}

CVSize CVBitmap::GetSize() const {
  if (!m_pBitmap) return CVSize(0, 0);
  return CVSize(static_cast<int>(m_pBitmap->info->width), static_cast<int>(m_pBitmap->info->height));
}

int CVBitmap::Destroy() {
  // A bitmap that is not owned is kept and 0 is returned; otherwise the pointer is cleared even
  // when DeleteGDIBitmap refuses to free it.
  if (!m_pBitmap || !m_bOwner) return 0;
  const int freed = DeleteGDIBitmap(m_pBitmap);
  m_pBitmap = nullptr;
  return freed;
}

}  // namespace _zerva_vi
