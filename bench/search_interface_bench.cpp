// The search interface's answer road: a 200 KB reverse-geocode bundle from
// engine message 2000 to the observer's JSON text (repost, bridge, bundle to
// text), beside nlohmann-json writing the same content; and a geocode answer
// text to the public ZMKGeoCodeResult, beside nlohmann-json parsing the same
// text and filling the same result.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/search/ZMKGeoCodeSearch.h"
#include "sdk/search/ZMSerail.h"
#include "tools/mapdata/dataset/Dataset.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

// A reverse-geocode answer of the data set's places, repeated to 200 KB.
const nlohmann::json& BigAnswer() {
  // Built once, on the first call. It loads the data set and makes full passes over its POIs until
  // the summed element dumps reach 200 KB (204,800 bytes). The test runs only after a whole pass,
  // so the array can go past the mark by up to one pass.
  static const nlohmann::json answer = [] {
    mapdata::Dataset data;
    std::string error;
    if (!data.Load(ZERVA_BEIJING_DATA_DIR, &error)) {
      std::fprintf(stderr, "data set: %s\n", error.c_str());
      std::abort();
    }
    nlohmann::json pois = nlohmann::json::array();
    size_t bytes = 0;
    while (bytes < 200 * 1024) {
      for (const mapdata::Feature* p : data.pois()) {
        // Distance and zip are fixed values; the text fields and the point come from each POI.
        nlohmann::json e = {{"addr", p->address}, {"distance", 12}, {"name", p->name}, {"tel", p->phone},
                            {"uid", p->uid},      {"zip", "100010"}, {"point", {{"x", p->point.x}, {"y", p->point.y}}}};
        // Only each element's own dump is counted, not the commas between elements or the outer
        // fields.
        bytes += e.dump().size();
        pois.push_back(std::move(e));
      }
    }
    return nlohmann::json{{"result_type", 44},
                          {"address", "北京市东城区东长安街"},
                          {"point", {{"x", 12958157.51}, {"y", 4825947.8}}},
                          {"addr_detail", {{"city", "北京市"}, {"district", "东城区"}, {"city_code", 131}}},
                          {"surround_poi", pois}};
  }();
  return answer;
}

// As the search component hands it to the bridge.
const char* const kGeocodeText =
    R"({"addr":"北京市东城区东长安街","x":"12958157.51","gcRst":false,"y":"4825947.80","error":0,"city":"北京市","result_type":35})";

// Registered under the search component's name. It answers GetSearchResult(44) with its bundle,
// every search request with 0 and the detail lookup with nullptr, so the work timed is the
// message-to-text path.
class BenchComponent : public _zerva_framework::CSearchInterface {
 public:
  // Keeps the newest instance so the benchmark can fill its result bundle after the component is
  // made.
  static BenchComponent* last;
  static int Create(const CVString& iid, _zerva_vi::IVInterface** out) {
    auto* c = new BenchComponent;
    last = c;
    // QueryInterface takes the caller's one reference, and its 0 is passed on as the creation
    // result.
    return c->QueryInterface(iid, reinterpret_cast<void**>(out));
  }
  // The interface id is ignored: this object is returned for any id.
  int QueryInterface(const CVString&, void** out) override {
    ++refs;
    *out = static_cast<_zerva_vi::IVInterface*>(this);
    return 0;
  }
  int AddRef() override { return ++refs; }
  // Deletes the object when the count reaches zero and returns the count that is left.
  int Release() override {
    const int left = --refs;
    if (!left) delete this;
    return left;
  }
  CVBundle* GetSearchResult(int type) override { return type == 44 ? &result : nullptr; }
  const char* GetPlaceDetailResult(int) override { return nullptr; }
  void ClearSearchResult(int) override {}
  int CancelSearch() override { return 0; }
  void ClearResultCache() override {}
  int CityPoiSearch(const CVBundle&) override { return 0; }
  int AreaPoiSearch(const CVBundle&) override { return 0; }
  int AreaMultiKeyPoiSearch(const CVBundle&) override { return 0; }
  int MapBoundPoiSearch(const CVBundle&) override { return 0; }
  int BusRouteSearch(const CVBundle&) override { return 0; }
  int CarRouteSearch(const CVBundle&) override { return 0; }
  int FootRouteSearch(const CVBundle&) override { return 0; }
  int PlaceDetailSearch(const CVString&) override { return 0; }
  int BusLineDetailSearch(const CVString&, const CVString&, const CVBundle*) override { return 0; }
  int SuggestionSearch(const CVBundle&) override { return 0; }
  int ReverseGeoCodeSearch(const _zerva_vi::_VPoint&, const CVBundle&) override { return 0; }
  int GeoCodeSearch(const CVString&, const CVString&) override { return 0; }
  int LocationShareUrlSearch(double, double, const CVString&, const CVString&) override { return 0; }
  int PoiDetailShareUrlSearch(const CVString&) override { return 0; }
  CVBundle result;
  int refs = 0;
};
BenchComponent* BenchComponent::last = nullptr;

// Records how many texts reached the observer and the size of the last one; an empty Text counts
// as 0 bytes.
struct TextCounter : SearcherDelegate {
  void onGetExceptionInfo(int64_t) override {}
  void onReverseGEOSearchResult(const Text& t) override {
    ++calls;
    bytes = t ? t->size() : 0;
  }
  // Answers true for every selector, so no callback is filtered out.
  bool responds(Selector) const override { return true; }
  size_t calls = 0;
  size_t bytes = 0;
};

void BM_MessageToObserverText(benchmark::State& state) {
  _zerva_vi::VosGlobalInit();
  _zerva_vi::CVComponentRegistry::Init();
  _zerva_vi::CVComponentRegistry::Register(CVString(_zerva_framework::kSearchComponent), &BenchComponent::Create);
  // The answer is dumped once, turned into UTF-16 by Utf8ToUnicode and loaded into the component's
  // bundle. None of this is timed.
  const std::string json = BigAnswer().dump();
  Searcher searcher;
  // Requires that last is already set by the time Searcher has been constructed.
  BenchComponent::last->result.LoadFromJsonString(
      _zerva_vi::CVCMMap::Utf8ToUnicode(json.data(), static_cast<int>(json.size())));
  auto counter = std::make_shared<TextCounter>();
  searcher.addObserver(counter);
  for (auto _ : state) {
    // Each iteration posts message 2000 with type 44 and runs the main loop's pending tasks, so
    // the repost and the observer call both fall inside the timing.
    searcher.search()->PostMsg(2000, 44, 0, searcher.search());
    RunLoop::Main().RunPending();
  }
  // Every iteration must reach the observer exactly once and the last text must be at least
  // 204,800 bytes; otherwise the run is marked errored.
  if (counter->calls != static_cast<size_t>(state.iterations()) || counter->bytes < 200 * 1024)
    state.SkipWithError("the observer did not get every text");
  // Bytes processed uses the observer text's size, so the rate compares with the nlohmann dump of
  // the same content.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * counter->bytes));
}

void BM_NlohmannWriteSameContent(benchmark::State& state) {
  const nlohmann::json& answer = BigAnswer();
  size_t bytes = 0;
  for (auto _ : state) {
    // bytes keeps the last dump's size for the rate below; every dump of the same value has the
    // same size.
    std::string text = answer.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

struct GeoCounter : ZMKGeoCodeSearchDelegate {
  void onGetGeoCodeResult(ZMKGeoCodeSearch*, const std::shared_ptr<ZMKGeoCodeResult>& r, int e) override {
    // Counts only answers that have error 0 and a non-null result.
    if (e == 0 && r) ++found;
  }
  bool responds(Selector) const override { return true; }
  size_t found = 0;
};

void BM_GeocodeTextToResult(benchmark::State& state) {
  _zerva_vi::VosGlobalInit();
  _zerva_vi::CVComponentRegistry::Init();
  _zerva_vi::CVComponentRegistry::Register(CVString(_zerva_framework::kSearchComponent), &BenchComponent::Create);
  auto search = std::make_shared<ZMKGeoCodeSearch>();
  auto counter = std::make_shared<GeoCounter>();
  search->setDelegate(counter);
  // The optional text is built once, and each iteration hands that same text straight to
  // onGeocodeSearchResult.
  const std::optional<std::string> text = std::string(kGeocodeText);
  for (auto _ : state) search->onGeocodeSearchResult(text);
  // Any refused answer leaves found short of the iteration count.
  if (counter->found != static_cast<size_t>(state.iterations())) state.SkipWithError("an answer was refused");
}

void BM_NlohmannGeocodeToResult(benchmark::State& state) {
  const std::string text = kGeocodeText;
  size_t found = 0;
  for (auto _ : state) {
    const nlohmann::json a = nlohmann::json::parse(text);
    // A nonzero error skips the fill and leaves found short, which the check below reports.
    if (a.value("error", 0) != 0) continue;
    auto result = std::make_shared<ZMKGeoCodeResult>();
    result->address = a.value("addr", std::string());
    // x and y are strings in the answer ("12958157.51", "4825947.80"). They are read through
    // ZMSerail::DoubleValue and then converted by MercatorToLL.
    const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(
        {ZMSerail::DoubleValue(a.value("x", std::string())), ZMSerail::DoubleValue(a.value("y", std::string()))});
    // The coordinate takes its latitude from ll.y and its longitude from ll.x.
    result->location = CLLocationCoordinate2D{ll.y, ll.x};
    benchmark::DoNotOptimize(result);
    ++found;
  }
  if (found != static_cast<size_t>(state.iterations())) state.SkipWithError("an answer was refused");
}

}  // namespace

BENCHMARK(BM_MessageToObserverText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannWriteSameContent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeocodeTextToResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannGeocodeToResult)->Unit(benchmark::kMicrosecond);

// Pairs the engine message path and the geocode fill with their nlohmann counterparts for the
// ratio report.
int main(int argc, char** argv) {
  return RunAlternatedCpuRatios(
      argc, argv,
      {{"BM_MessageToObserverText", "BM_NlohmannWriteSameContent", "nlohmann-json writing the same content"},
       {"BM_GeocodeTextToResult", "BM_NlohmannGeocodeToResult", "nlohmann-json parse and fill"}});
}
