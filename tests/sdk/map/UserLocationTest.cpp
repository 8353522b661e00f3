// The map view's user-location marks and tracking modes over the real map
// control with stand-in layers, on the headless GL ES stand-in and the test
// clock (which also drives the millisecond tick).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/location/ZMKLocationService.h"
#include "sdk/map/LocationView.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/map/ZMKMapView.h"
#include "platform/gl/GLES.h"
#include "platform/ui/UIImage.h"
#include "tests/sdk/map/MapViewFixture.h"

using namespace mapview_test;

namespace {

uint32_t ClockTick() { return static_cast<uint32_t>(Clock::Current().NowMs()); }

// A user location as the location service hands it over.
class FakeUserLocation : public ZMKUserLocation {
 public:
  void Set(std::optional<CLLocation> l, std::optional<CLHeading> h = std::nullopt, bool updating = false) {
    _location = l;
    _heading = h;
    _updating = updating;
  }
};

CLHeading Heading(double magnetic) {
  CLHeading h;
  h.magneticHeading = magnetic;
  h.trueHeading = magnetic;
  h.headingAccuracy = 0;
  return h;
}

class UserLocationTest : public MapViewEnv {
 protected:
  void SetUp() override {
    MapViewEnv::SetUp();
    PlatformSettings s = Settings::Get();
    s.mapBundlePath = ZERVA_MAP_BUNDLE;
    Settings::Set(s);
    _zerva_vi::SetTickCountSource(&ClockTick);
    view = ZMKMapView::create(CGRectMake(0, 0, 160, 120));
    window->addSubview(view);
    view->engineHost()->setMaxZoomLevel(19);
    SetMap(16, 0, 0);
  }
  void TearDown() override {
    view.reset();
    _zerva_vi::SetTickCountSource(nullptr);
    MapViewEnv::TearDown();
  }
  void SetMap(double level, double rotation, double overlook, ZMPoint centre = ZMPoint{12958162.0, 4825907.0}) {
    ZMMapStatus s = view->engineHost()->getMapStatus();
    s.fLevel = level;
    s.fRotation = rotation;
    s.fOverlooking = overlook;
    s.ptCenter = centre;
    view->engineHost()->setMapStatus(s);
    Control(view->engineHost())->Draw();
  }
  // A fix at the map's centre, or at another point (map units).
  CLLocation Here(double accuracy = 10, double speed = -1, double course = -1,
                  ZMPoint at = ZMPoint{12958162.0, 4825907.0}) {
    const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{at.x, at.y});
    CLLocation l;
    l.coordinate = CLLocationCoordinate2DMake(ll.y, ll.x);
    l.horizontalAccuracy = accuracy;
    l.speed = speed;
    l.course = course;
    return l;
  }
  void Update(std::optional<CLLocation> l, std::optional<CLHeading> h = std::nullopt) {
    auto u = std::make_shared<FakeUserLocation>();
    u->Set(l, h);
    view->updateLocationData(u);
  }
  // The callers' order: display off, mode, display on; then one frame.
  void EnterMode(int mode) {
    view->setShowsUserLocation(false);
    view->setUserTrackingMode(mode);
    view->setShowsUserLocation(true);
    view->onDrawFrame();
  }
  // Frames on the test clock until the map stops moving, each with the
  // map view's per-frame pass.
  void Settle() {
    for (int i = 0; i < 120 && (i < 2 || view->engineHost()->animationIsRunning()); ++i) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      Control(view->engineHost())->Draw();
      view->onDrawFrame();
    }
  }
  double Rotation() const { return view->getIntenalMapStatus().fRotation; }
  double Overlook() const { return view->getIntenalMapStatus().fOverlooking; }
  bool InTapView(const std::shared_ptr<UIView>& v) const { return v && v->superview() == view->tapDectectView().get(); }

  std::shared_ptr<ZMKMapView> view;
};

// Metres on the ground per point of the map at a screen point, as the map's
// own conversions and the great circle tell.
double MetresPerPoint(ZMKMapView& v, CGPoint at) {
  const double span = 40;
  const CLLocationCoordinate2D a = v.convertPointToCoordinate(at, nullptr);
  const CLLocationCoordinate2D b = v.convertPointToCoordinate(CGPointMake(at.x + span, at.y), nullptr);
  const double rad = M_PI / 180, r = 6378137;
  const double h = std::pow(std::sin((b.latitude - a.latitude) * rad / 2), 2) +
                   std::cos(a.latitude * rad) * std::cos(b.latitude * rad) *
                       std::pow(std::sin((b.longitude - a.longitude) * rad / 2), 2);
  return 2 * r * std::asin(std::sqrt(h)) / span;
}

TEST_F(UserLocationTest, AccuracyCircleIsItsRadiusInMetresOnTheGroundUpToACap) {
  struct Case {
    double latitude, level, rotation, overlook, accuracy;
    bool shown;
  } cases[] = {
      {39.9, 16, 0, 0, 40, true},   {20.0, 16, 0, 0, 40, true},   {39.9, 18, 30, -30, 60, true},
      {20.0, 17, 0, 0, 120, false}, {39.9, 18, 0, 0, 1000, true},  // capped at 300 points
  };
  for (const Case& c : cases) {
    const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({116.4, c.latitude});
    const ZMPoint centre{m.x, m.y};
    SetMap(c.level, c.rotation, c.overlook, centre);
    ZMKLocationViewDisplayParam p;
    p.isAccuracyCircleShow = c.shown;
    view->updateLocationViewWithParam(&p);
    Update(Here(c.accuracy, -1, -1, centre));
    EnterMode(0);
    auto circle = view->accuracyCircleView();
    ASSERT_TRUE(InTapView(circle));
    const CGPoint p0 = view->convertCoordinateToPoint(view->userLocationAnnotation()->coordinate(), nullptr);
    // Along the screen's row through the centre a tilt does not shrink.
    const double metres = std::min(300.0, 2 * c.accuracy / MetresPerPoint(*view, p0));
    EXPECT_NEAR(circle->bounds().size.width, metres, 1.01) << c.latitude << " N, level " << c.level;
    EXPECT_EQ(circle->bounds().size.height, circle->bounds().size.width);
    EXPECT_EQ(circle->isHidden(), !c.shown);
    EXPECT_NEAR(circle->center().x, p0.x, 1);
    EXPECT_NEAR(view->locationView()->center().y, p0.y, 1e-6);
  }
}

TEST_F(UserLocationTest, HeadingModeShowsTheFlippingHeadingMarkInsteadOfThePositionMark) {
  Update(Here());
  EnterMode(0);
  ASSERT_TRUE(view->locationView());
  EXPECT_TRUE(view->locationView()->image());
  EnterMode(2);
  auto heading = view->headingView();
  ASSERT_TRUE(heading);
  EXPECT_FALSE(heading->isHidden());
  EXPECT_TRUE(heading->isAnimating());
  EXPECT_EQ(heading->animationImages().size(), 2u);
  ASSERT_NE(heading->viewWithTag(1024), nullptr);  // the wheel, centred
  EXPECT_NEAR(heading->viewWithTag(1024)->center().x, heading->bounds().size.width / 2, 0.5);
  EXPECT_TRUE(view->locationView()->isHidden());
  EXPECT_FALSE(view->locationView()->image());
  EXPECT_FALSE(view->locationView()->enabled3D());

  // Back to mode 1: the fixed arrow, the heading mark hidden and stopped.
  EnterMode(1);
  EXPECT_TRUE(heading->isHidden());
  EXPECT_FALSE(heading->isAnimating());
  EXPECT_FALSE(view->locationView()->isHidden());
  EXPECT_TRUE(view->locationView()->image());

  // A mode change while shown shows the new mode's marks at once.
  view->setUserTrackingMode(2);
  EXPECT_FALSE(heading->isHidden());
  EXPECT_TRUE(view->locationView()->isHidden());
  view->setUserTrackingMode(5);
  EXPECT_EQ(view->userTrackingMode(), 5);
  EXPECT_FALSE(heading->isHidden());
}

TEST_F(UserLocationTest, FollowModeTurnsTheMarkOnlyAfterSixDegrees) {
  Update(Here());
  EnterMode(1);
  SetMap(16, 5, 0);
  struct Step {
    double heading;
    double angleDeg;  // the mark's turn afterwards
  } steps[] = {{10, 5}, {14, 5}, {17, 12}};
  for (const Step& s : steps) {
    Update(Here(), Heading(s.heading));
    EXPECT_NEAR(view->locationTrueAngle(), s.angleDeg * M_PI / 180, 1e-5) << s.heading;
  }
  // The map follows the user (the fix is at the centre): the centre stays.
  EXPECT_NEAR(view->getIntenalMapStatus().ptCenter.x, 12958162.0, 2);
}

TEST_F(UserLocationTest, HeadingModeTurnsTheMapToTheCourseAtSpeedAfterTheFirstSecond) {
  Update(Here());
  EnterMode(2);
  EXPECT_NEAR(Overlook(), -45, 1e-3);
  const double before = Rotation();
  Update(Here(10, 15, 200), Heading(90));
  EXPECT_NEAR(Rotation(), before, 1e-3);  // within the first 1000 ms
  clock.Advance(std::chrono::milliseconds(1100));
  Update(Here(10, 15, 200), Heading(91));
  EXPECT_NEAR(Rotation(), 200, 1e-3);     // the course, not the compass
  Update(Here(10, 2, 200), Heading(120));
  EXPECT_NEAR(Rotation(), 120, 1e-3);     // slow: the compass
}

TEST_F(UserLocationTest, HidingReturnsToFlatInFollowModeOnly) {
  Update(Here());
  EnterMode(1);
  view->locationView()->setSelected(true);
  SetMap(16, 30, -30);
  view->setShowsUserLocation(false);
  EXPECT_NEAR(Rotation(), 0, 1e-3);
  EXPECT_NEAR(Overlook(), 0, 1e-3);
  EXPECT_FALSE(InTapView(view->locationView()));
  EXPECT_FALSE(view->locationView()->isSelected());
  EXPECT_FALSE(view->accuracyCircleView());

  EnterMode(2);
  SetMap(16, 30, -30);
  view->setShowsUserLocation(false);
  EXPECT_NEAR(Rotation(), 30, 1e-3);
  EXPECT_NEAR(Overlook(), -30, 1e-3);
}

TEST_F(UserLocationTest, CompassMovesLeaveTrackingFlat) {
  // Without a fix the tilted view does not move the map.
  Update(std::nullopt);
  EnterMode(2);
  EXPECT_NEAR(Overlook(), 0, 1e-3);
  EXPECT_NEAR(view->getIntenalMapStatus().ptCenter.x, 12958162.0, 1e-3);

  Update(Here());
  EnterMode(1);
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->postNotification(ZMKNotificationClickCompass);
  EXPECT_EQ(view->userTrackingMode(), 1);  // nothing in mode 1
  EnterMode(2);
  EXPECT_NEAR(Overlook(), -45, 1e-3);
  center->postNotification(ZMKNotificationClickCompass);
  EXPECT_EQ(view->userTrackingMode(), 1);
  EXPECT_NEAR(Overlook(), 0, 1e-3);
  EXPECT_NEAR(Rotation(), 0, 1e-3);

  for (int mode : {1, 2}) {
    EnterMode(mode);
    SetMap(16, 40, -40);
    view->onTouchMapBegan();
    view->onTouchMapMoved();  // the first move of a drag
    EXPECT_EQ(view->userTrackingMode(), 0) << mode;
    EXPECT_NEAR(Rotation(), 0, 1e-3);
    EXPECT_NEAR(Overlook(), 0, 1e-3);
    EXPECT_TRUE(view->showsUserLocation());
    EXPECT_FALSE(view->locationView()->isHidden());
    view->onTouchMapEnd();
  }
}

TEST_F(UserLocationTest, VisibilityNeedsAFixOnScreenThatIsNotUpdating) {
  EXPECT_FALSE(view->isUserLocationVisible());
  Update(Here());
  EXPECT_FALSE(view->isUserLocationVisible());  // not shown
  view->setShowsUserLocation(true);
  EXPECT_TRUE(view->isUserLocationVisible());
  auto u = std::make_shared<FakeUserLocation>();
  u->Set(Here(), std::nullopt, true);
  view->updateLocationData(u);
  EXPECT_FALSE(view->isUserLocationVisible());
}

TEST_F(UserLocationTest, TheMarkIsSelectedLikeAnyAnnotationAndHidingDeselectsIt) {
  Update(Here());
  EnterMode(0);
  auto mark = view->locationView();
  EXPECT_EQ(view->viewForAnnotation(view->userLocationAnnotation()), mark);
  mark->handleSingleTap();  // what a tap in its image does
  EXPECT_TRUE(mark->isSelected());
  ASSERT_TRUE(mark->paopaoView());
  EXPECT_TRUE(view->paoPaoViewShown());
  view->onDrawFrame();  // the callout follows the mark
  EXPECT_TRUE(mark->isSelected());
  view->setShowsUserLocation(false);
  EXPECT_FALSE(mark->isSelected());
  EXPECT_FALSE(view->viewForAnnotation(view->userLocationAnnotation()));
}

TEST_F(UserLocationTest, ATapInTheImageSquareSelectsBesideItClearsTheCallout) {
  auto annotation = std::make_shared<ZMKUserLocationInternal>();
  auto mark = LocationView::create(annotation, std::nullopt);
  ASSERT_TRUE(mark->image());
  const double w = mark->image()->pixelWidth();
  mark->setFrame(CGRectMake(0, 0, w + 40, w + 40));  // d = 20
  window->addSubview(mark);
  std::vector<std::string> got;
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  for (const char* n : {ZMKNotificationSelectAnnotationView, ZMKNotificationClearPaopao})
    center->addObserver(&got, [&got](const Notification& note) { got.push_back(note.name); }, n);
  struct Case {
    CGPoint at;
    const char* posted;
  } cases[] = {{CGPointMake(20 + w / 2, 20 + w / 2), ZMKNotificationSelectAnnotationView},
               {CGPointMake(5, 5), ZMKNotificationClearPaopao}};
  for (const Case& c : cases) {
    got.clear();
    window->touchDown(1, c.at);
    window->touchUp(1, c.at);
    EXPECT_EQ(got, (std::vector<std::string>{c.posted})) << c.at.x;
  }
  center->removeObserver(&got);
  EXPECT_EQ(annotation->coordinate().latitude, 0);
  EXPECT_EQ(annotation->title(), std::optional<std::string>("我的位置"));
}

TEST_F(UserLocationTest, TheMarksLeaveWithTheScreenAndComeBackUnselected) {
  Update(Here(60));
  EnterMode(2);  // makes the heading mark
  EnterMode(0);
  view->viewWillAppear();
  auto heading = view->headingView();
  ASSERT_TRUE(heading);
  auto mark = view->locationView();
  mark->handleSingleTap();  // "我的位置" opens
  ASSERT_TRUE(mark->isSelected());
  ASSERT_TRUE(view->paoPaoViewShown());
  auto callout = mark->paopaoView();

  view->viewWillDisappear();
  EXPECT_FALSE(heading->superview());
  EXPECT_FALSE(InTapView(mark));
  EXPECT_FALSE(mark->isSelected());
  EXPECT_FALSE(callout->superview());
  EXPECT_FALSE(view->paoPaoViewShown());
  EXPECT_FALSE(view->locationView());
  EXPECT_FALSE(view->accuracyCircleView());
  EXPECT_FALSE(view->viewForAnnotation(view->userLocationAnnotation()));

  view->viewWillAppear();
  EXPECT_TRUE(InTapView(heading));
  view->onDrawFrame();
  ASSERT_TRUE(view->locationView());
  EXPECT_NE(view->locationView(), mark);
  EXPECT_FALSE(view->locationView()->isSelected());
  EXPECT_FALSE(view->paoPaoViewShown());
  EXPECT_TRUE(InTapView(view->accuracyCircleView()));
  for (const auto& v : view->tapDectectView()->subviews())
    EXPECT_FALSE(dynamic_cast<ZMKActionPaopaoView*>(v.get())) << "a callout is still open";
}

TEST_F(UserLocationTest, LocatingZoomsTo15OnTheUserTurnedOrNot) {
  view->engineHost()->setIsMapLoadFinish(true);  // the map animates
  const ZMPoint there{12958162.0 + 3000, 4825907.0 - 2000};
  for (const double turned : {0.0, 40.0, 200.0}) {
    SetMap(13, turned, turned ? -20 : 0);
    // What " 定位 " does: the level, then following.
    view->setZoomLevel(15);
    view->setShowsUserLocation(false);
    view->setUserTrackingMode(1);
    view->setShowsUserLocation(true);
    Settle();
    Update(Here(10, -1, -1, there));
    Settle();
    const ZMMapStatus s = view->getIntenalMapStatus();
    EXPECT_NEAR(s.fLevel, 15, 1e-3) << "turned " << turned;
    EXPECT_NEAR(s.fRotation, 0, 1e-3) << "turned " << turned;
    EXPECT_NEAR(s.fOverlooking, 0, 1e-3) << "turned " << turned;
    EXPECT_NEAR(s.ptCenter.x, there.x, 1) << "turned " << turned;
    EXPECT_NEAR(s.ptCenter.y, there.y, 1) << "turned " << turned;
    view->setUserTrackingMode(0);
    Settle();
  }
}

TEST_F(UserLocationTest, FollowingCentresTheMapOnEveryFix) {
  view->engineHost()->setIsMapLoadFinish(true);
  for (int mode : {1, 2}) {
    Update(Here());
    EnterMode(mode);
    Settle();
    const ZMPoint walk[] = {{12958162.0 + 150, 4825907.0},
                            {12958162.0 + 300, 4825907.0 + 40},
                            {12958162.0 + 300, 4825907.0 + 40},  // standing still
                            {12958162.0 - 2000, 4825907.0 - 900}};
    double turn = 0;
    for (const ZMPoint& fix : walk) {
      // In heading mode the map turns with each fix as well.
      turn += 25;
      clock.Advance(std::chrono::milliseconds(1100));
      Update(Here(10, -1, -1, fix), mode == 2 ? std::optional<CLHeading>(Heading(turn)) : std::nullopt);
      Settle();
      const ZMMapStatus s = view->getIntenalMapStatus();
      EXPECT_NEAR(s.ptCenter.x, fix.x, 1) << "mode " << mode;
      EXPECT_NEAR(s.ptCenter.y, fix.y, 1) << "mode " << mode;
      // The mark stands on the fix, at the middle of the view.
      const CGPoint at = mode == 1 ? view->locationView()->center() : view->headingView()->center();
      EXPECT_NEAR(at.x, 80, 0.5) << "mode " << mode;
      EXPECT_NEAR(at.y, 60, 0.5) << "mode " << mode;
    }
    view->setShowsUserLocation(false);
    view->setUserTrackingMode(0);
    Settle();
    SetMap(16, 0, 0);
  }
}

// The map painted white, so that what the views draw over it shows.
PixelImage Shot(ZMKMapView& v) {
  v.engineHost()->eaglmapview()->setFramebuffer();
  glBindFramebufferOES(GL_FRAMEBUFFER_OES, v.engineHost()->eaglmapview()->defaultFramebuffer());
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  std::shared_ptr<UIImage> shot = v.takeSnapshot();
  return shot ? shot->CGImage()->toPixels() : PixelImage();
}

bool Blue(const uint8_t* c) { return c[2] > 200 && c[0] < 120; }

TEST_F(UserLocationTest, EachModeDrawsItsOwnMarkImage) {
  Update(Here());
  // Pixels (scale 2) from the mark's centre: its dot, and where the follow
  // mark's crosshair has a tick above its ring.
  struct Case {
    int mode;
    bool dot, tick;
  } cases[] = {{0, true, false}, {1, true, true}, {0, true, false}};
  for (const Case& c : cases) {
    EnterMode(c.mode);
    ASSERT_FALSE(view->locationView()->isHidden());
    const CGPoint m = view->locationView()->center();
    const PixelImage px = Shot(*view);
    ASSERT_EQ(px.width, 320);
    const int x = int(m.x * 2), y = int(m.y * 2);
    EXPECT_EQ(Blue(px.at(x, y)), c.dot) << "mode " << c.mode;
    EXPECT_EQ(Blue(px.at(x, y - 24)), c.tick) << "mode " << c.mode;
  }
  // Heading mode: no position mark image; the heading mark in its place.
  EnterMode(2);
  EXPECT_FALSE(view->locationView()->image());
  EXPECT_TRUE(view->locationView()->isHidden());
  EXPECT_FALSE(view->headingView()->isHidden());
}

TEST_F(UserLocationTest, TheAccuracyCircleIsFilledAndRinged) {
  SetMap(18, 0, 0);
  Update(Here(60));
  EnterMode(0);
  const CGRect f = view->accuracyCircleView()->frame();
  ASSERT_GT(f.size.width, 40);
  const double cx = f.origin.x + f.size.width / 2, cy = f.origin.y + f.size.height / 2;
  const double ring = f.size.width / 2 - 2;  // inset by 2 points
  const PixelImage px = Shot(*view);
  ASSERT_EQ(px.width, 320);
  // Over white: the fill (0.73, 0.9, 1.0) at alpha 0.47, the ring (0.463, 0.635, 0.86).
  struct Probe {
    double dx, dy;
    int r, g, b;
    const char* what;
  } probes[] = {
      {ring * 0.6, 0, 223, 243, 255, "fill, right"},
      {0, -ring * 0.6, 223, 243, 255, "fill, above"},
      {ring, 0, 118, 162, 219, "ring, right"},
      {0, ring, 118, 162, 219, "ring, below"},
      {ring + 3, 0, 255, 255, 255, "outside"},
  };
  for (const Probe& p : probes) {
    const uint8_t* c = px.at(int(std::lround((cx + p.dx) * 2)), int(std::lround((cy + p.dy) * 2)));
    EXPECT_NEAR(c[0], p.r, 20) << p.what;
    EXPECT_NEAR(c[1], p.g, 20) << p.what;
    EXPECT_NEAR(c[2], p.b, 20) << p.what;
  }
  ZMKLocationViewDisplayParam hidden;
  hidden.isAccuracyCircleShow = false;
  view->updateLocationViewWithParam(&hidden);
  view->onDrawFrame();
  const PixelImage none = Shot(*view);
  const uint8_t* c = none.at(int(std::lround((cx + ring * 0.6) * 2)), int(std::lround(cy * 2)));
  EXPECT_EQ(c[0], 255) << "hidden circle drawn";
}

}  // namespace

// A touch that starts on the position mark reaches the map as on any pin
// that hands its touches on: a drag pans the map (in follow mode the mark
// stands where a thumb starts one) and a double tap zooms and closes the
// callout its first tap opened; a single tap stays the mark's and opens its
// callout.
TEST_F(UserLocationTest, GesturesStartedOnTheMarkMoveTheMapItsTapStaysItsOwn) {
  class Moves : public ZMKMapViewDelegate {
   public:
    bool responds(Selector s) const override { return s == kRegionWillChangeAnimated || s == kRegionDidChangeAnimated; }
    void regionWillChangeAnimated(ZMKMapView*, bool) override { got.push_back("will"); }
    void regionDidChangeAnimated(ZMKMapView*, bool) override { got.push_back("did"); }
    std::vector<std::string> got;
  };
  auto rec = std::make_shared<Moves>();
  view->setDelegate(rec);
  view->engineHost()->setIsMapLoadFinish(true);
  auto pump = [&](double seconds) {
    for (int i = 0; i < int(seconds * 60); ++i) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      Control(view->engineHost())->Draw();
      view->onDrawFrame();
      while (RunLoop::Main().RunPending() > 0) {
      }
    }
  };
  auto tap = [&](CGPoint p) {
    window->touchDown(1, p);
    window->touchUp(1, p);
  };
  double dx = 0, dy = 0;  // the drag in mode 0
  for (const int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    auto setUp = [&] {
      view->setUserTrackingMode(0);
      view->setShowsUserLocation(false);
      SetMap(16, 0, 0);
      Update(Here());
      EnterMode(mode);
      Settle();
      pump(1.0);
      rec->got.clear();
      EXPECT_TRUE(view->locationView());
      return view->locationView() ? view->locationView()->center() : CGPointMake(-1, -1);
    };

    // A drag.
    const CGPoint on = setUp();
    const ZMMapStatus before = view->getIntenalMapStatus();
    window->touchDown(1, on);
    for (int i = 1; i <= 6; ++i) {
      clock.Advance(std::chrono::milliseconds(100));
      window->touchMove(1, CGPointMake(on.x + 5 * i, on.y + 3 * i));
      pump(1.0 / 60);
    }
    window->touchUp(1, CGPointMake(on.x + 30, on.y + 18));
    pump(1.0);
    const ZMMapStatus after = view->getIntenalMapStatus();
    // The map follows the finger all the way, in follow mode as without.
    if (mode == 0) {
      dx = before.ptCenter.x - after.ptCenter.x;
      dy = after.ptCenter.y - before.ptCenter.y;
      EXPECT_GT(dx, 0);
      EXPECT_NEAR(dy / dx, 18.0 / 30.0, 0.05);
    } else {
      EXPECT_NEAR(before.ptCenter.x - after.ptCenter.x, dx, 1);
      EXPECT_NEAR(after.ptCenter.y - before.ptCenter.y, dy, 1);
    }
    EXPECT_EQ(rec->got, (std::vector<std::string>{"will", "did"}));
    EXPECT_FALSE(view->isMoving());

    // A tap opens its callout, which the map leaves open.
    const CGPoint at = setUp();
    auto mark = view->locationView();
    tap(at);
    pump(1.0);
    EXPECT_TRUE(mark->isSelected());
    ASSERT_TRUE(mark->paopaoView());
    EXPECT_TRUE(mark->paopaoView()->superview());

    // A double tap zooms and closes it.
    view->deselectAnnotation(view->userLocationAnnotation(), false);
    pump(1.0);
    tap(at);
    clock.Advance(std::chrono::milliseconds(100));
    tap(at);
    pump(1.0);
    EXPECT_NEAR(view->getIntenalMapStatus().fLevel, 17, 1e-3);
    EXPECT_FALSE(mark->isSelected());
    EXPECT_FALSE(view->paoPaoViewShown());
    for (const auto& v : view->tapDectectView()->subviews())
      EXPECT_FALSE(dynamic_cast<ZMKActionPaopaoView*>(v.get())) << "a callout is still on the map";
  }
}
