// The base-map layer's data pass: a pass after a 100-pixel pan whose tiles
// are all cached (reuse only), and a first pass that builds one dense tile,
// measured against reading and building that tile without the layer.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/layers/GridLayer.h"
#include "platform/foundation/Clock.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"

namespace {

using namespace _zerva_framework;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

// One layer over a scripted engine that gives the tiles of any view.
struct Bench {
  ManualClock clock;
  ScopedClock useClock{clock};
  grid_test::TableStyle style;
  FakeMapOwner owner;
  FakeDataEngine* engine = new FakeDataEngine();
  CGridLayer* layer = _zerva_vi::VNew<CGridLayer>();

  Bench() {
    engine->AddRef();
    layer->AddRef();
    engine->viewIds = [](uint32_t type, int level, const _zerva_vi::CVRect& b) {
      return FakeDataEngine::Grid(type, level, b);
    };
    layer->SetDataEngine(engine);
    layer->SetStyleEngine(&style);
    layer->SetUpdateType(kUpdateBoundChanged | kUpdateBoundSettled, 500);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    layer->SetUpdateCode(kUpdateForced);
  }
  ~Bench() {
    layer->Release();
    engine->Release();
  }
  int Pass(CMapStatus status) { return layer->Update(status); }
  void Take() {
    int wait = 0;
    CMapStatus s;
    layer->DataControl().GetDrawData(s, &wait);
  }
};

// A 640 x 960 pixel view at level 15 (8 map units a pixel), left-bottom at x, y.
CMapStatus View(int x, int y) {
  CMapStatus s;
  s.fLevel = 15;
  const int w = 640 * 8, h = 960 * 8;
  s.ptCenter.x = x + w / 2.0;
  s.ptCenter.y = y + h / 2.0;
  s.mapRound.lb = {x, y};
  s.mapRound.lt = {x, y + h};
  s.mapRound.rt = {x + w, y + h};
  s.mapRound.rb = {x + w, y};
  return s;
}

void BM_PassAfterPanAllCached(benchmark::State& state) {
  Bench b;
  b.engine->anyTile = FakeDataEngine::TileData{};
  b.engine->anyTile->layerKinds = {4, 7, 8, 9};
  const int pan = 100 * 8;
  // Centred on a tile corner, so the view spans four tiles; both views
  // complete first, so every measured pass only reuses.
  const int x0 = 8192 - 320 * 8, y0 = 8192 - 480 * 8;
  for (int x : {x0, x0 + pan})
    for (int i = 0; i < 40; ++i) {
      b.Pass(View(x, y0));
      b.Take();
    }
  int x = x0;
  for (auto _ : state) {
    x = x == x0 ? x0 + pan : x0;
    benchmark::DoNotOptimize(b.Pass(View(x, y0)));
    b.Take();
  }
  state.counters["tiles"] = b.layer->GetCurrentData()->m_tiles.GetSize();
  state.counters["tiles fetched"] = static_cast<double>(b.engine->fetched.size());
}
BENCHMARK(BM_PassAfterPanAllCached)->Unit(benchmark::kMicrosecond);

void BM_FirstPassOneDenseTile(benchmark::State& state) {
  Bench b;
  FakeDataEngine::TileData dense;
  dense.layerKinds.clear();
  zerva_mapdata::TileBlockWriter writer = grid_test::DenseTileWriter(b.style);
  std::string error;
  writer.Build(&dense.block, &error);
  b.engine->anyTile = dense;
  // A view inside one level-15 tile.
  CMapStatus tile = View(8192 + 1, 8192 + 1);
  tile.mapRound.rt = {2 * 8192 - 1, 2 * 8192 - 1};
  tile.mapRound.lt.y = tile.mapRound.rt.y;
  tile.mapRound.rb.x = tile.mapRound.rt.x;
  for (auto _ : state) {
    b.layer->ClearData();
    benchmark::DoNotOptimize(b.Pass(tile));
    b.Take();
  }
  state.counters["draw objects"] = b.layer->GetCurrentData()->m_drawObjCount;
}
BENCHMARK(BM_FirstPassOneDenseTile)->Unit(benchmark::kMillisecond);

// The floor of the pass above: the same block read into an entity and its
// shape layers built by the same builders, without the layer around them.
void BM_DenseTileReadAndBuild(benchmark::State& state) {
  Bench b;
  std::vector<uint8_t> block;
  std::string error;
  grid_test::DenseTileWriter(b.style).Build(&block, &error);
  const CZVDBID id = FakeDataEngine::TileId(kZVDataVector, 15, 1, 1);
  for (auto _ : state) {
    CZVDBEntiy entity;
    entity.Read(block.data(), static_cast<unsigned>(block.size()), kZVDBRecordVersion);
    _zerva_vi::CVArray<CZVDBGeoLayer*> layers;
    entity.GetShapeLayers(layers);
    for (int j = 0; j < layers.GetSize(); ++j) {
      GridDrawObj obj;
      obj.m_owner = b.layer;
      switch (layers[j]->GetKind()) {
        case kGeoArc:
          obj.BuildLines(layers[j], 15, 0);
          obj.BuildRoads(id, layers[j], 15, 0);
          break;
        case kGeoRegion:
          obj.BuildRegions(layers[j], 15, 0);
          break;
        case kGeoRegion3D:
          obj.BuildBuildings(layers[j], 15, 0);
          break;
        case kGeoImage:
          obj.BuildImages(id, layers[j]);
          break;
        default:
          break;
      }
      benchmark::DoNotOptimize(obj.m_roadVertices.GetData());
    }
  }
}
BENCHMARK(BM_DenseTileReadAndBuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(
      argc, argv, {{"BM_FirstPassOneDenseTile", "BM_DenseTileReadAndBuild", "the tile read and built alone"}});
}
