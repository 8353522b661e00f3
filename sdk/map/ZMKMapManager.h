#pragma once
// The object with which an app starts the map package. Made once at launch
// (create) and kept for the life of the process: making it installs the
// engine's resource files into Documents when they are missing or older than
// the current resource version, initialises the engine (CAppMan) and starts
// watching reachability so that the request parameter "net" follows the
// network. Main thread only.
#include <memory>
#include <string>

#include "engine/map/core/CAppMan.h"

class Reachability;
struct Notification;

// The app's general delegate; the manager only keeps the reference.
class ZMKGeneralDelegate {
 public:
  virtual ~ZMKGeneralDelegate() = default;
};

class ZMKMapManager : public std::enable_shared_from_this<ZMKMapManager> {
 public:
  // The current resource version and its text in the settings file.
  static constexpr float kResourceVersion = 1.2f;
  static std::string ResourceVersionText();

  // init: observe reachability, check and install the resources, bring the
  // engine up. The engine keeps a reference to the manager until stopped
  // for good (CAppMan::Release).
  static std::shared_ptr<ZMKMapManager> create();
  ~ZMKMapManager();

  // Starts the engine's HTTP service; false when that fails. The key is not used.
  bool start(const std::string& key, std::shared_ptr<ZMKGeneralDelegate> delegate);
  bool stop();
  void reachabilityChanged(const Notification& notification);

  std::shared_ptr<Reachability> hostReach() const { return m_hostReach; }
  std::shared_ptr<ZMKGeneralDelegate> delegate() const { return _delegate; }

  // The engine's device facts taken from the package's device services.
  static _zerva_framework::CAppManDevice DeviceFacts();
  // The resource check of init: installs when needed; true when the
  // installed resources are current and sound afterwards.
  static bool CheckResources();

 private:
  ZMKMapManager() = default;
  void init();

  std::shared_ptr<Reachability> m_hostReach;
  std::shared_ptr<ZMKGeneralDelegate> _delegate;
};
