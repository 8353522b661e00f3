/*
 * Keeps one process-wide network status, either set by SetStatus or read from the setting, plus a
 * list of started monitors. SetStatus records a changed value and posts one main-run-loop task per
 * monitor. Each task calls Notify, which posts the monitor's notification on its centre only if it
 * is still started.
 */
#include "platform/reachability/Reachability.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

namespace {

struct Shared {
  std::mutex mutex;
  std::optional<int> status;                    // unset: the setting's value
  std::vector<std::weak_ptr<Reachability>> started;
};

Shared& State() {
  static Shared* s = new Shared;  // never destroyed: monitors may outlive statics
  return *s;
}

int StatusFromSettings() {
  const double v = Settings::Get().networkStatus;
  // NaN fails both comparisons, and out-of-int values also give NotReachable. Other values
  // truncate, so 1.7 gives 1.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return NotReachable;
  return static_cast<int>(v);
}

}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
  return std::shared_ptr<Reachability>(new Reachability(hostName));
}

Reachability::~Reachability() { stopNotifier(); }

bool Reachability::startNotifier(std::shared_ptr<NotificationCenter> center, const std::string& name) {
  if (!center || name.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    center_ = center;
    name_ = name;
    // A second start only replaces the centre and name; the monitor is listed once.
    if (started_) return true;
    started_ = true;
  }
  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.started.push_back(weak_from_this());
  return true;
}

void Reachability::stopNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    started_ = false;
  }
  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.started.erase(std::remove_if(s.started.begin(), s.started.end(),
                                 [this](const std::weak_ptr<Reachability>& w) {
                                   auto p = w.lock();
                                   // Expired entries are pruned together with this monitor.
                                   return !p || p.get() == this;
                                 }),
                  s.started.end());
}

int Reachability::currentReachabilityStatus() const { return Status(); }

int Reachability::Status() {
  Shared& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.status) return *s.status;
  }
  return StatusFromSettings();
}

void Reachability::SetStatus(int status) {
  // The comparison is against the effective status. With the setting at 1 and no status set,
  // SetStatus(1) records nothing and notifies nobody.
  if (Status() == status) return;
  std::vector<std::weak_ptr<Reachability>> monitors;
  {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = status;
    monitors = s.started;
  }
  for (auto& w : monitors) {
    RunLoop::Main().Post([w] {
      if (auto monitor = w.lock()) monitor->Notify();
    });
  }
}

void Reachability::Reset() {
  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.status.reset();
}

void Reachability::Notify() {
  std::shared_ptr<NotificationCenter> center;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is checked when the task runs, so a stop after posting suppresses the notification.
    // The centre is held weakly and is skipped if it is gone.
    if (!started_) return;
    center = center_.lock();
    name = name_;
  }
  if (center) center->postNotification(name, std::any(shared_from_this()));
}
