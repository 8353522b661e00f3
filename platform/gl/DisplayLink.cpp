#include "platform/gl/DisplayLink.h"

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Action action) {
  return std::shared_ptr<CADisplayLink>(new CADisplayLink(std::move(action)));
}

// A scheduled link is held by its timer, so a link that goes away has no
// timer left to cancel. (Cancelling here would re-enter the loop while it
// drops the timer, e.g. under DiscardAll.)
CADisplayLink::~CADisplayLink() = default;

// The public calls below keep the link alive to their end: cancelling its
// timer may drop the last other reference to it.

void CADisplayLink::addToRunLoop(RunLoop& loop) {
  if (invalid_ || loop_ == &loop) return;
  std::shared_ptr<CADisplayLink> keep = weak_from_this().lock();
  unschedule();
  loop_ = &loop;
  schedule();
}

void CADisplayLink::removeFromRunLoop(RunLoop& loop) {
  if (loop_ != &loop) return;
  std::shared_ptr<CADisplayLink> keep = weak_from_this().lock();
  unschedule();
  loop_ = nullptr;
}

void CADisplayLink::invalidate() {
  std::shared_ptr<CADisplayLink> keep = weak_from_this().lock();
  invalid_ = true;
  unschedule();
  loop_ = nullptr;
}

void CADisplayLink::setPaused(bool paused) {
  if (paused == paused_) return;
  std::shared_ptr<CADisplayLink> keep = weak_from_this().lock();
  paused_ = paused;
  if (paused)
    unschedule();
  else
    schedule();
}

void CADisplayLink::setFrameInterval(int64_t interval) {
  if (interval < 1 || interval == frameInterval_) return;
  frameInterval_ = interval;
  std::shared_ptr<CADisplayLink> keep = weak_from_this().lock();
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
  const RunLoop::TimerId id = timer_;
  timer_ = 0;
  if (id && loop_) loop_->CancelTimer(id);
}
