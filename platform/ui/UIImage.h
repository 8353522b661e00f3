#pragma once
// Images as the app and the map view use them: loaded by name from a bundle
// folder or by path, in points at a scale (a "@2x" file at scale 2), with
// stretchable caps; and image drawing contexts.
//
// Name lookup at screen scale 2 takes "pin@2x.png" before "pin.png"; at
// scale 1 the other way round. A name without an extension means PNG, then
// JPEG.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"

class UIImage {
 public:
  // The folder imageNamed() looks in and the scale it looks for. Defaults:
  // "." and 1; the app sets them from its settings at start.
  static void setMainBundlePath(const std::string& path);
  static std::string mainBundlePath();
  static void setScreenScale(double scale);
  static double screenScale();

  // Null when no file fits or the file cannot be decoded.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  static std::shared_ptr<UIImage> imageNamed(const std::string& name, const std::string& bundlePath,
                                             double screenScale);
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path, double screenScale);
  static std::shared_ptr<UIImage> imageWithData(const std::vector<uint8_t>& data, double scale = 1);
  static std::shared_ptr<UIImage> imageWithCGImage(const CGImageRef& image, double scale = 1);

  CGSize size() const;  // points
  double scale() const { return scale_; }
  int pixelWidth() const { return image_->width(); }
  int pixelHeight() const { return image_->height(); }
  const CGImageRef& CGImage() const { return image_; }
  // The file the image came from; empty for images made in memory.
  const std::string& filePath() const { return path_; }

  // Caps in points. The column after the left cap and the row after the top
  // cap stretch; a cap of 0 leaves that direction scaling as a whole.
  std::shared_ptr<UIImage> stretchableImageWithLeftCapWidth(int leftCapWidth, int topCapHeight) const;
  int leftCapWidth() const { return leftCap_; }
  int topCapHeight() const { return topCap_; }

  // Into the current context (top-left origin), upright, caps kept.
  void drawInRect(const CGRect& rect) const;
  void drawAtPoint(CGPoint point) const;

  UIImage(CGImageRef image, double scale, std::string path)
      : image_(std::move(image)), scale_(scale > 0 ? scale : 1), path_(std::move(path)) {}

 private:
  CGImageRef image_;
  double scale_;
  std::string path_;
  int leftCap_ = 0;
  int topCap_ = 0;
};
using UIImageRef = std::shared_ptr<UIImage>;

// Image contexts: a context of the size in points at the scale (0: the
// screen scale), top-left origin, made current until ended.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
void UIGraphicsBeginImageContext(CGSize size);
std::shared_ptr<UIImage> UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();
