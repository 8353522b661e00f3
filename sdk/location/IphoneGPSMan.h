#pragma once
// The map package's one contact with the device's location: wraps the
// platform location manager, asks for permission, applies the app's
// accuracy and distance filter, filters fixes, keeps the best one and hands
// each accepted fix to the base library's device interface (CVDeviceAPI).
// Headings and failures go out as package notifications.
//
// Main thread only: CVDeviceAPI makes it through the factory installed by
// the location component, queues its start and stop on the main run loop,
// and the manager delivers every delegate call there. The two flags below
// are shared with the engine's location source (CAppLocation), which reads
// them on the main thread as well.
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/vi/vsi/VDeviceAPI.h"
#include "platform/location/CLLocationManager.h"

class IphoneGPSMan : public _zerva_vi::IVGpsSource,
                     public CLLocationManagerDelegate,
                     public std::enable_shared_from_this<IphoneGPSMan> {
 public:
  // Set to 1 by every accepted fix; the engine source clears it after a
  // report unless every tick reports.
  static int s_newFixFlag;
  // 1 when the distance filter of the last start is the no-filter value.
  static int s_reportEveryTick;

  // The factory CVDeviceAPI uses.
  static std::shared_ptr<_zerva_vi::IVGpsSource> Create();
  // Sources whose manager is delivering fixes right now (diagnostics).
  static int RunningCount();

  IphoneGPSMan() = default;
  ~IphoneGPSMan() override;
  IphoneGPSMan(const IphoneGPSMan&) = delete;
  IphoneGPSMan& operator=(const IphoneGPSMan&) = delete;

  // IVGpsSource
  bool initializeLocation() override;
  bool unInitializeLocation() override;
  bool getLastLocation(_zerva_vi::CVGpsDetailInfo* info) override;
  bool setLocUserOption(const _zerva_vi::CVLocationOptions* options) override;

  void initLocationManager();
  void startUpdatingLocation();
  void stopUpdatingLocation();
  void startUpdatingHeading();
  void stopUpdatingHeading();
  bool initializeHeading();
  bool unInitializeHeading();
  bool compassAvailable() const;
  // Test aid never scheduled by the system: a fix just south of the best
  // one (or a fixed point), handed on without the new-fix flag.
  void onLocationTimer();

  // CLLocationManagerDelegate
  void didUpdateToLocation(CLLocationManager*, const CLLocation& newLocation, const CLLocation& oldLocation) override;
  void didUpdateHeading(CLLocationManager*, const CLHeading& heading) override;
  void didFailWithError(CLLocationManager*, const NSError& error) override;

  std::shared_ptr<CLLocationManager> locationManager() const { return m_locationManager; }
  std::optional<CLLocation> bestEffortAtLocation() const { return m_bestEffortAtLocation; }
  int gotLocation() const { return m_bGotLocation; }
  uint64_t locationAccessType() const { return m_locationAccessType; }
  double distanceFilter() const { return m_distanceFilter; }
  double desiredAccuracy() const { return m_desiredAccuracy; }

 private:
  _zerva_vi::CVGpsDetailInfo RecordOf(const CLLocation& l, int state) const;
  void releaseManager();

  std::shared_ptr<CLLocationManager> m_locationManager;
  std::optional<CLLocation> m_bestEffortAtLocation;
  int m_bGotLocation = 0;
  uint64_t m_locationAccessType = 2;
  double m_distanceFilter = kCLDistanceFilterNone;
  double m_desiredAccuracy = kCLLocationAccuracyBest;
  bool m_counted = false;
};
