// Place-list answers of 50,000, 100,000 and 200,000 places (the local
// service's 50-POI answer with its places repeated) turned into the result
// bundle on the engine's road: UTF-8 to double-byte text, cJSON, the parser.
// Time that grows linearly with the places prints ratios of 2 and 4 against
// the 50,000-place run; lists that grow quadratically print far more. The
// smoke run of the test suite (ZERVA_BENCH_SMOKE set) takes a hundredth of
// each size: one 50,000-place pass takes over a minute under the sanitizers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

const int kFullSizes[] = {50000, 100000, 200000};

int Size(int i) {
  static const int divisor = std::getenv("ZERVA_BENCH_SMOKE") ? 100 : 1;
  return kFullSizes[i] / divisor;
}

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
    for (int i = 0; i < 3; ++i) {
      const int n = Size(i);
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
BENCHMARK(BM_PlaceListToBundle)->Arg(Size(0))->Arg(Size(1))->Arg(Size(2))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Answer(Size(0));
  auto name = [](int i) { return "BM_PlaceListToBundle/" + std::to_string(Size(i)); };
  const std::string names[] = {name(0), name(1), name(2)};
  const std::string peer = std::to_string(Size(0)) + " places";
  const std::string labels[] = {peer + " (linear: 2)", peer + " (linear: 4)"};
  return RunBenchmarksWithRatios(argc, argv,
                                 {{names[1].c_str(), names[0].c_str(), labels[0].c_str()},
                                  {names[2].c_str(), names[0].c_str(), labels[1].c_str()}});
}
