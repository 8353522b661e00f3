// Decoding a realistic vector tile block (thousands of objects) into an
// entity, alone and with the level filter and simplification, measured in
// MB/s of block bytes; a plain copy of the same bytes is the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/data/ZVDBEntity.h"
#include "tools/mapdata/blockwriter/TileBlockWriter.h"

using namespace _zerva_framework;
using zerva_mapdata::TileBlockWriter;
using zerva_mapdata::TilePoint;

namespace {

// A fixed-seed linear congruential generator, so the block has the same contents on every run;
// Next reduces the state's upper 24 bits modulo n.
struct Lcg {
  uint32_t s = 12345;
  uint32_t Next(uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  }
};

// A random walk of n points starting anywhere in 0..1023; each step moves x and y by -20 to +20
// and clamps to 0..1024, e.g. x 1020 with a step of +15 stays at 1024.
std::vector<TilePoint> Walk(Lcg& r, int n) {
  std::vector<TilePoint> pts;
  int x = int(r.Next(1024)), y = int(r.Next(1024));
  for (int i = 0; i < n; ++i) {
    x = std::min(1024, std::max(0, x + int(r.Next(41)) - 20));
    y = std::min(1024, std::max(0, y + int(r.Next(41)) - 20));
    pts.push_back({uint16_t(x), uint16_t(y)});
  }
  return pts;
}

// A dense city-centre tile: roads, areas, buildings, place names, road names.
const std::vector<uint8_t>& Block() {
  static const std::vector<uint8_t> block = [] {
    Lcg r;
    TileBlockWriter w;
    std::vector<TileBlockWriter::ArcRef> roads;
    // The arc refs are kept so the road labels further down attach to arcs already in the block.
    for (int i = 0; i < 3000; ++i) roads.push_back(w.AddArc(100 + i % 24, 0xFF, Walk(r, 4 + int(r.Next(20)))));
    for (int i = 0; i < 600; ++i) w.AddRegion(300 + i % 12, 0xFF, Walk(r, 6 + int(r.Next(24))));
    for (int i = 0; i < 400; ++i) w.AddExtrudedRegion(400 + i % 4, 0x3F, uint16_t(10 + r.Next(200)), Walk(r, 5));
    for (int i = 0; i < 1000; ++i)
      w.AddPointLabel(500 + i % 30, 0xFF, r.Next(1024), r.Next(1024), u"北京市朝阳区建国门外大街", uint16_t(r.Next(1000)),
                      {int(r.Next(8)), int(r.Next(8))}, r.Next(1u << 30), r.Next(1u << 30));
    for (int i = 0; i < 300; ++i)
      w.AddArcLabel(600 + i % 10, 0xFF, u"长安街", 0, {roads[size_t(r.Next(3000))], roads[size_t(r.Next(3000))]});
    std::vector<uint8_t> b;
    w.Build(&b);
    // Built once; every benchmark in the file works on the same bytes.
    return b;
  }();
  return block;
}

void BM_TileBlockRead(benchmark::State& state) {
  const std::vector<uint8_t>& b = Block();
  for (auto _ : state) {
    // A fresh entity per iteration, so each read starts from an empty entity and its destruction
    // is timed as well.
    CZVDBEntiy e;
    benchmark::DoNotOptimize(e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion));
  }
  // Bytes per iteration times iterations lets the library report a rate in MB/s of block.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
  // Matches the objects written above: 3000 + 600 + 400 + 1000 + 300 = 5300.
  state.counters["objects"] = 5300;
  state.counters["block_kB"] = double(b.size()) / 1024;
}
BENCHMARK(BM_TileBlockRead);

void BM_TileBlockReadFilterSimplify(benchmark::State& state) {
  const std::vector<uint8_t>& b = Block();
  CZVDBID id;
  id.m_nBaseLevel = 16;
  id.m_nCoordLevel = 18;
  id.m_nLevel = 16;  // tolerance 16
  // One scratch buffer, made outside the loop, is shared by every iteration.
  _zerva_vi::CVBuffer scratch;
  for (auto _ : state) {
    CZVDBEntiy e;
    e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion);
    e.SetID(id);
    e.FilterAndSimplify(&scratch);
    e.SortPointLables();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_TileBlockReadFilterSimplify);

void BM_TileBlockCopyFloor(benchmark::State& state) {
  const std::vector<uint8_t>& b = Block();
  // The destination is allocated once, outside the loop, so only the copy is timed.
  std::vector<uint8_t> dst(b.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), b.data(), b.size());
    // Makes the copied bytes count as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_TileBlockCopyFloor);

}  // namespace

int main(int argc, char** argv) {
  // Each entry pairs a benchmark with the one it is compared to, under the given label; the second
  // compares filtering and simplifying with the read alone.
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_TileBlockRead", "BM_TileBlockCopyFloor", "x a plain copy of the block"},
                                  {"BM_TileBlockReadFilterSimplify", "BM_TileBlockRead", "x the read alone"}});
}
