// The map in the SDL window (under a virtual X display, see CMakeLists.txt):
// the mouse is one finger and drags the map; with Alt it is two fingers that
// pinch it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "platform/ui/ScreenHost.h"
#include "tests/sdk/map/MapViewFixture.h"
#include "tests/support/SdlMouse.h"

// SDL's video start-up leaves a message-bus connection buffer behind that the
// library frees only at process exit; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace mapview_test;

class MapWindowTest : public MapViewEnv {
 protected:
  // A mouse drag in steps of one frame each, in window pixels (points times
  // the scale 2).
  void drag(ScreenHost& host, int x0, int y0, int x1, int y1, bool alt) {
    if (alt) SDL_SetModState(KMOD_LALT);
    zerva_test::PushMouse(SDL_MOUSEBUTTONDOWN, x0, y0);
    host.pollEvents();
    SDL_SetModState(KMOD_NONE);
    for (int i = 1; i <= 20; ++i) {
      host.advance(1.0 / 60);
      zerva_test::PushMouse(SDL_MOUSEMOTION, x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20);
      host.pollEvents();
    }
    zerva_test::PushMouse(SDL_MOUSEBUTTONUP, x1, y1);
    host.pollEvents();
    host.advance(0.5);
  }
};

TEST_F(MapWindowTest, MousePinchesAndDragsTheMap) {
  ScreenHost::Options options;
  options.window = true;
  options.points = CGSizeMake(160, 120);
  options.scale = 2;
  std::string error;
  auto host = ScreenHost::create(options, &error);
  if (!host) GTEST_SKIP() << error;
  auto view = MapView::create(CGRectMake(0, 0, 160, 120));
  host->window().addSubview(view);
  views.push_back(view);
  view->setMaxZoomLevel(19);
  SetStatus(view, 12, ZMPoint{12958162.0, 4825907.0});
  host->pollEvents();  // whatever the window system sent first

  // Alt-drag away from the centre (80, 60): fingers at (100, 80) and (60, 40)
  // move to (120, 100) and (40, 20), twice as far apart.
  drag(*host, 200, 160, 240, 200, true);
  EXPECT_NEAR(view->getMapStatus().fLevel, 13, 0.1);

  Control(view)->Draw();
  const ZMPoint under = view->scrPtToGeoPoint(CGPointMake(40, 60));
  drag(*host, 80, 120, 200, 140, false);  // (40, 60) to (100, 70), slowly
  Control(view)->Draw();
  const ZMPoint now = view->scrPtToGeoPoint(CGPointMake(100, 70));
  EXPECT_NEAR(now.x, under.x, 40);
  EXPECT_NEAR(now.y, under.y, 40);
  view->removeFromSuperview();
}

}  // namespace
