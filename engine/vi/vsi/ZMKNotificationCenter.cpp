#include "engine/vi/vsi/ZMKNotificationCenter.h"

#include <utility>

ZMKNotificationCenter::ZMKNotificationCenter() : _center(std::make_shared<NotificationCenter>()) {}

std::shared_ptr<ZMKNotificationCenter> ZMKNotificationCenter::sharedInstance() {
  // Held by a pointer that is never destroyed, so the centre outlives every user.
  static auto* instance = new std::shared_ptr<ZMKNotificationCenter>(new ZMKNotificationCenter);
  return *instance;
}

std::shared_ptr<NotificationCenter> ZMKNotificationCenter::center() const { return std::atomic_load(&_center); }

void ZMKNotificationCenter::setCenter(std::shared_ptr<NotificationCenter> center) {
  std::atomic_store(&_center, std::move(center));
}
