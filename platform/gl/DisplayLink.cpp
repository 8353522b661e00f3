#include "platform/gl/DisplayLink.h"

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Action action) {
  return std::shared_ptr<CADisplayLink>(new CADisplayLink(std::move(action)));
}

CADisplayLink::~CADisplayLink() { unschedule(); }

void CADisplayLink::addToRunLoop(RunLoop& loop) {
  if (invalid_ || loop_ == &loop) return;
  unschedule();
  loop_ = &loop;
  schedule();
}

void CADisplayLink::removeFromRunLoop(RunLoop& loop) {
  if (loop_ != &loop) return;
  unschedule();
  loop_ = nullptr;
}

void CADisplayLink::invalidate() {
  invalid_ = true;
  unschedule();
  loop_ = nullptr;
}

void CADisplayLink::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused)
    unschedule();
  else
    schedule();
}

void CADisplayLink::setFrameInterval(int64_t interval) {
  if (interval < 1 || interval == frameInterval_) return;
  frameInterval_ = interval;
  if (timer_) {
    unschedule();
    schedule();
  }
}

void CADisplayLink::schedule() {
  if (!loop_ || paused_ || invalid_ || timer_) return;
  const Clock::Duration period = kRefreshPeriod * frameInterval_;
  // The timer holds the link: a scheduled link lives until invalidated.
  std::shared_ptr<CADisplayLink> self = shared_from_this();
  timer_ = loop_->AddTimer(period, period, [self] {
    if (!self->timer_) return;
    self->timestamp_ = Clock::Current().NowSeconds();
    if (self->action_) self->action_(*self);
  });
}

void CADisplayLink::unschedule() {
  if (timer_ && loop_) loop_->CancelTimer(timer_);
  timer_ = 0;
}
