// Frames of the base map on llvmpipe: the full 750 x 1334 view of Beijing
// at levels 11, 14, 17 and 18 (the CBD at 17 with flat building footprints,
// at 18 with raised buildings, where the engine starts raising them), data
// settled before timing, drawn from vertex buffers and from client arrays
// (ratio of the two); and the layer's own CPU time per frame with GL calls
// that do nothing. With Mapnik installed, the same views of the same data
// drawn by Mapnik are the peer: wall and process CPU time (every llvmpipe
// thread counted) as ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#ifdef ZERVA_MAPNIK_PEER
#include "bench/BasemapFramePeer.h"
#include "tests/support/TempDir.h"
#endif
#include "engine/map/core/MapCamera.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/layers/GridLayer.h"
#include "bench/NullGL.h"
#include "platform/gl/GLDispatch.h"
#include "tests/support/RenderHarness.h"
#include "tools/mapdata/dataset/Dataset.h"

namespace {

// One harness at a time: the engine's controls share process-wide state.
std::unique_ptr<RenderHarness> g_harness;
bool g_vbo = true;

RenderHarness* Harness(bool vbo) {
  if (!g_harness || g_vbo != vbo) {
    g_harness.reset();
    RenderHarness::Options o;
    o.vertexBuffers = vbo;
    g_harness = std::make_unique<RenderHarness>(o);
    g_vbo = vbo;
  }
  return g_harness->ok() ? g_harness.get() : nullptr;
}

RenderView ViewAt(int level) {
  if (level >= 17) {
    const mapdata::MapPoint cbd = mapdata::Gcj02ToMapUnits(116.4615, 39.909);
    return {cbd.x, cbd.y, float(level)};
  }
  return {12958162, 4825907, float(level)};
}

// Building draw items of the settled view.
int BuildingItems(RenderHarness* h) {
  _zerva_framework::CGridData* data = h->gridLayer()->GetCurrentData();
  int n = 0;
  for (int i = 0; data && i < data->m_tiles.GetSize(); ++i)
    for (int k = 0; k < data->m_tiles[i]->GetDrawObjCount(); ++k) {
      const _zerva_framework::GridDrawObj* o = data->m_tiles[i]->GetDrawObj(k);
      if (o && o->m_type == 8) n += o->m_buildingItems.GetSize();
    }
  return n;
}

// A settled view that shows what the benchmark's name says.
bool Ready(benchmark::State& state, RenderHarness* h) {
  const int level = int(state.range(0));
  h->SetView(ViewAt(level));
  if (!h->Settle()) {
    state.SkipWithError(h->error().c_str());
    return false;
  }
  if (level >= 18 && BuildingItems(h) == 0) {
    state.SkipWithError("the CBD at 18 has no buildings");
    return false;
  }
  // The first frames of a view make its buffers and have the rasteriser
  // compile the shaders of new state: one-off costs, not a frame's.
  for (int i = 0; i < 3; ++i) {
    h->DrawFrame();
    GL().Finish();
  }
  return true;
}

void Frames(benchmark::State& state, bool vbo) {
  RenderHarness* h = Harness(vbo);
  if (!h) return state.SkipWithError(g_harness->error().c_str());
  if (!Ready(state, h)) return;
  for (auto _ : state) {
    h->DrawFrame();
    GL().Finish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_FrameBuffers(benchmark::State& state) { Frames(state, true); }
void BM_FrameClientArrays(benchmark::State& state) { Frames(state, false); }
BENCHMARK(BM_FrameBuffers)
    ->Arg(11)
    ->Arg(14)
    ->Arg(17)
    ->Arg(18)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

#ifdef ZERVA_MAPNIK_PEER
// Mapnik's picture of the engine's view: same centre, size and scale.
void BM_FrameMapnik(benchmark::State& state) {
  static TempDir scratch;
  // Never destroyed: Mapnik's maps must not outlive its plugins, which go at exit.
  static BasemapFramePeer& peer = *new BasemapFramePeer;
  static std::string failed;  // why the peer did not start
  static const bool ready = peer.Start(ZERVA_BEIJING_DATA_DIR, scratch.path(), &failed);
  if (!ready) return state.SkipWithError(failed.c_str());
  RenderHarness* h = Harness(true);
  if (!h) return state.SkipWithError(g_harness->error().c_str());
  const int level = int(state.range(0));
  const RenderView v = ViewAt(level);
  h->SetView(v);
  h->DrawFrame();  // the camera takes the view
  // A span of some 250 pixels at every level, so that whole pixels measure it well.
  const double span = 200 * std::pow(2.0, 18 - level);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!h->Project(v.x, v.y, &x0, &y0) || !h->Project(v.x + span, v.y, &x1, &y1))
    return state.SkipWithError("the view does not project");
  const double pixelsPerUnit = (x1 - x0) / span;
  std::string error;
  for (auto _ : state)
    if (!peer.Draw(v.x, v.y, pixelsPerUnit, level, h->width(), h->height(), &error))
      return state.SkipWithError(error.c_str());
}
BENCHMARK(BM_FrameMapnik)
    ->Arg(11)
    ->Arg(14)
    ->Arg(17)
    ->Arg(18)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
#endif

BENCHMARK(BM_FrameClientArrays)->Arg(11)->Arg(14)->Arg(17)->Arg(18)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LayerCpu(benchmark::State& state) {
  RenderHarness* h = Harness(true);
  if (!h) return state.SkipWithError(g_harness->error().c_str());
  if (!Ready(state, h)) return;
  _zerva_framework::CMapStatus status = h->control()->GetMapStatus();
  NullGL nothing(1000000);
  ScopedGLDispatch use(&nothing);
  for (auto _ : state) benchmark::DoNotOptimize(h->gridLayer()->Draw(status, 0));
}
BENCHMARK(BM_LayerCpu)->Arg(11)->Arg(14)->Arg(17)->Arg(18)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int r = RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_FrameClientArrays/11/real_time", "BM_FrameBuffers/11/process_time/real_time", "client arrays / vertex buffers"},
       {"BM_FrameClientArrays/14/real_time", "BM_FrameBuffers/14/process_time/real_time", "client arrays / vertex buffers"},
       {"BM_FrameClientArrays/17/real_time", "BM_FrameBuffers/17/process_time/real_time", "client arrays / vertex buffers"},
       {"BM_FrameClientArrays/18/real_time", "BM_FrameBuffers/18/process_time/real_time", "client arrays / vertex buffers"},
       {"BM_FrameBuffers/11/process_time/real_time", "BM_FrameMapnik/11/process_time/real_time", "Mapnik"},
       {"BM_FrameBuffers/14/process_time/real_time", "BM_FrameMapnik/14/process_time/real_time", "Mapnik"},
       {"BM_FrameBuffers/17/process_time/real_time", "BM_FrameMapnik/17/process_time/real_time", "Mapnik"},
       {"BM_FrameBuffers/18/process_time/real_time", "BM_FrameMapnik/18/process_time/real_time", "Mapnik"},
       {"BM_FrameBuffers/11/process_time/real_time", "BM_FrameMapnik/11/process_time/real_time", "Mapnik", true},
       {"BM_FrameBuffers/14/process_time/real_time", "BM_FrameMapnik/14/process_time/real_time", "Mapnik", true},
       {"BM_FrameBuffers/17/process_time/real_time", "BM_FrameMapnik/17/process_time/real_time", "Mapnik", true},
       {"BM_FrameBuffers/18/process_time/real_time", "BM_FrameMapnik/18/process_time/real_time", "Mapnik", true}});
  g_harness.reset();
  return r;
}
