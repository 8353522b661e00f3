// The internal map view and the map view manager on the headless GL ES
// stand-in, with the test clock: the engine is the real map control with
// stand-in data engine and layers and the real style engine over the
// shipped resource pack.
#include "sdk/map/MapView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vos/VCMMap.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIImage.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/ZMAppTools.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/sdk/map/MapViewFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

namespace fs = std::filesystem;
using namespace mapctl_test;
using namespace mapview_test;

namespace {

// Drives the map view and its manager through drawing, screen capture, overlays, zoom limits,
// settings, gestures, taps, coordinate conversion, ground overlays and engine messages. Each test
// checks results through pixels, map status and delegate call records. CountingDelegate and
// CountingOverlay count callbacks. EventDelegate records each delegate call as a short string, so
// a test can compare the exact order with Take. GroundFake keeps every bundle the ground layer
// receives in its static calls list. SetUp registers GroundFake as the creator of the ground layer
// and empties calls, but GroundFake::answer is shared, so a test that changes it must set it back
// to 1.
class CountingDelegate : public MapViewDelegate {
 public:
  // Tests read frames before and after pumping the clock; an unchanged count shows the idle view
  // stopped drawing.
  void onDrawFrame() override { ++frames; }
  // The empty-map test expects exactly one report, which arrives together with the stop request.
  void onMapLoadFinish(MapView*) override { ++loaded; }
  int frames = 0;
  int loaded = 0;
};

class CountingOverlay : public BaseOverlay {
 public:
  // The view asks this before drawing, so the overlay with shown false is expected to get no draws
  // at all.
  bool isShow() const override { return shown; }
  void draw() override { ++draws; }
  bool shown = true;
  int draws = 0;
};

// Records what the view tells its delegate, one line per call.
class EventDelegate : public MapViewDelegate {
 public:
  // Answers yes for every selector, so the view makes each optional callback instead of skipping
  // it; every call then shows up in got.
  bool responds(Selector) const override { return true; }
  // Recording "ask" shows that a double tap queries this before it zooms. The returned
  // selfDoubleClick decides whether onProcessDoubleClickSelf is called as well.
  bool isProcessDoubleClickSelf() override {
    got.push_back("ask");
    return selfDoubleClick;
  }
  void onProcessDoubleClickSelf(CGPoint) override { got.push_back("self"); }
  void animationStatus(bool started, bool animated) override {
    // Encodes both flags as digits: for example, started false and animated true gives "anim 01".
    got.push_back(std::string("anim ") + (started ? "1" : "0") + (animated ? "1" : "0"));
  }
  void onSingleTapAtPoint(MapView*, CGPoint) override { got.push_back("single"); }
  void onDoubleTapAtPoint(MapView*, CGPoint) override { got.push_back("double"); }
  void onTwoFingerTapAtPoint(MapView*, CGPoint) override { got.push_back("twotap"); }
  void onLongTouchMapPress(CGPoint) override { got.push_back("long"); }
  void onTouchMapBegan() override { got.push_back("began"); }
  void onTouchMapMoved() override { got.push_back("moved"); }
  void onTouchMapEnd() override { got.push_back("end"); }
  void onDoubleTouchBegan() override { got.push_back("dbegan"); }
  void onDoubleTouchMoved() override { got.push_back("dmoved"); }
  void onDoubleTouchEnd() override { got.push_back("dend"); }
  void onClickMapMark(MapView*, const std::shared_ptr<ZMGeoElement>& geo) override {
    // Names the element by its uid, or "null" when the view passes none. The tap test expects the
    // uid to equal the layer name, as in "mark itsevent".
    got.push_back("mark " + (geo ? geo->uid : std::string("null")));
  }
  void onClickMapBlank(MapView*, CGPoint) override { got.push_back("blank"); }
  void delegateOnMapStatusDidChanged(MapView*) override { got.push_back("status"); }
  void onHeatMapNeedClean(MapView*) override { got.push_back("heatclean"); }
  void onMapLoadFinish(MapView*) override { got.push_back("loaded"); }
  // Returns the recorded lines and leaves the list empty, so each check sees only the calls made
  // since the previous Take.
  std::vector<std::string> Take() { return std::exchange(got, {}); }
  std::vector<std::string> got;
  bool selfDoubleClick = false;
};

// The ground layer: keeps the bundles it is handed and frees their images,
// as the real layer takes them over.
struct GroundCall {
  std::string op;
  // dx and dy stay -1 when the bundle has no distancex or distancey keys, which is how the centre
  // form is told apart from the corner form. center stays -1 only in remove records.
  int x = 0, y = 0, w = 0, h = 0, dx = -1, dy = -1, id = 0, level = 0, center = -1;
  std::vector<uint8_t> firstRow, lastRow;  // RGBA of the image's first and last rows
};
class GroundFake : public FakeLayer {
 public:
  // Static because the control builds the layer through Create and the test never holds the
  // instance; this list is the only way to read what the layer received.
  static inline std::vector<GroundCall> calls;
  static inline int answer = 1;  // what add and update return
  // With a null out pointer it returns kVNoInterface without allocating. Otherwise it allocates
  // with VNew and hands out the requested interface through QueryInterface.
  static int Create(const CVString& iid, IVInterface** out) {
    if (!out) return _zerva_vi::kVNoInterface;
    GroundFake* layer = _zerva_vi::VNew<GroundFake>();
    return layer->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  int AddGroundData(CVBundle& b) override { return Keep("add", b); }
  int UpdateGroundData(CVBundle& b) override { return Keep("update", b); }
  // A removal carries no image, so only the op and the id are kept and nothing is freed.
  int RemoveGroundData(CVBundle& b) override {
    GroundCall c;
    c.op = "remove";
    c.id = b.GetInt(CVString(u"id"));
    calls.push_back(c);
    return 1;
  }

 private:
  // Copies position, size, the optional corner distances, id, level, the centre flag and the first
  // and last pixel rows. It then frees the pixel buffer, because the layer owns it once it is
  // handed over, and returns answer.
  int Keep(const char* op, CVBundle& b) {
    GroundCall c;
    c.op = op;
    const CVString k[] = {CVString(u"x"), CVString(u"y"), CVString(u"w"), CVString(u"h")};
    c.x = b.GetInt(k[0]), c.y = b.GetInt(k[1]), c.w = b.GetInt(k[2]), c.h = b.GetInt(k[3]);
    if (b.ContainsKey(CVString(u"distancex"))) c.dx = b.GetInt(CVString(u"distancex"));
    if (b.ContainsKey(CVString(u"distancey"))) c.dy = b.GetInt(CVString(u"distancey"));
    c.id = b.GetInt(CVString(u"id"));
    c.level = b.GetInt(CVString(u"level"));
    c.center = b.GetBool(CVString(u"center"));
    // imgdata holds an RGBA buffer of w by h pixels at 4 bytes each, packed row after row.
    auto* pixels = reinterpret_cast<uint8_t*>(b.GetHandle(CVString(u"imgdata")));
    // Rows are copied only when there is a buffer of positive size; with no picture (w 0) both
    // rows stay empty.
    if (pixels && c.w > 0 && c.h > 0) {
      c.firstRow.assign(pixels, pixels + 4 * c.w);
      // The last row starts at byte 4*w*(h-1). For an 80 by 40 image that is bytes 12480 to 12800.
      // The arithmetic is done in size_t.
      c.lastRow.assign(pixels + size_t(4) * c.w * (c.h - 1), pixels + size_t(4) * c.w * c.h);
    }
    // Freed whether or not rows were copied; std::free on a null pointer does nothing.
    std::free(pixels);
    calls.push_back(c);
    return answer;
  }
};

// A picture of w x h pixels: the top half red, the bottom half blue.
std::shared_ptr<UIImage> TwoBands(int w, int h) {
  PixelImage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.at(x, y);
      // Only red or blue is set, plus alpha. For h 20, rows 0 to 9 are red and rows 10 to 19 are
      // blue.
      px[y < h / 2 ? 0 : 2] = 255;
      px[3] = 255;
    }
  // Scale 1, so the image measures w by h points. The ground tests expect the view to double this
  // on retina screens.
  return UIImage::imageWithCGImage(CGImage::fromPixels(p), 1);
}

class MapViewTest : public MapViewEnv {
 protected:
  void SetUp() override {
    MapViewEnv::SetUp();
    // Registered before any view exists, so each control that adds its "ground" layer builds a
    // GroundFake.
    CVMapControl::SetLayerCreator(CVString(u"ground"), &GroundFake::Create);
    GroundFake::calls.clear();
  }
};

TEST_F(MapViewTest, EmptyMapDrawsTheBackgroundThenTheIdleViewStopsDrawing) {
  auto view = NewView();
  auto delegate = std::make_shared<CountingDelegate>();
  view->setDelegate(delegate);
  ASSERT_NE(Control(view), nullptr);
  // Pump(0.1) lets at least one frame run before the wait; PumpUntil then keeps advancing the
  // clock until the delegate has seen a frame.
  manager()->OnResume();  // starts drawing through the render request
  Pump(0.1);
  ASSERT_TRUE(PumpUntil([&] { return delegate->frames >= 1; }));
  EXPECT_EQ(view->controller()->drawFlag(), 0);  // the quiet frame cleared it

  const PixelImage& shown = view->eaglmapview()->presentedImage();
  ASSERT_EQ(shown.width, 320);
  ASSERT_EQ(shown.height, 240);
  const uint8_t* p = shown.at(160, 120);
  // The centre pixel must show the background colour within 1 per channel, since no map data is
  // drawn.
  EXPECT_NEAR(p[0], 245, 1);
  EXPECT_NEAR(p[1], 242, 1);
  EXPECT_NEAR(p[2], 240, 1);
  const ZMMapStatus status = view->getMapStatus();
  // The window bounds in the map status are in pixels, matching the 320 by 240 presented image.
  EXPECT_EQ(status.winRound.right, 320);
  EXPECT_EQ(status.winRound.bottom, 240);

  // The data thread finds nothing to do and asks to stop.
  Pump(2.0);
  // The view is idle once the manager has dropped its display link.
  EXPECT_TRUE(PumpUntil([&] { return manager()->displayLink() == nullptr; }));
  EXPECT_EQ(delegate->loaded, 1);  // reported with the stop request
  // Snapshot both counts; after another 2 s they must be unchanged, which proves nothing is drawn
  // or presented.
  const int frames = delegate->frames;
  const uint64_t presents = view->eaglmapview()->presentCount();
  Pump(2.0);
  EXPECT_EQ(delegate->frames, frames);
  EXPECT_EQ(view->eaglmapview()->presentCount(), presents);
}

TEST_F(MapViewTest, CaptureOfTheWholeWindowDrawsAFrameAndReadsItBack) {
  auto view = NewView();
  manager()->OnResume();
  Pump(0.1);
  CVMapControl* control = Control(view);
  // The capture is taken by the next drawn frame, so the clock is pumped before the pixels are
  // read.
  control->RequestScreenCapture(CVString(u"shot"), nullptr);
  Pump(0.1);
  ASSERT_NE(control->GetScreenCapturePixels(), nullptr);
  EXPECT_EQ(control->GetScreenCaptureWidth(), 320);
  EXPECT_EQ(control->GetScreenCaptureHeight(), 240);
  // Row-major RGBA, 320 pixels wide: the centre pixel (160, 120) starts at byte (120*320+160)*4 =
  // 153760.
  const unsigned char* px = control->GetScreenCapturePixels() + (120 * 320 + 160) * 4;
  EXPECT_NEAR(px[0], 245, 1);
  EXPECT_NEAR(px[2], 240, 1);
  // The background textures came with the first frame.
  for (int i = 0; i < CVMapControl::kBackgroundTextureCount; ++i) EXPECT_NE(control->GetBackgroundTexture(i), 0u);
}

TEST_F(MapViewTest, OverlaysDrawInEveryFrameEvenWithoutTheMap) {
  auto view = NewView();
  auto overlay = std::make_shared<CountingOverlay>();
  auto hidden = std::make_shared<CountingOverlay>();
  hidden->shown = false;
  view->addOverLay(overlay);
  view->addOverLay(hidden);
  EXPECT_FALSE(view->removeOverLay(std::make_shared<CountingOverlay>()));
  // Draw flag 0 means the map has nothing new to draw. drawStart still runs the link, so every
  // frame still draws the overlays.
  view->controller()->setDrawFlag(0);
  manager()->drawStart();
  Pump(0.1);
  // Within 0.1 s of the test clock at least 5 frames must have drawn the visible overlay.
  EXPECT_GE(overlay->draws, 5);
  EXPECT_EQ(hidden->draws, 0);
  // Removing an overlay that was never added returns false and leaves the others in place;
  // removing one that was added returns true.
  EXPECT_TRUE(view->removeOverLay(overlay));
}

TEST_F(MapViewTest, ZoomLimitsAndUnits) {
  auto view = NewView();
  struct Case {
    float in;
    int stored;
    float passed;
  } cases[] = {{1.5f, 3, 3.0f}, {21.0f, 19, 19.0f}, {12.7f, 12, 12.7f}};
  for (const Case& c : cases) {
    view->setMaxZoomLevel(c.in);
    EXPECT_EQ(view->maxZoomLevel(), c.stored);
    EXPECT_FLOAT_EQ(view->controller()->maxZoomLevel(), c.passed);
  }
  view->setMaxZoomLevel(19);
  // Units double for each level below 18: 1 at 18, and 2^(18-10) = 256 at 10.
  for (auto levelUnits : {std::pair<double, double>{18, 1.0}, {10, 256.0}}) {
    ZMMapStatus s = view->getMapStatus();
    s.fLevel = levelUnits.first;
    view->setMapStatus(s);
    EXPECT_DOUBLE_EQ(view->getZoomUnits(), levelUnits.second);
  }
}

TEST_F(MapViewTest, SecondViewGetsItsOwnControlAndTheLinkFollowsTheDrawFlags) {
  auto a = NewView();
  auto b = NewView();
  ASSERT_NE(Control(b), nullptr);
  EXPECT_NE(Control(a), Control(b));
  // The manager finds each view's own control by the view pointer.
  EXPECT_EQ(manager()->getCMapControlWithMapView(b.get()), Control(b));
  EXPECT_EQ(manager()->getmapViewList().size(), 2u);

  struct Case {
    int flagA, flagB;
    bool keeps;
  } cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}};
  // drawStop keeps the link while any of several views has a non-zero draw flag. The stops that
  // follow, with both flags cleared, leave the link stopped before the next case starts it again.
  for (const Case& c : cases) {
    manager()->drawStart();
    ASSERT_NE(manager()->displayLink(), nullptr);
    a->controller()->setDrawFlag(c.flagA);
    b->controller()->setDrawFlag(c.flagB);
    manager()->drawStop();
    EXPECT_EQ(manager()->displayLink() != nullptr, c.keeps) << c.flagA << c.flagB;
    manager()->drawStop();
    a->controller()->setDrawFlag(0);
    b->controller()->setDrawFlag(0);
    manager()->drawStop();
  }
  // One view: the link stops whatever its flag.
  b->deleteMapView();
  manager()->drawStart();
  a->controller()->setDrawFlag(1);
  manager()->drawStop();
  EXPECT_EQ(manager()->displayLink(), nullptr);
  // Background: no link starts.
  manager()->setIsBackGround(true);
  manager()->drawStart();
  EXPECT_EQ(manager()->displayLink(), nullptr);
  manager()->setIsBackGround(false);
}

TEST_F(MapViewTest, SettingsFollowTheScreen) {
  struct Case {
    double scale;
    const char* folder;
    int ndpi;
    float fdpi;
    int cx, cy;
  } cases[] = {
      {1.0, "l/", 163, 160.0f, 160, 120},
      {2.0, "h/", 326, 320.0f, 320, 240},
      {3.0, "h/", 489, 320.0f, 480, 360},
      {3.5, "h/", 570, 401.0f, 560, 420},
  };
  // Scale 1 uses the "l/" folders and higher scales use "h/". ndpi grows by 163 per unit of scale
  // (489 at 3). The view size is 160 by 120 points times the scale, so 560 by 420 at 3.5.
  for (const Case& c : cases) {
    UseScreen(c.scale, "iPhone7,2");
    CVBundle b;
    ZMMapViewManager::BuildSettings(b);
    const std::string docs = Settings::Get().documentsPath + "/";
    const std::string caches = Settings::Get().cachesPath + "/";
    EXPECT_EQ(U8(*b.GetString(CVString(u"cfgdataroot"))), docs + "cfg/" + c.folder) << c.scale;
    EXPECT_EQ(U8(*b.GetString(CVString(u"vmpdataroot"))), docs + "vmp/" + c.folder);
    EXPECT_EQ(U8(*b.GetString(CVString(u"tmpdataroot"))), caches + "OnlineMapCache/");
    EXPECT_EQ(U8(*b.GetString(CVString(u"tmpdatapast"))), caches + "vmp/" + c.folder);
    EXPECT_EQ(U8(*b.GetString(CVString(u"importroot"))), docs + "ZervaMap/vmp/" + c.folder);
    // The style resource path does not follow the scale.
    EXPECT_EQ(U8(*b.GetString(CVString(u"stylerespath"))), docs + "cfg/a/");
    EXPECT_EQ(b.GetInt(CVString(u"ndpi")), c.ndpi) << c.scale;
    EXPECT_FLOAT_EQ(b.GetFloat(CVString(u"fdpi")), c.fdpi) << c.scale;
    const CVBundle* size = b.GetBundle(CVString(u"viewsize"));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->GetInt(CVString(u"cx")), c.cx) << c.scale;
    EXPECT_EQ(size->GetInt(CVString(u"cy")), c.cy) << c.scale;
    EXPECT_EQ(b.GetInt(CVString(u"maptmpmax")), 20971520);
  }
}

TEST_F(MapViewTest, FrameIntervalByDeviceModel) {
  struct Case {
    const char* model;
    int64_t interval;
  } cases[] = {{"iPhone1,2", 2}, {"iPhone2,1", 2}, {"iPhone3,1", 2}, {"iPod4,1", 2},
               {"iPhone4,1", 1}, {"iPod5,1", 1},   {"iPhone1,3", 1}, {"x86_64", 1}};
  // Decided by the full model string, not its prefix: "iPhone1,2" gets 2 but "iPhone1,3" gets 1.
  for (const Case& c : cases) EXPECT_EQ(ZMMapViewManager::FrameIntervalForModel(c.model), c.interval) << c.model;
  UseScreen(2, "iPhone3,1");
  // initMapDrawFreshParam reads the current device model, so UseScreen must run first. An interval
  // of 2 also gives a refresh maximum of 10.
  manager()->initMapDrawFreshParam();
  EXPECT_EQ(manager()->animationFrameInterval(), 2);
  EXPECT_EQ(manager()->refreshMaxCount(), 10);
  UseScreen(2, "iPhone4,1");
  manager()->initMapDrawFreshParam();
  EXPECT_EQ(manager()->animationFrameInterval(), 1);
}

TEST_F(MapViewTest, FirstControlExcludesTheDataFoldersFromBackup) {
  const std::string docs = Settings::Get().documentsPath;
  // The folders are created first because the attribute can only be set on paths that exist.
  for (const char* f : {"/cfg", "/vmp", "/ZervaMap"}) fs::create_directories(docs + f);
  NewView();
  for (const char* f : {"/cfg", "/vmp", "/ZervaMap"}) {
    std::string value;
    const bool set = Device::getExtendedAttribute(docs + f, ZMAppTools::kBackupAttribute, &value);
    if (!set) GTEST_SKIP() << "no extended attributes on this file system";
    // The control is expected to set the backup attribute to the single byte 1 on each folder.
    EXPECT_EQ(value, std::string(1, '\x01')) << f;
  }
}

TEST_F(MapViewTest, GesturesReachTheMapAndTheDelegateInOrder) {
  auto view = ViewAt(12);
  auto d = std::make_shared<EventDelegate>();
  view->setDelegate(d);
  // The gesture view's delegate is the map view itself, so the test calls the view's delegate
  // methods directly with g as the sender.
  TapDetectingView* g = view->tapDectectView().get();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->delegate(), view.get());

  // A scale of 5000 raises the level by 0.5, from 12 to 12.5.
  view->scale(g, 5000);
  EXPECT_DOUBLE_EQ(view->getMapStatus().fLevel, 12.5);
  view->roate(g, 370);  // a turn of 10
  EXPECT_DOUBLE_EQ(view->getMapStatus().fRotation, 350);
  // A rotation step of 45 is rejected and the rotation stays at 350.
  view->roate(g, 45);  // too far for one step
  EXPECT_DOUBLE_EQ(view->getMapStatus().fRotation, 350);
  view->overlook(g, -20);
  EXPECT_DOUBLE_EQ(view->getMapStatus().fOverlooking, -20);
  view->endTouchPoint(g, CGPointMake(0, 0));
  // Level 12 with no rotation or tilt, then a Draw, so the following screen/map conversions use a
  // flat camera.
  SetStatus(view, 12, view->getMapStatus().ptCenter);
  ZMMapStatus flat = view->getMapStatus();
  flat.fRotation = 0, flat.fOverlooking = 0;
  view->setMapStatus(flat);
  Control(view)->Draw();
  // Scaling, rotating and tilting report nothing to the delegate; only the end of the touch does.
  EXPECT_EQ(d->Take(), (std::vector<std::string>{"end"}));

  // A drag carries the map point under the finger along; a move left of
  // the view counts from its edge.
  const ZMPoint under = view->scrPtToGeoPoint(CGPointMake(50, 40));
  view->beginTouchPoint(g, CGPointMake(50, 40));
  view->moveTouchPoint(g, CGPointMake(60, 40));
  EXPECT_NEAR(view->scrPtToGeoPoint(CGPointMake(60, 40)).x, under.x, 2);
  // A finger at x -3 is treated as x 0, so the map point first under the finger ends up under the
  // view's left edge.
  view->moveTouchPoint(g, CGPointMake(-3, 40));
  const ZMPoint atEdge = view->scrPtToGeoPoint(CGPointMake(0, 40));
  EXPECT_NEAR(atEdge.x, under.x, 2);
  view->endTouchPoint(g, CGPointMake(0, 40));
  // After the touch has ended a move is still reported as "moved" but does not pan; the map stays
  // within 0.5 units.
  view->moveTouchPoint(g, CGPointMake(30, 40));  // finger up: no pan
  EXPECT_NEAR(view->scrPtToGeoPoint(CGPointMake(0, 40)).x, atEdge.x, 0.5);
  view->doubleBeginTouchPoint(g, CGPointMake(1, 1));
  view->doubleMoveTouchPoint(g, CGPointMake(1, 1));
  view->doubleEndTouchPoint(g, CGPointMake(1, 1));
  // A fling at speed 2000 reports an animation as both started and animated ("anim 11").
  view->flying(g, CGPointMake(80, 40), 2000);
  view->gotLongPress(g, CGPointMake(5, 5));
  const double level = view->getMapStatus().fLevel;
  view->gotTwoFingerTapAtPoint(g, CGPointMake(5, 5));
  // A two-finger tap zooms out exactly one level.
  EXPECT_DOUBLE_EQ(view->getMapStatus().fLevel, level - 1);
  EXPECT_EQ(d->Take(), (std::vector<std::string>{"began", "moved", "moved", "end", "moved", "dbegan", "dmoved",
                                                 "dend", "anim 11", "long", "twotap"}));
  // The view answers for the gesture callbacks it handles and refuses a normal press.
  EXPECT_FALSE(view->responds(TapDetectingViewDelegate::kGotNormalPress));
  EXPECT_TRUE(view->responds(TapDetectingViewDelegate::kScale));
}

TEST_F(MapViewTest, DoubleTapCentresThePointOneLevelCloserUpToTheMaximum) {
  auto view = ViewAt(12);
  auto d = std::make_shared<EventDelegate>();
  view->setDelegate(d);
  TapDetectingView* g = view->tapDectectView().get();
  const ZMPoint c0 = view->getMapStatus().ptCenter;
  // Asks the delegate first; at level 12 it zooms to 13 and keeps the tapped centre within 2
  // units.
  view->gotDoubleTapAtPoint(g, CGPointMake(80, 60));  // the view's centre
  ZMMapStatus s = view->getMapStatus();
  EXPECT_DOUBLE_EQ(s.fLevel, 13);
  EXPECT_NEAR(s.ptCenter.x, c0.x, 2);
  EXPECT_NEAR(s.ptCenter.y, c0.y, 2);
  EXPECT_EQ(d->Take(), (std::vector<std::string>{"ask", "double"}));

  // Off centre: the tapped point becomes the centre.
  SetStatus(view, 12, c0);
  const ZMPoint tapped = view->scrPtToGeoPoint(CGPointMake(100, 30));
  // The centre must land within 2 units of the map point under (100, 30), so the fractional part
  // of the tap moves it by less than that.
  view->gotDoubleTapAtPoint(g, CGPointMake(100.7, 30.2));
  s = view->getMapStatus();
  EXPECT_NEAR(s.ptCenter.x, tapped.x, 2);
  EXPECT_NEAR(s.ptCenter.y, tapped.y, 2);

  // Near the world's western edge the centre stops at its limit.
  SetStatus(view, 3, ZMPoint{-20000000, 0});
  view->gotDoubleTapAtPoint(g, CGPointMake(0, 60));
  EXPECT_GE(view->getMapStatus().ptCenter.x, -20037028);

  // At the maximum nothing moves and only the question is asked; a delegate
  // that zooms itself is told, and the map zooms all the same.
  view->setMaxZoomLevel(15);
  SetStatus(view, 15, c0);
  d->Take();
  // At the view's maximum level the tap only asks the delegate and returns, leaving level and
  // centre unchanged.
  view->gotDoubleTapAtPoint(g, CGPointMake(10, 10));
  EXPECT_DOUBLE_EQ(view->getMapStatus().fLevel, 15);
  EXPECT_DOUBLE_EQ(view->getMapStatus().ptCenter.x, c0.x);
  EXPECT_EQ(d->Take(), (std::vector<std::string>{"ask"}));
  SetStatus(view, 14.5, c0);
  d->selfDoubleClick = true;
  // From 14.5, a delegate that zooms by itself is told ("self") and the map still zooms; the
  // controller clamps the result to 15.
  view->gotDoubleTapAtPoint(g, CGPointMake(80, 60));
  EXPECT_DOUBLE_EQ(view->getMapStatus().fLevel, 15);  // the controller's limit
  EXPECT_EQ(d->Take(), (std::vector<std::string>{"ask", "self", "double"}));
}

TEST_F(MapViewTest, TapsDispatchTheirClickModels) {
  auto view = ViewAt(12);
  auto d = std::make_shared<EventDelegate>();
  view->setDelegate(d);
  TapDetectingView* g = view->tapDectectView().get();
  // The click model comes from whichever of these two layers reports a hit; with no hits anywhere
  // the tap is a blank click.
  FakeLayer* events = AsFake(Control(view)->FindLayer(CVString(u"itsevent")));
  FakeLayer* marks = AsFake(Control(view)->FindLayer(CVString(u"mappoi")));
  struct Case {
    FakeLayer* layer;
    int kind;
    std::vector<std::string> want;
  } cases[] = {
      {events, 22, {"mark itsevent", "single"}},
      {marks, 17, {"mark mappoi", "single"}},
      {marks, 5, {"single"}},  // neither event nor mark: nobody is told
      {nullptr, 0, {"blank", "single"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Hits are cleared in both layers for every case. hitFields left over from an earlier case
    // does nothing while a layer has no hits.
    events->hits.clear();
    marks->hits.clear();
    if (c.layer) {
      c.layer->hits = {1};
      const int kind = c.kind;
      // Fills the hit element with its kind and a start and end time 3600 apart.
      c.layer->hitFields = [kind](CVBundle& e) {
        e.SetInt(CVString(u"ty"), kind);
        e.SetInt(CVString(u"iest"), 1700000000);
        e.SetInt(CVString(u"ieend"), 1700003600);
      };
    }
    view->gotSingleTapAtPoint(g, CGPointMake(80, 60));
    EXPECT_EQ(d->Take(), c.want);
  }
  events->hits = {1};
  events->hitFields = [](CVBundle& e) {
    e.SetInt(CVString(u"ty"), 22);
    e.SetInt(CVString(u"iest"), 1700000000);
    e.SetInt(CVString(u"ieend"), 1700003600);
  };
  view->gotSingleTapAtPoint(g, CGPointMake(80, 60));
  // Returns the event object of the last click, with the kind read from ty and both times
  // converted; the two times must differ.
  std::shared_ptr<MapEventObj> e = view->controller()->handleClickEvent();
  ASSERT_TRUE(e && e->itsEvent);
  EXPECT_EQ(e->nodeKind, 22);
  EXPECT_NE(e->itsEvent->timeStart, e->itsEvent->timeEnd);
  EXPECT_NE(std::mktime(&e->itsEvent->startTime), std::mktime(&e->itsEvent->endTime));
}

TEST_F(MapViewTest, ConversionsRoundTripAndSayWhenTheyCannot) {
  auto view = ViewAt(16);
  // At level 16 the view's centre point (80, 60) maps back to the status centre within 1 unit.
  const ZMPoint centre = view->scrPtToGeoPoint(CGPointMake(80, 60));
  EXPECT_NEAR(centre.x, 12958162.0, 1);
  EXPECT_NEAR(centre.y, 4825907.0, 1);
  // 20 points right and 40 up: twice as far up as right, y growing upwards
  // on the map, about 4 units a pixel at 16 and 2 pixels a point.
  const ZMPoint p = view->scrPtToGeoPoint(CGPointMake(100, 20));
  // With 2 pixels per point and about 4 units per pixel, 20 points to the right is about 160
  // units. Screen y grows downwards, so 40 points up is twice that distance on the map.
  EXPECT_NEAR(p.x - centre.x, 20 * 2 * 4, 10);
  EXPECT_NEAR(p.y - centre.y, 2 * (p.x - centre.x), 1);
  // The inverse conversion returns to the same screen point within half a point.
  const CGPoint back = view->geoPointToScrpt(p);
  EXPECT_NEAR(back.x, 100, 0.5);
  EXPECT_NEAR(back.y, 20, 0.5);

  // Tilted, a point far behind the eye has no place on the screen.
  ZMMapStatus s = view->getMapStatus();
  s.fOverlooking = -45;
  view->setMapStatus(s);
  // Drawing applies the new tilt, so the conversion below uses the tilted camera.
  Control(view)->Draw();
  const CGPoint behind = view->geoPointToScrpt(ZMPoint{centre.x, centre.y - 1e7});
  // A point 1e7 units behind the eye has no screen position, and both coordinates come back as
  // kNoPoint.
  EXPECT_EQ(behind.x, MapView::kNoPoint);
  EXPECT_EQ(behind.y, MapView::kNoPoint);
}

TEST_F(MapViewTest, GroundOverlaysBecomeBundlesForTheGroundLayer) {
  auto view = ViewAt(18);
  EXPECT_FALSE(view->removeGroundlayer());
  GroundData data;
  data.img = TwoBands(40, 20);
  data.ID = 9;
  data.level = 18;
  data.isCenter = true;
  data.ptx = 12958000, data.pty = 4825000;
  data.anchor = CGPointMake(0.5, 0.5);
  // Until the layer exists, add returns false and sends nothing; null data is refused even once
  // the layer exists.
  EXPECT_FALSE(view->addGroundData(&data, true));  // no layer yet: nothing sent
  ASSERT_TRUE(view->addGroundlayer());
  ASSERT_NE(view->groundlayerID(), 0u);
  EXPECT_FALSE(view->addGroundData(nullptr, true));

  // Scale 2, natural level, anchor in the middle: the lower-left corner is
  // half the image (40 x 20 points) left of and below the anchor on screen.
  const CGPoint a = view->geoPointToScrpt(ZMPoint{12958000, 4825000});
  auto onScreen = [&](const GroundCall& g) { return view->geoPointToScrpt(ZMPoint{double(g.x), double(g.y)}); };
  // The 40 by 20 point image is measured at scale 2 as 80 by 40 pixels. With the anchor in the
  // middle and the image at its own level, the lower-left corner is 20 points left of and 10
  // points below the anchor.
  ASSERT_TRUE(view->addGroundData(&data, true));
  ASSERT_EQ(GroundFake::calls.size(), 1u);
  GroundCall c = GroundFake::calls.back();
  EXPECT_EQ(c.op, "add");
  EXPECT_EQ(c.w, 80);
  EXPECT_EQ(c.h, 40);
  EXPECT_NEAR(onScreen(c).x, a.x - 20, 1);
  EXPECT_NEAR(onScreen(c).y, a.y + 10, 1);
  // Adding writes the corner coordinates it sent back into data.left and data.bottom.
  EXPECT_EQ(data.left, c.x);
  EXPECT_EQ(data.bottom, c.y);
  EXPECT_EQ(c.id, 9);
  EXPECT_EQ(c.level, 18);
  EXPECT_EQ(c.center, 1);
  EXPECT_EQ(c.dx, -1);  // corners only in the corner form
  // Drawn upright: the first row of the buffer is the top of the picture.
  ASSERT_EQ(c.firstRow.size(), 320u);
  EXPECT_EQ(c.firstRow[0], 255);
  EXPECT_EQ(c.firstRow[2], 0);
  EXPECT_EQ(c.lastRow[2], 255);
  // groundlayerID holds the layer pointer, which the control reports as shown.
  EXPECT_TRUE(Control(view)->IsLayerShown(reinterpret_cast<CBaseLayer*>(view->groundlayerID())));

  // Shown one level above its own: twice the size on screen, and the update
  // leaves the record alone.
  data.level = 17;
  data.left = data.bottom = 0;
  // One level below its own, the image covers twice the map span, so the corner moves to 40 and 20
  // points from the anchor. Unlike add, update does not write data.left back.
  ASSERT_TRUE(view->updateGroundData(&data));
  c = GroundFake::calls.back();
  EXPECT_EQ(c.op, "update");
  EXPECT_NEAR(onScreen(c).x, a.x - 40, 1);
  EXPECT_NEAR(onScreen(c).y, a.y + 20, 1);
  EXPECT_EQ(data.left, 0);
  // The camera is back to the map's own view.
  EXPECT_NEAR(view->scrPtToGeoPoint(CGPointMake(80, 60)).x, 12958162.0, 1);

  // Corner form.
  data.isCenter = false;
  // Coordinates are cut to whole numbers (100.7 gives 100, 300.2 gives 300); the test expects
  // distances of 50 and 600.
  data.leftbottomX = 100.7, data.leftbottomY = 300.2, data.rightTopX = 50.1, data.rightTopY = 900.9;
  ASSERT_TRUE(view->addGroundData(&data, false));
  c = GroundFake::calls.back();
  EXPECT_EQ(c.x, 100);
  EXPECT_EQ(c.y, 300);
  EXPECT_EQ(c.dx, 50);
  EXPECT_EQ(c.dy, 600);
  EXPECT_EQ(c.center, 0);
  // An image the layer refuses is no success.
  GroundFake::answer = 0;
  EXPECT_FALSE(view->addGroundData(&data, false));
  EXPECT_FALSE(view->updateGroundData(&data));
  GroundFake::answer = 1;
  EXPECT_TRUE(view->removeGroundData(9));
  EXPECT_EQ(GroundFake::calls.back().op, "remove");
  EXPECT_EQ(GroundFake::calls.back().id, 9);

  // Removing the layer forgets it: a second removal and later data reach no
  // freed layer.
  const size_t before = GroundFake::calls.size();
  // Removing the layer clears the id, and looking up "ground" then yields the all-layers handle.
  EXPECT_TRUE(view->removeGroundlayer());
  EXPECT_EQ(view->groundlayerID(), 0u);
  EXPECT_EQ(Control(view)->FindLayer(CVString(u"ground")), AllLayersHandle());
  EXPECT_FALSE(view->removeGroundlayer());
  EXPECT_FALSE(view->addGroundData(&data, true));
  EXPECT_FALSE(view->updateGroundData(&data));
  // Once the layer is gone, removing data still returns true but reaches no layer, so no call is
  // recorded.
  EXPECT_TRUE(view->removeGroundData(9));
  EXPECT_EQ(GroundFake::calls.size(), before);
}

TEST_F(MapViewTest, GroundImagesAreMeasuredAtTwiceTheirPointsOnAnyRetinaScreen) {
  struct Case {
    double scale;
    int w, h;
  } cases[] = {{1, 40, 20}, {2, 80, 40}, {3, 80, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    UseScreen(c.scale, "iPhone7,2");
    auto view = ViewAt(18);
    ASSERT_TRUE(view->addGroundlayer());
    GroundData data;
    data.img = TwoBands(40, 20);
    data.ID = 1;
    ASSERT_TRUE(view->addGroundData(&data, true));
    EXPECT_EQ(GroundFake::calls.back().w, c.w);
    EXPECT_EQ(GroundFake::calls.back().h, c.h);
    // No picture: an empty bitmap, the bundle still goes.
    data.img.reset();
    // With no picture, a bundle is still sent, carrying a width of 0.
    ASSERT_TRUE(view->addGroundData(&data, true));
    EXPECT_EQ(GroundFake::calls.back().w, 0);
  }
}

// The headless screen driver's fingers reach the map through the gesture
// view, as a phone's would.
TEST_F(MapViewTest, ScriptedPinchAndDragMoveTheMap) {
  ScreenHost::Options options;
  options.points = CGSizeMake(160, 120);
  options.scale = 2;
  std::string error;
  auto host = ScreenHost::create(options, &error);
  ASSERT_TRUE(host) << error;
  auto view = MapView::create(CGRectMake(0, 0, 160, 120));
  host->window().addSubview(view);
  views.push_back(view);
  view->setMaxZoomLevel(19);
  SetStatus(view, 12, ZMPoint{12958162.0, 4825907.0});
  // The script source is empty; commands are handed to run one at a time below.
  ScreenScript runner(*host, "");

  // Fingers on a diagonal from 40 to 80 points apart: twice as far, one
  // level closer, then back. (The recogniser reads a pinch from fingers
  // that part vertically too, as real ones do.)
  auto pinch = [&](double r0, double r1) {
    runner.twoFingers(
        [&](double f) {
          // r is each finger's offset along both axes, so each finger sits r0 to r1 from (80, 60)
          // as f goes from 0 to 1. For example, 20 to 40 parts the fingers from 40 to 80 apart.
          const double r = (r0 + (r1 - r0) * f) / std::sqrt(2.0);
          return std::make_pair(CGPointMake(80 - r, 60 - r), CGPointMake(80 + r, 60 + r));
        },
        0.5);
    // The extra half second lets the recogniser finish the gesture before the level is read.
    host->advance(0.5);
  };
  pinch(20, 40);
  EXPECT_NEAR(view->getMapStatus().fLevel, 13, 0.1);
  pinch(40, 20);
  EXPECT_NEAR(view->getMapStatus().fLevel, 12, 0.1);

  std::vector<ScriptCommand> script;
  // A slow drag carries the point under the finger along, without a fling.
  Control(view)->Draw();
  const ZMPoint under = view->scrPtToGeoPoint(CGPointMake(40, 60));
  ASSERT_TRUE(ScreenScript::parse("drag 40 60 100 70 0.5\nwait 1\n", &script, &error)) << error;
  ASSERT_TRUE(runner.run(script, &error)) << error;
  Control(view)->Draw();
  const ZMPoint now = view->scrPtToGeoPoint(CGPointMake(100, 70));
  EXPECT_NEAR(now.x, under.x, 40);
  EXPECT_NEAR(now.y, under.y, 40);
  // The centre must have moved more than 1000 units, so the drag did pan the map rather than leave
  // it in place.
  EXPECT_GT(std::fabs(view->getMapStatus().ptCenter.x - 12958162.0), 1000);
  view->removeFromSuperview();
}

TEST_F(MapViewTest, EngineMessagesOfItsOwnControlOnly) {
  // isMapLoadFinish is reset below so that the load test can report completion again.
  auto view = ViewAt(12);  // laid out: the load test succeeds
  auto other = NewView();
  auto d = std::make_shared<EventDelegate>();
  view->setDelegate(d);
  view->setIsMapLoadFinish(false);
  // Posts the message the way the engine bridge would: the control pointer, the id and the code,
  // with arg 0.
  auto post = [&](void* control, uint32_t id, uint32_t code) {
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(
        ZMKBasemapEngineMessage, std::any(ZMKMsgParam{control, id, code, 0}));
  };
  struct Case {
    bool own;
    uint32_t id, code;
    int64_t flagBefore, flagAfter;
    std::vector<std::string> want;
  } cases[] = {
      {false, 39, 1, 0, 0, {}},  // another view's control
      {true, 39, 3, 0, 0, {"loaded"}},  // an unknown code still runs the load test, once
      {true, 39, 1, 0, 1, {}},
      {true, 39, 1000, 1, 1, {}},
      {true, 39, 2, 1, 0, {}},
      {true, 39, 1, 0, 1, {}},
      {true, 39, 0, 1, 0, {}},
      {true, 39, 100, 0, 0, {"anim 01"}},
      {true, 41, 0, 0, 0, {"status"}},
      {true, 999, 0, 0, 0, {"heatclean"}},
      {true, 7, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.own << " " << c.id << "/" << c.code);
    view->controller()->setDrawFlag(c.flagBefore);
    post(c.own ? Control(view) : Control(other), c.id, c.code);
    EXPECT_EQ(view->isCurrentMapChange(), c.own);
    EXPECT_EQ(view->controller()->drawFlag(), c.flagAfter);
    EXPECT_EQ(d->Take(), c.want);
  }
  EXPECT_TRUE(view->isMapLoadFinish());
  // Stops the link the posted messages may have started.
  manager()->drawStop();
}

}  // namespace
