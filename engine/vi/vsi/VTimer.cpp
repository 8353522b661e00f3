#include "engine/vi/vsi/VTimer.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VMutex.h"
#include "engine/vi/vsi/VThread.h"
#include "platform/foundation/Clock.h"

namespace _zerva_vi {

namespace {

constexpr unsigned int kGateTimer = 100;
constexpr uint32_t kPassMs = 100;

struct TimerRecord {
  unsigned int id;
  CVTimer::Callback callback;
  void* arg;
  uint32_t due;
  uint32_t elapsed;
  uint32_t lastTick;
  uint32_t interval;
  uint32_t remaining;
  uint32_t generation;  // changes whenever the slot is set, so a pass can tell a re-set slot
};

struct TimerTable {
  TimerRecord slots[CVTimer::kSlots];
  int active = 0;
  uint32_t nextGeneration = 1;
  CVMutex mutex;
  CVThread thread;
  std::atomic<bool> running{false};
};

// Never destroyed: the thread may still be asleep on its gate at exit.
TimerTable& Table() {
  static TimerTable* table = [] {
    TimerTable* t = new TimerTable;
    std::memset(t->slots, 0, sizeof(t->slots));
    t->mutex.Create(u"timer_mutex");
    return t;
  }();
  return *table;
}

void FillSlot(TimerTable& t, TimerRecord& r, unsigned int id, CVTimer::Callback cb, void* arg, int first,
              int interval, uint32_t count) {
  r.id = id;
  r.callback = cb;
  r.arg = arg;
  r.due = static_cast<uint32_t>(first);
  r.elapsed = 0;
  r.lastTick = GetTickCount();
  r.interval = static_cast<uint32_t>(interval);
  r.remaining = count;
  r.generation = t.nextGeneration++;
}

// Difference of two ticks; a tick that went back past 0 counts as wrapped.
uint32_t TickSince(uint32_t now, uint32_t last) {
  return now >= last ? now - last : 0xFFFFFFFFu - last + now;
}

void RunPass(TimerTable& t) {
  CVMutexLock lock(t.mutex);
  for (int i = 0; i < CVTimer::kSlots; ++i) {
    TimerRecord& r = t.slots[i];
    if (r.id == 0) continue;
    const uint32_t now = GetTickCount();
    r.elapsed += TickSince(now, r.lastTick);
    r.lastTick = now;
    if (r.elapsed < r.due) continue;

    const unsigned int id = r.id;
    const uint32_t generation = r.generation;
    if (r.callback)
      r.callback(id, r.arg);
    else
      CVMsg::PostMessage(CVTimer::kTimerMessage, static_cast<int>(id),
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.arg)), nullptr);
    // The callback may have killed or re-set its own timer; then the slot
    // is no longer this firing's to account for.
    if (r.id != id || r.generation != generation) continue;
    --r.remaining;
    if (r.remaining != 0 && r.interval != 0) {
      r.due = r.interval;
      r.elapsed = 0;
    } else {
      std::memset(&r, 0, sizeof(r));
      --t.active;
    }
  }
}

void* TimerThread(void*) {
  CVThread::SetThreadName("Zidor-Timer");
  TimerTable& t = Table();
  CVThreadGateTable* gates = CVThreadGateTable::GetInstance();
  gates->Wait(kGateTimer);
  uint32_t lastPassMs = 0;
  for (;;) {
    {
      // Ending is decided under the table lock, so a timer set meanwhile
      // either keeps this thread going or starts a new one.
      CVMutexLock lock(t.mutex);
      if (t.active < 1) {
        t.running.store(false);
        t.thread.CloseHandle();
        return nullptr;
      }
    }
    gates->Wait(kGateTimer);
    if (lastPassMs <= kPassMs) Clock::Current().SleepMs(kPassMs);
    const uint32_t start = GetTickCount();
    RunPass(t);
    lastPassMs = GetTickCount() - start;
  }
}

}  // namespace

void CVTimer::Init() {
  // The table's mutex is created with the table; nothing else to prepare.
  Table();
}

int CVTimer::SetTimer(unsigned int id, Callback callback, void* arg, int firstDelayMs, int intervalMs,
                      unsigned int count) {
  if (id == 0) return -1;
  if (count == 0) count = 0xFFFFFFFFu;
  TimerTable& t = Table();
  CVMutexLock lock(t.mutex);
  if (t.active == 0) {
    FillSlot(t, t.slots[0], id, callback, arg, firstDelayMs, intervalMs, count);
    t.active = 1;
    if (!t.running.load()) {
      t.running.store(true);
      if (!t.thread.CreateThread(TimerThread, nullptr)) t.running.store(false);
    }
    return 0;
  }
  TimerRecord* freeSlot = nullptr;
  for (auto& r : t.slots) {
    if (r.id == id) {
      const uint32_t lastTick = r.lastTick;
      FillSlot(t, r, id, callback, arg, firstDelayMs, intervalMs, count);
      r.lastTick = lastTick;
      return 0;
    }
    if (r.id == 0 && !freeSlot) freeSlot = &r;
  }
  if (!freeSlot) return -2;
  FillSlot(t, *freeSlot, id, callback, arg, firstDelayMs, intervalMs, count);
  ++t.active;
  return 0;
}

int CVTimer::KillTimer(unsigned int id) {
  if (id == 0) return 0;
  TimerTable& t = Table();
  CVMutexLock lock(t.mutex);
  for (auto& r : t.slots) {
    if (r.id == id) {
      std::memset(&r, 0, sizeof(r));
      --t.active;
      return 1;
    }
  }
  return 0;
}

void CVTimer::Stop() {
  TimerTable& t = Table();
  {
    CVMutexLock lock(t.mutex);
    std::memset(t.slots, 0, sizeof(t.slots));
    t.active = 0;
  }
  // The thread sees no timer left at its next look and ends.
  CVThreadGateTable::GetInstance()->Signal(kGateTimer, 0);
}

int CVTimer::IsRunning() { return Table().running.load() ? 1 : 0; }

}  // namespace _zerva_vi
