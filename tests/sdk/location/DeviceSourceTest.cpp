/*
 * Tests the device location source IphoneGPSMan: which permission it asks for given the main
 * bundle's usage texts, which fixes it accepts, how it fills the detail record, how the distance
 * filter sets the every-tick flag, and what failures and headings post. Fixes go either straight
 * to didUpdateToLocation or through LocationSimulator followed by Pump. s_newFixFlag and
 * s_reportEveryTick are static, so each check resets or reads them right after the call it tests.
 */
#include <cmath>
#include <limits>

#include "tests/sdk/location/LocationTestSupport.h"

using namespace location_test;

namespace {

class DeviceSourceTest : public LocationEnv {};

// The timestamp is the current time minus age, so an age of 10 makes a fix 10 seconds old.
CLLocation Fix(double accuracy, double age, double lat = 39.9, double lon = 116.4) {
  CLLocation l;
  l.coordinate = CLLocationCoordinate2DMake(lat, lon);
  l.horizontalAccuracy = accuracy;
  l.timestamp = CLCurrentTime() - age;
  return l;
}

TEST_F(DeviceSourceTest, UsageTextsChooseThePermissionRequest) {
  struct Case {
    bool always, whenInUse;
    int request;  // 1 always, 2 when in use
  } cases[] = {{true, true, 2}, {true, false, 1}, {false, false, 2}, {false, true, 2}};
  for (const Case& c : cases) {
    NSBundle& b = NSBundle::mainBundle();
    // Cleared for each case so one case's usage texts never reach the next.
    b.clearInfoDictionary();
    if (c.always) b.setInfoDictionaryValue("NSLocationAlwaysUsageDescription", "显示您的位置");
    if (c.whenInUse) b.setInfoDictionaryValue("NSLocationWhenInUseUsageDescription", "显示您的位置");
    IphoneGPSMan gps;
    gps.initLocationManager();
    EXPECT_EQ(gps.locationManager()->requestedAuthorization(), c.request) << c.always << c.whenInUse;
    // The recorded access type is the same number as the requested authorization.
    EXPECT_EQ(gps.locationAccessType(), static_cast<uint64_t>(c.request));
  }
}

TEST_F(DeviceSourceTest, FixesAreFilteredByAgeAccuracyAndValidity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Step {
    CLLocation fix;
    bool taken;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first fix 10 s old taken, second not", {{Fix(10, 10), true}, {Fix(10, 10), false}, {Fix(10, 0), true}}},
      {"accuracy -1 ignored even first", {{Fix(-1, 0), false}, {Fix(5, 0), true}}},
      {"coarse first taken; then 2500 ignored, 2000 taken",
       {{Fix(3000, 0), true}, {Fix(2500, 0), false}, {Fix(2000, 0), true}}},
      {"non-finite position or accuracy dropped",
       {{Fix(10, 0, nan, 116), false}, {Fix(10, 0, 39.9, inf), false}, {Fix(nan, 0), false}, {Fix(inf, 0), false}}},
  };
  for (const Case& c : cases) {
    // A new source per case, so the best fix never carries between cases.
    IphoneGPSMan gps;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Cleared before each step so the check sees only this step's fix.
      IphoneGPSMan::s_newFixFlag = 0;
      const Step& st = c.steps[i];
      gps.didUpdateToLocation(nullptr, st.fix, CLLocation());
      // Only an accepted fix raises the flag and becomes the best one.
      EXPECT_EQ(IphoneGPSMan::s_newFixFlag, st.taken ? 1 : 0) << c.name << " step " << i;
      if (st.taken) {
        ASSERT_TRUE(gps.bestEffortAtLocation());
        EXPECT_EQ(gps.bestEffortAtLocation()->horizontalAccuracy, st.fix.horizontalAccuracy) << c.name;
      }
    }
  }
}

TEST_F(DeviceSourceTest, MissingCourseAndSpeedBecomeNoneAndTheRecordCarriesTheFix) {
  IphoneGPSMan gps;
  _zerva_vi::CVGpsDetailInfo r;
  gps.getLastLocation(&r);
  // Before any fix the record reports state 1 with zero position and time.
  EXPECT_EQ(r.nState, 1);
  EXPECT_EQ(r.fLongitude, 0.f);
  EXPECT_EQ(r.dTime, 0.0);

  CLLocation l = Fix(12.5, 0, 39.9087, 116.3975);
  l.course = std::numeric_limits<double>::quiet_NaN();
  l.speed = std::numeric_limits<double>::infinity();
  gps.didUpdateToLocation(nullptr, l, CLLocation());
  gps.getLastLocation(&r);
  // After a fix, state becomes 3 and the position is stored as float, hence the float comparisons.
  EXPECT_EQ(r.nState, 3);
  EXPECT_FLOAT_EQ(r.fLatitude, 39.9087f);
  EXPECT_FLOAT_EQ(r.fLongitude, 116.3975f);
  // A NaN course and an infinite speed are both stored as -1.
  EXPECT_EQ(r.fCourse, -1.f);
  EXPECT_EQ(r.fSpeed, -1.f);
  EXPECT_EQ(r.fAccuracy, 12.5f);
  EXPECT_EQ(r.fAltitude, 0.f);
  EXPECT_EQ(r.nFinal, 1);
  EXPECT_DOUBLE_EQ(r.dTime, l.timestamp);
}

TEST_F(DeviceSourceTest, DistanceFilterSetsTheEveryTickFlagAtStart) {
  struct Case {
    std::optional<double> filter;
    int everyTick;
  } cases[] = {{std::nullopt, 1}, {kCLDistanceFilterNone, 1}, {50.0, 0}};
  for (const Case& c : cases) {
    auto gps = std::make_shared<IphoneGPSMan>();
    _zerva_vi::CVLocationOptions o;
    if (c.filter) o[_zerva_vi::kLocationOptionDistanceFilter] = *c.filter;
    gps->setLocUserOption(c.filter ? &o : nullptr);
    gps->initializeLocation();
    EXPECT_EQ(IphoneGPSMan::s_reportEveryTick, c.everyTick);
    EXPECT_EQ(gps->locationManager()->distanceFilter(), c.filter.value_or(kCLDistanceFilterNone));
    EXPECT_EQ(IphoneGPSMan::RunningCount(), 1);
    gps->unInitializeLocation();
    // Uninitialising brings the running count from 1 back to 0 and drops the location manager.
    EXPECT_EQ(IphoneGPSMan::RunningCount(), 0);
    EXPECT_FALSE(gps->locationManager());
  }
}

TEST_F(DeviceSourceTest, RefusedAccessPostsBothFailuresOtherErrorsOnlyTheSecond) {
  auto gps = std::make_shared<IphoneGPSMan>();
  gps->initializeLocation();
  gps->didUpdateToLocation(nullptr, Fix(10, 0), CLLocation());
  ASSERT_EQ(gps->gotLocation(), 1);

  posted.clear();
  gps->didFailWithError(nullptr, NSError{kCLErrorDomain, kCLErrorNetwork});
  // A network error posts only the failure notice and keeps the got-location flag.
  EXPECT_EQ(posted, (std::vector<std::string>{ZMKNotificationLocationFail}));
  EXPECT_EQ(gps->gotLocation(), 1);

  posted.clear();
  gps->didFailWithError(nullptr, NSError{kCLErrorDomain, kCLErrorDenied});
  // Refused access posts the map location error before the failure notice, clears the got-location
  // flag and resets the record's state to 1.
  EXPECT_EQ(posted, (std::vector<std::string>{ZMKZervaMapLocationError, ZMKNotificationLocationFail}));
  EXPECT_EQ(gps->gotLocation(), 0);
  _zerva_vi::CVGpsDetailInfo r;
  gps->getLastLocation(&r);
  EXPECT_EQ(r.nState, 1);

  // The same through the platform's feed.
  posted.clear();
  LocationSimulator::shared().pushError(NSError{kCLErrorDomain, kCLErrorDenied});
  Pump();
  EXPECT_EQ(posted, (std::vector<std::string>{ZMKZervaMapLocationError, ZMKNotificationLocationFail}));
  gps->unInitializeLocation();
}

TEST_F(DeviceSourceTest, HeadingsArePostedWithTheSource) {
  auto gps = std::make_shared<IphoneGPSMan>();
  gps->initializeLocation();
  std::optional<CLHeading> got;
  const void* object = nullptr;
  auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  // The observer is keyed by &got and removed before the asserts, so no later post can reach a
  // dead lambda.
  center->addObserver(&got,
                      [&](const Notification& n) {
                        got = std::any_cast<CLHeading>(n.userInfo.at("heading"));
                        object = std::any_cast<IphoneGPSMan*>(n.object);
                      },
                      ZMKNotificationLocationDidUpdateHeading);
  CLHeading h;
  h.magneticHeading = 77;
  h.trueHeading = 80;
  LocationSimulator::shared().pushHeading(h);
  Pump();
  center->removeObserver(&got);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->trueHeading, 80);
  // The notice's object is the source itself.
  EXPECT_EQ(object, gps.get());
  gps->unInitializeLocation();
}

}  // namespace
