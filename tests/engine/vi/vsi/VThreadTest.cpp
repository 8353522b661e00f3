/*
 * Tests the mutex, event, thread and wake-up gate primitives. Time-outs are measured on
 * runtime_test::ManualTime, a clock moved by hand, so the expected waits are exact numbers rather
 * than wall time; SpinUntil waits for real thread state under a wall-clock limit. The gate tests
 * follow the order Arm, Wait, Signal: Arm moves a gate from kRunning to kAboutToSleep, Wait moves
 * it to kAsleep until a Signal or Close, and a Signal that finds nobody asleep leaves
 * kWakePending, which makes the next Arm fail and Wait return at once. The table tests share the
 * process-wide gate table, and TearDown puts every gate back into the state that other tests
 * expect.
 */
#include "engine/vi/vsi/VThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "engine/vi/vsi/VMutex.h"

using namespace _zerva_vi;
using namespace std::chrono_literals;

namespace {

// Spins (without sleeping) until cond holds; the waited-for thread is running.
template <class Cond>
bool SpinUntil(Cond cond) {
  // The limit uses the real steady clock, not the manual one, so a condition that never holds
  // fails the test instead of hanging it.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// ----------------------------------------------------------------- CVMutex

TEST(CVMutexTest, TimedLockTriesEveryTenMsOfTheClock) {
  runtime_test::ManualTime time;
  time.clock().SetAutoAdvance(true);  // each 10 ms step moves the clock instead of blocking
  CVMutex m;
  ASSERT_EQ(m.Create(u"test"), 0);
  std::promise<void> held, release;
  // The holder keeps the mutex for the whole case loop, so every timed Lock below has to fail
  // after its tries.
  std::thread holder([&] {
    m.Lock();
    held.set_value();
    release.get_future().wait();
    m.Unlock();
  });
  held.get_future().wait();

  struct Case {
    unsigned int timeout;
    int64_t sleptMs;  // (tries - 1) * 10
  } cases[] = {{0, 0}, {9, 0}, {10, 10}, {19, 10}, {25, 20}, {0x80000000u, 0}, {0xFFFFFFFEu, 0}};
  // Worked cases: a timeout of 25 gives 20 ms of sleep, that is three tries; 9 gives one try and
  // no sleep; both very large values also give a single try with no sleep.
  for (const Case& c : cases) {
    const auto before = time.clock().Now();
    EXPECT_EQ(m.Lock(c.timeout), 0) << c.timeout;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(time.clock().Now() - before).count(),
              c.sleptMs)
        << c.timeout;
  }
  release.set_value();
  holder.join();
  // Once the holder has unlocked, Lock(0) succeeds and returns 1.
  EXPECT_EQ(m.Lock(0), 1);
  m.Unlock();
}

TEST(CVMutexTest, RecursiveLockNeedsAsManyUnlocks) {
  CVMutex m;
  EXPECT_FALSE(m.IsCreated());
  m.Create(u"test");
  EXPECT_TRUE(m.IsCreated());
  EXPECT_EQ(m.Create(u"again"), 0);  // a second Create leaves the mutex alone
  // The same thread locks twice; both succeed because the mutex is recursive.
  ASSERT_EQ(m.Lock(), 1);
  ASSERT_EQ(m.Lock(), 1);
  // The probe runs on a new thread, since the owner's own thread would succeed recursively; on
  // success it unlocks at once so ownership stays unchanged.
  auto otherTry = [&] {
    int got = -1;
    std::thread([&] {
      got = m.Lock(0);
      if (got) m.Unlock();
    }).join();
    return got;
  };
  m.Unlock();
  // One Unlock out of two leaves the mutex held, so the other thread is refused.
  EXPECT_EQ(otherTry(), 0);
  m.Unlock();
  EXPECT_EQ(otherTry(), 1);
}

TEST(CVMutexTest, UnlimitedLockWaitsForTheHolder) {
  CVMutex m;
  m.Create(u"test");
  m.Lock();
  std::atomic<int> got{0};
  std::thread waiter([&] {
    // Lock with no timeout blocks until the main thread's Unlock lets it in.
    got = m.Lock();
    m.Unlock();
  });
  m.Unlock();
  waiter.join();
  EXPECT_EQ(got.load(), 1);
}

// ----------------------------------------------------------------- CVEvent

TEST(CVEventTest, AutoResetIsTakenByOneWaitManualStays) {
  // The same steps run first for an auto-reset event (1), then for a manual-reset one (0).
  for (int autoReset : {1, 0}) {
    CVEvent e;
    EXPECT_EQ(e.Wait(0), 0);  // no state yet
    EXPECT_EQ(e.SetEvent(), 0);
    // Create returns 1; every call before it returned 0.
    ASSERT_EQ(e.Create(autoReset), 1);
    EXPECT_EQ(e.Wait(0), 0);
    EXPECT_EQ(e.SetEvent(), 1);
    EXPECT_EQ(e.Wait(0), 1);
    // An auto-reset event was consumed by the previous Wait; a manual-reset one stays set until
    // ResetEvent.
    EXPECT_EQ(e.Wait(0), autoReset ? 0 : 1) << autoReset;
    EXPECT_EQ(e.ResetEvent(), 1);
    EXPECT_EQ(e.Wait(0), 0);
    EXPECT_EQ(e.Close(), 1);
    // A second Close finds nothing to close and returns 0.
    EXPECT_EQ(e.Close(), 0);
  }
}

TEST(CVEventTest, TimedWaitEndsWhenTheClockPassesTheDeadline) {
  runtime_test::ManualTime time;
  CVEvent e;
  e.Create(0);
  const auto start = time.clock().Now();
  std::atomic<int> result{-1};
  std::atomic<int64_t> endMs{0};
  std::thread waiter([&] {
    // Blocks on the manual clock, which moves only as the loop below advances it.
    result = e.Wait(500);
    endMs = std::chrono::duration_cast<std::chrono::milliseconds>(time.clock().Now() - start).count();
  });
  while (result.load() == -1) {
    // One millisecond per step until the waiter returns; endMs >= 500 shows that the deadline was
    // measured on this clock.
    time.clock().Advance(1ms);
    std::this_thread::yield();
  }
  waiter.join();
  // 0 means the wait ended by time-out, not by a signal.
  EXPECT_EQ(result.load(), 0);
  EXPECT_GE(endMs.load(), 500);
}

TEST(CVEventTest, SetFromAnotherThreadWakesAWaiter) {
  CVEvent e;
  e.Create(1);
  // SetEvent may run before or after the Wait starts; an auto-reset event keeps the signal either
  // way, so Wait returns 1.
  std::thread setter([&] { e.SetEvent(); });
  EXPECT_EQ(e.Wait(0xFFFFFFFFu), 1);
  setter.join();
}

TEST(CVEventTest, CloseWakesWaitersWithoutPullingTheStateFromUnderThem) {
  // Waiters woken by Close still touch the event's state on their way out;
  // run under ASan and TSan this shows any early free.
  for (int round = 0; round < 100; ++round) {
    CVEvent e;
    e.Create(0);
    std::vector<std::thread> waiters;
    std::atomic<int> returned{0}, signalled{0};
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        signalled += e.Wait(0xFFFFFFFFu);
        ++returned;
      });
    e.Close();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(returned.load(), 3);
    // Waiters woken by Close return 0, as when not signalled.
    EXPECT_EQ(signalled.load(), 0);
  }
}

// ---------------------------------------------------------------- CVThread

void* CountProc(void* arg) {
  // The counter tells the test that the thread body has run.
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return nullptr;
}

void* ExitingProc(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  // The count is taken before ExitThread ends the thread.
  CVThread::ExitThread();
  return nullptr;  // not reached
}

TEST(CVThreadTest, StartsOncePerHandle) {
  std::atomic<int> runs{0};
  CVThread t;
  EXPECT_EQ(t.GetHandle(), nullptr);
  EXPECT_EQ(t.CloseHandle(), 0);
  // CreateThread returns 1 once the thread starts; a second call on a live handle returns 0 and
  // starts nothing, so runs stays at 1.
  ASSERT_EQ(t.CreateThread(CountProc, &runs), 1);
  EXPECT_NE(t.GetHandle(), nullptr);
  EXPECT_EQ(t.CreateThread(CountProc, &runs), 0);
  ASSERT_TRUE(SpinUntil([&] { return runs.load() == 1; }));
  // CloseHandle returns 1 and clears the handle, which lets the same object start a new thread.
  EXPECT_EQ(t.CloseHandle(), 1);
  EXPECT_EQ(t.GetHandle(), nullptr);
  ASSERT_EQ(t.CreateThread(ExitingProc, &runs), 1);
  ASSERT_TRUE(SpinUntil([&] { return runs.load() == 2; }));
  // The test only fixes the value returned for this name: -1.
  EXPECT_EQ(CVThread::SetThreadName("Zidor-Test"), -1);
}

// ------------------------------------------------------------ Wake-up gates

class GateTest : public ::testing::Test {
 protected:
  // Each test gets a fresh gate, id 1000, in the kRunning state.
  void SetUp() override { gate_.Create(1000); }
  CVThreadGate gate_;
};

TEST_F(GateTest, SignalBeforeArmMakesArmFailAndWaitPass) {
  // With nobody asleep, Signal wakes no one (0) and leaves the gate wake-pending.
  EXPECT_EQ(gate_.Signal(0), 0);
  EXPECT_EQ(gate_.GetState(), CVThreadGate::kWakePending);
  // Arm is refused because a wake is pending; Wait then returns 0 without sleeping and clears the
  // gate to kRunning.
  EXPECT_EQ(gate_.Arm(), 0);
  EXPECT_EQ(gate_.Wait(), 0);
  EXPECT_EQ(gate_.GetState(), CVThreadGate::kRunning);
}

TEST_F(GateTest, SignalBetweenArmAndWaitIsNotLost) {
  EXPECT_EQ(gate_.Arm(), 1);
  // The Signal finds the gate armed but not asleep, so it leaves a pending wake for Wait to pick
  // up.
  std::thread([&] { EXPECT_EQ(gate_.Signal(0), 0); }).join();
  EXPECT_EQ(gate_.Wait(), 0);
  EXPECT_EQ(gate_.GetState(), CVThreadGate::kRunning);
}

TEST_F(GateTest, SignalWakesASleeper) {
  ASSERT_EQ(gate_.Arm(), 1);
  std::atomic<int> waited{-1};
  std::thread sleeper([&] { waited = gate_.Wait(); });
  // Waits until the sleeper is really inside Wait, so that Signal finds it asleep.
  ASSERT_TRUE(SpinUntil([&] { return gate_.GetState() == CVThreadGate::kAsleep; }));
  // 1 means one sleeper was woken, and the sleeper's Wait returns 1 as well.
  EXPECT_EQ(gate_.Signal(0), 1);
  sleeper.join();
  EXPECT_EQ(waited.load(), 1);
  EXPECT_EQ(gate_.GetState(), CVThreadGate::kRunning);
}

TEST_F(GateTest, CloseWakesASleeperAndStaysClosed) {
  ASSERT_EQ(gate_.Arm(), 1);
  std::thread sleeper([&] { gate_.Wait(); });
  ASSERT_TRUE(SpinUntil([&] { return gate_.GetState() == CVThreadGate::kAsleep; }));
  // Close wakes the sleeper and returns 1; afterwards the gate stays closed, and Close and Arm
  // both return 0.
  EXPECT_EQ(gate_.Close(), 1);
  sleeper.join();
  EXPECT_EQ(gate_.GetState(), CVThreadGate::kClosed);
  EXPECT_EQ(gate_.Close(), 0);
  EXPECT_EQ(gate_.Arm(), 0);
}

class GateTableTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = CVThreadGateTable::GetInstance(); }
  void TearDown() override {
    // Leave the process-wide gates running for the other tests.
    for (int id : {200, 201, 202, 300, 100, 101}) table_->GetGate(id)->SetRunning(0);
    // Gates 301 and 302 are armed again after start, which matches the state the start-up test
    // checks for 301 after VosGlobalInit.
    for (int id : {301, 302}) {
      table_->GetGate(id)->SetRunning(0);
      table_->GetGate(id)->Arm();
    }
  }
  // Keeps the tick used for keep-awake deadlines still until a test advances it.
  runtime_test::ManualTime time_;
  CVThreadGateTable* table_ = nullptr;
};

TEST_F(GateTableTest, HoldsTheEightGatesAndIgnoresOtherIds) {
  for (int id : {200, 201, 202, 300, 301, 302, 100, 101}) {
    ASSERT_NE(table_->GetGate(id), nullptr) << id;
    EXPECT_EQ(table_->GetGate(id)->GetId(), static_cast<unsigned>(id));
  }
  // Ids that are not in the table give a null gate, and every table operation on them returns 0.
  for (int id : {2, 1000, -1}) {
    EXPECT_EQ(table_->GetGate(id), nullptr);
    EXPECT_EQ(table_->Arm(id), 0);
    EXPECT_EQ(table_->Signal(id, 0), 0);
    EXPECT_EQ(table_->Wait(id), 0);
  }
}

TEST_F(GateTableTest, GroupsArmAndSignalTheirMembers) {
  struct Case {
    int group;
    std::vector<int> members;
  } cases[] = {
      {0, {200, 201, 202, 300, 100, 101}},
      {1, {200, 201, 300, 100, 101}},
      {10, {100, 101}},
      {20, {200, 201, 202}},
      {30, {300, 301, 302}},
  };
  for (const Case& c : cases) {
    // Resets all gates between cases; the next line un-arms 301 and 302 so that every gate starts
    // in kRunning.
    TearDown();
    for (int id : {301, 302}) table_->GetGate(id)->SetRunning(0);  // all running
    // Arm returns the number of members it armed, for example 5 for group 1.
    EXPECT_EQ(table_->Arm(c.group), static_cast<int>(c.members.size())) << c.group;
    for (int id : {200, 201, 202, 300, 301, 302, 100, 101}) {
      const bool member = std::find(c.members.begin(), c.members.end(), id) != c.members.end();
      EXPECT_EQ(table_->GetGate(id)->GetState(), member ? CVThreadGate::kAboutToSleep : CVThreadGate::kRunning)
          << c.group << " gate " << id;
    }
    // No member is asleep, so no one is woken (0); each member is left wake-pending, so Wait
    // returns 0.
    EXPECT_EQ(table_->Signal(c.group, 0), 0);  // nobody asleep: all wake pending
    EXPECT_EQ(table_->Wait(c.group), 0);       // and so nobody sleeps
  }
}

TEST_F(GateTableTest, BackgroundGroupSleepsUntilSignalled) {
  // After TearDown, 301 and 302 are already armed; group 1 arms its five members.
  ASSERT_EQ(table_->Arm(1), 5);
  std::atomic<int> slept{-1};
  std::thread worker([&] { slept = table_->Wait(300); });
  ASSERT_TRUE(SpinUntil([&] { return table_->GetGate(300)->GetState() == CVThreadGate::kAsleep; }));
  EXPECT_EQ(table_->Signal(1, 0), 1);  // one sleeper woken, four pending
  worker.join();
  EXPECT_EQ(slept.load(), 1);
}

TEST_F(GateTableTest, KeepAwakeTickReachesOnlySingleSignalsOf301And302) {
  // Gives the deadline for Signal: 301 is kept awake up to now + 1000 ticks.
  const uint32_t now = runtime_test::ClockTick();
  CVThreadGate* g301 = table_->GetGate(301);
  EXPECT_EQ(table_->Signal(301, now + 1000), 0);
  EXPECT_EQ(g301->IsIdle(), 0);
  EXPECT_EQ(table_->Arm(301), 0);  // wake pending
  EXPECT_EQ(table_->Wait(301), 0);
  g301->Arm();
  time_.clock().Advance(1000ms);
  // At exactly now + 1000 the gate is still kept awake, so Wait does not sleep.
  EXPECT_EQ(table_->Wait(301), 0);  // at the tick it is still kept awake
  EXPECT_EQ(g301->IsIdle(), 0);
  time_.clock().Advance(1ms);
  // One tick past the deadline the keep-awake has ended: Arm succeeds and the gate reports idle.
  EXPECT_EQ(g301->Arm(), 1);
  EXPECT_EQ(g301->IsIdle(), 1);

  // Gate 200 gets the signal but not the tick: armed again, it would sleep.
  EXPECT_EQ(table_->Signal(200, now + 100000), 0);
  EXPECT_EQ(table_->Wait(200), 0);
  // The pending wake has been used up by Wait, and gate 200 ignores the deadline, so Arm succeeds
  // at once.
  EXPECT_EQ(table_->Arm(200), 1);
  EXPECT_EQ(table_->GetGate(200)->IsIdle(), 1);
}

}  // namespace
