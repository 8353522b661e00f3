#include "sdk/map/MapView.h"

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace {

int ScreenScale() { return static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale()); }

float ClampLevel(float level) { return std::fmin(19.0f, std::fmax(3.0f, level)); }

}  // namespace

std::shared_ptr<MapView> MapView::create(const CGRect& frame) {
  std::shared_ptr<MapView> view(new MapView(frame));
  view->init(frame);
  return view;
}

MapView::MapView(const CGRect& frame) : UIView(frame) {}

void MapView::init(const CGRect& frame) {
  const double w = frame.size.width, h = frame.size.height;
  isMapLoadFinish_ = false;
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->addObserver(
      this, [this](const Notification& n) { onEngineMessage(n); }, ZMKBasemapEngineMessage);

  controller_ = std::make_shared<MapController>();
  controller_->setMapView(this);
  controller_->initMapControl(this);

  eaglmapview_ = std::make_shared<ZervaMapEAGLView>(CGRectMake(0, 0, w, h));
  screenHeight_ = static_cast<int>(h);
  screenWidth_ = static_cast<int>(w);
  initOpengl();
  addSubview(eaglmapview_);

  viewContener_ = std::make_shared<UIView>(CGRectMake(0, 0, w, h));
  viewContener_->setBackgroundColor(UIColor::clearColor());
  viewContener_->setClipsToBounds(true);
  addSubview(viewContener_);

  tapDectectView_ = std::make_shared<UIView>(CGRectMake(0, 0, w, h));
  tapDectectView_->setClipsToBounds(true);
  tapDectectView_->setBackgroundColor(UIColor::clearColor());
  addSubview(tapDectectView_);

  controller_->initMapControlWithSize(frame.size);
}

MapView::~MapView() {
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this, ZMKBasemapEngineMessage);
  eaglmapview_.reset();
  EAGLContext::setCurrentContext(nullptr);
  viewContener_.reset();
  tapDectectView_.reset();
  controller_.reset();
  _overLayList.clear();
  context_.reset();
}

void MapView::initOpengl() {
  context_ = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  if (!context_)
    SystemLog::Write("Failed to create ES context");
  else if (!EAGLContext::setCurrentContext(context_))
    SystemLog::Write("Failed to set ES context current");
  eaglmapview_->setContext(context_);
}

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
  if (ZMMapViewManager::sharedInstance()->isBackGround() || !superview() || !window() || !eaglmapview_) return;
  std::shared_ptr<UIView> self = shared_from_this();
  RunLoop::Main().Post([self] { static_cast<MapView*>(self.get())->frameBlock(); });
}

void MapView::frameBlock() {
  if (!eaglmapview_) return;
  const bool missing = eaglmapview_->framebufferWidth() == 0 || eaglmapview_->framebufferHeight() == 0;
  eaglmapview_->setFramebuffer();
  const int width = eaglmapview_->framebufferWidth(), height = eaglmapview_->framebufferHeight();
  if (missing && width > 0 && height >= 1 && controller_) {
    ZMMapStatus status = getMapStatus();
    status.winRound = ZMRectMake(0, width, 0, height);
    controller_->setMapStatus(status);
  }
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
  _overLayList.push_back(overlay);
  return true;
}

bool MapView::removeOverLay(const std::shared_ptr<BaseOverlay>& overlay) {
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
bool MapView::animationIsRunning() const { return controller_ && controller_->IsRunning(); }
bool MapView::enableBuildings(bool on) { return controller_ && controller_->showBuildings(on); }
bool MapView::isSurpoortHeatMap() { return controller_ && controller_->isSurpportHeatMap(); }
bool MapView::showTraffic(bool on) { return controller_ && controller_->showTraffic(on); }
bool MapView::showHotMap(bool on) { return controller_ && controller_->showHotMap(on); }
bool MapView::showSatellite(bool on) { return controller_ && controller_->showSatellite(on); }
bool MapView::showPreTraffic(bool on, int week, int hour) {
  return controller_ && controller_->showPreTraffic(on, week, hour);
}

ZMMapStatus MapView::getMapStatus() const { return controller_ ? controller_->getMapStatus() : ZMMapStatus(); }

ZMRect MapView::getMapBound() const {
  const ZMMapStatus s = getMapStatus();
  return ZMQuadrangleGetBoundRect(&s.mapRound);
}

double MapView::getZoomUnits() const { return std::pow(2.0, 18.0 - getMapStatus().fLevel); }

bool MapView::isCurrentMapMaxLevel() const { return getMapStatus().fLevel == static_cast<double>(maxZoomLevel_); }

bool MapView::isCurrentMapMinLevel() const { return getMapStatus().fLevel == static_cast<double>(minZoomLevel_); }

void MapView::setMinZoomLevel(float level) {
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
  if (std::shared_ptr<MapViewDelegate> d = delegate()) d->animationStatus(true, true);
  return controller_ && controller_->setMapTo2D();
}

void MapView::onEngineMessage(const Notification& notification) {
  ZMKMsgParam record{nullptr, 0, 0, 0};
  if (const auto* p = std::any_cast<ZMKMsgParam>(&notification.object)) record = *p;
  if (!controller_ || !controller_->CheckControl(record.data)) {
    isCurrentMapChange_ = false;
    return;
  }
  isCurrentMapChange_ = true;
  std::shared_ptr<MapViewDelegate> d = delegate();
  switch (record.msgId) {
    case 999:
      if (d && d->responds(MapViewDelegate::kOnHeatMapNeedClean)) d->onHeatMapNeedClean(this);
      break;
    case 41:
      if (d && d->responds(MapViewDelegate::kDelegateOnMapStatusDidChanged)) d->delegateOnMapStatusDidChanged(this);
      break;
    case 39: {
      if (record.code == 1) {
        controller_->setDrawFlag(1);
        ZMMapViewManager::sharedInstance()->drawStart();
      } else if (record.code == 0 || record.code == 2) {
        controller_->setDrawFlag(0);
        ZMMapViewManager::sharedInstance()->drawStop();
      } else if (record.code == 100) {
        if (d) d->animationStatus(false, true);
      }
      if (!isMapLoadFinish_) {
        _zerva_framework::IVMapbaseInterface* control =
            ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(this);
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
