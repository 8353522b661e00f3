// The app: the home list and its screens in a phone-sized window, on the map
// service and data site of the settings (./run starts the local ones).
//
//   permitmap                        a window (headless when there is no display)
//   permitmap --headless [FILE.png]  draws the first screen, writes a
//                                    screenshot (default permitmap.png) and
//                                    says where
//   permitmap --script FILE          headless, driven by FILE (see
//                                    platform/ui/ScreenHost.h)
//
// The window closed, Ctrl-C or a termination signal all leave the main loop
// the same way, so that the engine is stopped before the statics go.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppConstants.h"
#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ScreenHost.h"
#include "platform/ui/UIImage.h"

namespace {

std::atomic<int> g_signalled{0};

void OnSignal(int) { g_signalled.store(1); }

// Bundles from the source tree unless the settings name ones that are there.
void FindBundles() {
  PlatformSettings settings = Settings::Get();
  std::error_code ec;
  bool changed = false;
  if (!std::filesystem::exists(settings.mapBundlePath + "/files/ResPack.rs", ec)) {
    settings.mapBundlePath = ZERVA_MAP_BUNDLE;
    changed = true;
  }
  if (!std::filesystem::exists(settings.bundlePath + "/data.sqlite", ec)) {
    settings.bundlePath = ZERVA_APP_BUNDLE;
    changed = true;
  }
  if (changed) Settings::Set(settings);
  UIImage::setMainBundlePath(NSBundle::mainBundle().resourcePath());
  UIImage::setScreenScale(UIScreen::mainScreen().scale());
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::string shot = "permitmap.png";
  std::string script;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') shot = argv[++i];
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::cerr << "usage: permitmap [--headless [FILE.png]] [--script FILE]\n";
      return 2;
    }
  }
  std::vector<ScriptCommand> commands;
  std::string error;
  if (!script.empty() && !ScreenScript::parseFile(script, &commands, &error)) {
    std::cerr << script << ": " << error << "\n";
    return 2;
  }
  FindBundles();

  ScreenHost::Options options;
  options.window = !headless && script.empty();
  options.title = app::kAppDisplayName;
  std::unique_ptr<ScreenHost> host = ScreenHost::create(options, &error);
  if (!host && options.window) {
    std::cerr << "permitmap: no window (" << error << "), running headless\n";
    headless = true;
    options.window = false;
    host = ScreenHost::create(options, &error);
  }
  if (!host) {
    std::cerr << "permitmap: " << error << "\n";
    return 1;
  }

  LoadMainStoryboard(host->window());
  AppDelegate delegate(host->windowRef());
  UIApplication& app = UIApplication::sharedApplication();
  app.setDelegate(&delegate);
  delegate.didFinishLaunchingWithOptions(&app);
  host->start();

  int status = 0;
  if (!script.empty()) {
    ScreenScript runner(*host, std::filesystem::path(script).parent_path().string());
    if (!runner.run(commands, &error)) {
      std::cerr << script << ": " << error << "\n";
      status = 1;
    }
  } else if (headless) {
    host->advance(1.0);
    const std::string path = std::filesystem::absolute(shot).string();
    if (WritePNG(path, host->screenshot(), &error)) {
      std::cout << "permitmap: the first screen is in " << path << std::endl;
    } else {
      std::cerr << "permitmap: " << error << "\n";
      status = 1;
    }
  } else {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const RunLoop::TimerId signals = RunLoop::Main().AddTimer(
        std::chrono::milliseconds(100), std::chrono::milliseconds(100), [] {
          if (g_signalled.load()) RunLoop::Main().Stop();
        });
    RunLoop::Main().Run();
    RunLoop::Main().CancelTimer(signals);
  }
  host->stop();
  app.setDelegate(nullptr);
  delegate.shutDown();
  return status;
}
