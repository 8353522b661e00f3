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
using zerva_mapdata::TileBlockWriter;
using zerva_mapdata::TilePoint;

namespace {

constexpr int kArcPoints = 1000;
constexpr int kArcs = 100;  // 10^5 points

// A winding line: mostly gentle turns, some sharp ones.
std::vector<_VPointS3> Winding(int n, int seed) {
  std::vector<_VPointS3> p(n);
  double a = seed;
  double x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    a += (i % 17 == 0) ? 2.2 : 0.3 * std::sin(i * 0.7 + seed);
    x += 8 * std::cos(a);
    y += 8 * std::sin(a);
    p[i] = {short(std::lround(x)), short(std::lround(y)), 0};
  }
  return p;
}

const std::vector<std::vector<_VPointS3>>& Lines() {
  static const auto* lines = [] {
    auto* l = new std::vector<std::vector<_VPointS3>>();
    for (int i = 0; i < kArcs; ++i) l->push_back(Winding(kArcPoints, i));
    return l;
  }();
  return *lines;
}

template <bool Strip, bool Textured>
void BM_Band(benchmark::State& state) {
  int64_t vertices = 0;
  for (auto _ : state) {
    // Ten lines per object keep the arrays within 16-bit indices, as a
    // tile's draw object is.
    std::unique_ptr<GridDrawObj> obj;
    for (size_t i = 0; i < Lines().size(); ++i) {
      if (i % 10 == 0) {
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
    vertices += obj->m_roadVertices.GetSize();
    benchmark::DoNotOptimize(obj->m_roadVertices.GetData());
  }
  state.counters["vertices/s"] = benchmark::Counter(double(vertices), benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_Band, true, false)->Name("BM_PlainStrip");
BENCHMARK_TEMPLATE(BM_Band, false, false)->Name("BM_PlainIndexed");
BENCHMARK_TEMPLATE(BM_Band, true, true)->Name("BM_TexturedStrip");
BENCHMARK_TEMPLATE(BM_Band, false, true)->Name("BM_TexturedIndexed");

// 3000 ten-point cased arcs, 500 areas, 300 buildings and 4 images.
struct DenseTile {
  TableStyle style;
  TestOwner owner{&style};
  std::unique_ptr<Tile> tile;
  DenseTile() {
    tagLineStyleItem* road = style.Line(1, 8);
    road->byteA = 0x01;
    road->secondWidth = 10;
    auto* surface = _zerva_vi::VNew<tagRegionStyleItem>();
    surface->type = kStyleRegion;
    style.Put(2, surface);
    auto* building = _zerva_vi::VNew<tagBuildingStyleItem>();
    building->type = kStyleBuilding;
    building->heightFactor = 1;
    style.Put(3, building);

    TileBlockWriter w;
    for (int i = 0; i < 3000; ++i) {
      std::vector<TilePoint> arc;
      for (const _VPointS3& p : Winding(10, i)) arc.push_back({uint16_t(512 + p.x), uint16_t(512 + p.y)});
      w.AddArc(1, 0xFF, arc);
    }
    for (int i = 0; i < 500; ++i) {
      const uint16_t x = uint16_t(i % 25 * 40), y = uint16_t(i / 25 * 50);
      w.AddRegion(2, 0xFF, {{x, y}, {uint16_t(x + 30), y}, {uint16_t(x + 35), uint16_t(y + 20)},
                            {uint16_t(x + 15), uint16_t(y + 40)}, {x, uint16_t(y + 25)}});
    }
    for (int i = 0; i < 300; ++i) {
      const uint16_t x = uint16_t(i % 20 * 50), y = uint16_t(i / 20 * 60);
      w.AddExtrudedRegion(3, 0xFF, uint16_t(10 + i % 40),
                          {{x, y}, {uint16_t(x + 30), y}, {uint16_t(x + 30), uint16_t(y + 40)}, {x, uint16_t(y + 40)}});
    }
    std::vector<uint8_t> rgba(100 * 60 * 4, 0x7F);
    for (int i = 0; i < 4; ++i) w.AddImage(4, 0xFF, uint16_t(i * 200), 0, zerva_mapdata::EncodePngRgba(100, 60, rgba));
    tile.reset(new Tile(w));
  }
};

template <bool Strip>
void BM_DenseTile(benchmark::State& state) {
  static DenseTile* dense = new DenseTile();
  const CZVDBID id = TileId(18);
  int64_t vertices = 0;
  for (auto _ : state) {
    GridDrawObj roads, regions, buildings, images;
    for (GridDrawObj* o : {&roads, &regions, &buildings, &images}) o->m_owner = &dense->owner;
    roads.BuildLines(dense->tile->Layer(kGeoArc), 18, 0);
    Strip ? roads.BuildRoadsVBO(id, dense->tile->Layer(kGeoArc), 18, 0)
          : roads.BuildRoads(id, dense->tile->Layer(kGeoArc), 18, 0);
    regions.BuildRegions(dense->tile->Layer(kGeoRegion), 18, 0);
    buildings.BuildBuildings(dense->tile->Layer(kGeoRegion3D), 18, 0);
    images.BuildImages(id, dense->tile->Layer(kGeoImage));
    vertices = roads.m_roadVertices.GetSize();
  }
  state.counters["road vertices"] = double(vertices);
}
BENCHMARK_TEMPLATE(BM_DenseTile, true)->Name("BM_DenseTileStrip")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DenseTile, false)->Name("BM_DenseTileIndexed")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_PlainStrip", "BM_PlainIndexed", "plain band, strip vs indexed"},
                                  {"BM_TexturedStrip", "BM_TexturedIndexed", "textured band, strip vs indexed"},
                                  {"BM_DenseTileStrip", "BM_DenseTileIndexed", "dense tile, strip vs indexed"}});
}
