/*
 * Implements an event whose shared state is reference-counted so that Close can run while other
 * threads still wait on it, a thread wrapper that records every started thread in a process-wide
 * registry, and sleep gates built on one event each. Each thread runs through Trampoline. On
 * return it either marks its registry entry finished, when a JoinEnded call is waiting, or removes
 * the entry and detaches itself. JoinEnded then takes the finished entries and joins them. A
 * gate's state moves between running, about to sleep, wake pending and asleep under the gate's
 * mutex, and the thread blocks only on the gate's event. The gate table owns eight gates and sends
 * each call to one gate or to a group of them, summing the results.
 */
#include "engine/vi/vsi/VThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VTypes.h"
#include "platform/foundation/Clock.h"

namespace _zerva_vi {

// ---------------------------------------------------------------- CVEvent

struct CVEvent::State {
  std::mutex mutex;
  std::condition_variable cond;
  int signalled = 0;
  int autoReset = 0;
  // Set by Close. Wait stops on it and returns 0, unless it finds the event signalled first.
  int closed = 0;
  // The event's own reference plus one per thread inside an operation, so
  // that Close never frees what a woken waiter still touches.
  std::atomic<int> refs{1};
};

CVEvent::~CVEvent() { Close(); }

// The reference is taken under m_guard, the same lock Close uses to detach m_pState, so the state
// cannot be freed between reading the pointer and counting the reference.
CVEvent::State* CVEvent::Acquire() const {
  std::lock_guard<std::mutex> guard(m_guard);
  if (m_pState) m_pState->refs.fetch_add(1);
  return m_pState;
}

// The holder that takes refs from 1 to 0 frees the state; a null s is ignored.
void CVEvent::Release(State* s) {
  if (s && s->refs.fetch_sub(1) == 1) VDelete(s);
}

int CVEvent::Create(int bAutoReset) {
  // Any earlier state is closed first, which wakes its waiters with 0.
  Close();
  State* s = VNew<State>();
  if (!s) return 0;
  s->autoReset = bAutoReset ? 1 : 0;
  std::lock_guard<std::mutex> guard(m_guard);
  m_pState = s;
  return 1;
}

int CVEvent::SetEvent() {
  State* s = Acquire();
  if (!s) return 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->signalled = 1;
  }
  s->cond.notify_all();
  Release(s);
  return 1;
}

int CVEvent::ResetEvent() {
  State* s = Acquire();
  if (!s) return 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->signalled = 0;
  }
  s->cond.notify_all();
  Release(s);
  return 1;
}

int CVEvent::Wait(unsigned int timeoutMs) {
  State* s = Acquire();
  if (!s) return 0;
  Clock& clock = Clock::Current();
  const bool forever = timeoutMs == 0xFFFFFFFFu;
  // The time-out runs on Clock::Current(), so a test clock controls it. For example, timeoutMs 50
  // at Now() 1000 ms gives a deadline of 1050, and the loop leaves once Now() reaches 1050. With
  // no limit, the deadline is never read.
  const Clock::Duration deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
  int result = 0;
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    // The checks are repeated after every wake, so a notify from ResetEvent or a spurious wake
    // leads back to them instead of ending the wait.
    for (;;) {
      // Signalled is checked before closed, so an event that was set and then closed still gives 1
      // to a waiter that sees it.
      if (s->signalled) {
        if (s->autoReset) s->signalled = 0;
        result = 1;
        break;
      }
      if (s->closed) break;
      if (forever) {
        s->cond.wait(lock);
      } else {
        if (clock.Now() >= deadline) break;
        clock.WaitUntil(s->cond, lock, deadline);
      }
    }
  }
  // The reference is dropped only after the mutex is unlocked, because this may be the last
  // reference, which frees the mutex itself.
  Release(s);
  return result;
}

int CVEvent::Close() {
  State* s;
  {
    std::lock_guard<std::mutex> guard(m_guard);
    // Once m_pState is cleared, new Acquire calls get null, while threads already inside keep the
    // state alive through their own references.
    s = m_pState;
    m_pState = nullptr;
  }
  if (!s) return 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->closed = 1;
  }
  s->cond.notify_all();
  Release(s);
  return 1;
}

// ---------------------------------------------------------------- CVThread

namespace {

// Every engine thread, so that a stop can wait for all of them to end. They
// are made joinable; one that ends while nobody waits detaches itself, one
// that ends while a stop waits is joined by it.
struct ThreadEntry {
  pthread_t thread;
  bool finished;
};

struct ThreadRegistry {
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<ThreadEntry> threads;
  int waiters = 0;
};

ThreadRegistry& Registry() {
  static ThreadRegistry* registry = new ThreadRegistry;  // threads may outlive the statics
  return *registry;
}

struct StartRecord {
  void* (*proc)(void*);
  void* arg;
};

void* Trampoline(void* p) {
  // The start record is copied and freed before proc runs, so it is freed even when proc leaves
  // through ExitThread and never returns here.
  StartRecord start = *static_cast<StartRecord*>(p);
  VDelete(static_cast<StartRecord*>(p));
  void* result = start.proc(start.arg);
  ThreadRegistry& r = Registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.threads.begin(); it != r.threads.end(); ++it) {
      if (!pthread_equal(it->thread, pthread_self())) continue;
      // While a JoinEnded call waits, the entry stays and is marked finished so that call joins
      // it. With no waiter, nothing would join the thread, so it removes its entry and detaches
      // itself.
      if (r.waiters > 0) {
        it->finished = true;
      } else {
        r.threads.erase(it);
        pthread_detach(pthread_self());
      }
      break;
    }
  }
  // Wakes JoinEnded callers so they check their condition again.
  r.finished.notify_all();
  return result;
}

// Takes the finished entries out of the list (caller holds the lock).
std::vector<pthread_t> TakeFinished(ThreadRegistry& r) {
  std::vector<pthread_t> done;
  for (auto it = r.threads.begin(); it != r.threads.end();) {
    if (it->finished) {
      done.push_back(it->thread);
      it = r.threads.erase(it);
    } else {
      ++it;
    }
  }
  return done;
}

void JoinAll(const std::vector<pthread_t>& threads) {
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

}  // namespace

CVThread::~CVThread() { CloseHandle(); }

int CVThread::CreateThread(void* (*proc)(void*), void* arg) {
  // A non-null handle means a thread was already started. The compare-exchange below decides
  // between two callers racing here, and the loser frees its record.
  if (!proc || m_pHandle.load()) return 0;
  HandleRecord* rec = VNew<HandleRecord>();
  if (!rec) return 0;
  HandleRecord* expected = nullptr;
  if (!m_pHandle.compare_exchange_strong(expected, rec)) {
    VDelete(rec);
    return 0;
  }
  StartRecord* start = VNew<StartRecord>();
  if (start) *start = StartRecord{proc, arg};
  pthread_attr_init(&rec->attr);
  ThreadRegistry& r = Registry();
  int made = 0;
  {
    // Registered under the lock before the thread can finish and look for itself.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (start && pthread_create(&rec->thread, &rec->attr, Trampoline, start) == 0) {
      r.threads.push_back(ThreadEntry{rec->thread, false});
      made = 1;
    }
  }
  // On failure the handle is cleared only if it still holds this record.
  if (!made) {
    if (start) VDelete(start);
    expected = rec;
    m_pHandle.compare_exchange_strong(expected, nullptr);
    pthread_attr_destroy(&rec->attr);
    VDelete(rec);
    return 0;
  }
  return 1;
}

int CVThread::CloseHandle() {
  // Only the record is freed; the thread keeps running and stays in the registry.
  HandleRecord* rec = m_pHandle.exchange(nullptr);
  if (!rec) return 0;
  pthread_attr_destroy(&rec->attr);
  VDelete(rec);
  return 1;
}

void CVThread::ExitThread() {
  // Leaves the registry first: nobody is to join a thread that left this way.
  ThreadRegistry& r = Registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.threads.begin(); it != r.threads.end(); ++it) {
      if (pthread_equal(it->thread, pthread_self())) {
        r.threads.erase(it);
        break;
      }
    }
  }
  pthread_detach(pthread_self());  // fails harmlessly for a detached thread
  pthread_exit(nullptr);
}

int CVThread::JoinEnded(unsigned int timeoutMs) {
  ThreadRegistry& r = Registry();
  std::vector<pthread_t> done;
  int left;
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    // Counting as a waiter makes threads that end during this wait stay listed as finished, so
    // this call can join them.
    ++r.waiters;
    // An engine thread calling this would wait on its own entry, which cannot become finished
    // while it waits. So it skips the wait and only joins threads that have already finished.
    const bool self = std::any_of(r.threads.begin(), r.threads.end(),
                                  [](const ThreadEntry& e) { return pthread_equal(e.thread, pthread_self()); });
    if (!self) {
      // Real time: a thread held by a stopped test clock is not waited for without end.
      r.finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::all_of(r.threads.begin(), r.threads.end(), [](const ThreadEntry& e) { return e.finished; });
      });
    }
    done = TakeFinished(r);
    --r.waiters;
    left = static_cast<int>(r.threads.size());
  }
  // The threads are joined without holding the registry lock, so other threads can register or
  // finish in the meantime.
  JoinAll(done);
  return left;
}

int CVThread::RunningCount() {
  ThreadRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return static_cast<int>(std::count_if(r.threads.begin(), r.threads.end(),
                                        [](const ThreadEntry& e) { return !e.finished; }));
}

int CVThread::SetThreadName(const char* /*name*/) { return -1; }

// ------------------------------------------------------------ CVThreadGate

namespace {
// True while tick `now` is at or before `until` (wrapping 32-bit ticks).
bool AtOrBefore(uint32_t now, uint32_t until) { return static_cast<int32_t>(until - now) >= 0; }
}  // namespace

int CVThreadGate::Create(unsigned int id) {
  m_lock.Create(u"gate_lock");
  CVMutexLock lock(m_lock);
  m_id = id;
  m_state = kRunning;
  m_keepAwakeTick = 0;
  // The event is reset only in Wait, when the gate goes to sleep. It starts set, so a Wait on a
  // gate that was not armed passes at once.
  return m_event.Create(0) && m_event.SetEvent() ? 1 : 0;
}

int CVThreadGate::Signal(unsigned int keepAwakeUntil) {
  CVMutexLock lock(m_lock);
  m_keepAwakeTick = keepAwakeUntil;
  switch (m_state) {
    case kRunning:
    case kAboutToSleep:
      // The coming Wait sees a state other than kAboutToSleep and does not reset the event, so it
      // returns without sleeping. This is how a signal between Arm and Wait is kept.
      m_state = kWakePending;
      return 0;
    case kAsleep: {
      const int r = m_event.SetEvent();
      if (r) m_state = kRunning;
      return r;
    }
    default:
      return 0;
  }
}

int CVThreadGate::SetRunning(unsigned int keepAwakeUntil) {
  CVMutexLock lock(m_lock);
  m_keepAwakeTick = keepAwakeUntil;
  m_state = kRunning;
  return 1;
}

int CVThreadGate::Arm() {
  CVMutexLock lock(m_lock);
  if (m_state != kRunning) return 0;
  m_state = kAboutToSleep;
  return 1;
}

int CVThreadGate::Wait() {
  int result = 0;
  {
    CVMutexLock lock(m_lock);
    // While the keep-awake tick has not passed, the gate stays running and Wait returns without
    // touching the event.
    if (m_keepAwakeTick != 0 && AtOrBefore(GetTickCount(), m_keepAwakeTick)) {
      m_state = kRunning;
      return 0;
    }
    m_keepAwakeTick = 0;
    if (m_state == kAboutToSleep && m_event.ResetEvent()) {
      m_state = kAsleep;
      result = 1;
    }
  }
  // The wait happens outside the gate lock so that Signal can take the lock and set the event. If
  // the event is still set, the wait returns at once.
  m_event.Wait(0xFFFFFFFFu);
  CVMutexLock lock(m_lock);
  if (m_state != kClosed) m_state = kRunning;
  return result;
}

int CVThreadGate::IsIdle() {
  CVMutexLock lock(m_lock);
  // A keep-awake tick still ahead makes the gate count as busy. Once the tick is reached it is
  // cleared.
  if (m_keepAwakeTick != 0 && static_cast<int32_t>(m_keepAwakeTick - GetTickCount()) > 0) return 0;
  m_keepAwakeTick = 0;
  return (m_state == kRunning || m_state == kWakePending) ? 0 : 1;
}

int CVThreadGate::Close() {
  CVMutexLock lock(m_lock);
  if (m_state == kClosed) return 0;
  m_event.Close();
  m_state = kClosed;
  return 1;
}

unsigned int CVThreadGate::GetState() {
  CVMutexLock lock(m_lock);
  return m_state;
}

// ------------------------------------------------------- CVThreadGateTable

namespace {
constexpr unsigned int kGateIds[8] = {200, 201, 202, 300, 301, 302, 100, 101};

bool InGroup(int group, unsigned int gate) {
  switch (group) {
    case 0: return gate != 301 && gate != 302;
    case 1: return gate == 200 || gate == 201 || gate == 300 || gate == 100 || gate == 101;
    case 10: return gate == 100 || gate == 101;
    case 20: return gate == 200 || gate == 201 || gate == 202;
    case 30: return gate == 300 || gate == 301 || gate == 302;
    default: return false;
  }
}
bool IsGroup(int id) { return id == 0 || id == 1 || id == 10 || id == 20 || id == 30; }
}  // namespace

CVThreadGateTable::CVThreadGateTable() {
  // The gates are created in kGateIds order. Then 301 and 302 are armed, so their first Wait
  // sleeps until they are signalled.
  for (int i = 0; i < kGateCount; ++i) m_gates[i].Create(kGateIds[i]);
  GetGate(301)->Arm();
  GetGate(302)->Arm();
}

CVThreadGateTable* CVThreadGateTable::GetInstance() {
  static CVThreadGateTable* table = new CVThreadGateTable;  // never destroyed
  return table;
}

CVThreadGate* CVThreadGateTable::GetGate(int id) {
  for (auto& g : m_gates)
    if (static_cast<int>(g.GetId()) == id) return &g;
  return nullptr;
}

template <class Fn>
int CVThreadGateTable::ForEach(int id, Fn fn) {
  // A single gate id is looked up first. No gate id equals a group id, so a group id always
  // reaches the loop.
  if (CVThreadGate* g = GetGate(id)) return fn(*g, true);
  if (!IsGroup(id)) return 0;
  int sum = 0;
  for (auto& g : m_gates)
    if (InGroup(id, g.GetId())) sum += fn(g, false);
  return sum;
}

int CVThreadGateTable::Signal(int id, unsigned int keepAwakeUntil) {
  return ForEach(id, [&](CVThreadGate& g, bool single) {
    // Example: Signal(301, t) passes t, but Signal(30, t) signals 300, 301 and 302 each with 0,
    // which clears any tick they stored.
    const bool passTick = single && (id == 301 || id == 302);
    return g.Signal(passTick ? keepAwakeUntil : 0);
  });
}

int CVThreadGateTable::Arm(int id) {
  return ForEach(id, [](CVThreadGate& g, bool) { return g.Arm(); });
}

int CVThreadGateTable::Wait(int id) {
  return ForEach(id, [](CVThreadGate& g, bool) { return g.Wait(); });
}

}  // namespace _zerva_vi
