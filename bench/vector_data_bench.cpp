// The vector tile path with its data in hand, against the local map service
// over the Beijing data:
//
//   warm pass:  one data pass of a 640 x 1096 view at level 16 over central
//               Beijing (QueryIDs with two load rings, QueryData, GetEntiy)
//               once every tile has come and been read into the cache
//               (QueryData finds no stand-in to offer then); the
//               counter "ms_per_pass" is the figure to watch
//   HasTile:    500 look-ups in a temp store holding 2,000 tiles
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDEQuery.h"
#include "engine/map/data/ZVMDDataTMP.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/mapservice/MapService.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;
namespace fs = std::filesystem;

tagQuadrangle View() {
  const int cx = 12958175, cy = 4825923, hw = 640 * 2, hh = 1096 * 2;  // 4 units a pixel at 16
  tagQuadrangle q;
  q.lb = {cx - hw, cy - hh};
  q.lt = {cx - hw, cy + hh};
  q.rt = {cx + hw, cy + hh};
  q.rb = {cx + hw, cy - hh};
  return q;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The engine environment and the service, made once for the program.
struct Env {
  fs::path dir;
  mapservice::MapService map;
  testserver::TestServer server;
  bool ok = false;

  Env() {
    char tmpl[] = "/tmp/vector_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    _zerva_vi::VosGlobalInit();
    using _zerva_vi::CVComponentRegistry;
    CVComponentRegistry::Init();
    CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
    CVComponentRegistry::Register(CVString(kCommonMemCacheComponent), &CVCommonMemCacheEngine::CreateComponent);
    _zerva_vi::CVHttpClient::StartService();
    std::string error;
    if (!map.Load(ZERVA_MAP_DATA_DIR, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    map.Attach(server);
    if (!server.Start()) return;
    PlatformSettings s;
    s.dataRoot = dir.string();
    s.mapServiceHost = "http://" + server.HostPort();
    Settings::Set(s);
    ok = true;
  }
  ~Env() {
    server.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static Env& Get() {
    static Env env;
    return env;
  }
};

void BM_WarmDataPass(benchmark::State& state) {
  Env& env = Env::Get();
  if (!env.ok) return state.SkipWithError("no map service");
  CZVDEQuery* engine = CZVDEQuery::GetInstance();
  engine->AddRef();
  const CVString tmp((env.dir / "pass").c_str()), cfg((env.dir / "cfg").c_str());
  if (engine->Init(cfg, cfg, cfg, tmp, CVString(), cfg, _zerva_vi::CVSize{640, 1096}, 2, 50 << 20, 0, 0, 0) != 1) {
    engine->Release();
    return state.SkipWithError("engine init failed");
  }
  const tagQuadrangle q = View();
  CVArray<CZVDBID> ids, shown;
  int entities = 0;
  auto pass = [&] {
    ids.SetSize(0);
    engine->QueryIDs(1, 16, &q, ids, 1, 0, 2, nullptr);
    // Stand-ins for missing tiles (none once all have come), then the tiles.
    engine->QueryData(1, 16, &q, ids, shown);
    CZVDBEntiySet* set = ids.GetSize() > 0 ? engine->GetEntiy(1, &ids[0], ids.GetSize()) : nullptr;
    return set ? set->GetData().GetSize() : 0;
  };
  pass();
  if (!WaitFor([&] { return engine->IsDataReady(1, ids) == 1; }, 30000)) {
    engine->Release();
    return state.SkipWithError("the view's tiles did not come");
  }
  // Every tile read once, as the layer's passes do: from then on the cache
  // serves them.
  for (int i = 0; i < ids.GetSize(); ++i) engine->GetEntiy(1, &ids[i], 1);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(entities = pass());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["tiles"] = ids.GetSize();
  state.counters["entities"] = entities;
  state.counters["ms_per_pass"] = state.iterations() ? ms / double(state.iterations()) : 0;
  engine->Release();
}
BENCHMARK(BM_WarmDataPass)->Unit(benchmark::kMicrosecond);

void BM_HasTile500(benchmark::State& state) {
  Env& env = Env::Get();
  if (!env.ok) return state.SkipWithError("no map service");
  CZVDCConfig config;
  _zerva_vi::CVBuffer scratch;
  CZVMDCache cache;
  CZVMDDataTMP store;
  store.m_nKind = 1;
  const CVString root((env.dir / "store").c_str());
  if (store.Init(root, CVString(), &config, &scratch, &cache, 2, 2500, 50 << 20) != 1)
    return state.SkipWithError("store init failed");
  // 2,000 tiles of levels 16 to 18 around central Beijing; the service
  // answers every key, with a block or as empty.
  CVArray<CZVDBID> ids;
  for (int level = 16; level <= 18 && ids.GetSize() < 2000; ++level) {
    for (int ring = 0; ring < 8 && ids.GetSize() < 2000; ++ring) {
      CVArray<CZVDBID> part;
      const int half = 20000 >> (level - 16), cx = 12958000 + ring * 2 * half;
      const CVRect r(cx - half, 4825000 + half, cx + half, 4825000 - half);
      EnumerateVectorTiles(level, &r, part, 0, 0, 0, nullptr);
      for (int i = 0; i < part.GetSize() && ids.GetSize() < 2000; ++i) ids.Add(part[i]);
    }
  }
  for (int from = 0; from < ids.GetSize(); from += 90) {
    std::vector<CZVDBID*> batch;
    for (int i = from; i < ids.GetSize() && i < from + 90; ++i) batch.push_back(&ids[i]);
    store.RequestTiles(batch.data(), int(batch.size()));
    const bool stored = WaitFor(
        [&] {
          for (CZVDBID* id : batch)
            if (!store.HasTile(id)) return false;
          return true;
        },
        30000);
    if (!stored) return state.SkipWithError("tiles did not come");
  }
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (int i = 0; i < 500; ++i) found += store.HasTile(&ids[(i * 4) % ids.GetSize()]);
    benchmark::DoNotOptimize(found);
  }
  state.counters["entries"] = ids.GetSize();
  state.counters["found"] = found;
}
BENCHMARK(BM_HasTile500)->Unit(benchmark::kMicrosecond);

}  // namespace
