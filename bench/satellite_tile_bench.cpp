// Reading one imagery tile of central Beijing at level 15 into a tile
// entity (store read, JPEG decode, image layer), beside decoding the same
// bytes alone: the ratio is what the chain adds to the decoder. And one
// heat-map view pass: 20 stored tiles read into the layer's entity set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/RatioReporter.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDDDataset.h"
#include "engine/map/data/ZVDHQuery.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tools/mapdata/live/HeatTiles.h"
#include "tools/mapdata/live/SatelliteTiles.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

// Config, buffer and dataset are tied together by Init in Setup. ids holds two side-by-side tiles,
// and jpeg holds the bytes stored under both.
struct Chain {
  CZVDCConfig config;
  _zerva_vi::CVBuffer buffer;
  CZVDDDataset data;
  CZVDBID ids[2];
  std::string jpeg;
};

Chain& Setup() {
  // The chain is built once by the lambda and never deleted, so it stays alive for the whole run.
  // HeatSetup builds it too, through its call to Setup.
  static Chain* c = [] {
    _zerva_vi::VosGlobalInit();
    // The registry is initialised, and the storage and HTTP client pool components are registered
    // by name before any dataset is set up.
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    _zerva_vi::CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()),
                                             &CVHttpClientPool::CreateComponent);
    auto* chain = new Chain;
    const std::string root = (std::filesystem::temp_directory_path() / "bench_satellite_tile").string();
    // Wiping the folder first means no tiles or config from an earlier run are read.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // Imagery everywhere: the country record offers it at every level.
    const std::string dir = root + "/cfg";
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen((dir + "/DVDirectory.cfg").c_str(), "w");
    std::fputs(
        "{\"fver\":1,\"dver\":1,\"cities\":[{\"i\":1,\"n\":\"q\",\"p\":\"q\",\"h\":\"q\",\"l\":4,\"x\":0,\"y\":0,"
        "\"v\":1,\"s\":0,\"bl\":-33554432,\"bt\":33554432,\"br\":33554432,\"bb\":-33554432,\"its\":0,\"dom\":1,"
        "\"cl\":0,\"c\":[{\"i\":131,\"n\":\"b\",\"p\":\"b\",\"h\":\"b\",\"l\":11,\"x\":0,\"y\":0,\"v\":1,\"s\":0,"
        "\"bl\":12847522,\"bt\":4992865,\"br\":13081296,\"bb\":4756061,\"its\":0,\"dom\":1,\"cl\":2}]}]}",
        f);
    std::fclose(f);
    chain->config.m_directory.Load(CVString(dir.c_str()));
    chain->data.Init(CVString(dir.c_str()), CVString(dir.c_str()), CVString((root + "/tmp").c_str()), CVString(),
                     &chain->config, &chain->buffer, 0, 1, 2, 2000, 8 << 20);
    mapdata::Dataset* d = new mapdata::Dataset;
    std::string error;
    // A failed load prints the message, and setup carries on with the renderer.
    if (!d->Load(ZERVA_BEIJING_DATA_DIR, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    mapdata::live::SatelliteRenderer renderer(*d);
    // These are cell indices in 2048-unit cells. For example, 12958175 / 2048 = 6327 and 4825924 /
    // 2048 = 2356.
    const int size = 2048, x = 12958175 / size, y = 4825924 / size;
    chain->jpeg = renderer.Tile(15, x, y, true);
    for (int i = 0; i < 2; ++i) {
      // The rectangle is passed with the upper edge (y + 1) * size before the lower edge y * size.
      // i = 0 and i = 1 give cells x and x + 1.
      const _zerva_vi::CVRect r((x + i) * size, (y + 1) * size, (x + i + 1) * size, y * size);
      _zerva_vi::CVArray<CZVDBID> ids;
      EnumerateSatelliteTiles(15, &r, ids, 0);
      // Only the first id enumerated for each rectangle is kept, and both ids get the same JPEG
      // bytes.
      chain->ids[i] = ids[0];
      CVString key;
      ids[0].GetSatelliteKey(key);
      chain->data.TempStore().WriteTile(key, chain->jpeg.data(), int(chain->jpeg.size()));
    }
    return chain;
  }();
  return *c;
}

void BM_SatelliteGetEntiy(benchmark::State& state) {
  Chain& c = Setup();
  int i = 0;
  for (auto _ : state) {
    // Two tiles in turn through a cache of one: every call reads and decodes.
    c.data.BeginCall();
    // i ^= 1 alternates 1, 0, 1, and so on, so the first call asks for ids[1]. BeginCall is made
    // before each GetEntiy.
    benchmark::DoNotOptimize(c.data.GetEntiy(&c.ids[i ^= 1]));
  }
}
BENCHMARK(BM_SatelliteGetEntiy)->Unit(benchmark::kMicrosecond);

void BM_DecodeJpegOnly(benchmark::State& state) {
  Chain& c = Setup();
  for (auto _ : state) {
    // The size is reset in each iteration because the decoder is given it by pointer.
    int size = int(c.jpeg.size());
    unsigned int w = 0, h = 0, bpp = 0;
    unsigned char* p = _zerva_vi::DecodeJpegToPixels(reinterpret_cast<const unsigned char*>(c.jpeg.data()), &size, &w,
                                                     &h, &bpp);
    benchmark::DoNotOptimize(p);
    // The pixels come back in a buffer that is freed with CVMem::Deallocate in every iteration.
    _zerva_vi::CVMem::Deallocate(p);
  }
}
BENCHMARK(BM_DecodeJpegOnly)->Unit(benchmark::kMicrosecond);

struct HeatView {
  CZVDCConfig config;
  _zerva_vi::CVBuffer buffer;
  CZVDHQuery query;
  _zerva_vi::CVArray<CZVDBID> ids;
};

HeatView& HeatSetup() {
  static HeatView* h = [] {
    // Besides registering the components, this also builds the satellite chain and writes its
    // files the first time.
    Setup();  // registry
    auto* view = new HeatView;
    const std::string root = (std::filesystem::temp_directory_path() / "bench_heat_view").string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    view->query.Init(CVString(root.c_str()), CVString(root.c_str()), CVString((root + "/tmp").c_str()), CVString(),
                     &view->config, &view->buffer, 0, 1, 2, 2000, 8 << 20);
    const int x = 12958175 / 512, y = 4825924 / 512;
    // The rectangle spans 5 columns and 4 rows of 512-unit cells. The tile count at level 17 comes
    // from the enumeration and is reported as a counter.
    const _zerva_vi::CVRect r(x * 512, (y + 4) * 512, (x + 5) * 512, y * 512);
    EnumerateHeatmapTiles(17, &r, view->ids, 0);
    std::vector<uint8_t> rgba(256 * 256 * 4);
    // The values vary with the index, so deflate cannot shrink the PNG to almost nothing as it
    // would a flat image. For example, i = 40 gives 280 % 251 = 29.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 % 251);
    const std::string png = mapdata::live::EncodePng(rgba.data(), 256, 256);
    std::string rec(16, '\0');
    const uint32_t head[4] = {1, 0xFFFFFFFFu, kHeatRecordMarker, 0};
    // The record is a 16-byte head of four uint32 values, copied in native byte order, followed by
    // the PNG.
    std::memcpy(&rec[0], head, 16);
    rec += png;
    for (int i = 0; i < view->ids.GetSize(); ++i) {
      CVString key;
      view->ids[i].GetHeatmapKey(key, 0);
      // Every enumerated id gets the same record under its own heat-map key.
      view->query.Dataset().TempStore().WriteRecord(key, rec.data(), int(rec.size()));
    }
    return view;
  }();
  return *h;
}

void BM_HeatViewPass(benchmark::State& state) {
  HeatView& h = HeatSetup();
  for (auto _ : state) {
    CZVDBEntiySet* set = nullptr;
    // Each pass asks for all stored ids in one call.
    benchmark::DoNotOptimize(h.query.GetEntiy(h.ids.GetData(), h.ids.GetSize(), &set));
  }
  state.counters["tiles"] = double(h.ids.GetSize());
}
BENCHMARK(BM_HeatViewPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The tile read is divided by the decode alone, so the ratio shows what the read chain adds to
  // the JPEG decoder.
  return RunBenchmarksWithRatios(argc, argv, {{"BM_SatelliteGetEntiy", "BM_DecodeJpegOnly", "the decoding alone"}});
}
