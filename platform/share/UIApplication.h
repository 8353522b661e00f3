#pragma once
// The application object: its delegate and URL opening. Opening a URL never
// leaves the process: it is recorded, and answers true when its scheme is one
// of the openable schemes (configurable; http, https, mailto, tel, sms and
// itms-apps by default). URLs that other apps open this one with come in
// through deliverOpenURL. Main thread only.
#include <set>
#include <string>
#include <vector>

class UIApplication;
class UIWindow;

enum : unsigned { UIInterfaceOrientationMaskPortrait = 1u << 1, UIInterfaceOrientationMaskAll = 0x1e };

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool didFinishLaunchingWithOptions(UIApplication*) { return true; }
  // The newer callback; the default hands on to handleOpenURL.
  virtual bool openURL(UIApplication* app, const std::string& url, const std::string& sourceApplication) {
    (void)sourceApplication;
    return handleOpenURL(app, url);
  }
  virtual bool handleOpenURL(UIApplication*, const std::string& url) { (void)url; return false; }
  virtual unsigned supportedInterfaceOrientationsForWindow(UIApplication*, UIWindow*) {
    return UIInterfaceOrientationMaskAll;
  }
  virtual void applicationWillResignActive(UIApplication*) {}
  virtual void applicationDidEnterBackground(UIApplication*) {}
  virtual void applicationWillEnterForeground(UIApplication*) {}
  virtual void applicationDidBecomeActive(UIApplication*) {}
  virtual void applicationWillTerminate(UIApplication*) {}
};

class UIApplication {
 public:
  static UIApplication& sharedApplication();

  // Not retained.
  UIApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(UIApplicationDelegate* d) { delegate_ = d; }

  bool canOpenURL(const std::string& url) const;
  // Records the URL; true when it could be opened.
  bool openURL(const std::string& url);
  const std::vector<std::string>& openedURLs() const { return opened_; }
  void clearOpenedURLs() { opened_.clear(); }
  void setOpenableSchemes(std::set<std::string> schemes) { schemes_ = std::move(schemes); }

  // Another app opens this one with url: the delegate's openURL answers.
  bool deliverOpenURL(const std::string& url, const std::string& sourceApplication);

  // A URL's scheme in lower case; empty when it has none.
  static std::string schemeOf(const std::string& url);

 private:
  UIApplicationDelegate* delegate_ = nullptr;
  std::set<std::string> schemes_{"http", "https", "mailto", "tel", "sms", "itms-apps"};
  std::vector<std::string> opened_;
};
