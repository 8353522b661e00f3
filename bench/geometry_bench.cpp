// Throughput of the geometry tools on the sizes the engine meets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/map/core/geometry/GeoCodec.h"
#include "engine/map/core/geometry/GeoSimplifier.h"
#include "engine/map/core/geometry/PolygonClipper.h"

using namespace _zerva_vi;
using namespace _zerva_framework;

namespace {

// 1024 random points span longitudes 73 to 135 and latitudes -70 to 70. Each iteration does a
// million round trips, cycling through the points by i & 1023. Summing y keeps every result live.
void BM_LLToMercatorAndBack(benchmark::State& state) {
  std::vector<_VDPoint> pts;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> lon(73, 135), lat(-70, 70);
  for (int i = 0; i < 1024; ++i) pts.push_back({lon(rng), lat(rng)});
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < 1000000; ++i) {
      const _VDPoint m = LLToMercator(pts[i & 1023]);
      sum += MercatorToLL(m).y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_LLToMercatorAndBack)->Unit(benchmark::kMillisecond);

void BM_CoordTypeToMercatorWgs84(benchmark::State& state) {
  const CVString name(u"wgs84");
  for (auto _ : state) {
    double sum = 0;
    // The longitude steps by 1e-4 through 256 values, so the input changes from call to call.
    for (int i = 0; i < 1000000; ++i) sum += CoordTypeToMercator(name, 116.3f + (i & 255) * 1e-4f, 39.9f).x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_CoordTypeToMercatorWgs84)->Unit(benchmark::kMillisecond);

// The geometry is a random walk of 131,000 points starting near (12958162, 4825907), with steps of
// up to 3000 on each axis. It is cut into parts of 500; 131,000 / 500 = 262 full parts, so no
// partial part is left over.
std::string MegabyteOfGeometry() {
  CComplexPt g;
  g.SetType(2);
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> step(-3000, 3000);
  CVArray<_VPoint> part;
  _VPoint p{12958162, 4825907};
  for (int i = 0; i < 131000; ++i) {
    part.Add(p);
    p.x += step(rng);
    p.y += step(rng);
    if (part.GetSize() == 500) {
      g.AddPart(&part);
      part.RemoveAll();
    }
  }
  std::string body;
  EncodeComplexPtBody(g, body);
  return ".=AAAAAAAAAAAA;|.=BAAAAABAAAAA;|" + body;
}

void BM_DecodeMegabyteOfGeometryText(benchmark::State& state) {
  const std::string text = MegabyteOfGeometry();
  for (auto _ : state) {
    CComplexPt g;
    benchmark::DoNotOptimize(g.DecodeString(text.c_str()));
  }
  // The bytes counted are the whole text, prefix included.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeMegabyteOfGeometryText)->Unit(benchmark::kMillisecond);

void BM_Simplify10kPoints(benchmark::State& state) {
  std::vector<int32_t> pts;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> step(-50, 50);
  int x = 0, y = 0;
  for (int i = 0; i < 10000; ++i) {
    // The +20 drift keeps x moving forward on average, so the path does not fold back on itself
    // much.
    x += step(rng) + 20;
    y += step(rng);
    pts.push_back(x);
    pts.push_back(y);
  }
  CVBuffer scratch;
  CGeoSimplifier s;
  for (auto _ : state) {
    // SimplifyPoints32 gets the buffer and its byte and point counts by pointer, so each iteration
    // starts from a fresh copy. The byte count is 10,000 points * 2 ints * 4 = 80,000.
    std::vector<int32_t> work = pts;
    unsigned int bytes = static_cast<unsigned int>(work.size() * 4);
    unsigned short count = 10000;
    benchmark::DoNotOptimize(s.SimplifyPoints32(work.data(), &bytes, &count, 400, &scratch));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Simplify10kPoints)->Unit(benchmark::kMicrosecond);

// Star places n vertices at evenly spaced angles around (cx, cy), each at a random radius between
// rmin and rmax, rounded to whole units. Because the angles only increase, the ring does not cross
// itself.
std::vector<CClipVertex> Star(std::mt19937& rng, double cx, double cy, double rmin, double rmax, int n) {
  std::uniform_real_distribution<double> rad(rmin, rmax);
  std::vector<CClipVertex> r;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n, d = rad(rng);
    r.push_back({float(std::round(cx + d * std::cos(a))), float(std::round(cy + d * std::sin(a)))});
  }
  return r;
}

void BM_Clip1000PolygonsOf50(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<std::vector<CClipVertex>> rings;
  for (int i = 0; i < 1000; ++i) rings.push_back(Star(rng, 512, 512, 100, 500, 50));
  for (auto _ : state) {
    for (auto& r : rings) {
      int hole = 0;
      // There is one contour, flagged 0, so it is not a hole.
      CClipVertexList c{50, r.data()};
      const CClipPolygon p{1, &hole, &c};
      CClipTriStrip out{0, nullptr};
      PolygonToTriStrip(&p, &out);
      benchmark::DoNotOptimize(out.numStrips);
      // The strips are freed every time, so allocation and release are part of each measured clip.
      FreeTriStrip(&out);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Clip1000PolygonsOf50)->Unit(benchmark::kMillisecond);

void BM_ClipPolygonOf5000With20Holes(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<std::vector<CClipVertex>> rings{Star(rng, 0, 0, 8000, 10000, 5000)};
  for (int h = 0; h < 20; ++h) {
    const double a = 2 * M_PI * h / 20;
    rings.push_back(Star(rng, 4000 * std::cos(a), 4000 * std::sin(a), 300, 600, 40));
  }
  std::vector<CClipVertexList> lists;
  std::vector<int> holes;
  for (auto& r : rings) {
    lists.push_back({static_cast<int>(r.size()), r.data()});
    // The first ring is the outer one (flag 0), and each later ring is a hole (flag 1). The holes
    // sit at radius 4000 and reach at most 600 further, so 4600 stays inside the outer ring's
    // minimum radius of 8000.
    holes.push_back(lists.size() > 1);
  }
  const CClipPolygon p{static_cast<int>(lists.size()), holes.data(), lists.data()};
  for (auto _ : state) {
    CClipTriStrip out{0, nullptr};
    PolygonToTriStrip(&p, &out);
    benchmark::DoNotOptimize(out.numStrips);
    FreeTriStrip(&out);
  }
}
BENCHMARK(BM_ClipPolygonOf5000With20Holes)->Unit(benchmark::kMillisecond);

// Each vertex joined to the one almost opposite: every edge crosses nearly
// every other, the worst case of the scan beams.
void BM_ClipSelfCrossingStarOf1001(benchmark::State& state) {
  const int n = 1001;
  std::vector<CClipVertex> r;
  for (int i = 0; i < n; ++i) {
    // Vertex i sits at angle step (i * 500) mod 1001, so consecutive vertices are 500/1001 of a
    // turn apart. Since 500 and 1001 share no factor, each of the 1001 positions is used once.
    const double a = 2 * M_PI * (i * (n / 2) % n) / n;
    r.push_back({float(std::round(10000 * std::cos(a))), float(std::round(10000 * std::sin(a)))});
  }
  int hole = 0;
  CClipVertexList c{n, r.data()};
  const CClipPolygon p{1, &hole, &c};
  for (auto _ : state) {
    CClipTriStrip out{0, nullptr};
    PolygonToTriStrip(&p, &out);
    benchmark::DoNotOptimize(out.numStrips);
    FreeTriStrip(&out);
  }
}
BENCHMARK(BM_ClipSelfCrossingStarOf1001)->Unit(benchmark::kMillisecond);

}  // namespace
