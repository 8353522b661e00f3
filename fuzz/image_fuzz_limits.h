#pragma once
// Image fuzz targets skip inputs that declare huge pictures: a few bytes can
// ask for gigabytes of pixels, which is a legitimate request, not a fault.
#include <cstddef>
#include <cstdint>

namespace fuzz_limits {

constexpr uint64_t kMaxPixels = 1u << 22;

// A PNG's IHDR is its first chunk, at a fixed place.
inline bool PngTooLarge(const uint8_t* d, size_t n) {
  if (n < 24) return false;
  const uint64_t w = (uint32_t{d[16]} << 24) | (uint32_t{d[17]} << 16) | (uint32_t{d[18]} << 8) | d[19];
  const uint64_t h = (uint32_t{d[20]} << 24) | (uint32_t{d[21]} << 16) | (uint32_t{d[22]} << 8) | d[23];
  return w * h > kMaxPixels;
}

// Any frame header anywhere: the library skips junk between markers, so the
// check does too.
inline bool JpegTooLarge(const uint8_t* d, size_t n) {
  for (size_t p = 0; p + 9 <= n; ++p) {
    const uint8_t m = d[p + 1];
    if (d[p] != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    const uint64_t h = (uint32_t{d[p + 5]} << 8) | d[p + 6];
    const uint64_t w = (uint32_t{d[p + 7]} << 8) | d[p + 8];
    if (w * h > kMaxPixels) return true;
  }
  return false;
}

}  // namespace fuzz_limits
