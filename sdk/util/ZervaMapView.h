#pragma once
// A plain view that shows one map image. The platform has no view tree yet,
// so this holds the view's frame and drawing itself; drawRect is what the
// view tree calls with the view's context current.
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"

class ZervaMapView {
 public:
  explicit ZervaMapView(CGRect frame) : frame_(frame) {}

  // Keeps image (a new one replaces the held one) and marks the view for
  // redrawing in every case.
  void setMapImage(CGImageRef image);
  const CGImageRef& getMapImage() const { return image_; }

  // Draws into the current context (nothing when there is none).
  void drawRect(CGRect rect);
  // Flips the context vertically and draws the held image over the bounds.
  void drawInContext(CGContext& context);

  CGRect bounds() const { return CGRectMake(0, 0, frame_.size.width, frame_.size.height); }
  bool needsDisplay() const { return needsDisplay_; }

 private:
  CGRect frame_;
  CGImageRef image_;
  bool needsDisplay_ = false;
};
