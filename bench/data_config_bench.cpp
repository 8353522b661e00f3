// The satellite test of the city directory on a national-size directory
// (the country, 34 provinces, 370 cities), beside a plain scan of the 370
// city bounds as the floor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/data/ZVDCDirectory.h"
#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_framework;
using _zerva_vi::CVRect;

namespace {

struct National {
  std::string folder;
  CZVDCDirectory directory;
  std::vector<CVRect> cities;
  std::vector<int> satellite;

  National() {
    _zerva_vi::CVCMMap::Init();
    std::string pattern = (std::filesystem::temp_directory_path() / "zerva-dirbench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data()) ? pattern : std::string(".");
    // Provinces on a 6 x 6 grid over the country's box; their cities on a
    // 4 x 3 grid inside each province; every third city without imagery.
    const int x0 = 8000000, y0 = 2000000, provinceSize = 1000000, citySize = provinceSize / 4;
    std::string text = R"({"fver":1,"dver":1,"cities":[)";
    auto region = [](int id, int cl, const CVRect& b, int dom) {
      return R"({"i":)" + std::to_string(id) + R"(,"n":"r","p":"r)" + std::to_string(id) +
             R"(","h":"","l":10,"x":0,"y":0,"v":1,"s":1,"bl":)" + std::to_string(b.left) + R"(,"bt":)" +
             std::to_string(b.top) + R"(,"br":)" + std::to_string(b.right) + R"(,"bb":)" + std::to_string(b.bottom) +
             R"(,"its":1,"dom":)" + std::to_string(dom) + R"(,"cl":)" + std::to_string(cl);
    };
    text += region(1, 0, CVRect(x0, y0 + 6 * provinceSize, x0 + 6 * provinceSize, y0), 1) + "}";
    int city = 0;
    for (int p = 0; p < 34; ++p) {
      const int px = x0 + (p % 6) * provinceSize, py = y0 + (p / 6) * provinceSize;
      text += "," + region(100 + p, 1, CVRect(px, py + provinceSize, px + provinceSize, py), 0) + R"(,"c":[)";
      const int count = p < 30 ? 11 : 10;  // 370 cities
      for (int c = 0; c < count; ++c, ++city) {
        const int cx = px + (c % 4) * citySize, cy = py + (c / 4) * citySize;
        const CVRect b(cx, cy + citySize, cx + citySize, cy);
        const int dom = city % 3 != 0;
        cities.push_back(b);
        satellite.push_back(dom);
        text += (c ? "," : "") + region(1000 + city, 2, b, dom) + "}";
      }
      text += "]}";
    }
    text += "]}";
    std::ofstream(folder + "/DVDirectory.cfg", std::ios::binary) << text;
    const auto path = _zerva_vi::CVCMMap::Utf8ToUnicode(folder.c_str(), static_cast<int>(folder.size()));
    if (!directory.Load(path) || cities.size() != 370) std::abort();
  }
  ~National() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

National& Dir() {
  static National n;
  return n;
}

// A view of about one screen at level 15 inside the last province's last
// city (the worst case for a walk in file order), and one over no city.
const CVRect kViewHit(11100000, 7610000, 11110000, 7600000);
const CVRect kViewMiss(20000000, 1010000, 20010000, 1000000);

void BM_HasSatelliteCity(benchmark::State& state) {
  National& n = Dir();
  const CVRect view = state.range(0) ? kViewHit : kViewMiss;
  int hits = 0;
  for (auto _ : state) hits += n.directory.HasSatelliteCity(15, view);
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_HasSatelliteCity)->Arg(1)->Arg(0);

void BM_HasSatelliteCityCountryLevel(benchmark::State& state) {
  National& n = Dir();
  int hits = 0;
  for (auto _ : state) hits += n.directory.HasSatelliteCity(12, kViewHit);
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_HasSatelliteCityCountryLevel);

// Floor: the 370 city bounds in one flat array, tested the same way.
void BM_FlatScan(benchmark::State& state) {
  National& n = Dir();
  const CVRect view = state.range(0) ? kViewHit : kViewMiss;
  int hits = 0;
  for (auto _ : state) {
    int hit = 0;
    for (size_t i = 0; i < n.cities.size(); ++i) {
      const CVRect& b = n.cities[i];
      if (b.right > view.left && b.left < view.right && b.top > view.bottom && b.bottom < view.top && n.satellite[i]) {
        hit = 1;
        break;
      }
    }
    hits += hit;
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_FlatScan)->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_HasSatelliteCity/1", "BM_FlatScan/1", "flat scan of 370 city bounds"},
                                  {"BM_HasSatelliteCity/0", "BM_FlatScan/0", "flat scan of 370 city bounds"}});
}
