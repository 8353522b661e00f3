#pragma once
// Non-blocking IPv4 TCP sockets driven by one thread. Other code queues
// commands (open, connect, close) on a CVSocket; the socket thread of the
// process-wide CVSocketMan carries them out, polls every descriptor without
// waiting, and reports state changes to the socket's owner by a callback.
#include <atomic>
#include <cstdint>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VMutex.h"
#include "engine/vi/vsi/VThread.h"

namespace _zerva_vi {

class CVSocketMan;

typedef void (*SocketEventProc)(void* owner);

class CVSocket {
 public:
  enum State {
    kIdle = 0,
    kConnecting = 4,
    kConnected = 5,
    kReadable = 6,
    kWaitData = 7,
    kSendReady = 8,
    kSending = 9,
    kConnectError = 10,
    kConnectTimeOut = 11,
    kRecvError = 12,
    kRecvTimeOut = 13,
    kSendTimeOut = 15,
    kDnsError = 16,
    kDnsTimeOut = 17,
    kKeepAlive = 18,  // idle connection kept for reuse (a ranged download's chunk connections)
    kResolving = 19,
  };
  enum Command { kCmdClose = 1, kCmdOpen = 2, kCmdConnect = 3 };

  CVSocket();
  virtual ~CVSocket();
  CVSocket(const CVSocket&) = delete;
  CVSocket& operator=(const CVSocket&) = delete;

  // Reports are ignored until the thread has carried the close out.
  void Close();
  int Open(int type, void* owner, SocketEventProc callback);
  int Connect(const CVString& host, unsigned short port);
  unsigned int SetTimeOut(unsigned int ms);
  unsigned int GetTimeOut();
  // -1 without a descriptor or while waiting; -2 when nothing is readable
  // yet; otherwise the result of one recv.
  int Recv(char* buf, int len);
  // -1 without a descriptor or while a send is in flight; else send's result.
  int Send(const char* buf, int len);
  int GetState();
  void SetState(int state);
  int IsClosing();
  void* GetOwner();

 private:
  friend class CVSocketMan;

  SocketEventProc m_pfnCallback = nullptr;
  CVArray<int, int> m_commands;
  char m_host[128] = {};
  int m_nPort = 0;
  int m_bClosing = 0;
  int m_fd = -1;
  CVMutex m_lock;
  int m_nState = kIdle;
  int m_bDrained = 1;  // the last Recv found the socket empty (or left it so)
  void* m_pOwner = nullptr;
  int m_bInUse = 0;
  unsigned int m_nTimeOut = 10000;
  unsigned int m_nTick = 0;
  CVSocketMan* m_pManager = nullptr;
};

// A procedure the socket thread calls once per pass (a socket task).
struct tagHttpTaskProc {
  void* arg;
  void (*proc)(void* arg);
};

class CVSocketMan {
 public:
  // The process-wide manager, made on first use.
  static CVSocketMan* GetInstance();
  // The manager if one exists.
  static CVSocketMan* Peek();
  // Stops the thread and destroys the manager (on the socket thread itself
  // the thread does it on its way out).
  static void DestroyInstance();
  // The manager, made when there is none, held for a socket task until
  // Unpin: a held manager is never destroyed. Holding and the decision to
  // destroy are taken under one lock, so that a task registering on one
  // thread never meets a manager freed by the last task leaving on another.
  // A manager made while the service runs starts its thread.
  static CVSocketMan* Pin();
  // Lets go of a held manager; the last holder takes it (and its thread) away.
  static void Unpin(CVSocketMan* man);
  // Starts the thread of the shared manager, and of every one made later.
  static int StartShared();
  // Undoes StartShared: the shared manager's thread is stopped and, unless
  // the caller is that thread, waited for; managers made later get none.
  static void StopShared();
  // 1 when the caller runs on the socket thread of the live manager.
  static int IsSocketThread();
  // Waits of any socket thread in this process that ran out their whole
  // time while a socket waited for an answer's bytes: the answer was late,
  // or its bytes were there and the thread did not see them.
  static unsigned long ReadWaitsTimedOut();

  int SetCapacity(int n);
  int AddSocket(CVSocket* sock);
  // A free socket (for host) with its in-use flag set. 0 and null when the
  // table is full.
  int GetSocket(CVSocket** out, const CVString& host);
  // Queues a close and frees the socket for the next GetSocket; the socket
  // reports nothing more to its former owner. 0 when it is not in the table.
  int ReleaseSocket(CVSocket** sock);
  int GetSocketCount();
  int GetCapacity();

  void AddTaskProc(void* arg, void (*proc)(void*));
  void RemoveTaskProc(void* arg);
  int GetTaskCount();
  int GetNetworkState() { return 2; }

  // Ends the thread's current wait at once (new work was handed over).
  void Wake();
  // A kept connection just taken for a new exchange: on the socket thread its
  // queued commands are carried out at once and, while the connection is
  // still quiet, it is reported connected, so that the request goes out
  // without waiting for the next pass. 0 when it is left to the pass.
  int ReuseKeptNow(CVSocket* s);
  // The thread passes again within ms, even asleep with nothing to watch.
  void WakeAfter(unsigned int ms);

  // 1 when the thread runs or was started.
  int Start();
  void Stop();
  int IsRunning();

 private:
  CVSocketMan();
  virtual ~CVSocketMan();
  static void* ThreadProc(void* arg);
  void Run();
  enum PassResult { kLeave, kIdle, kQuiet, kBusy, kTimed };
  // Ms until the pass asked for by WakeAfter; 0 when it is due (and no
  // longer asked for), -1 when none is.
  int TimedWakeLeft();
  // Steps 3 to 9 of one pass over the table.
  PassResult Pass(bool* usedDns);
  void RunTasks();
  void DoCommands(CVSocket* s, bool* usedDns);
  void DoConnect(CVSocket* s, bool* usedDns);
  // Sleeps up to ms; on the system clock the sleep ends early when a socket
  // the thread waits on becomes ready or Wake() is called.
  void WaitReady(uint32_t ms);
  static void Notify(CVSocket* s);
  // Stops the thread and frees the manager (nothing may hold it any more).
  static void Retire(CVSocketMan* man);
  static void CloseFd(CVSocket* s);

  CVSocket** m_pSockets = nullptr;
  int m_nCount = 0;
  int m_nCapacity = 0;
  CVString m_strGateway;  // always empty
  CVMutex m_listLock;     // table, stop flag
  CVThread m_thread;
  int m_bStop = 0;
  int m_bRunning = 0;
  int m_bDeleteOnExit = 0;
  CVArray<tagHttpTaskProc, const tagHttpTaskProc&> m_tasks;
  CVMutex m_taskLock;
  std::atomic<unsigned long> m_threadId{0};
  int m_wakeFd = -1;  // eventfd written by Wake()
  std::atomic<bool> m_bPassAgain{false};  // Wake() called on the thread itself
  std::atomic<unsigned int> m_nWakeAt{0};  // tick of a pass asked for by WakeAfter; 0 none
  int m_nPins = 0;    // holders (socket tasks); guarded by the process-wide instance lock
};

}  // namespace _zerva_vi
