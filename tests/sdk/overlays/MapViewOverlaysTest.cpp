// The map view's overlay list and per-frame pass over the real map control
// (stand-in layers, the real ground layer) on the headless GL ES stand-in:
// ordering, views made and dropped with visibility, framing of views drawn
// with the 2D context, the ground bridge and stroke textures per context.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/map/layers/GroundLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIImage.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/overlays/ZMKOverlayViews.h"
#include "tests/sdk/map/MapViewFixture.h"
#include "tests/support/GLRecorder.h"

using namespace mapview_test;

namespace {

// The Mercator centre that the map starts on; each test line is placed relative to it.
constexpr double kCx = 12958162, kCy = 4825907;

// The map point of a Mercator position.
ZMKMapPoint Merc(double x, double y) { return {double(WorldHalfWidth()) + x, double(WorldHalfHeight()) - y}; }

std::shared_ptr<ZMKPolyline> LineAt(double dx, double dy) {
  // A 100 x 100 diagonal segment offset from the centre. Small offsets keep it inside the 160 x
  // 120 view at level 12.
  const ZMKMapPoint p[2] = {Merc(kCx + dx, kCy + dy), Merc(kCx + dx + 100, kCy + dy + 100)};
  return ZMKPolyline::polylineWithPoints(p, 2);
}

std::shared_ptr<UIImage> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  PixelImage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.at(x, y);
      px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    }
  return UIImage::imageWithCGImage(CGImage::fromPixels(p), 1);
}

// A GL view that notes its draws in a shared log.
class NotingView : public ZMKOverlayGLBasicView {
 public:
  // The log is borrowed, not owned, so it must outlive the view.
  NotingView(const std::shared_ptr<ZMKOverlay>& o, std::vector<std::string>* log, std::string name)
      : ZMKOverlayGLBasicView(o), log_(log), name_(std::move(name)) {}
  bool respondsToGLRender() const override { return true; }
  // Appends on every render, so the log order is the order in which the frame pass drew the views.
  void glRender() override { log_->push_back(name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// A 2D view that notes what the pass hands it.
class NotingPathView : public ZMKOverlayPathView {
 public:
  using ZMKOverlayPathView::ZMKOverlayPathView;
  // Records what the pass passed in. Returning true lets the view go on to be drawn.
  bool canDrawMapRect(const ZMKMapRect& r, double zoomScale) override {
    lastScale = zoomScale;
    lastRect = r;
    return true;
  }
  double lastScale = -1;
  ZMKMapRect lastRect;
};

class Delegate : public ZMKMapViewDelegate {
 public:
  // With tellAdded false, the map view never hands its views to the delegate, so the map view
  // stays their only holder.
  bool responds(Selector s) const override { return s == kViewForOverlay || (s == kDidAddOverlayViews && tellAdded); }
  std::shared_ptr<ZMKOverlayView> viewForOverlay(ZMKMapView*, const std::shared_ptr<ZMKOverlay>& o) override {
    ++asked;
    // Counts every request, including ones answered with no view. A null make yields nullptr.
    return make ? make(o) : nullptr;
  }
  void didAddOverlayViews(ZMKMapView*, const std::vector<std::shared_ptr<ZMKOverlayView>>& v) override {
    // One entry per callback, so the size of added counts batches, not views.
    added.push_back(v);
  }
  std::function<std::shared_ptr<ZMKOverlayView>(const std::shared_ptr<ZMKOverlay>&)> make;
  int asked = 0;
  bool tellAdded = true;
  std::vector<std::vector<std::shared_ptr<ZMKOverlayView>>> added;
};

class MapViewOverlaysTest : public MapViewEnv {
 protected:
  void SetUp() override {
    MapViewEnv::SetUp();
    PlatformSettings settings = Settings::Get();
    // The dash picture for dashed strokes is loaded from this bundle.
    settings.mapBundlePath = ZERVA_MAP_BUNDLE;  // the dash picture
    Settings::Set(settings);
    // Registered before the map view is created, so that view's control can make its ground layer.
    CVMapControl::SetLayerCreator(CVString(u"ground"), &CreateGroundLayer);
    map = ZMKMapView::create(CGRectMake(0, 0, 160, 120));
    window->addSubview(map);
    map->engineHost()->setMaxZoomLevel(19);
    MoveTo(12, kCx, kCy);
    delegate = std::make_shared<Delegate>();
    map->setDelegate(delegate);
  }
  void TearDown() override {
    map.reset();
    MapViewEnv::TearDown();
  }
  void MoveTo(double level, double x, double y) {
    ZMMapStatus s = map->engineHost()->getMapStatus();
    s.fLevel = level;
    s.ptCenter = ZMPoint{x, y};
    map->engineHost()->setMapStatus(s);
    // Drawing once applies the new status, so visibleMapRect and the next onDrawFrame see the
    // moved centre.
    Control(map->engineHost())->Draw();
  }
  int64_t DrawFlag() const { return map->engineHost()->controller()->drawFlag(); }
  // Clearing the redraw request makes the next list call's effect on it visible as 0 or 1.
  void ResetDrawFlag() { map->engineHost()->controller()->setDrawFlag(0); }
  CGroundLayer* Ground() const {
    return dynamic_cast<CGroundLayer*>(Control(map->engineHost())->FindLayer(CVString(u"ground")));
  }

  std::shared_ptr<ZMKMapView> map;
  std::shared_ptr<Delegate> delegate;
};

}  // namespace

TEST_F(MapViewOverlaysTest, ListOperationsKeepOrderAndRequestRedraws) {
  auto a = LineAt(0, 0), b = LineAt(10, 0), c = LineAt(20, 0), unlisted = LineAt(30, 0);
  using List = std::vector<std::shared_ptr<ZMKOverlay>>;
  map->addOverlay(a);
  // Index 5 is past the count of 1, so b is appended: a, b. Inserting c at 0 then gives c, a, b.
  map->insertOverlay(b, 5);  // past the count: appended
  map->insertOverlay(c, 0);
  EXPECT_EQ(map->overlays(), (List{c, a, b}));
  ResetDrawFlag();
  // The sibling is not in the list, so nothing moves, yet a redraw is still requested.
  map->insertOverlayAboveOverlay(c, unlisted);  // nothing inserted, still redrawn
  EXPECT_EQ(map->overlays(), (List{c, a, b}));
  EXPECT_EQ(DrawFlag(), 1);
  // Placed just before a, at index 1.
  map->insertOverlayBelowOverlay(unlisted, a);
  EXPECT_EQ(map->overlays(), (List{c, unlisted, a, b}));
  ResetDrawFlag();
  // The list holds 4 overlays, so index 4 is out of range: no swap and no redraw request.
  map->exchangeOverlayAtIndex(0, 4);  // index at the count: nothing at all
  EXPECT_EQ(map->overlays(), (List{c, unlisted, a, b}));
  EXPECT_EQ(DrawFlag(), 0);
  // Swapping the first and last entries turns c, unlisted, a, b into b, unlisted, a, c.
  map->exchangeOverlayAtIndex(0, 3);
  EXPECT_EQ(map->overlays(), (List{b, unlisted, a, c}));
  EXPECT_EQ(DrawFlag(), 1);
  // a is now listed twice, and removeOverlay drops both entries.
  map->addOverlay(a);
  map->removeOverlay(a);  // every entry of it
  EXPECT_EQ(map->overlays(), (List{b, unlisted, c}));
  // The null entry is skipped; b and c are removed.
  map->removeOverlays({b, nullptr, c});
  EXPECT_EQ(map->overlays(), (List{unlisted}));
  // Null overlays are ignored by both add and insert, so only unlisted remains.
  map->addOverlay(nullptr);
  map->insertOverlay(nullptr, 0);
  EXPECT_EQ(map->overlays().size(), 1u);
}

TEST_F(MapViewOverlaysTest, GLViewsDrawInListOrderAndFollowAnExchange) {
  std::vector<std::string> log;
  auto a = LineAt(0, 0), b = LineAt(50, 50);
  delegate->make = [&](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    // Named by identity, so the log shows which overlay each draw came from.
    return std::make_shared<NotingView>(o, &log, o == a ? "a" : "b");
  };
  map->addOverlays({a, b});
  // The first frame asks the delegate once per overlay, draws in list order and reports both new
  // views in a single batch.
  map->onDrawFrame();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(delegate->added.size(), 1u);
  EXPECT_EQ(delegate->added[0].size(), 2u);
  // The view reported to the delegate is the same object the map view files for a.
  EXPECT_EQ(delegate->added[0][0], map->viewForOverlay(a));
  map->exchangeOverlayAtIndex(0, 1);
  log.clear();
  // The swap changes only the draw order. The kept views are reused, so asked stays 2 and no
  // second batch arrives.
  map->onDrawFrame();
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(delegate->asked, 2);  // views are kept while visible
  EXPECT_EQ(delegate->added.size(), 1u);
}

TEST_F(MapViewOverlaysTest, ViewsComeAndGoWithVisibility) {
  std::vector<std::string> log;
  auto line = LineAt(0, 0);
  delegate->make = [&](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    return std::make_shared<NotingView>(o, &log, "line");
  };
  map->addOverlay(line);
  map->onDrawFrame();
  ASSERT_NE(map->viewForOverlay(line), nullptr);

  // A move of 1e6 Mercator units east puts the line outside the visible rect, and its view is
  // dropped on the next frame.
  MoveTo(12, kCx + 1e6, kCy);  // panned far away
  map->onDrawFrame();
  EXPECT_EQ(map->viewForOverlay(line), nullptr);
  MoveTo(12, kCx, kCy);
  map->onDrawFrame();
  EXPECT_NE(map->viewForOverlay(line), nullptr);
  // Coming back into view asks the delegate again (2 requests) and reports a second batch.
  EXPECT_EQ(delegate->asked, 2);
  EXPECT_EQ(delegate->added.size(), 2u);

  // A delegate without a view: asked again on the next frame.
  auto other = LineAt(5, 5);
  // With no view returned, nothing is filed, so each frame asks again: two frames take asked from
  // 2 to 4.
  delegate->make = nullptr;
  map->addOverlay(other);
  map->onDrawFrame();
  map->onDrawFrame();
  EXPECT_EQ(delegate->asked, 4);
  EXPECT_EQ(map->viewForOverlay(other), nullptr);
}

TEST_F(MapViewOverlaysTest, BoundsThatOnlyTouchTheVisibleRectGiveNoView) {
  int made = 0;
  delegate->make = [&](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    ++made;
    return ZMKPolygonView::initWithOverlay(o);
  };
  const ZMKMapRect v = map->visibleMapRect();
  const double right = v.origin.x + v.size.width;
  // The triangle's bounding rect begins exactly at the right edge of the visible rect. Sharing
  // only that edge does not count as visible, so the delegate is never asked.
  const ZMKMapPoint touching[3] = {{right, v.origin.y}, {right + 50, v.origin.y}, {right + 50, v.origin.y + 50}};
  map->addOverlay(ZMKPolygon::polygonWithPoints(touching, 3));
  map->onDrawFrame();
  EXPECT_EQ(made, 0);
  // Moving one vertex to right - 1 gives the bounds one unit of overlap, and the delegate is
  // asked.
  const ZMKMapPoint inside[3] = {{right - 1, v.origin.y}, {right + 50, v.origin.y}, {right + 50, v.origin.y + 50}};
  map->addOverlay(ZMKPolygon::polygonWithPoints(inside, 3));
  map->onDrawFrame();
  // Still 1: the touching polygon stays unasked on this frame too.
  EXPECT_EQ(made, 1);
  // A view of the wrong class is nil: nothing is filed.
  delegate->make = [](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    // A polyline view refuses a polygon overlay and comes back null, so the map view files nothing
    // for it.
    return ZMKPolylineView::initWithOverlay(o);
  };
  auto polygon = ZMKPolygon::polygonWithPoints(inside, 3);
  map->addOverlay(polygon);
  map->onDrawFrame();
  EXPECT_EQ(map->viewForOverlay(polygon), nullptr);
}

TEST_F(MapViewOverlaysTest, ViewsDrawnIn2DAreFramedWithTheWholeLevel) {
  // A fractional level, to show that 2D views get the whole level below it.
  MoveTo(17.6, kCx, kCy);
  std::shared_ptr<NotingPathView> view;
  delegate->make = [&](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    view = std::make_shared<NotingPathView>(o);
    return view;
  };
  auto line = LineAt(-20, -20);
  map->addOverlay(line);
  map->onDrawFrame();
  ASSERT_NE(view, nullptr);
  // 2D views are added as subviews of the view container.
  EXPECT_EQ(view->superview(), map->viewContainer().get());
  EXPECT_EQ(view->delegate()->zoomLevel(), 17);
  // The scale is 2^(whole level - 18). At level 17.6 the whole level is 17, giving 2^-1 = 0.5; at
  // level 18 it is 1.
  EXPECT_FLOAT_EQ(view->lastScale, 0.5f);
  // Framed to the overlay's bounds on screen.
  const CGRect f = view->frame();
  // The expected frame converts the overlay's bounding map rect. The one-point tolerance allows
  // for rounding to the screen.
  const CGRect want = map->convertMapRectToRect(line->boundingMapRect(), map->engineHost().get());
  EXPECT_NEAR(f.origin.x, want.origin.x, 1);
  EXPECT_NEAR(f.size.width, want.size.width, 1);
  MoveTo(18, kCx, kCy);
  map->onDrawFrame();
  EXPECT_FLOAT_EQ(view->lastScale, 1.0f);
}

TEST_F(MapViewOverlaysTest, GroundOverlaysGoToTheGroundLayer) {
  delegate->make = [](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    return ZMKGroundOverlayView::initWithOverlay(o);
  };
  MoveTo(16, kCx, kCy);
  // The conversion gives longitude in x and latitude in y, while the coordinate takes latitude
  // first, hence {ll.y, ll.x}.
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({kCx, kCy});
  auto g = ZMKGroundOverlay::groundOverlayWithPosition({ll.y, ll.x}, 16, CGPointMake(0.5, 0.5), Solid(10, 10, 255, 0, 0));
  g->setAlpha(0.5f);
  map->addOverlay(g);
  map->onDrawFrame();
  CGroundLayer* layer = Ground();
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->Records().size(), 1u);
  const tagGroundDrawParam first = layer->Records()[0];
  // The record id is the overlay's hash cut to 32 bits and read as signed.
  EXPECT_EQ(first.id, int32_t(uint32_t(g->hash())));
  // left and bottom hold the engine centre at the first addition, which here is the centre the map
  // was moved to.
  EXPECT_NEAR(g->left, kCx, 1);  // the engine centre of the first addition
  EXPECT_NEAR(g->bottom, kCy, 1);
  const tagImageRes* image = layer->ImageOf(first.imageIndex);
  ASSERT_NE(image, nullptr);
  // Alpha 0.5 on an opaque picture stores 127 in the alpha byte.
  EXPECT_EQ(image->pixels[3], 127);

  // A new picture keeps the overlay's alpha.
  g->setIcon(Solid(10, 10, 0, 0, 255));
  ASSERT_EQ(layer->Records().size(), 1u);
  image = layer->ImageOf(layer->Records()[0].imageIndex);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixels[2], 255);
  EXPECT_EQ(image->pixels[3], 127);

  // Re-added after its position changed: placed at its first centre.
  const _zerva_vi::_VDPoint moved = _zerva_vi::MercatorToLL({kCx + 500, kCy + 500});
  g->setPt({moved.y, moved.x});
  // The re-add places the record from the stored left and bottom, not from the new position, so x
  // and y match the first record.
  map->reAddGround(map->viewForOverlay(g));
  ASSERT_FALSE(layer->Records().empty());
  EXPECT_EQ(layer->Records().back().x, first.x);
  EXPECT_EQ(layer->Records().back().y, first.y);

  // Never framed, and kept by the layer while out of view.
  EXPECT_EQ(map->viewForOverlay(g)->superview(), nullptr);
  map->removeOverlay(g);
  // Removal clears the layer's record and unfiles the view.
  EXPECT_TRUE(layer->Records().empty());
  EXPECT_EQ(map->viewForOverlay(g), nullptr);
}

TEST_F(MapViewOverlaysTest, AGroundOverlayOfAnotherMapViewIsNotTouched) {
  delegate->make = [](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    return ZMKGroundOverlayView::initWithOverlay(o);
  };
  const ZMKCoordinateBounds b{{39.92, 116.42}, {39.90, 116.38}};
  auto g = ZMKGroundOverlay::groundOverlayWithBounds(b, Solid(4, 4, 255, 0, 0));
  map->addOverlay(g);
  map->onDrawFrame();
  // An overlay made from bounds has no centre, so left stays 0.
  EXPECT_EQ(g->left, 0);  // a bound overlay has no centre
  auto other = ZMKMapView::create(CGRectMake(0, 0, 160, 120));
  window->addSubview(other);
  // Changed after a second map view exists. Only the map view that holds the overlay updates its
  // layer: green shows in byte 1 there, and the other layer stays empty.
  g->setIcon(Solid(4, 4, 0, 255, 0));
  auto* otherLayer = dynamic_cast<CGroundLayer*>(Control(other->engineHost())->FindLayer(CVString(u"ground")));
  ASSERT_NE(otherLayer, nullptr);
  EXPECT_TRUE(otherLayer->Records().empty());
  ASSERT_EQ(Ground()->Records().size(), 1u);
  EXPECT_EQ(Ground()->ImageOf(Ground()->Records()[0].imageIndex)->pixels[1], 255);
}

TEST_F(MapViewOverlaysTest, StrokeTexturesAreDeletedInTheirOwnContext) {
  GLRecorder gl;
  // For this scope, GL calls go to the recorder, which notes created and deleted texture names.
  ScopedGLDispatch use(&gl);
  auto line = LineAt(0, 0);
  // Views are not handed to the delegate, so removing the overlay leaves the map view as the
  // view's only owner.
  delegate->tellAdded = false;  // the views live only in the map view
  delegate->make = [](const std::shared_ptr<ZMKOverlay>& o) -> std::shared_ptr<ZMKOverlayView> {
    auto v = ZMKPolylineView::initWithOverlay(o);
    v->strokeColor = UIColor::redColor();
    v->lineWidth = 2;
    v->lineDash = true;
    return v;
  };
  auto other = ZMKMapView::create(CGRectMake(0, 0, 160, 120));
  window->addSubview(other);
  EAGLContextRef own = map->engineHost()->context();
  const EAGLContextRef foreign = other->engineHost()->context();
  // The test needs two distinct live contexts.
  ASSERT_TRUE(own && foreign && own != foreign);

  EAGLContext::setCurrentContext(own);
  map->addOverlay(line);
  map->onDrawFrame();
  const GLuint name = map->viewForOverlay(line)->strokeTextureID();
  ASSERT_NE(name, 0u);
  // Dropped while the other map view's context is current: kept for later.
  EAGLContext::setCurrentContext(foreign);
  // The overlay is removed while the other map view's context is current. The texture name is kept
  // pending rather than deleted in the wrong context, and the other view's frame does not delete
  // it either.
  map->removeOverlay(line);
  other->onDrawFrame();
  EXPECT_FALSE(gl.deletedTextures.count(name));
  // This map view's next frame deletes it, in its own context.
  EAGLContext::setCurrentContext(own);
  // This map view's next frame runs with its own context current and deletes the pending name.
  map->onDrawFrame();
  EXPECT_TRUE(gl.deletedTextures.count(name));

  // A view that outlives its map view (the app keeps it) lets go of its
  // texture under another context: forgotten, never deleted there.
  delegate->tellAdded = true;
  map->addOverlay(line);
  map->onDrawFrame();
  const GLuint second = map->viewForOverlay(line)->strokeTextureID();
  ASSERT_NE(second, 0u);
  ASSERT_EQ(delegate->added.size(), 1u);
  map->removeFromSuperview();
  // The map view and its context are released while the delegate still holds the view.
  map.reset();
  own.reset();
  EAGLContext::setCurrentContext(foreign);
  gl.Clear();
  // Clearing added drops the last reference to the view under the foreign context. The recorder
  // must see no texture deletion and no call made in the wrong context.
  delegate->added.clear();
  other->onDrawFrame();
  EXPECT_EQ(gl.Count("DeleteTextures"), 0u);
  EXPECT_TRUE(gl.ContextFaults().empty()) << gl.ContextFaults()[0];
  // Clears the current context so later tests do not start in the foreign one.
  EAGLContext::setCurrentContext(nullptr);
}
