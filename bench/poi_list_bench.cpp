// A 50-place list answer with rich "place" objects, as the bridge hands it
// to the place search, to the delegate's ZMKPoiResult (text to bundle,
// places, place attributes, positions to degrees, conversion), beside
// nlohmann-json parsing the same text and filling the same result.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMKPoiSearch.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

const std::string& Answer() {
  // The answer is built once. It holds 50 places whose positions step by 37 and −23 units from a
  // fixed base, each converted to the geo text form and then to UTF-8. Each place carries a nested
  // "place" object of strings plus two arrays.
  static const std::string text = [] {
    nlohmann::json pois = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
      _zerva_vi::CVString geo;
      ZMAppTools::TransPointToGeo(ZMPoint{12958162.0 + 37 * i, 4825907.0 - 23 * i}, &geo);
      pois.push_back(
          {{"geo", ZMSerail::ToUtf8(geo)},
           {"name", "进京证办证点" + std::to_string(i)},
           {"uid", "6ed5f9a3fc67fd08424" + std::to_string(10000 + i)},
           {"addr", "北京市房山区京昆高速琉璃河检查站进京方向"},
           {"tel", "010-87893193,010-87893194"},
           {"type", 0},
           {"detail", true},
           {"distance", 1200 + i},
           {"acc_flag", 1},
           {"place",
            {{"src_name", "poi"},
             {"tag", "进京证办证点"},
             {"flag", {"groupon", "ktv", "premium"}},
             {"overall_rating", "4.5"},
             {"price", "35"},
             {"price_text", "人均35元"},
             {"comment_num", "128"},
             {"premium_flag", "1"},
             {"discount_total", "0"},
             {"groupon_total", "2"},
             {"movie_flag", "0"},
             {"groupon_flag", "1"},
             {"movie_film_count", "-1"},
             {"discount_content", "满100减20"},
             {"groupon_title", "双人套餐"},
             {"groupon_price", "88"},
             {"oril_detail", nlohmann::json::array({{{"oril_price", "1"}, {"oril_type", "a"}}})}}}});
    }
    return nlohmann::json{{"result_type", 11},
                          {"total", 120},
                          {"count", 50},
                          {"keyword", "办证"},
                          {"current_city", {{"name", "北京市"}, {"code", 131}, {"level", 12}}},
                          {"pois", pois}}
        .dump();
  }();
  return text;
}

// The counter tallies every delegate call. It adds to `places` only for results with error 0 and a
// non-null list, and it responds to every selector.
struct Counter : ZMKPoiSearchDelegate {
  void onGetPoiResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiResult>& r, int error) override {
    if (error == 0 && r && r->poiInfoList) places += r->poiInfoList->size();
    ++calls;
  }
  bool responds(Selector) const override { return true; }
  size_t calls = 0;
  size_t places = 0;
};

void BM_ListTextToPoiResult(benchmark::State& state) {
  // VosGlobalInit runs before the search is used.
  _zerva_vi::VosGlobalInit();
  const std::string& text = Answer();
  auto search = std::make_shared<ZMKPoiSearch>();
  auto counter = std::make_shared<Counter>();
  search->setDelegate(counter);
  // Each iteration hands the whole text to the search, whose result reaches the counter.
  for (auto _ : state) search->onPOIListSearchResult(text);
  // Every iteration must have produced exactly one delegate call carrying 50 places.
  if (counter->calls != static_cast<size_t>(state.iterations()) || counter->places != 50 * counter->calls)
    state.SkipWithError("the delegate did not get every place");
  // The delegate is cleared before `counter` goes out of scope.
  search->setDelegate(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParseAndFill(benchmark::State& state) {
  const std::string& text = Answer();
  size_t places = 0;
  for (auto _ : state) {
    const nlohmann::json answer = nlohmann::json::parse(text);
    auto result = std::make_shared<ZMKPoiResult>();
    // The same result fields are filled. The page count comes from getPageNum with 10 per page.
    result->totalPoiNum = answer.value("total", 0);
    result->currPoiNum = answer.value("count", 0);
    result->pageNum = ZMKPoiSearch::getPageNum(result->totalPoiNum, 10);
    const std::string city = answer["current_city"].value("name", "");
    std::vector<ZMKPoiInfo> list;
    for (const auto& p : answer["pois"]) {
      ZMKPoiInfo info;
      info.name = p.value("name", "");
      info.uid = p.value("uid", "");
      info.address = p.value("addr", "");
      info.city = city;
      const std::string tel = p.value("tel", "");
      // If the text has no comma, find returns npos and substr keeps the whole text. For
      // "010-87893193,010-87893194", only the first number is kept.
      info.phone = tel.substr(0, tel.find(','));
      info.epoitype = p.value("type", 0);
      ZMPoint mc{0, 0};
      const _zerva_vi::CVString geo = ZMSerail::ToCVString(p.value("geo", ""));
      // The geo text is decoded to map units and then to degrees. The coordinate takes latitude
      // from ll.y and longitude from ll.x.
      ZMAppTools::TransGeoToPoint(&geo, &mc);
      const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL({mc.x, mc.y});
      info.pt = CLLocationCoordinate2D{ll.y, ll.x};
      // The attributes the place record keeps.
      nlohmann::json place = nlohmann::json::object();
      // String attributes are kept. Non-strings, such as the "flag" and "oril_detail" arrays,
      // become empty strings.
      for (const auto& item : p["place"].items())
        place[item.key()] = item.value().is_string() ? item.value().get<std::string>() : std::string();
      benchmark::DoNotOptimize(place);
      list.push_back(std::move(info));
    }
    places += list.size();
    result->poiInfoList = std::move(list);
    benchmark::DoNotOptimize(result);
  }
  // The count must be 50 places for each iteration.
  if (places != 50 * static_cast<size_t>(state.iterations())) state.SkipWithError("wrong place count");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ListTextToPoiResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannParseAndFill)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // This runs both sides, alternating on CPU time, and prints the bundle path's time as a ratio of
  // the nlohmann-json side.
  return RunAlternatedCpuRatios(argc, argv,
                                 {{"BM_ListTextToPoiResult", "BM_NlohmannParseAndFill", "nlohmann-json parse and fill"}});
}
