#pragma once
// The app's delegate: at launch it installs the map engine's parts, makes
// sure Documents holds the point store, starts the map package, registers
// with the messenger and shows the window; it answers the messenger's
// requests with an alert. Lives for the whole process. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/share/MessengerKit.h"
#include "platform/share/UIApplication.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIWindow.h"

class ZMKMapManager;

class AppDelegate : public UIApplicationDelegate, public MessengerKitDelegate, public UIAlertViewDelegate {
 public:
  // window: the main storyboard's window (see MainStoryboard.h).
  explicit AppDelegate(std::shared_ptr<UIWindow> window);
  ~AppDelegate() override;

  bool didFinishLaunchingWithOptions(UIApplication* app) override;
  unsigned supportedInterfaceOrientationsForWindow(UIApplication*, UIWindow*) override;
  bool handleOpenURL(UIApplication* app, const std::string& url) override;
  bool openURL(UIApplication* app, const std::string& url, const std::string& sourceApplication) override;
  void onReq(MessengerBaseReq* req) override;
  void onResp(MessengerBaseResp* resp) override;

  // Copies the bundle's seed store to Documents/data.sqlite when there is
  // none. The copy goes to a temporary name and is renamed only once it
  // reads as a store; a failed copy leaves nothing, so the next launch
  // tries again.
  void checkAndCreateDatabase();
  std::string GetDocumentDirectory();

  // Stops the map package (its threads end); called once at exit.
  void shutDown();

  const std::shared_ptr<UIWindow>& window() const { return window_; }
  const std::shared_ptr<ZMKMapManager>& mapManager() const { return mapManager_; }
  const std::string& homeDir() const { return homeDir_; }

  // Told the name of each launch step as it starts: "engine", "database",
  // "manager", "manager start", "messenger", "window".
  std::function<void(const std::string& step)> onLaunchStep;
  // Starts the manager; tests put a failing one in place.
  std::function<bool(ZMKMapManager&)> startManager;

 private:
  void step(const char* name) {
    if (onLaunchStep) onLaunchStep(name);
  }
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<ZMKMapManager> mapManager_;
  std::string homeDir_;
};
