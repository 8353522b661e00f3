#include "platform/foundation/DispatchQueue.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/RunLoop.h"

DispatchQueue::DispatchQueue(std::string label, int workers)
    : label_(std::move(label)), maxWorkers_(std::max(1, workers)) {}

DispatchQueue::~DispatchQueue() {
  // The dropped tasks go outside the lock: what they captured may call the
  // queue from its destructor (async is then refused).
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  idle_.notify_all();
  dropped.clear();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

DispatchQueue& DispatchQueue::global() {
  // Never destroyed: tasks may still be queued when the process ends.
  static DispatchQueue* queue = new DispatchQueue(
      "global", static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
  return *queue;
}

void DispatchQueue::async(Task task) {
  if (!task) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) return;
  tasks_.push_back(std::move(task));
  // A worker more while the queued tasks outnumber the idle ones.
  const int idleWorkers = static_cast<int>(workers_.size()) - running_;
  if (static_cast<int>(workers_.size()) < maxWorkers_ && static_cast<int>(tasks_.size()) > idleWorkers)
    workers_.emplace_back([this] { work(); });
  wake_.notify_one();
}

void DispatchQueue::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    if (stop_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what it captured goes before the queue counts it done
    lock.lock();
    --running_;
    if (tasks_.empty() && running_ == 0) idle_.notify_all();
  }
}

void DispatchQueue::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return stop_ || (tasks_.empty() && running_ == 0); });
}

size_t DispatchQueue::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size() + static_cast<size_t>(running_);
}

void DispatchAsyncMain(std::function<void()> task) {
  if (task) RunLoop::Main().Post(std::move(task));
}
