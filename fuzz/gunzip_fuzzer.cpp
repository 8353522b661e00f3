// Gzip reader over arbitrary bytes: must never crash, read out of bounds or
// hand back more than the cap.
#include <cstdint>
#include <cstring>

#include "engine/vi/com/util/VGzip.h"
#include "engine/vi/vos/VMem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char* out = nullptr;
  unsigned int len = 0;
  int fault = 0;
  if (_zerva_vi::GunzipBuffer(data, static_cast<unsigned int>(size), &out, &len, &fault)) {
    if (len > _zerva_vi::kGunzipMaxOutput || out[len] != 0) __builtin_trap();
    _zerva_vi::CVMem::Deallocate(out);
  }
  return 0;
}
