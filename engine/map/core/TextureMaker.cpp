/*
 * Makes and draws GL textures: from raw pixels with linear filtering (with or without generated
 * mipmaps), from one image holding a whole mip chain stacked downwards, and from a UTF-16 label
 * drawn with its background and halo into a power-of-two RGBA bitmap. It also measures the widths
 * of a label's prefixes. Each create function first zeroes *name and only then tries to allocate.
 * A texture that was made is left bound to GL_TEXTURE_2D with clamp-to-edge wrapping. All uploads
 * pass through Upload, which handles rows whose length is not a multiple of four bytes.
 */
#include "engine/map/core/TextureMaker.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/map/core/MapCamera.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/gl/GLDispatch.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/Text.h"

namespace _zerva_framework {

namespace {

bool FormatsFor(int bitsPerPixel, GLenum* format, GLenum* type) {
  // Other depths return false, and callers then make the texture without uploading pixels.
  switch (bitsPerPixel) {
    case 16: *format = GL_RGB; *type = GL_UNSIGNED_SHORT_5_6_5; return true;
    case 24: *format = GL_RGB; *type = GL_UNSIGNED_BYTE; return true;
    case 32: *format = GL_RGBA; *type = GL_UNSIGNED_BYTE; return true;
    default: return false;
  }
}

int BytesPerPixel(GLenum format, GLenum type) {
  // Packed 16-bit types take 2 bytes whatever the format. Formats not listed count as 1 byte.
  if (type == GL_UNSIGNED_SHORT_5_6_5 || type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1)
    return 2;
  switch (format) {
    case GL_RGBA: return 4;
    case GL_RGB: return 3;
    case GL_LUMINANCE_ALPHA: return 2;
    default: return 1;
  }
}

// Rows are tightly packed; GL reads rows aligned to 4 bytes unless told, and
// would read past the end of a narrow RGB level.
void Upload(GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLenum format, GLenum type, const void* pixels) {
  // Example: an RGB level 5 pixels wide has 15-byte rows, and 15 % 4 = 3, so the alignment is
  // lowered to 1. Any RGBA width keeps the default. Afterwards the alignment is set back to 4.
  const bool packed = (size_t(w) * size_t(BytesPerPixel(format, type))) % 4 != 0;
  if (packed) GL().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GL().TexImage2D(GL_TEXTURE_2D, level, internalFormat, w, h, 0, format, type, pixels);
  if (packed) GL().PixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// Generates and binds a name; 0 (and *name 0) when GL gives none or reports
// an error after binding.
GLuint GenAndBind(GLuint* name) {
  GL().GenTextures(1, name);
  // If GL hands out no name, nothing is bound.
  if (*name == 0) return 0;
  GL().BindTexture(GL_TEXTURE_2D, *name);
  if (GL().GetError() != GL_NO_ERROR) {
    // The name was handed out: give it back, or every failed make leaks one.
    GL().DeleteTextures(1, name);
    *name = 0;
    return 0;
  }
  return *name;
}

void ClampToEdge() {
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Packed rows of one mip level; grown as needed, kept until exit.
std::vector<uint8_t>& Scratch() {
  static std::vector<uint8_t>* scratch = new std::vector<uint8_t>();
  return *scratch;
}

CGColor ColorOf(unsigned int rgba) {
  // Byte 0 is red, byte 1 green, byte 2 blue and the top byte alpha, each divided by 255. Example:
  // 0xFF0000FF is opaque red.
  return CGColor{(rgba & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0,
                 ((rgba >> 24) & 0xFF) / 255.0};
}

size_t Length(const unsigned short* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

std::u16string ToU16(const unsigned short* text, size_t n) {
  std::u16string s(n, u'\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(text[i]);
  return s;
}

std::shared_ptr<UIFont> LabelFont(int fontSize) {
  std::shared_ptr<UIFont> font = UIFont::fontWithName(kLabelFontName, fontSize);
  // If the label font cannot be loaded, the system font of the same size is used.
  return font ? font : UIFont::systemFontOfSize(fontSize);
}

// The smallest power of two not below v (v above 0).
double PowerOfTwoAbove(double v) { return std::pow(2.0, std::ceil(std::log2(v))); }

constexpr int kMaxTextTextureSide = 4096;

}  // namespace

GLuint CreateTexture(GLuint* name, GLint internalFormat, GLsizei width, GLsizei height, GLenum format, GLenum type,
                     const void* pixels) {
  if (!name) return 0;
  *name = 0;
  // With no pixels, no name is generated and 0 is returned.
  if (!pixels || !GenAndBind(name)) return 0;
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  ClampToEdge();
  Upload(0, internalFormat, width, height, format, type, pixels);
  return *name;
}

GLuint CreateTextureFromPixels(GLuint* name, GLsizei width, GLsizei height, int bitsPerPixel, const void* pixels) {
  if (!name) return 0;
  *name = 0;
  if (!pixels || !GenAndBind(name)) return 0;
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  ClampToEdge();
  GLenum format = 0, type = 0;
  if (FormatsFor(bitsPerPixel, &format, &type)) Upload(0, GLint(format), width, height, format, type, pixels);
  return *name;
}

GLuint CreateTextureMipmapped(GLuint* name, GLint internalFormat, GLsizei width, GLsizei height, GLenum format,
                              GLenum type, const void* pixels) {
  if (!name) return 0;
  *name = 0;
  if (!pixels || !GenAndBind(name)) return 0;
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  ClampToEdge();
  // Set before the level-0 upload, so that GL builds the smaller levels from it.
  GL().TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  Upload(0, internalFormat, width, height, format, type, pixels);
  return *name;
}

GLuint CreateTextureFromMipChain(GLuint* name, int width, int height, int bitsPerPixel, const void* image) {
  if (!name) return 0;
  *name = 0;
  if (!image || width <= 0 || height <= 0 || bitsPerPixel < 8) return 0;
  // Gives one level per halving of the width down to 1. Example: width 256 gives 9 levels.
  const int levels = static_cast<int>(std::log2(static_cast<double>(width))) + 1;
  GL().GenTextures(1, name);
  if (*name == 0) return 0;
  const size_t bpp = size_t(bitsPerPixel) / 8;
  const uint64_t need = uint64_t(bpp) * uint64_t(width) * uint64_t(height);
  std::vector<uint8_t>& scratch = Scratch();
  // The scratch buffer is large enough for the whole image, so it covers any single level. It only
  // ever grows. On a failed allocation the new name is given back.
  if (scratch.size() < need) {
    try {
      scratch.resize(static_cast<size_t>(need));
    } catch (const std::bad_alloc&) {
      GL().DeleteTextures(1, name);
      *name = 0;
      return 0;
    }
  }
  GL().BindTexture(GL_TEXTURE_2D, *name);
  if (GL().GetError() != GL_NO_ERROR) {
    // The name was handed out: give it back, or every failed make leaks one.
    GL().DeleteTextures(1, name);
    *name = 0;
    return 0;
  }
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  GL().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  ClampToEdge();
  GLenum format = 0, type = 0;
  // For an unknown depth (such as 8 bits) the texture is still made and bound, but nothing is
  // uploaded.
  const bool known = FormatsFor(bitsPerPixel, &format, &type);
  const auto* src = static_cast<const uint8_t*>(image);
  const size_t stride = size_t(width) * bpp;
  size_t row = 0;
  for (int level = 0; level < levels; ++level) {
    const int w = width >> level;
    // Level L is (width >> L) wide and (height >> (L+1)) rows tall, so the base level fills the
    // top half. Example: a 256 × 512 image puts level 0 in rows 0–255, level 1 (128 × 128) in rows
    // 256–383, and so on down to 1 × 1, 511 rows in all.
    const int h = height >> (level + 1);
    const size_t rowBytes = size_t(w) * bpp;
    // Each row is read from the full image stride, and only its first w pixels are copied tightly.
    for (int y = 0; y < h; ++y) std::memcpy(scratch.data() + size_t(y) * rowBytes, src + (row + size_t(y)) * stride, rowBytes);
    row += size_t(h);
    if (known) Upload(level, GLint(format), w, h, format, type, scratch.data());
  }
  return *name;
}

void DeleteTexture(GLuint* name) {
  if (!name || *name == 0) return;
  GL().DeleteTextures(1, name);
  *name = 0;
}

void DrawTexture(GLuint texture, const GLfloat* vertices, const GLfloat* texCoords, int count, float alpha) {
  // Vertices take three floats each and texture coordinates two each, drawn as a fan of `count`
  // points.
  if (texture == 0 || !vertices || !texCoords || count <= 0) return;
  GL().Enable(GL_TEXTURE_2D);
  GL().Disable(GL_DEPTH_TEST);
  GL().Enable(GL_BLEND);
  GL().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const bool tinted = alpha != 1.0f;
  // The tint is applied only when alpha is not 1, and is reset to opaque white afterwards.
  if (tinted) GL().Color4f(1, 1, 1, alpha);
  GL().BindTexture(GL_TEXTURE_2D, texture);
  GL().EnableClientState(GL_VERTEX_ARRAY);
  GL().EnableClientState(GL_TEXTURE_COORD_ARRAY);
  GL().VertexPointer(3, GL_FLOAT, 0, vertices);
  GL().TexCoordPointer(2, GL_FLOAT, 0, texCoords);
  GL().DrawArrays(GL_TRIANGLE_FAN, 0, count);
  GL().DisableClientState(GL_VERTEX_ARRAY);
  GL().DisableClientState(GL_TEXTURE_COORD_ARRAY);
  GL().Disable(GL_BLEND);
  if (tinted) GL().Color4f(1, 1, 1, 1);
  GL().Disable(GL_TEXTURE_2D);
}

GLuint TextToTexture(GLuint* name, const unsigned short* text, int fontSize, int /*secondSize*/, int* width,
                     int* height, int* texWidth, int* texHeight, unsigned int textColor, unsigned int haloColor,
                     unsigned int backgroundColor, int haloWidth) {
  if (name) *name = 0;
  // *name is zeroed before any check, so every early return leaves it 0.
  if (!name || !text || text[0] == 0) return 0;
  const size_t length = Length(text);
  std::u16string label = ToU16(text, length);
  const std::shared_ptr<UIFont> font = LabelFont(fontSize);
  const CGSize measured = TextSize(label, *font);
  double w = measured.width, h = measured.height;

  // A backslash marks a line break in the label.
  const size_t firstBreak = label.find(u'\\');
  if (firstBreak != std::u16string::npos) {
    // Labels with line breaks are sized by an estimate from the longest
    // segment between breaks (the part after the last one is not counted).
    size_t longest = firstBreak, previous = firstBreak;
    int lines = 2;
    for (size_t i = firstBreak + 1; i < length; ++i) {
      if (label[i] != u'\\') continue;
      if (i - previous > longest) longest = i - previous;
      previous = i;
      ++lines;
    }
    const int f = fontSize;
    // Example: "ab\cd\efg" at size 20 gives longest 3 (from 5 − 2) and 3 lines, so w = 10 + 60 =
    // 70 and h = 10 + 60 = 70. Each backslash then becomes a newline for drawing.
    w = f / 2 + double(f) * double(longest);
    h = f / 2 + double(f) * lines;
    for (char16_t& c : label)
      if (c == u'\\') c = u'\n';
  }

  // A size that is not positive, including NaN, makes no texture.
  if (!(w > 0) || !(h > 0)) return 0;
  const double tw = PowerOfTwoAbove(w), th = PowerOfTwoAbove(h);
  // Example: w = 70 gives a 128-wide texture. A label that needs a side over 4096 is refused.
  if (tw > kMaxTextTextureSide || th > kMaxTextTextureSide) return 0;
  const int texW = std::max(1, static_cast<int>(tw)), texH = std::max(1, static_cast<int>(th));
  // The out values are written only after the size checks pass.
  if (width) *width = _zerva_vi::SaturateCast<int>(w);
  if (height) *height = _zerva_vi::SaturateCast<int>(h);
  if (texWidth) *texWidth = texW;
  if (texHeight) *texHeight = texH;

  const size_t bytes = size_t(texW) * size_t(texH) * 4;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) return 0;
  // The bitmap starts with white colour channels at zero alpha.
  for (size_t i = 0; i < bytes; i += 4) {
    pixels[i] = pixels[i + 1] = pixels[i + 2] = 255;
    pixels[i + 3] = 0;
  }
  CGContextRef context = CGContext::createBitmap(pixels.get(), size_t(texW), size_t(texH), 8, size_t(texW) * 4,
                                                 kCGImageAlphaPremultipliedLast);
  if (!context) return 0;
  // The background is painted only when its alpha byte is not zero.
  if ((backgroundColor >> 24) != 0) {
    context->setFillColor(ColorOf(backgroundColor));
    context->fillRect(CGRectMake(0, 0, texW, texH));
  }
  // The flip makes y run down from the top, which the text drawing expects.
  context->translateCTM(0, texH);
  context->scaleCTM(1, -1);
  UIGraphicsPushContext(context);
  // The halo is the label drawn eight times, offset by 2 in each direction, under the main text.
  // Only whether haloWidth is zero matters.
  if (haloWidth != 0 && (haloColor >> 24) != 0) {
    context->setFillColor(ColorOf(haloColor));
    static const int kOffsets[8][2] = {{0, 2}, {2, 0}, {0, -2}, {-2, 0}, {2, 2}, {2, -2}, {-2, -2}, {-2, 2}};
    for (const auto& d : kOffsets)
      DrawTextInRect(label, CGRectMake(d[0], d[1], w, h), *font, NSLineBreakByWordWrapping, NSTextAlignmentCenter);
    context->setShouldAntialias(true);
  }
  context->setFillColor(ColorOf(textColor));
  DrawTextInRect(label, CGRectMake(0, 0, w, h), *font, NSLineBreakByWordWrapping, NSTextAlignmentCenter);
  UIGraphicsPopContext();

  if (GetGenerateMipmapSupported())
    CreateTextureMipmapped(name, GL_RGBA, texW, texH, GL_RGBA, GL_UNSIGNED_BYTE, context->data());
  else
    CreateTexture(name, GL_RGBA, texW, texH, GL_RGBA, GL_UNSIGNED_BYTE, context->data());
  // Returns 0 if the texture could not be created.
  return *name;
}

// widths[i] is the width of the first i+1 characters, so the caller must supply at least as many
// entries as the text has characters. Empty text returns 1 and writes nothing.
int MeasureText(const unsigned short* text, int fontSize, short* widths) {
  if (!text || !widths) return 0;
  const size_t length = Length(text);
  const std::u16string label = ToU16(text, length);
  const std::shared_ptr<UIFont> font = LabelFont(fontSize);
  for (size_t i = 0; i < length; ++i)
    widths[i] = _zerva_vi::SaturateCast<short>(TextSize(label.substr(0, i + 1), *font).width);
  return 1;
}

int MeasureTextWidths(const unsigned short* text, int fontSize, short* widths, float scale) {
  if (!(scale > 0)) return 0;
  // Measures at the scaled size and divides back. Example: size 12 at scale 2 is measured at 24,
  // and a width of 50 becomes 25.
  const int r = MeasureText(text, _zerva_vi::SaturateCast<int>(fontSize * scale), widths);
  if (r) {
    const size_t length = Length(text);
    for (size_t i = 0; i < length; ++i) widths[i] = _zerva_vi::SaturateCast<short>(widths[i] / scale);
  }
  return r;
}

}  // namespace _zerva_framework
