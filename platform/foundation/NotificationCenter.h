#pragma once
// A notification centre: observers register a handler for a name; posting
// calls the handlers of that name synchronously on the posting thread, in
// registration order. Observers are not retained: an observer removes itself
// before it goes away. Delivery walks a snapshot, so a handler may add or
// remove observers (itself included) or post; an observer removed during a
// delivery is not called after its removal.
//
// Any thread may post. removeObserver returns only once no handler of the
// removed registrations runs on another thread, so an observer that removes
// itself in its destructor is never called into once destroyed. A handler
// removing its own registration does not wait for itself; a handler must
// not wait for a thread that may be removing its observer.
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  // A registration's calls in flight: removal clears live, then waits
  // until the only threads in the handler are the remover's own.
  struct Calls {
    std::mutex mu;
    std::condition_variable idle;
    bool live = true;
    std::vector<std::thread::id> running;
  };
  struct Entry {
    const void* observer;
    std::string name;
    Handler handler;
    std::shared_ptr<Calls> calls;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};
