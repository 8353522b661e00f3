// Heat maps on real map views and map controls with the real "tile" layer:
// the map view's check and hand-over, the overlay's registry and data
// callback, the notice that refreshes every view, and engine message 999.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/Log.h"
#include "sdk/heatmap/ZMHeatMapOverlay.h"
#include "sdk/map/ZMKMapView.h"
#include "tests/sdk/heatmap/HeatMapTestSupport.h"
#include "tests/sdk/map/MapViewFixture.h"

using namespace mapview_test;

namespace {

using heatmap_test::Node;

// Tiananmen, and the zoom-12 tile that holds it.
constexpr double kLat = 39.9087, kLon = 116.3975;

// Each view the fixture makes stays in mapViews until TearDown, which drains every overlay's
// serial queue while the views are still held, then drops them and drains the global queue.
class HeatMapViewTest : public MapViewEnv {
 protected:
  void SetUp() override {
    MapViewEnv::SetUp();
    // Registers the real tile layer creator under "tile", so each new map control builds a real
    // tile layer for the heat-map overlay.
    CVMapControl::SetLayerCreator(CVString(u"tile"), &_zerva_framework::CreateTileLayer);
    // Every log line goes to log for the checks to compare; the sink that was set before is kept
    // so TearDown can restore it.
    previousSink = SystemLog::SetSink([this](const std::string& l) { log.push_back(l); });
  }
  void TearDown() override {
    SystemLog::SetSink(previousSink);
    // Views without an overlay are skipped, since there is no service queue to drain.
    for (auto& v : mapViews)
      if (v->heatMapOverlay()) v->heatMapOverlay()->heatMapService()->serilQueue().drain();
    mapViews.clear();
    DispatchQueue::global().drain();
    MapViewEnv::TearDown();
  }
  std::shared_ptr<ZMKMapView> NewMapView() {
    // A 160 by 120 view on the fixture's window, kept in mapViews so it outlives the test body.
    auto v = ZMKMapView::create(CGRectMake(0, 0, 160, 120));
    window->addSubview(v);
    mapViews.push_back(v);
    return v;
  }
  // The gradient is left at its default; the check test passes heat maps built here without
  // setting one, so that default is not null.
  static std::shared_ptr<ZMKHeatMap> HeatMap(ZMKHeatMapNodes nodes, int radius = 20, double opacity = 0.6) {
    auto h = std::make_shared<ZMKHeatMap>();
    h->setMRadius(radius);
    h->setMOpacity(opacity);
    h->setMData(std::make_shared<ZMKHeatMapNodes>(std::move(nodes)));
    return h;
  }
  // The overlay's layer id doubles as the engine layer pointer, which Shown casts back to ask the
  // view's map control.
  static uint64_t LayerOf(const std::shared_ptr<ZMKMapView>& v) { return v->heatMapOverlay()->uHeatMaplayerID(); }
  static bool Shown(const std::shared_ptr<ZMKMapView>& v) {
    return Control(v->engineHost())->IsLayerShown(reinterpret_cast<CBaseLayer*>(LayerOf(v))) != 0;
  }
  // The tile of (kLat, kLon) at zoom 12.
  static void TileOfTiananmen(int* x, int* y) {
    // The Mercator position divided by the zoom-12 tile width gives the tile column and row; floor
    // rather than the int cast keeps negative values in the lower tile.
    const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({kLon, kLat});
    const double w = ZMHeatMapService::tileWidthForZoom(12);
    *x = int(std::floor(m.x / w));
    *y = int(std::floor(m.y / w));
  }
  // The layer's request, as the tile layer makes it. Frees a delivered buffer.
  static int Ask(uint64_t layer, int x, int y, int zoom) {
    // The layer id is passed as the callback's context pointer, so each request reaches the
    // overlay that owns that layer.
    CVBundle answer, request;
    request.SetInt(CVString(u"x"), x);
    request.SetInt(CVString(u"y"), y);
    request.SetInt(CVString(u"zoom"), zoom);
    int code = 89076;
    const int got = ZMHeatMapOverlay::heatMapDataCallback(answer, reinterpret_cast<void*>(layer), &code, request);
    // A nonzero answer means a tile was delivered, and each delivered tile must be 256 by 256.
    if (got) {
      EXPECT_EQ(answer.GetInt(CVString(u"image_width")), 256);
      EXPECT_EQ(answer.GetInt(CVString(u"image_height")), 256);
    }
    _zerva_vi::CVMem::Deallocate(reinterpret_cast<void*>(answer.GetHandle(CVString(u"image_data"))));
    return got;
  }
  // Runs the main loop until done returns true or 30 seconds pass; its result is what the tests
  // assert on.
  bool PumpMain(const std::function<bool()>& done) { return RunLoop::Main().RunUntil(done, std::chrono::seconds(30)); }
  // The serial queue is drained first so its jobs have posted their follow-ups; the main loop then
  // runs until no pending work remains.
  void Settle(const std::shared_ptr<ZMKMapView>& v) {
    v->heatMapOverlay()->heatMapService()->serilQueue().drain();
    while (RunLoop::Main().RunPending() > 0) {
    }
  }

  std::vector<std::shared_ptr<ZMKMapView>> mapViews;
  std::vector<std::string> log;
  SystemLog::Sink previousSink;
};

// Hiding the layer before the build finishes shows that the build's notice switches it back on.
TEST_F(HeatMapViewTest, TilesFlowThroughTheCallbackOnlyWhileAHeatMapIsShown) {
  auto view = NewMapView();
  ASSERT_NE(view->heatMapOverlay(), nullptr);
  const uint64_t layer = LayerOf(view);
  ASSERT_NE(layer, 0u);
  EXPECT_TRUE(Shown(view));
  int x, y;
  TileOfTiananmen(&x, &y);
  EXPECT_EQ(Ask(layer, x, y, 12), 0);  // no heat map yet

  view->addHeatMap(HeatMap({Node(kLat, kLon), Node(kLat, kLon + 0.001)}));
  auto service = view->heatMapOverlay()->heatMapService();
  view->heatMapOverlay()->show(false);
  EXPECT_FALSE(view->heatMapOverlay()->isShow());
  EXPECT_FALSE(Shown(view));
  // The build runs off the main loop, so the test pumps until the service reports success.
  ASSERT_TRUE(PumpMain([&] { return service->isDataBuildSuccess(); }));
  EXPECT_TRUE(Shown(view));  // the build's notice shows the layer again
  EXPECT_TRUE(view->heatMapOverlay()->isShow());

  EXPECT_EQ(Ask(layer, x, y, 12), 0);  // queued
  Settle(view);
  // After the queued job ran, the same request now delivers the tile.
  EXPECT_EQ(Ask(layer, x, y, 12), 1);
  // Delivered: asked again before cleaning, nothing and nothing queued.
  EXPECT_EQ(Ask(layer, x, y, 12), 0);
  // The repeated request queued no second job.
  EXPECT_EQ(service->serilQueue().pending(), 0u);

  // Engine message 999: the service forgets its tiles, so they are made again.
  view->onHeatMapNeedClean(view->engineHost().get());
  // The clean empties the service's record of processed tiles, so the next request queues the tile
  // again.
  EXPECT_TRUE(service->heatMapProcessKey()->empty());
  EXPECT_EQ(Ask(layer, x, y, 12), 0);
  Settle(view);
  EXPECT_EQ(Ask(layer, x, y, 12), 1);

  // Removing hides the layer and clears the build flag, so requests answer 0 and queue nothing.
  view->removeHeatMap();
  EXPECT_FALSE(Shown(view));
  EXPECT_FALSE(service->isDataBuildSuccess());
  EXPECT_EQ(Ask(layer, x, y, 12), 0);
  EXPECT_EQ(service->serilQueue().pending(), 0u);
  // A request without "zoom" asks for zoom 0 and never gets a tile.
  view->addHeatMap(HeatMap({Node(kLat, kLon)}));
  ASSERT_TRUE(PumpMain([&] { return service->isDataBuildSuccess(); }));
  // Even after the queue settles, a zoom-0 request delivers nothing.
  EXPECT_EQ(Ask(layer, x, y, 0), 0);
  Settle(view);
  EXPECT_EQ(Ask(layer, x, y, 0), 0);
}

TEST_F(HeatMapViewTest, EachLayerReachesItsOwnOverlayWhileEveryNoticeRefreshesAllViews) {
  auto a = NewMapView(), b = NewMapView();
  // Each view's overlay owns its own layer id, which is what lets the callback pick the overlay.
  ASSERT_NE(LayerOf(a), LayerOf(b));
  int x, y;
  TileOfTiananmen(&x, &y);
  a->addHeatMap(HeatMap({Node(kLat, kLon)}));
  auto sa = a->heatMapOverlay()->heatMapService(), sb = b->heatMapOverlay()->heatMapService();
  ASSERT_TRUE(PumpMain([&] { return sa->isDataBuildSuccess(); }));

  // B's layer asks B's overlay, which has no heat map: A's service is untouched.
  EXPECT_EQ(Ask(LayerOf(b), x, y, 12), 0);
  EXPECT_TRUE(sa->heatMapProcessKey()->empty());
  // A's layer queues A's job; its notice shows both hidden layers.
  a->heatMapOverlay()->show(false);
  b->heatMapOverlay()->show(false);
  EXPECT_EQ(Ask(LayerOf(a), x, y, 12), 0);
  // A's one request left exactly one processed key in A's service.
  EXPECT_EQ(sa->heatMapProcessKey()->size(), 1u);
  Settle(a);
  EXPECT_TRUE(Shown(a));
  EXPECT_TRUE(Shown(b));
  EXPECT_EQ(Ask(LayerOf(b), x, y, 12), 0);
  EXPECT_EQ(Ask(LayerOf(a), x, y, 12), 1);
  // B's service never built a tile cache, since only A's requests reached a heat map.
  EXPECT_EQ(sb->heatMapTileCache(), nullptr);

  // A view that goes takes its overlay out of the registry; the other answers on.
  const uint64_t gone = LayerOf(b);
  // Both the fixture's and the test's references are dropped, so the view and its overlay can go.
  mapViews.pop_back();
  b.reset();
  EXPECT_EQ(Ask(gone, x, y, 12), 0);
}

TEST_F(HeatMapViewTest, TheCheckRefusesBadHeatMapsWithTheirMessage) {
  auto view = NewMapView();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One row per heat map to check: radius, opacity, whether a gradient and data are set, and the
  // single log line expected.
  const struct {
    int radius;
    double opacity;
    bool gradient, data;
    const char* message;  // null: passes
  } cases[] = {
      {10, 0.6, true, true, nullptr},
      {50, 0.6, true, true, nullptr},
      {9, 0.6, true, true, "mRadius should be in[10,50]"},
      {51, 0.6, true, true, "mRadius should be in[10,50]"},
      {20, 0.6, false, true, "mGradient should not be nil"},
      {20, 0, true, true, nullptr},
      {20, 1, true, true, nullptr},
      {20, -0.1, true, true, "mOpacity should be in[0,1]"},
      {20, 1.01, true, true, "mOpacity should be in[0,1]"},
      {20, nan, true, true, "mOpacity should be in[0,1]"},
      {20, 0.6, true, false, "mData should not be nil"},
  };
  for (const auto& c : cases) {
    // With data false the nodes vector is empty, and the check refuses it with the same message as
    // missing data.
    auto h = HeatMap(c.data ? ZMKHeatMapNodes{Node(kLat, kLon)} : ZMKHeatMapNodes{}, c.radius, c.opacity);
    if (!c.gradient) h->setMGradient(nullptr);
    log.clear();
    // Radius bounds 10 and 50 pass while 9 and 51 fail; opacity 0 and 1 pass while -0.1, 1.01 and
    // NaN fail.
    EXPECT_EQ(view->checkInputValid(h), c.message == nullptr) << c.radius << " " << c.opacity;
    // A failing heat map logs exactly one line, its first broken rule, and a passing one logs
    // none.
    EXPECT_EQ(log, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
  log.clear();
  EXPECT_FALSE(view->checkInputValid(nullptr));
  // A null heat map is refused with the radius message, the first rule checked.
  EXPECT_EQ(log, std::vector<std::string>{"mRadius should be in[10,50]"});
}

TEST_F(HeatMapViewTest, TheCheckDropsBadNodesAndHandsOverMapUnits) {
  auto view = NewMapView();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Latitude 54.562495 is kept while latitude 60 is dropped; intensity 2 is kept.
  auto kept = Node(39.9, 116.4, 2), edge = Node(54.562495, 116.4, 1);
  // Intensities 0.5, 0.5, NaN, +inf and -inf give the five intensity log lines; latitude 60 and a
  // NaN latitude are dropped without a line.
  auto h = HeatMap({Node(39.9, 116.4, 0.5), Node(39.9, 116.4, 0.5), kept, Node(60, 116.4, 3), edge,
                    Node(39.9, 116.4, nan), Node(39.9, 116.4, inf), Node(39.9, 116.4, -inf), Node(nan, 116.4, 1)});
  auto service = view->heatMapOverlay()->heatMapService();
  ASSERT_TRUE(view->checkInputValid(h));
  EXPECT_EQ(log, std::vector<std::string>(5, "intensity should >= 1"));
  // The caller's node list is rewritten in place to the kept nodes, in their order.
  EXPECT_EQ(*h->mData(), (ZMKHeatMapNodes{kept, edge}));

  // The service gets a separate heat map that shares the caller's gradient and radius and holds
  // new nodes whose longitude and latitude fields carry Mercator x and y.
  const auto& given = service->heatMapDataInfo();
  ASSERT_NE(given, nullptr);
  EXPECT_NE(given, h);
  EXPECT_EQ(given->mGradient(), h->mGradient());  // the caller's gradient itself
  EXPECT_EQ(given->mRadius(), 20);
  ASSERT_EQ(given->mData()->size(), 2u);
  const _zerva_vi::_VDPoint m = _zerva_vi::LLToMercator({116.4, 39.9});
  EXPECT_DOUBLE_EQ((*given->mData())[0]->pt().longitude, m.x);
  EXPECT_DOUBLE_EQ((*given->mData())[0]->pt().latitude, m.y);
  EXPECT_EQ((*given->mData())[0]->intensity(), 2);
  EXPECT_NE((*given->mData())[0], kept);

  // Every node dropped still passes, with no nodes for the service.
  log.clear();
  // Latitude 60 and longitude 150 are both dropped without a log line, yet the check still passes.
  ASSERT_TRUE(view->checkInputValid(HeatMap({Node(60, 116.4), Node(39.9, 150)})));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(service->heatMapDataInfo()->mData()->empty());
}

}  // namespace
