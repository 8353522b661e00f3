// The map of Beijing in a phone-sized window, from the map service of the
// settings (./run starts the local one): the engine started as the app
// starts it, one internal map view, and the touch gestures of the map
// (drag to pan, double-tap to zoom in, Alt-drag to pinch and rotate).
//
//   mapviewer                        a window (headless when there is no display)
//   mapviewer --headless [FILE.png]  draws until the view is complete, writes
//                                    a screenshot (default mapviewer.png) and
//                                    says where
//   mapviewer --traffic ...          with real-time traffic and its events
//                                    switched on
//   mapviewer --heatmap ...          with the heat map switched on
//
// Every way out (the window closed, Ctrl-C or a termination signal, the end
// of a headless run, a failed start) takes the engine down before the
// process's statics go: the views and with them the map controls are
// released (the last one ends the data thread), the map manager stops the
// HTTP service and its socket thread ends. It says so when a thread is left.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "engine/map/core/VMapControl.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/HeatmapLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/TrafficLayer.h"
#include "engine/vi/vsi/VSocket.h"
#include "engine/vi/vsi/VThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ScreenHost.h"
#include "sdk/map/MapView.h"
#include "sdk/map/TapDetectingView.h"
#include "sdk/map/ZMKMapManager.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/ZMSDKDeviceInfo.h"

namespace {

using _zerva_framework::CVMapControl;
using _zerva_framework::IVMapbaseInterface;

// Pans on one-finger drags and zooms in on double taps; pinch, rotation and
// overlook the gesture view applies itself.
class MapGestures : public TapDetectingViewDelegate, public TapDetectingMapSource {
 public:
  explicit MapGestures(MapView* map) : map_(map) {}

  bool responds(Selector s) const override {
    return s == kBeginTouchPoint || s == kMoveTouchPoint || s == kGotDoubleTapAtPoint;
  }
  void beginTouchPoint(TapDetectingView*, CGPoint p) override { last_ = p; }
  void moveTouchPoint(TapDetectingView*, CGPoint p) override {
    IVMapbaseInterface* control = mapControl();
    if (!control) return;
    double from[2], to[2];
    const double s = ZMSDKDeviceInfo::retinaScreenScale();
    if (!control->ScreenToWorld(_zerva_vi::CVPoint(int(last_.x * s), int(last_.y * s)), from) ||
        !control->ScreenToWorld(_zerva_vi::CVPoint(int(p.x * s), int(p.y * s)), to))
      return;
    last_ = p;
    _zerva_framework::CMapStatus status = control->GetMapStatus();
    status.ptCenter.x -= to[0] - from[0];
    status.ptCenter.y -= to[1] - from[1];
    control->SetMapStatus(status, 0, 0, 0);
  }
  void gotDoubleTapAtPoint(TapDetectingView*, CGPoint) override {
    ZMMapStatus status = map_->getMapStatus();
    status.fLevel = std::fmin(19.0, status.fLevel + 1);
    map_->setMapStatus(status, true);
  }

  ZMPoint scrPtToGeoPoint(CGPoint p) override {
    double out[2] = {0, 0};
    const double s = ZMSDKDeviceInfo::retinaScreenScale();
    if (IVMapbaseInterface* control = mapControl())
      control->ScreenToWorld(_zerva_vi::CVPoint(int(p.x * s), int(p.y * s)), out);
    return ZMPointMake(out[0], out[1]);
  }
  double currentOverlooking() override { return map_->getMapStatus().fOverlooking; }
  bool isCurrentMapMaxLevel() override { return map_->isCurrentMapMaxLevel(); }
  bool isCurrentMapMinLevel() override { return map_->isCurrentMapMinLevel(); }
  IVMapbaseInterface* mapControl() override { return map_->controller()->getCMapControl(); }

 private:
  MapView* map_;
  CGPoint last_;
};

// Whether the base map shows every tile of the view.
bool MapComplete(MapView& map) {
  auto* control = static_cast<CVMapControl*>(map.controller()->getCMapControl());
  if (!control) return false;
  auto* grid = dynamic_cast<_zerva_framework::CGridLayer*>(control->FindLayer(_zerva_vi::CVString(u"map")));
  return grid && grid->ShowsWholeView();
}

// Whether the traffic lines show the view with no tile still waiting.
bool TrafficComplete(MapView& map) {
  auto* control = static_cast<CVMapControl*>(map.controller()->getCMapControl());
  if (!control) return false;
  auto* layer = dynamic_cast<_zerva_framework::CTrafficLayer*>(control->FindLayer(_zerva_vi::CVString(u"its")));
  if (!layer || layer->DataControl().IsSwapPending()) return false;
  auto* data = static_cast<_zerva_framework::CTrafficData*>(layer->DataControl().GetBufferData(0));
  return data && data->m_tiles.GetSize() > 0 && data->m_waiting.GetSize() == 0;
}

// Whether the heat map shows the view with no tile still missing (below
// its lowest level it shows nothing and is complete).
bool HeatmapComplete(MapView& map) {
  auto* control = static_cast<CVMapControl*>(map.controller()->getCMapControl());
  if (!control) return false;
  if (control->GetMapStatus().fLevel < 11) return true;
  auto* layer =
      dynamic_cast<_zerva_framework::CHeatmapLayer*>(control->FindLayer(_zerva_vi::CVString(u"heatmap")));
  if (!layer || layer->DataControl().IsSwapPending()) return false;
  _zerva_framework::CHeatmapData* data = layer->GetCurrentData();
  return data && data->m_tiles.GetSize() > 0 && data->m_missing.GetSize() == 0;
}

// Whether something listens at the host of a "http://host:port" setting
// (only numeric IPv4 addresses are tried; a host name counts as up).
bool ServiceListens(const std::string& url) {
  const size_t scheme = url.find("://");
  std::string host = scheme == std::string::npos ? url : url.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  const size_t colon = host.rfind(':');
  const int port = colon == std::string::npos ? 80 : std::atoi(host.c_str() + colon + 1);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, host.substr(0, colon).c_str(), &addr.sin_addr) != 1) return true;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}

// Says once when the map service does not answer and once when it does
// again: without it a first start with the service down shows an empty map
// and nothing more.
class ServiceWatch {
 public:
  explicit ServiceWatch(std::string host) : host_(std::move(host)) {}
  // True when the service answers now.
  bool check() {
    const bool up = ServiceListens(host_);
    if (!up && !saidDown_) {
      std::cerr << "mapviewer: the map service at " << host_
                << " does not answer; start it with ./run (or ./run --serve). Waiting for it..." << std::endl;
      saidDown_ = true;
    } else if (up && saidDown_) {
      std::cerr << "mapviewer: the map service at " << host_ << " answers now" << std::endl;
      saidDown_ = false;
    }
    return up;
  }

 private:
  std::string host_;
  bool saidDown_ = false;
};

// A still map asks again for tiles that failed only a few times; once the
// service is back, the map looks again.
void LookAgain(MapView& map) {
  if (auto* control = static_cast<CVMapControl*>(map.controller()->getCMapControl())) control->UpdateAllLayers();
  map.controller()->setDrawFlag(1);
  ZMMapViewManager::sharedInstance()->drawStart();
}

std::atomic<int> g_signalled{0};

void OnSignal(int) { g_signalled.store(1); }

// What runs the map, released in an order that leaves no engine thread
// behind: views (and their controls) first, then the HTTP service.
struct Viewer {
  std::shared_ptr<ZMKMapManager> manager;
  std::unique_ptr<ScreenHost> host;
  std::shared_ptr<MapView> map;
  std::shared_ptr<TapDetectingView> touch;

  // 0, or 1 when an engine thread is still there afterwards.
  int Shutdown() {
    if (host) host->stop();
    if (touch) {
      touch->setDelegate(nullptr);
      touch->setMapView(nullptr);
      touch->removeFromSuperview();
    }
    if (map) {
      map->deleteMapView();
      map->removeFromSuperview();
    }
    // Queued frames hold their views; queued engine messages own records
    // that only their delivery frees.
    for (int i = 0; i < 100 && RunLoop::Main().RunPending() > 0; ++i) {
    }
    // Whatever is still queued must not keep a view (and its control) alive.
    RunLoop::Main().DiscardAll();
    touch.reset();
    // The last map control waits for the data thread to end before it goes.
    map.reset();
    host.reset();
    while (RunLoop::Main().RunPending() > 0) {
    }
    if (manager) {
      manager->stop();
      // The engine holds the manager until it is released for good.
      _zerva_framework::CAppMan::GetInstance()->Release();
      manager.reset();
    }
    int left = 0;
    if (CVMapControl::GetControlCount() != 0 || CVMapControl::IsDataThreadRunning()) {
      std::cerr << "mapviewer: the map data thread is still running\n";
      left = 1;
    }
    if (_zerva_vi::CVSocketMan::Peek()) {
      std::cerr << "mapviewer: the socket thread is still running\n";
      left = 1;
    }
    if (_zerva_vi::CVThread::RunningCount() != 0) {
      std::cerr << "mapviewer: an engine thread is still running\n";
      left = 1;
    }
    return left;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  bool traffic = false;
  bool heatmap = false;
  std::string shot = "mapviewer.png";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') shot = argv[++i];
    } else if (std::strcmp(argv[i], "--traffic") == 0) {
      traffic = true;
    } else if (std::strcmp(argv[i], "--heatmap") == 0) {
      heatmap = true;
    } else {
      std::cerr << "usage: mapviewer [--traffic] [--heatmap] [--headless [FILE.png]]\n";
      return 2;
    }
  }
  // Ctrl-C and termination end the run like a closed window.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // The map package's bundle from the source tree unless the settings name
  // one that is there.
  PlatformSettings settings = Settings::Get();
  std::error_code ec;
  if (!std::filesystem::exists(settings.mapBundlePath + "/files/ResPack.rs", ec)) {
    settings.mapBundlePath = ZERVA_MAP_BUNDLE;
    Settings::Set(settings);
  }

  // What the app's start-up installs: the engines and layers the first map
  // control creates through the component registry.
  CVMapControl::SetDataEngineCreator(&_zerva_framework::CZVDEQuery::CreateComponent);
  _zerva_framework::RegisterMapLayers();
  Viewer viewer;
  viewer.manager = ZMKMapManager::create();
  if (!viewer.manager->start("", nullptr)) std::cerr << "mapviewer: the map engine did not start\n";

  ScreenHost::Options options;
  options.window = !headless;
  std::string error;
  viewer.host = ScreenHost::create(options, &error);
  if (!viewer.host && options.window) {
    std::cerr << "mapviewer: no window (" << error << "), running headless\n";
    headless = true;
    options.window = false;
    viewer.host = ScreenHost::create(options, &error);
  }
  if (!viewer.host) {
    std::cerr << "mapviewer: " << error << "\n";
    viewer.Shutdown();
    return 1;
  }
  ScreenHost* host = viewer.host.get();
  const CGSize size = host->points();
  viewer.map = MapView::create(CGRectMake(0, 0, size.width, size.height));
  MapView* map = viewer.map.get();
  MapGestures gestures(map);
  viewer.touch = std::make_shared<TapDetectingView>(CGRectMake(0, 0, size.width, size.height));
  viewer.touch->setDelegate(&gestures);
  viewer.touch->setMapView(&gestures);
  map->tapDectectView()->addSubview(viewer.touch);
  host->window().addSubview(viewer.map);
  host->window().makeKeyAndVisible();
  map->controller()->OnResume();
  if (traffic) map->controller()->showTraffic(true);
  if (heatmap) map->controller()->showHotMap(true);
  host->start();

  int status = 0;
  ServiceWatch watch(Settings::Get().mapServiceHost);
  bool up = watch.check();
  if (!headless) {
    // Keeps saying whether the service answers until the map is complete.
    RunLoop::TimerId watching = 0;
    watching = RunLoop::Main().AddTimer(std::chrono::seconds(1), std::chrono::seconds(1), [&] {
      const bool wasUp = up;
      up = watch.check();
      if (up && !wasUp) LookAgain(*map);
      if (up && MapComplete(*map)) RunLoop::Main().CancelTimer(watching);
    });
    std::cout << "mapviewer: the map of Beijing" << (traffic ? " with traffic" : "") << (heatmap ? " with the heat map" : "") << " from "
              << Settings::Get().mapServiceHost << " (drag to pan, double-click to zoom in, Alt-drag to pinch and rotate)" << std::endl;
    const RunLoop::TimerId signals = RunLoop::Main().AddTimer(
        std::chrono::milliseconds(100), std::chrono::milliseconds(100), [] {
          if (g_signalled.load()) RunLoop::Main().Stop();
        });
    RunLoop::Main().Run();
    RunLoop::Main().CancelTimer(signals);
    RunLoop::Main().CancelTimer(watching);
  } else {
    // Frames until the view is complete and a few more, at most a minute
    // after the service answers (and a minute for it to answer).
    using Steady = std::chrono::steady_clock;
    auto end = Steady::now() + std::chrono::seconds(60);
    auto complete = [&] { return MapComplete(*map) && (!traffic || TrafficComplete(*map)) && (!heatmap || HeatmapComplete(*map)); };
    auto lastCheck = Steady::now();
    // The check that ends the loop is the answer: a layer may start on new
    // data right after it, and a second look would call a complete view not.
    bool done = false;
    while (!(done = complete()) && Steady::now() < end && !g_signalled.load()) {
      host->advance(0.05);
      if (!up && Steady::now() - lastCheck > std::chrono::milliseconds(500)) {
        lastCheck = Steady::now();
        if ((up = watch.check())) {
          end = Steady::now() + std::chrono::seconds(60);
          LookAgain(*map);
        }
      }
    }
    // The map's own re-asks can complete it between two checks: still say
    // that the service answers now.
    if (!up) up = watch.check();
    host->advance(1.0);
    const std::string path = std::filesystem::absolute(shot).string();
    if (!WritePNG(path, host->screenshot(), &error)) {
      std::cerr << "mapviewer: " << path << ": " << error << "\n";
      status = 1;
    } else {
      std::cout << "mapviewer: screenshot of the map of Beijing written to " << path << std::endl;
    }
    if (!done) {
      std::cerr << "mapviewer: the map did not load completely from " << Settings::Get().mapServiceHost
                << " (is the map service running?)\n";
      status = 1;
    }
  }
  map = nullptr;
  if (viewer.Shutdown()) status = 1;
  return status;
}
