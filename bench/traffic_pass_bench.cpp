// The traffic line layer's due pass: 40 traffic tiles of 2000 arcs each
// fetched and rebuilt into road bands and published, measured against the
// floor of reading the same 40 blocks and building their roads without the
// layer around them.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/layers/TrafficLayer.h"
#include "platform/foundation/Clock.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"

namespace {

using namespace _zerva_framework;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

constexpr int kTiles = 40;
constexpr int kArcs = 2000;

// One traffic tile: 2000 six-point arcs spread over the three states.
std::vector<uint8_t> TrafficBlock() {
  zerva_mapdata::TileBlockWriter w;
  for (int i = 0; i < kArcs; ++i) {
    std::vector<zerva_mapdata::TilePoint> arc;
    for (const _zerva_vi::_VPointS3& p : grid_test::Winding(6, i))
      arc.push_back({uint16_t(512 + p.x), uint16_t(512 + p.y)});
    w.AddArc(501 + uint32_t(i % 3), 0xFF, arc);
  }
  std::vector<uint8_t> block;
  std::string error;
  w.Build(&block, &error);
  return block;
}

struct Bench {
  ManualClock clock;
  ScopedClock useClock{clock};
  grid_test::TableStyle style;
  FakeMapOwner owner;
  FakeDataEngine* engine = new FakeDataEngine();
  CTrafficLayer* layer = _zerva_vi::VNew<CTrafficLayer>();
  std::vector<uint8_t> block = TrafficBlock();

  Bench() {
    engine->AddRef();
    layer->AddRef();
    for (uint32_t id : {501u, 502u, 503u}) style.Line(id, 7)->byteA = 0x10;  // plain bands
    engine->viewIds = [](uint32_t type, int, const _zerva_vi::CVRect&) {
      std::vector<CZVDBID> ids;
      for (int i = 0; i < kTiles; ++i) ids.push_back(FakeDataEngine::TileId(type, 14, i % 8, i / 8));
      return ids;
    };
    engine->anyTile = FakeDataEngine::TileData{};
    engine->anyTile->layerKinds.clear();
    engine->anyTile->block = block;
    layer->SetDataEngine(engine);
    layer->SetStyleEngine(&style);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
  }
  ~Bench() {
    layer->Release();
    engine->Release();
  }
  int DuePass() {
    CMapStatus s;
    s.fLevel = 14;
    s.mapRound.rt = {1, 1};
    layer->SetUpdateCode(kUpdatePeriodic);
    const int rc = layer->Update(s);
    // Drawing takes the result, so the next pass has a spare again.
    int wait = 0;
    layer->DataControl().GetDrawData(s, &wait);
    return rc;
  }
};

void BM_TrafficDuePass40Tiles(benchmark::State& state) {
  Bench b;
  for (auto _ : state) benchmark::DoNotOptimize(b.DuePass());
  auto* data = static_cast<CTrafficData*>(b.layer->DataControl().GetBufferData(0));
  state.counters["tiles"] = data->m_tiles.GetSize();
  state.counters["road vertices/tile"] = data->m_tiles[0]->GetDrawObj(0)->m_roadVertices.GetSize();
}
BENCHMARK(BM_TrafficDuePass40Tiles)->Unit(benchmark::kMillisecond);

// The floor: the 40 blocks read and their arcs built by the same builder.
void BM_Read40TilesAndBuildRoads(benchmark::State& state) {
  Bench b;
  const CZVDBID id = FakeDataEngine::TileId(kZVDataTraffic, 14, 0, 0);
  for (auto _ : state) {
    for (int t = 0; t < kTiles; ++t) {
      CZVDBEntiy entity;
      entity.Read(b.block.data(), static_cast<unsigned>(b.block.size()), kZVDBRecordVersion);
      _zerva_vi::CVArray<CZVDBGeoLayer*> layers;
      entity.GetShapeLayers(layers);
      for (int j = 0; j < layers.GetSize(); ++j) {
        GridDrawObj obj;
        obj.m_owner = b.layer;
        obj.m_type = layers[j]->GetKind();
        obj.BuildRoads(id, layers[j], 14, 1);
        benchmark::DoNotOptimize(obj.m_roadVertices.GetData());
      }
    }
  }
}
BENCHMARK(BM_Read40TilesAndBuildRoads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(
      argc, argv, {{"BM_TrafficDuePass40Tiles", "BM_Read40TilesAndBuildRoads", "the tiles read and built alone"}});
}
