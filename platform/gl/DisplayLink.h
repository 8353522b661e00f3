#pragma once
// The display link: a frame ticker on a run loop. The screen refreshes 60
// times a second; the action runs on every frameInterval-th refresh
// (1 = 60 Hz, 2 = 30 Hz). Time comes from Clock::Current(), so tests tick it
// with a ManualClock. A paused or invalidated link has no timer at all.
//
//   auto link = CADisplayLink::displayLinkWithTarget([](CADisplayLink&) { draw(); });
//   link->setFrameInterval(2);
//   link->addToRunLoop(RunLoop::Main());
//   ...
//   link->invalidate();

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"

class CADisplayLink : public std::enable_shared_from_this<CADisplayLink> {
 public:
  using Action = std::function<void(CADisplayLink&)>;
  // One screen refresh, rounded down to whole nanoseconds so that 60 of them
  // fit in a second.
  static constexpr Clock::Duration kRefreshPeriod = std::chrono::nanoseconds(16666666);

  static std::shared_ptr<CADisplayLink> displayLinkWithTarget(Action action);
  ~CADisplayLink();

  // The loop keeps the link alive until invalidate(), as on the phone.
  void addToRunLoop(RunLoop& loop);
  void removeFromRunLoop(RunLoop& loop);
  void invalidate();

  bool isPaused() const { return paused_; }
  void setPaused(bool paused);
  int64_t frameInterval() const { return frameInterval_; }
  // Values below 1 are ignored.
  void setFrameInterval(int64_t interval);

  // Clock time of the last tick, in seconds; 0 before the first.
  double timestamp() const { return timestamp_; }
  // Time between two screen refreshes, in seconds.
  double duration() const { return 1.0 / 60.0; }
  bool isScheduled() const { return timer_ != 0; }

 private:
  explicit CADisplayLink(Action action) : action_(std::move(action)) {}
  void schedule();
  void unschedule();

  Action action_;
  RunLoop* loop_ = nullptr;
  RunLoop::TimerId timer_ = 0;
  bool paused_ = false;
  bool invalid_ = false;
  int64_t frameInterval_ = 1;
  double timestamp_ = 0;
};
