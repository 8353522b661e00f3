// Decodes the input as a JPEG held in memory.
#include <cstdint>
#include <vector>

#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"
#include "fuzz/image_fuzz_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20 || fuzz_limits::JpegTooLarge(data, size)) return 0;
  // An exact-size copy, so that a read past the end is seen.
  std::vector<unsigned char> in(data, data + size);
  int n = static_cast<int>(size);
  unsigned int w = 0, h = 0, bpp = 0;
  unsigned char* px = _zerva_vi::DecodeJpegToPixels(in.data(), &n, &w, &h, &bpp);
  if (px) {
    volatile unsigned char last = px[n - 1];
    (void)last;
    _zerva_vi::CVMem::Deallocate(px);
  }
  return 0;
}
