/*
 * Brings the map engine up once and keeps it tied to the network state. create builds the manager
 * and runs init, which subscribes to reachability notices through a weak reference, starts a
 * monitor on the map service host, gives CAppMan the device facts, checks the resource pack and
 * then calls Init with the manager. Each reachability notice reaches reachabilityChanged, which
 * writes the engine parameter "net". The destructor undoes this: it removes the observer, stops
 * the monitor, stops the engine and releases it.
 */
#include "sdk/map/ZMKMapManager.h"

#include <cstdio>
#include <filesystem>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/Settings.h"
#include "platform/reachability/Reachability.h"
#include "sdk/map/systemConfigModel.h"
#include "sdk/util/ZMSDKDeviceInfo.h"
#include "sdk/util/ZMSDKUDID.h"

using _zerva_framework::CAppMan;
using _zerva_framework::CAppManDevice;
using _zerva_vi::CVString;

namespace {

std::string HostOf(const std::string& url) {
  const size_t scheme = url.find("://");
  std::string host = scheme == std::string::npos ? url : url.substr(scheme + 3);
  const size_t end = host.find_first_of(":/");
  return end == std::string::npos ? host : host.substr(0, end);
}

}  // namespace

std::string ZMKMapManager::ResourceVersionText() {
  char text[32];
  // "%f" prints six decimals, so the text is "1.200000".
  std::snprintf(text, sizeof text, "%f", 1.2);
  return text;
}

std::shared_ptr<ZMKMapManager> ZMKMapManager::create() {
  // The object must already be owned by a shared_ptr before init runs, because init calls
  // weak_from_this and shared_from_this.
  std::shared_ptr<ZMKMapManager> manager(new ZMKMapManager);
  manager->init();
  return manager;
}

CAppManDevice ZMKMapManager::DeviceFacts() {
  const PlatformSettings s = Settings::Get();
  CAppManDevice d;
  d.channel = ZMSDKDeviceInfo::getChannelID();
  d.machine = ZMSDKDeviceInfo::platform();
  d.systemVersion = ZMSDKDeviceInfo::getSystemVersion();
  d.bundleId = ZMSDKDeviceInfo::getBundleID();
  d.cuid = ZMSDKUDID::deviceIdentifier();
  d.screenWidth = s.screenWidth;
  d.screenHeight = s.screenHeight;
  d.screenScale = s.screenScale;
  d.retinaScale = ZMSDKDeviceInfo::retinaScreenScale();
  return d;
}

bool ZMKMapManager::CheckResources() {
  CAppMan* app = CAppMan::GetInstance();
  auto config = systemConfigModel::getInstance();
  std::error_code ec;
  const bool packThere =
      std::filesystem::exists(Settings::Get().documentsPath + "/cfg/a/ResPack.rs", ec);
  const float current = std::strtof(ResourceVersionText().c_str(), nullptr);
  // An existing pack whose recorded version is not older only gets a repair. Otherwise a full
  // install runs.
  if (packThere && config->getStringValuebyKey(systemConfigModel::kResPackVersionKey) >= current) {
    // Current by the settings: only files that are gone or damaged come back.
    return app->RepairResources() == 1;
  }
  int counter = 0;
  if (!app->InstallResources(counter)) return false;  // the next launch tries again
  // The version is written only after a successful install, so a failed install leaves the old
  // record in place.
  return config->setStringValue(ZMKPlistValue(ResourceVersionText()), systemConfigModel::kResPackVersionKey);
}

void ZMKMapManager::init() {
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  // The lambda holds only a weak reference, so the center does not keep the manager alive. After
  // destruction, lock() fails and the notice is dropped.
  std::weak_ptr<ZMKMapManager> weak = weak_from_this();
  center->addObserver(
      this,
      [weak](const Notification& n) {
        if (auto self = weak.lock()) self->reachabilityChanged(n);
      },
      ZMKNetworkReachabilityChangedNotification);

  m_hostReach = Reachability::reachabilityWithHostName(HostOf(Settings::Get().mapServiceHost));
  m_hostReach->startNotifier(center, ZMKNetworkReachabilityChangedNotification);

  CAppMan* app = CAppMan::GetInstance();
  app->SetDevice(DeviceFacts());
  CheckResources();
  // The device facts and resources are in place before Init hands the engine its reference to the
  // manager.
  app->Init(shared_from_this());
}

ZMKMapManager::~ZMKMapManager() {
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this,
                                                                           ZMKNetworkReachabilityChangedNotification);
  if (m_hostReach) m_hostReach->stopNotifier();
  stop();
  CAppMan::GetInstance()->Release();
}

bool ZMKMapManager::start(const std::string& /*key*/, std::shared_ptr<ZMKGeneralDelegate> delegate) {
  // The delegate is kept only when the engine starts.
  if (!CAppMan::GetInstance()->Start()) return false;
  _delegate = std::move(delegate);
  return true;
}

bool ZMKMapManager::stop() {
  CAppMan::GetInstance()->Stop();
  return true;
}

void ZMKMapManager::reachabilityChanged(const Notification& notification) {
  // The pointer form of any_cast gives null for any other payload type, so notices that do not
  // carry a Reachability are ignored.
  const auto* monitor = std::any_cast<std::shared_ptr<Reachability>>(&notification.object);
  if (!monitor || !*monitor) return;
  const int status = (*monitor)->currentReachabilityStatus();
  CVString net;
  // Only statuses 1 and 2 pass through. Any other status is sent as "0", so status 3 also becomes
  // "0".
  net.Format(u"%d", status == 1 || status == 2 ? status : 0);
  CAppMan::GetInstance()->SetParam(CVString(u"net"), net);
}
