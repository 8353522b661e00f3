#pragma once
// The location road's test environment: the base library's messages and
// timers on a manual clock, the scripted location feed, and a recorder of
// the package notifications. The scan timer is stepped pass by pass; a tick
// is over when the engine's message 17 for timer 1090 has been delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VTimer.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/CLLocationManager.h"
#include "sdk/location/IphoneGPSMan.h"
#include "sdk/location/LocationEngine.h"

namespace location_test {

// A device source factory that cannot make one.
inline std::shared_ptr<_zerva_vi::IVGpsSource> NoSource() { return nullptr; }

inline uint32_t ClockTick() { return static_cast<uint32_t>(Clock::Current().NowMs()); }

// Counts the scan timer's messages; registered after the component, so it
// sees what the component passes on.
class TickCounter : public _zerva_vi::CVMsgObserver {
 public:
  int Update(void*, unsigned int msgId, int code, unsigned long) override {
    if (msgId == _zerva_vi::CVTimer::kTimerMessage) {
      if (code == static_cast<int>(kLocationScanTimerId))
        ++ticks;
      else
        ++others;
    }
    return 0;
  }
  int ticks = 0;
  int others = 0;
};

class LocationEnv : public ::testing::Test {
 protected:
  LocationEnv() : use_(clock_) {}

  void SetUp() override {
    _zerva_vi::SetTickCountSource(&ClockTick);
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVTimer::Init();
    _zerva_vi::CVComponentRegistry::Init();
    RunLoop::Main().DiscardAll();
    LocationSimulator::shared().reset();
    NSBundle::mainBundle().clearInfoDictionary();
    IphoneGPSMan::s_newFixFlag = 0;
    IphoneGPSMan::s_reportEveryTick = 1;
    _zerva_vi::CVMsg::AttachMsgObserver(_zerva_vi::CVTimer::kTimerMessage, &counter);
    auto center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
    for (const char* n : {ZMKZervaMapLocationError, ZMKNotificationLocationFail, ZMKNotificationLocationUpdate,
                          ZMKNotificationLocationDidUpdateHeading})
      center->addObserver(this, [this](const Notification& note) { posted.push_back(note.name); }, n);
  }

  void TearDown() override {
    ZMKNotificationCenter::sharedInstance()->defaultCenter()->removeObserver(this);
    _zerva_vi::CVMsg::DetachAllMsgsObserver(&counter);
    _zerva_vi::CVTimer::KillTimer(kLocationScanTimerId);
    if (_zerva_vi::CVTimer::IsRunning()) Pass();
    Pump();
    RunLoop::Main().DiscardAll();
    LocationSimulator::shared().reset();
    NSBundle::mainBundle().clearInfoDictionary();
    _zerva_vi::SetTickCountSource(nullptr);
  }

  // Runs the main loop until nothing is queued.
  static void Pump() {
    for (int i = 0; i < 100 && RunLoop::Main().RunPending() > 0; ++i) {
    }
  }
  // One 100 ms pass of the timer thread, then the main loop.
  void Pass() {
    const uint64_t n = clock_.SleepCount();
    clock_.Advance(std::chrono::milliseconds(100));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock_.SleepCount() <= n && _zerva_vi::CVTimer::IsRunning())
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "timer thread stuck";
    Pump();
  }
  // Passes until the scan timer has fired once more (at most 3 s).
  void Tick() {
    ASSERT_TRUE(clock_.WaitForSleepers(1)) << "no timer thread";
    const int before = counter.ticks;
    for (int i = 0; i < 30 && counter.ticks == before; ++i) Pass();
    ASSERT_EQ(counter.ticks, before + 1) << "scan timer did not fire";
  }

  static void PushFix(double lat, double lon, double accuracy = 10, double age = 0) {
    CLLocation l;
    l.coordinate = CLLocationCoordinate2DMake(lat, lon);
    l.horizontalAccuracy = accuracy;
    l.timestamp = CLCurrentTime() - age;
    LocationSimulator::shared().pushLocation(l);
    Pump();
  }

  ManualClock clock_;
  ScopedClock use_;
  TickCounter counter;
  std::vector<std::string> posted;
};

}  // namespace location_test
