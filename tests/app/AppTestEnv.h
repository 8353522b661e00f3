#pragma once
// The app under test: settings over a fresh data folder with the app's and
// the map package's bundles from the source tree, a headless screen of the
// phone's size, the manual clock, and a launch as main() makes it.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "engine/map/core/CAppMan.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/share/MessengerKit.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIImage.h"
#include "sdk/map/ZMKMapManager.h"
#include "sdk/map/systemConfigModel.h"
#include "tests/support/TempDir.h"

class AppTestEnv {
 public:
  AppTestEnv() {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.bundlePath = ZERVA_APP_BUNDLE;
    s.mapBundlePath = ZERVA_MAP_BUNDLE;
    Settings::Set(s);
    UIImage::setMainBundlePath(ZERVA_APP_BUNDLE);
    UIImage::setScreenScale(2);
    RunLoop::Main().DiscardAll();
    MessengerKit::reset();
    previousSink = SystemLog::SetSink([this](const std::string& line) { log.push_back(line); });
  }
  ~AppTestEnv() {
    Quit();
    SystemLog::SetSink(previousSink);
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }

  std::string documents() const { return Settings::Get().documentsPath; }
  std::string store() const { return documents() + "/data.sqlite"; }
  bool logged(const std::string& line) const {
    for (const std::string& l : log)
      if (l == line) return true;
    return false;
  }

  // main() up to its run loop; startManager replaces the manager's start.
  AppDelegate& Launch(std::function<bool(ZMKMapManager&)> startManager = nullptr) {
    RefuseASecondCase();
    ScreenHost::Options options;
    options.points = CGSizeMake(375, 667);
    options.scale = 2;
    std::string error;
    host = ScreenHost::create(options, &error);
    if (!host) throw std::runtime_error(error);
    nav = LoadMainStoryboard(host->window());
    delegate = std::make_unique<AppDelegate>(host->windowRef());
    delegate->onLaunchStep = [this](const std::string& step) { steps.push_back(step); };
    delegate->startManager = std::move(startManager);
    UIApplication::sharedApplication().setDelegate(delegate.get());
    delegate->didFinishLaunchingWithOptions(&UIApplication::sharedApplication());
    host->start();
    host->advance(0.1);
    return *delegate;
  }
  void Quit() {
    if (!delegate) return;
    // The last map control's end waits for the data thread on the clock.
    clock.SetAutoAdvance(true);
    UIApplication::sharedApplication().setDelegate(nullptr);
    delegate->shutDown();
    delegate.reset();
    nav.reset();
    if (host) host->stop();
    host.reset();
    // The engine keeps the manager until it is released for good.
    _zerva_framework::CAppMan::GetInstance()->Release();
    systemConfigModel::releaseInstance();
  }

  ManualClock clock;
  ScopedClock useClock{clock};
  TempDir dir;
  std::vector<std::string> log;
  std::vector<std::string> steps;
  std::unique_ptr<ScreenHost> host;
  std::shared_ptr<UINavigationController> nav;
  std::unique_ptr<AppDelegate> delegate;

 private:
  // The app launches as a fresh process does: the engine's and the map
  // package's process-wide state is set up once and not reset, and a second
  // case's launch in the same process drew a white map. Such a run fails at
  // once, saying how to run the cases.
  static void RefuseASecondCase() {
    static std::string first;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "";
    if (first.empty()) first = name;
    if (name != first)
      throw std::runtime_error("the app was launched by " + first + " in this process already; " + name +
                               " needs a process of its own: run one case per process (ctest does, or "
                               "--gtest_filter=" + name + ")");
  }

  SystemLog::Sink previousSink;
};
