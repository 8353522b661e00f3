// Search answers: a 10-POI reverse-geocode answer turned into the result
// bundle (the engine's road: UTF-8 to double-byte text, cJSON, the parser)
// beside the same fields read with nlohmann-json; a 500 KB suggestion answer
// handed to the control in 1 KB data events beside appending the chunks to a
// string; and the local map service's time per lookup.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/map/search/SearchControl.h"
#include "engine/map/search/SuggestionSearch.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tools/testserver/mapservice/GeocodeRoutes.h"

using namespace _zerva_framework;

namespace {

// Built once through W(): loads the data set at ZERVA_BEIJING_DATA_DIR, builds the geocode index
// over it and prepares both answer texts the benchmarks replay, so none of this setup sits inside
// a timed loop that has already run it.
struct World {
  mapdata::Dataset data;
  std::unique_ptr<mapservice::GeocodeIndex> index;
  std::string reverse;     // 10 POIs
  std::string suggestion;  // about 500 KB
  // The point whose reverse answer is kept in reverse; BM_ServiceReverseGeocode asks the service
  // for this same point.
  mapdata::MapPoint at{0, 0};
  World() {
    _zerva_vi::VosGlobalInit();
    std::string error;
    // A load failure prints the error and aborts, since every benchmark here reads this data.
    if (!data.Load(ZERVA_BEIJING_DATA_DIR, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    index = std::make_unique<mapservice::GeocodeIndex>(data);
    // The first POI with ten others around it.
    for (const mapdata::Feature* p : data.pois()) {
      char x[32], y[32];
      std::snprintf(x, sizeof x, "%.2f", p->point.x);
      std::snprintf(y, sizeof y, "%.2f", p->point.y);
      reverse = index->ReverseGeocode({{"x", x}, {"y", y}}).body;
      at = p->point;
      if (nlohmann::json::parse(reverse)["content"]["surround_poi"].size() == 10) break;
    }
    nlohmann::json su = {{"q", "中关村"}, {"p", 0}, {"t", 0}, {"s", nlohmann::json::array()}};
    size_t bytes = 0;
    // Adds entries until their estimated dumped size reaches 500 KB (512,000 bytes). The counter
    // grows only by the estimate, not by a real dump.
    while (bytes < 500 * 1024) {
      // The running index keeps every entry distinct: the entry at index 7 ends "中关村7$131$".
      const std::string entry = "北京市$海淀区$中关村大街$中关村" + std::to_string(su["s"].size()) + "$131$";
      // The 3 covers the two quotes and the comma that each array element adds in the dumped text.
      bytes += entry.size() + 3;
      su["s"].push_back(entry);
    }
    suggestion = su.dump();
  }
};

// A function-local static, so World is built once, on first use, and shared by every benchmark.
World& W() {
  static World w;
  return w;
}

void BM_EngineReverseToBundle(benchmark::State& state) {
  const std::string& text = W().reverse;
  for (auto _ : state) {
    int size = 0;
    char* gbk = _zerva_vi::CVCMMap::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), &size);
    _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(gbk);
    CVBundle out;
    // A failed parse marks the run as errored, but the cleanup below still runs for this
    // iteration.
    if (!CSuggestionSearch::ParseReverseGeoCode(root, out)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(out);
    _zerva_vi::cJSON_Delete(root);
    _zerva_vi::VDelete(gbk);
  }
  // Throughput counts the UTF-8 input length, the same figure the nlohmann peer uses, so their
  // byte rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EngineReverseToBundle);

// The peer: the same members read into plain records.
void BM_NlohmannReverseToRecords(benchmark::State& state) {
  const std::string& text = W().reverse;
  // One record per surround_poi entry: five text fields and three numbers.
  struct Poi {
    std::string name, addr, tel, zip, uid;
    double distance, x, y;
  };
  for (auto _ : state) {
    const nlohmann::json j = nlohmann::json::parse(text);
    const auto& c = j["content"];
    std::map<std::string, std::string> detail;
    // Non-string values are kept as their JSON text, so the number 131 becomes "131" and the map
    // holds only strings.
    for (auto it = c["address_detail"].begin(); it != c["address_detail"].end(); ++it)
      detail[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    std::vector<Poi> pois;
    // Distance and both point coordinates arrive as strings and go through std::stod;
    // get<std::string> throws if one of them is not a string.
    for (const auto& p : c["surround_poi"])
      pois.push_back({p["name"], p["addr"], p["tel"], p["zip"], p["uid"], std::stod(p["distance"].get<std::string>()),
                      std::stod(p["point"]["x"].get<std::string>()), std::stod(p["point"]["y"].get<std::string>())});
    std::string address = c["address"];
    benchmark::DoNotOptimize(pois);
    benchmark::DoNotOptimize(address);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannReverseToRecords);

// Registers the four components below once per process, then asks the registry for a new search
// control on each call. A nonzero CreateInstance result gives nullptr.
CSearchControl* MakeControl() {
  using _zerva_vi::CVComponentRegistry;
  // The static initializer runs the registration only on the first call, although every call
  // creates a new instance.
  static const int once = [] {
    CVComponentRegistry::Init();
    CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
    CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    CVComponentRegistry::Register(CVString(kCommonMemCacheComponent), &CVCommonMemCacheEngine::CreateComponent);
    CVComponentRegistry::Register(CVString(kSearchComponent), &CSearchControl::CreateComponent);
    return 1;
  }();
  (void)once;
  IVInterface* out = nullptr;
  if (CVComponentRegistry::CreateInstance(CVString(kSearchComponent), CVString(kSearchInterface), &out)) return nullptr;
  // out comes back as IVInterface, so it is cast to CSearchInterface first and then down to
  // CSearchControl.
  return static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));
}

void BM_ControlSuggestion500KIn1KChunks(benchmark::State& state) {
  // A local copy, because &body[at] below takes a non-const pointer into the text.
  std::string body = W().suggestion;
  CSearchControl* control = MakeControl();
  // The control's client for the suggestion channel; the events below are sent as coming from it.
  CVHttpClient* client = control->ChannelClient(kTypeSuggestion);
  _zerva_vi::tagHttpEventInfo info{0, 0, 0};
  for (auto _ : state) {
    // Data events go in 1024-byte slices, and the last one is shorter: with 20 bytes left, n is
    // 20.
    for (size_t at = 0; at < body.size(); at += 1024) {
      const size_t n = std::min<size_t>(1024, body.size() - at);
      control->OnHttpEvent(client, CVHttpClient::kEvData, &body[at], static_cast<unsigned int>(n), &info);
    }
    // The finished event follows the last slice and is timed together with the data events.
    control->OnHttpEvent(client, CVHttpClient::kEvFinished, nullptr, 0, &info);
    // Tasks the control posted are drained outside the timing, so they do not pile up across
    // iterations.
    state.PauseTiming();
    while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
    state.ResumeTiming();
  }
  // Release drops the reference CreateInstance handed out.
  control->Release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ControlSuggestion500KIn1KChunks)->Unit(benchmark::kMillisecond);

// The floor: the chunks appended to a string and parsed by nlohmann-json.
void BM_AppendAndParse500KIn1KChunks(benchmark::State& state) {
  const std::string& body = W().suggestion;
  for (auto _ : state) {
    std::string buffer;
    // append with a position and a count stops at the end of body, so the last chunk needs no
    // explicit minimum.
    for (size_t at = 0; at < body.size(); at += 1024) buffer.append(body, at, 1024);
    benchmark::DoNotOptimize(nlohmann::json::parse(buffer));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AppendAndParse500KIn1KChunks)->Unit(benchmark::kMillisecond);

void BM_ServiceGeocode(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(W().index->Geocode({{"qt", "gc"}, {"cn", "北京市"}, {"wd", "北京市海淀区中关村大街"}}));
}
BENCHMARK(BM_ServiceGeocode)->Unit(benchmark::kMicrosecond);

void BM_ServiceGeocodeLongestInside(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(W().index->Geocode({{"qt", "gc"}, {"cn", "北京市"}, {"wd", "我想去天安门广场看升旗"}}));
}
BENCHMARK(BM_ServiceGeocodeLongestInside)->Unit(benchmark::kMicrosecond);

void BM_ServiceReverseGeocode(benchmark::State& state) {
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%.2f", W().at.x);
  std::snprintf(y, sizeof y, "%.2f", W().at.y);
  for (auto _ : state) benchmark::DoNotOptimize(W().index->ReverseGeocode({{"x", x}, {"y", y}}));
}
BENCHMARK(BM_ServiceReverseGeocode)->Unit(benchmark::kMicrosecond);

void BM_ServiceSuggest(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(W().index->Suggest({{"wd", "中关村"}, {"loc", "(12958162,4825907)"}}));
}
BENCHMARK(BM_ServiceSuggest)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each triple names a benchmark, the peer it is compared with, and the words that name the peer in
// the ratio report.
int main(int argc, char** argv) {
  return RunAlternatedCpuRatios(
      argc, argv,
      {{"BM_EngineReverseToBundle", "BM_NlohmannReverseToRecords", "nlohmann-json into records"},
       {"BM_ControlSuggestion500KIn1KChunks", "BM_AppendAndParse500KIn1KChunks", "append + nlohmann-json parse"}});
}
