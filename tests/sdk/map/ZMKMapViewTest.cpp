// The public map view over the real map control with stand-in layers, on
// the headless GL ES stand-in and the test clock: its status rules, its
// geometry, its life cycle and the events it hands its delegate.
#include "sdk/map/ZMKMapView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <limits>
#include <thread>
#include <random>

#include "engine/map/core/DpiScale.h"
#include "engine/map/core/MapStatus.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/location/ZMKUserLocation.h"
#include "sdk/map/TapDetectingView.h"
#include "tests/sdk/map/MapViewFixture.h"
#include "tests/support/HangGuard.h"
#include "tests/support/GLRecorder.h"

using namespace mapview_test;

namespace {

// Records the delegate's calls, one line each.
class Recorder : public ZMKMapViewDelegate {
 public:
  bool responds(Selector s) const override { return s != kOnDoubleClick || doubleClick; }
  void regionWillChangeAnimated(ZMKMapView*, bool a) override { got.push_back(std::string("will ") + (a ? "1" : "0")); }
  void regionDidChangeAnimated(ZMKMapView*, bool a) override { got.push_back(std::string("did ") + (a ? "1" : "0")); }
  void onClickedMapPoi(ZMKMapView*, const std::shared_ptr<ZMKMapPoi>& p) override { got.push_back("poi " + p->text); }
  void onClickedMapBlank(ZMKMapView*, CLLocationCoordinate2D c) override {
    got.push_back("blank");
    blank = c;
  }
  void mapviewOnDoubleClick(ZMKMapView*, CLLocationCoordinate2D) override { got.push_back("doubleclick"); }
  void onDrawMapFrame(ZMKMapView*, const std::shared_ptr<ZMKMapStatus>&) override { got.push_back("frame"); }
  void mapViewDidFinishLoading(ZMKMapView*) override { got.push_back("loaded"); }
  void mapStatusDidChanged(ZMKMapView*) override { got.push_back("status"); }
  void mapviewOnLongClick(ZMKMapView*, CLLocationCoordinate2D c) override {
    got.push_back("long");
    blank = c;
  }
  std::vector<std::string> Take() { return std::exchange(got, {}); }
  std::vector<std::string> got;
  bool doubleClick = true;
  CLLocationCoordinate2D blank;
};

// A user location with a fix, as the location service hands it over.
class FixedUserLocation : public ZMKUserLocation {
 public:
  void Set(const CLLocation& l) { _location = l; }
};

// Answers for none of the optional events.
class Deaf : public Recorder {
 public:
  bool responds(Selector) const override { return false; }
};

// The camera of a map status worked out from its definition (a pinhole eye
// looking down at the centre, the map turned and then tilted about it, a
// horizontal field of view of 20 degrees), in pixels from the top left.
struct Camera {
  double level, rotation, overlook, cx, cy, ox, oy, w, h, dpi;

  explicit Camera(const ZMMapStatus& s)
      : level(s.fLevel), rotation(s.fRotation), overlook(s.fOverlooking), cx(s.ptCenter.x), cy(s.ptCenter.y),
        ox(s.centerXoffset), oy(s.centerYoffset), w(double(s.winRound.right - s.winRound.left)),
        h(double(s.winRound.bottom - s.winRound.top)), dpi(_zerva_framework::GetDpiScale()) {}
  double Eye() const { return w / 2 / std::tan(10 * M_PI / 180); }
  double Scale() const { return dpi * std::pow(2.0, level - 18); }  // pixels per map unit, flat
  CGPoint ToScreen(double x, double y) const {
    const double r = rotation * M_PI / 180, o = overlook * M_PI / 180;
    const double dx = x - cx, dy = y - cy;
    const double gx = Scale() * (std::cos(r) * dx - std::sin(r) * dy);
    const double gy = Scale() * (std::sin(r) * dx + std::cos(r) * dy);
    const double d = Eye(), depth = d - gy * std::sin(o);
    return CGPointMake(w / 2 + d * (gx + ox) / depth, h / 2 - d * (gy * std::cos(o) + oy) / depth);
  }
  ZMPoint ToMap(CGPoint p) const {
    const double r = rotation * M_PI / 180, o = overlook * M_PI / 180, d = Eye();
    const double u = p.x - w / 2, v = h / 2 - p.y;
    const double gy = d * (v - oy) / (d * std::cos(o) + v * std::sin(o));
    const double gx = u * (d - gy * std::sin(o)) / d - ox;
    const double xr = gx / Scale(), yr = gy / Scale();
    return ZMPoint{cx + std::cos(r) * xr + std::sin(r) * yr, cy - std::sin(r) * xr + std::cos(r) * yr};
  }
};

class ZMKMapViewTest : public MapViewEnv {
 protected:
  std::shared_ptr<ZMKMapView> NewMapView(CGRect frame = CGRectMake(0, 0, 160, 120)) {
    auto v = ZMKMapView::create(frame);
    window->addSubview(v);
    mapViews.push_back(v);
    if (v->engineHost()) {
      v->engineHost()->setMaxZoomLevel(19);
      ZMMapStatus s = v->engineHost()->getMapStatus();
      s.fLevel = 12;
      s.ptCenter = ZMPoint{12958162.0, 4825907.0};
      v->engineHost()->setMapStatus(s);
      Control(v->engineHost())->Draw();
    }
    return v;
  }
  // The level at once, as an animation's end leaves it.
  static void SetLevel(const std::shared_ptr<ZMKMapView>& v, double level) {
    ZMMapStatus s = v->engineHost()->getMapStatus();
    s.fLevel = level;
    v->engineHost()->setMapStatus(s);
    v->animationStatus(false, true);
  }
  void TearDown() override {
    mapViews.clear();
    MapViewEnv::TearDown();
  }
  std::vector<std::shared_ptr<ZMKMapView>> mapViews;
};

}  // namespace

TEST_F(ZMKMapViewTest, StatusRulesClampWrapAndIgnore) {
  auto view = NewMapView();
  auto rec = std::make_shared<Recorder>();
  view->setDelegate(rec);
  struct RotationCase {
    float in;
    float out;
  };
  for (const RotationCase c : {RotationCase{-30, 330}, {725, 5}, {360, 0}}) {
    auto s = std::make_shared<ZMKMapStatus>();
    s->setFRotation(c.in);
    view->setMapStatus(s);
    EXPECT_NEAR(view->getIntenalMapStatus().fRotation, c.out, 1e-3) << c.in;
    EXPECT_NEAR(s->fRotation(), c.out, 1e-3) << "the caller's object, " << c.in;
  }
  auto huge = std::make_shared<ZMKMapStatus>();
  huge->setFRotation(-1e20f);
  view->setMapStatus(huge);
  EXPECT_GE(huge->fRotation(), 0);
  EXPECT_LT(huge->fRotation(), 360);
  const double before = view->getIntenalMapStatus().fRotation;
  for (float bad : {-std::numeric_limits<float>::infinity(), std::nanf("")}) {
    auto s = std::make_shared<ZMKMapStatus>();
    s->setFRotation(bad);
    s->setFLevel(bad);
    view->setMapStatus(s);
    EXPECT_EQ(view->getIntenalMapStatus().fRotation, before);
    EXPECT_EQ(view->getIntenalMapStatus().fLevel, 12);
  }
  struct OverlookCase {
    float in;
    double out;
  };
  for (const OverlookCase c : {OverlookCase{10, 0}, {-60, -45}, {-30, -30}}) {
    auto s = std::make_shared<ZMKMapStatus>();
    s->setFOverlooking(c.in);
    view->setMapStatus(s);
    EXPECT_EQ(view->getIntenalMapStatus().fOverlooking, c.out) << c.in;
  }
  // A screen point at x 0 is ignored; y 0 is taken.
  auto atX0 = std::make_shared<ZMKMapStatus>();
  atX0->setTargetScreenPt(CGPointMake(0, 50));
  view->setMapStatus(atX0);
  EXPECT_EQ(view->centerPixel().x, -100000.0);
  auto atY0 = std::make_shared<ZMKMapStatus>();
  atY0->setTargetScreenPt(CGPointMake(40, 0));
  view->setMapStatus(atY0);
  EXPECT_EQ(view->centerPixel().x, 40);
  EXPECT_EQ(view->centerPixel().y, 0);
  EXPECT_EQ(view->getIntenalMapStatus().centerXoffset, 2 * (40 - 80));
  EXPECT_EQ(view->getIntenalMapStatus().centerYoffset, 2 * 60);

  view->setZoomLevel(25);
  EXPECT_EQ(view->getIntenalMapStatus().fLevel, 19);
  view->setZoomLevel(2);
  EXPECT_EQ(view->getIntenalMapStatus().fLevel, 3);
  view->setMinZoomLevel(10);
  EXPECT_EQ(view->minZoomLevel(), 10);
  EXPECT_EQ(view->getIntenalMapStatus().fLevel, 10);  // brought up to the new limit
  view->setMinZoomLevel(5);
  EXPECT_EQ(view->minZoomLevel(), 10);
  view->setMaxZoomLevel(8);
  EXPECT_EQ(view->maxZoomLevel(), 19);

  // An unchanged status still brackets a movement.
  view->animationStatus(false, true);  // the zoom animation's end
  rec->Take();
  view->setMapStatus(std::make_shared<ZMKMapStatus>());
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{"will 0", "did 0"}));
}

TEST_F(ZMKMapViewTest, GeometryContainsIntersectsAndFits) {
  const ZMKMapRect r = ZMKMapRectMake(100, 200, 50, 40);
  EXPECT_TRUE(MapRectContainsMapPoint(r, r.origin));
  EXPECT_FALSE(MapRectContainsMapPoint(r, ZMKMapPointMake(150, 240)));
  EXPECT_FALSE(MapRectIntersectsMapRect(r, ZMKMapRectMake(150, 200, 10, 10)));  // shares an edge
  EXPECT_TRUE(MapRectIntersectsMapRect(r, ZMKMapRectMake(149, 239, 10, 10)));
  EXPECT_EQ(WorldMapRect.origin.x, 0);
  const ZMKMapPoint p = CoordinateToMapPoint(CLLocationCoordinate2DMake(39.9, 116.4));
  EXPECT_EQ(p.x, std::trunc(p.x));
  const ZMKMapRect added = MapRectAddMapPoint(ZMKMapRectMake(10, 10, 0, 0), ZMKMapPointMake(4, 30));
  EXPECT_EQ(added.origin.x, 4);
  EXPECT_EQ(added.size.width, 6);
  EXPECT_EQ(added.size.height, 20);

  auto view = NewMapView(CGRectMake(0, 0, 320, 200));
  // A small rect fits to exactly the view's size in map units, centred.
  const ZMKMapRect small = ZMKMapRectMake(1000, 1000, 100, 60);
  const ZMKMapRect fit = view->mapRectThatFits(small);
  EXPECT_EQ(fit.size.width, 320);
  EXPECT_EQ(fit.size.height, 200);
  EXPECT_NEAR(fit.origin.x + fit.size.width / 2, 1050, 1);
  EXPECT_NEAR(fit.origin.y + fit.size.height / 2, 1030, 1);

  // Insets that leave one point on the whole world: computed in 64 bits.
  UIEdgeInsets insets;
  insets.left = 160;
  insets.right = 159;
  const ZMKMapRect world = view->mapRectThatFits(WorldMapRect, insets);
  const _zerva_vi::CVRect e = MapRectToEngineRect(WorldMapRect);
  int64_t rw = int64_t(e.right) - e.left;
  int n = 0;
  while (rw > 1) rw >>= 1, ++n;
  int64_t rh = int64_t(e.top) - e.bottom, ah = 200;
  int ny = 0;
  while (rh > ah) rh >>= 1, ++ny;
  n = std::max(n, ny);
  const int64_t fw = (int64_t(1) << n) * 320, fh = (int64_t(1) << n) * 200;
  EXPECT_EQ(world.size.width, double(fw / 2 * 2));
  EXPECT_EQ(world.size.height, double(fh / 2 * 2));
  EXPECT_GT(world.size.width, double(INT32_MAX));
  // A negative size comes back unchanged.
  const ZMKMapRect negative = ZMKMapRectMake(0, 0, -5, 5);
  EXPECT_EQ(view->mapRectThatFits(negative).size.width, -5);
}

TEST_F(ZMKMapViewTest, LifeCycleArchiveLockFrameAndAppearance) {
  auto empty = NewMapView(CGRect());
  EXPECT_TRUE(empty->frame() == CGRectMake(0, 0, 2, 2));
  ASSERT_TRUE(empty->engineHost());
  EXPECT_EQ(empty->engineHost()->frame().size.width, 2);

  auto view = NewMapView();
  NSCoder coder;
  view->encodeWithCoder(coder);
  const auto bytes = coder.decodeBytesForKey("MapRect");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32u);
  double x = 0;
  std::memcpy(&x, bytes->data(), 8);  // little-endian here
  EXPECT_EQ(x, view->visibleMapRect().origin.x);
  EXPECT_EQ(coder.decodeIntForKey("MapType"), 1);
  auto decoded = ZMKMapView::createWithCoder(coder);
  mapViews.push_back(decoded);
  EXPECT_EQ(decoded->frame().size.width, 2);

  {
    std::lock_guard<std::mutex> busy(ZMKMapView::setupLock());
    auto bare = ZMKMapView::create(CGRectMake(0, 0, 100, 100));
    EXPECT_FALSE(bare->engineHost());
    EXPECT_TRUE(bare->logoView());
    EXPECT_TRUE(bare->isZoomEnabled() && bare->isScrollEnabled() && bare->isRotateEnabled());
    EXPECT_EQ(bare->centerPixel().x, -100000);
    EXPECT_FALSE(bare->adjustMapWindowWithFrame(CGRectMake(0, 0, 10, 10)));
    EXPECT_EQ(bare->zoomLevel(), 0);
  }

  // The first appearance leaves the engine's status; a disappear and appear
  // restore it exactly.
  view->viewWillAppear();
  EXPECT_EQ(view->getIntenalMapStatus().fLevel, 12);
  auto s = std::make_shared<ZMKMapStatus>();
  s->setFLevel(14.5f);
  s->setFRotation(33);
  s->setFOverlooking(-20);
  view->setMapStatus(s);
  const ZMMapStatus kept = view->getIntenalMapStatus();
  view->viewWillDisappear();
  ZMMapStatus other = kept;
  other.fLevel = 5;
  other.fRotation = 0;
  view->engineHost()->setMapStatus(other);
  view->viewWillAppear();
  const ZMMapStatus back = view->getIntenalMapStatus();
  EXPECT_EQ(back.fLevel, kept.fLevel);
  EXPECT_EQ(back.fRotation, kept.fRotation);
  EXPECT_EQ(back.fOverlooking, kept.fOverlooking);
  EXPECT_EQ(back.ptCenter.x, kept.ptCenter.x);
  EXPECT_EQ(back.winRound.right, kept.winRound.right);

}

TEST_F(ZMKMapViewTest, TheTypeAppliedAlreadyStartsNoDrawing) {
  auto view = NewMapView();
  ASSERT_EQ(manager()->displayLink(), nullptr);
  view->setMapType(1);
  EXPECT_EQ(manager()->displayLink(), nullptr);
  view->setMapType(2);
  EXPECT_EQ(view->mapType(), 2u);
  EXPECT_NE(manager()->displayLink(), nullptr);
  view->setMapType(1);
  EXPECT_EQ(view->mapType(), 1u);
}

TEST_F(ZMKMapViewTest, PaintNoticeOfAnotherViewDoesNothing) {
  auto a = NewMapView(), b = NewMapView();
  auto rec = std::make_shared<Recorder>();
  a->setDelegate(rec);
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->postNotification(ZMKNotificationMainMapPaint, b.get());
  EXPECT_TRUE(rec->Take().empty());
  center->postNotification(ZMKNotificationMainMapPaint, a.get());
  EXPECT_EQ(rec->Take(), std::vector<std::string>{"frame"});
}

TEST_F(ZMKMapViewTest, MovementsAreBracketedOnceAndTapsReachTheDelegate) {
  auto view = NewMapView();
  auto other = NewMapView();
  auto rec = std::make_shared<Recorder>();
  view->setDelegate(rec);

  // A pan: one will at the first move, one did at the end.
  view->onTouchMapBegan();
  view->onTouchMapMoved();
  view->onTouchMapMoved();
  view->onTouchMapEnd();
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{"will 0", "did 0"}));
  // A tap without movement: no notices.
  view->onTouchMapBegan();
  view->onTouchMapEnd();
  view->onSingleTapAtPoint(view->engineHost().get(), CGPointMake(10, 10));
  EXPECT_TRUE(rec->Take().empty());
  // Two will-changes send one notice; a did without a will none.
  view->delegateRegionWillChangeAnimated(true);
  view->delegateRegionWillChangeAnimated(true);
  view->delegateRegionDidChangeAnimated(true);
  view->delegateRegionDidChangeAnimated(true);
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{"will 1", "did 1"}));

  // Taps: a mark and blank map, from its own host only.
  auto geo = std::make_shared<ZMGeoElement>();
  geo->text = "天安门";
  geo->pt = ZMPoint{12958162.0, 4825907.0};
  view->onClickMapMark(other->engineHost().get(), geo);
  view->onClickMapBlank(other->engineHost().get(), CGPointMake(80, 60));
  EXPECT_TRUE(rec->Take().empty());
  view->onClickMapMark(view->engineHost().get(), geo);
  view->onClickMapBlank(view->engineHost().get(), CGPointMake(80, 60));
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{"poi 天安门", "blank"}));
  const CLLocationCoordinate2D centre = view->centerCoordinate();
  EXPECT_NEAR(rec->blank.latitude, centre.latitude, 1e-3);
  EXPECT_NEAR(rec->blank.longitude, centre.longitude, 1e-3);

  // A double tap at the highest level reaches the delegate with no notices.
  SetLevel(view, 19);
  rec->Take();
  view->engineHost()->gotDoubleTapAtPoint(view->tapDectectView().get(), CGPointMake(80, 60));
  EXPECT_EQ(rec->Take(), std::vector<std::string>{"doubleclick"});
  // Below it, the tap zoom opens a movement.
  SetLevel(view, 12);
  rec->Take();
  view->engineHost()->gotDoubleTapAtPoint(view->tapDectectView().get(), CGPointMake(80, 60));
  EXPECT_EQ(rec->Take(), (std::vector<std::string>{"doubleclick", "will 1"}));

  // Gesture switches reach the touch view.
  view->setZoomEnabledWithTap(false);
  EXPECT_FALSE(view->tapDectectView()->enableZoomWithTap());
  view->setZoomEnabled(false);
  EXPECT_FALSE(view->tapDectectView()->enableZoom());
}

// A paint notice of another thread waits for the main thread; the view
// released on the main thread meanwhile neither waits for that thread nor
// is touched by the frame task left in the loop.
TEST_F(ZMKMapViewTest, ReleasedWhileAnotherThreadsPaintNoticeWaits) {
  auto view = NewMapView();
  mapViews.clear();
  auto rec = std::make_shared<Recorder>();
  view->setDelegate(rec);
  RunLoop::Main().RunPending();
  rec->Take();  // the view's own start: loaded, status
  const size_t queued = RunLoop::Main().PendingTasks();
  ZMKMapView* raw = view.get();
  std::weak_ptr<ZMKMapView> weak = view;
  std::atomic<bool> posted{false};
  std::thread painter([raw, &posted] {
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationMainMapPaint, raw);
    posted = true;
  });
  // The painter's frame task is queued: its handler now waits for this thread.
  while (RunLoop::Main().PendingTasks() == queued) std::this_thread::yield();
  {
    HangGuard guard("releasing a map view while a paint notice waits for the main thread");
    // The last map control waits for the data thread in steps of the clock.
    clock.SetAutoAdvance(true);
    view->removeFromSuperview();
    view.reset();
    EXPECT_TRUE(weak.expired());
    // (Should anything still hold the view, the frame runs and the painter ends.)
    if (!weak.expired()) RunLoop::Main().RunUntil([&] { return posted.load(); });
    painter.join();
  }
  RunLoop::Main().RunPending();
  EXPECT_TRUE(rec->Take().empty());
}

TEST_F(ZMKMapViewTest, ConversionsRightAfterAStatusChangeAnswerForThatStatus) {
  auto view = NewMapView();
  std::mt19937 random(72);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  const int s = 2;  // the screen's scale
  int wrong = 0;
  for (int i = 0; i < 300; ++i) {
    auto status = std::make_shared<ZMKMapStatus>();
    status->setFLevel(float(uniform(3, 19)));
    status->setFRotation(float(uniform(0, 360)));
    status->setFOverlooking(float(uniform(-45, 0)));
    status->setTargetGeoPt(CLLocationCoordinate2DMake(uniform(20, 45), uniform(100, 125)));
    if (i % 3 == 0) status->setTargetScreenPt(CGPointMake(uniform(20, 140), uniform(20, 100)));
    view->setMapStatus(status);  // no frame before the questions
    const Camera camera(view->getIntenalMapStatus());
    for (int k = 0; k < 4; ++k) {
      const CGPoint p = CGPointMake(uniform(5, 155), uniform(5, 115));
      const ZMPoint truth = camera.ToMap(CGPointMake(p.x * s, p.y * s));
      const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({truth.x, truth.y});
      const CGPoint there = view->convertCoordinateToPoint(CLLocationCoordinate2DMake(ll.y, ll.x), nullptr);
      const CLLocationCoordinate2D c = view->convertPointToCoordinate(p, nullptr);
      const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({c.longitude, c.latitude});
      const CGPoint back = camera.ToScreen(m.x, m.y);
      // Whole pixels on the way in: half a point.
      const bool ok = std::hypot(there.x - p.x, there.y - p.y) < 0.1 &&
                      std::hypot(back.x / s - p.x, back.y / s - p.y) < 0.75;
    if (!ok && ++wrong <= 3)
        ADD_FAILURE() << "camera " << i << ": point (" << p.x << ", " << p.y << ") to the map and back (" << back.x / s
                      << ", " << back.y / s << "), its true place to the screen (" << there.x << ", " << there.y << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
}

// What the view shows right after a status is set, before any frame: the
// visible rect and region are the bound of the screen's corners as the
// conversions place them, and the user's fix counts as visible by it.
TEST_F(ZMKMapViewTest, VisibleRectRegionAndUserVisibilityAnswerForTheStatusJustSet) {
  auto view = NewMapView();
  view->setShowsUserLocation(true);
  std::mt19937 random(5);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  auto fixAt = [&](CLLocationCoordinate2D c) {
    auto u = std::make_shared<FixedUserLocation>();
    CLLocation l;
    l.coordinate = c;
    l.horizontalAccuracy = 10;
    u->Set(l);
    view->updateLocationData(u);
  };
  int wrong = 0;
  for (int i = 0; i < 50; ++i) {
    auto status = std::make_shared<ZMKMapStatus>();
    status->setFLevel(float(uniform(4, 19)));
    status->setFRotation(float(uniform(0, 360)));
    status->setFOverlooking(float(uniform(-45, 0)));
    status->setTargetGeoPt(CLLocationCoordinate2DMake(uniform(20, 45), uniform(100, 125)));
    view->setMapStatus(status);  // no frame before the questions
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const CGPoint corner : {CGPointMake(0, 0), CGPointMake(160, 0), CGPointMake(0, 120), CGPointMake(160, 120)}) {
      const ZMKMapPoint m = CoordinateToMapPoint(view->convertPointToCoordinate(corner, nullptr));
      minX = std::min(minX, m.x), maxX = std::max(maxX, m.x);
      minY = std::min(minY, m.y), maxY = std::max(maxY, m.y);
    }
    const ZMKMapRect rect = view->visibleMapRect();
    const ZMKRegion region = view->region();
    const ZMKRegion want = MapRectToRegion(ZMKMapRect{{minX, minY}, {maxX - minX, maxY - minY}});
    // A point on screen is visible; one a whole bound east of it is not.
    fixAt(view->convertPointToCoordinate(CGPointMake(uniform(5, 155), uniform(5, 115)), nullptr));
    const bool onScreen = view->isUserLocationVisible();
    fixAt(MapPointToCoordinate(ZMKMapPoint{maxX + (maxX - minX), (minY + maxY) / 2}));
    const bool offScreen = view->isUserLocationVisible();
    // Whole map units on the way through coordinates: a couple of them.
    const double k = 3.0 / std::min(maxX - minX, maxY - minY);
    const bool ok = std::fabs(rect.origin.x - minX) <= 2 && std::fabs(rect.origin.y - minY) <= 2 &&
                    std::fabs(rect.origin.x + rect.size.width - maxX) <= 2 &&
                    std::fabs(rect.origin.y + rect.size.height - maxY) <= 2 &&
                    std::fabs(region.center.latitude - want.center.latitude) <= k * want.span.latitudeSpan &&
                    std::fabs(region.center.longitude - want.center.longitude) <= k * want.span.longitudeSpan &&
                    std::fabs(region.span.latitudeSpan - want.span.latitudeSpan) <= k * want.span.latitudeSpan &&
                    std::fabs(region.span.longitudeSpan - want.span.longitudeSpan) <= k * want.span.longitudeSpan &&
                    onScreen && !offScreen;
    if (!ok && ++wrong <= 3)
      ADD_FAILURE() << "status " << i << ": visible (" << rect.origin.x << ", " << rect.origin.y << ") to ("
                    << rect.origin.x + rect.size.width << ", " << rect.origin.y + rect.size.height
                    << "), the corners' bound (" << minX << ", " << minY << ") to (" << maxX << ", " << maxY
                    << "); fix on screen visible " << onScreen << ", off screen visible " << offScreen;
  }
  EXPECT_EQ(wrong, 0);
}

// Statuses set at once one after another, each shown for a moment, each
// read back: as set, but for the fit to the world's bounds, which goes by
// the ground that the status set shows. The view before shows other ground:
// tilted at a low level, far wider.
TEST_F(ZMKMapViewTest, EachStatusSetAtOnceReadsBackAsSetFittedByItsOwnView) {
  auto view = NewMapView(CGRectMake(0, 0, 320, 480));
  auto frames = [&](double seconds) {
    for (double t = 0; t < seconds; t += CADisplayLink::kRefreshPeriod.count() / 1e9) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      Control(view->engineHost())->Draw();
      view->onDrawFrame();
      while (RunLoop::Main().RunPending() > 0) {
      }
    }
  };
  struct Asked {
    float level, rotation, overlook;
    CLLocationCoordinate2D at;
  };
  const CLLocationCoordinate2D beijing = CLLocationCoordinate2DMake(39.9, 116.4);
  // Turned round or across after a wide tilted view, a view whose own
  // ground needs no fit (the first of each pair is fitted by its own).
  std::vector<Asked> asked = {{3.2f, 0, -40, beijing}, {3.2f, 180, 0, beijing},
                              {3.6f, 10, -40, beijing}, {3.5f, 90, 0, beijing}};
  std::mt19937 random(1988);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  for (int i = 0; i < 1000; ++i)
    asked.push_back({float(uniform(3, 19)), float(uniform(0, 360)), float(uniform(-45, 0)),
                     CLLocationCoordinate2DMake(uniform(39.4, 40.6), uniform(115.8, 117.3))});
  const _zerva_framework::MapStatusLimits world;
  // A centre coordinate kept so that a half extent stays within [low, high];
  // a view wider than the world ends between high - half and low + half.
  auto fit = [](double c, double low, double high, double half) {
    if (high - low < 2 * half) return std::max(std::min(c, low + half), high - half);
    return std::min(std::max(c, low + half), high - half);
  };
  int wrong = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    const Asked& a = asked[i];
    auto status = std::make_shared<ZMKMapStatus>();
    status->setFLevel(a.level);
    status->setFRotation(a.rotation);
    status->setFOverlooking(a.overlook);
    status->setTargetGeoPt(a.at);
    const ZMMapStatus before = view->getIntenalMapStatus();
    view->setMapStatus(status);
    frames(0.02);
    const ZMMapStatus got = view->getIntenalMapStatus();
    // The ground of the status set, from the camera's definition: a zoom out
    // keeps all of it inside the world, a zoom in only the centre.
    const _zerva_vi::_VDPoint centre = _zerva_vi::LLToMercator({a.at.longitude, a.at.latitude});
    ZMMapStatus shown = got;
    shown.ptCenter = ZMPoint{centre.x, centre.y};
    const Camera camera(shown);
    const ZMPoint lb = camera.ToMap(CGPointMake(0, camera.h)), lt = camera.ToMap(CGPointMake(0, 0));
    const ZMPoint rt = camera.ToMap(CGPointMake(camera.w, 0)), rb = camera.ToMap(CGPointMake(camera.w, camera.h));
    ZMPoint want{centre.x, centre.y};
    if (a.level <= before.fLevel) {
      const double hh = (lt.y - lb.y + rt.y - rb.y) / 4 * (int(a.overlook) != 0 ? std::sqrt(0.5) : 1);
      want.x = fit(want.x, world.leftBound, world.rightBound, (rt.x - lt.x + rb.x - lb.x) / 4);
      want.y = fit(want.y, world.bottomBound, world.topBound, hh);
    }
    // The camera model agrees with the engine's within a pixel or so.
    const double slack = 2 * std::pow(2.0, 18 - a.level) / camera.dpi;
    const bool ok = std::fabs(got.ptCenter.x - want.x) <= slack && std::fabs(got.ptCenter.y - want.y) <= slack &&
                    got.fLevel == a.level && std::fabs(got.fRotation - a.rotation) < 1e-3 &&
                    std::fabs(got.fOverlooking - a.overlook) < 1e-3;
    if (!ok && ++wrong <= 5)
      ADD_FAILURE() << "status " << i << " after level " << before.fLevel << ", overlook " << before.fOverlooking
                    << ": set (" << centre.x << ", " << centre.y << ") level " << a.level << " rotation "
                    << a.rotation << " overlook " << a.overlook << ", fitted (" << want.x << ", " << want.y
                    << "), read back (" << std::fixed << got.ptCenter.x << ", " << got.ptCenter.y << ") level "
                    << got.fLevel << " rotation " << got.fRotation << " overlook " << got.fOverlooking;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ZMKMapViewTest, EngineEventsAndALongPressReachOnlyADelegateThatAsks) {
  auto view = NewMapView();
  auto other = NewMapView();
  auto post = [](const std::shared_ptr<ZMKMapView>& v, uint32_t id, uint32_t code) {
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(
        ZMKBasemapEngineMessage, std::any(ZMKMsgParam{v->engineHost()->controller()->getCMapControl(), id, code, 0}));
  };
  const CGPoint press = CGPointMake(40, 30);
  auto longPress = [&] {
    other->removeFromSuperview();  // it lies over the view
    window->touchDown(1, press);
    Pump(1.2);  // the long-press delay is one second
    window->touchUp(1, press);
  };
  view->engineHost()->setIsMapLoadFinish(false);
  // The events of the kind a case is about; frames drawn meanwhile bring
  // others.
  struct Case {
    const char* what;
    bool listening;
    std::function<void()> act;
    const char* kind;
    size_t count;
  } cases[] = {
      {"another view's render request", true, [&] { post(other, 39, 1); }, "loaded", 0},
      {"the first render request", true, [&] { post(view, 39, 1); }, "loaded", 1},
      {"a later one", true, [&] { post(view, 39, 1); }, "loaded", 0},
      {"a status change", true, [&] { post(view, 41, 0); }, "status", 1},
      {"another view's status change", true, [&] { post(other, 41, 0); }, "status", 0},
      {"a status change, not asked for", false, [&] { post(view, 41, 0); }, "status", 0},
      {"a long press", true, longPress, "long", 1},
      {"a long press, not asked for", false, longPress, "long", 0},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Recorder> rec = c.listening ? std::make_shared<Recorder>() : std::make_shared<Deaf>();
    view->setDelegate(rec);
    c.act();
    const std::vector<std::string> got = rec->Take();
    EXPECT_EQ(size_t(std::count(got.begin(), got.end(), c.kind)), c.count) << c.what;
    if (c.count && std::string(c.kind) == "long") {
      const CLLocationCoordinate2D under = view->convertPointToCoordinate(press, nullptr);
      EXPECT_NEAR(rec->blank.latitude, under.latitude, 1e-6);
      EXPECT_NEAR(rec->blank.longitude, under.longitude, 1e-6);
    }
  }
  manager()->drawStop();
}

TEST_F(ZMKMapViewTest, TheCentreAtAScreenPointAndItsOneTimeRevert) {
  auto view = NewMapView();  // 160 x 120 points, scale 2
  struct Case {
    CGPoint p;
    bool taken;
    double xoff, yoff;
  } cases[] = {
      {CGPointMake(80, 60), true, 0, 0},
      {CGPointMake(40.7, 90.2), true, 2 * -39, -2 * 30},
      {CGPointMake(160, 0), true, 2 * 80, -2 * -60},
      {CGPointMake(-1, 60), false, 0, 0},
      {CGPointMake(80, 121), false, 0, 0},
  };
  for (const Case& c : cases) {
    const ZMMapStatus before = view->getIntenalMapStatus();
    view->setMapCenterToScreenPt(c.p);
    const ZMMapStatus after = view->getIntenalMapStatus();
    EXPECT_EQ(after.ptCenter.x, before.ptCenter.x);
    if (!c.taken) {
      EXPECT_EQ(after.centerXoffset, before.centerXoffset) << c.p.x << "," << c.p.y;
      EXPECT_EQ(after.centerYoffset, before.centerYoffset) << c.p.x << "," << c.p.y;
      continue;
    }
    EXPECT_EQ(after.centerXoffset, c.xoff) << c.p.x << "," << c.p.y;
    EXPECT_EQ(after.centerYoffset, c.yoff) << c.p.x << "," << c.p.y;
    EXPECT_EQ(view->centerPixel().x, float(c.p.x));
    EXPECT_EQ(view->centerPixel().y, float(c.p.y));
    Control(view->engineHost())->Draw();
    const CGPoint shown = view->convertCoordinateToPoint(view->centerCoordinate(), nullptr);
    EXPECT_NEAR(shown.x, std::trunc(c.p.x - 80) + 80, 0.01);
    EXPECT_NEAR(shown.y, std::trunc(c.p.y - 60) + 60, 0.01);
  }

  // Gestures about the touch point move the centre off the set pixel; the
  // switch back puts what is under the pixel at the centre, once.
  const CGPoint pixel = CGPointMake(40, 90);
  view->setMapCenterToScreenPt(pixel);
  for (int round = 0; round < 2; ++round) {
    view->setChangeWithTouchPointCenterEnabled(true);
    EXPECT_TRUE(view->tapDectectView()->enableChangeWithTouchPointCenter());
    ZMMapStatus moved = view->getIntenalMapStatus();
    moved.centerXoffset = 2 * 30;
    moved.centerYoffset = 2 * -10;
    view->engineHost()->setMapStatus(moved);
    Control(view->engineHost())->Draw();
    const CLLocationCoordinate2D under = view->convertPointToCoordinate(pixel, nullptr);
    view->setChangeWithTouchPointCenterEnabled(false);
    EXPECT_FALSE(view->tapDectectView()->enableChangeWithTouchPointCenter());
    const ZMMapStatus now = view->getIntenalMapStatus();
    if (round == 0) {
      EXPECT_NEAR(view->centerCoordinate().latitude, under.latitude, 1e-6);
      EXPECT_NEAR(view->centerCoordinate().longitude, under.longitude, 1e-6);
      EXPECT_EQ(now.centerXoffset, 2 * -40);
      EXPECT_EQ(now.centerYoffset, -2 * 30);
    } else {
      EXPECT_EQ(now.centerXoffset, 2 * 30) << "reverted a second time";
      EXPECT_EQ(now.centerYoffset, 2 * -10);
    }
  }
}

TEST_F(ZMKMapViewTest, BackgroundPausesEveryMapAndFinishesGLForegroundResumes) {
  auto a = NewMapView(), b = NewMapView();
  for (auto& v : {a, b}) v->viewWillAppear();
  struct Step {
    void (*call)();
    bool background;
    size_t finishes;
  } steps[] = {{&ZMKMapView::willBackGround, true, 1}, {&ZMKMapView::didForeGround, false, 0}};
  for (const Step& s : steps) {
    GLRecorder gl;
    {
      ScopedGLDispatch use(&gl);
      s.call();
    }
    EXPECT_EQ(manager()->isBackGround(), s.background);
    EXPECT_EQ(gl.Count("Finish"), s.finishes);
    for (auto& v : {a, b}) EXPECT_EQ(Control(v->engineHost())->IsPaused() != 0, s.background);
  }
}

TEST_F(ZMKMapViewTest, AnOrientationChangeRefitsTheMapToTheViewsFrame) {
  auto view = NewMapView();
  const CGRect frames[] = {CGRectMake(0, 0, 120, 160), CGRectMake(10, 20, 200, 90), CGRectMake(0, 0, 160, 120)};
  for (const CGRect& f : frames) {
    view->UIView::setFrame(f);  // the platform turned the screen
    NotificationCenter::defaultCenter().postNotification("UIDeviceOrientationDidChangeNotification");
    EXPECT_TRUE(view->engineHost()->frame() == CGRectMake(0, 0, f.size.width, f.size.height)) << f.size.width;
    EXPECT_EQ(view->engineHost()->superview(), view.get());
    const ZMMapStatus s = view->getIntenalMapStatus();
    EXPECT_EQ(s.winRound.right, int64_t(2 * f.size.width));
    EXPECT_EQ(s.winRound.bottom, int64_t(2 * f.size.height));
  }
}

TEST_F(ZMKMapViewTest, ARegionFitsTheViewAtAPowerOfTwoAroundItsCentre) {
  auto view = NewMapView(CGRectMake(0, 0, 320, 200));
  struct Case {
    double lat, lon, latSpan, lonSpan;
  } cases[] = {
      {39.9, 116.4, 0.0001, 0.0001},  // smaller than a point a unit: the view's own size
      {39.9, 116.4, 0.05, 0.4},       // wide
      {22.5, 114.0, 0.6, 0.01},       // tall
  };
  for (const Case& c : cases) {
    ZMKRegion in;
    in.center = CLLocationCoordinate2DMake(c.lat, c.lon);
    in.span = ZMKRegionSpanMake(c.latSpan, c.lonSpan);
    const ZMKRegion out = view->regionThatFits(in);
    // The middle of the corners in degrees, a hair off the Mercator middle.
    EXPECT_NEAR(out.center.latitude, c.lat, 2e-3) << c.lat;
    EXPECT_NEAR(out.center.longitude, c.lon, 1e-4) << c.lat;
    // In map units: the view's proportions at 2^n units a point, covering
    // the region, and no more than twice its larger side.
    const ZMKMapRect given = RegionToMapRect(in), fitted = RegionToMapRect(out);
    EXPECT_NEAR(fitted.size.width / fitted.size.height, 320.0 / 200.0, 0.01) << c.lat;
    const double unitsPerPoint = fitted.size.width / 320;
    EXPECT_NEAR(std::log2(unitsPerPoint), std::round(std::log2(unitsPerPoint)), 0.01) << c.lat;
    EXPECT_GE(fitted.size.width + 2, given.size.width) << c.lat;
    EXPECT_GE(fitted.size.height + 2, given.size.height) << c.lat;
    if (unitsPerPoint > 1)
      EXPECT_TRUE(fitted.size.width < 2 * given.size.width + 4 || fitted.size.height < 2 * given.size.height + 4)
          << c.lat;
  }
}

// Each setter without animation, called while the map animates to another
// place, coasts after a fling or follows the user's fix, leaves the map where
// it set it: the running move stops instead of carrying the map on. The
// movement is bracketed once.
TEST_F(ZMKMapViewTest, AStatusSetAtOnceWinsOverTheRunningMove) {
  _zerva_vi::SetTickCountSource([] { return static_cast<uint32_t>(Clock::Current().NowMs()); });
  struct TickGuard {
    ~TickGuard() { _zerva_vi::SetTickCountSource(nullptr); }
  } tickGuard;
  auto view = NewMapView();
  view->engineHost()->setIsMapLoadFinish(true);  // the map animates
  auto rec = std::make_shared<Recorder>();
  view->setDelegate(rec);
  const ZMMapStatus home = view->getIntenalMapStatus();
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      Control(view->engineHost())->Draw();
      view->onDrawFrame();
      while (RunLoop::Main().RunPending() > 0) {
      }
    }
  };
  const _zerva_vi::_VDPoint far = _zerva_vi::MercatorToLL({home.ptCenter.x + 20000, home.ptCenter.y - 15000});
  const _zerva_vi::_VDPoint near = _zerva_vi::MercatorToLL({home.ptCenter.x - 1500, home.ptCenter.y + 800});
  const CLLocationCoordinate2D target = CLLocationCoordinate2DMake(near.y, near.x);
  const ZMKRegion region = ZMKRegionMake(target, ZMKRegionSpanMake(0.02, 0.02));

  struct Move {
    const char* name;
    std::function<void()> start;
  } moves[] = {
      {"animation", [&] { view->setCenterCoordinate(CLLocationCoordinate2DMake(far.y, far.x), true); }},
      {"fling",
       [&] {
         const double t = CACurrentMediaTime();
         window->sendFingers({{1, UITouchPhaseBegan, CGPointMake(30, 60)}}, t);
         window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(60, 60)}}, t + 0.02);
         window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(100, 62)}}, t + 0.04);
         window->sendFingers({{1, UITouchPhaseEnded, CGPointMake(130, 64)}}, t + 0.05);
       }},
      {"follow",
       [&] {
         auto fix = std::make_shared<FixedUserLocation>();
         CLLocation l;
         l.coordinate = CLLocationCoordinate2DMake(far.y, far.x);
         l.horizontalAccuracy = 10;
         fix->Set(l);
         view->setShowsUserLocation(false);
         view->setUserTrackingMode(1);
         view->setShowsUserLocation(true);
         view->updateLocationData(fix);  // starts the 100 ms move to the fix
       }},
  };
  struct Setter {
    const char* name;
    std::function<void()> set;
  } setters[] = {
      {"setCenterCoordinate", [&] { view->setCenterCoordinate(target); }},
      {"setMapStatus",
       [&] {
         auto s = std::make_shared<ZMKMapStatus>();
         s->setTargetGeoPt(target);
         s->setFLevel(14);
         view->setMapStatus(s);
       }},
      {"setRegion", [&] { view->setRegion(region); }},
      {"setVisibleMapRect", [&] { view->setVisibleMapRect(RegionToMapRect(region)); }},
  };
  for (const Move& move : moves) {
    for (const Setter& setter : setters) {
      SCOPED_TRACE(std::string(setter.name) + " during " + move.name);
      view->setUserTrackingMode(0);
      view->setShowsUserLocation(false);
      view->engineHost()->setMapStatus(home);
      frames(30);
      rec->Take();
      move.start();
      frames(2);
      ASSERT_TRUE(view->engineHost()->animationIsRunning());
      setter.set();
      const ZMMapStatus set = view->getIntenalMapStatus();
      frames(90);
      const ZMMapStatus now = view->getIntenalMapStatus();
      EXPECT_EQ(set.ptCenter.x, now.ptCenter.x);
      EXPECT_EQ(set.ptCenter.y, now.ptCenter.y);
      EXPECT_EQ(set.fLevel, now.fLevel);
      EXPECT_NEAR(view->centerCoordinate().latitude, target.latitude, 1e-3);
      EXPECT_NEAR(view->centerCoordinate().longitude, target.longitude, 1e-3);
      const std::vector<std::string> got = rec->Take();
      EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& s) { return s.rfind("will", 0) == 0; }), 1);
      EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& s) { return s.rfind("did", 0) == 0; }), 1);
    }
  }
}

namespace {

// Movements driven frame by frame on the test clock, with the region notices
// stamped: when each came, whether the map still animated then, and where it
// stood.
class MovementTest : public ZMKMapViewTest {
 protected:
  struct Notice {
    std::string what;
    double ms;
    bool running;
    ZMMapStatus status;
  };
  class Stamps : public Recorder {
   public:
    void regionWillChangeAnimated(ZMKMapView* v, bool a) override { Stamp(v, std::string("will ") + (a ? "1" : "0")); }
    void regionDidChangeAnimated(ZMKMapView* v, bool a) override { Stamp(v, std::string("did ") + (a ? "1" : "0")); }
    void Stamp(ZMKMapView* v, const std::string& what) {
      notices.push_back({what, double(Clock::Current().NowMs()), v->engineHost()->animationIsRunning(), v->getIntenalMapStatus()});
    }
    std::vector<std::string> Names() const {
      std::vector<std::string> n;
      for (const Notice& x : notices) n.push_back(x.what);
      return n;
    }
    // Without the animated flag, which a set that stops a move may give
    // either way.
    std::vector<std::string> Kinds() const { return KindsOf(Names()); }
    static std::vector<std::string> KindsOf(std::vector<std::string> names) {
      for (std::string& n : names) n = n.substr(0, n.find(' '));
      return names;
    }
    std::vector<Notice> notices;
  };

  void SetUp() override {
    ZMKMapViewTest::SetUp();
    _zerva_vi::SetTickCountSource([] { return static_cast<uint32_t>(Clock::Current().NowMs()); });
    view = NewMapView();
    view->engineHost()->setIsMapLoadFinish(true);  // the map animates
    view->setDelegate(rec);
    home = view->getIntenalMapStatus();
  }
  void TearDown() override {
    _zerva_vi::SetTickCountSource(nullptr);
    view.reset();
    ZMKMapViewTest::TearDown();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      Control(view->engineHost())->Draw();
      view->onDrawFrame();
      while (RunLoop::Main().RunPending() > 0) {
      }
    }
  }
  // Back home at the first frame, settled, with nothing heard yet.
  void Reset() {
    view->setFrame(CGRectMake(0, 0, 160, 120));
    view->engineHost()->setMapStatus(home);
    Frames(30);
    rec->notices.clear();
  }
  CLLocationCoordinate2D Away(double dx, double dy) const {
    const _zerva_vi::_VDPoint p = _zerva_vi::MercatorToLL({home.ptCenter.x + dx, home.ptCenter.y + dy});
    return CLLocationCoordinate2DMake(p.y, p.x);
  }
  void Fling() {
    const double t = CACurrentMediaTime();
    window->sendFingers({{1, UITouchPhaseBegan, CGPointMake(30, 60)}}, t);
    window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(60, 60)}}, t + 0.02);
    window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(100, 62)}}, t + 0.04);
    window->sendFingers({{1, UITouchPhaseEnded, CGPointMake(130, 64)}}, t + 0.05);
  }

  std::shared_ptr<ZMKMapView> view;
  std::shared_ptr<Stamps> rec = std::make_shared<Stamps>();
  ZMMapStatus home;
};

bool SamePlace(const ZMMapStatus& a, const ZMMapStatus& b) {
  return a.ptCenter.x == b.ptCenter.x && a.ptCenter.y == b.ptCenter.y && a.fLevel == b.fLevel &&
         a.fRotation == b.fRotation && a.fOverlooking == b.fOverlooking;
}

}  // namespace

// A set at once that leaves the status as it is (a layout pass, the map view
// taken off its window and put back, the same status again) lets the running
// move go on to its end, which is heard there; one that changes the status
// stops the move where it sets the map, and the move's end is heard within
// that set. Either way the movement is heard as an uninterrupted one is.
TEST_F(MovementTest, ASetAtOnceStopsTheRunningMoveOnlyWhenItChangesTheStatus) {
  auto pinA = std::make_shared<ZMKPointAnnotation>();
  auto pinB = std::make_shared<ZMKPointAnnotation>();
  pinA->setCoordinate(Away(9000, -6000));
  pinB->setCoordinate(Away(14000, -2000));
  struct Move {
    const char* name;
    std::function<void()> start;
  } moves[] = {
      {"centre", [&] { view->setCenterCoordinate(Away(20000, -15000), true); }},
      {"region", [&] { view->setRegion(ZMKRegionMake(Away(-9000, 7000), ZMKRegionSpanMake(0.05, 0.05)), true); }},
      {"showAnnotations", [&] { view->showAnnotations({pinA, pinB}, true); }},
      {"fling", [&] { Fling(); }},
  };
  const CLLocationCoordinate2D elsewhere = Away(-1500, 800);
  struct Set {
    const char* name;
    bool changes;
    std::function<void()> set;
  } sets[] = {
      {"layout at the same frame", false, [&] { view->setFrame(view->frame()); }},
      {"off the window and back", false,
       [&] {
         view->removeFromSuperview();
         window->addSubview(view);
       }},
      {"the status set equal", false, [&] { view->engineHost()->setMapStatus(view->engineHost()->getMapStatus()); }},
      {"the centre pixel set equal", false, [&] { view->setMapCenterToScreenPt(CGPointMake(80, 60)); }},
      {"another centre", true, [&] { view->setCenterCoordinate(elsewhere); }},
      {"layout at another frame", true, [&] { view->setFrame(CGRectMake(0, 0, 150, 110)); }},
  };
  for (const Move& move : moves) {
    // The move left alone: where it ends and what is heard.
    Reset();
    move.start();
    Frames(120);
    ASSERT_FALSE(view->engineHost()->animationIsRunning()) << move.name;
    const ZMMapStatus end = view->getIntenalMapStatus();
    const std::vector<std::string> heard = rec->Names();
    ASSERT_FALSE(SamePlace(end, home)) << move.name;
    ASSERT_EQ(heard.back().rfind("did", 0), 0u) << move.name;

    for (const Set& set : sets) {
      SCOPED_TRACE(std::string(set.name) + " during " + move.name);
      Reset();
      move.start();
      Frames(6);
      ASSERT_TRUE(view->engineHost()->animationIsRunning());
      set.set();
      const size_t heardBySet = rec->notices.size();
      const ZMMapStatus setTo = view->getIntenalMapStatus();
      Frames(120);
      const ZMMapStatus now = view->getIntenalMapStatus();
      if (set.changes) {
        EXPECT_EQ(rec->Kinds(), Stamps::KindsOf(heard));
        EXPECT_TRUE(SamePlace(now, setTo)) << "the move went on after the set: x " << setTo.ptCenter.x << " -> "
                                           << now.ptCenter.x;
        EXPECT_EQ(heardBySet, heard.size()) << "the move's end is not heard within the set that stopped it";
      } else {
        EXPECT_EQ(rec->Names(), heard);
        EXPECT_TRUE(SamePlace(now, end)) << "the move stopped short: x " << now.ptCenter.x << " against "
                                         << end.ptCenter.x << ", level " << now.fLevel << " against " << end.fLevel;
        ASSERT_FALSE(rec->notices.empty());
        const Notice& last = rec->notices.back();
        EXPECT_FALSE(last.running) << "the end is heard while the map still moves";
        EXPECT_TRUE(SamePlace(last.status, end)) << "the end is heard before the map got there";
      }
    }
  }
}

// A move started right after a set at once stopped another one is heard from
// its start to its end: one will-change as it is asked for and one
// did-change when it has got there, none early, whatever the move.
TEST_F(MovementTest, AMoveRightAfterASetAtOnceIsHeardFromItsStartToItsEnd) {
  struct Set {
    const char* name;
    std::function<void()> set;
  } sets[] = {
      {"centre at once", [&] { view->setCenterCoordinate(Away(-1500, 800)); }},
      {"layout at another frame", [&] { view->setFrame(CGRectMake(0, 0, 150, 110)); }},
  };
  struct Move {
    const char* name;
    std::function<void()> start;
  } moves[] = {
      {"setMapStatus",
       [&] {
         auto s = std::make_shared<ZMKMapStatus>();
         s->setTargetGeoPt(Away(6000, 4000));
         s->setFLevel(13);
         view->setMapStatus(s, true);
       }},
      {"setZoomLevel", [&] { view->setZoomLevel(14); }},
      {"zoomIn", [&] { view->zoomIn(); }},
      {"setCenterCoordinate", [&] { view->setCenterCoordinate(Away(3000, -2500), true); }},
  };
  for (const Set& set : sets) {
    for (const Move& move : moves) {
      SCOPED_TRACE(std::string(move.name) + " after " + set.name);
      Reset();
      view->setCenterCoordinate(Away(20000, -15000), true);
      Frames(6);
      ASSERT_TRUE(view->engineHost()->animationIsRunning());
      set.set();
      EXPECT_EQ(rec->notices.size(), 2u) << "the stopped move's end is not heard within the set";
      const double asked = double(clock.NowMs());
      move.start();
      EXPECT_EQ(rec->notices.size(), 3u) << "the move's start is not heard as it is asked for";
      ASSERT_TRUE(view->engineHost()->animationIsRunning());
      const ZMMapStatus target = view->engineHost()->getTargetMapStatus();
      Frames(60);
      EXPECT_TRUE(SamePlace(view->getIntenalMapStatus(), target)) << "the move did not get to its target";
      EXPECT_EQ(rec->Kinds(), (std::vector<std::string>{"will", "did", "will", "did"}));
      if (rec->notices.size() != 4) continue;
      EXPECT_EQ(rec->notices[2].what, "will 1");
      const Notice& end = rec->notices[3];
      EXPECT_EQ(end.what, "did 1");
      EXPECT_GE(end.ms, asked + 300) << "the move's end is heard early";
      EXPECT_FALSE(end.running) << "the move's end is heard while it runs";
      EXPECT_TRUE(SamePlace(end.status, target)) << "the move's end is heard before it got there";
    }
  }
}
