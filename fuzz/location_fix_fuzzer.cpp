// Fixes, headings and errors are outside input: any doubles and times
// through the device source, the engine location component, the location
// service and the map view's user-location pass (a map view without an
// engine host, so no GL is needed). Must always return.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VTimer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/CLLocationManager.h"
#include "sdk/location/LocationEngine.h"
#include "sdk/location/ZMKLocationService.h"
#include "sdk/map/ZMKMapView.h"

namespace {

// Takes 8-byte doubles and single bytes from the front of the input. Once the input runs out, both
// give 0, so a step that runs short still completes, with zeros.
struct Input {
  const uint8_t* data;
  size_t size;
  double next() {
    double v = 0;
    if (size >= 8) {
      std::memcpy(&v, data, 8);
      data += 8, size -= 8;
    }
    return v;
  }
  uint8_t byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
};

// Sends both location and heading updates from the service on to the map view's user-location
// pass. The map pointer is set once in World.
class Relay : public ZMKLocationServiceDelegate {
 public:
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& u) override { map->updateLocationData(u); }
  void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& u) override { map->updateLocationData(u); }
  ZMKMapView* map = nullptr;
};

// Writes the user location's fields directly, so case 5 can give the map view any values without
// going through the service.
class FakeUserLocation : public ZMKUserLocation {
 public:
  void Set(const CLLocation& l, const CLHeading& h, bool updating) {
    _location = l;
    _heading = h;
    _updating = updating;
  }
};

// Global and component setup run before the map view is made, and the view is created while
// setupLock is held.
struct World {
  World() {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    std::lock_guard<std::mutex> busy(ZMKMapView::setupLock());
    map = ZMKMapView::create(CGRectMake(0, 0, 320, 480));
    relay->map = map.get();
  }
  std::shared_ptr<ZMKMapView> map;
  std::shared_ptr<Relay> relay = std::make_shared<Relay>();
};

World& TheWorld() {
  // This is created on the heap and never deleted, so the map view and relay are shared by every
  // run and are not destroyed at exit.
  static World* w = new World();
  return *w;
}

void Pump() {
  // Repeats until a pass runs nothing, with at most 20 passes, so work that posts more work cannot
  // keep the loop busy forever.
  for (int i = 0; i < 20 && RunLoop::Main().RunPending() > 0; ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  Input in{data, size};
  // The first double is the distance filter. It is set before the service is created.
  ZMKLocationService::setLocationDistanceFilter(in.next());
  auto service = std::make_unique<ZMKLocationService>();
  service->setDelegate(w.relay);
  service->startUserLocationService();
  Pump();
  w.map->setShowsUserLocation(true);
  for (int step = 0; step < 64 && in.size > 0; ++step) {
    // Each step uses one input byte, and its low three bits choose one of eight actions. There are
    // at most 64 steps.
    switch (in.byte() % 8) {
      case 0: {
        CLLocation l;
        l.coordinate = CLLocationCoordinate2DMake(in.next(), in.next());
        l.horizontalAccuracy = in.next();
        l.course = in.next();
        l.speed = in.next();
        l.altitude = in.next();
        // The time is now minus an input double, so the fix may be dated in the future or far in
        // the past, or be NaN.
        l.timestamp = CLCurrentTime() - in.next();
        LocationSimulator::shared().pushLocation(l);
        break;
      }
      case 1: {
        CLHeading h;
        h.magneticHeading = in.next();
        h.trueHeading = in.next();
        h.headingAccuracy = in.next();
        LocationSimulator::shared().pushHeading(h);
        break;
      }
      case 2:
        LocationSimulator::shared().pushError(NSError{kCLErrorDomain, int(in.byte() % 4)});
        break;
      case 3:
        // Posts the timer message with the scan timer's id directly, so its handler runs without
        // waiting for the timer.
        _zerva_vi::CVMsg::PostMessage(_zerva_vi::CVTimer::kTimerMessage, int(kLocationScanTimerId), 0, nullptr);
        break;
      case 4:
        w.map->setUserTrackingMode(int(in.byte() % 4));
        break;
      case 5: {
        auto u = std::make_shared<FakeUserLocation>();
        CLLocation l;
        l.coordinate = CLLocationCoordinate2DMake(in.next(), in.next());
        l.horizontalAccuracy = in.next();
        l.speed = in.next();
        l.course = in.next();
        CLHeading h;
        h.magneticHeading = in.next();
        h.trueHeading = in.next();
        h.headingAccuracy = in.next();
        u->Set(l, h, in.byte() & 1);
        w.map->updateLocationData(u);
        break;
      }
      case 6:
        if (in.byte() & 1)
          service->stopUserLocationService();
        else
          service->startUserLocationService();
        break;
      default:
        w.map->onDrawFrame();
        break;
    }
    Pump();
  }
  w.map->setShowsUserLocation(false);
  service.reset();
  Pump();
  // Stops the scan timer so that it is not left armed for the next run.
  _zerva_vi::CVTimer::KillTimer(kLocationScanTimerId);
  return 0;
}
