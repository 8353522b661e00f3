#include "platform/foundation/NotificationCenter.h"

#include <utility>

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;
  return *center;
}

void NotificationCenter::addObserver(const void* observer, Handler handler, const std::string& name) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(Entry{observer, name, std::move(handler), std::make_shared<std::atomic<bool>>(true)});
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->observer == observer && (name.empty() || it->name == name)) {
      it->live->store(false);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void NotificationCenter::postNotification(const Notification& notification) {
  std::vector<std::pair<Handler, std::shared_ptr<std::atomic<bool>>>> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : entries_)
      if (e.name.empty() || e.name == notification.name) snapshot.emplace_back(e.handler, e.live);
  }
  for (auto& s : snapshot)
    if (s.second->load()) s.first(notification);
}

void NotificationCenter::postNotification(const std::string& name, std::any object,
                                          std::map<std::string, std::any> userInfo) {
  postNotification(Notification{name, std::move(object), std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
