/*
 * Checks the shared main run loop against a manual clock. Tasks posted from any thread run on the
 * main thread in per-thread order, and a task posted during a turn waits for the next turn. Timers
 * fire only as the clock advances, and Stop, time-outs and poll hooks behave as named. Destroying
 * what a dropped task captured may call back into the loop. The fixture empties the main loop
 * before and after each test and installs a ManualClock, so only Advance moves time; the last
 * tests check IsMainThread and the ManualClock on their own.
 */
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"

using namespace std::chrono_literals;

namespace {

class RunLoopTest : public ::testing::Test {
 protected:
  // RunLoop::Main() is one object for the whole program, so tasks or timers left by an earlier
  // test would otherwise run here.
  void SetUp() override { RunLoop::Main().DiscardAll(); }
  void TearDown() override { RunLoop::Main().DiscardAll(); }
  ManualClock clock_;
  // Declared after clock_, so it is built after it and destroyed before it; while it lives, the
  // loop's timers follow clock_.
  ScopedClock use_{clock_};
};

TEST_F(RunLoopTest, TasksFromSeveralThreadsRunOnMainInPerThreadOrder) {
  RunLoop& loop = RunLoop::Main();
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offMain{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        loop.Post([&, t, i] {
          if (!RunLoop::IsMainThread()) ++offMain;
          seen[t].push_back(i);
        });
    });
  for (auto& w : workers) w.join();
  int total = 0;
  // All workers have posted and joined before this, so RunUntil only has to pump on this thread
  // until all 2000 entries (4 × 500) are recorded.
  EXPECT_TRUE(loop.RunUntil([&] {
    total = 0;
    for (auto& s : seen) total += static_cast<int>(s.size());
    return total == kThreads * kPerThread;
  }));
  EXPECT_EQ(offMain.load(), 0);
  for (auto& s : seen)
    for (int i = 0; i < static_cast<int>(s.size()); ++i) ASSERT_EQ(s[i], i);
}

TEST_F(RunLoopTest, TaskPostedByATaskWaitsForTheNextTurn) {
  RunLoop& loop = RunLoop::Main();
  std::vector<int> order;
  loop.Post([&] {
    order.push_back(1);
    // Posted during the turn, so the first RunPending counts only the two tasks queued when it
    // began and returns 2.
    loop.Post([&] { order.push_back(3); });
  });
  loop.Post([&] { order.push_back(2); });
  EXPECT_EQ(loop.RunPending(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  loop.RunPending();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A task that pumps the loop itself runs what was posted before the tasks
// posted after: one order, nested or not.
TEST_F(RunLoopTest, ANestedPumpKeepsThePostingOrder) {
  RunLoop& loop = RunLoop::Main();
  for (bool until : {false, true}) {
    SCOPED_TRACE(until ? "RunUntil" : "RunPending");
    std::vector<int> order;
    loop.Post([&] {
      order.push_back(1);
      loop.Post([&] { order.push_back(4); });
      // In RunPending mode the nested pump runs 2 and 3 and leaves 4 for a later turn; in RunUntil
      // mode it keeps turning until 4 has run too. Both orders come out as 1, 2, 3, 4.
      if (until)
        loop.RunUntil([&] { return order.size() == 4; });
      else
        loop.RunPending();
    });
    loop.Post([&] { order.push_back(2); });
    loop.Post([&] { order.push_back(3); });
    loop.RunPending();
    loop.RunPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(loop.PendingTasks(), 0u);
  }
}

TEST_F(RunLoopTest, TimersFollowTheClockAndSkipMissedFirings) {
  RunLoop& loop = RunLoop::Main();
  int once = 0, repeating = 0;
  loop.AddTimer(100ms, 0ms, [&] { ++once; });
  // Trace: repeating is first due at 50 ms, then every 50 ms. At 99 ms it fires once, and at 100
  // ms both timers fire. At 1100 ms the missed beats give one firing, and the next is due at 1150,
  // so 49 ms later nothing fires and 1 ms more fires it.
  RunLoop::TimerId rep = loop.AddTimer(50ms, 50ms, [&] { ++repeating; });

  loop.RunPending();
  EXPECT_EQ(once + repeating, 0);  // nothing is due without the clock moving
  clock_.Advance(99ms);
  loop.RunPending();
  EXPECT_EQ(once, 0);
  EXPECT_EQ(repeating, 1);
  clock_.Advance(1ms);
  loop.RunPending();
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeating, 2);
  clock_.Advance(1000ms);  // a late loop fires once, then keeps the beat
  loop.RunPending();
  EXPECT_EQ(repeating, 3);
  clock_.Advance(49ms);
  loop.RunPending();
  EXPECT_EQ(repeating, 3);
  clock_.Advance(1ms);
  loop.RunPending();
  EXPECT_EQ(repeating, 4);
  EXPECT_EQ(once, 1);

  EXPECT_TRUE(loop.CancelTimer(rep));
  // A second cancel of the same id returns false because the timer is already gone.
  EXPECT_FALSE(loop.CancelTimer(rep));
  clock_.Advance(1s);
  loop.RunPending();
  EXPECT_EQ(repeating, 4);
  EXPECT_EQ(loop.PendingTimers(), 0u);
}

TEST_F(RunLoopTest, TimerMayCancelItselfAndAnother) {
  RunLoop& loop = RunLoop::Main();
  int a = 0, b = 0;
  RunLoop::TimerId ta = 0, tb = 0;
  ta = loop.AddTimer(10ms, 10ms, [&] {
    ++a;
    // Cancelling itself inside its own callback is allowed. tb was due in the same pass but, added
    // later, runs after ta, so this cancel stops it before it ever fires.
    loop.CancelTimer(ta);
    loop.CancelTimer(tb);
  });
  tb = loop.AddTimer(10ms, 10ms, [&] { ++b; });
  clock_.Advance(10ms);
  loop.RunPending();
  clock_.Advance(10ms);
  loop.RunPending();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

TEST_F(RunLoopTest, RunUntilGivesUpAfterItsTimeOut) {
  // The predicate never holds, so RunUntil returns false once its 20 ms limit passes.
  EXPECT_FALSE(RunLoop::Main().RunUntil([] { return false; }, 20ms));
}

TEST_F(RunLoopTest, RunReturnsAfterStopFromAnotherThread) {
  RunLoop& loop = RunLoop::Main();
  int ran = 0;
  std::thread stopper([&] {
    // Both posts come from one thread and run in that order, so ++ran runs before Stop and Run
    // returns with ran at 1.
    loop.Post([&] { ++ran; });
    loop.Post([&] { loop.Stop(); });
  });
  loop.Run();
  stopper.join();
  EXPECT_EQ(ran, 1);
}

TEST_F(RunLoopTest, PollHooksRunEveryTurnUntilRemoved) {
  RunLoop& loop = RunLoop::Main();
  int polls = 0;
  const int hook = loop.AddPollHook([&] { ++polls; });
  loop.RunPending();
  loop.RunPending();
  EXPECT_EQ(polls, 2);
  // With a hook the pump wakes by itself although nothing is posted.
  EXPECT_TRUE(loop.RunUntil([&] { return polls >= 5; }));
  loop.RemovePollHook(hook);
  const int before = polls;
  // Once removed, a turn no longer calls the hook.
  loop.RunPending();
  EXPECT_EQ(polls, before);
}

// What a dropped task captured may call back into the loop as it goes; the
// loop must not hold its lock then. The call runs on a thread with a time
// limit so that a regression fails instead of hanging the suite.
TEST_F(RunLoopTest, DroppedTasksMayCallBackIntoTheLoop) {
  struct CallsBack {
    ~CallsBack() { RunLoop::Main().PendingTimers(); }
  };
  auto finishes = [](std::function<void()> f) {
    std::atomic<bool> done{false};
    // done is set only after f returns; polling it up to 2000 × 5 ms gives f about 10 s.
    std::thread t([&] { f(); done = true; });
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) std::abort();  // deadlocked: the thread can't be joined
    t.join();
    return true;
  };
  RunLoop& loop = RunLoop::Main();
  // The callable owns the only CallsBack, so dropping it runs ~CallsBack, which calls
  // PendingTimers on the loop while CancelTimer is still in progress.
  auto timer = loop.AddTimer(10ms, 0ms, [c = std::make_shared<CallsBack>()] {});
  EXPECT_TRUE(finishes([&] { EXPECT_TRUE(loop.CancelTimer(timer)); }));
  const int hook = loop.AddPollHook([c = std::make_shared<CallsBack>()] {});
  EXPECT_TRUE(finishes([&] { loop.RemovePollHook(hook); }));
  loop.AddTimer(10ms, 0ms, [c = std::make_shared<CallsBack>()] {});
  loop.Post([c = std::make_shared<CallsBack>()] {});
  // DiscardAll drops one timer and one task, each owning a CallsBack.
  EXPECT_TRUE(finishes([&] { loop.DiscardAll(); }));
  EXPECT_EQ(loop.PendingTimers(), 0u);
}

TEST(RunLoopThreads, IsMainThreadOnlyOnTheFirstThread) {
  EXPECT_TRUE(RunLoop::IsMainThread());
  bool worker = true;
  // Any thread other than the one running the tests reports false.
  std::thread([&] { worker = RunLoop::IsMainThread(); }).join();
  EXPECT_FALSE(worker);
}

TEST(ManualClockTest, SleeperWakesOnlyWhenTheClockPassesItsTime) {
  ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.SleepFor(100ms);
    woke = true;
  });
  // Waits until the sleeper is blocked in SleepFor, so the advances below happen while it sleeps.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(99ms);
  // 99 ms is short of the 100 ms sleep, so the sleeper is still counted.
  EXPECT_EQ(clock.Sleepers(), 1);
  EXPECT_FALSE(woke.load());
  clock.Advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(ManualClockTest, AutoAdvanceMovesTimeInsteadOfBlocking) {
  ManualClock clock;
  clock.SetAutoAdvance(true);
  const auto before = clock.Now();
  // With auto-advance, SleepFor returns at once and moves Now by exactly the amount slept.
  clock.SleepFor(30ms);
  EXPECT_EQ(clock.Now() - before, 30ms);
}

}  // namespace
