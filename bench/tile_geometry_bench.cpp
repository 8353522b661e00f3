// Tile geometry builders: band vertices per second over 10^5 points in the
// strip and the indexed form, and one dense tile built in either form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "tests/engine/map/layers/GridTestSupport.h"

using namespace grid_test;
using _zerva_vi::_VPointS3;

namespace {

constexpr int kArcPoints = 1000;
// 100 arcs of 1000 points each.
constexpr int kArcs = 100;  // 10^5 points

const std::vector<std::vector<_VPointS3>>& Lines() {
  // Made once and kept for the program's life, so generating the 10^5 points is never timed.
  static const auto* lines = [] {
    auto* l = new std::vector<std::vector<_VPointS3>>();
    for (int i = 0; i < kArcs; ++i) l->push_back(Winding(kArcPoints, i));
    return l;
  }();
  return *lines;
}

// Strip chooses the strip builders over the indexed triangle ones and Textured the textured
// variants; the four registrations below cover every combination.
template <bool Strip, bool Textured>
void BM_Band(benchmark::State& state) {
  int64_t vertices = 0;
  for (auto _ : state) {
    // Ten lines per object keep the arrays within 16-bit indices, as a
    // tile's draw object is.
    std::unique_ptr<GridDrawObj> obj;
    for (size_t i = 0; i < Lines().size(); ++i) {
      if (i % 10 == 0) {
        // The previous object's vertices are added before it is replaced, so with 100 lines and
        // ten per object, nine objects are counted here.
        if (obj) vertices += obj->m_roadVertices.GetSize();
        obj.reset(new GridDrawObj());
      }
      const auto& line = Lines()[i];
      if (Textured)
        Strip ? obj->AddTexturedLineStrip(line.data(), kArcPoints, 64, 3)
              : obj->AddTexturedLineTriangles(line.data(), kArcPoints, 64, 3);
      else
        Strip ? obj->AddLineStrip(line.data(), kArcPoints, 3, true)
              : obj->AddLineTriangles(line.data(), kArcPoints, 3, true);
    }
    // The tenth object is never replaced inside the loop, so its vertices are added here.
    vertices += obj->m_roadVertices.GetSize();
    benchmark::DoNotOptimize(obj->m_roadVertices.GetData());
  }
  // kIsRate divides the total by the elapsed time, giving vertices per second.
  state.counters["vertices/s"] = benchmark::Counter(double(vertices), benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_Band, true, false)->Name("BM_PlainStrip");
BENCHMARK_TEMPLATE(BM_Band, false, false)->Name("BM_PlainIndexed");
BENCHMARK_TEMPLATE(BM_Band, true, true)->Name("BM_TexturedStrip");
BENCHMARK_TEMPLATE(BM_Band, false, true)->Name("BM_TexturedIndexed");

// 3000 ten-point cased arcs, 500 areas, 300 buildings and 4 images.
struct DenseTile {
  // Declared before owner, which is given its address; members are constructed in declaration
  // order, so moving style below owner would hand owner an unconstructed style.
  TableStyle style;
  TestOwner owner{&style};
  std::unique_ptr<Tile> tile;
  // The tile is written from the style only once both members exist.
  DenseTile() { tile.reset(new Tile(DenseTileWriter(style))); }
};

template <bool Strip>
void BM_DenseTile(benchmark::State& state) {
  // Each instantiation of the template has its own static, so the strip run and the indexed run
  // each build their own dense tile, outside the timed loop.
  static DenseTile* dense = new DenseTile();
  const CZVDBID id = TileId(18);
  int64_t vertices = 0;
  for (auto _ : state) {
    GridDrawObj roads, regions, buildings, images;
    // All four objects get the owner before any build call.
    for (GridDrawObj* o : {&roads, &regions, &buildings, &images}) o->m_owner = &dense->owner;
    roads.BuildLines(dense->tile->Layer(kGeoArc), 18, 0);
    Strip ? roads.BuildRoadsVBO(id, dense->tile->Layer(kGeoArc), 18, 0)
          : roads.BuildRoads(id, dense->tile->Layer(kGeoArc), 18, 0);
    regions.BuildRegions(dense->tile->Layer(kGeoRegion), 18, 0);
    buildings.BuildBuildings(dense->tile->Layer(kGeoRegion3D), 18, 0);
    images.BuildImages(id, dense->tile->Layer(kGeoImage));
    // Assigned, not added, so the counter shows one tile's road vertices rather than a total over
    // iterations.
    vertices = roads.m_roadVertices.GetSize();
  }
  state.counters["road vertices"] = double(vertices);
}
BENCHMARK_TEMPLATE(BM_DenseTile, true)->Name("BM_DenseTileStrip")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DenseTile, false)->Name("BM_DenseTileIndexed")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each entry pairs a strip benchmark with its indexed counterpart, under the given label.
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_PlainStrip", "BM_PlainIndexed", "plain band, strip vs indexed"},
                                  {"BM_TexturedStrip", "BM_TexturedIndexed", "textured band, strip vs indexed"},
                                  {"BM_DenseTileStrip", "BM_DenseTileIndexed", "dense tile, strip vs indexed"}});
}
