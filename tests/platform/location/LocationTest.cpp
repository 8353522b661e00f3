/*
 * Tests a location manager fed by a shared simulator. Fixes, headings and errors pushed into the
 * simulator reach the manager's delegate only when the main run loop runs its pending work, and
 * headings arrive only once heading updates have started. Each test gets fresh settings rooted in
 * a temporary directory, a reset simulator and a new manager whose delegate records each callback.
 * Teardown undoes all of this so no queued delivery or setting leaks into the next test. The tests
 * also cover a distance filter, a denied authorization setting, and a route script named in the
 * settings that plays on a manual clock and reports parse errors by line.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/location/CLLocationManager.h"
#include "tests/support/TempDir.h"

namespace {

// Keeps every callback in arrival order; olds holds the previous location passed with each new
// fix, so index i of olds pairs with index i of fixes.
class Recorder : public CLLocationManagerDelegate {
 public:
  void didUpdateToLocation(CLLocationManager*, const CLLocation& l, const CLLocation& old) override {
    fixes.push_back(l);
    olds.push_back(old);
  }
  void didUpdateHeading(CLLocationManager*, const CLHeading& h) override { headings.push_back(h); }
  void didFailWithError(CLLocationManager*, const NSError& e) override { errors.push_back(e.code); }
  std::vector<CLLocation> fixes, olds;
  std::vector<CLHeading> headings;
  std::vector<int> errors;
};

// A fix at the given coordinates with horizontal accuracy 5, stamped with the current time.
CLLocation At(double lat, double lon) {
  CLLocation l;
  l.coordinate = CLLocationCoordinate2DMake(lat, lon);
  l.horizontalAccuracy = 5;
  l.timestamp = CLCurrentTime();
  return l;
}

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSettings s;
    s.dataRoot = dir.path();
    Settings::Set(s);
    // Reset before the manager is made, so it starts with nothing queued from an earlier test.
    LocationSimulator::shared().reset();
    manager = CLLocationManager::create();
    manager->setDelegate(&rec);
  }
  void TearDown() override {
    // The manager must stop pointing at rec, which is destroyed with the fixture.
    manager->setDelegate(nullptr);
    LocationSimulator::shared().reset();
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }
  TempDir dir;
  Recorder rec;
  std::shared_ptr<CLLocationManager> manager;
};

}  // namespace

TEST_F(LocationTest, PushedItemsReachUpdatingManagersOnTheMainLoop) {
  LocationSimulator::shared().pushLocation(At(39.9, 116.4));
  RunLoop::Main().RunPending();
  EXPECT_TRUE(rec.fixes.empty());  // not updating

  // The fix pushed above while not updating was dropped, not held: after this only one fix is
  // delivered.
  manager->startUpdatingLocation();
  LocationSimulator::shared().pushLocation(At(39.9, 116.4));
  LocationSimulator::shared().pushHeading(CLHeading{90, 92, 5, 0});
  LocationSimulator::shared().pushError(NSError{kCLErrorDomain, kCLErrorNetwork});
  EXPECT_TRUE(rec.fixes.empty());
  RunLoop::Main().RunPending();
  ASSERT_EQ(rec.fixes.size(), 1u);
  // The first delivered fix has no real predecessor, so its old location carries timestamp 0.
  EXPECT_EQ(rec.olds[0].timestamp, 0);
  EXPECT_TRUE(rec.headings.empty());  // heading updates are off
  EXPECT_EQ(rec.errors, std::vector<int>{kCLErrorNetwork});
  EXPECT_EQ(manager->location().coordinate.latitude, 39.9);

  manager->startUpdatingHeading();
  LocationSimulator::shared().pushHeading(CLHeading{90, 92, 5, 0});
  RunLoop::Main().RunPending();
  ASSERT_EQ(rec.headings.size(), 1u);
  EXPECT_EQ(rec.headings[0].magneticHeading, 90);
}

TEST_F(LocationTest, DistanceFilter) {
  manager->setDistanceFilter(50);
  manager->startUpdatingLocation();
  for (double lat : {40.0, 40.0001, 40.001}) LocationSimulator::shared().pushLocation(At(lat, 116.0));
  RunLoop::Main().RunPending();
  // 11 m is filtered out; 111 m from the last delivered fix is not.
  ASSERT_EQ(rec.fixes.size(), 2u);
  EXPECT_EQ(rec.fixes[1].coordinate.latitude, 40.001);
  // The old location is the last fix delivered, 40.0, not the filtered 40.0001, which is why
  // 40.001 counts as 111 m away.
  EXPECT_EQ(rec.olds[1].coordinate.latitude, 40.0);
}

TEST_F(LocationTest, RefusedPermission) {
  PlatformSettings s;
  s.dataRoot = dir.path();
  s.locationAuthorization = "denied";
  // Replaces the settings from SetUp; authorizationStatus reads the current settings, and
  // startUpdatingLocation then reports kCLErrorDenied through the loop instead of delivering
  // fixes.
  Settings::Set(s);
  EXPECT_EQ(CLLocationManager::authorizationStatus(), kCLAuthorizationStatusDenied);
  manager->startUpdatingLocation();
  RunLoop::Main().RunPending();
  EXPECT_EQ(rec.errors, std::vector<int>{kCLErrorDenied});
  EXPECT_TRUE(rec.fixes.empty());
}

TEST_F(LocationTest, ScriptFromTheSettingsPlaysWithWaits) {
  ManualClock clock;
  ScopedClock use(clock);
  std::ofstream(dir / "route.txt") << "# a short drive\n"
                                      "fix 39.9 116.4 accuracy=30 course=90 speed=12.5 age=10\n"
                                      "heading 45 true=47\n"
                                      "wait 1000\n"
                                      "error 2\n"
                                      "fix 39.91 116.4\n";
  PlatformSettings s;
  s.dataRoot = dir.path();
  s.locationScript = dir / "route.txt";
  Settings::Set(s);

  // Both kinds are started, so the script's first fix and its heading are delivered on the first
  // run of the loop.
  manager->startUpdatingHeading();
  manager->startUpdatingLocation();
  RunLoop::Main().RunPending();
  ASSERT_EQ(rec.fixes.size(), 1u);
  EXPECT_EQ(rec.fixes[0].horizontalAccuracy, 30);
  EXPECT_EQ(rec.fixes[0].course, 90);
  EXPECT_EQ(rec.fixes[0].speed, 12.5);
  // age=10 back-dates the fix by ten seconds, within one second of tolerance.
  EXPECT_NEAR(rec.fixes[0].timeIntervalSinceNow(), -10, 1);
  ASSERT_EQ(rec.headings.size(), 1u);
  EXPECT_EQ(rec.headings[0].trueHeading, 47);
  EXPECT_TRUE(rec.errors.empty());

  // The wait of 1000 ms holds the rest of the script: after 999 ms nothing more arrives, and the
  // last 1 ms releases the error and the second fix together.
  clock.Advance(std::chrono::milliseconds(999));
  RunLoop::Main().RunPending();
  EXPECT_EQ(rec.fixes.size(), 1u);
  clock.Advance(std::chrono::milliseconds(1));
  RunLoop::Main().RunPending();
  EXPECT_EQ(rec.errors, std::vector<int>{2});
  ASSERT_EQ(rec.fixes.size(), 2u);
  EXPECT_EQ(rec.fixes[1].coordinate.latitude, 39.91);
}

TEST_F(LocationTest, ScriptErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"fix 39.9\n", "line 1"},
      {"\n# fine\nfix 1 2 speed=x\n", "line 3"},
      {"fix 1 2\nteleport 3 4\n", "line 2"},
      {"wait -5\n", "line 1"},
      {"error 1 2\n", "line 1"},
      {"fix 1 2 colour=red\n", "line 1"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(LocationSimulator::shared().loadScriptText(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::string error;
  // A file that cannot be read also fails; its error text is not checked.
  EXPECT_FALSE(LocationSimulator::shared().loadScript(dir / "missing", &error));
}
