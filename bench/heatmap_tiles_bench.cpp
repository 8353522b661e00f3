// The app's heat-map tiles: one tile of radius 12 over 1k and 10k points
// (index query, grid, convolution, colouring), a data build of 100k nodes,
// quad-tree queries set against a linear scan of the same points, the index
// of points all at one place against spread ones, and the map view's check
// of a heat map whose nodes it all drops against one whose nodes it keeps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/heatmap/ZMHeatMapOverlay.h"
#include "sdk/heatmap/ZMHeatMapService.h"
#include "sdk/map/ZMKMapView.h"

namespace {

constexpr double kBaseX = 12958162, kBaseY = 4825907;

// n nodes spread over a square of side `spread` map units around Beijing.
std::shared_ptr<ZMKHeatMapNodes> Nodes(size_t n, double spread) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-spread / 2, spread / 2);
  auto nodes = std::make_shared<ZMKHeatMapNodes>();
  for (size_t i = 0; i < n; ++i) {
    auto node = std::make_shared<ZMKHeatMapNode>();
    node->setPt({kBaseY + d(rng), kBaseX + d(rng)});
    nodes->push_back(std::move(node));
  }
  return nodes;
}

std::shared_ptr<ZMPointQuadTree> Index(const ZMKHeatMapNodes& nodes) {
  auto tree = std::make_shared<ZMPointQuadTree>();
  tree->setBound(ZMHeatMapService::getBounds(&nodes));
  for (const auto& n : nodes) tree->insert(n);
  return tree;
}

// One zoom-14 tile (1024 units) amid points spread over 4 x 4 tiles.
void BM_OneTile(benchmark::State& state) {
  const auto nodes = Nodes(size_t(state.range(0)), 4096);
  const auto tree = Index(*nodes);
  const int r = 12, zoom = 14, w = ZMHeatMapService::tileWidthForZoom(zoom);
  const std::vector<double> kernel = ZMHeatMapService::generateNewKernelWithRadius(r, r / 3.0);
  const std::vector<double> maxima = ZMHeatMapService::getMaxIntensities(*nodes, tree->bound(), r);
  auto colorMap = std::make_shared<ZMColorMap>();
  ZMKGradient().generateColorMap(0.6, colorMap.get());
  const int x = int(kBaseX / w), y = int(kBaseY / w);
  const double pad = w * r / 256.0;
  ZMHeatMapBound tile;
  tile.southWest = {y * double(w) - pad, x * double(w) - pad};
  tile.northEast = {(y + 1.0) * w + pad, (x + 1.0) * w + pad};
  const double cell = (w + 2 * pad) / (2 * r + 256);
  for (auto _ : state) {
    auto points = tree->pointsInBound(tile);
    auto grid = ZMHeatMapService::buildGrid(*points, tile.southWest.longitude, tile.northEast.latitude, cell, r);
    auto result = ZMHeatMapService::convolve(grid, kernel);
    benchmark::DoNotOptimize(ZMHeatMapService::colorize(result, colorMap, maxima[zoom - 1]));
  }
}
BENCHMARK(BM_OneTile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// initHeatMapData of 100k nodes until the index is filled and announced.
void BM_Build100k(benchmark::State& state) {
  auto h = std::make_shared<ZMKHeatMap>();
  h->setMData(Nodes(100000, 200000));
  auto service = ZMHeatMapService::create();
  service->setHeatMapDataInfo(h);
  for (auto _ : state) {
    service->initHeatMapData();
    if (!RunLoop::Main().RunUntil([&] { return service->isDataBuildSuccess(); }, std::chrono::seconds(60)))
      return state.SkipWithError("the build did not end");
  }
}
BENCHMARK(BM_Build100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The maxima alone: the build's part on the main thread.
void BM_Maxima100k(benchmark::State& state) {
  const auto nodes = Nodes(100000, 200000);
  const ZMHeatMapBound b = ZMHeatMapService::getBounds(nodes.get());
  for (auto _ : state) benchmark::DoNotOptimize(ZMHeatMapService::getMaxIntensities(*nodes, b, 12));
}
BENCHMARK(BM_Maxima100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 tile-sized queries over 100k points: the index, then every point tested.
ZMHeatMapBound Query(int i) {
  ZMHeatMapBound q;
  const double x = kBaseX - 90000 + (i % 10) * 18000, y = kBaseY - 90000 + (i / 10) * 18000;
  q.southWest = {y, x};
  q.northEast = {y + 1100, x + 1100};
  return q;
}
void BM_QuadTreeQueries(benchmark::State& state) {
  const auto nodes = Nodes(100000, 200000);
  const auto tree = Index(*nodes);
  for (auto _ : state)
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(tree->pointsInBound(Query(i)));
}
void BM_LinearScanQueries(benchmark::State& state) {
  const auto nodes = Nodes(100000, 200000);
  for (auto _ : state)
    for (int i = 0; i < 100; ++i) {
      const ZMHeatMapBound q = Query(i);
      ZMKHeatMapNodes found;
      for (const auto& n : *nodes)
        if (ZMPointQuadTree::contains(q, n->pt())) found.push_back(n);
      benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_QuadTreeQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearScanQueries)->Unit(benchmark::kMillisecond);

// The index of n points: all at one place, or spread over 200 km.
void IndexOf(benchmark::State& state, double spread) {
  const auto nodes = Nodes(size_t(state.range(0)), spread);
  for (auto _ : state) benchmark::DoNotOptimize(Index(*nodes));
}
void BM_IndexEqual(benchmark::State& state) { IndexOf(state, 0); }
void BM_IndexSpread(benchmark::State& state) { IndexOf(state, 200000); }
BENCHMARK(BM_IndexEqual)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSpread)->Arg(200000)->Unit(benchmark::kMillisecond);

// The map view's check of n nodes (degrees): all outside the heat-map area,
// or all inside.
void CheckOf(benchmark::State& state, double latitude) {
  static mapbench::MapViewEnv env(mapbench::WithMapBundle());
  static const bool quiet = (SystemLog::SetSink([](const std::string&) {}), true);
  (void)quiet;
  auto view = ZMKMapView::create(CGRectMake(0, 0, 375, 667));
  ZMKHeatMapNodes nodes;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto n = std::make_shared<ZMKHeatMapNode>();
    n->setPt({latitude, 116.4 + i * 1e-6});
    n->setIntensity(2);
    nodes.push_back(std::move(n));
  }
  auto h = std::make_shared<ZMKHeatMap>();
  h->setMRadius(20);
  for (auto _ : state) {
    state.PauseTiming();
    h->setMData(std::make_shared<ZMKHeatMapNodes>(nodes));
    state.ResumeTiming();
    benchmark::DoNotOptimize(view->checkInputValid(h));
  }
  if (view->heatMapOverlay()) view->heatMapOverlay()->heatMapService()->serilQueue().drain();
}
void BM_CheckRejected(benchmark::State& state) { CheckOf(state, 60); }
void BM_CheckKept(benchmark::State& state) { CheckOf(state, 39.9); }
BENCHMARK(BM_CheckRejected)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckKept)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_OneTile/10000", "BM_OneTile/1000", "a tile over 10k points / over 1k"},
       {"BM_Build100k/real_time", "BM_Maxima100k/real_time", "100k-node build / its maxima alone"},
       {"BM_QuadTreeQueries", "BM_LinearScanQueries", "quad-tree queries / linear scans"},
       {"BM_IndexEqual/200000", "BM_IndexSpread/200000", "index of 200k equal points / of spread ones"},
       {"BM_CheckRejected/100000", "BM_CheckKept/100000", "check dropping 100k nodes / keeping them"}});
}
