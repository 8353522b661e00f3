/*
 * Draws in Core Graphics style on cairo image surfaces. CGImage owns one premultiplied ARGB32
 * surface, built from straight-alpha RGBA pixels or from raw 32-bit buffers and converted back by
 * toPixels. CGContext paints either straight into the caller's buffer, when its layout is cairo's
 * own, or into a private surface that importExternal fills from the buffer and didDraw copies back
 * after every paint. Graphics state is split: cairo_save and cairo_restore carry transform, line
 * settings and clip, while stack_ carries colours, antialias flag and image filter, in step. A
 * per-thread stack tracks the current context.
 */
#include "platform/graphics/CGContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Packs one pixel as cairo's ARGB32 word: alpha in the top byte, then red, green, blue; r 0x11, g
// 0x22, b 0x33, a 0xFF give 0xFF112233.
uint32_t packNative(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Scales a straight channel by alpha, rounded to nearest: c 200 at a 128 gives (25600 + 127) / 255
// = 100.
uint8_t premultiply(uint8_t c, uint8_t a) { return uint8_t((unsigned(c) * a + 127) / 255); }
// Inverse with rounding, capped at 255; zero alpha gives zero. The round trip can lose a step: 200
// at a 128 goes to 100 and back to (25500 + 64) / 128 = 199.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
  return a == 0 ? 0 : uint8_t(std::min(255u, (unsigned(c) * 255 + a / 2) / a));
}

// Both sides must be at least 1 and at most kMaxImageSide; a zero side fails here, before any
// surface is made.
bool sizeOk(size_t w, size_t h) {
  return w > 0 && h > 0 && w <= size_t(kMaxImageSide) && h <= size_t(kMaxImageSide);
}

// One stack per thread, so pushes on one thread never change another thread's current context; the
// stored references keep each pushed context alive until it is popped.
thread_local std::vector<CGContextRef> t_contextStack;

}  // namespace

// ---- CGImage -------------------------------------------------------------

CGImage::CGImage(cairo_surface_t* surface)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)) {}

CGImage::~CGImage() { cairo_surface_destroy(surface_); }

// Negative sides are taken as 0 before the size_t conversion, so they fail the check instead of
// wrapping to huge sizes; the pixel buffer must hold at least width × height × 4 bytes.
std::shared_ptr<CGImage> CGImage::fromPixels(const PixelImage& px) {
  if (!sizeOk(size_t(std::max(px.width, 0)), size_t(std::max(px.height, 0))) ||
      px.rgba.size() < size_t(px.width) * size_t(px.height) * 4)
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px.width, px.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Flush before writing into the surface's memory and mark it dirty afterwards, so cairo finishes
  // pending work first and then knows the pixels changed under it.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < px.height; ++y) {
    // Rows are addressed by cairo's stride, which can be wider than width × 4.
    auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * size_t(stride));
    for (int x = 0; x < px.width; ++x) {
      const uint8_t* p = px.at(x, y);
      row[x] = packNative(premultiply(p[0], p[3]), premultiply(p[1], p[3]),
                          premultiply(p[2], p[3]), p[3]);
    }
  }
  cairo_surface_mark_dirty(s);
  return std::shared_ptr<CGImage>(new CGImage(s));
}

// Takes only 8 bits per component at 32 bits per pixel. The last row needs only width × 4 bytes,
// not a full stride: width 2, height 3 and bytesPerRow 8 require 8 × 2 + 8 = 24 bytes.
std::shared_ptr<CGImage> CGImage::create(size_t width, size_t height, size_t bitsPerComponent,
                                         size_t bitsPerPixel, size_t bytesPerRow,
                                         CGBitmapInfo info, const void* data, size_t dataSize) {
  // A row stride so large that the last row's offset wraps would pass the size
  // check with a short buffer.
  if (!data || !sizeOk(width, height) || bitsPerComponent != 8 || bitsPerPixel != 32 ||
      bytesPerRow < width * 4 || bytesPerRow > (SIZE_MAX - width * 4) / height ||
      dataSize < bytesPerRow * (height - 1) + width * 4)
    return nullptr;
  const uint32_t alpha = info & kCGBitmapAlphaInfoMask;
  const uint32_t order = info & kCGBitmapByteOrderMask;
  // Accepted layouts: B G R A with premultiplied alpha first in little-endian order, R G B A with
  // premultiplied alpha last, or R G B with a skipped fourth byte; any other combination returns
  // null. The data is taken as already premultiplied, so no premultiply step runs.
  const bool bgra = alpha == kCGImageAlphaPremultipliedFirst && order == kCGBitmapByteOrder32Little;
  const bool rgba = alpha == kCGImageAlphaPremultipliedLast && order != kCGBitmapByteOrder32Little;
  // "None" at 32 bits per pixel is read as R G B with the fourth byte unused.
  const bool rgbx = (alpha == kCGImageAlphaNoneSkipLast || alpha == kCGImageAlphaNone) &&
                    order != kCGBitmapByteOrder32Little;
  if (!bgra && !rgba && !rgbx) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const auto* src = static_cast<const uint8_t*>(data);
  for (size_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + y * size_t(stride));
    const uint8_t* in = src + y * bytesPerRow;
    for (size_t x = 0; x < width; ++x, in += 4) {
      if (bgra)
        row[x] = packNative(in[2], in[1], in[0], in[3]);
      else if (rgba)
        row[x] = packNative(in[0], in[1], in[2], in[3]);
      else
        row[x] = packNative(in[0], in[1], in[2], 255);
    }
  }
  cairo_surface_mark_dirty(s);
  return std::shared_ptr<CGImage>(new CGImage(s));
}

// Reverses fromPixels: each ARGB32 word is split and unpremultiplied into straight R G B A bytes,
// so channels can differ by one from the pixels that went in.
PixelImage CGImage::toPixels() const {
  PixelImage out(width_, height_);
  cairo_surface_flush(surface_);
  const unsigned char* src = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int y = 0; y < height_; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(src + size_t(y) * size_t(stride));
    for (int x = 0; x < width_; ++x) {
      const uint32_t v = row[x];
      const uint8_t a = uint8_t(v >> 24);
      uint8_t* p = out.at(x, y);
      p[0] = unpremultiply(uint8_t(v >> 16), a);
      p[1] = unpremultiply(uint8_t(v >> 8), a);
      p[2] = unpremultiply(uint8_t(v), a);
      p[3] = a;
    }
  }
  return out;
}

// Clamps the requested rectangle to the image: on a 10 × 10 image, cropped(-2, 3, 5, 20) keeps x 0
// to 3 and y 3 to 10, a 3 × 7 image; an empty overlap gives null. The source operator copies
// pixels unchanged, alpha included, instead of blending them.
std::shared_ptr<CGImage> CGImage::cropped(int x, int y, int w, int h) const {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
  if (x1 <= x0 || y1 <= y0) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
  cairo_t* cr = cairo_create(s);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, surface_, -x0, -y0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return std::shared_ptr<CGImage>(new CGImage(s));
}

// ---- CGContext -----------------------------------------------------------

CGContext::~CGContext() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

// Unlike create, kCGImageAlphaNone is not accepted here; only the skip-last form gives an opaque
// context.
std::shared_ptr<CGContext> CGContext::createBitmap(void* data, size_t width, size_t height,
                                                   size_t bitsPerComponent, size_t bytesPerRow,
                                                   CGBitmapInfo info) {
  if (!sizeOk(width, height) || bitsPerComponent != 8) return nullptr;
  const uint32_t alpha = info & kCGBitmapAlphaInfoMask;
  const uint32_t order = info & kCGBitmapByteOrderMask;
  const bool bgra = alpha == kCGImageAlphaPremultipliedFirst && order == kCGBitmapByteOrder32Little;
  const bool rgba = alpha == kCGImageAlphaPremultipliedLast && order != kCGBitmapByteOrder32Little;
  const bool rgbx = alpha == kCGImageAlphaNoneSkipLast && order != kCGBitmapByteOrder32Little;
  if (!bgra && !rgba && !rgbx) return nullptr;
  // Without a buffer, a row size of 0 means tightly packed rows; with a buffer, 0 fails the next
  // check.
  if (bytesPerRow == 0 && !data) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4) return nullptr;
  // Without a buffer one is made: no larger than the largest image.
  if (!data && bytesPerRow > kMaxImagePixels * 4 / height) return nullptr;

  std::shared_ptr<CGContext> ctx(new CGContext());
  ctx->width_ = int(width);
  ctx->height_ = int(height);
  ctx->bytesPerRow_ = bytesPerRow;
  if (!data) {
    ctx->owned_.assign(bytesPerRow * height, 0);
    data = ctx->owned_.data();
  }
  const cairo_format_t format = rgbx ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  // Any other layout, or a row size not a multiple of 4, draws into a private surface instead:
  // swizzle_ marks R G B byte order, skipAlpha_ a fourth byte forced to 255, and the caller's
  // pixels are read in once now.
  if (bgra && bytesPerRow % 4 == 0) {
    // Cairo's own layout: draw straight into the buffer.
    ctx->surface_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), format,
                                                        int(width), int(height), int(bytesPerRow));
  } else {
    ctx->surface_ = cairo_image_surface_create(format, int(width), int(height));
    ctx->external_ = data;
    ctx->swizzle_ = !bgra;
    ctx->skipAlpha_ = rgbx;
    ctx->importExternal();
  }
  // On failure the half-built context is released by its shared pointer, and its destructor
  // destroys the surface.
  if (cairo_surface_status(ctx->surface_) != CAIRO_STATUS_SUCCESS) return nullptr;
  ctx->cr_ = cairo_create(ctx->surface_);
  // Bitmap contexts have their origin at the bottom left, y upwards.
  cairo_matrix_t flip;
  // The matrix maps y to height − y: with height 100, user y 0 lands on device row 100 and y 100
  // on row 0.
  cairo_matrix_init(&flip, 1, 0, 0, -1, 0, double(height));
  cairo_set_matrix(ctx->cr_, &flip);
  return ctx;
}

// The pixel size is the point size times scale, rounded up; subtracting 1e-9 keeps float noise
// from adding a row, so 3.0000000001 gives 3, not 4. No flip is set here, so y runs downwards, and
// the scale set last makes later drawing work in points.
std::shared_ptr<CGContext> CGContext::createForImage(CGSize size, bool opaque, double scale) {
  if (!(scale > 0)) scale = 1;
  const double pw = std::ceil(size.width * scale - 1e-9), ph = std::ceil(size.height * scale - 1e-9);
  if (!(pw >= 1) || !(ph >= 1) || pw > kMaxImageSide || ph > kMaxImageSide) return nullptr;
  std::shared_ptr<CGContext> ctx(new CGContext());
  ctx->width_ = int(pw);
  ctx->height_ = int(ph);
  ctx->scale_ = scale;
  ctx->surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ctx->width_, ctx->height_);
  if (cairo_surface_status(ctx->surface_) != CAIRO_STATUS_SUCCESS) return nullptr;
  ctx->bytesPerRow_ = size_t(cairo_image_surface_get_stride(ctx->surface_));
  ctx->cr_ = cairo_create(ctx->surface_);
  if (opaque) {
    // Opaque contexts start black, with no transparency to blend against.
    cairo_set_source_rgb(ctx->cr_, 0, 0, 0);
    cairo_paint(ctx->cr_);
  }
  cairo_scale(ctx->cr_, scale, scale);
  return ctx;
}

// For a mirrored context this is the caller's buffer, current only after didDraw; otherwise it is
// cairo's pixels after a flush, which for the direct layout are the caller's buffer too.
void* CGContext::data() {
  if (external_) return external_;
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

// Copies the caller's buffer into the private surface without premultiplying: swizzle_ reads R G B
// A bytes, otherwise B G R A, and skipAlpha_ replaces the fourth byte with 255.
void CGContext::importExternal() {
  cairo_surface_flush(surface_);
  unsigned char* dst = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const auto* src = static_cast<const uint8_t*>(external_);
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * size_t(stride));
    const uint8_t* in = src + size_t(y) * bytesPerRow_;
    for (int x = 0; x < width_; ++x, in += 4) {
      const uint8_t a = skipAlpha_ ? 255 : in[3];
      row[x] = swizzle_ ? packNative(in[0], in[1], in[2], a) : packNative(in[2], in[1], in[0], a);
    }
  }
  cairo_surface_mark_dirty(surface_);
}

// Every painting method here ends with this call, so the caller's buffer matches the surface after
// each paint; a direct context only flushes. Bytes go back in the same order importExternal read
// them.
void CGContext::didDraw() {
  cairo_surface_flush(surface_);
  if (!external_) return;
  const unsigned char* src = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  auto* dst = static_cast<uint8_t*>(external_);
  for (int y = 0; y < height_; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(src + size_t(y) * size_t(stride));
    uint8_t* out = dst + size_t(y) * bytesPerRow_;
    for (int x = 0; x < width_; ++x, out += 4) {
      const uint32_t v = row[x];
      const uint8_t r = uint8_t(v >> 16), g = uint8_t(v >> 8), b = uint8_t(v);
      const uint8_t a = skipAlpha_ ? 255 : uint8_t(v >> 24);
      if (swizzle_) {
        out[0] = r, out[1] = g, out[2] = b, out[3] = a;
      } else {
        out[0] = b, out[1] = g, out[2] = r, out[3] = a;
      }
    }
  }
}

// The image is a copy taken from the surface, so later drawing does not change it; for a bitmap
// context its first row is the buffer's first row, which the flip makes the top of the drawing.
CGImageRef CGContext::makeImage() {
  cairo_surface_flush(surface_);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  cairo_t* cr = cairo_create(s);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  if (skipAlpha_) {
    // RGB24 leaves the top byte undefined; images carry it as opaque.
    unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height_; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(d + size_t(y) * size_t(stride));
      for (int x = 0; x < width_; ++x) row[x] |= 0xFF000000u;
    }
    cairo_surface_mark_dirty(s);
  }
  return std::shared_ptr<CGImage>(new CGImage(s));
}

// -- state

void CGContext::saveGState() {
  cairo_save(cr_);
  // stack_ keeps one entry per cairo save level above a base entry; restoreGState never pops below
  // one entry, which every stack_.back() here depends on.
  stack_.push_back(stack_.back());
}

void CGContext::restoreGState() {
  if (stack_.size() <= 1) return;  // unbalanced restore: ignored, as on the phone
  cairo_restore(cr_);
  stack_.pop_back();
}

void CGContext::translateCTM(double tx, double ty) { cairo_translate(cr_, tx, ty); }
void CGContext::scaleCTM(double sx, double sy) {
  if (sx == 0 || sy == 0) return;  // cairo cannot invert a degenerate matrix
  cairo_scale(cr_, sx, sy);
}
void CGContext::rotateCTM(double radians) { cairo_rotate(cr_, radians); }
void CGContext::concatCTM(const CGAffineTransform& t) {
  // A zero determinant, such as a scale by 0 along one axis, is dropped like the degenerate scale
  // above.
  if (t.a * t.d - t.b * t.c == 0) return;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(cr_, &m);
}

// Colours are only recorded; cairo's source is set from them when a path is painted.
void CGContext::setRGBFillColor(double r, double g, double b, double a) {
  stack_.back().fill = CGColor{r, g, b, a};
}
void CGContext::setRGBStrokeColor(double r, double g, double b, double a) {
  stack_.back().stroke = CGColor{r, g, b, a};
}
CGColor CGContext::fillColor() const { return stack_.back().fill; }
CGColor CGContext::strokeColor() const { return stack_.back().stroke; }

// Negative widths become 0, which drawPath strokes as a one-pixel line.
void CGContext::setLineWidth(double width) { cairo_set_line_width(cr_, std::max(0.0, width)); }
void CGContext::setLineCap(CGLineCap cap) {
  // Any value other than round or square gives a butt cap; joins below fall back to miter the same
  // way.
  cairo_set_line_cap(cr_, cap == kCGLineCapRound    ? CAIRO_LINE_CAP_ROUND
                          : cap == kCGLineCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                    : CAIRO_LINE_CAP_BUTT);
}
void CGContext::setLineJoin(CGLineJoin join) {
  cairo_set_line_join(cr_, join == kCGLineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                           : join == kCGLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
}
void CGContext::setMiterLimit(double limit) { cairo_set_miter_limit(cr_, limit); }

// A pattern is drawn only when every length is 0 or more and their sum is positive: {4, 2} draws
// 4-unit dashes with 2-unit gaps, while {0, 0}, a NaN length, a null array or a zero count gives a
// solid line.
void CGContext::setLineDash(double phase, const double* lengths, size_t count) {
  bool valid = lengths && count > 0;
  double total = 0;
  for (size_t i = 0; valid && i < count; ++i) {
    if (!(lengths[i] >= 0)) valid = false;
    total += lengths[i];
  }
  // A pattern of only zeros or negative lengths cannot be drawn: plain line.
  if (!valid || !(total > 0)) {
    cairo_set_dash(cr_, nullptr, 0, 0);
    return;
  }
  cairo_set_dash(cr_, lengths, int(count), phase);
}

void CGContext::setShouldAntialias(bool on) {
  stack_.back().antialias = on;
  // Stored both in stack_ for the getter and in cairo for drawing; saveGState and restoreGState
  // keep the two in step.
  cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}
bool CGContext::shouldAntialias() const { return stack_.back().antialias; }

void CGContext::setInterpolationQuality(CGInterpolationQuality q) {
  // Only kCGInterpolationNone selects nearest-neighbour sampling in drawImageWith; every other
  // quality filters.
  stack_.back().filter = q == kCGInterpolationNone ? 1 : 0;
}

// -- path

void CGContext::beginPath() { cairo_new_path(cr_); }
void CGContext::moveToPoint(double x, double y) { cairo_move_to(cr_, x, y); }
void CGContext::addLineToPoint(double x, double y) {
  if (!cairo_has_current_point(cr_)) return;  // no current point: ignored
  cairo_line_to(cr_, x, y);
}
void CGContext::addCurveToPoint(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  if (!cairo_has_current_point(cr_)) return;
  cairo_curve_to(cr_, c1x, c1y, c2x, c2y, x, y);
}
// Clockwise maps to cairo's decreasing-angle arc; when a current point exists, cairo joins it to
// the arc's start with a straight line.
void CGContext::addArc(double x, double y, double r, double a0, double a1, bool clockwise) {
  if (clockwise)
    cairo_arc_negative(cr_, x, y, r, a0, a1);
  else
    cairo_arc(cr_, x, y, r, a0, a1);
}
// Rects, ellipses and line lists are built as a CGPath and replayed through addPath.
void CGContext::addRect(const CGRect& r) {
  CGPath p;
  p.addRect(r);
  addPath(p);
}
void CGContext::addEllipseInRect(const CGRect& r) {
  CGPath p;
  p.addEllipseInRect(r);
  addPath(p);
}
void CGContext::addLines(const CGPoint* points, size_t count) {
  CGPath p;
  p.addLines(points, count);
  addPath(p);
}
// Moves go straight to cairo, while lines and curves pass through the guarded methods, so a line
// or curve before any move is dropped.
void CGContext::addPath(const CGPath& path) {
  for (const CGPath::Element& e : path.elements()) {
    switch (e.op) {
      case CGPath::Op::Move:
        cairo_move_to(cr_, e.v[0], e.v[1]);
        break;
      case CGPath::Op::Line:
        addLineToPoint(e.v[0], e.v[1]);
        break;
      case CGPath::Op::Curve:
        addCurveToPoint(e.v[0], e.v[1], e.v[2], e.v[3], e.v[4], e.v[5]);
        break;
      case CGPath::Op::Arc:
        addArc(e.v[0], e.v[1], e.v[2], e.v[3], e.v[4], e.v[5] != 0);
        break;
      case CGPath::Op::Close:
        cairo_close_path(cr_);
        break;
    }
  }
}
void CGContext::closePath() { cairo_close_path(cr_); }

// -- painting

void CGContext::useFillSource() {
  const CGColor& c = stack_.back().fill;
  cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
}

// Any mode but stroke fills. The fill comes first and keeps the path when a stroke follows, so the
// stroke lies on top; even-odd modes fill with the even-odd rule, the rest with winding.
void CGContext::drawPath(CGPathDrawingMode mode) {
  const bool fill = mode != kCGPathStroke;
  const bool stroke = mode == kCGPathStroke || mode == kCGPathFillStroke || mode == kCGPathEOFillStroke;
  if (fill) {
    cairo_set_fill_rule(cr_, (mode == kCGPathEOFill || mode == kCGPathEOFillStroke)
                                 ? CAIRO_FILL_RULE_EVEN_ODD
                                 : CAIRO_FILL_RULE_WINDING);
    useFillSource();
    if (stroke)
      cairo_fill_preserve(cr_);
    else
      cairo_fill(cr_);
  }
  if (stroke) {
    const CGColor& c = stack_.back().stroke;
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
    if (cairo_get_line_width(cr_) > 0) {
      cairo_stroke(cr_);
    } else {
      // Width 0 is the thinnest line the device shows: one pixel wide.
      cairo_save(cr_);
      // The identity matrix makes width 1 one device pixel, whatever the current transform.
      cairo_identity_matrix(cr_);
      cairo_set_line_width(cr_, 1);
      cairo_stroke(cr_);
      cairo_restore(cr_);
    }
  }
  didDraw();
}

void CGContext::fillPath() { drawPath(kCGPathFill); }
void CGContext::eoFillPath() { drawPath(kCGPathEOFill); }
void CGContext::strokePath() { drawPath(kCGPathStroke); }

// cairo_clip uses up the current path, so a clip leaves no path behind.
void CGContext::clip() {
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr_);
}
void CGContext::eoClip() {
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr_);
}
void CGContext::clipToRect(const CGRect& rect) {
  // The path being built is saved and put back, so a rectangle clip does not discard it.
  cairo_path_t* saved = cairo_copy_path(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, CGRectGetMinX(rect), CGRectGetMinY(rect), CGRectGetWidth(rect),
                  CGRectGetHeight(rect));
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr_);
  cairo_append_path(cr_, saved);
  cairo_path_destroy(saved);
}

void CGContext::fillRect(const CGRect& rect) {
  cairo_new_path(cr_);
  addRect(rect);
  fillPath();
}
void CGContext::strokeRect(const CGRect& rect) {
  cairo_new_path(cr_);
  addRect(rect);
  strokePath();
}
void CGContext::clearRect(const CGRect& rect) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, CGRectGetMinX(rect), CGRectGetMinY(rect), CGRectGetWidth(rect),
                  CGRectGetHeight(rect));
  // The clear operator zeroes every pixel inside, alpha included, whatever the fill colour; save
  // and restore put the operator back.
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr_);
  cairo_restore(cr_);
  didDraw();
}
void CGContext::fillEllipseInRect(const CGRect& rect) {
  cairo_new_path(cr_);
  addEllipseInRect(rect);
  fillPath();
}
void CGContext::strokeEllipseInRect(const CGRect& rect) {
  cairo_new_path(cr_);
  addEllipseInRect(rect);
  strokePath();
}
void CGContext::strokeLineSegments(const CGPoint* points, size_t count) {
  cairo_new_path(cr_);
  // Points are taken in pairs: five points draw segments 0–1 and 2–3, and the last point is
  // ignored.
  for (size_t i = 0; i + 1 < count; i += 2) {
    cairo_move_to(cr_, points[i].x, points[i].y);
    cairo_line_to(cr_, points[i + 1].x, points[i + 1].y);
  }
  strokePath();
}

void CGContext::drawImageWith(const CGRect& rect, const CGImage& image, bool flipped) {
  const double w = CGRectGetWidth(rect), h = CGRectGetHeight(rect);
  if (!(w > 0) || !(h > 0)) return;
  cairo_path_t* saved = cairo_copy_path(cr_);
  cairo_save(cr_);
  // Maps the image's pixel rectangle onto rect. Unflipped, rect (10, 20, 40, 30) and a 20 × 10
  // image give translate (10, 50) and scale (2, −3): pixel (0, 0) lands at (10, 50) and pixel (20,
  // 10) at (50, 20), so the image's first row goes to the rect's max y.
  if (flipped) {
    cairo_translate(cr_, CGRectGetMinX(rect), CGRectGetMinY(rect));
    cairo_scale(cr_, w / image.width(), h / image.height());
  } else {
    cairo_translate(cr_, CGRectGetMinX(rect), CGRectGetMaxY(rect));
    cairo_scale(cr_, w / image.width(), -h / image.height());
  }
  cairo_new_path(cr_);
  cairo_set_source_surface(cr_, image.surface(), 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr_);
  // Pad extension repeats the edge pixels, so filtering at the rectangle's border does not blend
  // in transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, stack_.back().filter ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_rectangle(cr_, 0, 0, image.width(), image.height());
  cairo_fill(cr_);
  cairo_restore(cr_);
  cairo_new_path(cr_);
  // The caller's path survives the draw, as with clipToRect.
  cairo_append_path(cr_, saved);
  cairo_path_destroy(saved);
  didDraw();
}

void CGContext::drawImage(const CGRect& rect, const CGImage& image) {
  drawImageWith(rect, image, false);
}
void CGContext::drawImageFlipped(const CGRect& rect, const CGImage& image) {
  drawImageWith(rect, image, true);
}

// ---- current context -----------------------------------------------------

void UIGraphicsPushContext(const CGContextRef& context) { t_contextStack.push_back(context); }

void UIGraphicsPopContext() {
  // A pop with nothing pushed is ignored.
  if (!t_contextStack.empty()) t_contextStack.pop_back();
}

CGContextRef UIGraphicsGetCurrentContext() {
  // Null when nothing is pushed on this thread.
  return t_contextStack.empty() ? nullptr : t_contextStack.back();
}
