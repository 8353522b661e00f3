// The heat-map tile service: its arithmetic (kernel, buckets, grid,
// colouring, bytes) and its tile cycle on the serial queue, including
// rebuilds and clears while jobs and the index fill are under way.
#include "sdk/heatmap/ZMHeatMapService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/sdk/heatmap/HeatMapTestSupport.h"

namespace {

using heatmap_test::Bound;
using heatmap_test::Node;

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

TEST(HeatMapServiceMathTest, KernelIsAGaussianOfTheRadius) {
  const std::vector<double> k = ZMHeatMapService::generateNewKernelWithRadius(12, 4);
  ASSERT_EQ(k.size(), 25u);
  EXPECT_DOUBLE_EQ(k[12], 1.0);
  EXPECT_DOUBLE_EQ(k[0], 0.011108996538242306);
  EXPECT_DOUBLE_EQ(k[24], 0.011108996538242306);
}

// A node just inside the first bucket shares it with the node at the
// south-west corner; one just beyond has a bucket of its own.
TEST(HeatMapServiceMathTest, BucketCountsFollowTheScreenOfEachZoom) {
  const struct {
    int dim;
    int buckets;
  } cases[] = {{5120, 213}, {10240, 426}, {20480, 853}, {40960, 1706}, {81920, 3413}, {163840, 6826}};
  const double span = 1e6;
  for (const auto& c : cases) {
    const double bucket = span / c.buckets;
    ZMKHeatMapNodes inside{Node(0, 0), Node(0, bucket * 0.999), Node(span, span)};
    ZMKHeatMapNodes beyond{Node(0, 0), Node(0, bucket * 1.001), Node(span, span)};
    EXPECT_EQ(ZMHeatMapService::getMaxValue(inside, ZMHeatMapService::getBounds(&inside), 12, c.dim), 2) << c.dim;
    EXPECT_EQ(ZMHeatMapService::getMaxValue(beyond, ZMHeatMapService::getBounds(&beyond), 12, c.dim), 1) << c.dim;
  }
}

TEST(HeatMapServiceMathTest, MaximaOfOnePositionAreTheSumOfItsIntensities) {
  ZMKHeatMapNodes nodes{Node(4825907, 12958162, 1), Node(4825907, 12958162, 2), Node(4825907, 12958162, 3)};
  const ZMHeatMapBound b = ZMHeatMapService::getBounds(&nodes);
  EXPECT_EQ(b.northEast.latitude, b.southWest.latitude);
  const std::vector<double> maxima = ZMHeatMapService::getMaxIntensities(nodes, b, 12);
  ASSERT_EQ(maxima.size(), 19u);
  for (double m : maxima) EXPECT_EQ(m, 6);
  EXPECT_EQ(ZMHeatMapService::getMaxValue({}, b, 12, 5120), 0);
}

TEST(HeatMapServiceMathTest, PointsOnThePaddedEdgesLandInTheOuterColumns) {
  // Radius 12: a 280 x 280 grid of cells 1 unit wide, west edge 0, north 280.
  ZMKHeatMapNodes points{Node(100, 0), Node(100, 280), Node(280, 50), Node(0, 50)};
  const std::vector<double> grid = ZMHeatMapService::buildGrid(points, 0, 280, 1, 12);
  ASSERT_EQ(grid.size(), 280u * 280u);
  EXPECT_EQ(grid[0 * 280 + 180], 1);    // west edge: column 0
  EXPECT_EQ(grid[279 * 280 + 180], 1);  // east edge: column 279
  EXPECT_EQ(grid[50 * 280 + 0], 1);     // north edge: row 0
  EXPECT_EQ(grid[50 * 280 + 279], 1);   // south edge: row 279
}

TEST(HeatMapServiceMathTest, ConvolvedValuesPickTheirColorEntry) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double value, max;
    int entry;
  } cases[] = {
      {1, 1, 999},  {0.5, 1, 499},   {2, 1, 999},    {0, 1, 0},       {-1, 1, 0}, {nan, 1, 0},
      {inf, 1, 999}, {1, 0, 999},    {1, -2, 999},   {0, 0, 0},       {1, inf, 0}, {1, nan, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZMHeatMapService::colorIndex(c.value, c.max), c.entry) << c.value << " / " << c.max;
}

TEST(HeatMapServiceMathTest, TilesBecomePremultipliedBytes) {
  auto map = std::make_shared<ZMColorMap>();
  (*map)[0] = {1, 0, 0, 0.6f};
  (*map)[1] = {0.5f, 1, 0.25f, 1};
  (*map)[2] = {2, -1, 0, 1.5f};  // out of range: held to a byte
  ZMTile tile(3, 1, {&(*map)[0], &(*map)[1], &(*map)[2]}, map);
  CVBundle answer;
  ASSERT_TRUE(tile.toBundle(&answer));
  EXPECT_EQ(answer.GetInt(CVString(u"image_width")), 3);
  EXPECT_EQ(answer.GetInt(CVString(u"image_height")), 1);
  auto* px = reinterpret_cast<uint8_t*>(answer.GetHandle(CVString(u"image_data")));
  ASSERT_NE(px, nullptr);
  const std::vector<int> bytes(px, px + 12);
  EXPECT_EQ(bytes, (std::vector<int>{153, 0, 0, 153, 127, 255, 63, 255, 255, 0, 0, 255}));
  _zerva_vi::CVMem::Deallocate(px);

  CVBundle untouched;
  EXPECT_FALSE(ZMTile(0, 0, {}).toBundle(&untouched));
  EXPECT_FALSE(untouched.ContainsKey(CVString(u"image_width")));
}

TEST(HeatMapServiceMathTest, LockedDictionaryIgnoresEmptyKeysAndNullTiles) {
  ZMDictionary d;
  auto tile = std::make_shared<ZMTile>(1, 1, std::vector<const ZMColorEntry*>{nullptr});
  d.setObject(tile, "");
  d.setObject(nullptr, "a");
  EXPECT_EQ(d.count(), 0u);
  d.setObject(tile, "a");
  EXPECT_EQ(d.objectForKey(""), nullptr);
  EXPECT_EQ(d.objectForKey("a"), tile);
  EXPECT_EQ(d.allKeys(), std::vector<std::string>{"a"});
  EXPECT_TRUE(d.removeObjectForKey("a"));
  EXPECT_FALSE(d.removeObjectForKey("a"));
}

// ---- the tile cycle ----

// Holds the serial queue until released, so that requests meet a job that
// has not ended.
class QueueGate {
 public:
  explicit QueueGate(DispatchQueue& q) {
    // The task owns what it waits on: it may still be waking when the gate goes.
    q.async([s = state_] {
      std::unique_lock<std::mutex> lock(s->m);
      s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->open; });
    });
  }
  ~QueueGate() { open(); }
  void open() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->open = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class HeatMapServiceTest : public ::testing::Test {
 protected:
  // At zoom 18 a tile is 256 units wide: tile (x, y) starts at (256x, 256y).
  static constexpr int kX = 50617, kY = 18851, kZoom = 18;

  void SetUp() override {
    RunLoop::Main().DiscardAll();
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->addObserver(
        this, [this](const Notification& n) {
          const auto* s = std::any_cast<ZMHeatMapService*>(&n.object);
          if (s && *s == service.get()) ++notices;
        },
        ZMKNotificationHeatMapUpdate);
  }
  void TearDown() override {
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this);
    if (service) service->serilQueue().drain();
    service.reset();
    DispatchQueue::global().drain();
    RunLoop::Main().RunPending();
    RunLoop::Main().DiscardAll();
  }
  // A heat map of the nodes with radius 12, built and ready.
  void Build(ZMKHeatMapNodes nodes, bool wait = true) {
    auto h = std::make_shared<ZMKHeatMap>();
    h->setMData(std::make_shared<ZMKHeatMapNodes>(std::move(nodes)));
    service->setHeatMapDataInfo(h);
    service->initHeatMapData();
    if (wait) {
      ASSERT_TRUE(Pump([&] { return service->isDataBuildSuccess(); }));
    }
  }
  bool Pump(const std::function<bool()>& done) {
    return RunLoop::Main().RunUntil(done, std::chrono::seconds(30));
  }
  // Every job ended and its completion ran.
  void Settle() {
    service->serilQueue().drain();
    while (RunLoop::Main().RunPending() > 0) {
    }
  }
  static double CentreX() { return kX * 256.0 + 128; }
  static double CentreY() { return kY * 256.0 + 128; }

  std::shared_ptr<ZMHeatMapService> service = ZMHeatMapService::create();
  int notices = 0;
};

TEST_F(HeatMapServiceTest, ATileIsMadeOnceCollectedOnceAndMadeAgainAfterCleaning) {
  Build({Node(CentreY(), CentreX())});
  EXPECT_EQ(notices, 1);  // the build
  EXPECT_EQ(service->maxIntensities(), std::vector<double>(19, 1.0));
  {
    QueueGate gate(service->serilQueue());
    EXPECT_EQ(service->getTileWithX(kX, kY, kZoom), nullptr);
    EXPECT_EQ(service->getTileWithX(kX, kY, kZoom), nullptr);
    EXPECT_EQ(service->serilQueue().pending(), 2u);  // the gate and one job
    EXPECT_EQ(service->heatMapProcessKey()->at("50617#18851#18"), 0);
  }
  Settle();
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(service->heatMapProcessKey()->at("50617#18851#18"), 1);

  std::shared_ptr<ZMTile> tile = service->getTileWithX(kX, kY, kZoom);
  ASSERT_NE(tile, nullptr);
  ASSERT_EQ(tile->colorData().size(), 65536u);
  // The node's own pixel takes the hottest entry; 12 pixels off in each
  // direction the colour is the same; far away the clear entry.
  auto at = [&](int row, int col) { return *tile->colorData()[row * 256 + col]; };
  EXPECT_NEAR(at(128, 128)[0], 0.9983f, 1e-4);
  EXPECT_NEAR(at(128, 128)[3], 0.6f, 1e-4);
  EXPECT_EQ(at(128, 116), at(128, 140));
  EXPECT_EQ(at(116, 128), at(140, 128));
  EXPECT_EQ(at(116, 128), at(128, 116));
  EXPECT_GT(at(128, 116)[3], 0);
  EXPECT_EQ(at(0, 0), (ZMColorEntry{0, 0, 0, 0}));

  // Collected: gone, and not made again until cleaning.
  EXPECT_TRUE(service->removeTileWithX(kX, kY, kZoom));
  EXPECT_FALSE(service->removeTileWithX(kX, kY, kZoom));
  EXPECT_EQ(service->getTileWithX(kX, kY, kZoom), nullptr);
  EXPECT_EQ(service->serilQueue().pending(), 0u);
  service->heatMapNeedClean();
  EXPECT_EQ(service->getTileWithX(kX, kY, kZoom), nullptr);
  Settle();
  EXPECT_NE(service->getTileWithX(kX, kY, kZoom), nullptr);
}

TEST_F(HeatMapServiceTest, APointJustWestOfATileStillWarmsItsWesternColumns) {
  Build({Node(CentreY(), kX * 256.0 - 11)});
  service->getTileWithX(kX, kY, kZoom);
  Settle();
  std::shared_ptr<ZMTile> tile = service->getTileWithX(kX, kY, kZoom);
  ASSERT_NE(tile, nullptr);
  EXPECT_GT((*tile->colorData()[128 * 256 + 0])[3], 0);
  EXPECT_GT((*tile->colorData()[128 * 256 + 1])[3], 0);
  EXPECT_EQ((*tile->colorData()[128 * 256 + 2])[3], 0);
}

TEST_F(HeatMapServiceTest, RequestsThatCanGiveNoTileAreAnsweredOnceAndStillAnnounced) {
  Build({Node(CentreY(), CentreX())});
  const int before = notices;
  const struct {
    int x, y, zoom;
  } cases[] = {{kX, kY, 2}, {kX, kY, 20}, {-1, kY, kZoom}, {kX + 5, kY, kZoom}};
  for (const auto& c : cases) EXPECT_EQ(service->getTileWithX(c.x, c.y, c.zoom), nullptr);
  Settle();
  EXPECT_EQ(notices, before + 4);
  for (const auto& c : cases) EXPECT_EQ(service->getTileWithX(c.x, c.y, c.zoom), nullptr);
  EXPECT_EQ(service->serilQueue().pending(), 0u);
}

TEST_F(HeatMapServiceTest, AHeatMapWithoutNodesNeverBecomesReady) {
  std::vector<std::string> log;
  SystemLog::Sink previous = SystemLog::SetSink([&](const std::string& l) { log.push_back(l); });
  Build({}, false);
  SystemLog::SetSink(previous);
  EXPECT_EQ(log, std::vector<std::string>{"_quadtreeBounds==nil"});
  DispatchQueue::global().drain();
  RunLoop::Main().RunPending();
  EXPECT_FALSE(service->isDataBuildSuccess());
  EXPECT_EQ(notices, 0);
}

// A job of the old build that ends after a rebuild leaves its tile in the
// old build: the new one neither hands it out nor counts its key as done.
TEST_F(HeatMapServiceTest, ARebuildAmidAJobAndTheIndexFillNeverHandsOutAnOldTile) {
  Build({Node(CentreY(), CentreX())});
  {
    QueueGate gate(service->serilQueue());
    service->getTileWithX(kX, kY, kZoom);
    // The new heat map lies far east: nothing for this tile.
    Build({Node(CentreY(), CentreX() + 100000)}, false);
    EXPECT_FALSE(service->isDataBuildSuccess());
    EXPECT_EQ(service->getTileWithX(kX, kY, kZoom), nullptr);  // the new build's own job
  }
  Settle();
  ASSERT_TRUE(Pump([&] { return service->isDataBuildSuccess(); }));
  Settle();
  EXPECT_EQ(service->getTileWithX(kX, kY, kZoom), nullptr);
  EXPECT_EQ(service->heatMapTileCache()->count(), 0u);
  EXPECT_EQ(service->heatMapProcessKey()->size(), 1u);
}

TEST_F(HeatMapServiceTest, ClearingAmidJobsLeavesNoTileAndNothingFreedInUse) {
  Build({Node(CentreY(), CentreX())});
  {
    QueueGate gate(service->serilQueue());
    for (int i = 0; i < 5; ++i) service->getTileWithX(kX + i, kY, kZoom);
    service->clearHeatMapData();
  }
  Settle();
  EXPECT_FALSE(service->isDataBuildSuccess());
  EXPECT_EQ(service->getTileWithX(kX, kY, kZoom), nullptr);
  EXPECT_EQ(service->heatMapDataInfo(), nullptr);

  // A build whose fill is still running when the service goes.
  Build({Node(CentreY(), CentreX())}, false);
  service->getTileWithX(kX, kY, kZoom);
  service.reset();
  DispatchQueue::global().drain();
  RunLoop::Main().RunPending();
}

}  // namespace
