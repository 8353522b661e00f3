// Place-list answers of 50,000, 100,000 and 200,000 places (the local
// service's 50-POI answer with its places repeated) turned into the result
// bundle on the engine's road: UTF-8 to double-byte text, cJSON, the parser.
// Time that grows linearly with the places prints ratios of 2 and 4 against
// the 50,000-place run; lists that grow quadratically print far more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/map/search/PoiParsers.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tools/testserver/mapservice/PoiRoutes.h"

using namespace _zerva_framework;

namespace {

const int kSizes[] = {50000, 100000, 200000};

// The answers, made before any run so that every run starts from the same heap.
struct Answers {
  std::map<int, std::string> text;  // by places
  Answers() {
    _zerva_vi::VosGlobalInit();
    mapdata::Dataset data;
    std::string error;
    if (!data.Load(ZERVA_BEIJING_DATA_DIR, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    mapservice::PoiIndex index(data);
    nlohmann::json j =
        nlohmann::json::parse(index.Search({{"qt", "con"}, {"c", "131"}, {"wd", "地铁站"}, {"rn", "50"}}).body);
    const nlohmann::json places = j["content"];
    if (places.empty()) std::abort();
    for (int n : kSizes) {
      nlohmann::json content = nlohmann::json::array();
      for (int i = 0; i < n; ++i) content.push_back(places[static_cast<size_t>(i) % places.size()]);
      j["content"] = std::move(content);
      j["result"]["total"] = n;
      text[n] = j.dump();
    }
  }
};

const std::string& Answer(int n) {
  static Answers answers;
  return answers.text[n];
}

void BM_PlaceListToBundle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string& text = Answer(n);
  for (auto _ : state) {
    int size = 0;
    char* gbk = _zerva_vi::CVCMMap::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), &size);
    _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(gbk);
    CVBundle out;
    if (!ParsePoiList(root, out)) state.SkipWithError("parse failed");
    const _zerva_vi::CVBundleArray* list = out.GetBundleArray(CVString("pois"));
    if (!list || list->GetSize() != n) state.SkipWithError("places missing");
    benchmark::DoNotOptimize(out);
    _zerva_vi::cJSON_Delete(root);
    _zerva_vi::VDelete(gbk);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlaceListToBundle)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Answer(kSizes[0]);
  return RunBenchmarksWithRatios(
      argc, argv,
      {{"BM_PlaceListToBundle/100000", "BM_PlaceListToBundle/50000",
        "50,000 places (linear: 2)"},
       {"BM_PlaceListToBundle/200000", "BM_PlaceListToBundle/50000",
        "50,000 places (linear: 4)"}});
}
