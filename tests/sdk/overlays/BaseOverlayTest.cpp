// The overlay base on a real engine host: hidden until shown, its two focus
// pairs over one field, and weak links to host and delegate.
#include "sdk/overlays/BaseOverlay.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/sdk/map/MapViewFixture.h"

namespace {

using namespace mapview_test;

class Counting : public BaseOverlay {
 public:
  using BaseOverlay::BaseOverlay;
  void draw() override { ++draws; }
  int draws = 0;
};

class BaseOverlayTest : public MapViewEnv {};

TEST_F(BaseOverlayTest, ANewOverlayIsHiddenUntilShown) {
  auto view = NewView();
  auto overlay = std::make_shared<Counting>(view);
  EXPECT_FALSE(overlay->isShow());
  EXPECT_EQ(overlay->mapView(), view);
  ASSERT_TRUE(view->addOverLay(overlay));
  view->controller()->setDrawFlag(0);
  manager()->drawStart();
  Pump(0.1);
  EXPECT_EQ(overlay->draws, 0);
  overlay->show(true);
  Pump(0.1);
  EXPECT_GE(overlay->draws, 5);
  overlay->show(false);
  const int drawn = overlay->draws;
  Pump(0.1);
  EXPECT_EQ(overlay->draws, drawn);
  EXPECT_TRUE(view->removeOverLay(overlay));
}

TEST_F(BaseOverlayTest, FocusPairsShareOneField) {
  BaseOverlay overlay;
  EXPECT_EQ(overlay.focusIndex(), 0);
  overlay.setFocus(3);
  EXPECT_EQ(overlay.focusIndex(), 3);
  overlay.setFocusIndex(5);
  EXPECT_EQ(overlay.getFocus(), 5);
}

TEST_F(BaseOverlayTest, HostAndDelegateLinksAreWeak) {
  auto overlay = std::make_shared<BaseOverlay>();
  EXPECT_EQ(overlay->mapView(), nullptr);
  EXPECT_EQ(overlay->delegate(), nullptr);
  {
    auto host = MapView::create(CGRectMake(0, 0, 160, 120));
    window->addSubview(host);
    overlay->setMapView(host);
    host->addOverLay(overlay);
    EXPECT_EQ(overlay->mapView(), host);
    host->removeFromSuperview();
    host->deleteMapView();
    // The control's end waits for the data thread in steps of the clock.
    clock.SetAutoAdvance(true);
  }
  EXPECT_EQ(overlay->mapView(), nullptr);

  auto delegate = std::make_shared<BaseOverlayDelegate>();
  overlay->setDelegate(delegate);
  EXPECT_EQ(overlay->delegate(), delegate);
  delegate.reset();
  EXPECT_EQ(overlay->delegate(), nullptr);
  overlay->updateLayer();  // nothing in the base
}

}  // namespace
