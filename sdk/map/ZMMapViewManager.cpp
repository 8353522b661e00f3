/*
 * Gives every registered map view an engine control and drives their drawing. sharedInstance makes
 * the manager once and never frees it. The first control comes from the component registry and is
 * set up with BuildSettings and the message bridge. Later controls are made from an existing
 * control and get the same settings bundle. mapViewList_ holds shared references to the views. The
 * display link, the pause and resume fan-out and the background flag all iterate that list, so a
 * view takes part only between addMapViewInManager and removeMapViewInManager.
 */
#include "sdk/map/ZMMapViewManager.h"

#include <algorithm>

#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VDeviceAPI.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "sdk/map/MapView.h"
#include "sdk/util/ZMAppTools.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

using _zerva_framework::IVMapbaseInterface;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

std::string Utf8(const CVString& s) {
  return _zerva_vi::CVCMMap::ToUtf8String(s);
}

CVString Cat(const CVString& a, const char16_t* b) {
  CVString r(a);
  r += b;
  return r;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

ZMMapViewManager* ZMMapViewManager::sharedInstance() {
  static ZMMapViewManager* instance = new ZMMapViewManager();
  return instance;
}

// Both types are registered before the registry is asked, so the registry can create the control
// by component and interface name.
IVMapbaseInterface* ZMMapViewManager::creatFirstMapControl() {
  listMade_ = true;
  _zerva_framework::CVStyle::Register();
  _zerva_framework::CVMapControl::Register();
  _zerva_vi::IVInterface* obj = nullptr;
  _zerva_vi::CVComponentRegistry::CreateInstance(CVString(_zerva_framework::kMapControlComponent),
                                                 CVString(_zerva_framework::kMapControlInterface), &obj);
  firstMapControl_ = static_cast<IVMapbaseInterface*>(obj);
  // A failed creation returns null before initialisation, so no settings are applied and no bridge
  // is made on this path.
  if (!firstMapControl_) return nullptr;
  initResources();
  // The bridge is made only once, even if this runs again.
  if (!mapMsgObserver_) mapMsgObserver_ = new ZMMapMsgObserver();
  initMapDrawFreshParam();
  return firstMapControl_;
}

void ZMMapViewManager::BuildSettings(CVBundle& b) {
  CVString documents, caches;
  _zerva_vi::CVDeviceAPI::GetDocumentsPath(documents);
  _zerva_vi::CVDeviceAPI::GetCachesPath(caches);
  const CVString tmpRoot = Cat(caches, u"OnlineMapCache/");
  const PlatformSettings settings = Settings::Get();
  const int w = static_cast<int>(settings.screenWidth);
  // The height is the screen height less 20 points. For a 320 by 480 screen at scale 2 this gives
  // w 320 and h 460, then ndpi 326, cx 640, cy 920 and fdpi 320.
  const int h = static_cast<int>(settings.screenHeight - 20.0);
  const double s = ZMSDKDeviceInfo::retinaScreenScale();
  const bool high = s > 1.0;
  const char16_t* hl = high ? u"h/" : u"l/";
  const int ndpi = high ? static_cast<int>(s * 163.0) : 163;
  const int cx = high ? static_cast<int>(w * s) : w;
  const int cy = high ? static_cast<int>(h * s) : h;
  // Scale 3.0 itself still gets 320; only a scale above 3.0 gets 401.
  const float fdpi = s > 3.0 ? 401.0f : (high ? 320.0f : 160.0f);

  b.SetString(CVString(u"cfgdataroot"), Cat(Cat(documents, u"cfg/"), hl));
  b.SetString(CVString(u"vmpdataroot"), Cat(Cat(documents, u"vmp/"), hl));
  b.SetString(CVString(u"tmpdataroot"), tmpRoot);
  b.SetString(CVString(u"tmpdatapast"), Cat(Cat(caches, u"vmp/"), hl));
  b.SetString(CVString(u"importroot"), Cat(Cat(documents, u"ZervaMap/vmp/"), hl));
  b.SetString(CVString(u"stylerespath"), Cat(documents, u"cfg/a/"));
  CVBundle size;
  size.SetInt(CVString(u"cx"), cx);
  size.SetInt(CVString(u"cy"), cy);
  b.SetBundle(CVString(u"viewsize"), size);
  b.SetInt(CVString(u"ndpi"), ndpi);
  b.SetFloat(CVString(u"fdpi"), fdpi);
  b.SetInt(CVString(u"maptmpmax"), 20971520);
  b.SetInt(CVString(u"domtmpmax"), 52428800);
  b.SetInt(CVString(u"itstmpmax"), 5242880);
  b.SetInt(CVString(u"ssgtmpmax"), 52428800);
}

void ZMMapViewManager::initResources() {
  CVBundle bundle;
  BuildSettings(bundle);
  // The log line is written only when a control exists and its Init returns 0. The folders are
  // marked either way.
  if (firstMapControl_ && firstMapControl_->Init(bundle) == 0) SystemLog::Write("引擎初始化失败");
  CVString documents;
  _zerva_vi::CVDeviceAPI::GetDocumentsPath(documents);
  const std::string folder = Utf8(documents);
  for (const char* name : {"/cfg", "/vmp", "/ZervaMap"}) ZMAppTools::addSkipBackupAttributeToItemAtURL(folder + name);
}

int64_t ZMMapViewManager::FrameIntervalForModel(const std::string& m) {
  // "iPhone1" is matched only as the two exact models, so "iPhone10,3" gives 1 while "iPhone3,1"
  // and "iPod4,1" give 2.
  const bool oldest = m == "iPhone1,1" || m == "iPhone1,2" || StartsWith(m, "iPhone2") || StartsWith(m, "iPhone3") ||
                      StartsWith(m, "iPod1") || StartsWith(m, "iPod2") || StartsWith(m, "iPod3") ||
                      StartsWith(m, "iPod4");
  return oldest ? 2 : 1;
}

void ZMMapViewManager::initMapDrawFreshParam() {
  animationFrameInterval_ = FrameIntervalForModel(ZMSDKDeviceInfo::platform());
  // refreshMaxCount_ follows the frame interval: 10 when every second refresh is used, else 3.
  refreshMaxCount_ = animationFrameInterval_ == 2 ? 10 : 3;
}

bool ZMMapViewManager::addMapViewInManager(MapView* view) {
  if (!view) return false;
  // A view already listed is refused, so it is never drawn twice per frame.
  for (const auto& v : mapViewList_)
    if (v.get() == view) return false;
  // The list shares ownership through the view's own shared pointer, so the view stays alive while
  // it is registered.
  mapViewList_.push_back(std::static_pointer_cast<MapView>(view->sharedFromThis()));
  return true;
}

bool ZMMapViewManager::removeMapViewInManager(MapView* view) {
  for (auto it = mapViewList_.begin(); it != mapViewList_.end(); ++it) {
    if (it->get() == view) {
      // Only the first match is erased. If the list held the last reference, the view is destroyed
      // here.
      mapViewList_.erase(it);
      return true;
    }
  }
  return false;
}

IVMapbaseInterface* ZMMapViewManager::getCMapControlWithMapView(MapView* view) {
  if (!view) return nullptr;
  // For a listed view this is returned as it is, null included, and nothing is created.
  IVMapbaseInterface* own = view->controller() ? view->controller()->getCMapControl() : nullptr;
  for (const auto& v : mapViewList_)
    if (v.get() == view) return own;
  // A view that has its control already left the list (or never was in it):
  // listing it again or making it another control would outlive the view.
  if (own) return own;
  IVMapbaseInterface* base = nullptr;
  if (!mapViewList_.empty()) {
    const std::shared_ptr<MapView>& first = mapViewList_.front();
    base = first->controller() ? first->controller()->getCMapControl() : nullptr;
    // If the front view has no control, null is returned and the view stays unregistered.
    if (!base) return nullptr;
  } else {
    // A first control alive without a listed view (made for the offline
    // manager, or held by a view on its way out) belongs to someone else:
    // the new view's control is made from it.
    base = _zerva_framework::CVMapControl::GetFirstControl();
  }
  if (base) {
    IVMapbaseInterface* control = base->CreateMapControl();
    // The view is registered even when CreateMapControl returns null; only a non-null control is
    // initialised.
    addMapViewInManager(view);
    if (control) {
      CVBundle bundle;
      BuildSettings(bundle);
      if (control->Init(bundle) == 0) SystemLog::Write("引擎初始化失败");
    }
    return control;
  }
  // With no listed view and no first control in the engine, the new view's control becomes the
  // first control, which also sets firstMapControl_.
  IVMapbaseInterface* control = creatFirstMapControl();
  addMapViewInManager(view);
  return control;
}

// The delegate is compared by address, and the first listed view whose delegate matches wins. A
// matching view without a controller gives null.
IVMapbaseInterface* ZMMapViewManager::getCMapControlWithZMKMapView(const void* mapViewDelegate) {
  for (const auto& v : mapViewList_) {
    std::shared_ptr<MapViewDelegate> d = v->delegate();
    if (d && static_cast<const void*>(d.get()) == mapViewDelegate)
      return v->controller() ? v->controller()->getCMapControl() : nullptr;
  }
  return nullptr;
}

void ZMMapViewManager::drawStart() {
  // At most one link exists, and none is started while in the background.
  if (isBackGround_ || displayLink_) return;
  // The callback captures the manager, which lives for the whole process.
  displayLink_ = CADisplayLink::displayLinkWithTarget([this](CADisplayLink&) { dramMapViews(); });
  displayLink_->setFrameInterval(animationFrameInterval_);
  displayLink_->addToRunLoop(RunLoop::Main());
}

void ZMMapViewManager::dramMapViews() {
  if (isBackGround_) return;
  // A copy: a view may unregister while it draws.
  const std::vector<std::shared_ptr<MapView>> views = mapViewList_;
  for (const auto& v : views) v->drawFrame();
}

void ZMMapViewManager::drawStop() {
  // The link keeps running only when two or more views are listed in the foreground and at least
  // one controller reports a draw flag of 1. A single view, or the background state, always stops
  // it.
  if (mapViewList_.size() >= 2 && !isBackGround_) {
    for (const auto& v : mapViewList_)
      if (v->controller() && v->controller()->drawFlag() == 1) return;
  }
  if (displayLink_) displayLink_->invalidate();
  displayLink_.reset();
}

void ZMMapViewManager::OnPause() {
  const std::vector<std::shared_ptr<MapView>> views = mapViewList_;
  for (const auto& v : views) {
    if (v->controller()) v->controller()->OnPause();
    v->stopRender();
  }
}

void ZMMapViewManager::OnResume() {
  const std::vector<std::shared_ptr<MapView>> views = mapViewList_;
  for (const auto& v : views) {
    if (v->controller()) v->controller()->OnResume();
    v->startRender();
  }
}

void ZMMapViewManager::OnForeground() {
  for (const auto& v : std::vector<std::shared_ptr<MapView>>(mapViewList_))
    if (v->controller()) v->controller()->OnForeground();
}

void ZMMapViewManager::OnBackground() {
  for (const auto& v : std::vector<std::shared_ptr<MapView>>(mapViewList_))
    if (v->controller()) v->controller()->OnBackground();
}

void ZMMapViewManager::setIsBackGround(bool on) {
  // The flag is set before the fan-out, so dramMapViews skips frames and drawStart refuses while
  // views are pausing.
  isBackGround_ = on;
  if (on)
    OnPause();
  else
    OnResume();
}

void ZMMapViewManager::ResetForTesting() {
  // The link is invalidated before it is dropped, so its callback into the manager stops.
  if (displayLink_) displayLink_->invalidate();
  displayLink_.reset();
  mapViewList_.clear();
  isBackGround_ = false;
}
