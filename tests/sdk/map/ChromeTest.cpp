// The scale bar, the compass and the map view's snapshot on a real engine
// host (stand-in layers, headless GL, test clock).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/gl/GLES.h"
#include "platform/graphics/Text.h"
#include "platform/ui/UIImage.h"
#include "sdk/map/BaseMapScaleView.h"
#include "sdk/map/CompassView.h"
#include "sdk/map/ZMKMapView.h"
#include "tests/sdk/map/MapViewFixture.h"
#include "tests/support/GLRecorder.h"

using namespace mapview_test;

namespace {

// Converts latitude and longitude to Mercator metres. The converter takes longitude first, so the
// arguments are swapped here, and the result is repacked as a ZMPoint.
ZMPoint At(double lat, double lon) {
  const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({lon, lat});
  return ZMPoint{m.x, m.y};
}

// Reads the sixteen matrix entries as one run of doubles starting at m11. Two transforms match
// when every entry is within 1e-9, so rotations built from M_PI compare equal despite rounding.
bool SameTransform(const CATransform3D& a, const CATransform3D& b) {
  const double* x = &a.m11;
  const double* y = &b.m11;
  for (int i = 0; i < 16; ++i)
    if (std::fabs(x[i] - y[i]) > 1e-9) return false;
  return true;
}

// Builds engine-hosted map views. A text measurer with a fixed advance makes every width that
// depends on the scale text predictable.
class ChromeTest : public MapViewEnv {
 protected:
  void SetUp() override {
    MapViewEnv::SetUp();
    SetTextMeasurer(std::make_shared<FixedAdvanceTextMeasurer>(1.0));
  }
  void TearDown() override {
    SetTextMeasurer(nullptr);
    // Releases the map views while the base environment still exists, so they are torn down before
    // the window and engine go.
    mapViews.clear();
    MapViewEnv::TearDown();
  }
  // Adds the view to the fixture window and keeps a reference in mapViews, so it stays alive until
  // the test clears that list.
  std::shared_ptr<ZMKMapView> NewMapView(CGRect frame) {
    auto v = ZMKMapView::create(frame);
    window->addSubview(v);
    mapViews.push_back(v);
    return v;
  }
  // Reads the status, changes only rotation and overlook, and writes it back, so the level and
  // centre stay as the fixture set them.
  static void SetRotation(const std::shared_ptr<MapView>& v, double rotation, double overlook) {
    ZMMapStatus s = v->getMapStatus();
    s.fRotation = rotation;
    s.fOverlooking = overlook;
    v->setMapStatus(s);
  }
  std::vector<std::shared_ptr<ZMKMapView>> mapViews;
};

// ---- scale bar ----

TEST_F(ChromeTest, ScaleStepFollowsLevelAndStopsAtTheLastStep) {
  // The bar is the step's distance divided by metres per point. At 7.5 m/pt, 500 m takes 66.7 pt,
  // which fits in 160 pt. At 3 m/pt it would take 167 pt, so the next step, 200 m, is used at 66.7
  // pt. Step 19 is 20 m, so at 0.1 m/pt the bar stays at 200 pt even though that is over 160. At
  // 50000 m/pt, step 3 gives a 40 pt bar.
  struct Case {
    double level, metresPerPoint;
    int step;
    double bar;
  } cases[] = {
      {15.7, 7.5, 15, 500 / 7.5},  // 500 m fits in 160 pt
      {15.7, 3.0, 16, 200 / 3.0},  // 500 m would take 167 pt
      {19.0, 0.1, 19, 200},        // nothing after 20 m
      {3.2, 50000, 3, 40},
  };
  for (const Case& c : cases) {
    double bar = 0;
    EXPECT_EQ(BaseMapScaleView::chooseScale(c.level, c.metresPerPoint, &bar), c.step) << c.level;
    EXPECT_NEAR(bar, c.bar, 1e-9) << c.level;
  }
  // Steps outside the table give empty text, and step 0 gives a distance of 0.
  EXPECT_EQ(BaseMapScaleView::getScaleText(15), "500米");
  EXPECT_EQ(BaseMapScaleView::getScaleText(1), "10000公里");
  EXPECT_EQ(BaseMapScaleView::getScaleText(20), "");
  EXPECT_EQ(BaseMapScaleView::getScaleDistance(0), 0);
}

TEST_F(ChromeTest, ScaleBarMeasuresTheMapCentre) {
  auto host = ViewAt(15.7);
  auto bar = BaseMapScaleView::create(CGRectMake(5, 60, 50, 20), host);
  double m = 0;
  bar->GetScaleData(&m);
  ASSERT_GT(m, 0);
  // Guarantees that the 500 m step fits, so the text and the width checked below follow from m.
  ASSERT_LE(500 / m, 160);
  EXPECT_EQ(bar->scaleText(), "500米");
  EXPECT_NEAR(bar->frame().size.width, 500 / m, 1e-6);
  EXPECT_EQ(bar->frame().origin, CGPointMake(5, 60));
  EXPECT_EQ(bar->scaleFrame(), bar->frame());
  EXPECT_FALSE(bar->isHidden());

  // Far north the same level shows more of the world: the next step.
  SetStatus(host, 15.7 + 5e-7, At(73, 116.4));
  // The level moves by 5e-7, which is below 1e-6, and the bar is wider than 50 pt. The scale is
  // kept even though the centre moved far north.
  bar->updateScale();
  EXPECT_EQ(bar->scaleText(), "500米") << "a change below 1e-6 on a bar wider than 50 pt keeps it";
  // A pure pan keeps the bar; the level must move.
  SetStatus(host, 15.7001, At(73, 116.4));
  // Lets the engine draw again, so frames pumped through the overlay refresh the bar without an
  // explicit updateScale.
  host->controller()->setDrawFlag(0);
  manager()->drawStart();
  Pump(0.05);  // the frames update it through the overlay
  bar->GetScaleData(&m);
  // At 73 degrees the same level gives fewer metres per point, so 500 m no longer fits in 160 pt
  // and the bar drops to the 200 m step.
  ASSERT_GT(500 / m, 160);
  EXPECT_EQ(bar->scaleText(), "200米");
  EXPECT_NEAR(bar->frame().size.width, 200 / m, 1e-6);
}

// A bar no wider than 50 pt is recomputed on each update even at the same level. Moving the centre
// to 60 degrees changes its width by more than 1 pt.
TEST_F(ChromeTest, NarrowBarIsRecomputedEveryFrame) {
  auto host = ViewAt(15.0);
  auto bar = BaseMapScaleView::create(CGRectMake(5, 60, 50, 20), host);
  ASSERT_LE(bar->frame().size.width, 50);
  const double before = bar->frame().size.width;
  SetStatus(host, 15.0, At(60, 116.4));
  bar->updateScale();
  EXPECT_GT(std::fabs(bar->frame().size.width - before), 1) << "same level, recomputed";
}

TEST_F(ChromeTest, TextWiderThanTheBarWidensTheView) {
  SetTextMeasurer(std::make_shared<FixedAdvanceTextMeasurer>(3.0));  // 27 pt a character
  auto host = ViewAt(15.7);
  auto bar = BaseMapScaleView::create(CGRectMake(5, 60, 50, 20), host);
  EXPECT_EQ(bar->scaleText(), "500米");
  // "500米" counts as four characters at 27 pt each, so 108 pt. That is wider than the bar, so both
  // the view and its scale frame widen to the text.
  EXPECT_DOUBLE_EQ(bar->frame().size.width, 4 * 27);
  EXPECT_DOUBLE_EQ(bar->scaleFrame().size.width, 4 * 27);
}

TEST_F(ChromeTest, UnprojectableCentreKeepsTheBar) {
  // A host of no size projects nothing.
  auto host = NewView();
  // A zero-sized host cannot project its centre, so GetScaleData yields no positive scale.
  host->setFrame(CGRectMake(0, 0, 0, 0));
  auto bar = BaseMapScaleView::create(CGRectMake(5, 60, 50, 20), host);
  double m = 1;
  bar->GetScaleData(&m);
  ASSERT_LE(m, 0);
  // With no usable scale, the bar keeps the frame it was created with and shows no text.
  EXPECT_EQ(bar->frame(), CGRectMake(5, 60, 50, 20));
  EXPECT_EQ(bar->scaleText(), "");
}

TEST_F(ChromeTest, OverlayLeavesTheHostWithTheView) {
  auto host = ViewAt(15.7);
  auto bar = BaseMapScaleView::create(CGRectMake(5, 60, 50, 20), host);
  std::shared_ptr<BaseOverlay> overlay = bar->scaleOverlay();
  EXPECT_TRUE(overlay->isShow());
  bar->setMapScaleShow(false);
  EXPECT_FALSE(overlay->isShow());
  bar.reset();
  // Destroying the bar removes its overlay from the host, so a second removal finds nothing and
  // returns false.
  EXPECT_FALSE(host->removeOverLay(overlay)) << "already taken out";
}

// ---- compass ----

TEST_F(ChromeTest, NeedleTurnsAgainstTheMapAndLeansWithItsOverlook) {
  auto host = ViewAt(12);
  auto compass = CompassOverlay::create(host);
  std::shared_ptr<CompassView> view = compass->compass();
  // The compass is placed in the host's tap-detecting view at 10,10 with the 39 pt icon size. It
  // starts transparent and takes no touches.
  EXPECT_EQ(view->superview(), host->tapDectectView().get());
  EXPECT_EQ(view->frame(), CGRectMake(10, 10, 39, 39));
  EXPECT_EQ(view->needle()->center(), CGPointMake(19.5, 19.5));
  EXPECT_EQ(view->needle()->layer().opacity(), 0);
  EXPECT_FALSE(view->isUserInteractionEnabled());

  // The needle turns against the map: a rotation of 90 degrees gives -π/2 about z. An overlook of
  // -30 tilts it π/6 about x, and together the z turn is applied first, then the x tilt. The dial
  // never transforms.
  struct Case {
    double rotation, overlook;
    CATransform3D needle;
  } cases[] = {
      {90, 0, CATransform3DMakeRotation(-M_PI / 2, 0, 0, 1)},
      {0, -30, CATransform3DMakeRotation(M_PI / 6, 1, 0, 0)},
      {90, -30, CATransform3DRotate(CATransform3DMakeRotation(-M_PI / 2, 0, 0, 1), M_PI / 6, 1, 0, 0)},
  };
  for (const Case& c : cases) {
    SetRotation(host, c.rotation, c.overlook);
    compass->draw();
    EXPECT_TRUE(SameTransform(view->needle()->layer().transform(), c.needle)) << c.rotation << " " << c.overlook;
    EXPECT_TRUE(SameTransform(view->dial()->layer().transform(), CATransform3DIdentity));
    EXPECT_EQ(view->needle()->layer().opacity(), 1);
    EXPECT_EQ(view->dial()->layer().opacity(), 1);
    EXPECT_TRUE(view->isUserInteractionEnabled());
  }
}

TEST_F(ChromeTest, BackToFlatFadesOutOnceOverOneSecond) {
  auto host = ViewAt(12);
  auto compass = CompassOverlay::create(host);
  compass->showCompassView(true);
  host->addOverLay(compass);
  std::shared_ptr<CompassView> view = compass->compass();
  // Turning the map and then flattening it is what starts the fade. The transform snaps to
  // identity at once, while the opacity fades out over one second.
  SetRotation(host, 45, 0);
  compass->draw();
  SetRotation(host, 0, 0);
  compass->draw();
  CAAnimationRef fade = view->needle()->layer().animationForKey("opacity");
  ASSERT_NE(fade, nullptr);
  EXPECT_DOUBLE_EQ(fade->duration(), 1.0);
  EXPECT_TRUE(SameTransform(view->needle()->layer().transform(), CATransform3DIdentity));
  EXPECT_TRUE(view->isUserInteractionEnabled()) << "until the fade ends";
  // Halfway through the fade, both layers' on-screen opacity is near 0.5.
  Pump(0.5);
  EXPECT_NEAR(view->needle()->layer().presentation().opacity, 0.5, 0.2);
  EXPECT_NEAR(view->dial()->layer().presentation().opacity, 0.5, 0.2);
  // After 1.2 s in total, the fade is finished and removed. The compass is invisible and stops
  // taking touches.
  Pump(0.7);
  EXPECT_EQ(view->needle()->layer().animationForKey("opacity"), nullptr);
  EXPECT_EQ(view->needle()->layer().presentation().opacity, 0);
  EXPECT_FALSE(view->isUserInteractionEnabled());
  // Further draws while flat must not start the fade again.
  compass->draw();
  compass->draw();
  EXPECT_EQ(view->needle()->layer().animationForKey("opacity"), nullptr) << "no second fade";
}

TEST_F(ChromeTest, TapOnTheVisibleCompassFlattensTheMapAndTellsEveryMapView) {
  auto host = ViewAt(12);
  auto compass = CompassOverlay::create(host);
  compass->showCompassView(true);
  std::shared_ptr<CompassView> view = compass->compass();
  int told = 0;
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  // The observer is keyed by &told, so it can be removed at the end from the shared default
  // centre. The compass posts the notification with no object.
  center->addObserver(&told, [&](const Notification& n) {
    EXPECT_FALSE(n.object.has_value());
    ++told;
  }, ZMKNotificationClickCompass);
  const CGPoint inCompass = CGPointMake(25, 25);  // in the host

  // Flat: the compass takes no touches.
  compass->draw();
  // A flat map keeps the compass invisible, so the hit test passes through it.
  EXPECT_NE(host->hitTest(inCompass, nullptr), view.get());

  SetRotation(host, 90, -20);
  compass->draw();
  UIView* hit = host->hitTest(inCompass, nullptr);
  ASSERT_EQ(hit, view.get());
  hit->touchesBegan(UITouchSet(), UIEvent());
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(host->animationIsRunning());
  // Draws the control on each pumped step until the flattening animation stops, then expects
  // rotation and overlook at zero.
  EXPECT_TRUE(PumpUntil([&] {
    Control(host)->Draw();
    return !host->animationIsRunning();
  }));
  EXPECT_NEAR(host->getMapStatus().fRotation, 0, 1e-6);
  EXPECT_NEAR(host->getMapStatus().fOverlooking, 0, 1e-6);
  center->removeObserver(&told);
}

TEST_F(ChromeTest, CompassPositionMovesWithoutResizing) {
  auto host = ViewAt(12);
  auto compass = CompassOverlay::create(host);
  compass->setCompassPosition(CGPointMake(100, 7));
  EXPECT_EQ(compass->getCompassPosition(), CGPointMake(100, 7));
  // Moving the compass changes only its origin; the size stays 39 by 39.
  EXPECT_EQ(compass->compass()->frame(), CGRectMake(100, 7, 39, 39));
  compass.reset();
  EXPECT_TRUE(host->tapDectectView()->subviews().empty()) << "the view leaves with its overlay";
}

// ---- the map view's switch and life cycle ----

TEST_F(ChromeTest, ScaleBarSwitchAndPosition) {
  auto map = NewMapView(CGRectMake(0, 0, 320, 480));
  EXPECT_FALSE(map->showMapScaleBar());
  // There is no bar yet, so the position is dropped and still reads zero.
  map->setMapScaleBarPosition(CGPointMake(10, 30));  // forgotten
  EXPECT_EQ(map->mapScaleBarPosition(), CGPointMake(0, 0));
  map->setShowMapScaleBar(true);
  ASSERT_NE(map->scaleView(), nullptr);
  // Made at its place, then as wide as the scale it shows.
  const CGRect made = map->scaleView()->frame();
  // The bar is created at 5,420 with a height of 20, then widened to the measured scale. It lives
  // in the engine host, not in the map view itself.
  EXPECT_EQ(made.origin.x, 5);
  EXPECT_EQ(made.origin.y, 420);
  EXPECT_EQ(made.size.height, 20);
  EXPECT_GT(made.size.width, 30);
  EXPECT_EQ(map->scaleView()->superview(), map->engineHost().get());
  EXPECT_TRUE(map->showMapScaleBar());
  EXPECT_EQ(map->scaleView()->layer().opacity(), 1);
  EXPECT_TRUE(map->scaleView()->scaleOverlay()->isShow());
  map->setMapScaleBarPosition(CGPointMake(10, 30));
  EXPECT_NEAR(map->mapScaleBarPosition().x, 10, 1e-9);
  EXPECT_NEAR(map->mapScaleBarPosition().y, 30, 1e-9);
  // Moving the bar keeps the width it already measured.
  EXPECT_NEAR(map->scaleView()->frame().size.width, made.size.width, 1e-9);
  EXPECT_EQ(map->scaleView()->frame().size.height, 20);
  // Switching the bar off hides it by opacity and hides its overlay; the view itself is kept.
  map->setShowMapScaleBar(false);
  EXPECT_FALSE(map->showMapScaleBar());
  EXPECT_EQ(map->scaleView()->layer().opacity(), 0);
  EXPECT_FALSE(map->scaleView()->scaleOverlay()->isShow());
}

TEST_F(ChromeTest, AppearMakesTheCompassOnceAndDisappearHidesTheChrome) {
  auto map = NewMapView(CGRectMake(0, 0, 160, 120));
  EXPECT_EQ(map->compassOverlay(), nullptr);
  EXPECT_EQ(map->compassPosition(), CGPointMake(0, 0));
  // The compass does not exist before the first appear, so this position is not kept. The compass
  // comes up at 10,10.
  map->setCompassPosition(CGPointMake(50, 50));  // nothing to move yet
  map->setShowMapScaleBar(true);
  map->viewWillAppear();
  std::shared_ptr<CompassOverlay> compass = map->compassOverlay();
  ASSERT_NE(compass, nullptr);
  EXPECT_TRUE(compass->isShow());
  EXPECT_FALSE(compass->compass()->isHidden());
  EXPECT_EQ(map->compassPosition(), CGPointMake(10, 10));
  EXPECT_TRUE(map->showMapScaleBar());

  // Disappearing hides the compass view and its overlay and switches the scale bar off. Appearing
  // again brings both back.
  map->viewWillDisappear();
  EXPECT_FALSE(compass->isShow());
  EXPECT_TRUE(compass->compass()->isHidden());
  EXPECT_FALSE(map->showMapScaleBar());
  EXPECT_FALSE(map->scaleView()->scaleOverlay()->isShow());

  map->viewWillAppear();
  // A second appear reuses the same compass overlay rather than creating another.
  EXPECT_EQ(map->compassOverlay(), compass) << "made once";
  EXPECT_TRUE(compass->isShow());
  EXPECT_TRUE(map->showMapScaleBar());
  // Removing an overlay the host never had returns false.
  EXPECT_FALSE(map->engineHost()->removeOverLay(std::make_shared<BaseOverlay>()));
  std::shared_ptr<MapView> host = map->engineHost();
  map->viewWillDisappear();
  // Drops the fixture's reference and the window's reference, so map.reset() destroys the view.
  // The clock then advances on its own.
  mapViews.clear();
  map->removeFromSuperview();
  clock.SetAutoAdvance(true);
  map.reset();
  // Destroying the map view takes the compass overlay out of the engine host.
  EXPECT_FALSE(host->removeOverLay(compass)) << "taken out at tear-down";
}

// ---- snapshot ----

// Paints the host's frame buffer: top half red, bottom half blue.
void PaintMap(const std::shared_ptr<MapView>& host) {
  // Makes the host's framebuffer current and binds it, so the scissored clears land in what the
  // snapshot reads.
  host->eaglmapview()->setFramebuffer();
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, host->eaglmapview()->defaultFramebuffer());
  const int w = host->eaglmapview()->framebufferWidth(), h = host->eaglmapview()->framebufferHeight();
  glEnable(GL_SCISSOR_TEST);
  // GL rows count from the bottom, so the top half starts at h/2. Using h - h/2 covers an odd
  // height: for h = 7, rows 3 to 6 are red and rows 0 to 2 are blue.
  glScissor(0, h / 2, w, h - h / 2);  // GL rows count from the bottom
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, 0, w, h / 2);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

TEST_F(ChromeTest, SnapshotIsTheMapUprightWithTheViewsOverIt) {
  window->setFrame(CGRectMake(0, 0, 320, 480));
  auto map = NewMapView(CGRectMake(0, 0, 320, 480));
  ASSERT_NE(map->engineHost(), nullptr);
  PaintMap(map->engineHost());
  // A mark in the touch view and one in the container, where annotation
  // and overlay views go.
  auto pin = std::make_shared<UIView>(CGRectMake(20, 30, 40, 40));
  pin->setBackgroundColor(UIColor(0.5, 0, 0.5, 1));
  map->tapDectectView()->addSubview(pin);
  auto shape = std::make_shared<UIView>(CGRectMake(200, 400, 20, 20));
  shape->setBackgroundColor(UIColor(0, 1, 0, 1));
  map->viewContainer()->addSubview(shape);
  // Some other context is current.
  EAGLContextRef other = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  EAGLContext::setCurrentContext(other);

  std::shared_ptr<UIImage> shot = map->takeSnapshot();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(EAGLContext::currentContext(), map->engineHost()->context());
  EXPECT_EQ(shot->size(), CGSizeMake(320, 480));
  // At scale 2 the 320 by 480 point snapshot is 640 by 960 pixels, and all probes use pixel
  // coordinates.
  EXPECT_EQ(shot->scale(), 2);
  const PixelImage px = shot->CGImage()->toPixels();
  ASSERT_EQ(px.width, 640);
  ASSERT_EQ(px.height, 960);
  struct Probe {
    int x, y;
    uint8_t r, g, b;
    const char* what;
  } probes[] = {
      {600, 20, 255, 0, 0, "map top"},
      {600, 940, 0, 0, 255, "map bottom"},
      {80, 100, 128, 0, 128, "touch view mark"},
      {420, 820, 0, 255, 0, "container mark"},
  };
  for (const Probe& p : probes) {
    const uint8_t* c = px.at(p.x, p.y);
    EXPECT_NEAR(c[0], p.r, 2) << p.what;
    EXPECT_NEAR(c[1], p.g, 2) << p.what;
    EXPECT_NEAR(c[2], p.b, 2) << p.what;
    EXPECT_EQ(c[3], 255) << p.what;
  }
}

TEST_F(ChromeTest, SnapshotOfAViewWithoutSizeIsEmptyWithoutGL) {
  auto map = NewMapView(CGRectMake(0, 0, 160, 120));
  // Calls the base UIView::setFrame directly, giving the view a width of half a point.
  map->UIView::setFrame(CGRectMake(0, 0, 0.5, 120));
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  // A view this narrow gives no snapshot, and the recorder proves that no GL call was made.
  EXPECT_EQ(map->takeSnapshot(), nullptr);
  EXPECT_TRUE(gl.calls.empty());
}

}  // namespace
