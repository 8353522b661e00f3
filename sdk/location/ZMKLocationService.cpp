/*
 * Exposes the device position to the app through two layers. Each ZMKLocationService owns a
 * ZMKLocationServiceInternal record; the first record to exist initialises the location engine and
 * the last one releases it. A record starts and stops the engine, listens for its update and
 * heading notifications, converts the engine's record back into a CLLocation and posts its own
 * notifications with itself as the object. The service listens for those, keeps only its own
 * record's, and calls its weakly held delegate.
 */
#include "sdk/location/ZMKLocationService.h"

#include <any>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/location/LocationEngine.h"

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {

// Shared by every service and read at each start, so a change takes effect only on the next start.
double g_distanceFilter = kCLDistanceFilterNone;
double g_desiredAccuracy = kCLLocationAccuracyBest;

// Shared by the living records: the service state and the options of the
// latest start.
int g_records = 0;
LocationServiceState* g_state = nullptr;
// Overwritten by each startService, whose options last only if its start is the first.
std::optional<_zerva_vi::CVLocationOptions> g_options;

std::shared_ptr<NotificationCenter> Center() { return ZMKNotificationCenter::sharedInstance()->defaultCenter(); }

// Notifications whose object holds another type, or nothing, never match.
bool FromRecord(const Notification& n, const ZMKLocationServiceInternal* record) {
  const auto* object = std::any_cast<ZMKLocationServiceInternal*>(&n.object);
  return object && *object == record;
}

}  // namespace

// --- ZMKLocationServiceInternal ---------------------------------------------

ZMKLocationServiceInternal::ZMKLocationServiceInternal() {
  // The first record creates the shared state and initialises the engine.
  if (g_records++ == 0) {
    g_state = new LocationServiceState();
    InitLocationEngine();
  }
}

ZMKLocationServiceInternal::~ZMKLocationServiceInternal() {
  // Observers are removed before the count drops, so the engine is not released under a live
  // observer.
  unregistNotifier();
  if (--g_records == 0) {
    ReleaseLocationEngine();
    delete g_state;
    g_state = nullptr;
  }
}

void ZMKLocationServiceInternal::registNotifier() {
  // Repeated calls add no second observer.
  if (_registered) return;
  _registered = true;
  auto center = Center();
  center->addObserver(this, [this](const Notification&) { updateLocationInfo(); }, ZMKNotificationLocationUpdate);
  center->addObserver(
      this,
      [this](const Notification& n) {
        // A notification without the "heading" key, or with another type under it, is ignored.
        const auto it = n.userInfo.find("heading");
        if (it == n.userInfo.end()) return;
        if (const CLHeading* h = std::any_cast<CLHeading>(&it->second)) onNotificationLocationUpdateHeading(*h);
      },
      ZMKNotificationLocationDidUpdateHeading);
}

void ZMKLocationServiceInternal::unregistNotifier() {
  if (!_registered) return;
  _registered = false;
  auto center = Center();
  center->removeObserver(this, ZMKNotificationLocationUpdate);
  center->removeObserver(this, ZMKNotificationLocationDidUpdateHeading);
}

bool ZMKLocationServiceInternal::startService() {
  // Remembered so that a failed start restores the registration as it was.
  const bool wasRegistered = _registered;
  registNotifier();
  // The record's own values go into the start; StartLocationEngine applies them only when no start
  // is running.
  g_options = _zerva_vi::CVLocationOptions{{_zerva_vi::kLocationOptionDistanceFilter, _zmkDistanceFilter},
                                           {_zerva_vi::kLocationOptionDesiredAccuracy, _zmkDesiredAccuracy}};
  const bool ok = StartLocationEngine(g_state, &*g_options) != 0;
  // A failed start undoes only a registration it made itself.
  if (!ok && !wasRegistered) unregistNotifier();
  return ok;
}

bool ZMKLocationServiceInternal::stopService() {
  // Observers are removed first, even if the engine refuses to stop.
  unregistNotifier();
  return StopLocationEngine(g_state) != 0;
}

void ZMKLocationServiceInternal::updateLocationInfo() {
  CVBundle b;
  GetLocationEngineInfo(b);
  // Without a valid position the record counts as still updating unless the state says stopped; a
  // missing state reads as 0, which counts as updating.
  if (b.GetInt(CVString(u"Signalstate")) != 3) {
    _updating = GetLocationServiceState(g_state) != 1;
    return;
  }
  _updating = false;
  const double x = b.GetDouble(CVString(u"Locationptx"));
  const double y = b.GetDouble(CVString(u"Locationpty"));
  // The engine's map units are turned back into degrees: ll.y is latitude, ll.x longitude.
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(_zerva_vi::_VDPoint{x, y});
  CLLocation l;
  l.coordinate = CLLocationCoordinate2DMake(ll.y, ll.x);
  l.altitude = b.GetFloat(CVString(u"Altitude"));
  // The accuracy is the engine's whole-metre radius.
  l.horizontalAccuracy = b.GetInt(CVString(u"Radius"));
  l.verticalAccuracy = 0;
  l.course = b.GetFloat(CVString(u"Direction"));
  l.speed = b.GetFloat(CVString(u"Veloctiy"));
  l.timestamp = b.GetDouble(CVString(u"TimeInterval"));
  _location = l;
  // Posted with this record as the object, which is how each service recognises its own.
  Center()->postNotification(ZMKNotificationLocationDidUpdate, this);
}

void ZMKLocationServiceInternal::onNotificationLocationUpdateHeading(const CLHeading& heading) {
  _heading = heading;
  Center()->postNotification(ZMKNotificationLocationUpdateHeading, this);
}

// --- ZMKLocationService ------------------------------------------------------

ZMKLocationService::ZMKLocationService() : _internal(std::make_shared<ZMKLocationServiceInternal>()) {}

// Stop comes first; the unregister that follows also covers a stop that failed.
ZMKLocationService::~ZMKLocationService() {
  stopUserLocationService();
  unregistNotifier();
}

// These setters change values shared by every service.
void ZMKLocationService::setLocationDistanceFilter(double metres) { g_distanceFilter = metres; }
double ZMKLocationService::getCurrentLocationDistanceFilter() { return g_distanceFilter; }
void ZMKLocationService::setLocationDesiredAccuracy(double metres) { g_desiredAccuracy = metres; }
double ZMKLocationService::getCurrentLocationDesiredAccuracy() { return g_desiredAccuracy; }

void ZMKLocationService::startUserLocationService() {
  // A running service is not started twice.
  if (_isLocationing) return;
  _internal->setZmkDesiredAccuracy(g_desiredAccuracy);
  _internal->setZmkDistanceFilter(g_distanceFilter);
  // On failure the service stays off and the delegate is not told.
  if (!_internal->startService()) return;
  _isLocationing = true;
  // Observers are added only after a successful start.
  registNotifier();
  if (auto d = _delegate.lock()) d->willStartLocatingUser();
}

void ZMKLocationService::stopUserLocationService() {
  if (!_isLocationing) return;
  // If the engine refuses to stop, the service stays running and keeps its observers.
  if (!_internal->stopService()) return;
  _isLocationing = false;
  unregistNotifier();
  if (auto d = _delegate.lock()) d->didStopLocatingUser();
}

void ZMKLocationService::setDelegate(const std::shared_ptr<ZMKLocationServiceDelegate>& delegate) {
  // Only a running service changes its registration here; a stopped one registers at its next
  // start.
  if (_isLocationing) {
    if (delegate) {
      registNotifier();
      _internal->registNotifier();
    } else {
      unregistNotifier();
      // The record also stops listening, so no update reaches it until a delegate is set again.
      _internal->unregistNotifier();
    }
  }
  _delegate = delegate;
}

void ZMKLocationService::registNotifier() {
  if (_registered) return;
  _registered = true;
  auto center = Center();
  // Every started record posts these; a service takes only its own
  // record's, so that two running services do not hear each fix twice.
  center->addObserver(
      this,
      [this](const Notification& n) {
        if (FromRecord(n, _internal.get())) onNotificationLocationDidUpdate();
      },
      ZMKNotificationLocationDidUpdate);
  center->addObserver(
      this,
      [this](const Notification& n) {
        if (FromRecord(n, _internal.get())) onNotificationLocationDidUpdateHeading();
      },
      ZMKNotificationLocationUpdateHeading);
  center->addObserver(
      this,
      [this](const Notification& n) {
        // Failures are not filtered by record, so every registered service hears each one; without
        // an error in the user info a default NSError is passed.
        const auto it = n.userInfo.find("error");
        const NSError* e = it == n.userInfo.end() ? nullptr : std::any_cast<NSError>(&it->second);
        onNotificationLocationFail(e ? *e : NSError{});
      },
      ZMKNotificationLocationFail);
}

void ZMKLocationService::unregistNotifier() {
  if (!_registered) return;
  _registered = false;
  auto center = Center();
  center->removeObserver(this, ZMKNotificationLocationDidUpdate);
  center->removeObserver(this, ZMKNotificationLocationUpdateHeading);
  center->removeObserver(this, ZMKNotificationLocationFail);
}

void ZMKLocationService::onNotificationLocationDidUpdate() {
  // A delegate that no longer exists is skipped without error.
  if (auto d = _delegate.lock()) d->didUpdateZMKUserLocation(_internal);
}

void ZMKLocationService::onNotificationLocationDidUpdateHeading() {
  if (auto d = _delegate.lock()) d->didUpdateUserHeading(_internal);
}

void ZMKLocationService::onNotificationLocationFail(const NSError& error) {
  if (auto d = _delegate.lock()) d->didFailToLocateUserWithError(error);
}
