/*
 * Tests the location engine's entry functions: start counting, how the device source and its mode
 * follow the count, what GetLocationEngineInfo reports for a fresh fix and after a stop, how other
 * timer messages pass on, refused location types and the component factory. Each test starts with
 * InitLocationEngine and ends by stopping until the start count is 0 and releasing the engine, so
 * neither the count nor the engine carries into the next test.
 */
#include "engine/map/core/geometry/CoordSystems.h"
#include "tests/sdk/location/LocationTestSupport.h"

using namespace location_test;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

namespace {


class LocationEngineTest : public LocationEnv {
 protected:
  void SetUp() override {
    LocationEnv::SetUp();
    ASSERT_EQ(InitLocationEngine(), 1);
    ASSERT_NE(LocationEngineForTesting(), nullptr);
  }
  void TearDown() override {
    while (LocationEngineStartCount() > 0) StopLocationEngine(&state);
    ReleaseLocationEngine();
    EXPECT_EQ(LocationEngineForTesting(), nullptr);
    LocationEnv::TearDown();
  }
  CAppLocation& source() { return LocationEngineForTesting()->source(); }
  static CVBundle Info() {
    CVBundle b;
    GetLocationEngineInfo(b);
    return b;
  }
  LocationServiceState state;
};

// Two starts count 2; the first stop keeps mode 2 and the source running, and only the second sets
// mode 1 and stops the source.
TEST_F(LocationEngineTest, SecondStartOnlyCountsSecondStopSwitchesOff) {
  ASSERT_EQ(StartLocationEngine(&state, nullptr), 1);
  Pump();
  EXPECT_EQ(state.serviceMode, 2u);
  EXPECT_EQ(source().mode(), 2u);
  EXPECT_EQ(IphoneGPSMan::RunningCount(), 1);
  ASSERT_EQ(StartLocationEngine(&state, nullptr), 1);
  EXPECT_EQ(LocationEngineStartCount(), 2);

  ASSERT_EQ(StopLocationEngine(&state), 1);
  Pump();
  EXPECT_EQ(source().mode(), 2u);
  EXPECT_EQ(IphoneGPSMan::RunningCount(), 1);
  ASSERT_EQ(StopLocationEngine(&state), 1);
  Pump();
  EXPECT_EQ(source().mode(), 1u);
  EXPECT_EQ(state.serviceMode, 1u);
  EXPECT_EQ(IphoneGPSMan::RunningCount(), 0);

  // A stop at count 0 stays at 0 and switches the source off again.
  ASSERT_EQ(StopLocationEngine(&state), 1);
  Pump();
  EXPECT_EQ(LocationEngineStartCount(), 0);
  EXPECT_EQ(IphoneGPSMan::RunningCount(), 0);
}

// A stop before any Pump still leaves the source off: a pushed fix gives signal state 2 and posts
// nothing.
TEST_F(LocationEngineTest, StartDirectlyFollowedByStopLeavesTheSourceOff) {
  ASSERT_EQ(StartLocationEngine(&state, nullptr), 1);
  ASSERT_EQ(StopLocationEngine(&state), 1);
  Pump();
  EXPECT_EQ(IphoneGPSMan::RunningCount(), 0);
  PushFix(39.9, 116.4);
  Tick();
  EXPECT_EQ(Info().GetInt(CVString(u"Signalstate")), 2);
  EXPECT_TRUE(posted.empty());
}

TEST_F(LocationEngineTest, FailedDeviceStartAnswersZeroAndDoesNotCount) {
  // NoSource makes the device start fail, so the engine answers 0, counts nothing and never takes
  // mode 2; the normal factory is set back before the next start.
  _zerva_vi::CVDeviceAPI::SetGpsSourceFactory(&NoSource);
  EXPECT_EQ(StartLocationEngine(&state, nullptr), 0);
  EXPECT_EQ(LocationEngineStartCount(), 0);
  EXPECT_NE(state.serviceMode, 2u);
  EXPECT_NE(source().mode(), 2u);
  _zerva_vi::CVDeviceAPI::SetGpsSourceFactory(&IphoneGPSMan::Create);
  EXPECT_EQ(StartLocationEngine(&state, nullptr), 1);
  EXPECT_EQ(LocationEngineStartCount(), 1);
}

TEST_F(LocationEngineTest, FreshFixKeepsItsRadiusTheKeptRecordIsCapped) {
  ASSERT_EQ(StartLocationEngine(&state, nullptr), 1);
  Pump();
  PushFix(39.9087, 116.3975, 3500);
  Tick();
  ASSERT_EQ(posted, (std::vector<std::string>{ZMKNotificationLocationUpdate}));
  CVBundle b = Info();
  EXPECT_EQ(b.GetInt(CVString(u"Locationtype")), 4);
  EXPECT_EQ(b.GetInt(CVString(u"Signalstate")), 3);
  // A fresh fix keeps its 3500 radius.
  EXPECT_EQ(b.GetInt(CVString(u"Radius")), 3500);
  const _zerva_vi::_VDPoint p = _zerva_vi::CoordTypeToMercator(CVString(u"wgs84"), 116.3975f, 39.9087f);
  // The offset carries a small jitter of its own between calls.
  EXPECT_NEAR(b.GetDouble(CVString(u"Locationptx")), p.x, 2);
  EXPECT_NEAR(b.GetDouble(CVString(u"Locationpty")), p.y, 2);
  for (const char16_t* k : {u"Locationtype", u"Signalstate", u"Radius", u"Satllitenum", u"Locationptx",
                            u"Locationpty", u"TimeInterval", u"Direction", u"Veloctiy", u"Altitude"})
    EXPECT_TRUE(b.ContainsKey(CVString(k)));

  ASSERT_EQ(StopLocationEngine(&state), 1);
  Pump();
  b = Info();
  EXPECT_EQ(b.GetInt(CVString(u"Locationtype")), 1);
  EXPECT_EQ(b.GetInt(CVString(u"Signalstate")), 2);
  // After the stop the kept record reports type 1, signal state 2 and radius 2000 rather than
  // 3500, with the same point.
  EXPECT_EQ(b.GetInt(CVString(u"Radius")), 2000);
  EXPECT_NEAR(b.GetDouble(CVString(u"Locationptx")), p.x, 2);
}

TEST_F(LocationEngineTest, OtherTimerMessagesPassOn) {
  ASSERT_EQ(StartLocationEngine(&state, nullptr), 1);
  Pump();
  PushFix(39.9, 116.4);
  // A timer message with another id: the observer sees it once, and no scan runs until the real
  // Tick.
  _zerva_vi::CVMsg::PostMessage(_zerva_vi::CVTimer::kTimerMessage, 1091, 0, nullptr);
  Pump();
  EXPECT_EQ(counter.others, 1);  // reached the observer after the component
  EXPECT_TRUE(posted.empty());   // and ran no scan
  Tick();
  EXPECT_EQ(posted, (std::vector<std::string>{ZMKNotificationLocationUpdate}));
}

TEST_F(LocationEngineTest, UnknownLocationTypesAreRefusedAndKeepTheMode) {
  ASSERT_EQ(StartLocationEngine(&state, nullptr), 1);
  // Types 0 and 5 are refused and leave mode 2; type 2 is accepted.
  for (uint32_t type : {0u, 5u}) {
    EXPECT_EQ(source().SetLocType(type), 0);
    EXPECT_EQ(source().mode(), 2u);
  }
  EXPECT_EQ(source().SetLocType(2), 1);
}

TEST_F(LocationEngineTest, ComponentAnswersOnlyItsInterface) {
  _zerva_framework::IVInterface* out = nullptr;
  // A wrong name or a null out pointer both answer kVNoInterface.
  EXPECT_EQ(CreateLocationComponent(CVString(u"zerva_base_location_engine"), &out), _zerva_vi::kVNoInterface);
  EXPECT_EQ(CreateLocationComponent(CVString(kLocationInterfaceName), nullptr), _zerva_vi::kVNoInterface);
  ASSERT_EQ(CreateLocationComponent(CVString(kLocationInterfaceName), &out), 0);
  // The right name hands back the engine itself.
  EXPECT_EQ(static_cast<void*>(static_cast<IVLocationInterface*>(out)),
            static_cast<void*>(static_cast<IVLocationInterface*>(LocationEngineForTesting())));
  EXPECT_EQ(out->Release(), 1);  // the entry functions' reference stays
  CVBundle b;
  // Conversion answers 1 and fills a nonzero x.
  EXPECT_EQ(LocationEngineForTesting()->ConvertCoordinate(b, CVString(u"wgs84"), 116.4f, 39.9f), 1);
  EXPECT_NE(b.GetDouble(CVString(u"x")), 0.0);
}

}  // namespace
