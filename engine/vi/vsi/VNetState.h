#pragma once
// Network-state observers: a process-wide list notified when reachability
// changes, and the monitor that would feed it. The list belongs to the main
// thread (where reachability notices arrive) and has no lock.
#include <cstdint>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

// Anything told about a network change.
class CVNetStateObserver {
 public:
  virtual void OnNetStateChanged() = 0;

 protected:
  ~CVNetStateObserver() = default;
};

class CVObservable {
 public:
  virtual void AddObserver(CVNetStateObserver* observer) = 0;
  virtual void RemoveObserver(CVNetStateObserver* observer) = 0;
  virtual void RemoveAllObservers() = 0;
  virtual void NotifyObservers() = 0;

 protected:
  ~CVObservable() = default;
};

class CVNetStateObservable : public CVObservable {
 public:
  static CVNetStateObservable* GetInstance();

  // At the head: the newest observer is notified first. Added twice,
  // notified twice.
  void AddObserver(CVNetStateObserver* observer) override;
  // Removes the first node holding the observer, if any.
  void RemoveObserver(CVNetStateObserver* observer) override;
  void RemoveAllObservers() override;
  void NotifyObservers() override;

 private:
  struct Node {
    CVNetStateObserver* observer;
    Node* next;
    uint64_t serial;  // tells a node apart from a later one at the same address
  };
  CVNetStateObservable() = default;
  bool HasNode(uint64_t serial) const;
  Node* m_pHead = nullptr;
  uint64_t m_nextSerial = 1;
};

// Holds a reachability monitor and forwards its change notices to the list.
// One per process.
class CVNetworkStatusMonitor {
 public:
  static std::shared_ptr<CVNetworkStatusMonitor> sharedInstance();

  std::shared_ptr<void> reachability() const { return _reachability; }
  void setReachability(std::shared_ptr<void> r) { _reachability = std::move(r); }

  void reachabilityChanged(const Notification& notification);

  CVNetworkStatusMonitor(const CVNetworkStatusMonitor&) = delete;
  CVNetworkStatusMonitor& operator=(const CVNetworkStatusMonitor&) = delete;

 private:
  CVNetworkStatusMonitor() = default;
  std::shared_ptr<void> _reachability;
};
