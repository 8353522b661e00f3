// Decodes the input as a PNG into packed RGB or RGBA rows.
#include <cstdint>
#include <vector>

#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"
#include "fuzz/image_fuzz_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20 || fuzz_limits::PngTooLarge(data, size)) return 0;
  std::vector<unsigned char> in(data, data + size);
  // n carries the input length in; after decoding, the test treats it as the byte count of px.
  unsigned int n = static_cast<unsigned int>(size), w = 0, h = 0, bpp = 0;
  unsigned char* px = _zerva_vi::DecodePngToPixels(in.data(), &n, &w, &h, &bpp);
  if (px) {
    if (n > 0) {
      // Reading the last byte checks that px really holds n bytes; the buffer is then freed with
      // CVMem::Deallocate.
      volatile unsigned char last = px[n - 1];
      (void)last;
    }
    _zerva_vi::CVMem::Deallocate(px);
  }
  return 0;
}
