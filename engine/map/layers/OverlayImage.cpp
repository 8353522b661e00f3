/*
 * Checks overlay image sizes, converts premultiplied RGBA pixels to straight alpha in place, and
 * turns a pixel buffer into a tagImageRes whose texture sides are powers of two.
 * MakeOverlayTexture owns the buffer once called, either adopting it or freeing it after copying.
 */
#include "engine/map/layers/OverlayImage.h"

#include <cstring>

#include "engine/map/core/style/StyleData.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

namespace {
// Smallest power of two not below v: 0 and 1 give 1, 300 gives 512, 512 stays 512.
unsigned int NextPow2(unsigned int v) {
  unsigned int p = 1;
  while (p < v) p <<= 1;
  return p;
}
}  // namespace

int OverlayImageSizeOk(double w, double h, double byteLength) {
  if (!(w >= 1 && w <= kOverlayImageMaxSide && h >= 1 && h <= kOverlayImageMaxSide)) return 0;
  // Fractional sides such as 10.5 are refused; NaN already fails the range test above because
  // every comparison with it is false.
  if (w != static_cast<int>(w) || h != static_cast<int>(h)) return 0;
  // A negative byteLength skips this test; otherwise a 3 x 2 image must be exactly 24 bytes.
  if (byteLength >= 0 && byteLength != w * h * 4) return 0;
  return 1;
}

void UnpremultiplyRGBA(uint8_t* pixels, size_t count, float alphaScale) {
  if (!pixels) return;
  const bool scale = alphaScale < 1.0f;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    const unsigned int a = p[3];
    // Skipping alpha 0 avoids dividing by zero below.
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) {
      // Integer division truncates: colour 64 at alpha 128 gives 64 x 255 / 128 = 127.
      const unsigned int v = p[c] * 255u / a;
      p[c] = static_cast<uint8_t>(v > 255u ? 255u : v);
    }
    // Only a scale below 1 changes alpha: 0.5 on alpha 200 stores 100.
    if (scale) p[3] = static_cast<uint8_t>(alphaScale * static_cast<float>(a));
  }
}

int MakeOverlayTexture(uint8_t* pixels, int w, int h, tagImageRes* image) {
  // The old image is released first, so a failed call leaves the image empty.
  image->Release();
  if (!pixels || w <= 0 || h <= 0) {
    _zerva_vi::CVMem::Deallocate(pixels);
    return 0;
  }
  const unsigned int tw = NextPow2(static_cast<unsigned int>(w));
  const unsigned int th = NextPow2(static_cast<unsigned int>(h));
  image->width = static_cast<unsigned int>(w);
  image->height = static_cast<unsigned int>(h);
  image->texWidth = tw;
  image->texHeight = th;
  image->bitsPerPixel = 32;
  // Sides already powers of two: the caller's buffer is adopted without a copy.
  if (tw == static_cast<unsigned int>(w) && th == static_cast<unsigned int>(h)) {
    image->pixels = pixels;
    return 1;
  }
  const size_t bytes = static_cast<size_t>(tw) * th * 4;
  auto* padded = static_cast<uint8_t*>(_zerva_vi::CVMem::Allocate(static_cast<unsigned int>(bytes), __FILE__, __LINE__));
  if (padded) {
    std::memset(padded, 0, bytes);
    const size_t row = static_cast<size_t>(w) * 4;
    // Each source row lands at the start of its padded row: w 300, tw 512 copies 1200 bytes and
    // leaves 848 zero; rows h to th - 1 stay all zero.
    for (int y = 0; y < h; ++y) std::memcpy(padded + y * static_cast<size_t>(tw) * 4, pixels + y * row, row);
  }
  // The source is freed even when the padded allocation failed; width and texture sizes stay set
  // while pixels is null.
  _zerva_vi::CVMem::Deallocate(pixels);
  image->pixels = padded;
  return padded ? 1 : 0;
}

}  // namespace _zerva_framework
