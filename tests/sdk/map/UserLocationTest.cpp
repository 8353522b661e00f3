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
  void SetMap(double level, double rotation, double overlook) {
    ZMMapStatus s = view->engineHost()->getMapStatus();
    s.fLevel = level;
    s.fRotation = rotation;
    s.fOverlooking = overlook;
    s.ptCenter = ZMPoint{12958162.0, 4825907.0};
    view->engineHost()->setMapStatus(s);
    Control(view->engineHost())->Draw();
  }
  // A fix at the map's centre.
  CLLocation Here(double accuracy = 10, double speed = -1, double course = -1) {
    const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{12958162.0, 4825907.0});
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
  double Rotation() const { return view->getIntenalMapStatus().fRotation; }
  double Overlook() const { return view->getIntenalMapStatus().fOverlooking; }
  bool InTapView(const std::shared_ptr<UIView>& v) const { return v && v->superview() == view->tapDectectView().get(); }

  std::shared_ptr<ZMKMapView> view;
};

TEST_F(UserLocationTest, AccuracyCircleFollowsLevelAndAccuracyUpToACap) {
  struct Case {
    double level, accuracy, diameter;
    bool shown;
  } cases[] = {{16, 10, 5, true}, {18, 200, 300, true}, {17, 30, 30, false}};
  for (const Case& c : cases) {
    SetMap(c.level, 0, 0);
    ZMKLocationViewDisplayParam p;
    p.isAccuracyCircleShow = c.shown;
    view->updateLocationViewWithParam(&p);
    Update(Here(c.accuracy));
    EnterMode(0);
    auto circle = view->accuracyCircleView();
    ASSERT_TRUE(InTapView(circle));
    EXPECT_EQ(circle->bounds().size.width, c.diameter) << c.level;
    EXPECT_EQ(circle->isHidden(), !c.shown);
    const CGPoint p0 = view->convertCoordinateToPoint(view->userLocationAnnotation()->coordinate(), nullptr);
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

}  // namespace
