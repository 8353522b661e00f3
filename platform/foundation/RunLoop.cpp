/*
 * Keeps a numbered task queue, timers by id and poll hooks under one mutex, with one condition
 * variable to wake a waiting pump. A pass (RunPending) drains the tasks queued when it began, then
 * due timers, then hooks, and runs each with the lock released. Run and RunUntil alternate passes
 * with WaitForWork, which sleeps until the nearest timer due time, hook interval or limit.
 */
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace {
// Dynamic initialisation runs before main(), on the process's first thread.
const std::thread::id g_mainThreadId = std::this_thread::get_id();

// How long a pump waits before it looks at its condition again, so that
// conditions changed by other threads without posting are noticed.
constexpr std::chrono::milliseconds kPumpSlice(1);
}  // namespace

RunLoop& RunLoop::Main() {
  static RunLoop* loop = new RunLoop;  // never destroyed: workers may post at exit
  return *loop;
}

bool RunLoop::IsMainThread() { return std::this_thread::get_id() == g_mainThreadId; }

void RunLoop::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is taken under the same lock as the push, so queue order and numbering agree,
    // which RunPending's cut-off relies on.
    tasks_.emplace_back(nextTaskSeq_++, std::move(task));
  }
  wake_.notify_all();
}

RunLoop::TimerId RunLoop::AddTimer(Duration delay, Duration interval, Task task) {
  const Duration now = Clock::Current().Now();
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextTimerId_++;
    // A negative delay or interval counts as zero, and due is kept in the current clock's time.
    timers_[id] = Timer{now + std::max(delay, Duration::zero()), std::max(interval, Duration::zero()),
                        std::move(task)};
  }
  wake_.notify_all();
  return id;
}

// Tasks are destroyed only after the lock is released: what they captured
// may call back into the loop from its destructor.

bool RunLoop::CancelTimer(TimerId id) {
  Task dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  dropped = std::move(it->second.task);
  timers_.erase(it);
  return true;
}

size_t RunLoop::RunPending() {
  // Only the tasks queued before this call, taken one at a time: a task
  // that pumps the loop itself runs the rest of them, in order, before any
  // task posted later.
  uint64_t end;
  std::vector<Task> hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    end = nextTaskSeq_;
    // Hooks are copied now; one added while this pass runs waits for the next call.
    for (auto& h : pollHooks_) hooks.push_back(h.second.first);
  }
  size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Example: tasks 3 and 4 are queued and end is 5; a task posted by task 3 gets 5 and stops
      // the loop here.
      if (tasks_.empty() || tasks_.front().first >= end) break;
      task = std::move(tasks_.front().second);
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
  ran += RunDueTimers();
  for (auto& hook : hooks) hook();
  return ran;
}

size_t RunLoop::RunDueTimers() {
  const Duration now = Clock::Current().Now();
  std::vector<std::pair<Duration, TimerId>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : timers_)
      if (t.second.due <= now) due.emplace_back(t.second.due, t.first);
  }
  // Pairs sort by due time, then by id, so the earliest due fires first.
  std::sort(due.begin(), due.end());
  size_t ran = 0;
  for (auto& d : due) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = timers_.find(d.second);
      if (it == timers_.end() || it->second.due > now) continue;  // cancelled or re-added meanwhile
      Timer& t = it->second;
      // Copied, not moved: a repeating timer keeps its task in the map.
      task = t.task;
      if (t.interval.count() > 0) {
        // Skips missed firings: due 10 ms, interval 4 ms and now 19 ms give missed 2 and a next
        // due of 22 ms, after now.
        const auto missed = (now - t.due) / t.interval;
        t.due += (missed + 1) * t.interval;
      } else {
        timers_.erase(it);
      }
    }
    task();
    ++ran;
  }
  return ran;
}

bool RunLoop::HasWorkLocked(Duration now) const {
  if (!tasks_.empty()) return true;
  for (auto& t : timers_)
    if (t.second.due <= now) return true;
  return false;
}

void RunLoop::WaitForWork(std::unique_lock<std::mutex>& lock, Duration limit) {
  Clock& clock = Clock::Current();
  const Duration now = clock.Now();
  if (HasWorkLocked(now)) return;
  Duration deadline = limit;
  for (auto& t : timers_) deadline = std::min(deadline, t.second.due);
  // A poll hook caps the wait at its interval from now, so hooks keep being called while nothing
  // else happens.
  for (auto& h : pollHooks_) deadline = std::min(deadline, now + h.second.second);
  if (deadline <= now) return;
  clock.WaitUntil(wake_, lock, deadline);
}

bool RunLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
  // Measured on the steady clock, not Clock::Current(), so a manual clock that never advances
  // cannot hold off the timeout.
  const auto end = std::chrono::steady_clock::now() + realTimeout;
  for (;;) {
    RunPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForWork(lock, Clock::Current().Now() + kPumpSlice);
  }
}

void RunLoop::Run() {
  for (;;) {
    RunPending();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) {
      // Cleared before returning, so a later Run() starts fresh; a Stop() made before Run() ends
      // it after its first pass.
      stop_ = false;
      return;
    }
    WaitForWork(lock, Clock::Current().Now() + std::chrono::seconds(1));
  }
}

void RunLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

int RunLoop::AddPollHook(Task hook, Duration pollInterval) {
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextHookId_++;
    pollHooks_[id] = {std::move(hook), pollInterval};
  }
  wake_.notify_all();
  return id;
}

void RunLoop::RemovePollHook(int id) {
  Task dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pollHooks_.find(id);
  if (it == pollHooks_.end()) return;
  dropped = std::move(it->second.first);
  pollHooks_.erase(it);
}

size_t RunLoop::PendingTasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

size_t RunLoop::PendingTimers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.size();
}

void RunLoop::DiscardAll() {
  // Swapped into locals declared before the guard, so the dropped tasks are destroyed after
  // unlocking; poll hooks are kept.
  std::deque<std::pair<uint64_t, Task>> tasks;
  std::map<TimerId, Timer> timers;
  std::lock_guard<std::mutex> lock(mutex_);
  tasks.swap(tasks_);
  timers.swap(timers_);
}
