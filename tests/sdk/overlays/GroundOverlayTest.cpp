// GroundOverlay on a real map view and map control with the real ground
// layer: the overlay owns the layer's presence and its records reach it.
#include "sdk/overlays/GroundOverlay.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/map/core/style/StyleData.h"
#include "engine/map/layers/GroundLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/UIImage.h"
#include "tests/sdk/map/MapViewFixture.h"

namespace {

using namespace mapview_test;

// w x h points of opaque red.
std::shared_ptr<UIImage> Red(int w, int h) {
  // Only bytes 0 and 3 of each pixel are written here, and the tests that use this picture read
  // only those two bytes.
  PixelImage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.at(x, y);
      px[0] = 255;
      px[3] = 255;
    }
  return UIImage::imageWithCGImage(CGImage::fromPixels(p), 1);
}

class GroundOverlayTest : public MapViewEnv {
 protected:
  void SetUp() override {
    MapViewEnv::SetUp();
    // Must run after the base SetUp. It registers the factory that lets the map control build a
    // layer named "ground" when an overlay asks for one.
    CVMapControl::SetLayerCreator(CVString(u"ground"), &CreateGroundLayer);
  }
  static CGroundLayer* Layer(const std::shared_ptr<MapView>& v) {
    // The index lookup comes first, so a missing layer gives nullptr without relying on what
    // FindLayer returns for an unknown name.
    if (Control(v)->GetLayerIndexByName(CVString(u"ground")) < 0) return nullptr;
    return dynamic_cast<CGroundLayer*>(Control(v)->FindLayer(CVString(u"ground")));
  }
};

TEST_F(GroundOverlayTest, TheOverlayHoldsTheGroundLayerAndItsRecordsReachIt) {
  auto view = ViewAt(18);
  // Constructing the overlay is what adds the ground layer to this view's control; the next line
  // expects it to exist.
  auto overlay = std::make_unique<GroundOverlay>(view);
  CGroundLayer* layer = Layer(view);
  ASSERT_NE(layer, nullptr);
  // The view stores the address of the layer's CBaseLayer part. The test therefore casts to the
  // base before converting, because the derived pointer's value could differ from it.
  EXPECT_EQ(view->groundlayerID(), reinterpret_cast<uint64_t>(static_cast<CBaseLayer*>(layer)));

  GroundData data;
  data.img = Red(10, 5);  // 20 x 10 pixels at scale 2
  data.ID = 3;
  data.alpha = 0.5f;
  data.level = 18;
  // The rectangle is 400 map units wide (12958400 - 12958000) and 200 high (4825200 - 4825000).
  data.leftbottomX = 12958000, data.leftbottomY = 4825000;
  data.rightTopX = 12958400, data.rightTopY = 4825200;
  ASSERT_TRUE(overlay->addGroundData(&data, true));
  ASSERT_EQ(layer->Records().size(), 1u);
  const tagGroundDrawParam& r = layer->Records()[0];
  EXPECT_EQ(r.id, 3);
  EXPECT_EQ(r.x, 12958000);
  // The record's x is the left edge, and distanceY is the height: 4825200 - 4825000 = 200.
  EXPECT_EQ(r.distanceY, 200);
  const tagImageRes* image = layer->ImageOf(3);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 20u);
  // The image is 20 pixels wide, so its texture width is rounded up to the next power of two, 32.
  EXPECT_EQ(image->texWidth, 32u);
  // Alpha 0.5 scales only the alpha byte and leaves colour straight, not premultiplied: 255 * 0.5
  // = 127.5 is stored as 127.
  EXPECT_EQ(image->pixels[0], 255);  // straight colour
  EXPECT_EQ(image->pixels[3], 127);  // half of opaque
  EXPECT_TRUE(Control(view)->IsLayerShown(layer));
  // The data thread's next pass publishes the record to drawing.
  EXPECT_TRUE(PumpUntil([&] {
    // Each try draws once so the data thread can swap its buffer in. It then checks whether buffer
    // 0 holds the single record.
    Control(view)->Draw();
    auto* drawn = static_cast<CGroundData*>(layer->DataControl().GetBufferData(0));
    return drawn && drawn->m_records.size() == 1;
  }));

  data.alpha = 1;
  ASSERT_TRUE(overlay->updateGroundData(&data));
  // Updating with alpha 1 rebuilds the image of record 3, so its alpha byte goes back to 255.
  EXPECT_EQ(layer->ImageOf(3)->pixels[3], 255);
  EXPECT_TRUE(overlay->removeGroundData(3));
  EXPECT_TRUE(layer->Records().empty());

  // Destroying the overlay takes the layer off the control and clears the view's ground layer id.
  overlay.reset();
  EXPECT_EQ(Control(view)->GetLayerIndexByName(CVString(u"ground")), -1);
  EXPECT_EQ(view->groundlayerID(), 0u);
}

TEST_F(GroundOverlayTest, AnOverlayWhoseMapViewIsGoneForwardsNothing) {
  // An empty view pointer, so every call below must report false. The data is left default because
  // it is never read.
  GroundOverlay overlay{std::shared_ptr<MapView>()};
  GroundData data;
  EXPECT_FALSE(overlay.addGroundData(&data, true));
  EXPECT_FALSE(overlay.updateGroundData(&data));
  EXPECT_FALSE(overlay.removeGroundData(1));
}

}  // namespace
