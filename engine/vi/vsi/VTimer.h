#pragma once
// Timed callbacks on one worker thread, "Zidor-Timer", which exists only while
// a timer is set. A timer without a callback arrives on the main loop as engine
// message 17 with its id as code. Passes run every 100 ms of Clock::Current().
namespace _zerva_vi {

class CVTimer {
 public:
  using Callback = void (*)(unsigned int id, void* arg);

  static constexpr int kSlots = 50;
  static constexpr unsigned int kTimerMessage = 17;

  static void Init();
  // Sets or restarts timer id: first firing after firstDelayMs, then every
  // intervalMs (0: once), count times (0: without end). 0, -1 for id 0, -2
  // when all slots are taken. Callbacks run on the timer thread with the
  // table locked: they may set or kill timers but must not block.
  static int SetTimer(unsigned int id, Callback callback, void* arg, int firstDelayMs, int intervalMs,
                      unsigned int count);
  // 1 when the timer was there. A callback never runs after this returns
  // (unless it is the one that kills).
  static int KillTimer(unsigned int id);
  // Kills every timer; the thread ends on its own (CVThread::JoinEnded waits
  // for it). A timer set later starts it again.
  static void Stop();
  // Whether the timer thread is running.
  static int IsRunning();
};

}  // namespace _zerva_vi
