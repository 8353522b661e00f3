/*
 * Keeps one map image and draws it stretched over the view's bounds in a vertically flipped
 * context; each set marks the view for redrawing, and drawRect clears the mark.
 */
#include "sdk/util/ZervaMapView.h"

void ZervaMapView::setMapImage(CGImageRef image) {
  if (image != image_) image_ = std::move(image);
  needsDisplay_ = true;
}

void ZervaMapView::drawRect(CGRect /*rect*/) {
  if (CGContextRef context = UIGraphicsGetCurrentContext()) drawInContext(*context);
  // Cleared even when no context was current and nothing was drawn.
  needsDisplay_ = false;
}

void ZervaMapView::drawInContext(CGContext& context) {
  const CGRect b = bounds();
  context.translateCTM(0, b.size.height);
  context.scaleCTM(1, -1);
  if (image_) context.drawImage(CGRectMake(0, 0, b.size.width, b.size.height), *image_);
}
