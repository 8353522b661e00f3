// Rebuilding the traffic tiles of a level-14 view of central Beijing from
// the temp store, as the traffic layer asks for them on every pass: 400
// tiles of the service's records (geometry and states), each read from the
// stores, parsed and turned into a tile entity. Reported per tile.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVIDDataTMP.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tools/mapdata/live/TrafficTiles.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

struct View {
  CZVDCConfig config;
  _zerva_vi::CVBuffer buffer;
  CZVIDCache cache;
  CZVIDDataTMP store;
  _zerva_vi::CVArray<CZVDBID> ids;
  std::string root;
};

View& Setup() {
  static View* v = [] {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    auto* view = new View;
    view->root = (std::filesystem::temp_directory_path() / "bench_traffic_tiles").string();
    std::filesystem::remove_all(view->root);
    view->cache.SetCapacity(1);
    view->store.Init(CVString(view->root.c_str()), CVString(), &view->config, &view->buffer, &view->cache, 2, 2000,
                     64 << 20);
    mapdata::Dataset* data = new mapdata::Dataset;
    std::string error;
    if (!data->Load(ZERVA_BEIJING_DATA_DIR, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    mapdata::live::TrafficModel model(*data);
    // 20 x 20 tiles of 16384 units around the centre.
    const _zerva_vi::CVRect rect(12958175 - 163840, 4825924 + 163840, 12958175 + 163840, 4825924 - 163840);
    EnumerateTrafficTiles(14, &rect, view->ids, 0);
    std::vector<mapdata::live::TrafficKey> keys;
    for (int i = 0; i < view->ids.GetSize(); ++i) {
      mapdata::live::TrafficKey k;
      k.x = view->ids[i].m_nTileX;
      k.y = view->ids[i].m_nTileY;
      k.level = 14;
      keys.push_back(k);
    }
    const std::string pkg = model.Package(keys, int64_t(_zerva_vi::GetUnixTime()));
    CZVIDPackage& p = view->store.Package();
    p.Reset();
    p.m_arrIDs.Copy(view->ids);
    p.m_nRequested = view->ids.GetSize();
    view->store.StorePackage(reinterpret_cast<const uint8_t*>(pkg.data()), unsigned(pkg.size()));
    RunLoop::Main().DiscardAll();
    return view;
  }();
  return *v;
}

void BM_GetTrafficView(benchmark::State& state) {
  View& v = Setup();
  int64_t lines = 0;
  for (auto _ : state) {
    for (int i = 0; i < v.ids.GetSize(); ++i) {
      CZVDBEntiy* e = v.store.GetEntity(v.ids[i]);
      if (!e) continue;
      lines += e->GetLayerCount();
      v.cache.Add(v.ids[i], e);
    }
  }
  const double tiles = double(v.ids.GetSize());
  state.counters["tiles"] = tiles;
  // Seconds per tile, shown in the time unit that fits (us).
  state.counters["per_tile"] = benchmark::Counter(double(state.iterations()) * tiles,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(lines);
}
BENCHMARK(BM_GetTrafficView)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
