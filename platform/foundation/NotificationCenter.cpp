/*
 * Holds registrations in a vector under one mutex, and posting copies the matching handlers with
 * their shared Calls records, then calls them without that lock. A Calls record lists the threads
 * inside its handler. Delivery skips a record once live is false, a Running guard unlists the
 * thread when the handler returns, and removal clears live and then waits on idle.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <utility>

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;
  return *center;
}

void NotificationCenter::addObserver(const void* observer, Handler handler, const std::string& name) {
  // An empty handler is dropped without registering; the same observer and name may be added
  // twice, and both are then called.
  if (!handler) return;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(Entry{observer, name, std::move(handler), std::make_shared<Calls>()});
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
  std::vector<std::shared_ptr<Calls>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->observer == observer && (name.empty() || it->name == name)) {
        removed.push_back(it->calls);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Waited for without the centre's lock: a running handler may add,
  // remove or post.
  const std::thread::id self = std::this_thread::get_id();
  // The predicate holds vacuously when nothing runs, and also when the only listed threads are
  // this one, as when a handler removes its own observer.
  for (const auto& calls : removed) {
    std::unique_lock<std::mutex> lock(calls->mu);
    calls->live = false;
    calls->idle.wait(lock, [&] {
      return std::all_of(calls->running.begin(), calls->running.end(),
                         [&](std::thread::id t) { return t == self; });
    });
  }
}

namespace {

// Marks the calling thread as inside a registration's handler.
class Running {
 public:
  Running(std::mutex& mu, std::condition_variable& idle, std::vector<std::thread::id>& running)
      : mu_(mu), idle_(idle), running_(running) {}
  // Erases one entry for this thread, so nested posts into the same handler stay listed until the
  // outermost call returns.
  ~Running() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
    }
    idle_.notify_all();
  }

 private:
  std::mutex& mu_;
  std::condition_variable& idle_;
  std::vector<std::thread::id>& running_;
};

}  // namespace

void NotificationCenter::postNotification(const Notification& notification) {
  std::vector<std::pair<Handler, std::shared_ptr<Calls>>> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : entries_)
      if (e.name.empty() || e.name == notification.name) snapshot.emplace_back(e.handler, e.calls);
  }
  for (auto& s : snapshot) {
    Calls& calls = *s.second;
    {
      std::lock_guard<std::mutex> lock(calls.mu);
      // Checked per handler, so a removal made by an earlier handler in this same post takes
      // effect before this one's turn.
      if (!calls.live) continue;
      calls.running.push_back(std::this_thread::get_id());
    }
    Running running(calls.mu, calls.idle, calls.running);
    s.first(notification);
  }
}

void NotificationCenter::postNotification(const std::string& name, std::any object,
                                          std::map<std::string, std::any> userInfo) {
  postNotification(Notification{name, std::move(object), std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
