// Every request to the map service asks for the common parameter tail; only
// the time is formatted per call, the rest is cached until a parameter changes.
#include <benchmark/benchmark.h>

#include "engine/vi/com/util/VCommonMemCache.h"

using namespace _zerva_framework;

namespace {

CVCommonMemCacheEngine* MakeCache() {
  IVInterface* p = nullptr;
  CVCommonMemCacheEngine::CreateComponent(CVString(kCommonMemCacheInterface), &p);
  auto* cache = static_cast<CVCommonMemCacheEngine*>(p);
  CVBundle b;
  for (const char16_t* key : {u"mb", u"os", u"sv", u"net", u"resid", u"cuid", u"channel", u"pcn", u"appid"})
    b.SetString(CVString(key), CVString(u"value with spaces,and;marks"));
  b.SetInt(CVString(u"screen_x"), 750);
  b.SetInt(CVString(u"screen_y"), 1334);
  b.SetInt(CVString(u"dpi_x"), 326);
  b.SetInt(CVString(u"dpi_y"), 326);
  cache->Init(b);
  return cache;
}

void BM_TailCached(benchmark::State& state) {
  CVCommonMemCacheEngine* cache = MakeCache();
  CVString out;
  for (auto _ : state) {
    cache->GetUrlParams(out, 1, 0);
    benchmark::DoNotOptimize(out.GetData());
  }
  cache->Release();
}
BENCHMARK(BM_TailCached);

// A change before every request: the worst case, the four tails rebuilt.
void BM_TailAfterChange(benchmark::State& state) {
  CVCommonMemCacheEngine* cache = MakeCache();
  CVString out;
  int net = 0;
  for (auto _ : state) {
    cache->SetInt(CVString(u"screen_x"), 750 + (net++ & 1));
    cache->GetUrlParams(out, 1, 0);
    benchmark::DoNotOptimize(out.GetData());
  }
  cache->Release();
}
BENCHMARK(BM_TailAfterChange);

}  // namespace
