// Decodes the input as a PNG into a 32-bit drawing-layer bitmap.
#include <cstdint>
#include <vector>

#include "engine/vi/com/gdi/VImageDecode.h"
#include "fuzz/image_fuzz_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 1 MiB, or ones PngTooLarge rejects, are skipped before decoding.
  if (size > 1 << 20 || fuzz_limits::PngTooLarge(data, size)) return 0;
  std::vector<unsigned char> in(data, data + size);
  _zerva_vi::CVBitmap bmp;
  if (bmp.CreateFromPngBuffer(in.data(), static_cast<unsigned int>(in.size()))) {
    const _zerva_vi::tagGDIBitmap* b = bmp.m_pBitmap;
    // Reading the last byte of the pixels (stride × height) and of the alpha plane (width ×
    // height) touches the end of each buffer, so one shorter than its declared size is caught.
    volatile unsigned char last = b->pixels[static_cast<size_t>(b->stride) * b->height - 1];
    if (b->alpha) last = b->alpha[static_cast<size_t>(b->width) * b->height - 1];
    (void)last;
  }
  return 0;
}
