#pragma once
// Images that the app hands to the map (ground overlays, heat-map tiles)
// arrive as RGBA rows with premultiplied colours in a buffer the layer takes
// over. These helpers check the sizes, turn the pixels into straight alpha
// and pad them to the power-of-two texture size. Any thread; no GL.
#include <cstddef>
#include <cstdint>

namespace _zerva_framework {

struct tagImageRes;

// Sides above this are refused: the texture would not fit any GL we run on,
// and w x h x 4 stays far inside 32 bits.
constexpr int kOverlayImageMaxSide = 4096;

// 1 when w and h are in 1..kOverlayImageMaxSide and, when a byte length was
// given (byteLength >= 0), it equals w x h x 4.
int OverlayImageSizeOk(double w, double h, double byteLength);

// Straight alpha from premultiplied: every colour byte of a pixel whose
// alpha is not 0 becomes c x 255 / a, at most 255 (a colour above its alpha
// would overflow the byte). With alphaScale < 1 the pixel's alpha is scaled
// as well (truncated). Pixels of alpha 0 keep their bytes.
void UnpremultiplyRGBA(uint8_t* pixels, size_t count, float alphaScale = 1.0f);

// Makes image the texture image of the w x h pixels: texture size the next
// powers of two, the rows at the start of its rows, the rest zero. Takes
// over pixels (a CVMem block) in every case: it becomes the image's buffer
// when no padding is needed, else it is freed. 0 (image without pixels)
// when the padded buffer cannot be allocated.
int MakeOverlayTexture(uint8_t* pixels, int w, int h, tagImageRes* image);

}  // namespace _zerva_framework
