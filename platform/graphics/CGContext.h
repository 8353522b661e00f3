#pragma once
// Bitmap drawing contexts and images over cairo. A context made over a
// caller's buffer keeps that buffer up to date after every drawing call, so
// the buffer can be handed to GL while the context is still alive.
//
// Coordinates: a bitmap context starts with its origin at the bottom left and
// y growing upwards (row 0 of the buffer is the top of the picture); an image
// context (UIGraphicsBeginImageContextWithOptions in platform/ui) starts at
// the top left with y downwards and is scaled to the screen scale.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/ImageCodec.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

// Pixel layouts of bitmaps; the values are those of the phone's bitmap info.
using CGBitmapInfo = uint32_t;
enum : uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,   // bytes R G B A, premultiplied
  kCGImageAlphaPremultipliedFirst = 2,  // with kCGBitmapByteOrder32Little: bytes B G R A
  kCGImageAlphaNoneSkipLast = 5,        // bytes R G B x
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderDefault = 0,
  kCGBitmapByteOrder32Little = 2u << 12,
  kCGBitmapByteOrder32Big = 4u << 12,
  kCGBitmapByteOrderMask = 0x7000,
};

enum CGLineCap { kCGLineCapButt, kCGLineCapRound, kCGLineCapSquare };
enum CGLineJoin { kCGLineJoinMiter, kCGLineJoinRound, kCGLineJoinBevel };
enum CGPathDrawingMode {
  kCGPathFill,
  kCGPathEOFill,
  kCGPathStroke,
  kCGPathFillStroke,
  kCGPathEOFillStroke
};
enum CGInterpolationQuality {
  kCGInterpolationDefault,
  kCGInterpolationNone,
  kCGInterpolationLow,
  kCGInterpolationMedium,
  kCGInterpolationHigh
};

struct CGColor {
  double r = 0, g = 0, b = 0, a = 1;
};

// An immutable picture, premultiplied, in pixels.
class CGImage {
 public:
  ~CGImage();
  CGImage(const CGImage&) = delete;
  CGImage& operator=(const CGImage&) = delete;

  // From straight-alpha RGBA pixels (a decoded file).
  static std::shared_ptr<CGImage> fromPixels(const PixelImage& pixels);
  // From raw bytes laid out as the bitmap info says (8 bits per component,
  // 32 bits per pixel). Null for other layouts or a short buffer.
  static std::shared_ptr<CGImage> create(size_t width, size_t height, size_t bitsPerComponent,
                                         size_t bitsPerPixel, size_t bytesPerRow,
                                         CGBitmapInfo info, const void* data, size_t dataSize);

  int width() const { return width_; }
  int height() const { return height_; }
  // Straight-alpha RGBA, top row first (for PNG files and tests).
  PixelImage toPixels() const;
  // A copy of the rectangle (in pixels, clipped to the image); null when empty.
  std::shared_ptr<CGImage> cropped(int x, int y, int w, int h) const;

  cairo_surface_t* surface() const { return surface_; }

 private:
  friend class CGContext;
  explicit CGImage(cairo_surface_t* surface);
  cairo_surface_t* surface_;
  int width_;
  int height_;
};
using CGImageRef = std::shared_ptr<CGImage>;

class CGContext {
 public:
  ~CGContext();
  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;

  // A bitmap context of 8 bits per component and 32 per pixel. With data,
  // draws into it (bytesPerRow at least 4 * width); without, owns a zeroed
  // buffer. Null for unsupported layouts or sizes, as on the phone.
  static std::shared_ptr<CGContext> createBitmap(void* data, size_t width, size_t height,
                                                 size_t bitsPerComponent, size_t bytesPerRow,
                                                 CGBitmapInfo info);
  // A context for UIKit-style drawing: size in points, top-left origin,
  // scaled by `scale`; transparent, or opaque black when opaque.
  static std::shared_ptr<CGContext> createForImage(CGSize size, bool opaque, double scale);

  int width() const { return width_; }    // pixels
  int height() const { return height_; }  // pixels
  double scale() const { return scale_; }
  // The pixels; for a context over a caller's buffer, that buffer.
  void* data();
  size_t bytesPerRow() const { return bytesPerRow_; }
  CGImageRef makeImage();  // CGBitmapContextCreateImage

  // Graphics state
  void saveGState();
  void restoreGState();
  void translateCTM(double tx, double ty);
  void scaleCTM(double sx, double sy);
  void rotateCTM(double radians);
  void concatCTM(const CGAffineTransform& t);
  void setRGBFillColor(double r, double g, double b, double a);
  void setRGBStrokeColor(double r, double g, double b, double a);
  void setFillColor(const CGColor& c) { setRGBFillColor(c.r, c.g, c.b, c.a); }
  void setStrokeColor(const CGColor& c) { setRGBStrokeColor(c.r, c.g, c.b, c.a); }
  CGColor fillColor() const;
  CGColor strokeColor() const;
  void setLineWidth(double width);
  void setLineCap(CGLineCap cap);
  void setLineJoin(CGLineJoin join);
  void setMiterLimit(double limit);
  // No lengths (or count 0) turns dashing off.
  void setLineDash(double phase, const double* lengths, size_t count);
  void setShouldAntialias(bool on);
  bool shouldAntialias() const;
  void setInterpolationQuality(CGInterpolationQuality q);

  // The current path, in user space at the time each point is added.
  void beginPath();
  void moveToPoint(double x, double y);
  void addLineToPoint(double x, double y);
  void addCurveToPoint(double c1x, double c1y, double c2x, double c2y, double x, double y);
  void addArc(double x, double y, double radius, double startAngle, double endAngle, bool clockwise);
  void addRect(const CGRect& rect);
  void addEllipseInRect(const CGRect& rect);
  void addLines(const CGPoint* points, size_t count);
  void addPath(const CGPath& path);
  void closePath();

  // Painting; each consumes the current path.
  void fillPath();
  void eoFillPath();
  void strokePath();
  void drawPath(CGPathDrawingMode mode);
  void clip();
  void eoClip();
  void clipToRect(const CGRect& rect);  // keeps the current path
  void fillRect(const CGRect& rect);
  void strokeRect(const CGRect& rect);
  void clearRect(const CGRect& rect);
  void fillEllipseInRect(const CGRect& rect);
  void strokeEllipseInRect(const CGRect& rect);
  void strokeLineSegments(const CGPoint* points, size_t count);
  // The image fills rect and stands upright in a y-up space (the phone's
  // convention, so it shows flipped in a top-left context).
  void drawImage(const CGRect& rect, const CGImage& image);
  // The image's top row at rect's minimum y: upright in a top-left context.
  void drawImageFlipped(const CGRect& rect, const CGImage& image);

  // For the text and image code of the platform layer.
  cairo_t* cairo() const { return cr_; }
  void useFillSource();
  void didDraw();  // copy into the caller's buffer where its layout differs

 private:
  CGContext() = default;
  void importExternal();
  void drawImageWith(const CGRect& rect, const CGImage& image, bool flipped);

  struct Colors {
    CGColor fill{0, 0, 0, 1};
    CGColor stroke{0, 0, 0, 1};
    bool antialias = true;
    int filter = 0;
  };
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::vector<uint8_t> owned_;  // buffer made for a context created without one
  void* external_ = nullptr;    // buffer kept in step when its layout is not cairo's
  bool swizzle_ = false;      // external buffer holds R G B A rather than B G R A
  bool skipAlpha_ = false;
  int width_ = 0;
  int height_ = 0;
  size_t bytesPerRow_ = 0;
  double scale_ = 1;
  std::vector<Colors> stack_{Colors{}};
};
using CGContextRef = std::shared_ptr<CGContext>;

// The context that UIKit-style drawing (text, images) draws into: a stack
// per thread, as the phone's current graphics context.
void UIGraphicsPushContext(const CGContextRef& context);
void UIGraphicsPopContext();
CGContextRef UIGraphicsGetCurrentContext();
