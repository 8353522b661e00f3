/*
 * A process-wide atomic pointer chooses the clock in use, falling back to the steady system clock,
 * and ScopedClock swaps it for a scope. ManualClock keeps its time in now_ under one mutex. Each
 * sleeper records its wake time in wakes_ and waits on changed_. Every change to the time, the
 * mode or the sleeper counts notifies changed_, so the test-side waits see each step.
 */
#include "platform/foundation/Clock.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<Clock*> g_current{nullptr};
}  // namespace

uint64_t Clock::NowMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
}

double Clock::NowSeconds() const {
  return std::chrono::duration<double>(Now()).count();
}

Clock& Clock::Current() {
  // Acquire pairs with the release in SetCurrent, so a clock set on one thread is seen fully built
  // on another.
  Clock* c = g_current.load(std::memory_order_acquire);
  return c ? *c : SystemClock::Instance();
}

void Clock::SetCurrent(Clock* clock) { g_current.store(clock, std::memory_order_release); }

SystemClock& SystemClock::Instance() {
  static SystemClock* instance = new SystemClock;  // never destroyed: threads may outlive main
  return *instance;
}

Clock::Duration SystemClock::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::SleepFor(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

void SystemClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            Duration deadline) {
  // deadline counts from the steady_clock epoch, the same base Now() uses, so it converts straight
  // to a time point.
  cv.wait_until(lock, std::chrono::steady_clock::time_point(
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
}

ManualClock::ManualClock(Duration start) : now_(start) {}

Clock::Duration ManualClock::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualClock::SleepFor(Duration d) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A zero or negative sleep returns without counting as a sleeper.
  if (d.count() <= 0) return;
  if (autoAdvance_) {
    now_ += d;
    changed_.notify_all();
    return;
  }
  const Duration wake = now_ + d;
  ++sleepers_;
  ++sleepCount_;
  // A multiset keeps equal wake times: two threads sleeping 100 ms at 1000 s both add 1000.1 s,
  // and erasing the iterator mine removes only this thread's entry.
  const auto mine = wakes_.insert(wake);
  changed_.notify_all();
  // Switching auto-advance on also carries the clock past those asleep.
  changed_.wait(lock, [&] { return now_ >= wake || autoAdvance_; });
  // When auto-advance ends the wait early, the clock jumps to wake: at 1000 s with wake 1000.1 s,
  // now_ becomes 1000.1 s, so the full sleep appears to have passed.
  if (now_ < wake) now_ = wake;
  wakes_.erase(mine);
  --sleepers_;
  changed_.notify_all();
}

void ManualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            Duration deadline) {
  if (Now() >= deadline) return;
  // Waits one real millisecond whatever the deadline; the caller re-checks its condition and calls
  // again.
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

void ManualClock::Advance(Duration d) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += d;
  changed_.notify_all();
}

void ManualClock::SetAutoAdvance(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  autoAdvance_ = on;
  changed_.notify_all();
}

ManualClock::~ManualClock() {
  // Engine threads may still sleep on this clock (it was put back already):
  // they wake and leave before its lock and condition go.
  std::unique_lock<std::mutex> lock(mutex_);
  autoAdvance_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return sleepers_ == 0; });
}

int ManualClock::Sleepers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

bool ManualClock::WaitForSleepers(int n, std::chrono::milliseconds realTimeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, realTimeout, [&] { return sleepers_ >= n; });
}

bool ManualClock::WaitUntilSettled(int n, std::chrono::milliseconds realTimeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, realTimeout,
                           [&] { return sleepers_ >= n && (wakes_.empty() || *wakes_.begin() > now_); });
}

uint64_t ManualClock::SleepCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepCount_;
}

bool ManualClock::WaitForSleepCount(uint64_t n, std::chrono::milliseconds realTimeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, realTimeout, [&] { return sleepCount_ >= n; });
}

// The previous clock is read before the new one is set, so nested scopes restore in reverse order.
ScopedClock::ScopedClock(Clock& clock) : previous_(g_current.load()) { Clock::SetCurrent(&clock); }

ScopedClock::~ScopedClock() { Clock::SetCurrent(previous_); }
