#pragma once
// For the decoders of this folder: a bitmap whose rows and alpha plane are
// allocated and zero-filled, to be decoded into in place.
#include "engine/vi/com/gdi/VBitmap.h"

namespace _zerva_vi {

tagGDIBitmap* AllocGDIBitmap(int width, int height, int bitsPerPixel, bool withAlpha);
// Only the padding at the end of each row cleared, the alpha plane (when asked
// for) not at all: for a decoder that writes every row and alpha byte in full.
tagGDIBitmap* AllocGDIBitmapRows(int width, int height, int bitsPerPixel, bool withAlpha = false);

}  // namespace _zerva_vi
