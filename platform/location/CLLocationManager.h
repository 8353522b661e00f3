#pragma once
// Location stand-in: a location manager that delivers fixes, headings and
// errors from a scripted source instead of hardware. Delegate operations run
// on the main run loop, as on the phone.
//
// The feed comes from LocationSimulator: a test pushes fixes, headings and
// errors directly; the app plays the script named by the setting
// "locationScript" when updates start. Script lines ('#' starts a comment):
//
//   fix LAT LON [accuracy=M] [course=DEG] [speed=MPS] [altitude=M] [age=S]
//   heading MAGNETIC [true=DEG] [accuracy=DEG]
//   error CODE                (kCLErrorDomain; 1 = access refused)
//   wait MS                   (the rest of the script runs MS later)
//
// A manager applies its distance filter (fixes closer than the filter to
// its last delivered fix are not delivered); the desired accuracy is kept
// only. With the setting "locationAuthorization" = "denied" starting
// location updates delivers error 1 and no fixes.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using CLLocationDegrees = double;
using CLLocationDistance = double;
using CLLocationAccuracy = double;
using CLLocationDirection = double;
using CLLocationSpeed = double;

struct CLLocationCoordinate2D {
  CLLocationDegrees latitude = 0;
  CLLocationDegrees longitude = 0;
};
inline CLLocationCoordinate2D CLLocationCoordinate2DMake(double latitude, double longitude) {
  return CLLocationCoordinate2D{latitude, longitude};
}

constexpr CLLocationDistance kCLDistanceFilterNone = -1.0;
constexpr CLLocationAccuracy kCLLocationAccuracyBest = -1.0;
constexpr CLLocationAccuracy kCLLocationAccuracyNearestTenMeters = 10.0;
constexpr CLLocationAccuracy kCLLocationAccuracyHundredMeters = 100.0;
constexpr CLLocationAccuracy kCLLocationAccuracyKilometer = 1000.0;

inline constexpr const char* kCLErrorDomain = "kCLErrorDomain";
enum CLError { kCLErrorLocationUnknown = 0, kCLErrorDenied = 1, kCLErrorNetwork = 2, kCLErrorHeadingFailure = 3 };

enum CLAuthorizationStatus {
  kCLAuthorizationStatusNotDetermined = 0,
  kCLAuthorizationStatusRestricted = 1,
  kCLAuthorizationStatusDenied = 2,
  kCLAuthorizationStatusAuthorizedAlways = 3,
  kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

struct NSError {
  std::string domain;
  int code = 0;
};

// Seconds since 1970 of the wall clock.
double CLCurrentTime();

struct CLLocation {
  CLLocationCoordinate2D coordinate;
  CLLocationDistance altitude = 0;
  CLLocationAccuracy horizontalAccuracy = 0;
  CLLocationAccuracy verticalAccuracy = 0;
  CLLocationDirection course = -1;
  CLLocationSpeed speed = -1;
  double timestamp = 0;  // seconds since 1970

  double timeIntervalSinceNow() const { return timestamp - CLCurrentTime(); }
  // Great-circle distance in metres.
  CLLocationDistance distanceFromLocation(const CLLocation& other) const;
};

struct CLHeading {
  CLLocationDirection magneticHeading = 0;
  CLLocationDirection trueHeading = -1;
  CLLocationDirection headingAccuracy = 0;
  double timestamp = 0;
};

class CLLocationManager;

// Delegate of a manager; every operation does nothing by default.
class CLLocationManagerDelegate {
 public:
  virtual ~CLLocationManagerDelegate() = default;
  virtual void didUpdateToLocation(CLLocationManager*, const CLLocation& /*newLocation*/,
                                   const CLLocation& /*oldLocation*/) {}
  virtual void didUpdateHeading(CLLocationManager*, const CLHeading&) {}
  virtual void didFailWithError(CLLocationManager*, const NSError&) {}
  virtual void didChangeAuthorizationStatus(CLLocationManager*, CLAuthorizationStatus) {}
};

class CLLocationManager : public std::enable_shared_from_this<CLLocationManager> {
 public:
  static std::shared_ptr<CLLocationManager> create();
  ~CLLocationManager();
  CLLocationManager(const CLLocationManager&) = delete;
  CLLocationManager& operator=(const CLLocationManager&) = delete;

  // Not retained; the delegate removes itself before it goes away.
  void setDelegate(CLLocationManagerDelegate* delegate);
  CLLocationManagerDelegate* delegate() const;

  void setDesiredAccuracy(CLLocationAccuracy accuracy);
  CLLocationAccuracy desiredAccuracy() const;
  void setDistanceFilter(CLLocationDistance filter);
  CLLocationDistance distanceFilter() const;

  void startUpdatingLocation();
  void stopUpdatingLocation();
  void startUpdatingHeading();
  void stopUpdatingHeading();
  bool isUpdatingLocation() const;
  bool isUpdatingHeading() const;

  // The permission requests (this stand-in answers both).
  void requestAlwaysAuthorization();
  void requestWhenInUseAuthorization();
  // Which request was made last: 0 none, 1 always, 2 when in use.
  int requestedAuthorization() const;
  // Every request made, in order (1 always, 2 when in use).
  std::vector<int> requestedAuthorizations() const;

  static bool headingAvailable() { return true; }
  static bool locationServicesEnabled() { return true; }
  static CLAuthorizationStatus authorizationStatus();

  // The last fix delivered to this manager; timestamp 0 before the first.
  CLLocation location() const;

 private:
  friend class LocationSimulator;
  CLLocationManager() = default;
  void deliverLocation(const CLLocation& location);
  void deliverHeading(const CLHeading& heading);
  void deliverError(const NSError& error);

  mutable std::mutex mutex_;
  CLLocationManagerDelegate* delegate_ = nullptr;
  CLLocationAccuracy desiredAccuracy_ = kCLLocationAccuracyBest;
  CLLocationDistance distanceFilter_ = kCLDistanceFilterNone;
  bool updatingLocation_ = false;
  bool updatingHeading_ = false;
  int requested_ = 0;
  std::vector<int> requests_;
  bool hasLast_ = false;
  CLLocation last_;
};

// The scripted source behind every manager.
class LocationSimulator {
 public:
  static LocationSimulator& shared();

  // Any thread. Queues the item on the main run loop for every manager that
  // is updating location (fixes, errors) or heading (headings) when it runs.
  void pushLocation(const CLLocation& location);
  void pushHeading(const CLHeading& heading);
  void pushError(const NSError& error);

  // Replaces the script; false (script unchanged) when the file cannot be
  // read or a line does not parse, with the line number in *error.
  bool loadScript(const std::string& path, std::string* error = nullptr);
  bool loadScriptText(const std::string& text, std::string* error = nullptr);
  // Plays the loaded script from its start (done when the first manager
  // starts location updates; the setting's script is loaded then).
  void playScript();
  // Drops the script, cancels a playing one and forgets the managers' state
  // (the journal too).
  void reset();
  // What the managers were asked, in order, across all of them:
  // "always", "whenInUse", "start" and "stop" (location updates).
  std::vector<std::string> journal();

 private:
  struct Step {
    enum Kind { Fix, Heading, Error, Wait } kind;
    CLLocation location;
    double age = 0;
    CLHeading heading;
    int code = 0;
    int waitMs = 0;
  };
  friend class CLLocationManager;
  LocationSimulator() = default;
  void add(const std::shared_ptr<CLLocationManager>& manager);
  void managerStartedLocation();
  void note(const char* what);
  void runFrom(size_t index, uint64_t generation);
  std::vector<std::shared_ptr<CLLocationManager>> managers();

  std::mutex mutex_;
  std::vector<std::weak_ptr<CLLocationManager>> managers_;
  std::vector<Step> script_;
  std::vector<std::string> journal_;
  bool scriptLoaded_ = false;
  bool settingScriptTried_ = false;
  uint64_t generation_ = 0;
  uint64_t timer_ = 0;
};
