// A 50-record cloud answer from the control's finished event to the app's
// delegate (buffer, code-page round trip, engine message, bridge, escape
// resolution, parse into result objects), beside nlohmann-json parsing the
// same text and filling the same objects.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/search/ZMKCloudSearch.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/testserver/mapservice/CloudRoutes.h"

namespace {

// The answer text is built once on first use and shared by both benchmarks. It aborts when the
// data set cannot load, since neither benchmark has anything to measure without it.
const std::string& Answer() {
  static const std::string text = [] {
    mapdata::Dataset data;
    std::string error;
    if (!data.Load(ZERVA_BEIJING_DATA_DIR, &error)) {
      std::fprintf(stderr, "data set: %s\n", error.c_str());
      std::abort();
    }
    mapservice::CloudIndex index(data, "k");
    return index
        .Search("local", {{"ak", "k"}, {"geotable_id", "1001"}, {"q", "北京"}, {"region", "海淀区"}, {"page_size", "50"}})
        .body;
  }();
  return text;
}

// Counter tallies every delegate call, and the records of the first list when no error is
// reported. It answers true for every selector, so no callback is filtered out.
struct Counter : ZMKCloudSearchDelegate {
  void onGetCloudPoiResult(const std::vector<std::shared_ptr<ZMKCloudPOIList>>* lists, int, int error) override {
    if (error == 0 && lists) records += lists->front()->POIs().size();
    ++calls;
  }
  bool responds(Selector) const override { return true; }
  size_t calls = 0;
  size_t records = 0;
};

// The global and component-registry initialisation run before the searcher instance is taken.
void BM_FinishedEventToDelegate(benchmark::State& state) {
  _zerva_vi::VosGlobalInit();
  _zerva_vi::CVComponentRegistry::Init();
  const std::string& text = Answer();
  auto searcher = CloudSearcher::getCloudSearchInstance();
  auto* control = static_cast<_zerva_framework::CCloudControl*>(searcher->engine()->control());
  auto search = std::make_shared<ZMKCloudSearch>();
  auto counter = std::make_shared<Counter>();
  search->setDelegate(counter);
  for (auto _ : state) {
    // The 1002 event carries the answer body, and the 1003 event follows with no data. RunPending
    // then runs the work posted to the main loop, so the delegate hears within the same iteration.
    control->HandleEvent(1002, false, text.data(), static_cast<unsigned>(text.size()), 0);
    control->HandleEvent(1003, false, nullptr, 0, 0);
    RunLoop::Main().RunPending();
  }
  // Each iteration must reach the delegate exactly once with 50 records. Otherwise the timing
  // would not cover the full path, so the run is marked failed.
  if (counter->calls != static_cast<size_t>(state.iterations()) || counter->records != 50 * counter->calls)
    state.SkipWithError("the delegate did not get every answer");
  // The delegate is detached before the searcher instance is released.
  search->setDelegate(nullptr);
  CloudSearcher::releaseCloudSearchInstance();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// This is the baseline: the same text parsed by nlohmann-json and copied into the same result
// objects, without the engine's event path.
void BM_NlohmannParseAndFill(benchmark::State& state) {
  const std::string& text = Answer();
  size_t records = 0;
  for (auto _ : state) {
    const nlohmann::json answer = nlohmann::json::parse(text);
    auto list = std::make_shared<ZMKCloudPOIList>();
    list->setStatus(answer.value("status", 0));
    list->setTotal(answer.value("total", 0));
    list->setSize(answer.value("size", 0));
    std::vector<std::shared_ptr<ZMKCloudPOIInfo>> pois;
    for (const auto& r : answer["contents"]) {
      auto info = std::make_shared<ZMKCloudPOIInfo>();
      nlohmann::json custom = nlohmann::json::object();
      for (const auto& item : r.items()) {
        const std::string& k = item.key();
        const auto& v = item.value();
        if (k == "uid") info->setUid(v.get<int>());
        else if (k == "geotable_id") info->setGeotableId(v.get<int>());
        else if (k == "title") info->setTitle(v.get<std::string>());
        else if (k == "address") info->setAddress(v.get<std::string>());
        else if (k == "province") info->setProvince(v.get<std::string>());
        else if (k == "city") info->setCity(v.get<std::string>());
        else if (k == "district") info->setDistrict(v.get<std::string>());
        else if (k == "tags") info->setTags(v.get<std::string>());
        else if (k == "location") {
          info->setLatitude(v[0].get<float>());
          info->setLongitude(v[1].get<float>());
        } else if (v.is_number() || v.is_string()) {
          custom[k] = v;
        }
      }
      info->setCustomDict(custom);
      pois.push_back(std::move(info));
    }
    records += pois.size();
    list->setPOIs(std::move(pois));
    benchmark::DoNotOptimize(list);
  }
  // Every iteration must fill 50 records, so both benchmarks do the same amount of work.
  if (records != 50 * static_cast<size_t>(state.iterations())) state.SkipWithError("wrong record count");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_FinishedEventToDelegate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParseAndFill)->Unit(benchmark::kMicrosecond);

// The two benchmarks are paired so their CPU times are reported together under the given label.
int main(int argc, char** argv) {
  return RunAlternatedCpuRatios(argc, argv,
                                 {{"BM_FinishedEventToDelegate", "BM_NlohmannParseAndFill", "nlohmann-json parse and fill"}});
}
