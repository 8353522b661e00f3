// Annotations on the public map view over the real map control with
// stand-in layers, headless, on the test clock: the annotation and pin
// views, their taps and drags through the window, the callout bubble's
// layout (with the fixed-advance text measurer), the map view's list,
// reuse, drop, per-frame pass and selection, and two map views side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/graphics/Text.h"
#include "sdk/location/ZMKUserLocation.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/map/ZMKActionPaopaoView.h"
#include "sdk/map/ZMKAnnotationView.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/util/ZMSDKDeviceInfo.h"
#include "tests/sdk/map/MapViewFixture.h"

using namespace mapview_test;

namespace {

using AnnotationList = std::vector<std::shared_ptr<ZMKAnnotation>>;

std::shared_ptr<ZMKPointAnnotation> Point(double lat, double lng, std::optional<std::string> title = "t") {
  auto a = std::make_shared<ZMKPointAnnotation>();
  a->setCoordinate({lat, lng});
  a->setTitle(std::move(title));
  return a;
}

// An annotation with a chosen hash and no optional members.
class Bare : public ZMKAnnotation {
 public:
  explicit Bare(uint64_t h = 0) : h_(h) {}
  CLLocationCoordinate2D coordinate() const override { return c_; }
  uint64_t hash() const override { return h_ ? h_ : ZMKAnnotation::hash(); }
  CLLocationCoordinate2D c_{39.91, 116.40};
  uint64_t h_;
};

// Records the delegate's annotation calls, one line each; may hand out
// views and run a hook from its callbacks.
class Recorder : public ZMKMapViewDelegate {
 public:
  bool responds(Selector s) const override { return answers; }
  std::shared_ptr<ZMKAnnotationView> viewForAnnotation(ZMKMapView* m, const std::shared_ptr<ZMKAnnotation>& a) override {
    got.push_back("view?");
    if (onView) onView(m, a);
    return makeView ? makeView(a) : nullptr;
  }
  void didAddAnnotationViews(ZMKMapView* m, const std::vector<std::shared_ptr<ZMKAnnotationView>>& v) override {
    got.push_back("added " + std::to_string(v.size()));
    added.push_back(v);
    if (onAdded) onAdded(m);
  }
  void didSelectAnnotationView(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& v) override {
    got.push_back("select " + Name(v));
  }
  void didDeselectAnnotationView(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& v) override {
    got.push_back("deselect " + Name(v));
  }
  void annotationViewDidChangeDragState(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&, int n, int o) override {
    got.push_back("drag " + std::to_string(n) + " from " + std::to_string(o));
  }
  void annotationViewForBubble(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& v) override {
    got.push_back("bubble " + Name(v));
  }
  void regionWillChangeAnimated(ZMKMapView*, bool a) override { got.push_back(std::string("will ") + (a ? "1" : "0")); }
  static std::string Name(const std::shared_ptr<ZMKAnnotationView>& v) {
    auto a = v ? v->annotation() : nullptr;
    return a && a->title() ? *a->title() : "?";
  }
  std::vector<std::string> Take() { return std::exchange(got, {}); }
  bool answers = true;
  std::vector<std::string> got;
  std::vector<std::vector<std::shared_ptr<ZMKAnnotationView>>> added;
  std::function<std::shared_ptr<ZMKAnnotationView>(const std::shared_ptr<ZMKAnnotation>&)> makeView;
  std::function<void(ZMKMapView*, const std::shared_ptr<ZMKAnnotation>&)> onView;
  std::function<void(ZMKMapView*)> onAdded;
};

// Counts one package notice.
class NoticeCounter {
 public:
  explicit NoticeCounter(const char* name) : name_(name) {
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->addObserver(
        this, [this](const Notification&) { ++count; }, name_);
  }
  ~NoticeCounter() { ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this, name_); }
  int count = 0;

 private:
  std::string name_;
};

class AnnotationsTest : public MapViewEnv {
 protected:
  void SetUp() override {
    MapViewEnv::SetUp();
    PlatformSettings s = Settings::Get();
    s.mapBundlePath = ZERVA_MAP_BUNDLE;
    Settings::Set(s);
    SetTextMeasurer(std::make_shared<FixedAdvanceTextMeasurer>(1.0));
  }
  void TearDown() override {
    SetTextMeasurer(nullptr);
    mapViews.clear();
    MapViewEnv::TearDown();
  }
  std::shared_ptr<ZMKMapView> NewMapView(CGRect frame = CGRectMake(0, 0, 160, 120)) {
    auto v = ZMKMapView::create(frame);
    window->addSubview(v);
    mapViews.push_back(v);
    v->engineHost()->setMaxZoomLevel(19);
    ZMMapStatus s = v->engineHost()->getMapStatus();
    s.fLevel = 12;
    s.ptCenter = ZMPoint{12958162.0, 4825907.0};
    v->engineHost()->setMapStatus(s);
    Control(v->engineHost())->Draw();
    return v;
  }
  // The map view's centre as a coordinate.
  static std::shared_ptr<ZMKPointAnnotation> AtCentre(const std::shared_ptr<ZMKMapView>& m, const char* title = "t") {
    const CLLocationCoordinate2D c = m->convertPointToCoordinate(CGPointMake(80, 60), m.get());
    return Point(c.latitude, c.longitude, std::string(title));
  }
  static CGPoint Mid(const CGRect& r) { return CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2); }
  void Tap(CGPoint p) {
    window->touchDown(1, p);
    window->touchUp(1, p);
  }
  std::vector<std::shared_ptr<ZMKMapView>> mapViews;
};

// The common part of two rects; Empty when they do not meet.
CGRect Overlap(const CGRect& a, const CGRect& b) {
  const double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
bool Empty(const CGRect& r) { return r.size.width <= 0 || r.size.height <= 0; }

UIImageRef ImageOfPixels(int w, int h) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(w, h), false, 1);
  UIImageRef image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return image;
}

}  // namespace

// ---- annotations and views on their own ----

TEST_F(AnnotationsTest, ShapesPinsAndImageSizing) {
  auto shape = std::make_shared<ZMKShape>();
  shape->setCoordinate({1, 2});
  EXPECT_EQ(0, shape->coordinate().latitude);
  EXPECT_FALSE(shape->title());
  auto point = Point(39.9, 116.4);
  EXPECT_EQ(39.9, point->coordinate().latitude);
  // The key is "%d" of the hash's low 32 bits.
  EXPECT_EQ("-1", ZMKAnnotationKey(Bare(0xFFFFFFFFull)));
  EXPECT_EQ(ZMKAnnotationKey(Bare(0x100000005ull)), ZMKAnnotationKey(Bare(5)));

  auto pin = ZMKPinAnnotationView::create(point, std::string("pin"));
  EXPECT_EQ(0u, pin->pinColor());
  EXPECT_FALSE(pin->animatesDrop());
  EXPECT_TRUE(pin->isEnabled() && pin->canShowCallout());
  EXPECT_FALSE(pin->isDraggable());
  EXPECT_EQ(0u, pin->dragState());
  ASSERT_TRUE(pin->image());
  EXPECT_NE(std::string::npos, pin->image()->filePath().find("pin_red@2x.png"));
  EXPECT_EQ(CGSizeMake(32, 39), pin->frame().size);
  EXPECT_EQ(-19.5, pin->centerOffset().y);

  const UIImageRef red = pin->image();
  pin->setPinColor(3);
  EXPECT_EQ(red, pin->image());
  EXPECT_EQ(0u, pin->pinColor());
  pin->setPinColor(2);
  EXPECT_NE(std::string::npos, pin->image()->filePath().find("pin_purple@2x.png"));
  EXPECT_EQ(2u, pin->pinColor());
  EXPECT_EQ(-19.5, pin->centerOffset().y);

  // 40 x 60 pixels at scale 2: 20 x 30 points about the same anchor
  // (anchor = centre less the centre offset).
  auto view = ZMKAnnotationView::create(point, std::nullopt);
  view->setFrame(CGRectMake(10, 20, 8, 8));
  view->internal().centerOffset = CGPointMake(2, -4);
  view->setImage(ImageOfPixels(40, 60));
  EXPECT_EQ(CGRectMake(12 - 10 + 2, 28 - 15 - 4, 20, 30), view->frame());
  view->setImage(nullptr);
  EXPECT_EQ(CGRectMake(0, 0, 0, 0), view->frame());

  // After reuse: no annotation, selection or callout; the rest stays.
  view->setSelected(true);
  view->setPaopaoView(ZMKActionPaopaoView::create());
  view->setCanShowCallout(false);
  view->prepareForReuse();
  EXPECT_FALSE(view->annotation() || view->isSelected() || view->paopaoView());
  EXPECT_FALSE(view->canShowCallout());
  EXPECT_EQ(-4, view->centerOffset().y);
}

TEST_F(AnnotationsTest, OffsetsNoticeOnChangeOnlyAndDragRecogniserIsOne) {
  NoticeCounter offsets(ZMKNotificationUptateAnnotationCenterOffset);
  auto view = ZMKAnnotationView::create(Point(1, 1), std::nullopt);
  view->setCenterOffset(CGPointMake(1, 2));
  view->setCenterOffset(CGPointMake(1, 2));
  EXPECT_EQ(1, offsets.count);

  // The callout moves by the new offset, once for an equal value; not at all
  // while the view is not selected.
  auto callout = ZMKActionPaopaoView::create();
  callout->setFrame(CGRectMake(10, 10, 50, 40));
  view->setPaopaoView(callout);
  view->setCalloutOffset(CGPointMake(3, 0));
  EXPECT_EQ(10, callout->frame().origin.x);
  view->setSelected(true);
  view->setCalloutOffset(CGPointMake(5, 1));
  view->setCalloutOffset(CGPointMake(5, 1));
  EXPECT_EQ(CGPointMake(15, 11), callout->frame().origin);

  view->setDraggable(true);
  view->setDraggable(true);
  EXPECT_EQ(1u, view->gestureRecognizers().size());
  view->setDraggable(false);
  EXPECT_TRUE(view->gestureRecognizers().empty());

  // Turned with the map: none when flat; overlook -30 tilts 30 degrees about x.
  view->update3DView(0, 0);
  EXPECT_TRUE(CATransform3DIsIdentity(view->layer().transform()));
  view->update3DView(0, -30);
  const CATransform3D& t = view->layer().transform();
  EXPECT_NEAR(1, t.m11, 1e-6);
  EXPECT_NEAR(std::cos(M_PI / 6), t.m22, 1e-6);
  EXPECT_NEAR(0.5, std::fabs(t.m23), 1e-6);
}

TEST_F(AnnotationsTest, BubbleLaysOutTextsEndViewsAndTaps) {
  // 15-point title, 13-point subtitle, every character one em wide.
  struct Case {
    std::string title;
    std::optional<std::string> subtitle;
    double width, labelWidth, labelY, detailY;
    bool detailShown;
  };
  const std::string longTitle(30, 'x');
  for (const Case& c : {Case{"ab", std::nullopt, 86, 76, 13, 0, false},
                        Case{"ab", std::string("cdef"), 86, 76, 6, 21, true},
                        Case{longTitle, std::nullopt, 300, 290, 13, 0, false},
                        Case{std::string(6, 'x'), std::nullopt, 100, 90, 13, 0, false}}) {
    auto bubble = ZMKActionPaopaoView::create();
    bubble->setText(c.title, c.subtitle);
    const auto& body = bubble->getPaopaoButton();
    EXPECT_EQ(c.width, bubble->frame().size.width) << c.title;
    EXPECT_EQ(c.labelWidth, body->label()->frame().size.width) << c.title;
    EXPECT_EQ(c.labelY, body->label()->frame().origin.y) << c.title;
    EXPECT_EQ(c.detailShown, !body->detailLabel()->isHidden()) << c.title;
    if (c.detailShown) EXPECT_EQ(c.detailY, body->detailLabel()->frame().origin.y);
    // The halves span the body.
    EXPECT_EQ(std::floor(c.width / 2), body->rightImage()->frame().origin.x);
  }

  // End views 40 and 30 wide: maxWidth 300 - 70 - 35 - 33, left view at x 6.
  auto left = std::make_shared<UIView>(CGRectMake(0, 0, 40, 20));
  auto right = std::make_shared<UIView>(CGRectMake(0, 0, 30, 20));
  auto ends = ZMKActionPaopaoView::create(left, right);
  ends->setText(longTitle, std::nullopt);
  EXPECT_EQ(162, ends->getPaopaoButton()->maxWidth());
  EXPECT_EQ(6, left->frame().origin.x);
  EXPECT_EQ(162 + 35 + 33, ends->frame().size.width);
  EXPECT_EQ(162 + 35 - 3, right->frame().origin.x);
  // The labels moved right by the left end's width.
  EXPECT_EQ(5 + 35, ends->getPaopaoButton()->label()->frame().origin.x);

  auto shown = ZMKActionPaopaoView::create();
  shown->setFrame(CGRectMake(0, 0, 121, 41));
  shown->showAtPoint(CGPointMake(100, 200));
  EXPECT_EQ(CGRectMake(40, 159, 121, 41), shown->frame());

  // The bubble fires on touch-up-inside; a custom callout on touch-down.
  struct Taps : ZMKActionPaopaoViewDelegate {
    void onMoreButtonClicked() override { ++n; }
    int n = 0;
  };
  auto taps = std::make_shared<Taps>();
  shown->setDelegate(taps);
  shown->getPaopaoButton()->sendActionsForControlEvents(UIControlEventTouchDown);
  EXPECT_EQ(0, taps->n);
  shown->getPaopaoButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(1, taps->n);
  auto custom = ZMKActionPaopaoView::createWithCustomView(std::make_shared<UIView>(CGRectMake(5, 5, 60, 30)));
  EXPECT_TRUE(custom->getIsCustom());
  EXPECT_EQ(CGRectMake(0, 0, 60, 30), custom->frame());
  custom->setDelegate(taps);
  custom->customButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(1, taps->n);
  custom->customButton()->sendActionsForControlEvents(UIControlEventTouchDown);
  EXPECT_EQ(2, taps->n);
  // Highlighting swaps both halves.
  shown->getPaopaoButton()->setHighlighted(true);
  EXPECT_TRUE(shown->getPaopaoButton()->leftImage()->isHighlighted());
  EXPECT_TRUE(shown->getPaopaoButton()->rightImage()->isHighlighted());
}

// ---- touches and drags through the window ----

TEST_F(AnnotationsTest, TapsSelectOnlyWhenStillEnabledAndUnselected) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  auto a = AtCentre(map, "A");
  map->addAnnotation(a);
  auto view = map->viewForAnnotation(a);
  ASSERT_TRUE(view);
  const CGPoint on = Mid(view->frame());
  NoticeCounter selects(ZMKNotificationSelectAnnotationView);
  rec->Take();

  // A touch that moves never selects.
  window->touchDown(1, on);
  window->touchMove(1, CGPointMake(on.x + 1, on.y));
  window->touchUp(1, CGPointMake(on.x + 1, on.y));
  EXPECT_EQ(0, selects.count);
  EXPECT_FALSE(view->isSelected());
  // Later than a second tap of a double tap, which the map takes.
  Pump(0.5);

  Tap(on);
  EXPECT_EQ(1, selects.count);
  EXPECT_TRUE(view->isSelected());
  ASSERT_TRUE(view->paopaoView());
  EXPECT_TRUE(view->paopaoView()->layer().animationForKey("paopaoAnimation"));
  EXPECT_EQ((std::vector<std::string>{"select A"}), rec->Take());
  // The map's delayed single tap does not take it away again.
  Pump(1.0);
  EXPECT_TRUE(view->isSelected());

  // Selected already: nothing.
  Tap(on);
  EXPECT_EQ(1, selects.count);

  // Disabled: nothing posted, the touches go on to the touch view.
  map->deselectAnnotation(a, false);
  view->setEnabled(false);
  window->touchDown(1, on);
  EXPECT_TRUE(map->tapDectectView()->touching());
  window->touchUp(1, on);
  EXPECT_EQ(1, selects.count);
}

TEST_F(AnnotationsTest, DragLiftsMovesAndReportsTheFootsCoordinate) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  auto a = AtCentre(map, "A");
  auto bare = std::make_shared<Bare>(7);
  bare->c_ = map->convertPointToCoordinate(CGPointMake(40, 90), map.get());
  rec->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) {
    auto v = ZMKPinAnnotationView::create(x, std::nullopt);
    v->setDraggable(true);
    return v;
  };
  map->setDelegate(rec);
  map->addAnnotations({a, bare});
  for (const bool withSetter : {true, false}) {
    auto view = map->viewForAnnotation(withSetter ? std::shared_ptr<ZMKAnnotation>(a) : bare);
    const CLLocationCoordinate2D before = (withSetter ? std::shared_ptr<ZMKAnnotation>(a) : bare)->coordinate();
    const CGRect start = view->frame();
    const CGPoint on = Mid(start);
    rec->Take();
    window->touchDown(1, on);
    window->touchMove(1, CGPointMake(on.x + 12, on.y));  // the pan begins: lifted
    EXPECT_EQ(1u, view->dragState());
    EXPECT_EQ(start.origin.y - 50, view->frame().origin.y);
    window->touchMove(1, CGPointMake(on.x + 20, on.y));
    EXPECT_EQ(2u, view->dragState());
    EXPECT_EQ(start.origin.x + 20, view->frame().origin.x);
    window->touchUp(1, CGPointMake(on.x + 20, on.y));
    EXPECT_EQ(4u, view->dragState());
    EXPECT_EQ((std::vector<std::string>{"drag 4 from 2"}), rec->Take());
    const CGRect f = view->frame();
    const CGPoint foot = CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height);
    EXPECT_EQ(start.origin.y - 50, f.origin.y);
    if (withSetter) {
      const CLLocationCoordinate2D want = map->convertPointToCoordinate(foot, map.get());
      EXPECT_EQ(want.latitude, a->coordinate().latitude);
      EXPECT_EQ(want.longitude, a->coordinate().longitude);
    } else {
      EXPECT_EQ(before.latitude, bare->coordinate().latitude);
    }
  }

  // A cancelled drag: state 3, no coordinate notice.
  auto view = map->viewForAnnotation(bare);
  NoticeCounter coords(ZMKNotificationUptateAnnotationCoordinate);
  map->checkAnnotationViews();
  const CGPoint on = Mid(view->frame());
  window->touchDown(1, on);
  window->touchMove(1, CGPointMake(on.x + 15, on.y));
  EXPECT_EQ(1u, view->dragState());
  window->sendFingers({{1, UITouchPhaseCancelled, CGPointMake(on.x + 15, on.y)}});
  EXPECT_EQ(3u, view->dragState());
  EXPECT_EQ(0, coords.count);
}

// A pin that hands its touches on leaves the map's gestures as they are
// beside it: the same drag, pinch and double tap over the same point move
// the map alike, with or without a pin under the first finger; a
// draggable pin keeps its drag and the map stays.
TEST_F(AnnotationsTest, GesturesStartedOnAPinThatHandsTouchesOnMoveTheMap) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  const ZMMapStatus start = map->engineHost()->getMapStatus();
  auto drag = [&](CGPoint p) {
    window->touchDown(1, p);
    for (int i = 1; i <= 6; ++i) {
      clock.Advance(std::chrono::milliseconds(100));
      window->touchMove(1, CGPointMake(p.x + 5 * i, p.y + 3 * i));
    }
    window->touchUp(1, CGPointMake(p.x + 30, p.y + 18));
  };
  auto pinch = [&](CGPoint p) {
    window->touchDown(1, p);
    window->touchDown(2, CGPointMake(p.x, p.y + 40));
    for (int i = 1; i <= 5; ++i) {
      clock.Advance(std::chrono::milliseconds(50));
      window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(p.x, p.y - 3 * i)},
                           {2, UITouchPhaseMoved, CGPointMake(p.x, p.y + 40 + 3 * i)}});
    }
    window->sendFingers({{1, UITouchPhaseEnded, CGPointMake(p.x, p.y - 15)},
                         {2, UITouchPhaseEnded, CGPointMake(p.x, p.y + 55)}});
  };
  auto doubleTap = [&](CGPoint p) {
    Tap(p);
    clock.Advance(std::chrono::milliseconds(100));
    Tap(p);
  };
  enum Under { kNothing, kPin, kDisabledPin, kDraggablePin };
  struct Gesture {
    const char* name;
    std::function<void(CGPoint)> run;
  } gestures[] = {{"drag", drag}, {"pinch", pinch}, {"double tap", doubleTap}};
  for (const Gesture& g : gestures) {
    ZMMapStatus beside;
    for (const Under under : {kNothing, kPin, kDisabledPin, kDraggablePin}) {
      SCOPED_TRACE(std::string(g.name) + " over case " + std::to_string(under));
      map->removeAnnotations(map->annotations());
      map->engineHost()->setMapStatus(start);
      Control(map->engineHost())->Draw();
      Pump(1.0);
      auto a = AtCentre(map, "A");
      rec->makeView = [&](const std::shared_ptr<ZMKAnnotation>& x) {
        auto v = ZMKPinAnnotationView::create(x, std::nullopt);
        v->setDraggable(under == kDraggablePin);
        v->setEnabled(under != kDisabledPin);
        return v;
      };
      map->addAnnotation(a);
      auto view = map->viewForAnnotation(a);
      ASSERT_TRUE(view);
      const CGRect pinAt = view->frame();
      if (under == kNothing) view->setHidden(true);  // not hit: the map's own touch
      g.run(Mid(pinAt));
      Pump(1.0);
      const ZMMapStatus now = map->engineHost()->getMapStatus();
      if (under == kNothing) {
        beside = now;
        EXPECT_FALSE(start.fLevel == now.fLevel && start.ptCenter.x == now.ptCenter.x &&
                     start.ptCenter.y == now.ptCenter.y)
            << "the gesture leaves the map still";
        continue;
      }
      if (under == kDraggablePin) {
        // Only the drag reaches the pin's own recogniser; it moves the pin.
        if (std::string(g.name) != "drag") continue;
        EXPECT_EQ(start.fLevel, now.fLevel);
        EXPECT_EQ(start.ptCenter.x, now.ptCenter.x);
        EXPECT_EQ(start.ptCenter.y, now.ptCenter.y);
        EXPECT_EQ(4u, view->dragState());
        EXPECT_NE(pinAt.origin.x, view->frame().origin.x);
        continue;
      }
      EXPECT_EQ(beside.fLevel, now.fLevel);
      EXPECT_EQ(beside.fRotation, now.fRotation);
      EXPECT_EQ(beside.fOverlooking, now.fOverlooking);
      EXPECT_EQ(beside.ptCenter.x, now.ptCenter.x);
      EXPECT_EQ(beside.ptCenter.y, now.ptCenter.y);
    }
  }
}

// The map counts a touch that a pin hands on from its start to its end. A
// pin that stops handing it on midway (taken off, made draggable, given a
// recogniser or another annotation) ends the map's gesture as a cancel does;
// one put back carries on. Either way the movement is bracketed once, and
// the map is free for the next tap.
TEST_F(AnnotationsTest, ATouchThePinHandsOnEndsTheMapsGestureOnceWhateverBecomesOfThePin) {
  auto map = NewMapView();
  class Moves : public Recorder {
   public:
    void regionWillChangeAnimated(ZMKMapView* m, bool a) override {
      Recorder::regionWillChangeAnimated(m, a);
      if (onWill) onWill(m);
    }
    void regionDidChangeAnimated(ZMKMapView*, bool a) override { got.push_back(std::string("did ") + (a ? "1" : "0")); }
    std::function<void(ZMKMapView*)> onWill;
  };
  auto rec = std::make_shared<Moves>();
  map->setDelegate(rec);
  const ZMMapStatus start = map->engineHost()->getMapStatus();
  rec->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) {
    return std::static_pointer_cast<ZMKAnnotationView>(ZMKPinAnnotationView::create(x, std::nullopt));
  };
  struct Case {
    const char* name;
    bool onWill;  // else at the third move
    bool ends;    // the map's gesture ends at the change: the map stays where it was then
    std::function<void(ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&)> act;
  } cases[] = {
      {"kept", false, false, [](ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>&) {}},
      {"removed at the will-change", true, true,
       [](ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>&) { m->removeAnnotations(m->annotations()); }},
      {"removed midway", false, true,
       [](ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>&) { m->removeAnnotations(m->annotations()); }},
      {"made draggable", false, true,
       [](ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& v) { v->setDraggable(true); }},
      {"given a recogniser", false, true,
       [](ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& v) {
         v->addGestureRecognizer(std::make_shared<UILongPressGestureRecognizer>());
       }},
      {"taken off and put back", false, false,
       [](ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>& v) {
         v->removeFromSuperview();
         m->tapDectectView()->insertSubview(v, 0);
       }},
      {"given to another annotation", false, true,
       [](ZMKMapView*, const std::shared_ptr<ZMKAnnotationView>& v) { v->setAnnotation(Point(39.9, 116.3, "C")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map->removeAnnotations(map->annotations());
    map->engineHost()->setMapStatus(start);
    Control(map->engineHost())->Draw();
    Pump(1.0);
    auto a = AtCentre(map, "A");
    map->addAnnotation(a);
    auto view = map->viewForAnnotation(a);
    ASSERT_TRUE(view);
    const CGPoint p = Mid(view->frame());
    rec->Take();
    bool willSeen = false;
    // Where the map stands when the change is made; made in the will-change,
    // after the move that brought the notice, which is under way.
    std::optional<ZMPoint> atChange;
    rec->onWill = [&](ZMKMapView* m) {
      if (c.onWill && !willSeen) c.act(m, view);
      willSeen = true;
    };
    window->touchDown(1, p);
    for (int i = 1; i <= 6; ++i) {
      clock.Advance(std::chrono::milliseconds(100));
      if (i == 3 && !c.onWill) {
        atChange = map->engineHost()->getMapStatus().ptCenter;
        c.act(map.get(), view);
      }
      window->touchMove(1, CGPointMake(p.x + 5 * i, p.y + 3 * i));
      if (c.onWill && willSeen && !atChange) atChange = map->engineHost()->getMapStatus().ptCenter;
    }
    if (c.ends)
      EXPECT_EQ(1, std::count(rec->got.begin(), rec->got.end(), "did 0"))
          << "the gesture did not end at the change but waits for the touch's end";
    window->touchUp(1, CGPointMake(p.x + 30, p.y + 18));
    Pump(1.0);
    rec->onWill = nullptr;
    if (c.ends) {
      ASSERT_TRUE(atChange);
      const ZMPoint now = map->engineHost()->getMapStatus().ptCenter;
      EXPECT_EQ(atChange->x, now.x) << "the map went on after the change";
      EXPECT_EQ(atChange->y, now.y) << "the map went on after the change";
    }
    std::vector<std::string> got = rec->Take();
    got.erase(std::remove_if(got.begin(), got.end(), [](const std::string& s) { return s.rfind("will", 0) && s.rfind("did", 0); }),
              got.end());
    EXPECT_EQ((std::vector<std::string>{"will 0", "did 0"}), got);
    EXPECT_FALSE(map->isMoving());
    EXPECT_FALSE(map->tapDectectView()->touching());
    EXPECT_NE(start.ptCenter.x, map->engineHost()->getMapStatus().ptCenter.x) << "the map did not follow the finger";

    // The next tap on bare map closes a callout.
    map->removeAnnotations(map->annotations());
    auto b = AtCentre(map, "B");
    map->addAnnotation(b);
    map->selectAnnotation(b, false);
    ASSERT_TRUE(map->paoPaoViewShown());
    auto callout = map->viewForAnnotation(b)->paopaoView();
    ASSERT_TRUE(callout && callout->superview());
    Tap(CGPointMake(8, 112));
    Pump(1.0);
    EXPECT_FALSE(map->paoPaoViewShown());
    EXPECT_FALSE(callout->superview()) << "the callout is still on the map";
  }
}

// A pinch whose first finger went down on a pin that is removed midway ends
// as a cancel: the two-finger movement is closed once, and the map is still.
TEST_F(AnnotationsTest, APinchOnAPinRemovedMidwayClosesItsMovementOnce) {
  auto map = NewMapView();
  class Moves : public Recorder {
   public:
    void regionDidChangeAnimated(ZMKMapView*, bool a) override { got.push_back(std::string("did ") + (a ? "1" : "0")); }
  };
  auto rec = std::make_shared<Moves>();
  map->setDelegate(rec);
  Pump(1.0);
  auto a = AtCentre(map, "A");
  map->addAnnotation(a);
  const CGPoint p = Mid(map->viewForAnnotation(a)->frame());
  rec->Take();
  window->touchDown(1, p);
  window->touchDown(2, CGPointMake(p.x, p.y + 40));
  double level = 0;
  for (int i = 1; i <= 5; ++i) {
    clock.Advance(std::chrono::milliseconds(50));
    if (i == 4) {
      ASSERT_TRUE(map->isMoving()) << "the pinch has not begun zooming";
      map->removeAnnotation(a);
      level = map->engineHost()->getMapStatus().fLevel;
    }
    window->sendFingers({{1, UITouchPhaseMoved, CGPointMake(p.x, p.y - 3 * i)},
                         {2, UITouchPhaseMoved, CGPointMake(p.x, p.y + 40 + 3 * i)}});
  }
  window->sendFingers({{1, UITouchPhaseEnded, CGPointMake(p.x, p.y - 15)},
                       {2, UITouchPhaseEnded, CGPointMake(p.x, p.y + 55)}});
  Pump(1.0);
  EXPECT_EQ((std::vector<std::string>{"will 0", "did 0"}), rec->Take());
  EXPECT_FALSE(map->isMoving());
  EXPECT_FALSE(map->tapDectectView()->touching());
  EXPECT_EQ(level, map->engineHost()->getMapStatus().fLevel) << "the pinch went on after the pin went";
}

// A double tap on a pin zooms and takes the callout its first tap opened off
// the map.
TEST_F(AnnotationsTest, ADoubleTapOnAPinZoomsAndClosesItsCallout) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  map->engineHost()->setIsMapLoadFinish(true);
  auto a = AtCentre(map, "A");
  map->addAnnotation(a);
  auto view = map->viewForAnnotation(a);
  ASSERT_TRUE(view);
  const CGPoint on = Mid(view->frame());
  const double level = map->engineHost()->getMapStatus().fLevel;
  Tap(on);
  ASSERT_TRUE(view->isSelected());
  auto callout = view->paopaoView();
  ASSERT_TRUE(callout && callout->superview());
  clock.Advance(std::chrono::milliseconds(100));
  Tap(on);
  Pump(1.0);
  EXPECT_EQ(level + 1, map->engineHost()->getMapStatus().fLevel);
  EXPECT_FALSE(view->isSelected());
  EXPECT_FALSE(map->paoPaoViewShown());
  EXPECT_FALSE(callout->superview()) << "the callout is still on the map";
  for (const auto& v : map->tapDectectView()->subviews())
    EXPECT_FALSE(dynamic_cast<ZMKActionPaopaoView*>(v.get())) << "a callout is still on the map";
}

// ---- the map view's list ----

TEST_F(AnnotationsTest, ListKeysDefaultViewsAndNotices) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  auto a = AtCentre(map, "A");
  map->addAnnotation(a);
  map->addAnnotation(a);
  EXPECT_EQ(2u, map->annotations().size());
  EXPECT_EQ(1u, rec->added.size());  // exactly one new view, once
  ASSERT_EQ(1u, rec->added[0].size());
  auto view = map->viewForAnnotation(a);
  EXPECT_EQ(view, rec->added[0][0]);
  // Nil from the delegate: the default view, reuse id = key, red pin on its foot.
  EXPECT_EQ(ZMKAnnotationKey(*a), view->reuseIdentifier().value_or(""));
  EXPECT_NE(std::string::npos, view->image()->filePath().find("pin_red"));
  EXPECT_EQ(view->superview(), map->tapDectectView().get());
  const CGPoint pt = map->convertCoordinateToPoint(a->coordinate(), map->engineHost().get());
  EXPECT_EQ(std::trunc(pt.y - 39), view->frame().origin.y);
  map->removeAnnotation(a);
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_FALSE(map->viewForAnnotation(a));
  EXPECT_FALSE(view->superview());

  // Colliding low 32 bits share one view.
  auto b1 = std::make_shared<Bare>(0x100000009ull), b2 = std::make_shared<Bare>(9);
  rec->added.clear();
  map->addAnnotations({b1, b2});
  EXPECT_EQ(map->viewForAnnotation(b1), map->viewForAnnotation(b2));
  EXPECT_EQ(1u, rec->added.size());

  // A delegate that answers nothing still gets default views.
  rec->answers = false;
  auto c = Point(39.9, 116.4);
  map->addAnnotation(c);
  EXPECT_TRUE(map->viewForAnnotation(c));
  EXPECT_EQ(1u, rec->added.size());
  // Default views and pin views show the bundle's one decoded picture.
  EXPECT_EQ(map->viewForAnnotation(c)->image(), view->image());
  EXPECT_EQ(ZMKPinAnnotationView::create(c, std::nullopt)->image(), view->image());
}

// The per-frame pass puts each view where its coordinate falls now: after
// the view was moved by someone else, the coordinate changed, the map moved
// or the offset changed; a pass with nothing changed touches no view.
TEST_F(AnnotationsTest, ThePassPutsViewsBackAndLeavesThemWhenNothingChanged) {
  auto map = NewMapView();
  auto a = AtCentre(map, "A");
  map->addAnnotation(a);
  auto view = map->viewForAnnotation(a);
  auto foot = [&] {
    const CGPoint p = map->convertCoordinateToPoint(a->coordinate(), map->engineHost().get());
    return CGPointMake(std::trunc(p.x - 0.5 * view->frame().size.width + view->centerOffset().x),
                       std::trunc(p.y - 0.5 * view->frame().size.height + view->centerOffset().y));
  };
  map->checkAnnotationViews();
  EXPECT_EQ(foot(), view->frame().origin);
  const uint64_t stamp = view->treeStamp();
  map->checkAnnotationViews();
  EXPECT_EQ(stamp, view->treeStamp());
  struct Case {
    const char* what;
    std::function<void()> change;
    bool elsewhere;  // the view's place is a new one
  };
  const Case cases[] = {
      {"the view moved", [&] { view->setFrame(CGRectMake(5, 5, 32, 39)); }, false},
      {"the coordinate moved", [&] {
         CLLocationCoordinate2D c = a->coordinate();
         c.longitude += 0.01;
         a->setCoordinate(c);
       }, true},
      {"the map moved", [&] {
         ZMMapStatus s = map->engineHost()->getMapStatus();
         s.ptCenter.y += 500;
         map->engineHost()->setMapStatus(s);
       }, true},
      {"the offset changed", [&] { view->setCenterOffset(CGPointMake(3, -10)); }, true},
  };
  for (const Case& k : cases) {
    const CGRect before = view->frame();
    k.change();
    map->checkAnnotationViews();
    EXPECT_EQ(foot(), view->frame().origin) << k.what;
    EXPECT_EQ(k.elsewhere, !(before == view->frame())) << k.what;
  }
}

// A delegate asked for a view in the pass may move the map: the pins after
// it in that pass are placed where the moved map shows them, not where the
// pass's first look had them.
TEST_F(AnnotationsTest, APassWhoseDelegateMovesTheMapPlacesTheRestAnew) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  rec->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) { return ZMKPinAnnotationView::create(x, std::nullopt); };
  map->setDelegate(rec);
  auto first = std::make_shared<Bare>(1), second = std::make_shared<Bare>(2);
  first->c_ = map->convertPointToCoordinate(CGPointMake(60, 60), map.get());
  second->c_ = map->convertPointToCoordinate(CGPointMake(100, 70), map.get());
  map->addAnnotations({first, second});
  map->checkAnnotationViews();
  auto view = map->viewForAnnotation(second);
  ASSERT_TRUE(view);
  // A new key for the first: the next pass asks for its view, and the
  // delegate moves the map meanwhile.
  first->h_ = 3;
  rec->onView = [&](ZMKMapView* m, const std::shared_ptr<ZMKAnnotation>& x) {
    if (x != first) return;
    ZMMapStatus s = m->engineHost()->getMapStatus();
    s.ptCenter.x += 300;
    m->engineHost()->setMapStatus(s);
  };
  map->checkAnnotationViews();
  const CGPoint p = map->convertCoordinateToPoint(second->coordinate(), map->engineHost().get());
  const CGRect f = view->frame();
  EXPECT_EQ(std::trunc(p.x - 0.5 * f.size.width + view->centerOffset().x), f.origin.x);
  EXPECT_EQ(std::trunc(p.y - 0.5 * f.size.height + view->centerOffset().y), f.origin.y);
}

static void Shift(ZMKMapView* m, double dx, double dy) {
  ZMMapStatus s = m->engineHost()->getMapStatus();
  s.ptCenter.x += dx;
  s.ptCenter.y += dy;
  m->engineHost()->setMapStatus(s);
}

// An add onto an empty list hands the places it found to the pass after
// it; whatever changes during the add, every view stands at its point
// after the add and after the map moves.
TEST_F(AnnotationsTest, AManyAddOntoAnEmptyListLeavesEveryViewAtItsPoint) {
  struct Case {
    const char* what;
    // Run by the delegate when asked for the i-th annotation's view.
    std::function<void(ZMKMapView*, std::vector<std::shared_ptr<Bare>>&, int i)> meanwhile;
    bool twice;  // the first annotation is in the add twice
  };
  const Case cases[] = {
      {"nothing changes", nullptr, false},
      {"the delegate moves the map", [](ZMKMapView* m, std::vector<std::shared_ptr<Bare>>&, int i) {
         if (i == 1) Shift(m, 300, -200);
       }, false},
      {"the delegate moves the map and back", [](ZMKMapView* m, std::vector<std::shared_ptr<Bare>>&, int i) {
         if (i == 1) Shift(m, 300, -200);
         if (i == 3) Shift(m, -300, 200);
       }, false},
      {"the delegate adds one", [](ZMKMapView* m, std::vector<std::shared_ptr<Bare>>& all, int i) {
         if (i != 1) return;
         auto extra = std::make_shared<Bare>();
         extra->c_ = m->convertPointToCoordinate(CGPointMake(150, 90), m);
         all.push_back(extra);
         m->addAnnotation(extra);
       }, false},
      {"the delegate removes the first", [](ZMKMapView* m, std::vector<std::shared_ptr<Bare>>& all, int i) {
         if (i != 1) return;
         m->removeAnnotation(all.front());
         all.erase(all.begin());
       }, false},
      {"one is added twice", nullptr, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto map = NewMapView();
    auto rec = std::make_shared<Recorder>();
    rec->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) { return ZMKPinAnnotationView::create(x, std::nullopt); };
    map->setDelegate(rec);
    std::vector<std::shared_ptr<Bare>> all;
    for (int i = 0; i < 4; ++i) {
      all.push_back(std::make_shared<Bare>());
      all.back()->c_ = map->convertPointToCoordinate(CGPointMake(40 + 50 * i, 60 + 30 * i), map.get());
    }
    std::vector<std::shared_ptr<ZMKAnnotation>> add(all.begin(), all.end());
    if (k.twice) add.push_back(all.front());
    const std::vector<std::shared_ptr<Bare>> made = all;
    std::vector<bool> ran(made.size());
    // Once per annotation: a pass nested in the change asks again.
    rec->onView = [&](ZMKMapView* m, const std::shared_ptr<ZMKAnnotation>& x) {
      const auto at = std::find(made.begin(), made.end(), x);
      if (!k.meanwhile || at == made.end() || ran[size_t(at - made.begin())]) return;
      ran[size_t(at - made.begin())] = true;
      k.meanwhile(m, all, int(at - made.begin()));
    };
    map->addAnnotations(add);
    auto everyViewAtItsPoint = [&](const char* when) {
      for (const auto& a : all) {
        auto view = map->viewForAnnotation(a);
        ASSERT_TRUE(view) << when;
        const CGPoint p = map->convertCoordinateToPoint(a->coordinate(), map->engineHost().get());
        const CGRect f = view->frame();
        EXPECT_EQ(std::trunc(p.x - 0.5 * f.size.width + view->centerOffset().x), f.origin.x) << when;
        EXPECT_EQ(std::trunc(p.y - 0.5 * f.size.height + view->centerOffset().y), f.origin.y) << when;
      }
    };
    everyViewAtItsPoint("after the add");
    ZMMapStatus s = map->engineHost()->getMapStatus();
    s.ptCenter.x -= 400;
    map->engineHost()->setMapStatus(s);
    map->checkAnnotationViews();
    everyViewAtItsPoint("after the map moved");
  }
}

// What the delegate changes in a view as it hears of the add is placed as
// the pass places it, also when the add onto an empty list hands its places
// on: the same views added one by one (nothing handed on) are the measure.
TEST_F(AnnotationsTest, AViewTheDelegateChangesAtTheAddNoticeIsPlacedBeforeTheNextFrame) {
  struct Change {
    const char* what;
    std::function<void(ZMKAnnotationView&)> apply;
  };
  const Change changes[] = {
      {"3D", [](ZMKAnnotationView& v) { v.setEnabled3D(true); }},
      {"image", [](ZMKAnnotationView& v) { v.setImage(ImageOfPixels(40, 60)); }},
      {"centre offset", [](ZMKAnnotationView& v) { v.setCenterOffset(CGPointMake(7.5, -23.25)); }},
      {"hidden", [](ZMKAnnotationView& v) { v.setHidden(true); }},
  };
  struct Tilt {
    const char* what;
    double rotation, overlook;
  };
  const Tilt maps[] = {{"flat", 0, 0}, {"turned and tilted", 35, -40}};
  struct Placed {
    CGRect frame;
    CATransform3D transform;
    bool hidden;
  };
  for (const Tilt& t : maps) {
    for (const Change& k : changes) {
      SCOPED_TRACE(std::string(k.what) + " on a " + t.what + " map");
      std::vector<Placed> placed[2];
      for (const bool handedOn : {false, true}) {
        auto map = NewMapView();
        ZMMapStatus s = map->engineHost()->getMapStatus();
        s.fRotation = t.rotation;
        s.fOverlooking = t.overlook;
        map->engineHost()->setMapStatus(s);
        Control(map->engineHost())->Draw();
        ASSERT_EQ(t.overlook, map->engineHost()->getMapStatus().fOverlooking);
        auto rec = std::make_shared<Recorder>();
        rec->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) { return ZMKPinAnnotationView::create(x, std::nullopt); };
        rec->onAdded = [&](ZMKMapView*) {
          for (const auto& v : rec->added.back()) k.apply(*v);
        };
        map->setDelegate(rec);
        // 25 points off the whole grid, spread over the map.
        AnnotationList all;
        for (int i = 0; i < 25; ++i) {
          auto a = std::make_shared<Bare>();
          a->c_ = map->convertPointToCoordinate(CGPointMake(9.3 + 31.7 * (i % 5), 7.6 + 23.45 * (i / 5)), map.get());
          all.push_back(a);
        }
        if (handedOn) {
          map->addAnnotations(all);
        } else {
          for (const auto& a : all) map->addAnnotation(a);
        }
        ASSERT_EQ(25u, rec->added.size());
        for (const auto& a : all) {
          auto v = map->viewForAnnotation(a);
          ASSERT_TRUE(v);
          placed[handedOn].push_back({v->frame(), v->layer().transform(), v->isHidden()});
        }
      }
      int differ = 0;
      std::string first;
      for (size_t i = 0; i < placed[0].size(); ++i) {
        const Placed &alone = placed[0][i], &handed = placed[1][i];
        if (alone.frame == handed.frame && CATransform3DEqualToTransform(alone.transform, handed.transform) &&
            alone.hidden == handed.hidden)
          continue;
        if (!differ++) {
          const auto turned = [](const Placed& p) { return CATransform3DEqualToTransform(p.transform, CATransform3DIdentity) ? "upright" : "turned"; };
          first = "view " + std::to_string(i) + " at (" + std::to_string(handed.frame.origin.x) + ", " +
                  std::to_string(handed.frame.origin.y) + ") " + turned(handed) + ", the pass puts it at (" +
                  std::to_string(alone.frame.origin.x) + ", " + std::to_string(alone.frame.origin.y) + ") " + turned(alone);
        }
      }
      EXPECT_EQ(0, differ) << "of 25 differ; first: " << first;
    }
  }
}

// Every added annotation gets its view at the add, on the map or far from
// it: the delegate hears of it then, it can be selected at once with its
// callout, and the callout follows it once the map comes to it.
TEST_F(AnnotationsTest, AnAnnotationFarFromTheMapHasItsViewAtTheAdd) {
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many ? "addAnnotations" : "addAnnotation");
    auto map = NewMapView();
    auto rec = std::make_shared<Recorder>();
    map->setDelegate(rec);
    auto far = Point(31.23, 121.47, "F");
    if (many)
      map->addAnnotations({far});
    else
      map->addAnnotation(far);
    const std::shared_ptr<ZMKAnnotationView> view = map->viewForAnnotation(far);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->superview(), map->tapDectectView().get());
    EXPECT_EQ((std::vector<std::string>{"view?", "added 1"}), rec->Take());
    EXPECT_EQ(view, rec->added.at(0).at(0));

    map->selectAnnotation(far, false);
    EXPECT_TRUE(view->isSelected());
    EXPECT_EQ((std::vector<std::string>{"select F"}), rec->Take());
    ASSERT_TRUE(view->paopaoView());
    EXPECT_EQ(view->paopaoView()->superview(), map->tapDectectView().get());

    map->setCenterCoordinate(far->coordinate());
    map->checkAnnotationViews();
    const CGPoint p = map->convertCoordinateToPoint(far->coordinate(), map->engineHost().get());
    EXPECT_EQ(std::trunc(p.y - 39), view->frame().origin.y);
    EXPECT_TRUE(!Empty(Overlap(view->paopaoView()->frame(), map->bounds())));
    EXPECT_EQ(0, std::count(rec->got.begin(), rec->got.end(), "view?"));  // no view made twice
  }
}

// A view that reaches far from its point (a wide banner, a tall marker)
// stands on its point while that lies well outside the map, and the part
// of it over the map shows and takes taps.
TEST_F(AnnotationsTest, AViewReachingOntoTheMapFromAPointOffItShows) {
  struct Case {
    const char* name;
    int width, height;
    CGPoint offset;  // centre offset
    CGPoint point;   // where its annotation lies, in the map view
  };
  const Case cases[] = {
      {"banner 400 wide, point 150 left of the map", 400, 20, {0, 0}, {-150, 60}},
      {"marker 300 above its point, point 250 below the map", 20, 300, {0, -150}, {80, 370}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = NewMapView();
    auto rec = std::make_shared<Recorder>();
    rec->makeView = [&](const std::shared_ptr<ZMKAnnotation>& a) {
      auto v = ZMKAnnotationView::create(a, std::nullopt);
      v->setImage(ImageOfPixels(c.width * int(ZMSDKDeviceInfo::retinaScreenScale()),
                                c.height * int(ZMSDKDeviceInfo::retinaScreenScale())));
      v->setCenterOffset(c.offset);
      return v;
    };
    map->setDelegate(rec);
    const CLLocationCoordinate2D at = map->convertPointToCoordinate(c.point, map.get());
    auto a = Point(at.latitude, at.longitude, "R");
    map->addAnnotation(a);
    map->checkAnnotationViews();
    const std::shared_ptr<ZMKAnnotationView> view = map->viewForAnnotation(a);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(c.width, view->frame().size.width);
    EXPECT_EQ(c.height, view->frame().size.height);
    const CGRect over = Overlap(view->frame(), map->bounds());
    ASSERT_FALSE(Empty(over));
    Tap(Mid(over));
    EXPECT_TRUE(view->isSelected());
  }
}

// Overlapping pins stack in list order and a tap on the overlap takes the
// later one, also for pins that came onto the map by a zoom out while an
// earlier annotation never did, and for pins added one by one; the same
// while the user's position and its accuracy circle share the touch view.
TEST_F(AnnotationsTest, OverlappingPinsStackAndTakeTapsInListOrderAfterAZoomOut) {
  class Fix : public ZMKUserLocation {
   public:
    explicit Fix(CLLocationCoordinate2D c) {
      CLLocation l;
      l.coordinate = c;
      l.horizontalAccuracy = 20000;  // a circle under the pins
      _location = l;
    }
  };
  for (const bool position : {false, true}) {
    SCOPED_TRACE(position ? "the user's position shown" : "no position shown");
    auto map = NewMapView();
    auto rec = std::make_shared<Recorder>();
    map->setDelegate(rec);
    if (position) {
      // West of the pins at either level: the mark on top covers none.
      map->setShowsUserLocation(true);
      map->updateLocationData(std::make_shared<Fix>(map->convertPointToCoordinate(CGPointMake(80 - 2560, 60), map.get())));
      map->onDrawFrame();
      ASSERT_EQ(2u, map->tapDectectView()->subviews().size()) << "the mark and its circle";
    }
    auto never = Point(-33.86, 151.21, "N");  // stays off the map
    const CLLocationCoordinate2D east = map->convertPointToCoordinate(CGPointMake(80 + 400, 60), map.get());
    auto off = Point(east.latitude, east.longitude, "O");  // off the map until the zoom out
    auto on = AtCentre(map, "C");
    map->addAnnotations({never, off, on});
    map->setZoomLevel(map->zoomLevel() - 6);
    map->checkAnnotationViews();
    const auto at = [&](const std::shared_ptr<ZMKAnnotation>& a) {
      const auto& views = map->tapDectectView()->subviews();
      return std::find(views.begin(), views.end(), map->viewForAnnotation(a)) - views.begin();
    };
    EXPECT_LT(at(never), at(off));
    EXPECT_LT(at(off), at(on));
    const CGRect both = Overlap(map->viewForAnnotation(off)->frame(), map->viewForAnnotation(on)->frame());
    ASSERT_FALSE(Empty(both));
    rec->Take();
    Tap(Mid(both));
    EXPECT_EQ((std::vector<std::string>{"select C"}), rec->Take());

    // Three added one by one at one point: the last on top, and it takes the tap.
    map->removeAnnotations(map->annotations());
    AnnotationList pins;
    for (const char* t : {"P0", "P1", "P2"}) {
      pins.push_back(AtCentre(map, t));
      map->addAnnotation(pins.back());
    }
    map->onDrawFrame();
    EXPECT_LT(at(pins[0]), at(pins[1]));
    EXPECT_LT(at(pins[1]), at(pins[2]));
    rec->Take();
    Tap(Mid(map->viewForAnnotation(pins[0])->frame()));
    EXPECT_EQ((std::vector<std::string>{"select P2"}), rec->Take());
  }
}

// Removing many at once sweeps the list once; a selected view's delegate
// still sees the list as removing them one by one leaves it.
TEST_F(AnnotationsTest, RemovingManyKeepsTheListAsOneByOne) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  auto a = AtCentre(map, "A"), b = AtCentre(map, "B"), c = AtCentre(map, "C");
  map->addAnnotations({a, b, c, a});
  map->selectAnnotation(b, false);
  size_t seen = 0;
  struct Seer : Recorder {
    std::function<void(ZMKMapView*)> onDeselect;
    void didDeselectAnnotationView(ZMKMapView* m, const std::shared_ptr<ZMKAnnotationView>&) override { onDeselect(m); }
  };
  auto seer = std::make_shared<Seer>();
  seer->onDeselect = [&](ZMKMapView* m) { seen = m->annotations().size(); };
  map->setDelegate(seer);
  map->removeAnnotations({a, nullptr, b});
  EXPECT_EQ(1u, seen);  // A's entries and B gone, C left
  EXPECT_EQ(AnnotationList{c}, map->annotations());
  EXPECT_FALSE(map->viewForAnnotation(a));
  EXPECT_FALSE(map->viewForAnnotation(b));
  EXPECT_TRUE(map->viewForAnnotation(c));
  EXPECT_EQ(map->tapDectectView()->subviews(), std::vector<std::shared_ptr<UIView>>{map->viewForAnnotation(c)});
}

TEST_F(AnnotationsTest, PinsDropFromTheTopInTimeByHeight) {
  auto map = NewMapView(CGRectMake(0, 0, 160, 300));
  auto rec = std::make_shared<Recorder>();
  double offsetY = 0;
  rec->makeView = [&](const std::shared_ptr<ZMKAnnotation>& x) {
    auto v = ZMKPinAnnotationView::create(x, std::nullopt);
    v->setAnimatesDrop(true);
    v->internal().centerOffset = CGPointMake(0, offsetY);
    return v;
  };
  map->setDelegate(rec);
  auto probe = ZMKPinAnnotationView::create(nullptr, std::nullopt);
  const double h = probe->frame().size.height;
  struct Case {
    double y;     // the frame's y before it is cut to a whole number
    double time;  // 0: no drop
  };
  for (const Case c : {Case{149.7, 0.745}, {50.25, 0.5}, {260.25, 1.0}, {0.6, 0}, {300.25, 0}, {310.25, 0}}) {
    auto a = AtCentre(map);
    const CGPoint p = map->convertCoordinateToPoint(a->coordinate(), map->engineHost().get());
    offsetY = c.y - (p.y - 0.5 * h);  // places the frame at c.y, cut
    map->addAnnotation(a);
    auto view = map->viewForAnnotation(a);
    auto drop = view->layer().animationForKey("position");
    if (c.time == 0) {
      EXPECT_FALSE(drop) << c.y;
      map->removeAnnotation(a);
      continue;
    }
    ASSERT_TRUE(drop) << c.y;
    EXPECT_NEAR(c.time, drop->duration(), 1e-6) << c.y;
    EXPECT_EQ(std::trunc(c.y), view->frame().origin.y) << c.y;
    // It starts at the top.
    EXPECT_NEAR(h / 2, std::get<CGPoint>(view->layer().presentationValue("position")).y, 1e-6) << c.y;
    map->removeAnnotation(a);
  }
}

TEST_F(AnnotationsTest, ReuseKeepsTheLaterViewAndHandsItOutOnce) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  rec->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) { return ZMKPinAnnotationView::create(x, std::string("pin")); };
  map->setDelegate(rec);
  auto a = AtCentre(map, "A"), b = AtCentre(map, "B");
  map->addAnnotations({a, b});
  auto vb = map->viewForAnnotation(b);
  map->selectAnnotation(a, false);
  rec->Take();
  map->removeAnnotations({a, b});
  // The selected one is deselected (and told) before it leaves.
  EXPECT_EQ((std::vector<std::string>{"deselect A"}), rec->Take());
  auto reused = map->dequeueReusableAnnotationViewWithIdentifier(std::string("pin"));
  EXPECT_EQ(vb, reused);
  EXPECT_FALSE(reused->annotation());
  EXPECT_FALSE(map->dequeueReusableAnnotationViewWithIdentifier(std::string("pin")));
  EXPECT_FALSE(map->dequeueReusableAnnotationViewWithIdentifier(std::nullopt));
}

TEST_F(AnnotationsTest, DefaultViewsOfRemovedAnnotationsAreLetGo) {
  auto map = NewMapView();
  std::vector<std::shared_ptr<ZMKAnnotation>> pins;
  for (const char* t : {"A", "B", "C"}) pins.push_back(AtCentre(map, t));
  map->addAnnotations(pins);
  std::vector<std::weak_ptr<ZMKAnnotationView>> views;
  for (const auto& a : pins) {
    auto v = map->viewForAnnotation(a);
    ASSERT_TRUE(v);
    EXPECT_EQ(ZMKAnnotationKey(*a), v->reuseIdentifier());
    views.push_back(v);
  }
  const std::string key = ZMKAnnotationKey(*pins[0]);
  map->checkAnnotationViews();
  map->removeAnnotations(pins);
  map->checkAnnotationViews();
  for (const auto& v : views) EXPECT_TRUE(v.expired());
  EXPECT_FALSE(map->dequeueReusableAnnotationViewWithIdentifier(key));
}

TEST_F(AnnotationsTest, ShowAnnotationsMovesAnimatedOntoTheirBounds) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  map->showAnnotations({}, false);
  EXPECT_TRUE(rec->Take().empty());
  auto a = Point(39.95, 116.35);
  map->showAnnotations({a}, false);
  EXPECT_EQ((std::vector<std::string>{"will 1"}), rec->Take());
  // A rect of no size about the point: the map ends on it, as close as it goes.
  Pump(2.0);
  EXPECT_NEAR(39.95, map->centerCoordinate().latitude, 1e-4);
  EXPECT_NEAR(116.35, map->centerCoordinate().longitude, 1e-4);
  EXPECT_NEAR(map->maxZoomLevel(), map->zoomLevel(), 0.01);
}

// ---- selection, callouts and the per-frame pass ----

TEST_F(AnnotationsTest, SelectionOrderCalloutsAndRetexting) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  auto a = AtCentre(map, "A"), b = AtCentre(map, "B");
  auto untitled = Point(39.9, 116.4, std::nullopt);
  map->addAnnotations({a, b, untitled});
  rec->Take();

  map->selectAnnotation(a, false);
  map->selectAnnotation(a, false);  // already selected: nothing
  map->selectAnnotation(b, false);
  EXPECT_EQ((std::vector<std::string>{"select A", "deselect A", "select B"}), rec->Take());
  auto va = map->viewForAnnotation(a), vb = map->viewForAnnotation(b);
  EXPECT_FALSE(va->paopaoView()->superview());  // kept in the view's record
  ASSERT_TRUE(vb->paopaoView());
  EXPECT_EQ(map->tapDectectView().get(), vb->paopaoView()->superview());
  // On the pin's top middle.
  EXPECT_EQ(Mid(vb->frame()).x, Mid(vb->paopaoView()->frame()).x);
  EXPECT_EQ(vb->frame().origin.y, CGRectGetMaxY(vb->paopaoView()->frame()));

  // A nil title: selected, no callout, no notice (the earlier one is still told it went).
  map->selectAnnotation(untitled, false);
  EXPECT_TRUE(map->viewForAnnotation(untitled)->isSelected());
  EXPECT_FALSE(map->viewForAnnotation(untitled)->paopaoView());
  EXPECT_EQ((std::vector<std::string>{"deselect B"}), rec->Take());

  // Texts unchanged: the same bubble from frame to frame; a new subtitle
  // re-texts it on the next frame.
  map->selectAnnotation(b, false);
  auto bubble = vb->paopaoView();
  map->checkAnnotationViews();
  EXPECT_EQ(bubble, vb->paopaoView());
  EXPECT_FALSE(bubble->getPaopaoButton()->detailLabelText());
  b->setSubtitle(std::string("sub"));
  map->checkAnnotationViews();
  EXPECT_EQ(bubble, vb->paopaoView());
  EXPECT_EQ(std::optional<std::string>("sub"), bubble->getPaopaoButton()->detailLabelText());
  EXPECT_TRUE(map->paoPaoViewShown());

  // Tapping the bubble hands the selected view to the delegate.
  rec->Take();
  bubble->getPaopaoButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ((std::vector<std::string>{"bubble B"}), rec->Take());

  // A tap on the map clears it.
  EXPECT_EQ(vb, map->clearPaopao());
  EXPECT_FALSE(map->paoPaoViewShown());
  EXPECT_FALSE(bubble->superview());
  EXPECT_FALSE(map->clearPaopao());

  // Removing a selected annotation: didDeselect, then the callout goes.
  map->selectAnnotation(a, false);
  rec->Take();
  map->removeAnnotation(a);
  EXPECT_EQ((std::vector<std::string>{"deselect A"}), rec->Take());
  EXPECT_FALSE(va->paopaoView() && va->paopaoView()->superview());
}

TEST_F(AnnotationsTest, FrontSelectionAndTheCalloutOnTop) {
  auto map = NewMapView();
  auto a = AtCentre(map, "A"), b = AtCentre(map, "B");
  map->addAnnotations({a, b});
  const auto& subs = map->tapDectectView()->subviews();
  auto va = map->viewForAnnotation(a);
  map->selectAnnotation(a, false);
  map->checkAnnotationViews();
  EXPECT_EQ(va->paopaoView(), subs.back());
  EXPECT_EQ(va, subs.front());  // keeps its insertion order
  map->setIsSelectedAnnotationViewFront(true);
  map->checkAnnotationViews();
  EXPECT_EQ(va->paopaoView(), subs.back());
  EXPECT_EQ(va, subs[subs.size() - 2]);
}

TEST_F(AnnotationsTest, DelegatesChangingTheListMidPassBreakNothing) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  auto a = AtCentre(map, "A"), b = AtCentre(map, "B"), c = AtCentre(map, "C"), extra = AtCentre(map, "X");
  // Asked for A's view, the delegate removes B and adds X.
  bool once = true;
  rec->onView = [&](ZMKMapView* m, const std::shared_ptr<ZMKAnnotation>& x) {
    if (x == a && once) {
      once = false;
      m->removeAnnotation(b);
      m->addAnnotation(extra);
    }
  };
  AnnotationList args{a, b, c};
  map->addAnnotations(args);
  // Every element of the argument was added (B after the callback that removed it).
  const AnnotationList listed = map->annotations();
  EXPECT_EQ(4u, listed.size());
  for (const auto& x : {a, b, c, extra}) EXPECT_TRUE(map->viewForAnnotation(x)) << *x->title();

  // The per-frame pass skips one removed by a callback earlier in the
  // pass: D shares its key with D2, so removing D2 leaves D listed without
  // a view; asked for D's view in the next pass, the delegate removes E.
  auto d = std::make_shared<Bare>(0x200000011ull), d2 = std::make_shared<Bare>(0x11);
  auto e = AtCentre(map, "E");
  rec->onView = nullptr;
  map->addAnnotations({d, d2, e});
  map->removeAnnotation(d2);
  EXPECT_FALSE(map->viewForAnnotation(d));
  rec->onView = [&](ZMKMapView* m, const std::shared_ptr<ZMKAnnotation>& x) {
    if (x == d) m->removeAnnotation(e);
  };
  map->checkAnnotationViews();
  EXPECT_TRUE(map->viewForAnnotation(d));
  EXPECT_FALSE(map->viewForAnnotation(e));
  EXPECT_EQ(5u, map->annotations().size());

  // Asked for a view of an annotation it then removes: no view is filed,
  // none is left standing on the map.
  auto gone = AtCentre(map, "G");
  const size_t standing = map->tapDectectView()->subviews().size();
  rec->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) { return ZMKPinAnnotationView::create(x, std::nullopt); };
  rec->onView = [&](ZMKMapView* m, const std::shared_ptr<ZMKAnnotation>& x) {
    if (x == gone) m->removeAnnotation(gone);
  };
  map->addAnnotation(gone);
  EXPECT_FALSE(map->viewForAnnotation(gone));
  EXPECT_EQ(standing, map->tapDectectView()->subviews().size());
}

TEST_F(AnnotationsTest, SeveralSelectedFollowFilingOrder) {
  auto map = NewMapView();
  auto rec = std::make_shared<Recorder>();
  map->setDelegate(rec);
  auto a = AtCentre(map, "A"), b = AtCentre(map, "B");
  map->addAnnotations({a, b});
  auto va = map->viewForAnnotation(a), vb = map->viewForAnnotation(b);
  // Selected without clearing: both stay selected.
  map->selectAnnotationView(va, false, false);
  map->selectAnnotationView(vb, false, false);
  rec->Take();
  // A tap on a callout reports the last selected in filing order; the map
  // clears the first.
  map->onMoreButtonClicked();
  EXPECT_EQ((std::vector<std::string>{"bubble B"}), rec->Take());
  // A's view filed again goes to the end of the order.
  map->addAnnotationView(a, va);
  map->onMoreButtonClicked();
  EXPECT_EQ((std::vector<std::string>{"bubble A"}), rec->Take());
  EXPECT_EQ(vb, map->clearPaopao());
  EXPECT_EQ(va, map->clearPaopao());
  EXPECT_EQ((std::vector<std::string>{"deselect B", "deselect A"}), rec->Take());
}

// ---- two map views ----

TEST_F(AnnotationsTest, EachMapViewActsOnlyOnItsOwnViews) {
  auto one = NewMapView(), two = NewMapView();
  auto r1 = std::make_shared<Recorder>(), r2 = std::make_shared<Recorder>();
  r1->makeView = r2->makeView = [](const std::shared_ptr<ZMKAnnotation>& x) {
    auto v = ZMKPinAnnotationView::create(x, std::nullopt);
    v->setDraggable(true);
    return v;
  };
  one->setDelegate(r1);
  two->setDelegate(r2);
  auto a1 = AtCentre(one, "A1"), a2 = AtCentre(two, "A2");
  one->addAnnotation(a1);
  two->addAnnotation(a2);
  r1->Take(), r2->Take();
  auto v2 = two->viewForAnnotation(a2);
  const CGRect before2 = v2->frame();

  // The window's front view is `two`: its pin takes the tap.
  Tap(Mid(v2->frame()));
  EXPECT_TRUE(v2->isSelected());
  EXPECT_FALSE(one->viewForAnnotation(a1)->isSelected());
  EXPECT_EQ((std::vector<std::string>{"select A2"}), r2->Take());
  EXPECT_TRUE(r1->Take().empty());

  // A drag end and an offset change of one's view leave two untouched.
  auto v1 = one->viewForAnnotation(a1);
  const CLLocationCoordinate2D c2 = a2->coordinate();
  std::map<std::string, std::any> info{{"view", v1}};
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationUptateAnnotationCoordinate,
                                                                             std::any(), info);
  v1->setCenterOffset(CGPointMake(0, -5));
  EXPECT_EQ((std::vector<std::string>{"drag 4 from 2"}), r1->Take());
  EXPECT_TRUE(r2->Take().empty());
  EXPECT_EQ(c2.latitude, a2->coordinate().latitude);
  EXPECT_EQ(before2, v2->frame());
  EXPECT_TRUE(v2->isSelected());
  // The offset change re-placed one's view at once.
  const CGPoint p = one->convertCoordinateToPoint(a1->coordinate(), one->engineHost().get());
  EXPECT_EQ(std::trunc(p.y - 0.5 * v1->frame().size.height - 5), v1->frame().origin.y);
}
