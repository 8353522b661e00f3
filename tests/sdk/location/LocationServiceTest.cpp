/*
 * Tests ZMKLocationService against the shared location engine, with a Recorder counting each
 * delegate callback. Fixes go in through PushFix and reach delegates only on a Tick, so deliveries
 * are counted per tick, while headings and errors arrive through Pump alone. The distance filter
 * and desired accuracy are set through static calls, so TearDown restores both for later tests.
 */
#include "engine/map/core/geometry/CoordSystems.h"
#include "sdk/location/ZMKLocationService.h"
#include "tests/sdk/location/LocationTestSupport.h"

using namespace location_test;
using _zerva_vi::CVString;

namespace {


// Counts every callback; the last location and heading are kept only when the record has one.
struct Recorder : ZMKLocationServiceDelegate {
  void willStartLocatingUser() override { ++starts; }
  void didStopLocatingUser() override { ++stops; }
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& u) override {
    ++locations;
    if (u->location()) last = *u->location();
  }
  void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& u) override {
    ++headings;
    if (u->heading()) heading = *u->heading();
  }
  void didFailToLocateUserWithError(const NSError& e) override { errors.push_back(e.code); }
  int starts = 0, stops = 0, locations = 0, headings = 0;
  std::vector<int> errors;
  CLLocation last;
  CLHeading heading;
};

class LocationServiceTest : public LocationEnv {
 protected:
  void TearDown() override {
    ZMKLocationService::setLocationDistanceFilter(kCLDistanceFilterNone);
    ZMKLocationService::setLocationDesiredAccuracy(kCLLocationAccuracyBest);
    LocationEnv::TearDown();
  }
  // Runs n ticks and answers how many deliveries each of the delegates saw.
  std::vector<int> Ticks(int n, const std::vector<std::shared_ptr<Recorder>>& rs) {
    // Counts are taken before the ticks so the result holds only deliveries made by these n ticks.
    std::vector<int> before;
    for (auto& r : rs) before.push_back(r->locations);
    for (int i = 0; i < n; ++i) Tick();
    std::vector<int> out;
    for (size_t i = 0; i < rs.size(); ++i) out.push_back(rs[i]->locations - before[i]);
    return out;
  }
};

// A new service's record has its title but no location or heading, and is not updating.
TEST_F(LocationServiceTest, NewRecordIsEmptyAndTitled) {
  ZMKLocationService service;
  auto u = service.userLocation();
  EXPECT_EQ(u->title(), "我的位置");
  EXPECT_FALSE(u->location());
  EXPECT_FALSE(u->heading());
  EXPECT_FALSE(u->isUpdating());
}

// Setting x twice, then null, then y: y alone gets one delivery per tick, x none, and nothing
// arrives twice.
TEST_F(LocationServiceTest, DelegateChangesOnAStartedServiceNeverDoubleDeliveries) {
  ZMKLocationService service;
  auto x = std::make_shared<Recorder>(), y = std::make_shared<Recorder>();
  service.startUserLocationService();
  Pump();
  service.setDelegate(x);
  service.setDelegate(x);
  service.setDelegate(nullptr);
  service.setDelegate(y);
  PushFix(39.9087, 116.3975);
  EXPECT_EQ(Ticks(3, {x, y}), (std::vector<int>{0, 3}));
}

// A failed start leaves the service not locating with no start callback; two good starts then give
// one callback, and two stops one stop callback.
TEST_F(LocationServiceTest, FailedStartThenGoodStartDeliversOncePerTick) {
  ZMKLocationService service;
  auto r = std::make_shared<Recorder>();
  service.setDelegate(r);
  _zerva_vi::CVDeviceAPI::SetGpsSourceFactory(&NoSource);
  service.startUserLocationService();
  EXPECT_FALSE(service.isLocationing());
  EXPECT_EQ(r->starts, 0);
  _zerva_vi::CVDeviceAPI::SetGpsSourceFactory(&IphoneGPSMan::Create);
  service.startUserLocationService();
  service.startUserLocationService();
  ASSERT_TRUE(service.isLocationing());
  EXPECT_EQ(r->starts, 1);
  Pump();
  PushFix(39.9087, 116.3975);
  EXPECT_EQ(Ticks(2, {r}), (std::vector<int>{2}));

  service.stopUserLocationService();
  service.stopUserLocationService();
  EXPECT_EQ(r->stops, 1);
}

TEST_F(LocationServiceTest, DistanceFilterDecidesBetweenEveryTickAndNewFixesOnly) {
  struct Case {
    double filter;
    std::vector<int> perTick;  // deliveries in ticks 1..3; a new fix comes before tick 3
  } cases[] = {{kCLDistanceFilterNone, {1, 1, 1}}, {50, {1, 0, 1}}};
  for (const Case& c : cases) {
    ZMKLocationService::setLocationDistanceFilter(c.filter);
    auto service = std::make_unique<ZMKLocationService>();
    auto r = std::make_shared<Recorder>();
    service->setDelegate(r);
    service->startUserLocationService();
    Pump();
    PushFix(39.9087, 116.3975);
    std::vector<int> got;
    got.push_back(Ticks(1, {r})[0]);
    got.push_back(Ticks(1, {r})[0]);
    PushFix(39.9087, 116.4075);  // about 850 m east
    got.push_back(Ticks(1, {r})[0]);
    EXPECT_EQ(got, c.perTick) << c.filter;
    // Each service is destroyed before the next case changes the filter.
    service.reset();
  }
}

TEST_F(LocationServiceTest, StoppingOneOfTwoServicesLeavesTheOtherEveryFix) {
  ZMKLocationService a, b;
  auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
  a.setDelegate(ra);
  b.setDelegate(rb);
  a.startUserLocationService();
  b.startUserLocationService();
  Pump();
  PushFix(39.9087, 116.3975);
  EXPECT_EQ(Ticks(1, {ra, rb}), (std::vector<int>{1, 1}));
  a.stopUserLocationService();
  Pump();
  // Stopping A leaves the device source running for B, which keeps one delivery per tick.
  EXPECT_EQ(IphoneGPSMan::RunningCount(), 1);
  EXPECT_EQ(Ticks(2, {ra, rb}), (std::vector<int>{0, 2}));
}

TEST_F(LocationServiceTest, DeliveredCoordinateIsTheMapsOwnSystem) {
  ZMKLocationService service;
  auto r = std::make_shared<Recorder>();
  service.setDelegate(r);
  service.startUserLocationService();
  Pump();
  CLLocation l;
  l.coordinate = CLLocationCoordinate2DMake(39.9087, 116.3975);
  l.horizontalAccuracy = 65.7;
  l.course = 90;
  l.speed = 12.5;
  l.timestamp = CLCurrentTime();
  LocationSimulator::shared().pushLocation(l);
  Pump();
  Tick();
  ASSERT_EQ(r->locations, 1);
  const _zerva_vi::_VDPoint mc = _zerva_vi::CoordTypeToMercator(CVString(u"wgs84"), 116.3975f, 39.9087f);
  const _zerva_vi::_VDPoint ll = _zerva_vi::MercatorToLL(mc);
  // The offset carries a small jitter of its own between calls (under 1 m).
  EXPECT_NEAR(r->last.coordinate.longitude, ll.x, 1e-5);
  EXPECT_NEAR(r->last.coordinate.latitude, ll.y, 1e-5);
  EXPECT_GT(std::abs(r->last.coordinate.longitude - 116.3975), 1e-3);  // not the device's raw system
  // Accuracy 65.7 arrives as 65, while course, speed and timestamp pass through.
  EXPECT_EQ(r->last.horizontalAccuracy, 65);
  EXPECT_EQ(r->last.course, 90);
  EXPECT_EQ(r->last.speed, 12.5);
  EXPECT_NEAR(r->last.timestamp, l.timestamp, 1e-6);
  // The record is not updating after the delivery.
  EXPECT_FALSE(service.userLocation()->isUpdating());
}

TEST_F(LocationServiceTest, RecordWithoutPositionChangesNothing) {
  ZMKLocationService service;
  auto r = std::make_shared<Recorder>();
  service.setDelegate(r);
  service.startUserLocationService();
  Pump();
  PushFix(39.9087, 116.3975);
  Tick();
  ASSERT_EQ(r->locations, 1);
  const CLLocation before = *service.userLocation()->location();
  // Switched off underneath: the engine reports "Signalstate" 2.
  StopLocationEngine(nullptr);
  ZMKNotificationCenter::sharedInstance()->defaultCenter()->postNotification(ZMKNotificationLocationUpdate);
  EXPECT_EQ(r->locations, 1);
  EXPECT_EQ(service.userLocation()->location()->timestamp, before.timestamp);
  EXPECT_TRUE(service.userLocation()->isUpdating());  // the shared state still says started
  // Starts the engine again, putting back the start the test's stop took away.
  StartLocationEngine(nullptr, nullptr);
}

TEST_F(LocationServiceTest, HeadingsAndFailuresGoStraightToTheDelegate) {
  ZMKLocationService service;
  auto r = std::make_shared<Recorder>();
  service.setDelegate(r);
  service.startUserLocationService();
  Pump();
  CLHeading h;
  h.magneticHeading = 33;
  LocationSimulator::shared().pushHeading(h);
  LocationSimulator::shared().pushError(NSError{kCLErrorDomain, kCLErrorNetwork});
  Pump();
  // The heading and the network error both reach the delegate on Pump with no Tick.
  EXPECT_EQ(r->headings, 1);
  EXPECT_EQ(r->heading.magneticHeading, 33);
  EXPECT_EQ(r->errors, (std::vector<int>{kCLErrorNetwork}));
  // A network error leaves the service locating and delivers no location.
  EXPECT_TRUE(service.isLocationing());
  EXPECT_EQ(r->locations, 0);
}

}  // namespace
