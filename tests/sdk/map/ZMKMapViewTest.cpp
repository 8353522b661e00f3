// The public map view over the real map control with stand-in layers, on
// the headless GL ES stand-in and the test clock: its status rules, its
// geometry, its life cycle and the events it hands its delegate.
#include "sdk/map/ZMKMapView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/map/TapDetectingView.h"
#include "tests/sdk/map/MapViewFixture.h"
#include "tests/support/HangGuard.h"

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
  std::vector<std::string> Take() { return std::exchange(got, {}); }
  std::vector<std::string> got;
  bool doubleClick = true;
  CLLocationCoordinate2D blank;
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
