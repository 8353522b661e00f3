#pragma once
// The map package's private notification centre: the package's classes talk
// to each other through it, so an app that watches the platform's default
// centre never sees their notifications. It lives with the base library
// because the engine's message poster observes it; the map view interface
// and the app-facing classes reach it from above.
//
//   auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
//   center->addObserver(this, [this](const Notification& n) { ... }, ZMKNotificationClickCompass);
//   center->postNotification(ZMKNotificationClickCompass);
//   center->removeObserver(this, ZMKNotificationClickCompass);
//
// Delivery is synchronous on the posting thread.
#include <cstdint>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

class ZMKNotificationCenter {
 public:
  // The one centre of the process; made once, never freed.
  static std::shared_ptr<ZMKNotificationCenter> sharedInstance();

  // The centre's own notification centre (not the process-wide default one).
  std::shared_ptr<NotificationCenter> defaultCenter() const { return center(); }
  std::shared_ptr<NotificationCenter> center() const;
  void setCenter(std::shared_ptr<NotificationCenter> center);

  ZMKNotificationCenter(const ZMKNotificationCenter&) = delete;
  ZMKNotificationCenter& operator=(const ZMKNotificationCenter&) = delete;

 private:
  ZMKNotificationCenter();
  std::shared_ptr<NotificationCenter> _center;
};

// Object of the notifications that carry one engine message (the bridges'
// notifications below): data pointer, message id, code and argument, and
// the serial of the sender (CVMsgSender; 0 for none), which tells a sender
// apart from a later object at its address.
struct ZMKMsgParam {
  void* data;
  uint32_t msgId;
  uint32_t code;
  int32_t arg;
  uint64_t sender = 0;
};

// The package's notification names. User-info keys: "view", "groundoverlay",
// "heading", "error".
inline constexpr const char* ZMKNotificationMainMapPaint = "ZMKNotificationMainMapPaint";
inline constexpr const char* ZMKNotificationClearPaopao = "ZMKNotificationClearPaopao";
inline constexpr const char* ZMKNotificationUptateAnnotationCoordinate = "ZMKNotificationUptateAnnotationCoordinate";
inline constexpr const char* ZMKNotificationUptateAnnotationCenterOffset = "ZMKNotificationUptateAnnotationCenterOffset";
inline constexpr const char* ZMKNotificationSelectAnnotationView = "ZMKNotificationSelectAnnotationView";
inline constexpr const char* ZMKNotificationClickCompass = "ZMKNotificationClickCompass";
inline constexpr const char* ZMKGroundOverlayUpdate = "ZMKGroundOverlayUpdate";
inline constexpr const char* ZMKNotificationHeatMapUpdate = "ZMKNotificationHeatMapUpdate";
inline constexpr const char* ZMKNotificationLocationUpdate = "ZMKNotificationLocationUpdate";
inline constexpr const char* ZMKNotificationLocationDidUpdate = "ZMKNotificationLocationDidUpdate";
inline constexpr const char* ZMKNotificationLocationDidUpdateHeading = "ZMKNotificationLocationDidUpdateHeading";
inline constexpr const char* ZMKNotificationLocationUpdateHeading = "ZMKNotificationLocationUpdateHeading";
inline constexpr const char* ZMKNotificationLocationFail = "ZMKNotificationLocationFail";
inline constexpr const char* ZMKZervaMapLocationError = "ZMKZERVAMAP.LOCATION.ERROR";
inline constexpr const char* ZMKBasemapEngineMessage = "zmk_basemap_engine_message";
inline constexpr const char* ZMKNotificationSearchEngine = "ZMKNotificationSearchEngine";
inline constexpr const char* ZMKCurrectCityChanged = "ZMKCurrectCityChanged";
inline constexpr const char* ZMKNotificationCloudSearchEngine = "ZMKNotificationCloudSearchEngine";
inline constexpr const char* ZMKNotificationLocalMapEngine = "ZMKNotificationLocalMapEngine";
inline constexpr const char* MSG_MAP_OFF_UPDATE = "MSG_MAP_OFF_UPDATE";
inline constexpr const char* ZMKNetworkReachabilityChangedNotification = "ZMKNetworkReachabilityChangedNotification";
inline constexpr const char* ZMKNotificationDidEnterBackground = "ZMKNotificationDidEnterBackground";
inline constexpr const char* ZMKNotificationDidEnterForeground = "ZMKNotificationDidEnterForeground";
inline constexpr const char* ZMKNotificationEnterNavi = "ZMKNotificationEnterNavi";
inline constexpr const char* ZMKNotificationExitNavi = "ZMKNotificationExitNavi";
