#pragma once
// Network reachability stand-in. The phone reports whether a host can be
// reached and tells its observers when that changes; here the status is one
// process-wide value that starts from the setting "networkStatus" and that a
// test or a script changes with SetStatus.
//
// A started monitor posts its notification on the main run loop (as the
// phone's callbacks arrive there), on the centre it was started with, with
// the monitor itself (std::shared_ptr<Reachability>) as the object. Monitors
// are made and started on the main thread; SetStatus may run on any thread.
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/NotificationCenter.h"

enum NetworkStatus {
  NotReachable = 0,
  ReachableViaWiFi = 1,
  ReachableViaWWAN = 2,
};

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostName);

  // Posts name on center after every change of the status until
  // stopNotifier or the monitor's end. false without a centre or a name.
  bool startNotifier(std::shared_ptr<NotificationCenter> center, const std::string& name);
  void stopNotifier();
  int currentReachabilityStatus() const;
  const std::string& hostName() const { return hostName_; }

  // The process-wide status. Any value is kept as it is (the platform may
  // report more than the three named ones); a change notifies every started
  // monitor, an unchanged value nobody.
  static void SetStatus(int status);
  static int Status();
  // Back to the setting's value, without notices (test isolation).
  static void Reset();

  ~Reachability();

 private:
  explicit Reachability(std::string hostName) : hostName_(std::move(hostName)) {}
  void Notify();

  std::string hostName_;
  mutable std::mutex mutex_;
  std::weak_ptr<NotificationCenter> center_;
  std::string name_;
  bool started_ = false;
};
