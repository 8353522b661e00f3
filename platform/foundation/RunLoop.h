#pragma once
// The main run loop: stands in for the phone's main queue and main-thread
// timers. Any thread may Post() closures; they run on the main thread, first
// in first out. Timers read time from Clock::Current().
//
// The app calls RunLoop::Main().Run(). Tests have no loop of their own and
// pump the main loop from the test body instead:
//
//   RunLoop::Main().RunPending();             // run what is queued or due now
//   RunLoop::Main().RunUntil([&] { return done; });   // pump until done (or
//                                              // 5 s real time; returns done)
//
// With a ManualClock (Clock.h), advance the clock and then RunPending() to
// fire main-loop timers without sleeping. Set the clock before adding timers:
// their due times are kept in the clock's time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/foundation/Clock.h"

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;
  using Duration = Clock::Duration;

  RunLoop() = default;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The loop of the main thread; made on first use, never destroyed.
  static RunLoop& Main();
  // True on the thread that started the process (the one that runs main()).
  static bool IsMainThread();

  // Any thread. The task runs on the loop's thread after those posted before it.
  void Post(Task task);

  // Any thread. Fires task on the loop's thread after delay, then every
  // interval (zero interval: once). Missed firings of a late loop are skipped,
  // not run in a burst. Returns an id that is never 0.
  TimerId AddTimer(Duration delay, Duration interval, Task task);
  // Any thread. True when the timer was there; a cancelled timer never fires
  // again (a firing already running on the loop's thread completes).
  bool CancelTimer(TimerId id);

  // Runs the tasks queued when called (tasks they post wait for the next
  // call), then the timers that are due and the poll hooks. Returns how many
  // tasks and timers ran. Nested in a task, it runs the tasks still queued
  // before those posted later: the posting order holds.
  size_t RunPending();
  // Pumps: runs work as it comes, waiting in between, until done() holds or
  // realTimeout of real time has passed. Returns done().
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realTimeout = std::chrono::seconds(5));
  // The app's loop; returns after Stop().
  void Run();
  // Any thread.
  void Stop();

  // A hook called on every turn of the loop (a window's event polling).
  // While one is installed the loop waits at most pollInterval between turns.
  int AddPollHook(Task hook, Duration pollInterval = std::chrono::milliseconds(5));
  void RemovePollHook(int id);

  // Queued tasks and pending timers.
  size_t PendingTasks() const;
  size_t PendingTimers() const;
  // Drops every queued task and timer (test isolation).
  void DiscardAll();

 private:
  struct Timer {
    Duration due;
    Duration interval;
    Task task;
  };

  // Waits (lock held) until there is work, a wake-up, or the clock reaches limit.
  void WaitForWork(std::unique_lock<std::mutex>& lock, Duration limit);
  bool HasWorkLocked(Duration now) const;
  size_t RunDueTimers();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<uint64_t, Task>> tasks_;  // in posting order, numbered
  uint64_t nextTaskSeq_ = 0;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimerId_ = 1;
  std::map<int, std::pair<Task, Duration>> pollHooks_;
  int nextHookId_ = 1;
  bool stop_ = false;
};

inline bool IsMainThread() { return RunLoop::IsMainThread(); }
