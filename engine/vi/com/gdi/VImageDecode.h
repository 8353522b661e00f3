#pragma once
// JPEG and PNG images in memory decoded into pixel buffers or bitmaps. Pixel
// buffers come from CVMem::Allocate; the caller frees them with
// CVMem::Deallocate. Every decoder reads only the bytes it is given.
#include "engine/vi/com/gdi/VBitmap.h"

namespace _zerva_vi {

// Only JFIF data (0xFF 0xD8, then "JFIF" at bytes 6 to 9) is accepted.
// *size: the input length on entry, the pixel byte count on return. Rows are
// packed top to bottom: grey and YCbCr images as RGB (24 bits per pixel),
// CMYK and YCCK as the library's four components. RGB-coded data is refused.
// Outputs are untouched when null is returned.
unsigned char* DecodeJpegToPixels(const unsigned char* data, int* size, unsigned int* width,
                                  unsigned int* height, unsigned int* bitsPerPixel);

// The same decoding straight into a new bitmap of 24 bits per pixel (32 for
// CMYK and YCCK) with no alpha plane, whose rows hold the packed pixels (and
// zeroed padding up to the stride); null when refused. Free it with
// DeleteGDIBitmap.
tagGDIBitmap* DecodeJpegToBitmap(const unsigned char* data, int size);

// *byteCount: the input length on entry, the pixel byte count on return.
// Every depth and colour type comes out as packed RGB (24) or RGBA (32) rows;
// interlaced images are accepted.
unsigned char* DecodePngToPixels(const unsigned char* data, unsigned int* byteCount, unsigned int* width,
                                 unsigned int* height, unsigned int* bitsPerPixel);

// *size: the input length on entry, the pixel byte count on return. Makes a
// 32-bit bitmap from the stored depths 1, 2, 4, 8 (palette or grey), 16 (grey
// with alpha, or 16-bit grey), 24 (RGB) and 32 (RGBA, whose alpha goes into
// the alpha plane). Interlaced images only with a stored depth of 8. Grey
// samples below 8 bits are written as they are, not scaled.
tagGDIBitmap* DecodePngToBitmap(const void* data, unsigned int* size);

}  // namespace _zerva_vi
