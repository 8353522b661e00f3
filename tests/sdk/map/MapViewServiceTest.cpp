// The internal map view as an app uses it, over the local map service and
// the Beijing data: the map manager started, the real map control with the
// real data engine, style engine and layers, drawn by the headless screen
// through the view's own GL context. One view shows Beijing; two views draw
// at once with traffic on while style updates arrive, round after round
// (clean under AddressSanitizer and ThreadSanitizer, every GL name used in
// the context it was made in).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/map/core/VMapControl.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/layers/GridLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/map/layers/TrafficLayer.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/ScreenHost.h"
#include "sdk/map/MapView.h"
#include "sdk/map/ZMKMapManager.h"
#include "sdk/map/ZMMapViewManager.h"
#include "tests/support/GLRecorder.h"
#include "tests/support/RenderHarness.h"
#include "tests/support/TempDir.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/liveroutes/LiveRoutes.h"
#include "tools/testserver/mapservice/Handlers.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

using _zerva_framework::CVMapControl;
using _zerva_vi::CVString;

constexpr double kTiananmenX = 12958162, kTiananmenY = 4825907;
// Tuesday 6 January 2026, 8:30 in Beijing: the morning rush.
constexpr int64_t kTrafficTime = 1767659400;
constexpr uint32_t kRingFill = 0xFFC65C;
constexpr uint32_t kRingCasing = 0xD69A2E;
constexpr uint32_t kWater = 0xA9CDEB;
constexpr uint32_t kLand = 0xF4F1EA;

CVMapControl* Control(MapView& view) { return static_cast<CVMapControl*>(view.controller()->getCMapControl()); }

// The base map shows every tile of the view.
bool MapComplete(MapView& view) {
  CVMapControl* control = Control(view);
  auto* grid = control ? dynamic_cast<_zerva_framework::CGridLayer*>(control->FindLayer(CVString(u"map"))) : nullptr;
  return grid && grid->ShowsWholeView();
}

// The traffic lines show the view with no tile still waiting.
bool TrafficComplete(MapView& view) {
  CVMapControl* control = Control(view);
  auto* layer = control ? dynamic_cast<_zerva_framework::CTrafficLayer*>(control->FindLayer(CVString(u"its"))) : nullptr;
  if (!layer || layer->DataControl().IsSwapPending()) return false;
  auto* data = static_cast<_zerva_framework::CTrafficData*>(layer->DataControl().GetBufferData(0));
  return data && data->m_tiles.GetSize() > 0 && data->m_waiting.GetSize() == 0;
}

class MapViewServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::Main().DiscardAll();
    std::string why;
    ASSERT_TRUE(service.Load(ZERVA_MAP_DATA_DIR, &why)) << why;
    ASSERT_TRUE(beijing.Load(ZERVA_BEIJING_DATA_DIR, &why)) << why;
    testserver::LiveOptions live;
    live.unixNow = [] { return kTrafficTime; };
    mapservice::RegisterLiveHandlers(service, std::make_shared<testserver::LiveRoutes>(beijing, live));
    service.Attach(server);
    ASSERT_TRUE(server.Start());

    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenWidth = 200;
    s.screenHeight = 320;
    s.screenScale = 2;
    s.mapBundlePath = ZERVA_MAP_BUNDLE;
    s.mapServiceHost = "http://" + server.HostPort();
    s.rangeProxyHost = s.mapServiceHost;
    s.trafficHost = s.mapServiceHost;
    Settings::Set(s);

    // What the app's start-up installs.
    CVMapControl::SetDataEngineCreator(&_zerva_framework::CZVDEQuery::CreateComponent);
    CVMapControl::SetStyleEngineCreator(&_zerva_framework::CVStyle::Create);
    _zerva_framework::RegisterMapLayers();
    ZMMapViewManager::sharedInstance()->ResetForTesting();
    manager = ZMKMapManager::create();
    ASSERT_TRUE(manager->start("", nullptr));
    std::string error;
    host = ScreenHost::create(ScreenHost::Options(), &error);
    ASSERT_NE(host, nullptr) << error;
  }
  void TearDown() override {
    // As an app goes: views and their controls first (the last control ends
    // the data thread), then the HTTP service.
    if (host) host->stop();
    for (auto& v : views) {
      v->deleteMapView();
      v->removeFromSuperview();
    }
    // Queued frames hold their views; queued engine messages own records
    // that only their delivery frees.
    for (int i = 0; i < 100 && RunLoop::Main().RunPending() > 0; ++i) {
    }
    views.clear();
    host.reset();
    ZMMapViewManager::sharedInstance()->ResetForTesting();
    if (manager) manager->stop();
    _zerva_framework::CAppMan::GetInstance()->Release();
    manager.reset();
    EXPECT_EQ(CVMapControl::GetControlCount(), 0);
    EXPECT_EQ(CVMapControl::IsDataThreadRunning(), 0);
    server.Stop();
    while (RunLoop::Main().RunPending() > 0) {
    }
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }

  MapView& AddView(const CGRect& frame, double level, double east = 0) {
    auto v = MapView::create(frame);
    host->window().addSubview(v);
    views.push_back(v);
    ZMMapStatus status = v->getMapStatus();
    status.fLevel = level;
    status.ptCenter = ZMPoint{kTiananmenX + east, kTiananmenY};
    v->setMapStatus(status);
    return *v;
  }
  void Start() {
    host->window().makeKeyAndVisible();
    for (auto& v : views) v->controller()->OnResume();
    host->start();
  }
  // Frames (real time: the engine's threads and the service run meanwhile)
  // until done() holds; false after wallSeconds.
  bool AdvanceUntil(const std::function<bool()>& done, double wallSeconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      host->advance(0.05);
    }
    return true;
  }
  // Where a map point shows in the screenshot (pixels), through the view's
  // own conversion; false off the view.
  static bool Project(MapView& view, double x, double y, int* px, int* py) {
    const CGPoint p = view.geoPointToScrpt(ZMPoint{x, y});
    if (p.x == MapView::kNoPoint) return false;
    const CGRect f = view.frame();
    const double scale = Settings::Get().screenScale;
    *px = int(std::lround((f.origin.x + p.x) * scale));
    *py = int(std::lround((f.origin.y + p.y) * scale));
    return p.x >= 0 && p.y >= 0 && p.x < f.size.width && p.y < f.size.height;
  }
  const mapdata::Feature* Named(const std::string& name) const {
    for (const mapdata::Feature& f : beijing.features())
      if (f.name == name) return &f;
    return nullptr;
  }

  TempDir dir;
  mapdata::Dataset beijing;
  mapservice::MapService service;
  testserver::TestServer server;
  std::shared_ptr<ZMKMapManager> manager;
  std::unique_ptr<ScreenHost> host;
  std::vector<std::shared_ptr<MapView>> views;
};

TEST_F(MapViewServiceTest, DrawsBeijingFromTheMapService) {
  MapView& view = AddView(CGRectMake(0, 0, 200, 320), 13);
  Start();
  ASSERT_TRUE(AdvanceUntil([&] { return MapComplete(view); })) << "the view did not load from " << server.HostPort();
  host->advance(1.0);  // buildings risen, the frame composited
  const PixelImage shot = host->screenshot();
  ASSERT_EQ(shot.width, 400);
  ASSERT_EQ(shot.height, 640);

  // The second ring road in road colours at its points in view.
  const mapdata::Feature* ring = Named("二环路");
  ASSERT_NE(ring, nullptr);
  size_t inView = 0, coloured = 0;
  for (const mapdata::Ring& line : ring->lines)
    for (const mapdata::MapPoint& p : line) {
      int x = 0, y = 0;
      if (!Project(view, p.x, p.y, &x, &y) || x < 8 || y < 8 || x >= shot.width - 8 || y >= shot.height - 8) continue;
      ++inView;
      coloured += NearestColourDistance(shot, x, y, kRingFill, 2) <= 24 || NearestColourDistance(shot, x, y, kRingCasing, 2) <= 24;
    }
  ASSERT_GE(inView, 3u);
  // Names and shields lie over the road in places; which ones depends on the
  // order the tiles came in.
  EXPECT_GE(coloured * 10, inView * 8) << coloured << " of " << inView;
  // The lakes by the palace in water colour.
  for (const char* name : {"北海", "中南海"}) {
    const mapdata::Feature* lake = Named(name);
    ASSERT_NE(lake, nullptr) << name;
    ASSERT_FALSE(lake->polygons.empty());
    const mapdata::Ring& r = lake->polygons[0][0];
    mapdata::MapPoint c{0, 0};
    for (const mapdata::MapPoint& p : r) c.x += p.x / double(r.size()), c.y += p.y / double(r.size());
    ASSERT_TRUE(mapdata::RingContains(r, c)) << name;
    int x = 0, y = 0;
    ASSERT_TRUE(Project(view, c.x, c.y, &x, &y)) << name << " is not in view";
    // A mark or a name may lie over the very centre.
    EXPECT_LE(NearestColourDistance(shot, x, y, kWater, 6), 8) << name << " at " << x << "," << y;
  }
  // Mostly land under the rest.
  size_t land = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) land += ColourDistance(shot, x, y, kLand) <= 4;
  EXPECT_GT(land, size_t(shot.width) * shot.height / 4);
}

TEST_F(MapViewServiceTest, TwoViewsWithTrafficThroughStyleUpdates) {
  GLRecorder gl(/*forward=*/true);
  ScopedGLDispatch useGL(&gl);
  MapView& a = AddView(CGRectMake(0, 0, 200, 160), 14);
  MapView& b = AddView(CGRectMake(0, 160, 200, 160), 14, 2000);
  Start();
  for (MapView* v : {&a, &b}) ASSERT_TRUE(v->showTraffic(true));
  auto complete = [&] { return MapComplete(a) && MapComplete(b) && TrafficComplete(a) && TrafficComplete(b); };
  ASSERT_TRUE(AdvanceUntil(complete)) << "the views did not load from " << server.HostPort();
  auto* style = static_cast<_zerva_framework::CVStyle*>(CVMapControl::GetStyleEngine());
  ASSERT_NE(style, nullptr);

  for (int round = 0; round < 6; ++round) {
    gl.Clear();
    // Both views move a little, so the data thread has passes to make for
    // both while the new styles load and are swapped in.
    for (MapView* v : {&a, &b}) {
      ZMMapStatus s = v->getMapStatus();
      s.ptCenter.x += (round % 2 ? -1 : 1) * 600.0;
      v->setMapStatus(s);
    }
    // What the data engine posts when a style update has been downloaded.
    ASSERT_EQ(_zerva_vi::CVMsg::PostMessage(_zerva_framework::kStyleMsgId, _zerva_framework::kStyleReloadCode, 0,
                                            reinterpret_cast<void*>(uintptr_t(1))),
              1);
    ASSERT_TRUE(AdvanceUntil([&] { return style->IsLoading() == 0 && !style->HasLoadedData() && complete(); }))
        << "round " << round;
    host->advance(0.2);
    EXPECT_GT(gl.Count("DrawArrays") + gl.Count("DrawElements"), 0u) << round;
    const std::vector<std::string> faults = gl.ContextFaults();
    EXPECT_TRUE(faults.empty()) << "round " << round << ": " << faults.size() << " faults, first: "
                                << (faults.empty() ? "" : faults.front());
  }
  // The views go, their controls with them, each in its own context.
  host->stop();
  for (auto& v : views) {
    v->deleteMapView();
    v->removeFromSuperview();
  }
  for (int i = 0; i < 100 && RunLoop::Main().RunPending() > 0; ++i) {
  }
  views.clear();
  EXPECT_EQ(CVMapControl::GetControlCount(), 0);
  const std::vector<std::string> faults = gl.ContextFaults();
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << (faults.empty() ? "" : faults.front());
}

}  // namespace
