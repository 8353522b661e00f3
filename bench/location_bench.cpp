// The location road's cost: one scan tick from a new fix to the service's
// delegate beside the bare delivery of the timer's engine message, and a
// map view frame with the user-location pass in modes 0, 1 and 2 beside the
// same frame without it. Headless GL ES (llvmpipe), the real map control with
// stand-in data engine and layers.
#include <memory>

#include "bench/MapViewBenchEnv.h"
#include "bench/RatioReporter.h"
#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VTimer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/location/CLLocationManager.h"
#include "platform/ui/UIWindow.h"
#include "sdk/location/LocationEngine.h"
#include "sdk/location/ZMKLocationService.h"
#include "sdk/map/MapController.h"
#include "sdk/map/ZMKMapView.h"
#include "tests/engine/map/core/MapControlTestSupport.h"

using namespace mapctl_test;

namespace {

using Env = mapbench::MapViewEnv;

// Constructed on the first call with the map bundle. Each benchmark calls this before its timed
// loop, so setup cost stays out of the timings.
Env& TheEnv() {
  static Env env(mapbench::WithMapBundle());
  return env;
}

// RunPending is repeated until a pass runs nothing. Work posted by the handlers themselves
// therefore finishes before the caller continues.
void Drain() {
  while (RunLoop::Main().RunPending() > 0) {
  }
}

// Counts delegate callbacks, so the tick benchmark can check that every posted tick produced one.
struct Counter : ZMKLocationServiceDelegate {
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>&) override { ++n; }
  int n = 0;
};

CLLocation Fix(int i) {
  CLLocation l;
  // The longitude steps by 1e-5 per call and wraps every 100 calls, so consecutive fixes differ.
  // For example, i = 105 gives 116.3975 + 5e-5.
  l.coordinate = CLLocationCoordinate2DMake(39.9087, 116.3975 + (i % 100) * 1e-5);
  l.horizontalAccuracy = 10;
  l.timestamp = CLCurrentTime();
  return l;
}

void BM_TickFixToDelegate(benchmark::State& state) {
  TheEnv();
  ZMKLocationService service;
  auto counter = std::make_shared<Counter>();
  service.setDelegate(counter);
  service.startUserLocationService();
  // Start-up work is drained before timing, so it does not land in the first iteration.
  Drain();
  int i = 0;
  for (auto _ : state) {
    LocationSimulator::shared().pushLocation(Fix(i++));
    // The scan timer's message is posted by hand with its id. Each iteration is then exactly one
    // tick, with no wait on the timer.
    _zerva_vi::CVMsg::PostMessage(_zerva_vi::CVTimer::kTimerMessage, int(kLocationScanTimerId), 0, nullptr);
    Drain();
  }
  // i equals the number of iterations, so fewer callbacks than i means at least one tick went
  // undelivered.
  if (counter->n < i) state.SkipWithError("a tick did not reach the delegate");
  service.stopUserLocationService();
  // The timer is killed and the queue drained after stopping, so nothing of this run is left
  // pending for the next benchmark.
  _zerva_vi::CVTimer::KillTimer(kLocationScanTimerId);
  Drain();
}

// The floor: the same message delivered with nobody scanning.
void BM_TickMessageAlone(benchmark::State& state) {
  // Same environment and same message as the tick benchmark, but no service is started. The
  // difference between the two is the cost of the scan itself.
  TheEnv();
  for (auto _ : state) {
    _zerva_vi::CVMsg::PostMessage(_zerva_vi::CVTimer::kTimerMessage, int(kLocationScanTimerId), 0, nullptr);
    Drain();
  }
}

// A user location fixed at one Mercator point, converted to latitude and longitude. It has
// accuracy 30 and heading 30, so every frame draws the same marker.
class FixedUser : public ZMKUserLocation {
 public:
  FixedUser() {
    const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{12958162.0, 4825907.0});
    CLLocation l;
    l.coordinate = CLLocationCoordinate2DMake(ll.y, ll.x);
    l.horizontalAccuracy = 30;
    _location = l;
    CLHeading h;
    h.magneticHeading = 30;
    _heading = h;
  }
};

// mode -1: no user location.
void BM_Frame(benchmark::State& state) {
  Env& env = TheEnv();
  const int mode = int(state.range(0));
  auto view = ZMKMapView::create(CGRectMake(0, 0, 375, 667));
  env.window->addSubview(view);
  view->viewWillAppear();
  // Mode -1 skips all user-location setup. It is the baseline frame used in the ratios.
  if (mode >= 0) {
    view->updateLocationData(std::make_shared<FixedUser>());
    view->setUserTrackingMode(mode);
    view->setShowsUserLocation(true);
  }
  for (auto _ : state) {
    view->engineHost()->controller()->setDrawFlag(1);
    view->engineHost()->drawFrame();
    // A single RunPending, not Drain, runs only the tasks already queued once the frame is drawn.
    RunLoop::Main().RunPending();
  }
  // Teardown undoes the setup in reverse order, so the next Arg starts from a detached view.
  view->setShowsUserLocation(false);
  view->viewWillDisappear();
  view->removeFromSuperview();
}

BENCHMARK(BM_TickFixToDelegate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickMessageAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each entry pairs a benchmark with its floor and a label for the printed ratio. All three
  // location modes are measured against the same frame without the location pass.
  return RunBenchmarksWithRatios(argc, argv,
                                 {{"BM_TickFixToDelegate", "BM_TickMessageAlone", "the timer message delivered alone"},
                                  {"BM_Frame/0", "BM_Frame/-1", "a frame without the user location"},
                                  {"BM_Frame/1", "BM_Frame/-1", "a frame without the user location"},
                                  {"BM_Frame/2", "BM_Frame/-1", "a frame without the user location"}});
}
