// Place search: a 50-POI list answer of the local service turned into the
// result bundle (the engine's road: UTF-8 to double-byte text, cJSON, the
// parser) beside the same fields read with nlohmann-json; the snapshot copy
// that GetResult makes of such a bundle; and the service's time per search.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/map/search/PoiParsers.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tools/testserver/mapservice/PoiRoutes.h"

using namespace _zerva_framework;

namespace {

// Built once by W(): it loads the dataset, asks the local index for a 50-result list, and then
// parses that list once the engine's way into bundle. The snapshot benchmark then copies a real
// result rather than an empty bundle.
struct World {
  mapdata::Dataset data;
  std::unique_ptr<mapservice::PoiIndex> index;
  std::string list;  // 50 POIs
  CVBundle bundle;   // list parsed
  World() {
    _zerva_vi::VosGlobalInit();
    std::string error;
    // A failed load prints the reason and aborts, because every benchmark below reads this data.
    if (!data.Load(ZERVA_BEIJING_DATA_DIR, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    index = std::make_unique<mapservice::PoiIndex>(data);
    list = index->Search({{"qt", "con"}, {"c", "131"}, {"wd", "地铁站"}, {"rn", "50"}}).body;
    // Aborting unless exactly 50 entries came back means that every run measures an answer of the
    // same length.
    if (nlohmann::json::parse(list)["content"].size() != 50) std::abort();
    int size = 0;
    // The converted buffer is freed below with VDelete, and the cJSON tree with cJSON_Delete. The
    // size it reports is not used.
    char* gbk = _zerva_vi::CVCMMap::Utf8ToAnsi(list.data(), static_cast<int>(list.size()), &size);
    _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(gbk);
    ParsePoiList(root, bundle);
    _zerva_vi::cJSON_Delete(root);
    _zerva_vi::VDelete(gbk);
  }
};

// A function-local static, so the setup runs on first use and all five benchmarks share it.
World& W() {
  static World w;
  return w;
}

void BM_EnginePoiListToBundle(benchmark::State& state) {
  const std::string& text = W().list;
  // Each iteration repeats the whole engine road (conversion, cJSON tree, ParsePoiList) and frees
  // the tree and the buffer, so memory does not build up across iterations.
  for (auto _ : state) {
    int size = 0;
    char* gbk = _zerva_vi::CVCMMap::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), &size);
    _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(gbk);
    CVBundle out;
    // SkipWithError marks the run as failed, but the current iteration still reaches the frees
    // below.
    if (!ParsePoiList(root, out)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(out);
    _zerva_vi::cJSON_Delete(root);
    _zerva_vi::VDelete(gbk);
  }
  // The byte count is the UTF-8 input, which is the same for both parsers, so their rates can be
  // compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EnginePoiListToBundle);

// The peer: the same members read into plain records.
void BM_NlohmannPoiListToRecords(benchmark::State& state) {
  const std::string& text = W().list;
  struct Poi {
    std::string geo, name, uid, addr, tel, tag, src;
    int dis, type, detail;
  };
  for (auto _ : state) {
    const nlohmann::json j = nlohmann::json::parse(text);
    std::vector<Poi> pois;
    for (const auto& p : j["content"]) {
      const auto& ext = p["ext"];
      pois.push_back({p["geo"], p["name"], p["uid"], p["addr"], p["tel"], ext["detail_info"]["tag"], ext["src_name"],
                      p["dis"], p["poiType"], p["detail"]});
    }
    // The top-level total, wd and city are read as well, so the peer covers members beyond the
    // list.
    const int total = j["result"]["total"];
    const std::string wd = j["result"]["wd"];
    const std::string city = j["current_city"]["name"];
    benchmark::DoNotOptimize(pois);
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(wd);
    benchmark::DoNotOptimize(city);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannPoiListToRecords);

// What GetResult does under the engine's lock: a deep copy of the result.
void BM_PoiSnapshotCopy(benchmark::State& state) {
  // snapshot lives outside the loop, so each iteration times assignment over a bundle that the
  // previous iteration filled, not construction into an empty one.
  const CVBundle& live = W().bundle;
  CVBundle snapshot;
  for (auto _ : state) {
    snapshot = live;
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_PoiSnapshotCopy);

void BM_ServiceCitySearch(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(W().index->Search({{"qt", "con"}, {"c", "131"}, {"wd", "医院"}}));
}
BENCHMARK(BM_ServiceCitySearch)->Unit(benchmark::kMicrosecond);

void BM_ServiceNearbySearch(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(W().index->Search({{"qt", "bd2"},
                                                {"ar", "(12957162,4824907;12959162,4826907)"},
                                                {"wd", "地铁站"},
                                                {"center_rank", "3"},
                                                {"distance", "1000"}}));
}
BENCHMARK(BM_ServiceNearbySearch)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Each triple names a benchmark, the one it is divided by, and the label printed with the ratio.
  // The second triple sets the snapshot copy against the full parse.
  return RunAlternatedCpuRatios(
      argc, argv,
      {{"BM_EnginePoiListToBundle", "BM_NlohmannPoiListToRecords", "nlohmann-json into records"},
       {"BM_PoiSnapshotCopy", "BM_EnginePoiListToBundle", "the parse it copies"}});
}
