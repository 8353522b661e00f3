#pragma once
// Every GL texture of the map control and the layers is made here: from raw
// pixels (16-bit RGB 565, 24-bit RGB, 32-bit RGBA, rows tightly packed),
// with GL-generated mipmaps, or from an image that carries its own mip
// levels stacked below each other; and from a label, rendered with the
// platform's text drawing (text colour, halo, background) into an RGBA
// bitmap. Colours are RGBA words with red in the low byte.
//
// Main thread only, with the map view's GL context current; GL goes through
// the dispatch table (platform/gl/GLDispatch.h). The mip-chain scratch
// buffer is shared process-wide without a lock.
#include "platform/gl/GLES.h"

namespace _zerva_framework {

// The makers write 0 into *name first and leave it 0 on failure: no pixels,
// no name from GL, or a GL error after binding. They return *name.
GLuint CreateTexture(GLuint* name, GLint internalFormat, GLsizei width, GLsizei height, GLenum format, GLenum type,
                     const void* pixels);
// Formats by bits per pixel (16, 24, 32); other values give a named texture
// without an image.
GLuint CreateTextureFromPixels(GLuint* name, GLsizei width, GLsizei height, int bitsPerPixel, const void* pixels);
// As CreateTexture, with GL deriving the smaller levels.
GLuint CreateTextureMipmapped(GLuint* name, GLint internalFormat, GLsizei width, GLsizei height, GLenum format,
                              GLenum type, const void* pixels);
// An image w pixels wide whose level L, (w >> L) x (h >> (L + 1)), sits at
// the left of its rows right below level L - 1: trunc(log2 w) + 1 levels.
GLuint CreateTextureFromMipChain(GLuint* name, int width, int height, int bitsPerPixel, const void* image);
// Deletes a non-zero texture and sets *name to 0.
void DeleteTexture(GLuint* name);

// A textured triangle fan of x, y, z vertices and u, v coordinates, blended
// with the alpha; leaves texturing, blending and the client arrays off and
// the colour white.
void DrawTexture(GLuint texture, const GLfloat* vertices, const GLfloat* texCoords, int count, float alpha);

// Renders a label (UTF-16, zero-terminated; '\' breaks lines) into a new
// texture. *width and *height get the drawn size in whole pixels, *texWidth
// and *texHeight the power-of-two texture size. 0 for a missing or empty
// text, and when the bitmap or the texture cannot be made (no out value then
// names a texture). The second size is not used.
GLuint TextToTexture(GLuint* name, const unsigned short* text, int fontSize, int secondSize, int* width,
                     int* height, int* texWidth, int* texHeight, unsigned int textColor, unsigned int haloColor,
                     unsigned int backgroundColor, int haloWidth);

// widths[i] = width of the first i + 1 characters in the label font
// (truncated). 0 without text or output, else 1.
int MeasureText(const unsigned short* text, int fontSize, short* widths);
// MeasureText at fontSize * scale, every width divided by scale again.
int MeasureTextWidths(const unsigned short* text, int fontSize, short* widths, float scale);

// The label font's name; the system font stands in when it is missing.
constexpr const char* kLabelFontName = "STHeitiSC-Medium";

}  // namespace _zerva_framework
