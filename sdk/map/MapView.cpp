/*
 * Hosts one map: it builds a GL view, a clear overlay container and a tap view on top, and owns
 * the controller that reaches the engine control. Status, display and zoom calls are forwarded to
 * the controller, and each gives a default or false when it is gone. Engine notices about this
 * view's control drive the draw flag, status and load callbacks to the delegate. Touches from the
 * tap view are packed into numbered messages. Points convert to and from world coordinates in
 * pixels. One ground layer is kept as an integer handle, where 0 means none.
 */
#include "sdk/map/MapView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/map/core/MapCamera.h"
#include "engine/map/core/MapStatusOps.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/graphics/CGContext.h"
#include "platform/ui/UIImage.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace {

// Truncates the scale: 2.6 gives 2.
int ScreenScale() { return static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale()); }

// Levels are held to 3 through 19 whatever is asked: 2 gives 3 and 25 gives 19.
float ClampLevel(float level) { return std::fmin(19.0f, std::fmax(3.0f, level)); }

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using _zerva_vi::SaturateCast;

// A view point as one gesture value: x in the low 16 bits, y above.
int Pack(CGPoint p) {
  // For example, (10, 20) packs to 10 plus 20 times 65536, which is 1310730. Coordinates are cast
  // with no sign kept.
  const uint32_t x = static_cast<uint32_t>(SaturateCast<int>(p.x));
  const uint32_t y = static_cast<uint32_t>(SaturateCast<int>(p.y)) << 16;
  return static_cast<int>(x | y);
}

// The value the conversions give when no control is present or the engine cannot convert.
ZMPoint NoPoint() { return ZMPoint{MapView::kNoPoint, MapView::kNoPoint}; }

// The screen scale as an integer, at least 1 so that it can divide.
int PixelScale() { return std::max(1, ScreenScale()); }

}  // namespace

// Views are made only here, so a shared_ptr already owns the view; drawFrame and
// animationStoppedBySet rely on this for shared_from_this.
std::shared_ptr<MapView> MapView::create(const CGRect& frame) {
  std::shared_ptr<MapView> view(new MapView(frame));
  view->init(frame);
  return view;
}

MapView::MapView(const CGRect& frame) : UIView(frame) {}

// The controller takes its control before the GL context exists. The first status waits until the
// subviews are in place, with the tap view added last so it lies on top and gets the touches.
void MapView::init(const CGRect& frame) {
  const double w = frame.size.width, h = frame.size.height;
  // It stays false until a draw notice finds that the control can convert the screen origin.
  isMapLoadFinish_ = false;
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->addObserver(
      this, [this](const Notification& n) { onEngineMessage(n); }, ZMKBasemapEngineMessage);

  controller_ = std::make_shared<MapController>();
  // Set before initMapControl, which receives the same view.
  controller_->setMapView(this);
  controller_->initMapControl(this);

  eaglmapview_ = std::make_shared<ZervaMapEAGLView>(CGRectMake(0, 0, w, h));
  // The sizes are in points; the double tap uses them to find the view centre.
  screenHeight_ = static_cast<int>(h);
  screenWidth_ = static_cast<int>(w);
  initOpengl();
  addSubview(eaglmapview_);

  viewContener_ = std::make_shared<UIView>(CGRectMake(0, 0, w, h));
  viewContener_->setBackgroundColor(UIColor::clearColor());
  viewContener_->setClipsToBounds(true);
  addSubview(viewContener_);

  tapDectectView_ = std::make_shared<TapDetectingView>(CGRectMake(0, 0, w, h));
  tapDectectView_->setClipsToBounds(true);
  tapDectectView_->setBackgroundColor(UIColor::clearColor());
  tapDectectView_->setDelegate(this);
  tapDectectView_->setMapView(this);
  addSubview(tapDectectView_);

  // The first status is set from the frame's size in points.
  controller_->initMapControlWithSize(frame.size);
}

MapView::~MapView() {
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this, ZMKBasemapEngineMessage);
  // The control's layers delete their GL names as they go: in this view's
  // context, where they were made.
  if (context_) EAGLContext::setCurrentContext(context_);
  // The controller must not reach back into this view while its control is torn down.
  if (controller_) controller_->setMapView(nullptr);
  controller_.reset();
  eaglmapview_.reset();
  // Cleared after the controller and GL view are gone and before the context itself is released at
  // the end.
  EAGLContext::setCurrentContext(nullptr);
  viewContener_.reset();
  // The gesture view may be held elsewhere: it must not call back into a
  // dead view.
  if (tapDectectView_) {
    tapDectectView_->setDelegate(nullptr);
    tapDectectView_->setMapView(nullptr);
  }
  tapDectectView_.reset();
  controller_.reset();
  _overLayList.clear();
  context_.reset();
}

void MapView::initOpengl() {
  // Failures are only logged; the GL view is given the context even when it is null.
  context_ = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  if (!context_)
    SystemLog::Write("Failed to create ES context");
  else if (!EAGLContext::setCurrentContext(context_))
    SystemLog::Write("Failed to set ES context current");
  eaglmapview_->setContext(context_);
}

// Resizes all three subviews together, then sets the window rectangle in pixels, the point size
// times the integer scale: 375 points at scale 3 give 1125.
void MapView::setFrame(const CGRect& frame) {
  const double w = frame.size.width, h = frame.size.height;
  UIView::setFrame(frame);
  const CGRect inner = CGRectMake(0, 0, w, h);
  if (eaglmapview_) eaglmapview_->setFrame(inner);
  if (tapDectectView_) tapDectectView_->setFrame(inner);
  if (viewContener_) viewContener_->setFrame(inner);
  screenHeight_ = static_cast<int>(h);
  screenWidth_ = static_cast<int>(w);
  const int s = ScreenScale();
  ZMMapStatus status = getMapStatus();
  status.winRound = ZMRectMake(0, int64_t(s) * static_cast<int>(w), 0, int64_t(s) * static_cast<int>(h));
  if (controller_) controller_->setMapStatus(status);
}

void MapView::drawFrame() {
  // Nothing is queued while the app is in the background, while the view is off its superview or
  // window, or once the GL view is gone.
  if (ZMMapViewManager::sharedInstance()->isBackGround() || !superview() || !window() || !eaglmapview_) return;
  std::shared_ptr<UIView> self = shared_from_this();
  // The posted frame holds a strong reference, so the view lives until the frame runs.
  RunLoop::Main().Post([self] { static_cast<MapView*>(self.get())->frameBlock(); });
}

void MapView::frameBlock() {
  if (!eaglmapview_) return;
  // An empty framebuffer before setFramebuffer means this frame creates it, and only then is the
  // window reset to its pixel size.
  const bool missing = eaglmapview_->framebufferWidth() == 0 || eaglmapview_->framebufferHeight() == 0;
  eaglmapview_->setFramebuffer();
  const int width = eaglmapview_->framebufferWidth(), height = eaglmapview_->framebufferHeight();
  if (missing && width > 0 && height >= 1 && controller_) {
    ZMMapStatus status = getMapStatus();
    status.winRound = ZMRectMake(0, width, 0, height);
    controller_->setMapStatus(status);
  }
  // The delegate hears of the frame only when the controller drew one. Overlays and the present
  // follow on every frame either way.
  if (controller_ && controller_->draw()) {
    if (std::shared_ptr<MapViewDelegate> d = delegate()) d->onDrawFrame();
  }
  // A copy: an overlay's drawing may add or remove overlays.
  const std::vector<std::shared_ptr<BaseOverlay>> overlays = _overLayList;
  for (const auto& o : overlays)
    if (o->isShow()) o->draw();
  eaglmapview_->presentFramebuffer();
}

void MapView::startRender() {
  if (eaglmapview_) eaglmapview_->startRender();
}

void MapView::stopRender() {
  if (eaglmapview_) eaglmapview_->stopRender();
}

void MapView::deleteMapView() { ZMMapViewManager::sharedInstance()->removeMapViewInManager(this); }

void MapView::setDrawFlag(bool on) {
  if (controller_) controller_->setDrawFlag(on ? 1 : 0);
}

bool MapView::addOverLay(const std::shared_ptr<BaseOverlay>& overlay) {
  // Nothing checks for duplicates: the same overlay added twice is drawn twice until both entries
  // are removed.
  _overLayList.push_back(overlay);
  return true;
}

bool MapView::removeOverLay(const std::shared_ptr<BaseOverlay>& overlay) {
  // Removes only the first matching entry and gives false when none matches.
  for (auto it = _overLayList.begin(); it != _overLayList.end(); ++it) {
    if (*it == overlay) {
      _overLayList.erase(it);
      return true;
    }
  }
  return false;
}

void MapView::setMapStatus(const ZMMapStatus& status) {
  if (controller_) controller_->setMapStatus(status);
}
void MapView::setMapStatus(const ZMMapStatus& status, bool animated) {
  if (controller_) controller_->setMapStatus(status, animated);
}
void MapView::setMapStatus(const ZMMapStatus& status, bool animated, int animationTimeMs) {
  if (controller_) controller_->setMapStatus(status, animated, animationTimeMs);
}
// Each forwarder gives false when the controller is gone.
bool MapView::animationIsRunning() const { return controller_ && controller_->IsRunning(); }
bool MapView::enableBuildings(bool on) { return controller_ && controller_->showBuildings(on); }
bool MapView::isSurpoortHeatMap() { return controller_ && controller_->isSurpportHeatMap(); }
bool MapView::showTraffic(bool on) { return controller_ && controller_->showTraffic(on); }
bool MapView::showHotMap(bool on) { return controller_ && controller_->showHotMap(on); }
bool MapView::showSatellite(bool on) { return controller_ && controller_->showSatellite(on); }
bool MapView::showPreTraffic(bool on, int week, int hour) {
  return controller_ && controller_->showPreTraffic(on, week, hour);
}

// Without a controller, both status reads give a default-constructed status.
ZMMapStatus MapView::getMapStatus() const { return controller_ ? controller_->getMapStatus() : ZMMapStatus(); }
ZMMapStatus MapView::getTargetMapStatus() const {
  return controller_ ? controller_->getTargetMapStatus() : ZMMapStatus();
}

// The status's quadrangle is the last drawn frame's: a status set since
// then is measured through the conversions, which answer for it already.
ZMRect MapView::getMapBound() const {
  // Maps the four window corners lb, lt, rt and rb to world points and returns their bounding
  // rectangle.
  _zerva_framework::IVMapbaseInterface* control = controller_ ? controller_->getCMapControl() : nullptr;
  if (!control) return ZMRect();
  const _zerva_framework::CMapStatus s = control->GetMapStatus();
  const _zerva_vi::CVRect& r = s.winRound;
  // Tilted past 45 degrees the view's top band is sky: the ground starts
  // below it, as the frame lays it out.
  const int band = SaturateCast<int>(static_cast<double>(_zerva_framework::SkyBandHeight(s.fOverlooking, r.Height())));
  const int top = SaturateCast<int>(static_cast<double>(r.top) + band);
  const _zerva_vi::CVPoint corners[4] = {{r.left, r.bottom}, {r.left, top}, {r.right, top}, {r.right, r.bottom}};
  ZMQuadrangle q;
  ZMPoint* out[4] = {&q.lb, &q.lt, &q.rt, &q.rb};
  for (int i = 0; i < 4; ++i) {
    double world[2] = {0, 0};
    // An empty window, or any corner the engine cannot convert, falls back to the bound of the
    // status's own map quadrangle.
    if (r.Width() <= 0 || r.Height() <= 0 || !control->ScreenToWorld(corners[i], world)) {
      const ZMMapStatus last = ZMMapStatusFromEngine(s);
      return ZMQuadrangleGetBoundRect(&last.mapRound);
    }
    *out[i] = ZMPointMake(SaturateCast<int>(world[0]), SaturateCast<int>(world[1]));
  }
  return ZMQuadrangleGetBoundRect(&q);
}

// World units per pixel: level 18 gives 1 and level 16 gives 4.
double MapView::getZoomUnits() const { return std::pow(2.0, 18.0 - getMapStatus().fLevel); }

// Exact compare with the whole-level limit, so a fractional level never counts as the limit.
bool MapView::isCurrentMapMaxLevel() const { return getMapStatus().fLevel == static_cast<double>(maxZoomLevel_); }

bool MapView::isCurrentMapMinLevel() const { return getMapStatus().fLevel == static_cast<double>(minZoomLevel_); }

void MapView::setMinZoomLevel(float level) {
  // The view keeps the truncated level while the controller gets the clamped float: 3.7 is kept
  // here as 3 and sent on as 3.7.
  const float l = ClampLevel(level);
  minZoomLevel_ = static_cast<int>(l);
  if (controller_) controller_->setMinZoomLevel(l);
}

void MapView::setMaxZoomLevel(float level) {
  const float l = ClampLevel(level);
  maxZoomLevel_ = static_cast<int>(l);
  if (controller_) controller_->setMaxZoomLevel(l);
}

bool MapView::setMapTo2D() {
  // The delegate hears that an animation starts before the change is asked for.
  if (std::shared_ptr<MapViewDelegate> d = delegate()) d->animationStatus(true, true);
  return controller_ && controller_->setMapTo2D();
}

void MapView::onEngineMessage(const Notification& notification) {
  ZMKMsgParam record{nullptr, 0, 0, 0};
  // A notice without a message record keeps the empty record, whose data matches no control.
  if (const auto* p = std::any_cast<ZMKMsgParam>(&notification.object)) record = *p;
  // Only notices about this view's own control go on. Any other notice clears the change flag and
  // ends here.
  if (!controller_ || !controller_->CheckControl(record.data)) {
    isCurrentMapChange_ = false;
    return;
  }
  isCurrentMapChange_ = true;
  std::shared_ptr<MapViewDelegate> d = delegate();
  // 999 asks to clean the heat map, 41 reports a status change and 39 carries draw state in its
  // code.
  switch (record.msgId) {
    case 999:
      if (d && d->responds(MapViewDelegate::kOnHeatMapNeedClean)) d->onHeatMapNeedClean(this);
      break;
    case 41:
      if (d && d->responds(MapViewDelegate::kDelegateOnMapStatusDidChanged)) d->delegateOnMapStatusDidChanged(this);
      break;
    case 39: {
      // Code 1 starts drawing and codes 0 and 2 stop it, both here and in the manager. Code 100
      // reports an animation end only when every set-stop marker has come round.
      if (record.code == 1) {
        controller_->setDrawFlag(1);
        ZMMapViewManager::sharedInstance()->drawStart();
      } else if (record.code == 0 || record.code == 2) {
        controller_->setDrawFlag(0);
        ZMMapViewManager::sharedInstance()->drawStop();
      } else if (record.code == 100) {
        // Ends that come while a stopping set's marker is queued were posted
        // before it: that set already ended their movement.
        if (stopsSettled_ == stopsBySet_ && d) d->animationStatus(false, true);
      }
      // It is tried on every draw notice until the first success; after that, onMapLoadFinish is
      // never sent again.
      if (!isMapLoadFinish_) {
        // The view's own control: the manager would list a view that has
        // left it again and make it another control.
        _zerva_framework::IVMapbaseInterface* control = mapControl();
        double world[2] = {0, 0};
        if (control && control->ScreenToWorld(_zerva_vi::CVPoint(0, 0), world)) {
          isMapLoadFinish_ = true;
          if (d) d->onMapLoadFinish(this);
        }
      }
      break;
    }
    default:
      break;
  }
}

// The end is heard within the set, not when the control's post of it comes
// round the main loop, by which time the caller may have begun the next
// movement and would hear that one end as it starts. Ends that come before
// the marker queued behind that post are dropped: they were posted before
// the set, whose end notice closed their movement.
void MapView::animationStoppedBySet() {
  // Each stop by a set counts up. The marker posted behind it brings stopsSettled_ level, and
  // until then code 100 ends are ignored.
  const uint64_t stop = ++stopsBySet_;
  // Weak, so a queued marker does not keep a destroyed view alive.
  std::weak_ptr<UIView> weak = shared_from_this();
  RunLoop::Main().Post([weak, stop] {
    if (std::shared_ptr<UIView> self = weak.lock()) {
      MapView* view = static_cast<MapView*>(self.get());
      view->stopsSettled_ = std::max(view->stopsSettled_, stop);
    }
  });
  if (std::shared_ptr<MapViewDelegate> d = delegate()) d->animationStatus(false, true);
}

// ---- gestures ----

int MapView::send(int message, int flag, int value) {
  // Without a controller, every gesture message gives -1.
  return controller_ ? controller_->handleMessage(message, flag, value) : -1;
}

// Every callback except the normal press is taken.
bool MapView::responds(TapDetectingViewDelegate::Selector selector) const {
  return selector != TapDetectingViewDelegate::kGotNormalPress;
}

void MapView::gotSingleTapAtPoint(TapDetectingView*, CGPoint point) {
  // The tap goes as message 5 with flag 1. A result of 1 means something was hit and the click
  // models are read; any other result counts as a blank tap.
  if (send(5, 1, Pack(point)) == 1)
    handleClickEvent(point);
  else
    handleClickBlankEvent(point);
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnSingleTap)) d->onSingleTapAtPoint(this, point);
}

void MapView::gotDoubleTapAtPoint(TapDetectingView*, CGPoint point) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  // A delegate that handles double taps itself is told first, but the zoom below still runs.
  if (d && d->isProcessDoubleClickSelf()) d->onProcessDoubleClickSelf(point);
  ZMMapStatus status = getMapStatus();
  // Already at the upper limit, no zoom follows and the double-tap delegate is not told.
  if (status.fLevel == static_cast<double>(maxZoomLevel_)) return;
  // The centre moves by the world offset between the view's centre and the tap. A tap 50 units
  // right of the centre moves the centre 50 units right.
  const ZMPoint tapped = scrPtToGeoPoint(CGPointMake(std::trunc(point.x), std::trunc(point.y)));
  const ZMPoint centre = scrPtToGeoPoint(CGPointMake(screenWidth_ / 2, screenHeight_ / 2));
  // The tapped point becomes the centre, kept inside the world.
  status.ptCenter.x = std::min(20037320.0, std::max(-20037028.0, status.ptCenter.x - (centre.x - tapped.x)));
  status.ptCenter.y = std::min(19454486.0, std::max(-15955043.0, status.ptCenter.y - (centre.y - tapped.y)));
  // One level in, animated; the level is not clamped here.
  status.fLevel += 1;
  if (d && d->responds(MapViewDelegate::kOnDoubleTap)) d->onDoubleTapAtPoint(this, point);
  if (controller_) controller_->setMapStatus(status, true);
}

void MapView::gotTwoFingerTapAtPoint(TapDetectingView*, CGPoint point) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnTwoFingerTap)) d->onTwoFingerTapAtPoint(this, point);
  // A two-finger tap always zooms out one step after the delegate is told.
  if (controller_) controller_->zoomOut();
}

void MapView::gotLongPress(TapDetectingView*, CGPoint point) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnLongTouchMapPress)) d->onLongTouchMapPress(point);
}

void MapView::beginTouchPoint(TapDetectingView*, CGPoint point) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnTouchMapBegan)) d->onTouchMapBegan();
  // Touch start is message 4.
  send(4, 0, Pack(point));
}

void MapView::moveTouchPoint(TapDetectingView*, CGPoint point) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnTouchMapMoved)) d->onTouchMapMoved();
  // Touch moves are message 3, with negative coordinates raised to 0 before packing.
  send(3, 0, Pack(CGPointMake(std::max(0.0, point.x), std::max(0.0, point.y))));
}

void MapView::endTouchPoint(TapDetectingView*, CGPoint point) {
  // Touch end is message 5 with flag 0, the same message as a tap without its flag.
  send(5, 0, Pack(point));
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnTouchMapEnd)) d->onTouchMapEnd();
}

void MapView::doubleBeginTouchPoint(TapDetectingView*, CGPoint) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnDoubleTouchBegan)) d->onDoubleTouchBegan();
}

void MapView::doubleMoveTouchPoint(TapDetectingView*, CGPoint) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnDoubleTouchMoved)) d->onDoubleTouchMoved();
}

void MapView::doubleEndTouchPoint(TapDetectingView*, CGPoint point) {
  send(5, 0, Pack(point));
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnDoubleTouchEnd)) d->onDoubleTouchEnd();
}

void MapView::flying(TapDetectingView*, CGPoint point, int speed) {
  // A fling is message 34, carrying its speed as the flag.
  if (std::shared_ptr<MapViewDelegate> d = delegate()) d->animationStatus(true, true);
  send(34, speed, Pack(point));
}

// Tilt is message 1 with the degrees as the value; rotation and scale share message 8193, told
// apart by flags 1 and 3.
void MapView::overlook(TapDetectingView*, int degrees) { send(1, 0, degrees); }

void MapView::roate(TapDetectingView*, int degrees) { send(8193, 1, degrees); }

void MapView::scale(TapDetectingView*, int change) { send(8193, 3, change); }

// ---- taps ----

void MapView::handleClickEvent(CGPoint) {
  // The order is a traffic event first, then a street-scape event, then a kind-17 hit, which
  // offers its first element as a mark.
  std::shared_ptr<MapEventObj> event = controller_ ? controller_->handleClickEvent() : nullptr;
  if (!event) return;
  std::shared_ptr<MapViewDelegate> d = delegate();
  const bool marks = d && d->responds(MapViewDelegate::kOnClickMapMark);
  if (event->itsEvent) {
    if (marks) d->onClickMapMark(this, event->itsEvent->geo);
  } else if (event->streetScapeEvent) {
    if (d && d->responds(MapViewDelegate::kOnClickStreetScape)) d->onClickStreetScape(event->streetScapeEvent);
  } else if (!event->dataset.empty() && event->nodeKind == 17) {
    // A delegate that does not take marks leaves the tap unanswered: there
    // is no bubble overlay to offer it to.
    if (marks) d->onClickMapMark(this, event->dataset.front());
  }
}

void MapView::handleClickBlankEvent(CGPoint point) {
  std::shared_ptr<MapViewDelegate> d = delegate();
  if (d && d->responds(MapViewDelegate::kOnClickMapBlank)) d->onClickMapBlank(this, point);
}

// ---- conversions ----

// The control the manager gave this view, through the controller that holds
// it: asking the manager again would make a fresh control for a view that
// has left it.
_zerva_framework::IVMapbaseInterface* MapView::mapControl() {
  // Null without a controller, and then every conversion gives the no-point value.
  return controller_ ? controller_->getCMapControl() : nullptr;
}

ZMPoint MapView::scrPtToGeoPoint(CGPoint point) {
  _zerva_framework::IVMapbaseInterface* control = mapControl();
  if (!control) return NoPoint();
  const int s = PixelScale();
  // Points become pixels at the integer scale: (100, 50) at scale 2 is pixel (200, 100).
  const _zerva_vi::CVPoint pixel(SaturateCast<int>(s * point.x), SaturateCast<int>(s * point.y));
  double world[2] = {0, 0};
  if (!control->ScreenToWorld(pixel, world)) return NoPoint();
  return ZMPoint{world[0], world[1]};
}

CGPoint MapView::geoPointToScrpt(ZMPoint point) {
  _zerva_framework::IVMapbaseInterface* control = mapControl();
  if (!control) return CGPointMake(kNoPoint, kNoPoint);
  double screen[2] = {0, 0};
  if (!control->WorldToScreenF(point.x, point.y, screen)) return CGPointMake(kNoPoint, kNoPoint);
  const int s = PixelScale();
  // Pixels back to points, dividing by the same scale, which is at least 1.
  return CGPointMake(screen[0] / s, screen[1] / s);
}

void MapView::mouseEvent(CGPoint point, int type) {
  _zerva_framework::IVMapbaseInterface* control = controller_ ? controller_->getCMapControl() : nullptr;
  if (!control) return;
  const int s = PixelScale();
  // Hands the tap to the control's layers in pixels, with the type as given.
  control->NotifyLayers(static_cast<unsigned long>(SaturateCast<int>(s * point.x)),
                        static_cast<unsigned long>(SaturateCast<int>(s * point.y)),
                        static_cast<unsigned long>(type));
}

// ---- ground overlays ----

bool MapView::addGroundlayer() {
  _zerva_framework::IVMapbaseInterface* control = controller_ ? controller_->getCMapControl() : nullptr;
  if (!control) return false;
  // The layer pointer is kept as an integer handle; a null layer leaves it 0, and adding gives
  // false.
  _zerva_framework::CBaseLayer* layer = control->AddLayer(nullptr, 0, 0, CVString(u"ground"));
  m_groundlayerID = reinterpret_cast<uint64_t>(layer);
  return m_groundlayerID != 0;
}

bool MapView::removeGroundlayer() {
  _zerva_framework::IVMapbaseInterface* control = controller_ ? controller_->getCMapControl() : nullptr;
  if (m_groundlayerID == 0 || !control) return false;
  auto* layer = reinterpret_cast<_zerva_framework::CBaseLayer*>(m_groundlayerID);
  // Forgotten before the removal frees the layer, so that no later call
  // hands the freed layer on.
  m_groundlayerID = 0;
  // The layer is hidden before it is removed; a result of 0 or more counts as removed.
  control->ShowLayers(layer, 0);
  return control->RemoveLayer(layer) >= 0;
}

bool MapView::removeGroundData(int identifier) {
  _zerva_framework::IVMapbaseInterface* control = controller_ ? controller_->getCMapControl() : nullptr;
  // Gives true even when there is no control or ground layer and nothing is removed.
  if (!control || m_groundlayerID == 0) return true;
  CVBundle bundle;
  bundle.SetHandle(CVString(u"groundaddr"), static_cast<unsigned long>(m_groundlayerID));
  bundle.SetInt(CVString(u"id"), identifier);
  control->RemoveGroundData(bundle);
  control->UpdateLayers(reinterpret_cast<_zerva_framework::CBaseLayer*>(m_groundlayerID));
  return true;
}

bool MapView::buildGroundBundle(GroundData* data, bool writeBack, CVBundle* bundle) {
  _zerva_framework::IVMapbaseInterface* control = controller_ ? controller_->getCMapControl() : nullptr;
  if (!control || m_groundlayerID == 0) return false;
  // A null data pointer builds from a default record: no image, so no pixels.
  static const GroundData kEmpty;
  const GroundData& g = data ? *data : kEmpty;

  // Twice the point size on any retina screen, whatever its scale.
  const int s = ScreenScale();
  const CGSize points = g.img ? g.img->size() : CGSize();
  // Any integer scale of 2 or more doubles the image size: 100 by 50 points at scale 3 give 200 by
  // 100 pixels, a buffer of 80000 bytes.
  const double factor = s >= 2 ? 2.0 : 1.0;
  const int w = std::max(0, SaturateCast<int>(points.width * factor));
  const int h = std::max(0, SaturateCast<int>(points.height * factor));
  // Plain heap: the ground layer frees it.
  void* pixels = nullptr;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  // With no image, both sizes are 0, no buffer is made and the image handle is 0.
  if (bytes > 0) {
    pixels = std::calloc(bytes, 1);
    if (!pixels) return false;
    std::shared_ptr<CGContext> context =
        CGContext::createBitmap(pixels, static_cast<size_t>(w), static_cast<size_t>(h), 8,
                                static_cast<size_t>(w) * 4, kCGImageAlphaPremultipliedLast);
    if (context && g.img && g.img->CGImage()) context->drawImage(CGRectMake(0, 0, w, h), *g.img->CGImage());
  }

  bundle->SetHandle(CVString(u"groundaddr"), static_cast<unsigned long>(m_groundlayerID));
  bundle->SetInt(CVString(u"w"), w);
  bundle->SetInt(CVString(u"h"), h);
  bundle->SetHandle(CVString(u"imgdata"), reinterpret_cast<unsigned long>(pixels));
  bundle->SetInt(CVString(u"imgindex"), g.ID);
  bundle->SetFloat(CVString(u"alpha"), g.alpha);
  bundle->SetInt(CVString(u"level"), SaturateCast<int>(g.level));
  bundle->SetInt(CVString(u"id"), g.ID);

  if (g.isCenter) {
    const _zerva_framework::CMapStatus status = control->GetMapStatus();
    _zerva_framework::CMapCamera* camera = control->GetCamera();
    const float offset[2] = {status.centerXoffset, status.centerYoffset};
    // The level scale is 2 to the power of the level minus 18, so level 18 gives 1.
    const float levelScale = static_cast<float>(std::pow(2.0, status.fLevel - 18.0));
    // A flat, north-up view of the same centre and level: the image lies on
    // the ground, so its corner is measured without tilt or turn.
    if (camera)
      camera->SetupCamera(offset, status.winRound.Width(), status.winRound.Height(), status.nProjection, 0, 0,
                          levelScale);
    const CGPoint anchor = geoPointToScrpt(ZMPoint{static_cast<double>(g.ptx), static_cast<double>(g.pty)});
    // The image scales by 2 to the power of the current level minus its own: 2 when the map is one
    // level closer, so the half size equals the full pixel size.
    const double k = std::pow(2.0, static_cast<double>(status.fLevel) - g.level);
    const int halfW = SaturateCast<int>(w * k) / 2;
    const int halfH = SaturateCast<int>(h * k) / 2;
    const CGPoint corner =
        CGPointMake(anchor.x - g.anchor.x * halfW, anchor.y + (1 - g.anchor.y) * halfH);
    const ZMPoint geo = scrPtToGeoPoint(corner);
    const int x = SaturateCast<int>(geo.x), y = SaturateCast<int>(geo.y);
    bundle->SetInt(CVString(u"x"), x);
    bundle->SetInt(CVString(u"y"), y);
    // Only adding writes the computed corner back into the caller's record.
    if (writeBack && data) {
      data->left = x;
      data->bottom = y;
    }
    // Restores the tilt and turn of the current status once the corner is measured.
    if (camera)
      camera->SetupCamera(offset, status.winRound.Width(), status.winRound.Height(), status.nProjection,
                          status.fOverlooking, status.fRotation, levelScale);
  } else {
    // An image that is not centred is placed by its left-bottom corner, with sizes taken as
    // absolute distances to the right-top.
    bundle->SetInt(CVString(u"x"), SaturateCast<int>(g.leftbottomX));
    bundle->SetInt(CVString(u"y"), SaturateCast<int>(g.leftbottomY));
    bundle->SetInt(CVString(u"distancex"), SaturateCast<int>(std::fabs(g.rightTopX - g.leftbottomX)));
    bundle->SetInt(CVString(u"distancey"), SaturateCast<int>(std::fabs(g.rightTopY - g.leftbottomY)));
  }
  bundle->SetBool(CVString(u"center"), g.isCenter ? 1 : 0);
  return true;
}

bool MapView::addGroundData(GroundData* data, bool isAdd) {
  (void)isAdd;
  // isAdd has no effect; only a null record or a failed build stops the add.
  if (!data) return false;
  CVBundle bundle;
  if (!buildGroundBundle(data, true, &bundle)) return false;
  // Non-null here, since a missing control would already have failed the build.
  _zerva_framework::IVMapbaseInterface* control = controller_->getCMapControl();
  auto* layer = reinterpret_cast<_zerva_framework::CBaseLayer*>(m_groundlayerID);
  // The layer refuses images it cannot take: say so to the caller.
  if (!control->AddGroundData(bundle)) return false;
  // The layer is shown and refreshed only after the engine accepts the data.
  control->ShowLayers(layer, 1);
  control->UpdateLayers(layer);
  return true;
}

bool MapView::updateGroundData(GroundData* data) {
  CVBundle bundle;
  // An update builds without writing the corner back and, like the add, shows and refreshes the
  // layer only when the engine accepts it.
  if (!buildGroundBundle(data, false, &bundle)) return false;
  _zerva_framework::IVMapbaseInterface* control = controller_->getCMapControl();
  auto* layer = reinterpret_cast<_zerva_framework::CBaseLayer*>(m_groundlayerID);
  if (!control->UpdateGroundData(bundle)) return false;
  control->ShowLayers(layer, 1);
  control->UpdateLayers(layer);
  return true;
}
