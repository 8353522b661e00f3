#pragma once
// For the decoders of this folder: a bitmap whose rows and alpha plane are
// allocated and zero-filled, to be decoded into in place.
#include "engine/vi/com/gdi/VBitmap.h"

namespace _zerva_vi {

tagGDIBitmap* AllocGDIBitmap(int width, int height, int bitsPerPixel, bool withAlpha);

}  // namespace _zerva_vi
