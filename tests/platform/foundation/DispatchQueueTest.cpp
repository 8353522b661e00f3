// Dispatch queues: a serial queue runs one task at a time in order, the
// global queue runs tasks side by side, drain waits for what was queued,
// and results come back to the main thread through the run loop.
#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "tests/support/HangGuard.h"

namespace {

TEST(DispatchQueueTest, SerialQueueRunsTasksOneAtATimeInOrderOffTheMainThread) {
  DispatchQueue queue("serialMakeTile");
  EXPECT_EQ(queue.label(), "serialMakeTile");
  std::vector<int> order;  // touched only by the queue's tasks, read after drain
  std::atomic<int> inside{0}, most{0};
  std::atomic<bool> onMain{false};
  for (int i = 0; i < 200; ++i)
    queue.async([&, i] {
      const int now = ++inside;
      most = std::max(most.load(), now);
      if (RunLoop::IsMainThread()) onMain = true;
      order.push_back(i);
      --inside;
    });
  queue.drain();
  EXPECT_EQ(queue.pending(), 0u);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(onMain.load());
}

TEST(DispatchQueueTest, GlobalQueueRunsTasksSideBySide) {
  // Two tasks that each wait for the other can only finish side by side.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i)
    DispatchQueue::global().async([&] {
      std::unique_lock<std::mutex> lock(m);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 2; })) ++finished;
    });
  DispatchQueue::global().drain();
  EXPECT_EQ(finished.load(), 2);
}

TEST(DispatchQueueTest, ResultsComeBackOnTheMainLoopAfterWhatIsQueuedThere) {
  RunLoop::Main().DiscardAll();
  DispatchQueue queue("q");
  std::vector<std::string> seen;  // main thread only
  RunLoop::Main().Post([&] { seen.push_back("before"); });
  queue.async([&] { DispatchAsyncMain([&] { seen.push_back(RunLoop::IsMainThread() ? "main" : "elsewhere"); }); });
  queue.drain();
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return seen.size() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(seen, (std::vector<std::string>{"before", "main"}));
}

TEST(DispatchQueueTest, DestroyingAQueueDropsWhatHasNotStartedAndWaitsForTheRunningTask) {
  std::atomic<int> ran{0};
  std::mutex m;
  std::condition_variable cv;
  bool started = false, release = false;
  {
    DispatchQueue queue("q");
    queue.async([&] {
      std::unique_lock<std::mutex> lock(m);
      started = true;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
      ++ran;
    });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
    release = true;
    cv.notify_all();
  }
  // The running task finished before the queue went; the rest were dropped
  // (some may have started before the destructor took the lock).
  EXPECT_GE(ran.load(), 1);
  EXPECT_LE(ran.load(), 11);
}

// A dropped task's captures go outside the queue's lock: one that calls the
// queue as it goes (here: queues again, refused) does not hang the
// destructor.
TEST(DispatchQueueTest, ADroppedTaskMayCallTheQueueAsItGoes) {
  struct CallsBack {
    CallsBack(DispatchQueue* q, std::promise<void>* r) : queue(q), release(r) {}
    CallsBack(const CallsBack&) = delete;
    DispatchQueue* queue;
    std::promise<void>* release;
    ~CallsBack() {
      queue->async([] {});
      (void)queue->pending();
      release->set_value();
    }
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  {
    HangGuard guard("the queue's destructor with a task that calls the queue");
    DispatchQueue queue("q");
    // The worker is held until the dropped task has gone.
    std::promise<void> started;
    queue.async([&, released] {
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    auto calls = std::make_shared<CallsBack>(&queue, &release);
    queue.async([calls, &ran] { ++ran; });
    calls.reset();
  }
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
