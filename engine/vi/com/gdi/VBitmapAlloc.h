#pragma once
// For the decoders of this folder: a bitmap whose rows and alpha plane are
// allocated and zero-filled, to be decoded into in place.
#include "engine/vi/com/gdi/VBitmap.h"

namespace _zerva_vi {

tagGDIBitmap* AllocGDIBitmap(int width, int height, int bitsPerPixel, bool withAlpha);
// Without an alpha plane, and only the padding at the end of each row cleared:
// for a decoder that writes every row in full.
tagGDIBitmap* AllocGDIBitmapRows(int width, int height, int bitsPerPixel);

}  // namespace _zerva_vi
