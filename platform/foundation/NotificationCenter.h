#pragma once
// A notification centre: observers register a handler for a name; posting
// calls the handlers of that name synchronously on the posting thread, in
// registration order. Observers are not retained: an observer removes itself
// before it goes away. Delivery walks a snapshot, so a handler may add or
// remove observers (itself included) or post; an observer removed during a
// delivery is not called after its removal (a handler already running on
// another thread finishes).
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Notification {
  std::string name;
  std::any object;
  std::map<std::string, std::any> userInfo;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre; made on first use, never destroyed.
  static NotificationCenter& defaultCenter();

  // observer identifies the registration for removal; an empty name
  // observes every notification.
  void addObserver(const void* observer, Handler handler, const std::string& name);
  // Removes the observer's registrations for name, or all of them when name is empty.
  void removeObserver(const void* observer, const std::string& name = std::string());

  void postNotification(const Notification& notification);
  void postNotification(const std::string& name, std::any object = std::any(),
                        std::map<std::string, std::any> userInfo = {});

  size_t observerCount() const;

 private:
  struct Entry {
    const void* observer;
    std::string name;
    Handler handler;
    std::shared_ptr<std::atomic<bool>> live;  // cleared when removed
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};
