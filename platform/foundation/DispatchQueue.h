#pragma once
// Dispatch queues of the platform stand-in: a named serial queue (one
// worker thread, tasks one at a time, first in first out), the process's
// default-priority global queue (a few worker threads, tasks concurrently)
// and async to the main thread through the main run loop.
//
// Any thread may queue. Tasks must not wait for the main thread; they hand
// results back with DispatchAsyncMain. Tests drain a queue (wait until
// every task queued before has run) and then pump the main loop.
//
// A serial queue's destructor drops the tasks not yet started, waits for
// the running one and joins its worker: whatever a task uses must be owned
// by the task itself (captured shared state), not by the queue's owner.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DispatchQueue {
 public:
  using Task = std::function<void()>;

  // A serial queue; its worker starts with the first task.
  explicit DispatchQueue(std::string label, int workers = 1);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // The default-priority global queue; made on first use, never destroyed.
  static DispatchQueue& global();

  const std::string& label() const { return label_; }
  // Any thread.
  void async(Task task);
  // Waits until every task queued before the call, and every task those
  // queue on this queue, has run. Not from one of the queue's own tasks.
  void drain();
  // Tasks queued or running.
  size_t pending() const;

 private:
  void work();

  const std::string label_;
  const int maxWorkers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  std::vector<std::thread> workers_;
  int running_ = 0;
  bool stop_ = false;
};

// Runs the task on the main thread through the main run loop, after what
// is queued there already.
void DispatchAsyncMain(std::function<void()> task);
