#pragma once
// The public location service: make one (std::make_shared), give it a
// delegate, start it, and the delegate receives the user's location (in the
// map's own geographic system, ready for the map view) and heading until the
// service is stopped.
//
// Road of a fix: IphoneGPSMan -> CVDeviceAPI -> the engine component's
// timer tick -> "ZMKNotificationLocationUpdate" -> every started record
// (ZMKLocationServiceInternal) reads the engine's record and posts
// "ZMKNotificationLocationDidUpdate" -> every started service tells its
// delegate. Headings and failures skip the timer. At most one delivery per
// tick (1000 ms); without a distance filter the last fix repeats each tick.
//
// Main thread only: the engine's ticks and the device source's calls arrive
// on the main run loop.
#include <memory>
#include <optional>

#include "engine/vi/vsi/VDeviceAPI.h"
#include "sdk/location/ZMKUserLocation.h"

class ZMKLocationServiceDelegate {
 public:
  virtual ~ZMKLocationServiceDelegate() = default;
  virtual void willStartLocatingUser() {}
  virtual void didStopLocatingUser() {}
  virtual void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& /*userLocation*/) {}
  virtual void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& /*userLocation*/) {}
  virtual void didFailToLocateUserWithError(const NSError& /*error*/) {}
};

// The record behind a service: drives the engine component and turns its
// location record into a CLLocation.
class ZMKLocationServiceInternal : public ZMKUserLocation {
 public:
  ZMKLocationServiceInternal();
  ~ZMKLocationServiceInternal() override;
  ZMKLocationServiceInternal(const ZMKLocationServiceInternal&) = delete;
  ZMKLocationServiceInternal& operator=(const ZMKLocationServiceInternal&) = delete;

  double zmkDistanceFilter() const { return _zmkDistanceFilter; }
  void setZmkDistanceFilter(double v) { _zmkDistanceFilter = v; }
  double zmkDesiredAccuracy() const { return _zmkDesiredAccuracy; }
  void setZmkDesiredAccuracy(double v) { _zmkDesiredAccuracy = v; }

  // Registers and starts the engine; on failure the registrations made
  // here are removed again.
  bool startService();
  bool stopService();
  void updateLocationInfo();
  void onNotificationLocationUpdateHeading(const CLHeading& heading);
  // Idempotent: a second registration would double every delivery.
  void registNotifier();
  void unregistNotifier();
  bool isRegistered() const { return _registered; }

 private:
  double _zmkDistanceFilter = kCLDistanceFilterNone;
  double _zmkDesiredAccuracy = kCLLocationAccuracyBest;
  bool _registered = false;
};

class ZMKLocationService {
 public:
  ZMKLocationService();
  ~ZMKLocationService();
  ZMKLocationService(const ZMKLocationService&) = delete;
  ZMKLocationService& operator=(const ZMKLocationService&) = delete;

  // Class-wide settings, applied at the next start of any service.
  static void setLocationDistanceFilter(double metres);
  static double getCurrentLocationDistanceFilter();
  static void setLocationDesiredAccuracy(double metres);
  static double getCurrentLocationDesiredAccuracy();

  void startUserLocationService();
  void stopUserLocationService();
  // Held weakly.
  void setDelegate(const std::shared_ptr<ZMKLocationServiceDelegate>& delegate);
  std::shared_ptr<ZMKLocationServiceDelegate> delegate() const { return _delegate.lock(); }
  std::shared_ptr<ZMKUserLocation> userLocation() const { return _internal; }
  bool isLocationing() const { return _isLocationing; }

  void registNotifier();
  void unregistNotifier();
  void onNotificationLocationDidUpdate();
  void onNotificationLocationDidUpdateHeading();
  void onNotificationLocationFail(const NSError& error);

 private:
  std::shared_ptr<ZMKLocationServiceInternal> _internal;
  bool _isLocationing = false;
  std::weak_ptr<ZMKLocationServiceDelegate> _delegate;
  bool _registered = false;
};

// Display settings of the user-location mark that the app hands to the map view.
struct ZMKLocationViewDisplayParam {
  float locationViewOffsetX = 0;
  float locationViewOffsetY = 0;
  bool isAccuracyCircleShow = true;
  bool isRotateAngleValid = true;
  // Empty: the map view's default image for the tracking mode.
  std::string locationViewImgName;
};
