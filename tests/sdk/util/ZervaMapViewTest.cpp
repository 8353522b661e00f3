#include "sdk/util/ZervaMapView.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A 2 x 2 image: red top row, blue bottom row.
CGImageRef RedOverBlue() {
  CGContextRef c = CGContext::createForImage(CGSizeMake(2, 2), true, 1);
  c->setRGBFillColor(1, 0, 0, 1);
  c->fillRect(CGRectMake(0, 0, 2, 1));
  c->setRGBFillColor(0, 0, 1, 1);
  c->fillRect(CGRectMake(0, 1, 2, 1));
  return c->makeImage();
}

// Red and blue of the pixel at (x, y) of a top-left context.
std::pair<int, int> RedBlue(CGContext& c, int x, int y) {
  const auto* p = static_cast<const uint8_t*>(c.data()) + y * c.bytesPerRow() + x * 4;
  return {p[2], p[0]};
}

}  // namespace

TEST(ZervaMapViewTest, DrawsItsImageUpright) {
  ZervaMapView view(CGRectMake(10, 20, 2, 2));
  EXPECT_FALSE(view.needsDisplay());
  CGImageRef image = RedOverBlue();
  view.setMapImage(image);
  EXPECT_TRUE(view.needsDisplay());
  EXPECT_EQ(view.getMapImage(), image);

  CGContextRef target = CGContext::createForImage(CGSizeMake(2, 2), true, 1);
  UIGraphicsPushContext(target);
  view.drawRect(view.bounds());
  UIGraphicsPopContext();
  EXPECT_FALSE(view.needsDisplay());
  EXPECT_EQ(RedBlue(*target, 0, 0), std::make_pair(255, 0));
  EXPECT_EQ(RedBlue(*target, 1, 1), std::make_pair(0, 255));

  // The same image again still asks for a redraw.
  view.setMapImage(image);
  EXPECT_TRUE(view.needsDisplay());
  // Without a context nothing is drawn and nothing fails.
  view.drawRect(view.bounds());
}
