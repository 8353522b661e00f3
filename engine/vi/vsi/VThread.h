#pragma once
// Events, threads and the wake-up gates on which the engine's worker threads
// sleep when they have nothing to do.
//
// Gate hand-shake: a worker takes its queue's lock and, finding the queue
// empty, arms its gate before releasing the lock, then waits on the gate. A
// producer adds work under the same lock and signals the gate. A signal that
// comes between arming and waiting leaves the gate "wake pending", so the
// wait returns at once and nothing is lost.
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "engine/vi/vsi/VMutex.h"

namespace _zerva_vi {

class CVEvent {
 public:
  CVEvent() = default;
  virtual ~CVEvent();
  CVEvent(const CVEvent&) = delete;
  CVEvent& operator=(const CVEvent&) = delete;

  // Closes an existing state first; the new event starts clear. 1 or 0.
  int Create(int bAutoReset);
  // Sets the event and wakes every waiter. 1, or 0 without state.
  int SetEvent();
  int ResetEvent();
  // Waits until set: 0xFFFFFFFF without limit, else up to timeoutMs on
  // Clock::Current(). An auto-reset event is cleared by the waiter that sees
  // it set. 1 set, 0 time-out, closed, or no state.
  int Wait(unsigned int timeoutMs);
  // Wakes the waiters (they return 0) and drops the state; it is freed when
  // the last woken waiter has left it. 1, or 0 without state.
  int Close();

 private:
  struct State;
  State* Acquire() const;
  static void Release(State* s);

  mutable std::mutex m_guard;  // guards m_pState against Close on another thread
  State* m_pState = nullptr;
};

class CVThread {
 public:
  struct HandleRecord {
    pthread_t thread;
    pthread_attr_t attr;
  };

  CVThread() = default;
  virtual ~CVThread();
  CVThread(const CVThread&) = delete;
  CVThread& operator=(const CVThread&) = delete;

  // Starts proc(arg) on a new engine thread. 0 when this object already
  // holds a handle (threads are started once this way) or the platform refuses.
  int CreateThread(void* (*proc)(void*), void* arg);
  // Non-null from CreateThread until CloseHandle. A thread that clears its
  // own handle on the way out lets its owner poll for its end.
  HandleRecord* GetHandle() const { return m_pHandle.load(); }
  int CloseHandle();

  static void ExitThread();
  // Waits up to timeoutMs for every engine thread to end (none when called
  // from one) and joins those that ended; the number still running.
  static int JoinEnded(unsigned int timeoutMs);
  // Engine threads that have not ended yet.
  static int RunningCount();
  // Names are not passed to the platform; returns -1.
  static int SetThreadName(const char* name);

 private:
  std::atomic<HandleRecord*> m_pHandle{nullptr};
};

class CVThreadGate {
 public:
  enum State : unsigned int {
    kNotCreated = 0,
    kRunning = 1,
    kAsleep = 2,
    kAboutToSleep = 3,
    kWakePending = 4,
    kClosed = 5,
  };

  CVThreadGate() = default;
  virtual ~CVThreadGate() = default;

  // State running, event set (a wait passes). 1 when the event is ready.
  int Create(unsigned int id);
  // Stores the keep-awake tick; running or about to sleep -> wake pending (0);
  // asleep -> wakes the thread (1).
  int Signal(unsigned int keepAwakeUntil);
  int SetRunning(unsigned int keepAwakeUntil);
  // Running -> about to sleep (1); any other state is kept (0).
  int Arm();
  // Sleeps only when armed and not signalled since; 1 when it slept.
  // Returns 0 at once while the keep-awake tick has not passed.
  int Wait();
  int IsIdle();
  int Close();

  unsigned int GetId() const { return m_id; }
  unsigned int GetState();

 private:
  CVEvent m_event;
  unsigned int m_id = 0;
  unsigned int m_state = kNotCreated;
  CVMutex m_lock;
  unsigned int m_keepAwakeTick = 0;
};

// The eight process-wide gates: 200 DNS, 201 sockets, 202, 300 map data, 301,
// 302 (created armed), 100 timer, 101. Group ids: 0 = 200 201 202 300 100 101;
// 1 = 200 201 300 100 101 (background); 10 = 100 101; 20 = 200 201 202;
// 30 = 300 301 302. Other ids do nothing and give 0.
class CVThreadGateTable {
 public:
  static CVThreadGateTable* GetInstance();

  // The keep-awake tick reaches only single-id signals of 301 and 302.
  int Signal(int id, unsigned int keepAwakeUntil);
  int Arm(int id);
  int Wait(int id);
  // The gate of a single id, or null.
  CVThreadGate* GetGate(int id);

 private:
  CVThreadGateTable();
  template <class Fn>
  int ForEach(int id, Fn fn);

  static constexpr int kGateCount = 8;
  CVThreadGate m_gates[kGateCount];
};

}  // namespace _zerva_vi
