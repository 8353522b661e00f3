/*
 * Tests CVTimer, a table of timer slots served by one timer thread that sleeps on the clock, fires
 * the entries that are due, and ends once no slot is in use. The fixture steps that thread by
 * hand: Pass advances the manual clock by 100 ms and waits until the thread's sleep count grows or
 * the thread has ended, so every check falls between two passes. Callbacks run on the timer thread
 * and record their ids under a mutex. A timer with no callback reaches the main run loop as a
 * message instead. TearDown kills every id the tests use and lets a last pass run, so that each
 * test starts without a timer thread.
 */
#include "engine/vi/vsi/VTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_vi;
using namespace std::chrono_literals;

namespace {

// Callbacks write on the timer thread while the test reads on the main thread.
std::mutex g_firedMutex;
std::vector<unsigned int> g_fired;

void Record(unsigned int id, void*) {
  std::lock_guard<std::mutex> lock(g_firedMutex);
  g_fired.push_back(id);
}

void KillSelf(unsigned int id, void* arg) {
  Record(id, arg);
  CVTimer::KillTimer(id);
}

void KillOther(unsigned int id, void* arg) {
  Record(id, arg);
  // arg carries the id of the timer to kill, cast to pointer width.
  CVTimer::KillTimer(static_cast<unsigned int>(reinterpret_cast<uintptr_t>(arg)));
}

// Steps the timer thread pass by pass on a manual clock.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start-up comes first, since the timer's messages need the message system, which refuses
    // posts before start-up.
    VosGlobalInit();
    CVTimer::Init();
    std::lock_guard<std::mutex> lock(g_firedMutex);
    g_fired.clear();
  }
  void TearDown() override {
    // Covers every id used below, the largest being 1090.
    for (unsigned int id = 1; id <= 2000; ++id) CVTimer::KillTimer(id);
    if (CVTimer::IsRunning()) Pass();  // let the thread see it has nothing left
    EXPECT_FALSE(CVTimer::IsRunning());
    // Drops timer messages left on the main loop for the next test.
    RunLoop::Main().DiscardAll();
  }

  // Waits until the timer thread sleeps again after sleep number n (or ended).
  void WaitIdle(uint64_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Ends once the thread has gone back to sleep after sleep n, or has ended.
    while (clock().SleepCount() <= n && CVTimer::IsRunning()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "timer thread stuck";
      std::this_thread::yield();
    }
  }
  // Sets a timer and waits until the (possibly new) thread sleeps.
  int Set(unsigned int id, CVTimer::Callback cb, void* arg, int first, int interval, unsigned int count) {
    const uint64_t n = clock().SleepCount();
    const int rc = CVTimer::SetTimer(id, cb, arg, first, interval, count);
    // No sleeper means the timer thread is not yet waiting on the clock, so wait for its first
    // sleep; otherwise the running thread already sleeps.
    if (clock().Sleepers() == 0) WaitIdle(n);
    return rc;
  }
  // One 100 ms pass of the timer thread.
  void Pass() {
    const uint64_t n = clock().SleepCount();
    // The step wakes the sleeping thread for one pass of firing.
    clock().Advance(100ms);
    WaitIdle(n);
  }
  std::vector<unsigned int> Fired() {
    std::lock_guard<std::mutex> lock(g_firedMutex);
    return g_fired;
  }
  ManualClock& clock() { return time_.clock(); }

  runtime_test::ManualTime time_;
};

TEST_F(TimerTest, FiresAtTheFirstPassAtOrAfterItsDueTime) {
  // First due at 250, then every 100, three times: the passes at 100 and 200 fire nothing, and
  // those at 300, 400 and 500 fire.
  ASSERT_EQ(Set(1, Record, nullptr, 250, 100, 3), 0);
  Pass();
  Pass();
  EXPECT_TRUE(Fired().empty());
  Pass();  // 300 >= 250
  EXPECT_EQ(Fired(), (std::vector<unsigned int>{1}));
  Pass();  // interval 100
  Pass();
  EXPECT_EQ(Fired(), (std::vector<unsigned int>{1, 1, 1}));
  Pass();  // count used up: the slot is free and the thread ends
  EXPECT_EQ(Fired().size(), 3u);
  EXPECT_FALSE(CVTimer::IsRunning());
  EXPECT_EQ(CVTimer::KillTimer(1), 0);
}

TEST_F(TimerTest, CountOneOrIntervalZeroFireOnce) {
  ASSERT_EQ(Set(1, Record, nullptr, 100, 100, 1), 0);
  // An interval of 0 fires only once, although count is 5.
  ASSERT_EQ(Set(2, Record, nullptr, 100, 0, 5), 0);
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_EQ(Fired(), (std::vector<unsigned int>{1, 2}));
  EXPECT_FALSE(CVTimer::IsRunning());
}

TEST_F(TimerTest, ThreadEndsWithTheLastTimerAndStartsWithTheNext) {
  // Count 0 with interval 0, and due only at 1000, so it is killed before it fires; KillTimer
  // returns 1 for a live id.
  ASSERT_EQ(Set(5, Record, nullptr, 1000, 0, 0), 0);
  EXPECT_TRUE(CVTimer::IsRunning());
  EXPECT_EQ(CVTimer::KillTimer(5), 1);
  // On this pass the thread finds no slot in use and ends.
  Pass();
  EXPECT_FALSE(CVTimer::IsRunning());
  ASSERT_EQ(Set(6, Record, nullptr, 100, 0, 1), 0);
  EXPECT_TRUE(CVTimer::IsRunning());
  Pass();
  EXPECT_EQ(Fired(), (std::vector<unsigned int>{6}));
}

TEST_F(TimerTest, SettingAnIdAgainRestartsItsDelayInOneSlot) {
  ASSERT_EQ(Set(7, Record, nullptr, 300, 0, 1), 0);
  Pass();
  Pass();
  // Resetting at 200 restarts the 300 ms delay, so it falls due at 500 rather than 300, and id 7
  // keeps its one slot.
  ASSERT_EQ(Set(7, Record, nullptr, 300, 0, 1), 0);
  for (unsigned int id = 100; id < 149; ++id) ASSERT_EQ(Set(id, Record, nullptr, 100000, 0, 1), 0);
  EXPECT_EQ(Set(149, Record, nullptr, 100000, 0, 1), -2);  // 7 holds one slot only
  Pass();
  Pass();
  EXPECT_TRUE(Fired().empty());
  Pass();
  EXPECT_EQ(Fired(), (std::vector<unsigned int>{7}));
}

TEST_F(TimerTest, FiftyFirstTimerAndIdZeroAreRefused) {
  // The table has room for 50 timers; the 51st is refused with -2.
  for (unsigned int id = 1; id <= 50; ++id) ASSERT_EQ(Set(id, Record, nullptr, 100000, 0, 1), 0) << id;
  EXPECT_EQ(Set(51, Record, nullptr, 100000, 0, 1), -2);
  // Id 0 is refused with -1; KillTimer returns 0 for 0 and for any id not set.
  EXPECT_EQ(CVTimer::SetTimer(0, Record, nullptr, 100, 0, 1), -1);
  EXPECT_EQ(CVTimer::KillTimer(0), 0);
  EXPECT_EQ(CVTimer::KillTimer(77), 0);
  EXPECT_EQ(CVTimer::KillTimer(20), 1);
  // Killing 20 frees a slot, so 51 now fits.
  EXPECT_EQ(Set(51, Record, nullptr, 100000, 0, 1), 0);
}

TEST_F(TimerTest, CallbackMayKillItselfOrAnotherTimer) {
  // 1 kills itself on its first firing; 2 kills 3 before 3 is due.
  ASSERT_EQ(Set(1, KillSelf, nullptr, 100, 100, 0), 0);
  // Pass 1 (t=100): 1 fires and kills itself, and 2 fires once and kills 3, which was due at 200;
  // passes 2 and 3 fire nothing.
  ASSERT_EQ(Set(2, KillOther, reinterpret_cast<void*>(uintptr_t{3}), 100, 0, 1), 0);
  ASSERT_EQ(Set(3, Record, nullptr, 200, 0, 1), 0);
  Pass();
  Pass();
  Pass();
  EXPECT_EQ(Fired(), (std::vector<unsigned int>{1, 2}));
  // Every slot is free again: the thread ended and a new timer works.
  EXPECT_FALSE(CVTimer::IsRunning());
  ASSERT_EQ(Set(4, Record, nullptr, 100, 0, 1), 0);
  Pass();
  EXPECT_EQ(Fired(), (std::vector<unsigned int>{1, 2, 4}));
}

struct MsgCatcher : CVMsgObserver {
  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override {
    // Records whether delivery happened on the main thread; returning 1 reports the message as
    // handled.
    seen.push_back({data, msgId, code, arg, RunLoop::IsMainThread()});
    return 1;
  }
  struct Seen {
    void* data;
    unsigned int msgId;
    int code;
    unsigned long arg;
    bool onMain;
  };
  std::vector<Seen> seen;
};

TEST_F(TimerTest, TimerWithoutCallbackArrivesAsMessage17OnTheMainLoop) {
  MsgCatcher catcher;
  ASSERT_EQ(CVMsg::AttachMsgObserver(CVTimer::kTimerMessage, &catcher), 1);
  // With no callback, the id comes back as the message code and the arg as its argument, with null
  // data.
  ASSERT_EQ(Set(1090, nullptr, reinterpret_cast<void*>(uintptr_t{0x1234}), 100, 0, 1), 0);
  Pass();
  // The pass only posts the message; the catcher sees it once the main loop runs it.
  EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return !catcher.seen.empty(); }));
  CVMsg::DetachMsgObserver(CVTimer::kTimerMessage, &catcher);
  ASSERT_EQ(catcher.seen.size(), 1u);
  EXPECT_EQ(catcher.seen[0].msgId, 17u);
  EXPECT_EQ(catcher.seen[0].code, 1090);
  EXPECT_EQ(catcher.seen[0].arg, 0x1234u);
  EXPECT_EQ(catcher.seen[0].data, nullptr);
  EXPECT_TRUE(catcher.seen[0].onMain);
}

}  // namespace
