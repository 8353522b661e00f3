// Decodes the input as an image file (PNG or JPEG) the way images from a
// bundle are loaded, then turns it into a drawable image.
#include <cstdint>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string error;
  std::optional<PixelImage> img = DecodeImage(data, size, &error);
  if (!img) return 0;
  // Keep large but valid pictures from slowing the run down.
  if (size_t(img->width) * size_t(img->height) > (size_t(1) << 22)) return 0;
  CGImageRef image = CGImage::fromPixels(*img);
  if (image) {
    volatile int w = image->width();
    (void)w;
  }
  return 0;
}
