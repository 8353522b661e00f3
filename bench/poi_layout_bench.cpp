// The POI layout: one Build of 2000 point labels and 300 road labels on a
// 1080 x 1920 view (a new layout, and a kept one after a pan), and one
// frame of 300 marks (on 1024 x 768) with a GL table that does nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/NullGL.h"
#include "tests/engine/map/layers/PoiTestSupport.h"

namespace {

using namespace poi_test;

std::u16string Name(int i) {
  std::u16string s = u"站";
  s += char16_t(0x4E00 + i % 2000);
  if (i % 3) s += char16_t(0x4E80 + i % 97);
  return s;
}

// Level 17 (2 map units a pixel), centred on (0, 0).
void Fill(PoiFixture& f, int points, int roads) {
  f.Text(5, 12);
  unsigned seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int i = 0; i < points; ++i)
    f.labels.Point(1 + i % 3, int(next() % 2160) - 1080, int(next() % 3840) - 1920, Name(i), uint8_t(i % 6), i, 1);
  for (int i = 0; i < roads; ++i) {
    const int x = int(next() % 2160) - 1080, y = int(next() % 3840) - 1920;
    const int dx = int(next() % 200) - 100, dy = int(next() % 200) - 100;
    std::vector<std::pair<int, int>> pts;
    for (int k = 0; k < 8; ++k) pts.push_back({x + k * dx * 3, y + k * dy * 3 + (k % 2) * 10});
    f.labels.Road(5, pts, Name(i + 5000));
  }
}

void BM_BuildNewLayout(benchmark::State& state) {
  PoiFixture f;
  Fill(f, 2000, 300);
  const CMapStatus s = View(17, 1080, 1920);
  size_t placed = 0;
  for (auto _ : state) {
    f.previous.reset();
    CPOIData* d = f.Build(s);
    placed = d->PointMarks().size() + d->LineLabels().size();
  }
  state.counters["placed"] = double(placed);
}
BENCHMARK(BM_BuildNewLayout)->Unit(benchmark::kMillisecond);

void BM_BuildKeptAfterPan(benchmark::State& state) {
  PoiFixture f;
  Fill(f, 2000, 300);
  const CMapStatus s = View(17, 1080, 1920);
  const CMapStatus panned = View(17, 1080, 1920, 0, 6, 4);
  f.Build(s);
  bool flip = false;
  for (auto _ : state) {
    f.Build(flip ? s : panned);
    flip = !flip;
  }
}
BENCHMARK(BM_BuildKeptAfterPan)->Unit(benchmark::kMillisecond);

void BM_Frame300Marks(benchmark::State& state) {
  NullGL gl;
  ScopedGLDispatch use(&gl);
  PoiFixture f;
  for (int i = 0; i < 300; ++i)
    f.labels.Point(2, -1000 + (i % 20) * 104, -450 + (i / 20) * 60, Name(i), 0, i, 1);
  const CMapStatus s = View(17);
  SetupCamera(f.owner.camera, s);
  f.engine.set = f.labels.Set();
  f.layer->SetUpdateCode(kUpdateForced);
  CMapStatus copy = s;
  f.layer->Update(copy);
  // Textures made before measuring: frames of a settled layout.
  for (int i = 0; i < 80; ++i) {
    CMapStatus drawn = s;
    f.layer->Draw(drawn, 1);
  }
  const size_t marks = f.layer->GetCurrentData()->PointMarks().size();
  for (auto _ : state) {
    CMapStatus drawn = s;
    benchmark::DoNotOptimize(f.layer->Draw(drawn, 1));
  }
  state.counters["marks"] = double(marks);
}
BENCHMARK(BM_Frame300Marks)->Unit(benchmark::kMicrosecond);

}  // namespace
