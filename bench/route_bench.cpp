// Route answers: a 300 KB car answer of some 860 short steps turned into the
// result bundle (the engine's road: UTF-8 to double-byte text, cJSON, the
// parser) beside the same fields read with nlohmann-json; and the local map
// service's time per route, plan and line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/map/search/RoutePlanSearch.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tools/testserver/mapservice/RouteRoutes.h"

using namespace _zerva_framework;
using json = nlohmann::json;

namespace {

// This builds an endpoint object of type 2 that names a place by keyword. nlohmann's default
// object sorts its keys, so Point("国贸") dumps as {"keyword":"国贸","type":2}.
std::string Point(const char* keyword) { return json{{"type", 2}, {"keyword", keyword}}.dump(); }

std::string Ascii(const CVString& s) {
  std::string out;
  // Only the low byte of each character is kept, so the text comes through intact only while every
  // character is below 256.
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

// A step's path cut to the straight line between its ends, as the short
// steps of a long route have.
std::string ShortPath(const json& step) {
  _zerva_vi::CComplexPt a, b;
  a.DecodeString(step["start_location"].get<std::string>().c_str());
  b.DecodeString(step["end_location"].get<std::string>().c_str());
  _zerva_vi::CVArray<_zerva_vi::_VPoint> part;
  _zerva_vi::_VPoint p = a.GetPoint(0, 0), q = b.GetPoint(0, 0);
  part.Add(p);
  part.Add(q);
  _zerva_vi::CComplexPt line;
  line.SetType(2);
  line.AddPart(&part);
  // The bound is the per-axis min and max of the two ends. For example, ends (5,9) and (3,12) give
  // (3,9) to (5,12).
  line.SetBound({std::min(p.x, q.x), std::min(p.y, q.y)}, {std::max(p.x, q.x), std::max(p.y, q.y)});
  CVString text;
  line.EncodeString(&text);
  return Ascii(text);
}

// Road and transit data are loaded together, because the transit load takes the road dataset as an
// argument. Any load failure prints the message and aborts.
struct World {
  mapdata::Dataset data;
  mapdata::TransitData transit;
  std::unique_ptr<mapservice::RouteIndex> index;
  std::string car;  // about 300 KB
  int steps = 0;
  World() {
    _zerva_vi::VosGlobalInit();
    std::string error;
    if (!data.Load(ZERVA_BEIJING_DATA_DIR, &error) || !transit.Load(ZERVA_BEIJING_DATA_DIR, data, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    // The last argument returns 43,200 (12 * 3600) on every call, so whatever the index uses it
    // for is the same in every run.
    index = std::make_unique<mapservice::RouteIndex>(data, transit, std::make_shared<mapservice::GeocodeIndex>(data),
                                                     [] { return 12 * 3600; });
    // A real answer with its legs repeated until it is as long as a
    // cross-country drive.
    json a = json::parse(index->Car({{"sn", Point("颐和园")}, {"en", Point("国贸")}, {"wp", Point("天坛公园")}}).body);
    // legs is a reference into a, so the path rewrite and the growth below change the answer that
    // is dumped at the end.
    json& legs = a["content"]["routes"][0]["legs"];
    for (json& leg : legs)
      for (json& step : leg["steps"]) step["path"] = ShortPath(step);
    // one is a copy taken before the growth, so each round appends the original legs once, and the
    // answer grows by a fixed amount per round rather than doubling.
    const json one = legs;
    // The size is only checked after a whole round, so the final text can pass 300 KB by up to one
    // copy of the original legs.
    while (a.dump().size() < 300 * 1024)
      for (const json& leg : one) legs.push_back(leg);
    // The steps are counted after the growth and are reported as a counter by the engine
    // benchmark.
    for (const json& leg : legs) steps += static_cast<int>(leg["steps"].size());
    car = a.dump();
  }
};

World& W() {
  static World w;
  return w;
}

void BM_EngineCarAnswerToBundle(benchmark::State& state) {
  const std::string& text = W().car;
  for (auto _ : state) {
    int size = 0;
    char* gbk = _zerva_vi::CVCMMap::Utf8ToAnsi(text.data(), static_cast<int>(text.size()), &size);
    _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(gbk);
    CVBundle out;
    if (!CRoutePlanSearch::ParseCarFoot(root, out)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(out);
    _zerva_vi::cJSON_Delete(root);
    _zerva_vi::VDelete(gbk);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The counter shows how many steps the timed answer holds, next to its byte rate.
  state.counters["steps"] = W().steps;
}
BENCHMARK(BM_EngineCarAnswerToBundle)->Unit(benchmark::kMillisecond);

// The peer: the same members read into plain records.
void BM_NlohmannCarAnswerToRecords(benchmark::State& state) {
  const std::string& text = W().car;
  struct Step {
    int distance, duration, type, area, direction, turn;
    std::string start, end, path, text, startText, endText;
  };
  // Missing members give an empty string or 0 instead of throwing. A member present with another
  // JSON type still throws nlohmann's type_error.
  auto str = [](const json& o, const char* k) { return o.contains(k) ? o[k].get<std::string>() : std::string(); };
  auto num = [](const json& o, const char* k) { return o.contains(k) ? o[k].get<int>() : 0; };
  for (auto _ : state) {
    const json j = json::parse(text);
    std::vector<Step> steps;
    // The distance is summed over all legs as a long long, because the repeated legs add up.
    long long distance = 0;
    for (const json& leg : j["content"]["routes"][0]["legs"]) {
      distance += num(leg, "distance");
      for (const json& s : leg["steps"])
        steps.push_back({num(s, "distance"), num(s, "duration"), num(s, "type"), num(s, "area"), num(s, "direction"),
                         num(s, "turn"), str(s, "start_location"), str(s, "end_location"), str(s, "path"),
                         str(s, "instructions"), str(s, "start_instructions"), str(s, "end_instructions")});
    }
    benchmark::DoNotOptimize(steps);
    benchmark::DoNotOptimize(distance);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannCarAnswerToRecords)->Unit(benchmark::kMillisecond);

void BM_ServiceCarRoute(benchmark::State& state) {
  // Unlike the answer built in World, this route has no waypoint.
  for (auto _ : state) benchmark::DoNotOptimize(W().index->Car({{"sn", Point("颐和园")}, {"en", Point("国贸")}}));
}
BENCHMARK(BM_ServiceCarRoute)->Unit(benchmark::kMicrosecond);

void BM_ServiceWalkRoute(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(W().index->Walk({{"sn", Point("天安门")}, {"en", Point("王府井步行街")}}));
}
BENCHMARK(BM_ServiceWalkRoute)->Unit(benchmark::kMicrosecond);

void BM_ServiceTransitPlans(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(W().index->Bus({{"sn", Point("西单站")}, {"en", Point("雍和宫")}}));
}
BENCHMARK(BM_ServiceTransitPlans)->Unit(benchmark::kMicrosecond);

void BM_ServiceBusLine(benchmark::State& state) {
  // The uid is taken from the first transit line once, outside the loop, so only the service call
  // is timed.
  const std::string uid = W().transit.lines().front().uid;
  for (auto _ : state) benchmark::DoNotOptimize(W().index->BusLine({{"uid", uid}, {"rt_info", "1"}}));
}
BENCHMARK(BM_ServiceBusLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Only the two parsers are paired. The service timings are reported on their own.
  return RunAlternatedCpuRatios(
      argc, argv, {{"BM_EngineCarAnswerToBundle", "BM_NlohmannCarAnswerToRecords", "nlohmann-json into records"}});
}
