/*
 * Public map view that hosts the engine's MapView and acts as its delegate. create fixes the
 * frame, and initSubView builds the inner view, logo and gesture flags. Engine callbacks for
 * touches, taps, animation and frames become ZMKMapViewDelegate calls, and isMove pairs each
 * regionWillChange with one regionDidChange. The region, map-rect and status setters convert
 * between coordinates, Mercator points and engine rects, then send the engine a full ZMMapStatus.
 * Notifications are registered at setup and removed in the destructor; a PaintGate lets paint
 * notices from other threads run on the main thread. viewWillDisappear saves the engine status and
 * viewWillAppear restores it.
 */
#include "sdk/map/ZMKMapView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/map/core/VMapControl.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/EAGL.h"
#include "platform/gl/GLDispatch.h"
#include "sdk/heatmap/ZMHeatMapOverlay.h"
#include "sdk/map/MapController.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/overlays/GroundOverlay.h"
#include "sdk/util/BundleUtil.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

using _zerva_vi::_VDPoint;
using _zerva_vi::CVRect;
using _zerva_vi::SaturateCast;

namespace {

constexpr float kUnset = ZMKMapStatus::kUnset;
// Name of the orientation notice on the platform's own notification center. Other notices use the
// ZMK center.
constexpr const char* kDeviceOrientationDidChange = "UIDeviceOrientationDidChangeNotification";

// The screen scale truncated to a whole number, at least 1.
int IntScale() { return std::max(1, SaturateCast<int>(ZMSDKDeviceInfo::retinaScreenScale())); }

// A status field the caller set: not the marker, and a real number.
bool IsSet(double v) { return v != kUnset && std::isfinite(v); }

// MapercatorToLL returns longitude in x and latitude in y, so the two are swapped into the
// coordinate's latitude-first order.
CLLocationCoordinate2D ToCoordinate(ZMPoint p) {
  const _VDPoint ll = _zerva_vi::MercatorToLL({p.x, p.y});
  return {ll.y, ll.x};
}

// Saturates to the int32 range, so 3000000000 becomes 2147483647.
int Clamp32(int64_t v) {
  return int(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

// An engine rect in 64 bits, for the fitting arithmetic that overflows int.
struct Rect64 {
  // Engine convention: coordinates are centred on the world origin with y pointing up, so top is
  // greater than bottom.
  int64_t left, top, right, bottom;
};

// Moves the origin to the world's top-left corner and turns y downward. With half sizes 100 and
// 100, the rect left -10, top 20, right 30, bottom -5 gives origin (90, 80) and size (40, 25).
ZMKMapRect Rect64ToMapRect(const Rect64& r) {
  const int64_t w2 = WorldHalfWidth(), h2 = WorldHalfHeight();
  const int64_t x = w2 + r.left, y = h2 - r.top;
  return {{double(x), double(y)}, {double((w2 + r.right) - x), double((h2 - r.bottom) - y)}};
}

}  // namespace

// A single function-local mutex shared by every view in the process, created on first use.
std::mutex& ZMKMapView::setupLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<ZMKMapView> ZMKMapView::create(const CGRect& frame) {
  std::shared_ptr<ZMKMapView> view(new ZMKMapView());
  CGRect f = frame;
  // A zero or negative size falls back to a 2 by 2 frame, so the inner view never gets an empty
  // size.
  if (f.size.width <= 0 || f.size.height <= 0) f = CGRectMake(0, 0, 2, 2);
  // The qualified base call skips this class's override, which would adjust the inner view and
  // logo before they exist.
  view->UIView::setFrame(f);
  view->viewRect = f;
  view->setUserInteractionEnabled(true);
  view->setMultipleTouchEnabled(true);
  view->initSubView(f);
  return view;
}

std::shared_ptr<ZMKMapView> ZMKMapView::createWithCoder(const NSCoder&) {
  // The archive keeps no view frame here: the view starts at the smallest
  // frame; the archived rect and type are not taken over.
  return create(CGRect());
}

// Writes the four doubles of the visible rect byte by byte, lowest byte first, 8 bytes each. The
// 32 bytes therefore have the same layout on any host.
void ZMKMapView::encodeWithCoder(NSCoder& coder) const {
  const ZMKMapRect r = visibleMapRect();
  const double values[4] = {r.origin.x, r.origin.y, r.size.width, r.size.height};
  uint8_t bytes[32];
  for (int i = 0; i < 4; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &values[i], 8);
    for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = uint8_t(bits >> (8 * b));
  }
  coder.encodeBytes("MapRect", bytes, sizeof bytes);
  coder.encodeInt("MapType", int(_mapType));
}

std::shared_ptr<MapViewDelegate> ZMKMapView::selfAsHostDelegate() {
  std::shared_ptr<UIView> self = sharedFromThis();
  // Aliasing constructor: it shares the view's own control block but points at its MapViewDelegate
  // base, so there is no second owner.
  return std::shared_ptr<MapViewDelegate>(self, static_cast<MapViewDelegate*>(this));
}

void ZMKMapView::initSubView(const CGRect&) {
  std::mutex& lock = setupLock();
  registerNotification();
  // When another thread holds the setup lock, this view skips the defaults and the inner map view.
  // Later code checks m_mapView for null.
  if (lock.try_lock()) {
    _isSelectedAnnotationViewFront = false;
    isMove = isSingleTapOnly = isPaoPaoViewShow = false;
    _staticMapType = 1;
    _minZoomLevel = 3.0f;
    _maxZoomLevel = 19.0f;
    initMapView();
    lock.unlock();
  }
  initLogoIcon();
  setZoomEnabled(true);
  setZoomEnabledWithTap(true);
  setScrollEnabled(true);
  setOverlookEnabled(true);
  setRotateEnabled(true);
  // -100000 marks "no pixel centre set". setChangeWithTouchPointCenterEnabled tests for this
  // value.
  mCenterPixelX = mCenterPixelY = -100000.0f;
  isCenterPtReverted = false;
  isCompassExist = false;
}

void ZMKMapView::initMapView() {
  if (m_mapView) return;
  // The size is truncated to whole points.
  m_mapView = MapView::create(CGRectMake(0, 0, std::trunc(viewRect.size.width), std::trunc(viewRect.size.height)));
  addSubview(m_mapView);
  m_mapView->setDelegate(selfAsHostDelegate());
  _tapDectectView = m_mapView->tapDectectView();
  _viewContainer = m_mapView->viewContener();
  // The lists are copied before removal, because removing a subview changes the live list being
  // walked.
  for (const auto& v : std::vector<std::shared_ptr<UIView>>(_tapDectectView->subviews())) v->removeFromSuperview();
  for (const auto& v : std::vector<std::shared_ptr<UIView>>(_viewContainer->subviews())) v->removeFromSuperview();
  if (!_heatMapOverlay) _heatMapOverlay = ZMHeatMapOverlay::initWithMapView(m_mapView);
  if (!_groundOverlay) _groundOverlay = std::make_shared<GroundOverlay>(m_mapView);
  _mapType = 1;
}

void ZMKMapView::initLogoIcon() {
  if (_logoView) return;
  std::shared_ptr<UIImage> logo = BundleUtil::getImageSource("zervamap_logo");
  _logoView = std::make_shared<UIImageView>(logo);
  if (logo) _logoView->setFrame(CGRectMake(0, 0, logo->size().width, logo->size().height));
  // The logo is placed at the bottom-left of its host. For example, a 600-point-high host and a
  // 30-point logo give y = 570.
  const double hostHeight = m_mapView ? m_mapView->frame().size.height : frame().size.height;
  CGRect f = _logoView->frame();
  f.origin = CGPointMake(0, hostHeight - f.size.height);
  _logoView->setFrame(f);
  if (m_mapView)
    m_mapView->addSubview(_logoView);
  else
    addSubview(_logoView);
}

ZMKMapView::~ZMKMapView() {
  // The delegate is dropped first, so teardown sends no delegate callbacks. Notices stop before
  // the inner view is deleted.
  _delegate.reset();
  unRegisterNotification();
  uninitMapView();
}

void ZMKMapView::uninitMapView() {
  if (!m_mapView) return;
  // The engine's callbacks to this view stop before anything is torn down.
  m_mapView->setDelegate(nullptr);
  // The engine is paused and its GL resources are cleared only while the inner view is still
  // attached to this view.
  if (m_mapView->superview() == this) {
    if (const auto& controller = m_mapView->controller()) {
      controller->OnPause();
      if (_zerva_framework::IVMapbaseInterface* control = controller->getCMapControl()) {
        // Its textures belong to its own context.
        std::shared_ptr<EAGLContext> previous = EAGLContext::currentContext();
        if (m_mapView->context()) EAGLContext::setCurrentContext(m_mapView->context());
        control->ClearGLResources();
        // The caller's GL context is restored, even when it was none.
        EAGLContext::setCurrentContext(previous);
      }
    }
    m_mapView->removeFromSuperview();
  }
  chromeTearDown();
  if (_logoView) _logoView->removeFromSuperview();
  _logoView.reset();
  if (_viewContainer)
    for (const auto& v : std::vector<std::shared_ptr<UIView>>(_viewContainer->subviews())) v->removeFromSuperview();
  _groundOverlay.reset();
  if (_heatMapOverlay) _heatMapOverlay->uninit();
  _heatMapOverlay.reset();
  // The inner view is deleted last, after the overlays that were built on it are gone.
  m_mapView->deleteMapView();
  m_mapView.reset();
}

// ---- notifications ----

void ZMKMapView::registerNotification() {
  // Guard against registering twice. Each registration gets a fresh gate.
  if (m_bNotificationRegisted) return;
  paintGate_ = std::make_shared<PaintGate>();
  NotificationCenter::defaultCenter().addObserver(
      this, [this](const Notification&) { deviceOrientationChange(); }, kDeviceOrientationDidChange);
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  center->addObserver(this, [this](const Notification& n) { updateGround(n); }, ZMKGroundOverlayUpdate);
  center->addObserver(this, [this](const Notification& n) { updateHeatMapLayer(n); }, ZMKNotificationHeatMapUpdate);
  center->addObserver(this, [this](const Notification& n) { onNotificationMainMapPaint(n); },
                      ZMKNotificationMainMapPaint);
  center->addObserver(this, [this](const Notification&) { clearPaopao(); }, ZMKNotificationClearPaopao);
  center->addObserver(this, [this](const Notification& n) { onNotificationUpdateAnnotationCoordinate(n); },
                      ZMKNotificationUptateAnnotationCoordinate);
  center->addObserver(this, [this](const Notification& n) { onNotificationUpdateAnnotationCenterOffset(n); },
                      ZMKNotificationUptateAnnotationCenterOffset);
  center->addObserver(this, [this](const Notification& n) { onNotificationSelectAnnotationView(n); },
                      ZMKNotificationSelectAnnotationView);
  center->addObserver(this, [this](const Notification&) { onClickCompass(); }, ZMKNotificationClickCompass);
  m_bNotificationRegisted = true;
}

void ZMKMapView::unRegisterNotification() {
  if (!m_bNotificationRegisted) return;
  // Paint notices waiting for this thread give up first: removeObserver
  // waits for their handlers.
  {
    // closed is set under the mutex, so a waiting poster cannot miss it between checking its
    // predicate and sleeping.
    std::lock_guard<std::mutex> lock(paintGate_->mutex);
    paintGate_->closed = true;
  }
  paintGate_->changed.notify_all();
  NotificationCenter::defaultCenter().removeObserver(this, kDeviceOrientationDidChange);
  // Without a name, every ZMK observation this view holds is removed at once.
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this);
  m_bNotificationRegisted = false;
}

void ZMKMapView::onNotificationMainMapPaint(const Notification& n) {
  // Paint notices carry the target view as a ZMKMapView*. Notices for other views, or with other
  // payloads, are ignored.
  const auto* target = std::any_cast<ZMKMapView*>(&n.object);
  if (!target || *target != this) return;
  if (RunLoop::IsMainThread()) {
    onDrawFrame();
    return;
  }
  // Posted elsewhere: the frame work runs on the main thread; the poster
  // waits for it or for the view to go, whichever comes first. The task
  // touches the view only while the gate is open: both run on the main
  // thread, so a closed gate means the view may be gone.
  std::shared_ptr<PaintGate> gate = paintGate_;
  // drawn lives on the heap and is shared, because the posted task may finish after this call has
  // returned.
  auto drawn = std::make_shared<bool>(false);
  RunLoop::Main().Post([this, gate, drawn] {
    if (!gate->closed) onDrawFrame();
    {
      std::lock_guard<std::mutex> lock(gate->mutex);
      *drawn = true;
    }
    gate->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(gate->mutex);
  // The predicate is checked under the mutex, so a wake-up sent before the wait starts is not
  // lost.
  gate->changed.wait(lock, [&] { return *drawn || gate->closed; });
}

void ZMKMapView::deviceOrientationChange() {
  // The frame is read again after rotation, and the inner view is sized to it at origin 0,0.
  viewRect = frame();
  adjustMapWindowWithFrame(CGRectMake(0, 0, viewRect.size.width, viewRect.size.height));
}

// ---- life cycle ----

void ZMKMapView::viewWillAppear() {
  ZMMapViewManager::sharedInstance()->drawStart();
  if (m_mapView && m_mapView->controller()) m_mapView->controller()->OnResume();
  // A level above 0.01 means viewWillDisappear saved a status to restore. Otherwise a default
  // status is made: level 11 and a fixed centre.
  if (_status.fLevel > 0.01) {
    if (m_mapView) {
      // The window stays the engine's: a status saved before any appearance
      // has none, and a zero window blanks the map.
      ZMMapStatus s = _status;
      s.winRound = m_mapView->getMapStatus().winRound;
      m_mapView->setMapStatus(s);
    }
  } else {
    _status = ZMMapStatus();
    _status.fLevel = 11.0;
    _status.ptCenter = ZMPoint{12958162.0, 4825907.0};
  }
  chromeWillAppear();
  // This has an effect only when _mapType differs from _staticMapType. setMapType returns early on
  // an equal value.
  const uint64_t type = _mapType;
  setMapType(type);
  if (m_mapView) {
    _tapDectectView = m_mapView->tapDectectView();
    _viewContainer = m_mapView->viewContener();
    locationMarksWillAppear();
    if (m_mapView->controller())
      if (_zerva_framework::IVMapbaseInterface* control = m_mapView->controller()->getCMapControl())
        control->UploadStatistics();
  }
}

void ZMKMapView::viewWillDisappear() {
  if (m_mapView && m_mapView->controller()) m_mapView->controller()->OnPause();
  locationMarksWillDisappear();
  // Kept for the next viewWillAppear.
  _status = getIntenalMapStatus();
  chromeWillDisappear();
}

void ZMKMapView::willBackGround() {
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  manager->setIsBackGround(true);
  manager->OnPause();
  manager->OnBackground();
  // Blocks until every queued GL command has finished before the app goes to the background.
  GL().Finish();
}

void ZMKMapView::didForeGround() {
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  manager->setIsBackGround(false);
  manager->OnResume();
  manager->OnForeground();
}

void ZMKMapView::setFrame(const CGRect& frame) {
  UIView::setFrame(frame);
  viewRect = frame;
  // The inner view keeps the new size at origin 0,0. The logo then moves to its bottom-left corner
  // and is raised above the map.
  adjustMapWindowWithFrame(CGRectMake(0, 0, frame.size.width, frame.size.height));
  if (_logoView && m_mapView) {
    CGRect f = _logoView->frame();
    f.origin = CGPointMake(0, m_mapView->frame().size.height - f.size.height);
    _logoView->setFrame(f);
    m_mapView->bringSubviewToFront(_logoView.get());
  }
}

bool ZMKMapView::adjustMapWindowWithFrame(const CGRect& frame) {
  if (!m_mapView) return false;
  // Removing and re-adding puts the inner view last among this view's subviews, so it draws on
  // top.
  m_mapView->removeFromSuperview();
  addSubview(m_mapView);
  m_mapView->setFrame(frame);
  return true;
}

void ZMKMapView::didMoveToWindow() {
  if (window()) adjustMapWindowWithFrame(CGRectMake(0, 0, frame().size.width, frame().size.height));
}

// ---- map type and layers ----

void ZMKMapView::setMapType(uint64_t type) {
  // Repeating the current type does nothing. Only type 2 turns satellite imagery on.
  if (type == _staticMapType) return;
  _staticMapType = _mapType = type;
  if (m_mapView) m_mapView->showSatellite(type == 2);
  ZMMapViewManager::sharedInstance()->drawStart();
}

void ZMKMapView::setBuildingsEnabled(bool on) {
  isBuildingEnabled = on;
  if (m_mapView) m_mapView->enableBuildings(on);
}

void ZMKMapView::setTrafficEnabled(bool on) {
  isTrafficEnabled_ = on;
  if (m_mapView) m_mapView->showTraffic(on);
}

void ZMKMapView::setZervaHeatMapEnabled(bool on) {
  isHotMapEnabled = on;
  if (m_mapView) m_mapView->showHotMap(on);
}

bool ZMKMapView::isSurpportZervaHeatMap() const { return m_mapView && m_mapView->isSurpoortHeatMap(); }

// ---- regions and conversions ----

ZMKRegion ZMKMapView::region() const { return MapRectToRegion(visibleMapRect()); }

void ZMKMapView::setRegion(const ZMKRegion& g, bool animated) {
  // The corners are the centre plus or minus half the span. For example, longitude 10 with span 2
  // gives 9 and 11.
  const _VDPoint sw =
      _zerva_vi::LLToMercator({g.center.longitude - g.span.longitudeSpan / 2, g.center.latitude - g.span.latitudeSpan / 2});
  const _VDPoint ne =
      _zerva_vi::LLToMercator({g.center.longitude + g.span.longitudeSpan / 2, g.center.latitude + g.span.latitudeSpan / 2});
  delegateRegionWillChangeAnimated(animated);
  if (m_mapView && m_mapView->controller()) {
    const ZMRect bound = ZMRectMake(SaturateCast<int64_t>(sw.x), SaturateCast<int64_t>(ne.x),
                                    SaturateCast<int64_t>(sw.y), SaturateCast<int64_t>(ne.y));
    m_mapView->controller()->zoomToBound(bound, animated);
  }
  // Without animation, did-change comes at once. With animation, it comes from animationStatus
  // when the animation ends.
  if (!animated) delegateRegionDidChangeAnimated(false);
}

ZMKRegion ZMKMapView::regionThatFits(const ZMKRegion& region) const {
  // Region to map rect, fitted to the view, then back to a region through its corners.
  return MapRectToRegionByCorners(mapRectThatFits(RegionToMapRect(region)));
}

ZMKMapRect ZMKMapView::visibleMapRect() const {
  if (!m_mapView) return EngineRectToMapRect(CVRect());
  const ZMRect b = m_mapView->getMapBound();
  return EngineRectToMapRect(CVRect(Clamp32(b.left), Clamp32(b.top), Clamp32(b.right), Clamp32(b.bottom)));
}

void ZMKMapView::setVisibleMapRect(const ZMKMapRect& rect, bool animated) {
  // Because of the isMove guards, the will/did calls made again inside setRegion notify the
  // delegate only once.
  delegateRegionWillChangeAnimated(animated);
  setRegion(MapRectToRegion(rect), animated);
  if (!animated) delegateRegionDidChangeAnimated(false);
}

void ZMKMapView::setVisibleMapRect(const ZMKMapRect& rect, const UIEdgeInsets& insets, bool animated) {
  setVisibleMapRect(mapRectThatFits(rect, insets), animated);
}

ZMKMapRect ZMKMapView::mapRectThatFits(const ZMKMapRect& rect) const { return mapRectThatFits(rect, UIEdgeInsets()); }

ZMKMapRect ZMKMapView::mapRectThatFits(const ZMKMapRect& rect, const UIEdgeInsets& insets) const {
  const CVRect e = MapRectToEngineRect(rect);
  const Rect64 r{e.left, e.top, e.right, e.bottom};
  // An inverted engine rect (right left of left, or bottom above top) is returned as given.
  if (r.right - r.left < 0 || r.bottom - r.top > 0) return rect;
  int64_t rw = std::llabs(r.right - r.left), rh = std::llabs(r.bottom - r.top);
  const double width = frame().size.width, height = frame().size.height;
  // Available size is the frame minus the insets, truncated. When it is negative, that axis is
  // never halved.
  const int64_t aw = SaturateCast<int>(width - insets.left - insets.right);
  const int64_t ah = SaturateCast<int>(height - insets.top - insets.bottom);
  int nx = 0, ny = 0;
  if (rw > aw && aw >= 0)
    while (rw > aw) rw >>= 1, ++nx;
  if (rh > ah && ah >= 0)
    while (rh > ah) rh >>= 1, ++ny;
  // Each halving doubles the scale. The result is the frame size times 2^n, centred on the rect's
  // centre. A 1000 by 300 rect in a 320 by 480 frame halves the width twice (1000, 500, 250), so n
  // = 2 and the result is 1280 by 1920.
  const int n = std::max(nx, ny);
  const int64_t f = int64_t(1) << n;
  const int64_t fw = SaturateCast<int64_t>(double(f) * width), fh = SaturateCast<int64_t>(double(f) * height);
  const int64_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  return Rect64ToMapRect({cx - fw / 2, cy + fh / 2, cx + fw / 2, cy - fh / 2});
}

CLLocationCoordinate2D ZMKMapView::convertPointToCoordinate(CGPoint point, const UIView* fromView) const {
  // A point from another view is first converted into this view's coordinates.
  const CGPoint p = fromView ? convertPointFromView(point, fromView) : point;
  const ZMPoint m = m_mapView ? m_mapView->scrPtToGeoPoint(p) : ZMPoint{MapView::kNoPoint, MapView::kNoPoint};
  return ToCoordinate(m);
}

CGPoint ZMKMapView::convertCoordinateToPoint(CLLocationCoordinate2D c, const UIView* toView) const {
  const _VDPoint m = _zerva_vi::LLToMercator({c.longitude, c.latitude});
  const CGPoint p = m_mapView ? m_mapView->geoPointToScrpt(ZMPoint{m.x, m.y}) : CGPointMake(MapView::kNoPoint, MapView::kNoPoint);
  return toView ? convertPointToView(p, toView) : p;
}

ZMKMapRect ZMKMapView::convertRectToMapRect(const CGRect& rect, const UIView* fromView) const {
  const CGRect r = fromView ? convertRectFromView(rect, fromView) : rect;
  auto toMap = [&](CGPoint p) {
    return m_mapView ? m_mapView->scrPtToGeoPoint(p) : ZMPoint{MapView::kNoPoint, MapView::kNoPoint};
  };
  const ZMPoint a = toMap(r.origin);
  // Only the top-left and bottom-right screen corners are projected, and their map values are
  // truncated to int.
  const ZMPoint b = toMap(CGPointMake(r.origin.x + r.size.width, r.origin.y + r.size.height));
  return EngineRectToMapRect(CVRect(TruncInt(a.x), TruncInt(a.y), TruncInt(b.x), TruncInt(b.y)));
}

CGRect ZMKMapView::convertMapRectToRect(const ZMKMapRect& rect, const UIView* toView) const {
  // Corners of the plain and the flipped engine rect are both projected, and the bounding box of
  // all four screen points is taken.
  const CVRect a = MapRectToEngineRect(rect), b = MapRectToEngineRectFlipped(rect);
  const ZMPoint corners[4] = {{double(a.left), double(a.top)},
                              {double(a.right), double(a.bottom)},
                              {double(b.left), double(b.top)},
                              {double(b.right), double(b.bottom)}};
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const CGPoint p = m_mapView ? m_mapView->geoPointToScrpt(corners[i]) : CGPointMake(MapView::kNoPoint, MapView::kNoPoint);
    if (i == 0 || p.x < minX) minX = p.x;
    if (i == 0 || p.x > maxX) maxX = p.x;
    if (i == 0 || p.y < minY) minY = p.y;
    if (i == 0 || p.y > maxY) maxY = p.y;
  }
  const double w = maxX - minX, h = maxY - minY;
  auto convert = [&](CGRect r) { return toView ? convertRectToView(r, toView) : r; };
  // A flat extent is converted as a 1-point rect and its flat side is then reported as 0. The same
  // holds below: w 0 and h 50 converts a 1 by 50 rect and returns width 0.
  if (w == 0 && h == 0) return CGRectMake(convert(CGRectMake(minX, minY, 1, 1)).origin.x, convert(CGRectMake(minX, minY, 1, 1)).origin.y, 0, 0);
  if (w == 0) {
    const CGRect c = convert(CGRectMake(minX, minY, 1, h));
    return CGRectMake(c.origin.x, c.origin.y, 0, c.size.height);
  }
  if (h == 0) {
    const CGRect c = convert(CGRectMake(minX, minY, w, 1));
    return CGRectMake(c.origin.x, c.origin.y, c.size.width, 0);
  }
  return convert(CGRectMake(minX, minY, w, h));
}

ZMKRegion ZMKMapView::convertRectToRegion(const CGRect& rect, const UIView* fromView) const {
  return MapRectToRegionByCorners(convertRectToMapRect(rect, fromView));
}

CGRect ZMKMapView::convertRegionToRect(const ZMKRegion& region, const UIView* toView) const {
  return convertMapRectToRect(RegionToMapRect(region), toView);
}

// ---- status ----

ZMMapStatus ZMKMapView::getIntenalMapStatus() const { return m_mapView ? m_mapView->getMapStatus() : ZMMapStatus(); }

std::shared_ptr<ZMKMapStatus> ZMKMapView::getMapStatus() const {
  const ZMMapStatus e = getIntenalMapStatus();
  auto s = std::make_shared<ZMKMapStatus>();
  s->setFLevel(float(e.fLevel));
  s->setFRotation(float(e.fRotation));
  s->setFOverlooking(float(e.fOverlooking));
  s->setTargetGeoPt(ToCoordinate(e.ptCenter));
  const float scale = float(IntScale());
  const float w = m_mapView ? float(m_mapView->frame().size.width) : 0, h = m_mapView ? float(m_mapView->frame().size.height) : 0;
  // Engine offsets are in pixels with y pointing up. For example, a 320 by 480 frame with offsets
  // 40 and 20 at scale 2 gives (180, 230).
  s->setTargetScreenPt(CGPointMake(w / 2 + float(e.centerXoffset) / scale, h / 2 - float(e.centerYoffset) / scale));
  return s;
}

void ZMKMapView::setMapStatus(const std::shared_ptr<ZMKMapStatus>& s, bool animated, int animationTimeMs) {
  if (!s) return;
  delegateRegionWillChangeAnimated(animated);
  // Starts from the engine's current status, so parts left unset keep their values.
  ZMMapStatus e = getIntenalMapStatus();
  if (IsSet(s->fLevel())) e.fLevel = std::min(19.0, std::max(3.0, double(s->fLevel())));
  // Runs even when no level was given, so the current level is also held within the view's minimum
  // and maximum.
  e.fLevel = std::min(double(_maxZoomLevel), std::max(double(_minZoomLevel), e.fLevel));
  if (IsSet(s->fRotation())) {
    // fmod, not the add-360 loop, which never ends for huge negatives.
    double r = std::fmod(double(s->fRotation()), 360.0);
    // For example, -30 becomes 330. The second fmod turns a tiny negative value, where r + 360
    // rounds to 360, into 0.
    if (r < 0) r = std::fmod(r + 360.0, 360.0);
    // The normalised rotation is also written back into the caller's status object.
    s->setFRotation(float(r));
    e.fRotation = double(s->fRotation());
  }
  if (IsSet(s->fOverlooking())) e.fOverlooking = std::min(0.0, std::max(-45.0, double(s->fOverlooking())));
  const CLLocationCoordinate2D geo = s->targetGeoPt();
  if (IsSet(geo.latitude) && IsSet(geo.longitude)) {
    const _VDPoint m = _zerva_vi::LLToMercator({geo.longitude, geo.latitude});
    e.ptCenter = ZMPoint{m.x, m.y};
  }
  const CGPoint p = s->targetScreenPt();
  if (m_mapView && IsSet(p.x) && IsSet(p.y)) {
    const double w = m_mapView->frame().size.width, h = m_mapView->frame().size.height;
    // Only points inside the map frame are taken, with x strictly positive. For example, frame 320
    // by 480, point (200, 100) at scale 2 gives offsets 80 and 280.
    if (p.x > 0 && p.y >= 0 && p.x <= w && p.y <= h) {
      const int scale = IntScale();
      e.centerXoffset = double(scale) * TruncInt(p.x - w / 2);
      e.centerYoffset = double(scale) * -TruncInt(p.y - h / 2);
      mCenterPixelX = float(p.x);
      mCenterPixelY = float(p.y);
    }
  }
  if (m_mapView) m_mapView->setMapStatus(e, animated, animationTimeMs);
  if (!animated) delegateRegionDidChangeAnimated(false);
}

CLLocationCoordinate2D ZMKMapView::centerCoordinate() const { return ToCoordinate(getIntenalMapStatus().ptCenter); }

void ZMKMapView::setCenterCoordinate(CLLocationCoordinate2D c, bool animated) {
  if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) return;
  const _VDPoint m = _zerva_vi::LLToMercator({c.longitude, c.latitude});
  ZMMapStatus e = getIntenalMapStatus();
  // An unchanged centre returns before any delegate call.
  if (m.x == e.ptCenter.x && m.y == e.ptCenter.y) return;
  delegateRegionWillChangeAnimated(animated);
  e.ptCenter = ZMPoint{m.x, m.y};
  if (m_mapView) m_mapView->setMapStatus(e, animated);
  if (!animated) delegateRegionDidChangeAnimated(false);
}

float ZMKMapView::zoomLevel() const { return float(getIntenalMapStatus().fLevel); }

void ZMKMapView::applyStatus(const ZMMapStatus& status, bool animated) {
  // No did-change is sent here. With animation, it comes from animationStatus when the movement
  // ends.
  delegateRegionWillChangeAnimated(animated);
  if (m_mapView) m_mapView->setMapStatus(status, animated);
}

void ZMKMapView::setZoomLevel(float level) {
  if (std::isnan(level)) return;
  const float z = std::min(_maxZoomLevel, std::max(_minZoomLevel, level));
  ZMMapStatus e = getIntenalMapStatus();
  if (double(z) == e.fLevel) return;
  e.fLevel = z;
  applyStatus(e, true);
}

void ZMKMapView::setMinZoomLevel(float level) {
  if (std::isnan(level)) return;
  const float c = std::min(19.0f, std::max(3.0f, level));
  // A value outside the current minimum-to-maximum window is refused and the engine is given the
  // old minimum again. For example, with maximum 15, the value 17 is refused.
  if (c < _minZoomLevel || c > _maxZoomLevel) {
    if (m_mapView) m_mapView->setMinZoomLevel(_minZoomLevel);
    return;
  }
  _minZoomLevel = c;
  if (m_mapView) m_mapView->setMinZoomLevel(c);
  ZMMapStatus e = getIntenalMapStatus();
  // A current level below the new minimum is raised to it, with animation.
  if (m_mapView && e.fLevel < double(c)) {
    e.fLevel = c;
    applyStatus(e, true);
    ZMMapViewManager::sharedInstance()->drawStart();
  }
}

void ZMKMapView::setMaxZoomLevel(float level) {
  if (std::isnan(level)) return;
  const float c = std::min(19.0f, std::max(3.0f, level));
  if (c < _minZoomLevel || c > _maxZoomLevel) {
    if (m_mapView) m_mapView->setMaxZoomLevel(_maxZoomLevel);
    return;
  }
  _maxZoomLevel = c;
  if (m_mapView) m_mapView->setMaxZoomLevel(c);
  ZMMapStatus e = getIntenalMapStatus();
  // A current level above the new maximum is lowered to it.
  if (m_mapView && e.fLevel > double(c)) {
    e.fLevel = c;
    applyStatus(e, true);
    ZMMapViewManager::sharedInstance()->drawStart();
  }
}

bool ZMKMapView::zoomIn() {
  if (!m_mapView || !m_mapView->controller()) return false;
  // Only will-change is sent here. The matching did-change comes through the engine's animation
  // end.
  delegateRegionWillChangeAnimated(true);
  return m_mapView->controller()->zoomIn();
}

bool ZMKMapView::zoomOut() {
  if (!m_mapView || !m_mapView->controller()) return false;
  delegateRegionWillChangeAnimated(true);
  return m_mapView->controller()->zoomOut();
}

int ZMKMapView::rotation() const { return TruncInt(getIntenalMapStatus().fRotation); }

void ZMKMapView::setRotation(int degrees) {
  // The comparison is against the engine rotation truncated to whole degrees.
  if (degrees == rotation()) return;
  ZMMapStatus e = getIntenalMapStatus();
  e.fRotation = degrees;
  applyStatus(e, true);
}

int ZMKMapView::overlooking() const { return TruncInt(getIntenalMapStatus().fOverlooking); }

void ZMKMapView::setOverlooking(int degrees) {
  // Only -45 to 0 degrees are taken, and an unchanged value is skipped.
  if (degrees > 0 || degrees < -45 || degrees == overlooking()) return;
  ZMMapStatus e = getIntenalMapStatus();
  e.fOverlooking = degrees;
  applyStatus(e, true);
}

void ZMKMapView::setMapCenterToScreenPt(CGPoint p) {
  if (!m_mapView) return;
  const double w = m_mapView->frame().size.width, h = m_mapView->frame().size.height;
  // The edges count as inside. Offsets are in pixels, with the y offset negated for the engine.
  if (!(p.x >= 0 && p.x <= w && p.y >= 0 && p.y <= h)) return;
  ZMMapStatus e = getIntenalMapStatus();
  const int64_t s = IntScale();
  e.centerXoffset = double(s * TruncInt(p.x - w * 0.5));
  e.centerYoffset = -double(s * TruncInt(p.y - h * 0.5));
  mCenterPixelX = float(p.x);
  mCenterPixelY = float(p.y);
  m_mapView->setMapStatus(e);
}

void ZMKMapView::setChangeWithTouchPointCenterEnabled(bool on) {
  if (on == isChangeWithTouchPointCenterEnabled_) return;
  isChangeWithTouchPointCenterEnabled_ = on;
  if (_tapDectectView) _tapDectectView->setEnableChangeWithTouchPointCenter(on);
  // Only turning the option off, and only once, re-centres the map. The point under the saved
  // pixel, or under the frame centre, becomes the centre and stays at that pixel.
  if (on || isCenterPtReverted || !m_mapView) return;
  const double w = m_mapView->frame().size.width, h = m_mapView->frame().size.height;
  const bool pixelSet = mCenterPixelX != -100000.0f && mCenterPixelY != -100000.0f;
  const CGPoint pixel = pixelSet ? CGPointMake(mCenterPixelX, mCenterPixelY) : CGPointMake(w * 0.5, h * 0.5);
  ZMMapStatus e = getIntenalMapStatus();
  e.ptCenter = m_mapView->scrPtToGeoPoint(pixel);
  m_mapView->setMapStatus(e);
  setMapCenterToScreenPt(pixel);
  isCenterPtReverted = true;
}

// ---- gestures ----

void ZMKMapView::setZoomEnabled(bool on) {
  isZoomEnabled_ = on;
  if (_tapDectectView) _tapDectectView->setEnableZoom(on);
}
void ZMKMapView::setZoomEnabledWithTap(bool on) {
  isZoomEnabledWithTap_ = on;
  if (_tapDectectView) _tapDectectView->setEnableZoomWithTap(on);
}
void ZMKMapView::setOverlookEnabled(bool on) {
  isOverlookEnabled_ = on;
  if (_tapDectectView) _tapDectectView->setEnterLookOverEnable(on);
}
void ZMKMapView::setRotateEnabled(bool on) {
  isRotateEnabled_ = on;
  if (_tapDectectView) _tapDectectView->setEnterRotateEnable(on);
}
void ZMKMapView::setScrollEnabled(bool on) {
  isMoveEnabled = on;
  if (_tapDectectView) _tapDectectView->setEnterMoveEnable(on);
}

// ---- the engine host's callbacks ----

bool ZMKMapView::responds(MapViewDelegate::Selector selector) const {
  // Street-scape taps are not taken.
  return selector != MapViewDelegate::kOnClickStreetScape;
}

// Per-frame work: the user location, annotation views and overlay views are refreshed, then the
// delegate gets a fresh status.
void ZMKMapView::onDrawFrame() {
  if (_showsUserLocation && _userLocation) updateLocationPosition(false);
  checkAnnotationViews();
  checkOverlayViews();
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kOnDrawMapFrame)) d->onDrawMapFrame(this, getMapStatus());
}

void ZMKMapView::animationStatus(bool started, bool animated) {
  if (started) {
    // isMove makes sure there is one will-change per movement, and that a did-change is sent only
    // after a will-change.
    if (!isMove) delegateRegionWillChangeAnimated(animated);
    isMove = true;
  } else {
    if (isMove) delegateRegionDidChangeAnimated(animated);
    isMove = false;
  }
}

void ZMKMapView::onMapLoadFinish(MapView*) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kMapViewDidFinishLoading)) d->mapViewDidFinishLoading(this);
}

bool ZMKMapView::isProcessDoubleClickSelf() {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  return d && d->responds(ZMKMapViewDelegate::kOnDoubleClick);
}

void ZMKMapView::onProcessDoubleClickSelf(CGPoint point) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d) d->mapviewOnDoubleClick(this, convertPointToCoordinate(point, this));
}

void ZMKMapView::onSingleTapAtPoint(MapView* view, CGPoint) {
  // Taps are ignored while the map is moving or when they come from another host.
  if (ownHost(view) && !isMove) clearPaopao();
}

void ZMKMapView::onDoubleTapAtPoint(MapView* view, CGPoint) {
  if (!ownHost(view) || isMove) return;
  clearPaopao();
  delegateRegionWillChangeAnimated(true);
  isMove = true;
}

void ZMKMapView::onTwoFingerTapAtPoint(MapView* view, CGPoint point) { onDoubleTapAtPoint(view, point); }

void ZMKMapView::onLongTouchMapPress(CGPoint point) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kOnLongClick)) d->mapviewOnLongClick(this, convertPointToCoordinate(point, this));
}

// A touch counts as a tap until it moves. Only a moved touch ends the movement and sends
// did-change.
void ZMKMapView::onTouchMapBegan() { isSingleTapOnly = true; }

void ZMKMapView::onTouchMapMoved() {
  isSingleTapOnly = false;
  if (!isMove) {
    delegateRegionWillChangeAnimated(false);
    moveToCancelCompass();
  }
  isMove = true;
}

void ZMKMapView::onTouchMapEnd() {
  if (isMove && !isSingleTapOnly) {
    delegateRegionDidChangeAnimated(false);
    isMove = false;
  }
}

void ZMKMapView::onDoubleTouchMoved() {
  if (isMove) return;
  delegateRegionWillChangeAnimated(false);
  isMove = true;
}

void ZMKMapView::onDoubleTouchEnd() {
  if (!isMove) return;
  delegateRegionDidChangeAnimated(false);
  isMove = false;
}

void ZMKMapView::onClickMapMark(MapView* view, const std::shared_ptr<ZMGeoElement>& geo) {
  if (!ownHost(view) || !geo) return;
  auto poi = std::make_shared<ZMKMapPoi>();
  poi->text = geo->text;
  poi->pt = ToCoordinate(geo->pt);
  delegateOnClickedMapPoi(poi);
}

void ZMKMapView::onClickMapBlank(MapView* view, CGPoint point) {
  if (ownHost(view)) delegateOnClickedMapBlank(convertPointToCoordinate(point, this));
}

void ZMKMapView::delegateOnMapStatusDidChanged(MapView* view) {
  if (!ownHost(view)) return;
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kMapStatusDidChanged)) d->mapStatusDidChanged(this);
}

void ZMKMapView::delegateRegionWillChangeAnimated(bool animated) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  // Will-change is sent only when the map is not already moving. isMove is set in every case.
  if (d && d->responds(ZMKMapViewDelegate::kRegionWillChangeAnimated) && !isMove) d->regionWillChangeAnimated(this, animated);
  isMove = true;
}

void ZMKMapView::delegateRegionDidChangeAnimated(bool animated) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  // Did-change is sent only while the map is moving. isMove is cleared in every case.
  if (d && d->responds(ZMKMapViewDelegate::kRegionDidChangeAnimated) && isMove) d->regionDidChangeAnimated(this, animated);
  isMove = false;
}

void ZMKMapView::delegateOnClickedMapPoi(const std::shared_ptr<ZMKMapPoi>& poi) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kOnClickedMapPoi)) d->onClickedMapPoi(this, poi);
}

void ZMKMapView::delegateOnClickedMapBlank(CLLocationCoordinate2D coordinate) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (d && d->responds(ZMKMapViewDelegate::kOnClickedMapBlank)) d->onClickedMapBlank(this, coordinate);
}
