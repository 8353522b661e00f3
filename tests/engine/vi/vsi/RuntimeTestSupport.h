#pragma once
// Shared set-up of the runtime tests: a manual clock that also drives the
// base library's millisecond tick.
#include <cstdint>

#include "engine/vi/vos/VTypes.h"
#include "platform/foundation/Clock.h"

namespace runtime_test {

inline uint32_t ClockTick() { return static_cast<uint32_t>(Clock::Current().NowMs()); }

class ManualTime {
 public:
  ManualTime() : use_(clock_) { _zerva_vi::SetTickCountSource(&ClockTick); }
  ~ManualTime() { _zerva_vi::SetTickCountSource(nullptr); }
  ManualClock& clock() { return clock_; }

 private:
  ManualClock clock_;
  ScopedClock use_;
};

}  // namespace runtime_test
