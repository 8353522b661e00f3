#pragma once
// The app as the app benchmarks launch it: headless in a phone-sized screen
// (375 x 667 points at scale 2), its folders in a scratch directory, its
// bundle and the map bundle from the source tree. Main thread only.
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/ScreenHost.h"
#include "platform/share/UIApplication.h"
#include "platform/ui/UIImage.h"

// Settings that put the app's folders under dataRoot (call before anything
// reads them).
inline void UseAppFolders(const std::string& dataRoot) {
  PlatformSettings s;
  s.dataRoot = dataRoot;
  s.bundlePath = ZERVA_APP_BUNDLE;
  s.mapBundlePath = ZERVA_MAP_BUNDLE;
  Settings::Set(s);
  UIImage::setMainBundlePath(ZERVA_APP_BUNDLE);
  UIImage::setScreenScale(2);
}

struct LaunchedApp {
  std::unique_ptr<ScreenHost> host;
  std::shared_ptr<UINavigationController> nav;
  std::unique_ptr<AppDelegate> delegate;

  // Opens the screen and launches the app on it; false with the reason.
  bool Launch(std::string* error) {
    ScreenHost::Options options;
    options.points = CGSizeMake(375, 667);
    options.scale = 2;
    host = ScreenHost::create(options, error);
    if (!host) return false;
    nav = LoadMainStoryboard(host->window());
    delegate = std::make_unique<AppDelegate>(host->windowRef());
    UIApplication::sharedApplication().setDelegate(delegate.get());
    delegate->didFinishLaunchingWithOptions(&UIApplication::sharedApplication());
    host->start();
    host->advance(0.2);
    return true;
  }
};
