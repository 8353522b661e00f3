// The map side of the gestures, driven by the calls the gesture view makes:
// pinch, rotate, tilt, pan and fling messages, zoom in and out, zoom to a
// bound, and taps whose hits become click models.
#include "sdk/map/MapGestureHandler.h"

#include <gtest/gtest.h>

#include "engine/map/core/geometry/ComplexPt.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/TapDetectingView.h"
#include "tests/engine/map/core/MapControlTestSupport.h"

using namespace mapctl_test;

namespace {

// Packs y into the high 16 bits and x into the low 16 bits. Masking x keeps a negative x from
// spilling into y.
uint32_t Pack(int x, int y) { return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu); }

class MapGestureHandlerTest : public MapControlEnv {
 protected:
  void SetUp() override {
    MapControlEnv::SetUp();
    saved = ::Settings::Get();
    SetScale(1);
    control = ReadyControl();
    // A 640 by 960 viewport and window at level 12 make the zoom-to-bound quarters 160 and 240.
    control->GetCamera()->SetViewport(640, 960);
    CMapStatus s;
    s.fLevel = 12;
    s.ptCenter = {12958162.0, 4825907.0};
    s.winRound.SetRect(0, 0, 640, 960);
    control->SetMapStatus(s, 0, 0, 0);
    control->Draw();  // lays the status out for the camera
    handler.setMapControl(control);
  }
  void TearDown() override {
    ::Settings::Set(saved);
    MapControlEnv::TearDown();
  }
  static void SetScale(double scale) {
    PlatformSettings s = ::Settings::Get();
    s.screenScale = scale;
    s.nativeScale = 0;
    ::Settings::Set(s);
  }
  CMapStatus Status() { return control->GetMapStatus(); }

  PlatformSettings saved;
  CVMapControl* control = nullptr;
  MapGestureHandler handler;
};

// A pinch value is added to the level at the pinch's start in steps of 10000 per level: 5000 gives
// 12.5 and 8000 gives 12.8. 100000 would be 22 and is held at 19. After the touch end, -10000
// starts from 19 and gives 18. The 17.5 limit acts as 17, so 18 plus 0.5 is held at 17.
TEST_F(MapGestureHandlerTest, PinchUsesTheLevelAtItsStartUntilTheTouchEnds) {
  EXPECT_EQ(handler.handleMessage(8193, 3, 5000), 0);
  EXPECT_FLOAT_EQ(Status().fLevel, 12.5f);
  handler.handleMessage(8193, 3, 8000);  // from 12 again, not from 12.5
  EXPECT_FLOAT_EQ(Status().fLevel, 12.8f);
  handler.handleMessage(8193, 3, 100000);
  EXPECT_FLOAT_EQ(Status().fLevel, 19.0f);  // the controller's maximum
  handler.handleMessage(5, 0, Pack(10, 10));  // touch end: the next pinch starts anew
  handler.handleMessage(8193, 3, -10000);
  EXPECT_FLOAT_EQ(Status().fLevel, 18.0f);
  handler.setZoomLevels(3, 17.5f);  // limits are truncated for the pinch
  handler.handleMessage(4, 0, Pack(10, 10));
  handler.handleMessage(8193, 3, 5000);
  EXPECT_FLOAT_EQ(Status().fLevel, 17.0f);
}

TEST_F(MapGestureHandlerTest, RotationTurnsOnlyBySmallSteps) {
  // Per the cases, the step is taken modulo 360 and then subtracted from the rotation, wrapping
  // into 0 to 360. So 370 acts as 10 and gives 350, -375 acts as -15 and takes 100 to 115, and 19
  // takes 10 to 351. Steps of 20, -20 (from -380) and 45 leave the rotation unchanged.
  struct Case {
    float from;
    int value;
    float want;
  } cases[] = {{0, 370, 350}, {0, 45, 0}, {350, -15, 5}, {10, 19, 351}, {100, 20, 100}, {100, -375, 115}, {100, -380, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CMapStatus s = Status();
    s.fRotation = c.from;
    control->SetMapStatus(s, 0, 0, 0);
    handler.handleMessage(8193, 1, c.value);
    EXPECT_FLOAT_EQ(Status().fRotation, c.want);
  }
}

TEST_F(MapGestureHandlerTest, TiltAddsToTheOverlookWithinItsLimits) {
  // Tilt values add to the overlook: -10 followed by -50 would be -60 and is held at -45. An
  // unknown message returns 0, and a handler with no control returns -1.
  handler.handleMessage(1, 0, -10);
  EXPECT_FLOAT_EQ(Status().fOverlooking, -10.0f);
  handler.handleMessage(1, 0, -50);
  EXPECT_FLOAT_EQ(Status().fOverlooking, -45.0f);
  EXPECT_EQ(handler.handleMessage(77, 0, 0), 0);
  MapGestureHandler none;
  EXPECT_EQ(none.handleMessage(1, 0, 5), -1);
}

TEST_F(MapGestureHandlerTest, PanMovesTheMapOnlyWhileTheFingerIsDown) {
  const double x0 = Status().ptCenter.x;
  // A move before any touch-down must not pan. Once the finger is down, dragging 100 pixels left
  // raises the centre's x. The move records 200 as the current point and leaves the last down time
  // at 0.
  handler.handleMessage(3, 0, Pack(300, 400));  // no touch-down yet
  EXPECT_DOUBLE_EQ(Status().ptCenter.x, x0);
  handler.handleMessage(4, 0, Pack(300, 400));
  EXPECT_EQ(handler.gesture().m_bMouseDown, 1);
  handler.handleMessage(3, 0, Pack(200, 400));  // dragged 100 pixels to the left
  EXPECT_GT(Status().ptCenter.x, x0);
  EXPECT_EQ(handler.gesture().m_ptMove.x, 200);
  EXPECT_EQ(handler.gesture().m_LastDownTime, 0u);
}

TEST_F(MapGestureHandlerTest, TouchPointsAreScaledToPixelsOnRetinaScreens) {
  // At screen scale 2, a packed point of 100,50 is stored as 200,100. ScalePackedPoint with 3.7
  // gives 300,150, so it multiplies by 3 there.
  SetScale(2);
  handler.handleMessage(4, 0, Pack(100, 50));
  EXPECT_EQ(handler.gesture().m_ptDown.x, 200);
  EXPECT_EQ(handler.gesture().m_ptDown.y, 100);
  EXPECT_EQ(_zerva_framework::CMapGesture::ScalePackedPoint(Pack(100, 50), 1.0), Pack(100, 50));
  EXPECT_EQ(_zerva_framework::CMapGesture::ScalePackedPoint(Pack(100, 50), 3.7), Pack(300, 150));
}

TEST_F(MapGestureHandlerTest, ZoomInAndOutStepWholeLevelsWithinTheLimits) {
  struct Case {
    float from;
    bool in;
    bool result;
    float want;
  } cases[] = {{18.4f, true, true, 19}, {19, true, false, 19}, {12.5f, true, true, 14},
               {3.6f, false, true, 3},  {3, false, false, 3},  {12.4f, false, true, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    CMapStatus s = Status();
    s.fLevel = c.from;
    control->SetMapStatus(s, 0, 0, 0);
    EXPECT_EQ(c.in ? handler.zoomIn() : handler.zoomOut(), c.result);
    EXPECT_FLOAT_EQ(Status().fLevel, c.want);
    EXPECT_EQ(control->IsAnimationRunning(), 0);  // not animated before the map has loaded
  }
}

TEST_F(MapGestureHandlerTest, ZoomToBoundFitsTheBoundInAQuarterOfTheWindow) {
  // 640 x 960 window: quarters 160 and 240. 5000 wide halves 5 times to 156.
  EXPECT_TRUE(handler.zoomToBound(ZMRectMake(12950000, 12955000, 4830000, 4829000), false));
  EXPECT_FLOAT_EQ(Status().fLevel, 15.0f);
  // The centre is the bound's midpoint: (12950000 + 12955000) / 2 and (4830000 + 4829000) / 2.
  EXPECT_DOUBLE_EQ(Status().ptCenter.x, 12952500);
  EXPECT_DOUBLE_EQ(Status().ptCenter.y, 4829500);
  // A point bound goes to the top level, held at the controller's maximum.
  handler.setZoomLevels(3, 18);
  // A bound of no size fits at any level, so it takes the top level, here 18.
  handler.zoomToBound(ZMRectMake(12950000, 12950000, 4830000, 4830000), false);
  EXPECT_FLOAT_EQ(Status().fLevel, 18.0f);
  // An inverted window cannot make the halving run for ever.
  CMapStatus s = Status();
  s.winRound.SetRect(640, 960, 0, 0);
  control->SetMapStatus(s, 0, 0, 0);
  // The window's corners are swapped, yet the call must still return.
  EXPECT_TRUE(handler.zoomToBound(ZMRectMake(0, 5000, 5000, 0), false));
}

TEST_F(MapGestureHandlerTest, ATapKeepsTheHitsAndTheirClickModels) {
  // The fake layer reports hit 3 and fills each hit's bundle with a kind, text, index, encoded
  // point geometry, and start, end and detail fields.
  FakeLayer* events = Layer(control, u"itsevent");
  CVString geo;
  _zerva_vi::CComplexPt shape;
  shape.SetType(1);
  _zerva_vi::CVArray<_zerva_vi::_VPoint> part;
  part.Add(_zerva_vi::_VPoint{12958000, 4826000});
  shape.AddPart(&part);
  ASSERT_GT(shape.EncodeString(&geo), 0);
  events->hits = {3};
  events->hitFields = [&](CVBundle& e) {
    e.SetInt(CVString(u"ty"), 22);
    e.SetString(CVString(u"tx"), CVString(u"A\\B"));
    e.SetInt(CVString(u"in"), 7);
    e.SetString(CVString(u"geo"), geo);
    e.SetInt(CVString(u"iest"), 1700000000);
    e.SetInt(CVString(u"ieend"), 1700003600);
    e.SetString(CVString(u"iedetail"), CVString(u"施工"));
  };
  // No click model exists before the first tap.
  EXPECT_EQ(handler.handleClickEvent(), nullptr);
  handler.handleMessage(4, 0, Pack(320, 480));
  // A touch end carrying 1 after a touch-down returns 1 on a hit and clears the mouse-down flag.
  ASSERT_EQ(handler.handleMessage(5, 1, Pack(320, 480)), 1);
  EXPECT_EQ(handler.gesture().m_bMouseDown, 0);
  auto event = handler.handleClickEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->nodeKind, 22);
  ASSERT_EQ(event->dataset.size(), 1u);
  EXPECT_EQ(event->dataset[0]->uid, "itsevent");
  // The backslash in "A\\B" is removed, and the point comes from decoding the geo string.
  EXPECT_EQ(event->dataset[0]->text, "AB");
  EXPECT_EQ(event->dataset[0]->index, 7);
  EXPECT_DOUBLE_EQ(event->dataset[0]->pt.x, 12958000);
  EXPECT_DOUBLE_EQ(event->dataset[0]->pt.y, 4826000);
  ASSERT_NE(event->itsEvent, nullptr);
  EXPECT_EQ(event->itsEvent->geo, event->dataset[0]);
  EXPECT_EQ(event->itsEvent->strDetail, "施工");
  EXPECT_EQ(event->itsEvent->timeStart, 1700000000u);
  EXPECT_EQ(event->itsEvent->timeEnd, 1700003600u);
  // End is 3600 seconds after start, so the hours and minutes of the two broken-down times differ.
  EXPECT_NE(event->itsEvent->startTime.tm_hour * 60 + event->itsEvent->startTime.tm_min,
            event->itsEvent->endTime.tm_hour * 60 + event->itsEvent->endTime.tm_min);
  EXPECT_EQ(event->streetScapeEvent, nullptr);

  // A tap on nothing keeps the last hit; a bad geometry leaves the point at 0.
  events->hits.clear();
  // A tap that hits nothing returns 0, and the previous click model stays available.
  EXPECT_EQ(handler.handleMessage(5, 1, Pack(10, 10)), 0);
  EXPECT_EQ(handler.handleClickEvent()->nodeKind, 22);
  events->hits = {3};
  events->hitFields = [](CVBundle& e) {
    e.SetInt(CVString(u"ty"), 17);
    e.SetString(CVString(u"geo"), CVString(u"??"));
  };
  // Without the start, end and detail fields no event model is built, and an undecodable geo
  // string leaves the point at 0.
  ASSERT_EQ(handler.handleMessage(5, 1, Pack(320, 480)), 1);
  event = handler.handleClickEvent();
  EXPECT_EQ(event->nodeKind, 17);
  EXPECT_EQ(event->dataset[0]->pt.x, 0);
  EXPECT_EQ(event->itsEvent, nullptr);
}

// The gesture view sets the control's status itself when it turns about the
// fingers' midpoint.
TEST_F(MapGestureHandlerTest, RotationAboutTheFingersCentreSetsTheControlStatus) {
  // The source answers every screen point with one fixed geo point and hands the test's control to
  // the gesture view.
  struct Source : TapDetectingMapSource {
    IVMapbaseInterface* control = nullptr;
    ZMPoint scrPtToGeoPoint(CGPoint) override { return ZMPoint{13000000, 4800000}; }
    double currentOverlooking() override { return 0; }
    bool isCurrentMapMaxLevel() override { return false; }
    bool isCurrentMapMinLevel() override { return false; }
    IVMapbaseInterface* mapControl() override { return control; }
  } source;
  source.control = control;
  SetScale(2);
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 400, 600));
  auto view = std::make_shared<TapDetectingView>(CGRectMake(0, 0, 400, 600));
  view->setMapView(&source);
  view->setEnableChangeWithTouchPointCenter(true);
  window->addSubview(view);
  window->sendFingers({{0, UITouchPhaseBegan, {100, 200}}, {1, UITouchPhaseBegan, {300, 200}}});
  // Both fingers up, the right one further: a turn of 11 degrees.
  window->sendFingers({{0, UITouchPhaseMoved, {100, 190}}, {1, UITouchPhaseMoved, {300, 150}}});
  EXPECT_EQ(view->mode(), 2);
  const CMapStatus s = Status();
  EXPECT_FLOAT_EQ(s.fRotation, 11.0f);
  EXPECT_FLOAT_EQ(s.centerXoffset, 0.0f);
  EXPECT_FLOAT_EQ(s.centerYoffset, 200.0f);  // midpoint 100 points above the view centre, in pixels
  EXPECT_DOUBLE_EQ(s.ptCenter.x, 13000000);
  EXPECT_DOUBLE_EQ(s.ptCenter.y, 4800000);
  window->sendFingers({{0, UITouchPhaseEnded, {100, 190}}, {1, UITouchPhaseEnded, {300, 150}}});
  view->removeFromSuperview();
}

}  // namespace
