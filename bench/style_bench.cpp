// One million style lookups in the shipped map style, through the style data
// and through the style engine (with its mutex), against a floor: the same
// answers from one std::unordered_map probe per lookup.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/map/core/style/VStyle.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"

using namespace _zerva_framework;

namespace {

// Each benchmark iteration makes this many lookups, cycling over the 4096 prepared queries about
// 244 times (1000000 / 4096 ≈ 244.1).
constexpr int kLookups = 1000000;

// One lookup's arguments, passed in this order to GetStyle and packed into the floor's hash key.
struct Query {
  unsigned id, level;
  int type;
};

_zerva_vi::CVString BundleFolder() {
  // The macro is a string literal that joins with "/" at compile time, so the folder always ends
  // in a separator.
  const std::string s = ZERVA_BUNDLE_DIR "/";
  return _zerva_vi::CVCMMap::Utf8ToUnicode(s.c_str(), int(s.size()));
}

// Queries as a layer pass asks them: the ids in use at street levels, with
// the types the layers ask for, plus some misses.
const std::vector<Query>& Queries() {
  // Built once, on the first call, as a function-local static; the fixed seed gives every run and
  // every benchmark the same 4096 queries.
  static const std::vector<Query> q = [] {
    std::mt19937 rng(12345);
    const unsigned ids[] = {101, 104, 105, 107, 108, 112, 119, 201, 202, 203, 205, 206, 207, 211, 221, 301, 302, 303, 306, 401, 999};
    const int types[] = {0, 1, 2, 3, 4, 5};
    std::vector<Query> out(4096);
    for (Query& x : out)
      x = {ids[rng() % (sizeof(ids) / sizeof(ids[0]))], 12 + unsigned(rng() % 8), types[rng() % 6]};
    return out;
  }();
  return q;
}

void BM_GetStyleData(benchmark::State& state) {
  CStyleData data;
  data.SetStyleParams(BundleFolder(), 326, 0, 1.0f);
  const auto& q = Queries();
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < kLookups; ++i) {
      // Masking with 4095 wraps the index into the 4096 queries, which holds only while the
      // vector's size is the power of two that matches the mask.
      const Query& x = q[size_t(i) & 4095];
      found += data.GetStyle(x.id, x.level, x.type, 0) != nullptr;
    }
    // Consuming the count keeps the lookups from being optimised away.
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_GetStyleData)->Unit(benchmark::kMillisecond);

void BM_GetStyleEngine(benchmark::State& state) {
  _zerva_vi::VosGlobalInit();
  IVInterface* iface = nullptr;
  // The engine object is made by the interface-name factory after global init, then cast back
  // through IVStyleInterface to CVStyle; it is released once, after the timed loop.
  CVStyle::Create(_zerva_vi::CVString(CVStyle::kInterfaceName), &iface);
  auto* style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(iface));
  style->SetStyleParams(BundleFolder(), 326, 0, 1.0f);
  const auto& q = Queries();
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < kLookups; ++i) {
      const Query& x = q[size_t(i) & 4095];
      found += style->GetStyle(x.id, x.level, x.type, 0) != nullptr;
    }
    benchmark::DoNotOptimize(found);
  }
  style->Release();
}
BENCHMARK(BM_GetStyleEngine)->Unit(benchmark::kMillisecond);

void BM_HashMapFloor(benchmark::State& state) {
  CStyleData data;
  data.SetStyleParams(BundleFolder(), 326, 0, 1.0f);
  std::unordered_map<uint64_t, tagStyleItem*> flat;
  for (const Query& x : Queries())
    flat[uint64_t(x.id) << 16 | x.level << 4 | unsigned(x.type)] = data.GetStyle(x.id, x.level, x.type, 0);
  const auto& q = Queries();
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < kLookups; ++i) {
      const Query& x = q[size_t(i) & 4095];
      auto it = flat.find(uint64_t(x.id) << 16 | x.level << 4 | unsigned(x.type));
      // Checking the stored pointer as well counts misses the same way GetStyle's null result does
      // in the other two benchmarks.
      found += it != flat.end() && it->second;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HashMapFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_GetStyleData", "BM_HashMapFloor", "vs one unordered_map probe"},
                                  {"BM_GetStyleEngine", "BM_HashMapFloor", "vs one unordered_map probe"}});
}
