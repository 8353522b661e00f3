#pragma once
// The process's one source of time. Everything that sleeps, times out, fires
// timers or animates reads time through Clock::Current(), so that a test can
// put a ManualClock in place and move time forward by hand instead of sleeping.
//
//   ManualClock clock;
//   ScopedClock use(clock);          // Clock::Current() is now `clock`
//   ... start something that sleeps 100 ms on a worker thread ...
//   clock.WaitForSleepers(1);        // the worker is asleep on the clock
//   clock.Advance(std::chrono::milliseconds(100));   // and wakes up
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

class Clock {
 public:
  // Time since an arbitrary fixed start; never goes back.
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;

  virtual Duration Now() const = 0;
  // Blocks the calling thread until the clock has moved on by d.
  virtual void SleepFor(Duration d) = 0;
  // Waits on cv (lock held by the caller) until it is notified or the clock
  // reaches deadline. May return early; callers re-check their condition.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         Duration deadline) = 0;

  uint64_t NowMs() const;
  double NowSeconds() const;
  void SleepMs(uint32_t ms) { SleepFor(std::chrono::milliseconds(ms)); }

  // The clock in use; the system clock unless a test set another one.
  static Clock& Current();
  // nullptr puts the system clock back.
  static void SetCurrent(Clock* clock);
};

// Steady wall time.
class SystemClock : public Clock {
 public:
  static SystemClock& Instance();
  Duration Now() const override;
  void SleepFor(Duration d) override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 Duration deadline) override;
};

// Time that moves only when a test says so. Sleepers wake when Advance() has
// carried the clock past their wake-up time. In auto-advance mode SleepFor
// moves the clock itself and returns at once, which suits single-threaded
// code that sleeps in steps (retry loops); switching it on also wakes those
// asleep, as does the clock's end.
class ManualClock : public Clock {
 public:
  // Starts well above 0 so that 32-bit millisecond ticks are never 0.
  explicit ManualClock(Duration start = std::chrono::seconds(1000));
  // Waits for the threads asleep on it to wake and leave.
  ~ManualClock() override;

  Duration Now() const override;
  void SleepFor(Duration d) override;
  // Waits in short real-time slices, so a caller notices Advance() promptly
  // even though nobody notifies its condition variable.
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 Duration deadline) override;

  void Advance(Duration d);
  void SetAutoAdvance(bool on);
  // Threads blocked in SleepFor right now.
  int Sleepers() const;
  // Waits (in real time, at most realTimeout) until at least n threads sleep.
  bool WaitForSleepers(int n, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;
  // How many times a thread has gone to sleep on this clock so far. A test
  // that steps a worker which sleeps in a loop waits for the count to grow
  // after each Advance, so it knows the worker finished its turn:
  //   uint64_t n = clock.SleepCount(); clock.Advance(step); clock.WaitForSleepCount(n + 1);
  uint64_t SleepCount() const;
  bool WaitForSleepCount(uint64_t n, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;
  // Waits (in real time, at most realTimeout) until no thread asleep on the
  // clock is due to wake and at least n sleep: a test that leaps the clock
  // over threads that sleep in a loop lets each one that the leap woke do
  // its turn and go back to sleep before it leaps again.
  //   int n = clock.Sleepers(); clock.Advance(step); clock.WaitUntilSettled(n);
  bool WaitUntilSettled(int n, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Duration now_;
  bool autoAdvance_ = false;
  int sleepers_ = 0;
  uint64_t sleepCount_ = 0;
  // The wake-up times of those asleep.
  std::multiset<Duration> wakes_;
};

// Puts a clock in place for the lifetime of this object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};
