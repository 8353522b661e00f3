#pragma once
// Decoding and encoding of image files (PNG and JPEG in, PNG out) into plain
// RGBA pixel buffers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Pixels top row first, four bytes per pixel in the order R, G, B, A, with
// straight (not premultiplied) alpha.
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  PixelImage() = default;
  PixelImage(int w, int h) : width(w), height(h), rgba(size_t(w) * size_t(h) * 4, 0) {}
  uint8_t* at(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  const uint8_t* at(int x, int y) const {
    return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
  }
};

// Larger images are refused as bad input rather than allocated.
constexpr int kMaxImageSide = 16384;
constexpr size_t kMaxImagePixels = size_t(64) << 20;

// PNG or JPEG, told apart by their signatures. On failure returns nothing
// and, when given, sets *error to a short reason.
std::optional<PixelImage> DecodeImage(const uint8_t* data, size_t size, std::string* error = nullptr);
std::optional<PixelImage> ReadImageFile(const std::string& path, std::string* error = nullptr);

bool EncodePNG(const PixelImage& image, std::vector<uint8_t>* out, std::string* error = nullptr);
bool WritePNG(const std::string& path, const PixelImage& image, std::string* error = nullptr);
