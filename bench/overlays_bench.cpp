// Shapes on the map: the CPU work of a line (plain strip and textured quads)
// for 1k and 10k points beside merely forming their vertices; the 16
// districts of the Beijing data set tessellated beside the polygon clipper
// alone; and a llvmpipe frame of the public map view with ten 1k-point
// lines beside the same frame without them. Headless GL ES; the real map
// control with stand-in data engine and layers.
#include <cmath>
#include <memory>
#include <vector>

#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
#include "engine/map/core/geometry/PolygonClipper.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMKMapView.h"
#include "sdk/overlays/OverlayGeometry.h"
#include "sdk/overlays/ZMKOverlayViews.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tools/mapdata/dataset/Dataset.h"

using namespace mapctl_test;
using overlay_geometry::Vertex;

namespace {

// Wiggle returns n points stepping 7 units in x and following a sine of amplitude 40 in y, with a
// period of about 21 points (2π / 0.3). For example, 1000 points span x0 to x0 + 6993.
std::vector<ZMKMapPoint> Wiggle(size_t n, double x0, double y0) {
  std::vector<ZMKMapPoint> p;
  for (size_t i = 0; i < n; ++i)
    p.push_back(ZMKMapPoint{x0 + double(i) * 7, y0 + 40 * std::sin(double(i) * 0.3)});
  return p;
}

// Vertices are taken relative to the first point, so float keeps precision for large map
// coordinates. With empty input the loop never reads p[0].
std::vector<Vertex> Vertices(const std::vector<ZMKMapPoint>& p) {
  std::vector<Vertex> v;
  v.reserve(p.size());
  for (const ZMKMapPoint& q : p) v.push_back(Vertex{float(q.x - p[0].x), float(q.y - p[0].y), 0});
  return v;
}

// This benchmark is the denominator for both line benchmarks, which form the same vertices inside
// their own timed loops.
void BM_Vertices(benchmark::State& state) {
  const std::vector<ZMKMapPoint> p = Wiggle(size_t(state.range(0)), 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(Vertices(p));
}

void BM_LineStrip(benchmark::State& state) {
  const std::vector<ZMKMapPoint> p = Wiggle(size_t(state.range(0)), 0, 0);
  for (auto _ : state) {
    const std::vector<Vertex> v = Vertices(p);
    benchmark::DoNotOptimize(overlay_geometry::LineStrip(v, 8));
  }
}

// Vertex forming, the textured-quad triangles and their split are all timed together, so the ratio
// shows their cost over forming the vertices.
void BM_TexturedLine(benchmark::State& state) {
  const std::vector<ZMKMapPoint> p = Wiggle(size_t(state.range(0)), 0, 0);
  for (auto _ : state) {
    const std::vector<Vertex> v = Vertices(p);
    const overlay_geometry::TexturedLine t = overlay_geometry::TexturedLineTriangles(v, 8, 32);
    benchmark::DoNotOptimize(overlay_geometry::SplitTriangles(t.indices));
  }
}

// The outer rings of the data set's districts, as renderer vertices.
const std::vector<std::vector<Vertex>>& Districts() {
  // The rings are loaded once. The result is empty if the data set fails to load, and both
  // district benchmarks skip on that. Only features of class "district" count, and only each
  // polygon's first ring; empty polygons are skipped. A fixed offset is subtracted from each
  // coordinate before narrowing to float.
  static const std::vector<std::vector<Vertex>> rings = [] {
    std::vector<std::vector<Vertex>> out;
    mapdata::Dataset beijing;
    std::string error;
    if (!beijing.Load(ZERVA_BEIJING_DATA_DIR, &error)) return out;
    for (const mapdata::Feature& f : beijing.features())
      if (f.cls == "district")
        for (const auto& polygon : f.polygons) {
          if (polygon.empty()) continue;
          std::vector<Vertex> v;
          for (const mapdata::MapPoint& q : polygon[0])
            v.push_back(Vertex{float(q.x - 12958162), float(q.y - 4825907), 0});
          out.push_back(std::move(v));
        }
    return out;
  }();
  return rings;
}

void BM_ClipperDistricts(benchmark::State& state) {
  if (Districts().empty()) return state.SkipWithError("no districts");
  for (auto _ : state)
    for (const auto& ring : Districts()) {
      // Converting a ring to clipper vertices is timed as well. Each ring becomes a one-contour
      // polygon with hole flag 0, and its strips are freed before the next ring.
      std::vector<_zerva_framework::CClipVertex> c;
      for (const Vertex& v : ring) c.push_back({v.x, v.y});
      int hole = 0;
      _zerva_framework::CClipVertexList contour{int(c.size()), c.data()};
      _zerva_framework::CClipPolygon polygon{1, &hole, &contour};
      _zerva_framework::CClipTriStrip strips{0, nullptr};
      _zerva_framework::PolygonToTriStrip(&polygon, &strips);
      benchmark::DoNotOptimize(strips.numStrips);
      _zerva_framework::FreeTriStrip(&strips);
    }
  // The counter records rings, one per non-empty district polygon, not features.
  state.counters["districts"] = double(Districts().size());
}

void BM_TessellateDistricts(benchmark::State& state) {
  if (Districts().empty()) return state.SkipWithError("no districts");
  for (auto _ : state)
    for (const auto& ring : Districts()) benchmark::DoNotOptimize(overlay_geometry::Tessellate(ring));
}

// ---- frames ----

using Env = mapbench::MapViewEnv;

// One environment with the map bundle is shared by both frame benchmarks.
Env& TheEnv() {
  static Env env(mapbench::WithMapBundle());
  return env;
}

// The delegate answers only the overlay-view selector. It styles each polyline view red and 4
// wide, and passes a null view back unchanged.
class Lines : public ZMKMapViewDelegate {
 public:
  bool responds(Selector s) const override { return s == kViewForOverlay; }
  std::shared_ptr<ZMKOverlayView> viewForOverlay(ZMKMapView*, const std::shared_ptr<ZMKOverlay>& o) override {
    auto v = ZMKPolylineView::initWithOverlay(o);
    if (v) {
      v->strokeColor = UIColor::redColor();
      v->lineWidth = 4;
    }
    return v;
  }
};

// A new 375 x 667 view is made on each call. With `lines` set to 0 this gives the baseline frame.
void Frame(benchmark::State& state, int lines) {
  Env& env = TheEnv();
  auto view = ZMKMapView::create(CGRectMake(0, 0, 375, 667));
  env.window->addSubview(view);
  view->viewWillAppear();
  auto delegate = std::make_shared<Lines>();
  view->setDelegate(delegate);
  // Lines across the view at the default level and centre.
  const double x0 = double(WorldHalfWidth()) + 12958162 - 7000, y0 = double(WorldHalfHeight()) - 4825907;
  // Each 1000-point line spans 6993 units from x0. Line i is offset by 1200 · i from y0 − 6000, so
  // ten lines cover y0 − 6000 up to y0 + 4800.
  for (int i = 0; i < lines; ++i) {
    const std::vector<ZMKMapPoint> p = Wiggle(1000, x0, y0 - 6000 + 1200 * i);
    view->addOverlay(ZMKPolyline::polylineWithPoints(p.data(), p.size()));
  }
  MapView& host = *view->engineHost();
  for (auto _ : state) {
    // The draw flag is set before every drawFrame. Pending main-loop work then runs, so each
    // iteration is a drawn frame plus its queued main-thread tasks.
    host.controller()->setDrawFlag(1);
    host.drawFrame();
    RunLoop::Main().RunPending();
  }
  // The view is detached before returning, so the next call starts from an empty window.
  view->viewWillDisappear();
  view->removeFromSuperview();
}

void BM_FrameWithoutLines(benchmark::State& state) { Frame(state, 0); }
void BM_FrameTenLines1k(benchmark::State& state) { Frame(state, 10); }

BENCHMARK(BM_Vertices)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LineStrip)->Arg(1000)->Arg(10000);
BENCHMARK(BM_TexturedLine)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ClipperDistricts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TessellateDistricts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithoutLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameTenLines1k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // In each triple, the first run is divided by the second and printed with the label.
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_LineStrip/1000", "BM_Vertices/1000", "forming the vertices"},
                                  {"BM_LineStrip/10000", "BM_Vertices/10000", "forming the vertices"},
                                  {"BM_TexturedLine/1000", "BM_Vertices/1000", "forming the vertices"},
                                  {"BM_TexturedLine/10000", "BM_Vertices/10000", "forming the vertices"},
                                  {"BM_TessellateDistricts", "BM_ClipperDistricts", "the polygon clipper alone"},
                                  {"BM_FrameTenLines1k", "BM_FrameWithoutLines", "the frame without lines"}});
}
