// The route search's answer roads, each beside nlohmann-json parsing the same
// text and filling the same result with the same geometry decoding: a
// transit answer (5 plans of 10 steps with 3 alternatives each, 250-point
// paths) to ZMKTransitRouteResult, and a driving answer (200 steps of 250
// points) to ZMKDrivingRouteResult.
#include <limits>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/RatioReporter.h"
#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/util/ZMAppTools.h"

namespace {

using nlohmann::json;

// A single point is encoded as a point geometry. More points become a type-2 geometry with one
// part and a bound over all of them. In both cases the engine's text is converted to UTF-8.
std::string Geo(const std::vector<_zerva_vi::_VPoint>& pts) {
  _zerva_vi::CVString text;
  if (pts.size() == 1) {
    _zerva_vi::CComplexPt(pts[0]).EncodeString(&text);
    return ZMSerail::ToUtf8(text);
  }
  _zerva_vi::CComplexPt g;
  {
    g.SetType(2);
    _zerva_vi::CVArray<_zerva_vi::_VPoint> part;
    // lo starts at int max and hi at int min, so the first point sets both corners and every later
    // point can only widen them.
    _zerva_vi::_VPoint lo{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
    _zerva_vi::_VPoint hi{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
    for (_zerva_vi::_VPoint p : pts) {
      part.Add(p);
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    g.AddPart(&part);
    g.SetBound(lo, hi);
  }
  g.EncodeString(&text);
  return ZMSerail::ToUtf8(text);
}

// A path of n points (hundredths of map units) starting at step k.
std::string Path(int k, int n) {
  std::vector<_zerva_vi::_VPoint> pts;
  // Points step 20 along x and wiggle in y with period 7. For example, k = 2 and i = 3 give
  // (1295810060, 482506033). The largest x, at k = 199 and i = 249, is 1296799980, which stays
  // within int.
  for (int i = 0; i < n; ++i) pts.push_back({1295800000 + k * 5000 + i * 20, 482500000 + k * 3000 + (i % 7) * 11});
  return Geo(pts);
}

const std::string& TransitText() {
  // Built once, on first call, and then shared. There are 5 plans times 10 steps times 3
  // alternatives, which makes 150 lines of 250 points, or 37,500 path points to decode.
  static const std::string text = [] {
    json routes = json::array();
    for (int plan = 0; plan < 5; ++plan) {
      json steps = json::array();
      for (int k = 0; k < 10; ++k) {
        json lines = json::array();
        for (int alt = 0; alt < 3; ++alt) {
          // Even steps get type 3 and a vehicle block, and odd steps get type 5 and no vehicle.
          json line = {{"type", k % 2 ? 5 : 3},
                       {"distance", 1000 + k},
                       {"duration", 300 + k},
                       {"instructions", "步行<font color=\"#313233\">" + std::to_string(k) + "</font>米，到达某站"},
                       {"start_location", Geo({{1295800000 + k * 5000, 482500000}})},
                       {"end_location", Geo({{1295800000 + k * 5000 + 5000, 482500000}})},
                       {"path_geo", Path(k, 250)}};
          if (k % 2 == 0)
            line["vehicle"] = {{"name", "地铁1号线"}, {"uid", "3907220dabe3867812476cda"}, {"type", 1},
                               {"start_name", "苹果园站"}, {"end_name", "四惠东站"}, {"stop_num", 5},
                               {"total_price", 4}, {"zone_price", 4}};
          lines.push_back(line);
        }
        // Each step is an object whose busline array holds the three alternatives.
        steps.push_back({{"busline", lines}});
      }
      // legs here is one object per route, carrying the distance, time and steps that the peer
      // reads as r["legs"].
      routes.push_back({{"legs", {{"distance", 30000}, {"time", 3600}, {"steps", steps}}}});
    }
    return json{{"result_type", 14},
                {"total", 5},
                {"taxi", {{"total_price", "88"}, {"detail", json::array({{{"km_price", "2.3"}}})}}},
                {"start_point", {{"geo", Geo({{1295800000, 482500000}})}, {"name", "起点"}}},
                {"end_point", {{"geo", Geo({{1296300000, 482500000}})}, {"name", "终点"}}},
                {"routes", routes}}
        .dump();
  }();
  return text;
}

const std::string& DrivingText() {
  static const std::string text = [] {
    json steps = json::array();
    // The direction cycles through 0 to 11 and the turn through 0 to 3 along the 200 steps.
    for (int k = 0; k < 200; ++k)
      steps.push_back({{"distance", 300 + k},
                       {"duration", 40 + k},
                       {"type", 0},
                       {"area", 0},
                       {"direction", k % 12},
                       {"turn", k % 4},
                       {"start_loc", Geo({{1295800000 + k * 5000, 482500000}})},
                       {"end_loc", Geo({{1295800000 + k * 5000 + 5000, 482500000}})},
                       {"path", Path(k, 250)},
                       {"description", "左转进入长安街，沿长安街行驶300米"},
                       {"start_desc", "长安街"},
                       {"end_desc", "东单北大街"}});
    return json{{"result_type", 20},
                {"total", 1},
                {"taxi", {{"total_price", "138"}, {"detail", json::array({{{"km_price", "2.3"}}})}}},
                {"start_point", {{"geo", Geo({{1295800000, 482500000}})}, {"name", "起点"}}},
                {"end_point", {{"geo", Geo({{1296800000, 482500000}})}, {"name", "终点"}}},
                {"routes", {{"legs", {{"distance", 60000}, {"duration", 3600}, {"steps", steps}}}}}}
        .dump();
  }();
  return text;
}

// The delegate keeps the last transit or driving result and its error code. error starts at -1, so
// a callback that never ran cannot be mistaken for error 0. responds answers true for any
// selector.
struct Keep : ZMKRouteSearchDelegate {
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r, int e) override {
    result = r;
    error = e;
  }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r, int e) override {
    driving = r;
    error = e;
  }
  bool responds(Selector) const override { return true; }
  std::shared_ptr<ZMKTransitRouteResult> result;
  std::shared_ptr<ZMKDrivingRouteResult> driving;
  int error = -1;
};

// This is the conversion every decoded path point goes through in both peers: RouteCoordinate,
// then CoordinateToMapPoint.
ZMKMapPoint MapPointOf(double x, double y) { return CoordinateToMapPoint(RouteCoordinate(ZMPoint{x, y})); }

void BM_TransitTextToResult(benchmark::State& state) {
  _zerva_vi::VosGlobalInit();
  auto search = std::make_shared<ZMKRouteSearch>();
  auto keep = std::make_shared<Keep>();
  // keep is shared with the search and outlives the loop, so the check after timing can read the
  // last result.
  search->setDelegate(keep);
  const std::string& text = TransitText();
  for (auto _ : state) {
    // The check after the loop reads keep's result, so it relies on the callback having run within
    // this call.
    search->onGetBusRouteResult(text);
    benchmark::DoNotOptimize(keep->result);
  }
  // The check runs after timing, so its cost is not measured. It confirms 5 plans, 10 steps in the
  // first plan, and 250 points in its first step.
  if (keep->error != 0 || keep->result->routes->size() != 5 || (*keep->result->routes)[0]->steps.size() != 10 ||
      (*keep->result->routes)[0]->steps[0]->pointsCount() != 250)
    state.SkipWithError("the answer did not convert");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// This gives nullopt when the key is missing or its value is not a string, so such values count as
// absent instead of throwing.
std::optional<std::string> Str(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// The result stays (0, 0) when Str finds no string. Otherwise TransGeoToPoint decodes the geometry
// text into p.
ZMPoint PointOf(const json& o, const char* key) {
  ZMPoint p{0, 0};
  if (auto s = Str(o, key)) {
    const _zerva_vi::CVString t = ZMSerail::ToCVString(s);
    ZMAppTools::TransGeoToPoint(&t, &p);
  }
  return p;
}

void BM_NlohmannTransitToResult(benchmark::State& state) {
  const std::string& text = TransitText();
  std::shared_ptr<ZMKTransitRouteResult> last;
  for (auto _ : state) {
    const json a = json::parse(text);
    auto result = std::make_shared<ZMKTransitRouteResult>();
    result->taxiInfo = std::make_shared<ZMKTaxiInfo>();
    // The price comes as text. "88" becomes 88 through DoubleValue and the cast, and a missing
    // member yields an empty string.
    result->taxiInfo->totalPrice = static_cast<int>(ZMSerail::DoubleValue(a["taxi"].value("total_price", "")));
    // The start and end points are decoded once per parse and shared by all five plans.
    const ZMPoint st = PointOf(a["start_point"], "geo"), en = PointOf(a["end_point"], "geo");
    std::vector<std::shared_ptr<ZMKTransitRouteLine>> lines;
    for (const json& r : a["routes"]) {
      const json& legs = r["legs"];
      auto line = std::make_shared<ZMKTransitRouteLine>();
      line->starting = std::make_shared<ZMKRouteNode>();
      line->starting->location = RouteCoordinate(st);
      line->terminal = std::make_shared<ZMKRouteNode>();
      line->terminal->location = RouteCoordinate(en);
      // The transit text keeps the leg's time under "time". For example, 3600 becomes
      // FromSeconds(3600).
      line->duration = std::make_shared<ZMKTime>(ZMKTime::FromSeconds(legs.value("time", 0)));
      line->distance = legs.value("distance", 0);
      for (const json& group : legs["steps"]) {
        // Only the first of each step's three alternatives is read, so a plan yields 10 steps.
        const json& b = group["busline"][0];
        auto step = std::make_shared<ZMKTransitStep>();
        step->distance = b.value("distance", 0);
        step->duration = b.value("duration", 0);
        step->entrace = std::make_shared<ZMKRouteNode>();
        step->entrace->location = RouteCoordinate(PointOf(b, "start_location"));
        step->exit = std::make_shared<ZMKRouteNode>();
        step->exit->location = RouteCoordinate(PointOf(b, "end_location"));
        step->instruction = Str(b, "instructions");
        // Only the even steps carry a vehicle block, so only they get vehicleInfo.
        if (b.contains("vehicle")) {
          const json& v = b["vehicle"];
          step->vehicleInfo = std::make_shared<ZMKVehicleInfo>();
          step->vehicleInfo->title = Str(v, "name");
          step->vehicleInfo->uid = Str(v, "uid");
          step->vehicleInfo->passStationNum = v.value("stop_num", 0);
        }
        std::vector<ZMPoint> pts;
        // A missing path gives an empty string to decode. Each decoded point is then converted one
        // by one, 250 per step here.
        ZMAppTools::TransGeoToPoints(Str(b, "path_geo").value_or(std::string()), &pts);
        for (const ZMPoint& p : pts) step->points.push_back(MapPointOf(p.x, p.y));
        line->steps.push_back(std::move(step));
      }
      lines.push_back(std::move(line));
    }
    result->routes = std::move(lines);
    // last keeps the final result alive past the loop for the check. DoNotOptimize keeps the fill
    // from being dropped.
    last = result;
    benchmark::DoNotOptimize(last);
  }
  // The same shape checks as the engine road, so both sides must have built the full result.
  if (!last || last->routes->size() != 5 || (*last->routes)[0]->steps[0]->pointsCount() != 250)
    state.SkipWithError("the answer did not convert");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DrivingTextToResult(benchmark::State& state) {
  _zerva_vi::VosGlobalInit();
  auto search = std::make_shared<ZMKRouteSearch>();
  auto keep = std::make_shared<Keep>();
  search->setDelegate(keep);
  const std::string& text = DrivingText();
  for (auto _ : state) {
    search->onGetCarRouteResult(text);
    benchmark::DoNotOptimize(keep->driving);
  }
  // The engine path is checked for 200 steps in its single route and 250 points in the first step.
  if (keep->error != 0 || (*keep->driving->routes)[0]->steps.size() != 200 ||
      (*keep->driving->routes)[0]->steps[0]->pointsCount() != 250)
    state.SkipWithError("the answer did not convert");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDrivingToResult(benchmark::State& state) {
  const std::string& text = DrivingText();
  std::shared_ptr<ZMKDrivingRouteResult> last;
  for (auto _ : state) {
    const json a = json::parse(text);
    auto result = std::make_shared<ZMKDrivingRouteResult>();
    result->taxiInfo = std::make_shared<ZMKTaxiInfo>();
    // For example, "138" becomes 138.
    result->taxiInfo->totalPrice = static_cast<int>(ZMSerail::DoubleValue(a["taxi"].value("total_price", "")));
    // Both end nodes take their location from geo and their title from name.
    auto node = [](const json& n) {
      auto out = std::make_shared<ZMKRouteNode>();
      out->location = RouteCoordinate(PointOf(n, "geo"));
      out->title = Str(n, "name");
      return out;
    };
    const json& legs = a["routes"]["legs"];
    auto line = std::make_shared<ZMKDrivingRouteLine>();
    line->starting = node(a["start_point"]);
    line->terminal = node(a["end_point"]);
    // The driving text keeps the leg's time under "duration", where the transit text uses "time".
    line->duration = std::make_shared<ZMKTime>(ZMKTime::FromSeconds(legs.value("duration", 0)));
    line->distance = legs.value("distance", 0);
    for (const json& s : legs["steps"]) {
      auto step = std::make_shared<ZMKDrivingStep>();
      step->distance = s.value("distance", 0);
      step->duration = s.value("duration", 0);
      step->direction = s.value("direction", 0);
      // The turn member fills numTurns, and direction is copied as it is.
      step->numTurns = s.value("turn", 0);
      step->entrace = std::make_shared<ZMKRouteNode>();
      step->entrace->location = RouteCoordinate(PointOf(s, "start_loc"));
      step->exit = std::make_shared<ZMKRouteNode>();
      step->exit->location = RouteCoordinate(PointOf(s, "end_loc"));
      step->entraceInstruction = Str(s, "start_desc");
      step->exitInstruction = Str(s, "end_desc");
      step->instruction = Str(s, "description");
      std::vector<ZMPoint> pts;
      ZMAppTools::TransGeoToPoints(Str(s, "path").value_or(std::string()), &pts);
      for (const ZMPoint& p : pts) step->points.push_back(MapPointOf(p.x, p.y));
      line->steps.push_back(std::move(step));
    }
    // The driving answer has one route, so the result holds a one-element vector.
    result->routes = std::vector<std::shared_ptr<ZMKDrivingRouteLine>>{line};
    last = result;
    benchmark::DoNotOptimize(last);
  }
  if (!last || (*last->routes)[0]->steps.size() != 200 || (*last->routes)[0]->steps[0]->pointsCount() != 250)
    state.SkipWithError("the answer did not convert");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Registration order sets the run order: driving first, then transit, each engine road before its
// peer.
BENCHMARK(BM_DrivingTextToResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDrivingToResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitTextToResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannTransitToResult)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Each engine road is divided by its nlohmann-json peer, which parses the same text and fills
  // the same result type.
  return RunAlternatedCpuRatios(argc, argv,
                                 {{"BM_TransitTextToResult", "BM_NlohmannTransitToResult",
                                   "nlohmann-json parse and fill"},
                                  {"BM_DrivingTextToResult", "BM_NlohmannDrivingToResult",
                                   "nlohmann-json parse and fill"}});
}
