/*
 * Simulates location input: a process-wide LocationSimulator feeds fixes, headings and errors to
 * location managers. Each manager registers at creation, and the simulator holds only weak
 * references to it. Pushes and script playback post work on the main run loop, which takes the
 * live managers and calls their deliver methods. Each manager checks its updating flags and
 * distance filter under its own mutex, then calls its delegate outside that lock. A generation
 * counter and one pending timer let reset or a replay cancel a script that is waiting.
 */
#include "platform/location/CLLocationManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

double CLCurrentTime() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

// Haversine formula on a sphere of radius 6371 km. Example: two points one degree of latitude
// apart on one meridian give dLat ≈ 0.01745 rad, and the result is about 6371000 × 0.01745 ≈
// 111195 m.
CLLocationDistance CLLocation::distanceFromLocation(const CLLocation& other) const {
  constexpr double kRadius = 6371000.0;
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double lat1 = coordinate.latitude * kRad, lat2 = other.coordinate.latitude * kRad;
  const double dLat = lat2 - lat1;
  const double dLon = (other.coordinate.longitude - coordinate.longitude) * kRad;
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kRadius * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

namespace {
bool Denied() { return Settings::Get().locationAuthorization == "denied"; }
}  // namespace

// --- CLLocationManager -------------------------------------------------------

std::shared_ptr<CLLocationManager> CLLocationManager::create() {
  // The constructor is private, so make_shared cannot be used. Registering here puts each manager
  // in the simulator's list before anything can start it.
  std::shared_ptr<CLLocationManager> m(new CLLocationManager());
  LocationSimulator::shared().add(m);
  return m;
}

CLLocationManager::~CLLocationManager() = default;

void CLLocationManager::setDelegate(CLLocationManagerDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
}
CLLocationManagerDelegate* CLLocationManager::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}
void CLLocationManager::setDesiredAccuracy(CLLocationAccuracy accuracy) {
  std::lock_guard<std::mutex> lock(mutex_);
  desiredAccuracy_ = accuracy;
}
CLLocationAccuracy CLLocationManager::desiredAccuracy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return desiredAccuracy_;
}
void CLLocationManager::setDistanceFilter(CLLocationDistance filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  distanceFilter_ = filter;
}
CLLocationDistance CLLocationManager::distanceFilter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return distanceFilter_;
}

void CLLocationManager::startUpdatingLocation() {
  // This is journaled before the already-updating check, so a repeated start is still recorded
  // even though it changes nothing else.
  LocationSimulator::shared().note("start");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (updatingLocation_) return;
    updatingLocation_ = true;
  }
  // When denied, the flag stays set and no script plays. The error is posted, so the delegate
  // hears it on the main run loop after this call returns. The weak pointer drops it if the
  // manager is gone by then, and deliverError drops it if updates were stopped meanwhile.
  if (Denied()) {
    std::weak_ptr<CLLocationManager> weak = weak_from_this();
    RunLoop::Main().Post([weak] {
      if (auto self = weak.lock()) self->deliverError(NSError{kCLErrorDomain, kCLErrorDenied});
    });
    return;
  }
  LocationSimulator::shared().managerStartedLocation();
}

void CLLocationManager::stopUpdatingLocation() {
  // This only clears the flag. Items already posted are dropped at delivery by the flag check, and
  // a script keeps playing for other managers.
  LocationSimulator::shared().note("stop");
  std::lock_guard<std::mutex> lock(mutex_);
  updatingLocation_ = false;
}
void CLLocationManager::startUpdatingHeading() {
  std::lock_guard<std::mutex> lock(mutex_);
  updatingHeading_ = true;
}
void CLLocationManager::stopUpdatingHeading() {
  std::lock_guard<std::mutex> lock(mutex_);
  updatingHeading_ = false;
}
bool CLLocationManager::isUpdatingLocation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return updatingLocation_;
}
bool CLLocationManager::isUpdatingHeading() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return updatingHeading_;
}

void CLLocationManager::requestAlwaysAuthorization() {
  LocationSimulator::shared().note("always");
  std::lock_guard<std::mutex> lock(mutex_);
  // requested_ keeps only the latest request, while requests_ keeps all of them. So "always" then
  // "whenInUse" gives 2 and {1, 2}. Neither affects authorizationStatus.
  requested_ = 1;
  requests_.push_back(1);
}
void CLLocationManager::requestWhenInUseAuthorization() {
  LocationSimulator::shared().note("whenInUse");
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = 2;
  requests_.push_back(2);
}
std::vector<int> CLLocationManager::requestedAuthorizations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}
int CLLocationManager::requestedAuthorization() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
  return Denied() ? kCLAuthorizationStatusDenied : kCLAuthorizationStatusAuthorizedWhenInUse;
}

CLLocation CLLocationManager::location() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasLast_ ? last_ : CLLocation();
}

// The filter test, the update of last_ and the delegate read share one lock. The delegate runs
// after the lock is released, so it may call back into this non-recursive mutex's owner.
void CLLocationManager::deliverLocation(const CLLocation& location) {
  CLLocationManagerDelegate* delegate;
  CLLocation old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!updatingLocation_) return;
    // The filter applies only when positive (kCLDistanceFilterNone is -1) and measures from the
    // last delivered fix. Example: with a 50 m filter and last fix A, a fix 30 m from A is
    // dropped; a later one 60 m from A passes.
    if (hasLast_ && distanceFilter_ > 0 && last_.distanceFromLocation(location) < distanceFilter_) return;
    old = hasLast_ ? last_ : CLLocation();
    last_ = location;
    hasLast_ = true;
    delegate = delegate_;
  }
  if (delegate) delegate->didUpdateToLocation(this, location, old);
}

void CLLocationManager::deliverHeading(const CLHeading& heading) {
  CLLocationManagerDelegate* delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!updatingHeading_) return;
    delegate = delegate_;
  }
  if (delegate) delegate->didUpdateHeading(this, heading);
}

void CLLocationManager::deliverError(const NSError& error) {
  CLLocationManagerDelegate* delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Errors reach only managers updating location; a manager updating heading alone never hears
    // them.
    if (!updatingLocation_) return;
    delegate = delegate_;
  }
  if (delegate) delegate->didFailWithError(this, error);
}

// --- LocationSimulator -------------------------------------------------------

LocationSimulator& LocationSimulator::shared() {
  static LocationSimulator* s = new LocationSimulator();
  return *s;
}

void LocationSimulator::add(const std::shared_ptr<CLLocationManager>& manager) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired entries are pruned on each registration; managers() skips any that expire in between.
  managers_.erase(std::remove_if(managers_.begin(), managers_.end(),
                                 [](const std::weak_ptr<CLLocationManager>& w) { return w.expired(); }),
                  managers_.end());
  managers_.push_back(manager);
}

std::vector<std::shared_ptr<CLLocationManager>> LocationSimulator::managers() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Strong references are taken under the lock, so callers deliver outside it and no manager is
  // destroyed mid-delivery.
  std::vector<std::shared_ptr<CLLocationManager>> out;
  for (auto& w : managers_)
    if (auto m = w.lock()) out.push_back(m);
  return out;
}

void LocationSimulator::pushLocation(const CLLocation& location) {
  RunLoop::Main().Post([this, location] {
    for (auto& m : managers()) m->deliverLocation(location);
  });
}

void LocationSimulator::pushHeading(const CLHeading& heading) {
  RunLoop::Main().Post([this, heading] {
    for (auto& m : managers()) m->deliverHeading(heading);
  });
}

void LocationSimulator::pushError(const NSError& error) {
  RunLoop::Main().Post([this, error] {
    for (auto& m : managers()) m->deliverError(error);
  });
}

namespace {

// "key=value" options of a script line.
bool ReadOptions(std::istringstream& in, const std::vector<std::pair<std::string, double*>>& known) {
  // Each remaining word must be key=value with a known key and a value that parses completely, so
  // "accuracy=5m" fails the eof test. A repeated key overwrites the earlier value, and a line with
  // no options succeeds.
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = word.substr(0, eq);
    double* target = nullptr;
    for (const auto& k : known)
      if (k.first == key) target = k.second;
    if (!target) return false;
    std::istringstream value(word.substr(eq + 1));
    if (!(value >> *target) || !value.eof()) return false;
  }
  return true;
}

}  // namespace

bool LocationSimulator::loadScriptText(const std::string& text, std::string* error) {
  // Line numbers count blank and comment lines too. The script is replaced only after every line
  // parses, so a failure leaves the old script and scriptLoaded_ unchanged.
  std::vector<Step> steps;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    // After the '#' part is cut, a blank or comment-only line yields no verb and is skipped; an
    // unknown verb leaves ok false.
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string verb;
    if (!(in >> verb)) continue;
    Step step{};
    bool ok = false;
    if (verb == "fix") {
      step.kind = Step::Fix;
      // The 10 m default is set before ReadOptions, so an accuracy= option overrides it.
      step.location.horizontalAccuracy = 10;
      ok = static_cast<bool>(in >> step.location.coordinate.latitude >> step.location.coordinate.longitude) &&
           ReadOptions(in, {{"accuracy", &step.location.horizontalAccuracy},
                            {"course", &step.location.course},
                            {"speed", &step.location.speed},
                            {"altitude", &step.location.altitude},
                            {"age", &step.age}});
    } else if (verb == "heading") {
      step.kind = Step::Heading;
      ok = static_cast<bool>(in >> step.heading.magneticHeading) &&
           ReadOptions(in, {{"true", &step.heading.trueHeading}, {"accuracy", &step.heading.headingAccuracy}});
    } else if (verb == "error") {
      step.kind = Step::Error;
      std::string rest;
      ok = static_cast<bool>(in >> step.code) && !(in >> rest);
    } else if (verb == "wait") {
      step.kind = Step::Wait;
      std::string rest;
      ok = static_cast<bool>(in >> step.waitMs) && step.waitMs >= 0 && !(in >> rest);
    }
    if (!ok) {
      if (error) *error = "line " + std::to_string(number);
      return false;
    }
    steps.push_back(step);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(steps);
  // This is set even for an empty script, which keeps the setting's script from loading later.
  scriptLoaded_ = true;
  return true;
}

bool LocationSimulator::loadScript(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return loadScriptText(text.str(), error);
}

void LocationSimulator::managerStartedLocation() {
  bool load = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The setting's script loads at most once until reset and never replaces an explicitly loaded
    // one. A missing or bad file is not retried. The load runs outside the lock because
    // loadScriptText takes mutex_ itself.
    if (!scriptLoaded_ && !settingScriptTried_) {
      settingScriptTried_ = true;
      load = true;
    }
  }
  if (load) {
    const std::string path = Settings::Get().locationScript;
    if (!path.empty()) loadScript(path);
  }
  // This runs on each start that gets here, so every such start replays the script from its first
  // step.
  playScript();
}

void LocationSimulator::playScript() {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_.empty()) return;
    // Cancelling the pending wait and bumping the generation together stop an earlier playback.
    // Its timer never fires, and its already-posted runFrom calls return at the generation check.
    if (timer_) RunLoop::Main().CancelTimer(timer_);
    timer_ = 0;
    generation = ++generation_;
  }
  RunLoop::Main().Post([this, generation] { runFrom(0, generation); });
}

void LocationSimulator::runFrom(size_t index, uint64_t generation) {
  std::vector<Step> steps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) return;
    // The steps are copied, so deliveries into managers and delegates run without the lock.
    steps = script_;
  }
  for (size_t i = index; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.kind) {
      case Step::Fix: {
        CLLocation loc = step.location;
        // age moves the timestamp back: age=5 gives a fix five seconds old.
        loc.timestamp = CLCurrentTime() - step.age;
        for (auto& m : managers()) m->deliverLocation(loc);
        break;
      }
      case Step::Heading: {
        CLHeading h = step.heading;
        h.timestamp = CLCurrentTime();
        for (auto& m : managers()) m->deliverHeading(h);
        break;
      }
      case Step::Error:
        for (auto& m : managers()) m->deliverError(NSError{kCLErrorDomain, step.code});
        break;
      case Step::Wait: {
        // A wait ends this pass, and the timer resumes at the next step under the same generation.
        // Example: "fix 1 2", "wait 500", "fix 3 4" delivers one fix now and the other 500 ms
        // later, unless reset or playScript intervenes.
        std::lock_guard<std::mutex> lock(mutex_);
        timer_ = RunLoop::Main().AddTimer(std::chrono::milliseconds(step.waitMs), RunLoop::Duration::zero(),
                                          [this, i, generation] { runFrom(i + 1, generation); });
        return;
      }
    }
  }
}

void LocationSimulator::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registered managers are kept. Clearing settingScriptTried_ lets the next start load the
  // setting's script again.
  if (timer_) RunLoop::Main().CancelTimer(timer_);
  timer_ = 0;
  ++generation_;
  script_.clear();
  scriptLoaded_ = false;
  settingScriptTried_ = false;
  journal_.clear();
}

void LocationSimulator::note(const char* what) {
  std::lock_guard<std::mutex> lock(mutex_);
  journal_.emplace_back(what);
}
std::vector<std::string> LocationSimulator::journal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return journal_;
}
