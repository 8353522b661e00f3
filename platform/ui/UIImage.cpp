/*
 * Loads images from files or memory, picks the scale variant of a file name that suits a screen
 * scale, draws images with stretchable caps, and keeps a per-thread stack of image contexts.
 * imageNamed and imageWithContentsOfFile both end in resolve, which builds candidate file names
 * and hands the first existing one to load for decoding. The bundle folder and screen scale are
 * process-wide settings behind one mutex. The context stack is thread-local, so Begin, GetImage
 * and End must pair up on the same thread, with nested contexts ended in reverse order.
 */
#include "platform/ui/UIImage.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sys/stat.h>

#include "platform/graphics/ImageCodec.h"

namespace {

// Guards g_bundlePath and g_screenScale; each getter copies the value out under the lock.
std::mutex g_configMutex;
std::string g_bundlePath = ".";
double g_screenScale = 1;

// Contexts opened by UIGraphicsBeginImageContextWithOptions on this thread, innermost last;
// entries may be null.
thread_local std::vector<CGContextRef> t_imageContexts;

// Only regular files count, so a folder named like an image file is never picked; a failed stat
// counts as no file.
bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "dir/pin@2x.png" -> scale 2.
double scaleInName(const std::string& base) {
  // base has already lost its extension, so "pin@2x" matches here; any other name means scale 1.
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "@2x") == 0) return 2;
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "@3x") == 0) return 3;
  return 1;
}

// A file that exists but fails to decode or convert gives null, and resolve returns that null
// without trying further candidates.
std::shared_ptr<UIImage> load(const std::string& file, double scale) {
  std::optional<PixelImage> pixels = ReadImageFile(file);
  if (!pixels) return nullptr;
  CGImageRef image = CGImage::fromPixels(*pixels);
  if (!image) return nullptr;
  return std::make_shared<UIImage>(image, scale, file);
}

// Tries base + suffix + "." + ext for the suffixes the screen scale prefers.
std::shared_ptr<UIImage> resolve(const std::string& path, double screenScale) {
  std::string base = path, ext;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  std::vector<std::string> exts;
  // Only a dot after the last slash starts an extension, so "v1.2/pin" has none and gets the
  // default list.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    base = path.substr(0, dot);
    exts.push_back(path.substr(dot + 1));
  } else {
    exts = {"png", "jpg", "jpeg"};
  }
  // A name that already says @2x or @3x is taken only as written, in each extension, at that
  // scale; no other variant is tried.
  const double named = scaleInName(base);
  if (named > 1) {
    for (const std::string& e : exts)
      if (isFile(base + "." + e)) return load(base + "." + e, named);
    return nullptr;
  }
  std::vector<std::pair<std::string, double>> variants;
  if (screenScale > 2.5) variants.push_back({"@3x", 3});
  if (screenScale > 1.5) variants.push_back({"@2x", 2});
  variants.push_back({"", 1});
  if (screenScale <= 1.5) variants.push_back({"@2x", 2});
  for (const auto& v : variants)
    for (const std::string& e : exts) {
      const std::string file = base + v.first + "." + e;
      if (isFile(file)) return load(file, v.second);
    }
  return nullptr;
}

}  // namespace

void UIImage::setMainBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_bundlePath = path;
}
std::string UIImage::mainBundlePath() {
  std::lock_guard<std::mutex> lock(g_configMutex);
  return g_bundlePath;
}
void UIImage::setScreenScale(double scale) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  // Zero, negative and NaN scales fall back to 1.
  g_screenScale = scale > 0 ? scale : 1;
}
double UIImage::screenScale() {
  std::lock_guard<std::mutex> lock(g_configMutex);
  return g_screenScale;
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  return imageNamed(name, mainBundlePath(), screenScale());
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name, const std::string& bundlePath,
                                             double screenScale) {
  if (name.empty()) return nullptr;
  // An empty bundle path means the current directory; a slash is added only when missing.
  std::string dir = bundlePath.empty() ? "." : bundlePath;
  if (dir.back() != '/') dir += '/';
  return resolve(dir + name, screenScale);
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
  return imageWithContentsOfFile(path, screenScale());
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path, double screenScale) {
  // A path goes through the same variant search as a name, so at scale 2 it may open the @2x file
  // next to it.
  if (path.empty()) return nullptr;
  return resolve(path, screenScale);
}

// Images from memory carry no file path; the constructor turns a scale that is not positive into
// 1.
std::shared_ptr<UIImage> UIImage::imageWithData(const std::vector<uint8_t>& data, double scale) {
  std::optional<PixelImage> pixels = DecodeImage(data.data(), data.size());
  if (!pixels) return nullptr;
  CGImageRef image = CGImage::fromPixels(*pixels);
  return image ? std::make_shared<UIImage>(image, scale, std::string()) : nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithCGImage(const CGImageRef& image, double scale) {
  return image ? std::make_shared<UIImage>(image, scale, std::string()) : nullptr;
}

CGSize UIImage::size() const {
  // Points are pixels over scale: a 60 by 40 pixel image at scale 2 is 30 by 20 points.
  return CGSize{image_->width() / scale_, image_->height() / scale_};
}

std::shared_ptr<UIImage> UIImage::stretchableImageWithLeftCapWidth(int leftCapWidth,
                                                                   int topCapHeight) const {
  auto out = std::make_shared<UIImage>(image_, scale_, path_);
  // The copy shares the pixel image. For a 30-point-wide image a left cap of 29 is kept and 30
  // becomes 0, since at least one column must be left to stretch.
  const CGSize s = size();
  // Caps that leave no stretchable column or row are ignored.
  out->leftCap_ = leftCapWidth > 0 && leftCapWidth + 1 <= int(s.width) ? leftCapWidth : 0;
  out->topCap_ = topCapHeight > 0 && topCapHeight + 1 <= int(s.height) ? topCapHeight : 0;
  return out;
}

void UIImage::drawAtPoint(CGPoint point) const { drawInRect(CGRect{point, size()}); }

void UIImage::drawInRect(const CGRect& rect) const {
  CGContextRef ctx = UIGraphicsGetCurrentContext();
  if (!ctx) return;
  // Without caps the whole image is scaled into rect.
  if (leftCap_ == 0 && topCap_ == 0) {
    ctx->drawImageFlipped(rect, *image_);
    return;
  }
  // Nine parts: caps keep their size, the middle column and row stretch.
  struct Span {
    double src0, src1;  // pixels
    double dst0, dst1;  // points
  };
  // Splits one direction into source pixel and destination point ranges: the start cap, the one
  // column or row just after it, stretched, and the end cap holding the rest of the image.
  auto spans = [&](int cap, double imagePoints, int pixels, double at, double length) {
    std::vector<Span> out;
    if (cap == 0) {
      out.push_back({0, double(pixels), at, at + length});
      return out;
    }
    const double endCap = imagePoints - cap - 1;
    double shrink = 1;
    // When the rect is shorter than both caps together, both shrink by the same factor and the
    // middle gets zero length. A 30-point image at scale 2 with cap 10 has end cap 19; into 100
    // points, source pixels 0-20, 20-22 and 22-60 go to 0-10, 10-81 and 81-100; into 20 points the
    // caps become about 6.9 and 13.1 and the middle vanishes.
    if (cap + endCap > length && cap + endCap > 0) shrink = length / (cap + endCap);
    const double a = cap * shrink, b = endCap * shrink;
    out.push_back({0, cap * scale_, at, at + a});
    out.push_back({cap * scale_, (cap + 1) * scale_, at + a, at + length - b});
    out.push_back({(cap + 1) * scale_, double(pixels), at + length - b, at + length});
    return out;
  };
  const CGSize s = size();
  const std::vector<Span> cols =
      spans(leftCap_, s.width, image_->width(), CGRectGetMinX(rect), CGRectGetWidth(rect));
  const std::vector<Span> rows =
      spans(topCap_, s.height, image_->height(), CGRectGetMinY(rect), CGRectGetHeight(rect));
  for (const Span& r : rows)
    for (const Span& c : cols) {
      // Zero-length parts, such as a collapsed middle, are skipped; source edges are rounded to
      // whole pixels before cropping.
      if (c.dst1 - c.dst0 <= 0 || r.dst1 - r.dst0 <= 0) continue;
      const int sx = int(std::lround(c.src0)), sy = int(std::lround(r.src0));
      const int sw = int(std::lround(c.src1)) - sx, sh = int(std::lround(r.src1)) - sy;
      CGImageRef part = image_->cropped(sx, sy, sw, sh);
      if (part)
        ctx->drawImageFlipped(CGRectMake(c.dst0, r.dst0, c.dst1 - c.dst0, r.dst1 - r.dst0), *part);
    }
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
  // Any scale not above zero, NaN included, means the current screen scale.
  if (!(scale > 0)) scale = UIImage::screenScale();
  CGContextRef ctx = CGContext::createForImage(size, opaque, scale);
  // A context that cannot be made still takes a place, so that End stays
  // balanced; drawing then goes nowhere.
  t_imageContexts.push_back(ctx);
  // Made current so drawing calls reach it; End pops it again.
  UIGraphicsPushContext(ctx);
}

// Always at scale 1, not the screen scale.
void UIGraphicsBeginImageContext(CGSize size) { UIGraphicsBeginImageContextWithOptions(size, false, 1); }

std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
  // Reads the innermost context without ending it; null when none is open or it could not be made.
  if (t_imageContexts.empty() || !t_imageContexts.back()) return nullptr;
  const CGContextRef& ctx = t_imageContexts.back();
  return UIImage::imageWithCGImage(ctx->makeImage(), ctx->scale());
}

void UIGraphicsEndImageContext() {
  // An End without a matching Begin does nothing.
  if (t_imageContexts.empty()) return;
  t_imageContexts.pop_back();
  UIGraphicsPopContext();
}
