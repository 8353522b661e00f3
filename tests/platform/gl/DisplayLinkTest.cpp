#include "platform/gl/DisplayLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/foundation/Clock.h"

namespace {

class DisplayLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::Main().DiscardAll(); }
  void TearDown() override { RunLoop::Main().DiscardAll(); }

  // Moves the clock one screen refresh at a time, pumping the loop after each.
  void refreshes(int n) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      RunLoop::Main().RunPending();
    }
  }

  ManualClock clock;
  ScopedClock useClock{clock};
  int ticks = 0;
};

TEST_F(DisplayLinkTest, TicksEveryFrameIntervalRefreshes) {
  struct Case {
    int64_t interval;
    int refreshes;
    int ticks;
  } cases[] = {{1, 60, 60}, {2, 60, 30}, {3, 9, 3}, {0, 6, 6} /* 0 is ignored: stays 1 */};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.interval);
    ticks = 0;
    double lastStamp = 0;
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
      ++ticks;
      lastStamp = l.timestamp();
    });
    link->setFrameInterval(k.interval);
    link->addToRunLoop(RunLoop::Main());
    refreshes(k.refreshes);
    EXPECT_EQ(ticks, k.ticks);
    EXPECT_DOUBLE_EQ(lastStamp, clock.NowSeconds());
    link->invalidate();
  }
}

TEST_F(DisplayLinkTest, PausedLinkHasNoTimerAndResumes) {
  auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
  link->addToRunLoop(RunLoop::Main());
  refreshes(3);
  EXPECT_EQ(ticks, 3);
  link->setPaused(true);
  EXPECT_EQ(RunLoop::Main().PendingTimers(), 0u);
  refreshes(10);
  EXPECT_EQ(ticks, 3);
  link->setPaused(false);
  refreshes(2);
  EXPECT_EQ(ticks, 5);
  // Changing the interval while running takes effect at once.
  link->setFrameInterval(2);
  refreshes(4);
  EXPECT_EQ(ticks, 7);
  link->invalidate();
}

TEST_F(DisplayLinkTest, InvalidatedLinkStopsAndIsReleased) {
  std::weak_ptr<CADisplayLink> weak;
  {
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
      if (++ticks == 2) l.invalidate();  // from inside its own tick
    });
    weak = link;
    link->addToRunLoop(RunLoop::Main());
  }
  EXPECT_FALSE(weak.expired());  // the loop holds a scheduled link
  refreshes(5);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(RunLoop::Main().PendingTimers(), 0u);
  EXPECT_TRUE(weak.expired());
  // A link never added to a loop does not tick and costs nothing.
  auto idle = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
  idle->setPaused(false);
  refreshes(3);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(RunLoop::Main().PendingTimers(), 0u);
}

// Runs f on a helper thread and waits at most 10 s for it. A deadlock there
// leaves the main loop locked for good, so the test program ends at once
// rather than block the run.
bool finishes(std::function<void()> f) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, f] {
    f();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  ADD_FAILURE() << "deadlocked in the run loop";
  std::fflush(stdout);
  std::_Exit(1);
}

TEST_F(DisplayLinkTest, LinkHeldOnlyByTheLoopGoesAwayCleanly) {
  // Invalidated through a plain reference while only its timer holds it: the
  // release must not call back into the loop that is dropping the timer.
  std::weak_ptr<CADisplayLink> weak;
  CADisplayLink* raw = nullptr;
  {
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
    link->addToRunLoop(RunLoop::Main());
    weak = link;
    raw = link.get();
  }
  ASSERT_TRUE(finishes([raw] { raw->invalidate(); }));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(RunLoop::Main().PendingTimers(), 0u);

  // The same when the loop drops all its timers (test isolation).
  {
    auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++ticks; });
    link->setFrameInterval(2);
    link->addToRunLoop(RunLoop::Main());
    weak = link;
  }
  ASSERT_TRUE(finishes([] { RunLoop::Main().DiscardAll(); }));
  EXPECT_TRUE(weak.expired());
  refreshes(4);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
