/*
 * Connects the platform location manager to the engine's device interface. initializeLocation
 * creates the manager on first use, asks for location permission, applies the options stored by
 * setLocUserOption and starts location and heading updates. Each delegate fix is checked, kept as
 * the best one and handed to CVDeviceAPI::OnGpsUpdate as a float record. getLastLocation answers
 * from that kept fix. Headings and failures are posted as notifications instead. The two static
 * flags and the atomic running count are shared with the engine's location source.
 */
#include "sdk/location/IphoneGPSMan.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/FileManager.h"

using _zerva_vi::CVDeviceAPI;
using _zerva_vi::CVGpsDetailInfo;

// Starts at 0, so the engine source reports nothing until the first accepted fix sets it.
int IphoneGPSMan::s_newFixFlag = 0;
// Starts at 1 until initializeLocation recomputes it from the distance filter.
int IphoneGPSMan::s_reportEveryTick = 1;

namespace {

// Each source adds at most one to this count, tracked by m_counted, and takes it back in
// stopUpdatingLocation or its destructor.
std::atomic<int> g_running{0};

// Fixes travel as 32-bit floats: values beyond float's range saturate
// instead of being undefined.
float ToFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // NaN fails every comparison below, so it is mapped here on its own.
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  // Infinities also compare beyond kMax: +inf gives float's max, -inf its negative, and 1e40 gives
  // about 3.4e38.
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// Posts on the shared default center; object and info are taken by value and moved on.
void Post(const std::string& name, std::any object = std::any(), std::map<std::string, std::any> info = {}) {
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(name, std::move(object),
                                                                              std::move(info));
}

}  // namespace

std::shared_ptr<_zerva_vi::IVGpsSource> IphoneGPSMan::Create() { return std::make_shared<IphoneGPSMan>(); }

int IphoneGPSMan::RunningCount() { return g_running.load(); }

// The delegate is detached before stopping, so no callback can reach this object while it is
// destroyed; the running count is returned only if this source still holds it.
IphoneGPSMan::~IphoneGPSMan() {
  if (m_locationManager) {
    m_locationManager->setDelegate(nullptr);
    m_locationManager->stopUpdatingLocation();
    m_locationManager->stopUpdatingHeading();
  }
  if (m_counted) g_running.fetch_sub(1);
}

bool IphoneGPSMan::initializeLocation() {
  // Cleared first so that getLastLocation reports no fix until the restarted manager delivers one.
  m_bGotLocation = 0;
  // The manager is created on the first start and reused by later ones.
  if (!m_locationManager) initLocationManager();
  m_locationManager->setDesiredAccuracy(m_desiredAccuracy);
  m_locationManager->setDistanceFilter(m_distanceFilter);
  // Recomputed on each start: with no filter the engine reports on every tick after a fix; with
  // any other filter it reports once for each new fix.
  s_reportEveryTick = m_distanceFilter == kCLDistanceFilterNone ? 1 : 0;
  startUpdatingLocation();
  startUpdatingHeading();
  return true;
}

bool IphoneGPSMan::unInitializeLocation() {
  stopUpdatingLocation();
  stopUpdatingHeading();
  releaseManager();
  m_bestEffortAtLocation.reset();
  return true;
}

void IphoneGPSMan::releaseManager() {
  if (!m_locationManager) return;
  m_locationManager->setDelegate(nullptr);
  m_locationManager.reset();
}

CVGpsDetailInfo IphoneGPSMan::RecordOf(const CLLocation& l, int state) const {
  CVGpsDetailInfo r;
  // Zeroing covers the fields not set below, so altitude and satellites stay 0 in every record
  // built here.
  std::memset(&r, 0, sizeof(r));
  r.nState = state;
  r.fLongitude = ToFloat(l.coordinate.longitude);
  r.fLatitude = ToFloat(l.coordinate.latitude);
  r.fCourse = ToFloat(l.course);
  r.fSpeed = ToFloat(l.speed);
  r.fAccuracy = ToFloat(l.horizontalAccuracy);
  r.dTime = l.timestamp;
  r.nFinal = 1;
  return r;
}

bool IphoneGPSMan::getLastLocation(CVGpsDetailInfo* info) {
  // A null destination is accepted and still returns true.
  if (!info) return true;
  // Both are needed: didFailWithError clears m_bGotLocation but keeps the best fix.
  if (m_bGotLocation && m_bestEffortAtLocation) {
    *info = RecordOf(*m_bestEffortAtLocation, 3);
  } else {
    std::memset(info, 0, sizeof(*info));
    info->nState = 1;
  }
  return true;
}

bool IphoneGPSMan::setLocUserOption(const _zerva_vi::CVLocationOptions* options) {
  // Defaults are restored on every call, so a key missing from this call falls back instead of
  // keeping an earlier value; the values reach the manager only at the next initializeLocation.
  m_distanceFilter = kCLDistanceFilterNone;
  m_desiredAccuracy = kCLLocationAccuracyBest;
  if (options) {
    auto it = options->find(_zerva_vi::kLocationOptionDistanceFilter);
    if (it != options->end()) m_distanceFilter = it->second;
    it = options->find(_zerva_vi::kLocationOptionDesiredAccuracy);
    if (it != options->end()) m_desiredAccuracy = it->second;
  }
  return true;
}

void IphoneGPSMan::initLocationManager() {
  m_locationManager = CLLocationManager::create();
  m_locationManager->setDelegate(this);
  m_locationManager->setDesiredAccuracy(kCLLocationAccuracyBest);
  const NSBundle& bundle = NSBundle::mainBundle();
  // Always-authorization is requested only when the bundle has the always key and lacks the
  // when-in-use key; with neither key, when-in-use is requested.
  const bool always = bundle.objectForInfoDictionaryKey("NSLocationAlwaysUsageDescription").has_value();
  const bool whenInUse = bundle.objectForInfoDictionaryKey("NSLocationWhenInUseUsageDescription").has_value();
  if (always && !whenInUse) {
    m_locationAccessType = 1;
    m_locationManager->requestAlwaysAuthorization();
  } else {
    m_locationAccessType = 2;
    m_locationManager->requestWhenInUseAuthorization();
  }
}

void IphoneGPSMan::startUpdatingLocation() {
  if (!m_locationManager) return;
  // Set again because stopUpdatingLocation clears the delegate.
  m_locationManager->setDelegate(this);
  // Counted once however often the source is started.
  if (!m_counted) {
    m_counted = true;
    g_running.fetch_add(1);
  }
  m_locationManager->startUpdatingLocation();
}

void IphoneGPSMan::stopUpdatingLocation() {
  if (m_locationManager) {
    m_locationManager->stopUpdatingLocation();
    // Clearing the delegate here is why both start methods set it again.
    m_locationManager->setDelegate(nullptr);
  }
  if (m_counted) {
    m_counted = false;
    g_running.fetch_sub(1);
  }
  m_bGotLocation = 0;
  m_bestEffortAtLocation.reset();
}

void IphoneGPSMan::startUpdatingHeading() {
  if (!m_locationManager) return;
  m_locationManager->startUpdatingHeading();
  m_locationManager->setDelegate(this);
}

void IphoneGPSMan::stopUpdatingHeading() {
  if (m_locationManager) m_locationManager->stopUpdatingHeading();
}

bool IphoneGPSMan::initializeHeading() {
  if (!m_locationManager) initLocationManager();
  // Heading-only starts always use best accuracy, whatever the options.
  m_locationManager->setDesiredAccuracy(kCLLocationAccuracyBest);
  m_locationManager->startUpdatingHeading();
  return true;
}

bool IphoneGPSMan::unInitializeHeading() {
  stopUpdatingHeading();
  releaseManager();
  return true;
}

// False until a manager exists, even when the device has a compass.
bool IphoneGPSMan::compassAvailable() const { return m_locationManager && CLLocationManager::headingAvailable(); }

void IphoneGPSMan::onLocationTimer() {
  CLLocation l;
  if (m_bestEffortAtLocation) {
    l.coordinate = m_bestEffortAtLocation->coordinate;
    // Each call moves the previous best fix 0.00001 degree of latitude south, so repeated calls
    // step the point away.
    l.coordinate.latitude -= 0.00001;
  } else {
    l.coordinate = CLLocationCoordinate2DMake(40.080535, 116.364098);
  }
  l.altitude = 2;
  l.horizontalAccuracy = 150;
  l.verticalAccuracy = 0;
  l.timestamp = CLCurrentTime();
  m_bestEffortAtLocation = l;
  m_bGotLocation = 1;
  CVDeviceAPI::OnGpsUpdate(RecordOf(l, 3));
}

void IphoneGPSMan::didUpdateToLocation(CLLocationManager*, const CLLocation& newLocation, const CLLocation&) {
  CLLocation l = newLocation;
  // A fix without a usable position or accuracy is no fix; a missing course
  // or speed is the platform's "none".
  if (!std::isfinite(l.coordinate.latitude) || !std::isfinite(l.coordinate.longitude) ||
      !std::isfinite(l.horizontalAccuracy))
    return;
  // -1 is the platform's value for no course; speed uses the same.
  if (!std::isfinite(l.course)) l.course = -1;
  if (!std::isfinite(l.speed)) l.speed = -1;

  // A fix more than 1 s old is dropped once a fix exists; the very first fix is taken however old.
  if (l.timeIntervalSinceNow() < -1.0 && m_bGotLocation) return;
  if (l.horizontalAccuracy < 0) return;
  // Coarse fixes are refused only while a best fix exists: a first fix of 5000 m is kept, a later
  // one of 2500 m is dropped, even though it is finer than the kept one.
  if (m_bestEffortAtLocation && l.horizontalAccuracy > 2000) return;

  m_bestEffortAtLocation = l;
  m_bGotLocation = 1;
  CVDeviceAPI::OnGpsUpdate(RecordOf(l, 3));
  // Set after the hand-off; the engine source reads it on its next tick.
  s_newFixFlag = 1;
}

void IphoneGPSMan::didUpdateHeading(CLLocationManager*, const CLHeading& heading) {
  // The object is this source; the heading is copied into the user info under "heading", the key
  // the record's observer looks up.
  Post(ZMKNotificationLocationDidUpdateHeading, this, {{"heading", heading}});
}

void IphoneGPSMan::didFailWithError(CLLocationManager*, const NSError& error) {
  // Only a denied permission clears the fix and sends a no-position record.
  if (error.domain == kCLErrorDomain && error.code == kCLErrorDenied) {
    m_bGotLocation = 0;
    CVGpsDetailInfo r;
    std::memset(&r, 0, sizeof(r));
    // The last best position is kept in the record, but state 1 marks it as no position.
    if (m_bestEffortAtLocation) r = RecordOf(*m_bestEffortAtLocation, 1);
    r.nState = 1;
    r.nFinal = 1;
    CVDeviceAPI::OnGpsUpdate(r);
    Post(ZMKZervaMapLocationError);
  }
  // Every error, including a denial, is also posted as a failure with the error under "error".
  Post(ZMKNotificationLocationFail, std::any(), {{"error", error}});
}
