// Time to generate the imagery, heat-map and traffic data of the local map
// service: everything the data tool writes, the offline traffic file of
// Beijing alone, and one answer of each kind for 30 tiles at Tiananmen.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/mapdata/live/Generate.h"
#include "tools/mapdata/live/HeatTiles.h"
#include "tools/mapdata/live/SatelliteTiles.h"
#include "tools/mapdata/live/TrafficTiles.h"

namespace {

using namespace mapdata;
using namespace mapdata::live;

// Built once on first call and never freed, so every benchmark shares one loaded dataset. A failed
// Load only prints its message, and the dataset is returned all the same.
const Dataset& Data() {
  static const Dataset* data = [] {
    auto* d = new Dataset;
    std::string error;
    if (!d->Load(ZERVA_BEIJING_DATA_DIR, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return d;
  }();
  return *data;
}

// 30 tiles (6 x 5) around Tiananmen at the given tile size.
std::vector<std::pair<int, int>> Around(int64_t size) {
  // The centre is the point of record "P0001". Its coordinates, divided by the tile size with
  // FloorDiv, give the centre tile.
  const MapPoint p = Data().find("P0001")->point;
  std::vector<std::pair<int, int>> keys;
  // dy runs over -2..2 (5 rows) and dx over -3..2 (6 columns), giving 30 keys. The centre tile
  // sits in the fourth column: three columns lie to its left and two to its right.
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -3; dx <= 2; ++dx) {
      keys.emplace_back(int(FloorDiv(int64_t(p.x), size)) + dx, int(FloorDiv(int64_t(p.y), size)) + dy);
    }
  }
  return keys;
}

void BM_GenerateAll(benchmark::State& state) {
  // Every iteration writes into this one temp directory, overwriting the previous run's files. The
  // directory is removed only after the loop ends.
  const std::string dir = (std::filesystem::temp_directory_path() / "zerva-live-bench").string();
  for (auto _ : state) {
    GenerateStats stats;
    std::string error;
    // The Arg(12) value is passed through as the third argument. A failure marks the benchmark
    // skipped, but the counters below are still set.
    if (!GenerateLiveData(Data(), dir, int(state.range(0)), &stats, &error)) state.SkipWithError(error.c_str());
    // The counters are overwritten on each pass, so the report shows the stats of the last
    // iteration.
    state.counters["files"] = double(stats.files);
    state.counters["MB"] = double(stats.bytes) / 1e6;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
// Fixed at three iterations, because each one writes the full data set to disk.
BENCHMARK(BM_GenerateAll)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OfflineTraffic131(benchmark::State& state) {
  TrafficModel m(Data());
  for (auto _ : state) benchmark::DoNotOptimize(m.OfflineFile(131));
}
BENCHMARK(BM_OfflineTraffic131)->Unit(benchmark::kMillisecond);

void BM_Satellite30(benchmark::State& state) {
  SatelliteRenderer r(Data());
  // The keys are cut with the renderer's own level-16 tile size, so they index the same grid that
  // Tile(16, ...) draws.
  const auto keys = Around(SatelliteTileSize(16));
  for (auto _ : state) {
    std::vector<std::string> blocks;
    for (const auto& k : keys) blocks.push_back(r.Tile(16, k.first, k.second, true));
    benchmark::DoNotOptimize(BuildSatellitePackage(blocks));
  }
}
BENCHMARK(BM_Satellite30)->Unit(benchmark::kMillisecond);

void BM_Heat30(benchmark::State& state) {
  HeatRenderer r(Data());
  const auto keys = Around(HeatTileSize(16));
  for (auto _ : state) {
    std::vector<std::string> blocks;
    // The blocks are rebuilt in every iteration, so packaging time includes rendering all 30
    // tiles.
    for (const auto& k : keys) blocks.push_back(r.Tile(16, k.first, k.second, 0));
    benchmark::DoNotOptimize(BuildHeatPackage(1, 300, blocks));
  }
}
BENCHMARK(BM_Heat30)->Unit(benchmark::kMillisecond);

void BM_Traffic30(benchmark::State& state) {
  TrafficModel m(Data());
  std::vector<TrafficKey> keys;
  // Traffic keys use a fixed 8192 tile size and level 17. The time argument below is a constant,
  // so every iteration asks for the same package.
  for (const auto& k : Around(8192)) keys.push_back({k.first, k.second, 17, 0, 0});
  for (auto _ : state) benchmark::DoNotOptimize(m.Package(keys, 1767571200));
}
BENCHMARK(BM_Traffic30)->Unit(benchmark::kMillisecond);

}  // namespace
