// The heat-map layer: building a view of 30 heat tiles of 256 pixels (six
// data passes of five tiles), measured against building the 30 images alone;
// and frames on llvmpipe of the full 750 x 1334 view of central Beijing at
// level 13 with the local map service's heat tiles over the base map,
// measured against the base map alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/HeatmapLayer.h"
#include "platform/foundation/Clock.h"
#include "platform/gl/GLDispatch.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"
#include "tests/support/RenderHarness.h"

namespace {

using namespace _zerva_framework;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

constexpr int kTile15 = 8192;

// A view of 6 x 5 level-15 tiles.
CMapStatus ThirtyTiles() {
  CMapStatus s;
  s.fLevel = 15;
  const int l = 1, b = 1, r = 6 * kTile15 - 1, t = 5 * kTile15 - 1;
  s.ptCenter.x = (l + r) / 2.0;
  s.ptCenter.y = (b + t) / 2.0;
  s.mapRound.lb = {l, b};
  s.mapRound.lt = {l, t};
  s.mapRound.rt = {r, t};
  s.mapRound.rb = {r, b};
  return s;
}

struct Layer {
  ManualClock clock;
  ScopedClock useClock{clock};
  FakeMapOwner owner;
  FakeDataEngine* engine = new FakeDataEngine();
  CHeatmapLayer* layer = _zerva_vi::VNew<CHeatmapLayer>();

  Layer() {
    engine->AddRef();
    layer->AddRef();
    engine->viewIds = [](uint32_t type, int level, const _zerva_vi::CVRect& b) {
      return FakeDataEngine::Grid(type, level, b);
    };
    FakeDataEngine::TileData any;
    any.layerKinds = {9};
    any.imageSide = 256;
    engine->anyTile = any;
    layer->SetDataEngine(engine);
    layer->SetUpdateType(kUpdateBoundChanged | kUpdatePeriodic, 180000);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
  }
  ~Layer() {
    layer->Release();
    engine->Release();
  }
};

void BM_BuildThirtyTiles(benchmark::State& state) {
  Layer l;
  const CMapStatus view = ThirtyTiles();
  int passes = 0;
  for (auto _ : state) {
    l.layer->ClearData();
    passes = 0;
    for (CMapStatus s = view; l.layer->Update(s); s = view) {
      int wait = 0;
      l.layer->DataControl().GetDrawData(s, &wait);
      ++passes;
    }
  }
  if (l.layer->GetCurrentData()->m_tiles.GetSize() != 30 || passes != 6) state.SkipWithError("not 30 tiles in 6 passes");
}
BENCHMARK(BM_BuildThirtyTiles)->Unit(benchmark::kMillisecond);

// The floor: the same 30 tiles fetched from the engine and their images
// built and kept, without the layer's passes, cache and data objects.
void BM_BuildThirtyImagesAlone(benchmark::State& state) {
  Layer l;
  size_t images = 0;
  // Kept until the next round, as the layer keeps its tiles.
  std::vector<std::unique_ptr<GridDrawObj>> built;
  for (auto _ : state) {
    images = 0;
    built.clear();
    for (int t = 0; t < 30; ++t) {
      const CZVDBID id = FakeDataEngine::TileId(kZVDataHeatmap, 15, t % 6, t / 6);
      CZVDBEntiySet* set = l.engine->GetEntiy(kZVDataHeatmap, &id, 1);
      _zerva_vi::CVArray<CZVDBGeoLayer*> layers;
      set->GetData()[0]->GetShapeLayers(layers);
      built.push_back(std::make_unique<GridDrawObj>());
      GridDrawObj& obj = *built.back();
      obj.m_owner = l.layer;
      obj.m_type = 9;
      obj.BuildImages(id, layers[0]);
      images += size_t(obj.m_images.GetSize());
    }
  }
  if (images != 30) state.SkipWithError("not 30 images");
}
BENCHMARK(BM_BuildThirtyImagesAlone)->Unit(benchmark::kMillisecond);

// One harness at a time: the engine's controls share process-wide state.
std::unique_ptr<RenderHarness> g_harness;

RenderHarness* Harness() {
  if (!g_harness) {
    RenderHarness::Options o;
    o.layers = {u"map", u"heatmap"};
    o.liveRoutes = true;
    g_harness = std::make_unique<RenderHarness>(o);
  }
  return g_harness->ok() ? g_harness.get() : nullptr;
}

void Frames(benchmark::State& state, bool heat) {
  RenderHarness* h = Harness();
  if (!h) return state.SkipWithError(g_harness->error().c_str());
  CVMapControl* control = h->control();
  auto* layer = dynamic_cast<CHeatmapLayer*>(control->FindLayer(_zerva_vi::CVString(u"heatmap")));
  control->ShowHotMap(heat ? 1 : 0, 0, _zerva_vi::CVString());
  h->SetView({12958162, 4825907, 13});
  if (!h->Settle()) return state.SkipWithError(h->error().c_str());
  // Until the heat layer has the whole view.
  for (int i = 0; heat && i < 50; ++i) {
    CHeatmapData* d = layer->GetCurrentData();
    if (d && d->m_tiles.GetSize() > 0 && d->m_missing.GetSize() == 0 && !layer->DataControl().IsSwapPending()) break;
    if (!h->Settle()) return state.SkipWithError(h->error().c_str());
  }
  if (heat) state.counters["tiles"] = layer->GetCurrentData()->m_tiles.GetSize();
  for (auto _ : state) {
    h->DrawFrame();
    GL().Finish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_FrameWithHeat(benchmark::State& state) { Frames(state, true); }
void BM_FrameBaseMapOnly(benchmark::State& state) { Frames(state, false); }
BENCHMARK(BM_FrameWithHeat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameBaseMapOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int r = RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_BuildThirtyTiles", "BM_BuildThirtyImagesAlone", "layer passes / tiles fetched and built alone"},
       {"BM_FrameWithHeat/real_time", "BM_FrameBaseMapOnly/real_time", "heat over the map / map alone"}});
  g_harness.reset();
  return r;
}
