#include "engine/vi/vsi/VSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VDns.h"
#include "platform/foundation/Clock.h"

namespace _zerva_vi {

namespace {

const int kSocketGate = 201;
const int kReadsPerPass = 16;

// Guards the shared instance and every manager's holder count; no other
// lock is taken under it.
std::mutex g_instanceMutex;
CVSocketMan* g_instance = nullptr;
bool g_startShared = false;  // the service runs: managers start their thread
std::atomic<unsigned long> g_readWaitsTimedOut{0};

unsigned long SelfId() { return static_cast<unsigned long>(pthread_self()); }

// Read without a lock: the pool asks from inside events, which the socket
// thread delivers with its task and list locks held.
thread_local bool t_socketThread = false;

}  // namespace

// ---------------------------------------------------------------- CVSocket

CVSocket::CVSocket() { m_lock.Create(u"socket"); }

CVSocket::~CVSocket() {
  if (m_fd >= 0) {
    Close();
    ::close(m_fd);
    m_fd = -1;
  }
}

void CVSocket::Close() {
  CVMutexLock guard(m_lock);
  m_bClosing = 1;
  m_commands.RemoveAll();
  m_commands.Add(kCmdClose);
}

int CVSocket::Open(int /*type*/, void* owner, SocketEventProc callback) {
  CVMutexLock guard(m_lock);
  m_pfnCallback = callback;
  m_pOwner = owner;
  if (m_nState != kKeepAlive) m_nState = kIdle;
  m_commands.Add(kCmdOpen);
  return 1;
}

int CVSocket::Connect(const CVString& host, unsigned short port) {
  char mb[sizeof m_host] = {};
  if (host.GetData()) {
    // Longer names are cut to 127 bytes.
    CVCMMap::WideCharToMultiByte(0, host.GetData(), -1, mb, static_cast<int>(sizeof mb) - 1);
  }
  CVMutexLock guard(m_lock);
  if (!(m_nState == kKeepAlive && std::strcmp(mb, m_host) == 0 && m_nPort == port)) {
    m_nState = kIdle;
    std::memcpy(m_host, mb, sizeof m_host);
    m_nPort = port;
  }
  m_commands.Add(kCmdConnect);
  return 0;
}

unsigned int CVSocket::SetTimeOut(unsigned int ms) {
  CVMutexLock guard(m_lock);
  unsigned int old = m_nTimeOut;
  m_nTimeOut = ms;
  return old;
}

unsigned int CVSocket::GetTimeOut() {
  CVMutexLock guard(m_lock);
  return m_nTimeOut;
}

int CVSocket::Recv(char* buf, int len) {
  CVMutexLock guard(m_lock);
  if (m_fd < 0 || m_nState == kWaitData) return -1;
  if (m_nState != kReadable) {
    m_nState = kWaitData;
    return -2;
  }
  const int n = static_cast<int>(::recv(m_fd, buf, static_cast<size_t>(len > 0 ? len : 0), 0));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // Readiness already used up: nothing yet, not an error.
    m_nState = kWaitData;
    m_bDrained = 1;
    return -2;
  }
  m_nState = n < 1 ? kRecvError : kWaitData;
  // A read that did not fill the buffer emptied the socket for now.
  m_bDrained = n < len ? 1 : 0;
  if (n > 0 && m_bDrained) {
    // What came is acknowledged now, not after the delayed-ACK timer: a
    // server that writes an answer's head and body apart without
    // TCP_NODELAY holds the body back until its head is acknowledged, and
    // between requests the kernel would delay that ACK for tens of ms.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  m_nTick = GetTickCount();
  return n;
}

int CVSocket::Send(const char* buf, int len) {
  CVMutexLock guard(m_lock);
  if (m_fd < 0 || m_nState == kSending) return -1;
  m_nTick = GetTickCount();
  m_nState = kSending;
  return static_cast<int>(::send(m_fd, buf, static_cast<size_t>(len > 0 ? len : 0), MSG_NOSIGNAL));
}

int CVSocket::GetState() {
  CVMutexLock guard(m_lock);
  return m_nState;
}

void CVSocket::SetState(int state) {
  CVMutexLock guard(m_lock);
  m_nState = state;
}

int CVSocket::IsClosing() {
  CVMutexLock guard(m_lock);
  return m_bClosing;
}

void* CVSocket::GetOwner() {
  CVMutexLock guard(m_lock);
  return m_pOwner;
}

// ---------------------------------------------------------------- manager

CVSocketMan::CVSocketMan() {
  m_listLock.Create(u"socket_list");
  m_taskLock.Create(u"socket_tasks");
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CVSocketMan::~CVSocketMan() {
  for (int i = 0; i < m_nCount; ++i) delete m_pSockets[i];
  delete[] m_pSockets;
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CVSocketMan::Wake() {
  // The thread itself has not gone to wait yet: a flag spares the descriptor.
  if (m_threadId.load() == SelfId()) {
    m_bPassAgain = true;
    return;
  }
  if (m_wakeFd < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
  (void)ignored;
}

void CVSocketMan::WakeAfter(unsigned int ms) {
  const unsigned int at = (GetTickCount() + ms) | 1u;
  unsigned int cur = m_nWakeAt.load();
  // The earliest asked for wins.
  while ((cur == 0 || static_cast<int>(at - cur) < 0) && !m_nWakeAt.compare_exchange_weak(cur, at)) {
  }
  CVThreadGateTable::GetInstance()->Signal(kSocketGate, 0);
  Wake();
}

int CVSocketMan::TimedWakeLeft() {
  unsigned int at = m_nWakeAt.load();
  if (at == 0) return -1;
  const int left = static_cast<int>(at - GetTickCount());
  if (left > 0) return left;
  m_nWakeAt.compare_exchange_strong(at, 0);
  return 0;
}

void CVSocketMan::WaitReady(uint32_t ms) {
  if (m_wakeFd < 0) {
    Clock::Current().SleepMs(ms);
    return;
  }
  // A test clock moves only by sleeps: there the thread first gives the peer
  // up to a real millisecond, so that a test clock racing ahead does not
  // time out answers that are merely on their way.
  const bool systemClock = &Clock::Current() == &SystemClock::Instance();
  const int realWait = systemClock ? static_cast<int>(ms) : static_cast<int>(std::min<uint32_t>(ms, 1));
  std::vector<pollfd> fds;
  fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
  bool reading = false;  // a socket waits for bytes of an answer
  {
    CVMutexLock guard(m_listLock);
    for (int i = 0; i < m_nCount; ++i) {
      CVSocket* s = m_pSockets[i];
      CVMutexLock sl(s->m_lock);
      // Queued commands are work for the next pass, except the connect a
      // socket re-queues while its host is being resolved: that one waits.
      if (!s->m_commands.IsEmpty() && s->m_nState != CVSocket::kResolving) {
        fds[0].revents = POLLIN;
        continue;
      }
      if (s->m_fd < 0) continue;
      short events = 0;
      switch (s->m_nState) {
        case CVSocket::kWaitData: events = POLLIN; break;
        case CVSocket::kConnecting: events = POLLIN | POLLOUT; break;
        case CVSocket::kSending: events = POLLOUT; break;
        default: break;
      }
      if (events) fds.push_back(pollfd{s->m_fd, events, 0});
      reading = reading || events == POLLIN;
    }
  }
  const bool again = m_bPassAgain.exchange(false);
  int pr = -1;
  if (fds[0].revents == 0 && !again && (pr = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), realWait)) > 0 &&
      (fds[0].revents & POLLIN)) {
    uint64_t drained;
    while (::read(m_wakeFd, &drained, sizeof drained) > 0) {
    }
  }
  if (pr == 0 && reading && systemClock) g_readWaitsTimedOut.fetch_add(1, std::memory_order_relaxed);
  if (!systemClock) Clock::Current().SleepMs(ms);
}

int CVSocketMan::ReuseKeptNow(CVSocket* s) {
  if (!s || m_threadId.load() != SelfId()) return 0;
  CVMutexLock guard(m_listLock);
  CVMutexLock sl(s->m_lock);
  if (m_bStop || s->m_nState != CVSocket::kKeepAlive || s->m_fd < 0) return 0;
  // A closing peer or stray bytes on the idle connection are the pass's to judge.
  pollfd p = {s->m_fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 0) return 0;
  bool usedDns = false;
  DoCommands(s, &usedDns);
  // The connection is up: no wait for it to show writable.
  if (s->m_nState == CVSocket::kConnecting && s->m_fd >= 0 && s->m_commands.IsEmpty()) {
    s->m_nState = CVSocket::kConnected;
    Notify(s);
  }
  return 1;
}

CVSocketMan* CVSocketMan::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = new CVSocketMan();
  return g_instance;
}

CVSocketMan* CVSocketMan::Peek() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  return g_instance;
}

int CVSocketMan::IsSocketThread() { return t_socketThread ? 1 : 0; }

unsigned long CVSocketMan::ReadWaitsTimedOut() { return g_readWaitsTimedOut.load(std::memory_order_relaxed); }

CVSocketMan* CVSocketMan::Pin() {
  CVSocketMan* man;
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) g_instance = new CVSocketMan();
    start = g_startShared;  // a manager made by GetInstance alone has no thread yet
    man = g_instance;
    ++man->m_nPins;
  }
  if (start) man->Start();
  return man;
}

void CVSocketMan::Unpin(CVSocketMan* man) {
  if (!man) return;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (--man->m_nPins > 0) return;
    if (man != g_instance) return;  // not the shared one: nothing decides for it here
    g_instance = nullptr;
  }
  Retire(man);
}

int CVSocketMan::StartShared() {
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_startShared = true;
  }
  CVSocketMan* man = Pin();
  const int r = man->Start();
  Unpin(man);
  return r;
}

void CVSocketMan::StopShared() {
  CVSocketMan* man;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_startShared = false;
    man = g_instance;
    if (!man) return;
    ++man->m_nPins;  // not freed while waited for
  }
  man->m_listLock.Lock();
  man->m_bStop = 1;
  const bool wait = man->m_bRunning && man->m_threadId.load() != SelfId();
  man->m_listLock.Unlock();
  // Up to 5 s of real time: a thread held by a stopped test clock is left to
  // see the flag when it moves on.
  for (int waited = 0; wait && waited < 5000; ++waited) {
    CVThreadGateTable::GetInstance()->Signal(kSocketGate, 0);
    man->Wake();
    {
      CVMutexLock guard(man->m_listLock);
      if (!man->m_bRunning) break;
    }
    usleep(1000);
  }
  Unpin(man);
}

void CVSocketMan::DestroyInstance() {
  CVSocketMan* man;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    man = g_instance;
    if (!man || man->m_nPins > 0) return;  // still held: its last holder retires it
    g_instance = nullptr;
  }
  Retire(man);
}

void CVSocketMan::Retire(CVSocketMan* man) {
  man->m_listLock.Lock();
  man->m_bStop = 1;
  const bool running = man->m_bRunning != 0;
  const bool onThread = running && man->m_threadId.load() == SelfId();
  if (onThread) man->m_bDeleteOnExit = 1;
  man->m_listLock.Unlock();
  if (onThread) return;  // the thread frees the manager on its way out
  if (running) {
    // Wake a sleeping thread and wait for it to leave before freeing what
    // it walks over. A thread that does not leave in time (held by a
    // stopped test clock) frees the manager itself when it does.
    for (int waited = 0;; ++waited) {
      CVThreadGateTable::GetInstance()->Signal(kSocketGate, 0);
      man->Wake();
      CVMutexLock guard(man->m_listLock);
      if (!man->m_bRunning) break;
      if (waited >= 5000) {
        man->m_bDeleteOnExit = 1;
        return;
      }
      man->m_listLock.Unlock();
      usleep(1000);
      man->m_listLock.Lock();
    }
  }
  delete man;
}

int CVSocketMan::SetCapacity(int n) {
  if (n < 1) return 0;
  CVMutexLock guard(m_listLock);
  if (m_nCount > 0) return n == m_nCapacity ? 1 : 0;  // sockets in use keep their table
  delete[] m_pSockets;
  m_pSockets = new CVSocket*[static_cast<size_t>(n)]();
  m_nCapacity = n;
  m_nCount = 0;
  return 1;
}

int CVSocketMan::AddSocket(CVSocket* sock) {
  CVMutexLock guard(m_listLock);
  if (!sock || m_nCount >= m_nCapacity) return 0;
  m_pSockets[m_nCount++] = sock;
  sock->m_pManager = this;
  return 1;
}

int CVSocketMan::GetSocket(CVSocket** out, const CVString& host) {
  if (!out) return 0;
  *out = nullptr;
  CVMutexLock guard(m_listLock);
  char mb[128] = {};
  if (host.GetData()) CVCMMap::WideCharToMultiByte(0, host.GetData(), -1, mb, static_cast<int>(sizeof mb) - 1);
  CVSocket* found = nullptr;
  for (int i = 0; i < m_nCount && !found; ++i) {
    CVSocket* s = m_pSockets[i];
    CVMutexLock sl(s->m_lock);
    if (!s->m_bInUse && s->m_nState == CVSocket::kKeepAlive && std::strcmp(s->m_host, mb) == 0) found = s;
  }
  for (int i = 0; i < m_nCount && !found; ++i) {
    CVSocket* s = m_pSockets[i];
    CVMutexLock sl(s->m_lock);
    if (!s->m_bInUse && s->m_nState != CVSocket::kKeepAlive) found = s;
  }
  if (!found) {
    // A full table hands out nothing: a socket outside it would never be served.
    if (m_nCount >= m_nCapacity) return 0;
    found = new CVSocket();
    AddSocket(found);
  }
  CVMutexLock sl(found->m_lock);
  found->m_bInUse = 1;
  *out = found;
  return 1;
}

int CVSocketMan::ReleaseSocket(CVSocket** sock) {
  if (!sock || !*sock) return 0;
  CVMutexLock guard(m_listLock);
  CVSocket* s = *sock;
  bool known = false;
  for (int i = 0; i < m_nCount && !known; ++i) known = m_pSockets[i] == s;
  if (!known) return 0;
  s->Close();
  CVMutexLock sl(s->m_lock);
  // No late report may reach an owner that let the socket go.
  s->m_pfnCallback = nullptr;
  s->m_pOwner = nullptr;
  s->m_bInUse = 0;
  return 1;
}

int CVSocketMan::GetSocketCount() {
  CVMutexLock guard(m_listLock);
  return m_nCount;
}

int CVSocketMan::GetCapacity() {
  CVMutexLock guard(m_listLock);
  return m_nCapacity;
}

void CVSocketMan::AddTaskProc(void* arg, void (*proc)(void*)) {
  CVMutexLock guard(m_taskLock);
  tagHttpTaskProc t = {arg, proc};
  m_tasks.Add(t);
}

void CVSocketMan::RemoveTaskProc(void* arg) {
  CVMutexLock guard(m_taskLock);
  for (int i = 0; i < m_tasks.GetSize(); ++i) {
    if (m_tasks[i].arg == arg) {
      m_tasks.RemoveAt(i);
      return;
    }
  }
}

int CVSocketMan::GetTaskCount() {
  CVMutexLock guard(m_taskLock);
  return m_tasks.GetSize();
}

int CVSocketMan::Start() {
  CVMutexLock guard(m_listLock);
  if (m_bRunning) {
    m_bStop = 0;
    return 1;
  }
  m_bStop = 0;
  m_bRunning = 1;
  if (!m_thread.CreateThread(&CVSocketMan::ThreadProc, this)) {
    m_bRunning = 0;
    return 0;
  }
  return 1;
}

void CVSocketMan::Stop() {
  {
    CVMutexLock guard(m_listLock);
    m_bStop = 1;
  }
  CVThreadGateTable::GetInstance()->Signal(kSocketGate, 0);
  Wake();
  Clock::Current().SleepMs(100);
}

int CVSocketMan::IsRunning() {
  CVMutexLock guard(m_listLock);
  return m_bRunning;
}

void* CVSocketMan::ThreadProc(void* arg) {
  static_cast<CVSocketMan*>(arg)->Run();
  return nullptr;
}

void CVSocketMan::Notify(CVSocket* s) {
  if (s->m_pfnCallback) s->m_pfnCallback(s->m_pOwner);
}

void CVSocketMan::CloseFd(CVSocket* s) {
  if (s->m_fd >= 0) ::close(s->m_fd);
  s->m_fd = -1;
}

void CVSocketMan::RunTasks() {
  CVMutexLock guard(m_taskLock);
  // A procedure may remove tasks (a client destroyed from an event); walk a
  // copy and skip entries that left meanwhile.
  CVArray<tagHttpTaskProc, const tagHttpTaskProc&> snapshot(m_tasks);
  for (int i = 0; i < snapshot.GetSize(); ++i) {
    bool present = false;
    for (int j = 0; j < m_tasks.GetSize() && !present; ++j)
      present = m_tasks[j].arg == snapshot[i].arg && m_tasks[j].proc == snapshot[i].proc;
    if (present) snapshot[i].proc(snapshot[i].arg);
  }
}

void CVSocketMan::Run() {
  m_threadId = SelfId();
  t_socketThread = true;
  CVThreadGateTable* gates = CVThreadGateTable::GetInstance();
  bool usedDns = false;
  gates->Wait(kSocketGate);
  for (;;) {
    {
      CVMutexLock guard(m_listLock);
      if (m_bStop) break;
    }
    RunTasks();
    const PassResult r = Pass(&usedDns);
    if (r == kLeave) break;
    if (r == kIdle) continue;  // slept on the gate already
    uint32_t wait = r == kQuiet ? 100 : 10;
    const int left = TimedWakeLeft();
    if (left >= 0) wait = std::min<uint32_t>(wait, static_cast<uint32_t>(left));
    WaitReady(wait);
    gates->Wait(kSocketGate);
  }
  if (usedDns) CVDNSParser::GetInstance()->Stop();
  m_listLock.Lock();
  m_bRunning = 0;
  m_threadId = 0;
  t_socketThread = false;
  m_thread.CloseHandle();
  const bool del = m_bDeleteOnExit != 0;
  m_listLock.Unlock();
  if (del) delete this;
}

void CVSocketMan::DoConnect(CVSocket* s, bool* usedDns) {
  if (s->m_fd < 0) {
    s->m_nState = CVSocket::kConnectError;
    Notify(s);
    return;
  }
  if (s->m_nState == CVSocket::kKeepAlive) {
    s->m_nState = CVSocket::kConnecting;
    s->m_nTick = GetTickCount();
    return;
  }
  unsigned int address = 0;
  int cachedPort = 0;
  CVString host(s->m_host);
  if (CVDNSCache::GetInstance()->Lookup(host, &address, &cachedPort)) {
    s->m_nState = CVSocket::kConnecting;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address;
    // The cache keeps the first asker's port; every socket uses its own.
    addr.sin_port = htons(static_cast<uint16_t>(s->m_nPort));
    s->m_nTick = GetTickCount();
    if (::connect(s->m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      s->m_nState = CVSocket::kConnectError;
      Notify(s);
    }
    return;
  }
  CVDNSParser* parser = CVDNSParser::GetInstance();
  *usedDns = true;
  if (!parser) {
    s->m_nState = CVSocket::kDnsError;
    Notify(s);
    return;
  }
  if (s->m_nState != CVSocket::kResolving) {
    s->m_nState = CVSocket::kResolving;
    s->m_nTick = GetTickCount();
  }
  if (TickDiff(GetTickCount(), s->m_nTick) < s->m_nTimeOut / 2) {
    tag_DomainParam item;
    std::memset(&item, 0, sizeof item);
    std::memcpy(item.host, s->m_host, sizeof item.host);
    item.port = htons(static_cast<uint16_t>(s->m_nPort));
    parser->Enqueue(&item);
    s->m_commands.Add(CVSocket::kCmdConnect);
  } else {
    s->m_nState = CVSocket::kDnsTimeOut;
    Notify(s);
  }
}

void CVSocketMan::DoCommands(CVSocket* s, bool* usedDns) {
  CVArray<int, int> commands(s->m_commands);
  s->m_commands.RemoveAll();
  for (int i = 0; i < commands.GetSize(); ++i) {
    switch (commands[i]) {
      case CVSocket::kCmdOpen:
        if (s->m_nState != CVSocket::kKeepAlive) {
          CloseFd(s);
          s->m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (s->m_fd >= 0) {
            ::fcntl(s->m_fd, F_SETFL, ::fcntl(s->m_fd, F_GETFL, 0) | O_NONBLOCK);
            linger lg = {0, 0};
            ::setsockopt(s->m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
          }
        }
        break;
      case CVSocket::kCmdClose:
        if (s->m_nState != CVSocket::kKeepAlive) {
          CloseFd(s);
          s->m_nState = CVSocket::kIdle;
        }
        s->m_bClosing = 0;
        break;
      case CVSocket::kCmdConnect:
        DoConnect(s, usedDns);
        break;
      default:
        break;
    }
  }
}

CVSocketMan::PassResult CVSocketMan::Pass(bool* usedDns) {
  CVThreadGateTable* gates = CVThreadGateTable::GetInstance();
  m_listLock.Lock();
  if (m_bStop) {
    m_listLock.Unlock();
    return kLeave;
  }
  std::vector<pollfd> fds;
  std::vector<CVSocket*> polled;
  for (int i = 0; i < m_nCount; ++i) {
    CVSocket* s = m_pSockets[i];
    CVMutexLock sl(s->m_lock);
    DoCommands(s, usedDns);
    if (s->m_fd >= 0) {
      pollfd p = {s->m_fd, POLLIN | POLLOUT, 0};
      fds.push_back(p);
      polled.push_back(s);
    }
  }
  if (fds.empty()) {
    m_listLock.Unlock();
    // A pass asked for later: a timed wait instead of the gate's.
    if (m_nWakeAt.load() != 0) return kTimed;
    gates->Arm(kSocketGate);
    gates->Wait(kSocketGate);
    return kIdle;
  }
  // poll rather than select: descriptors above 1023 are fine.
  const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 0);
  // Idle kept connections are always writable: they alone do not make a busy pass.
  bool active = false;
  if (ready > 0) {
    for (size_t k = 0; k < fds.size(); ++k) {
      CVSocket* s = polled[k];
      CVMutexLock sl(s->m_lock);
      if (s->m_fd != fds[k].fd) continue;  // closed or reopened by a report meanwhile
      const short ev = fds[k].revents;
      if (ev && s->m_nState != CVSocket::kKeepAlive) active = true;
      const bool readable = (ev & (POLLIN | POLLHUP | POLLERR)) != 0;
      const bool writable = (ev & (POLLOUT | POLLERR | POLLHUP)) != 0;
      if (readable) {
        if (s->m_nState == CVSocket::kWaitData) {
          s->m_nState = CVSocket::kReadable;
          Notify(s);
          // Read on while more is waiting (bounded, so that one fast socket
          // does not starve the others).
          // A read that came back full is followed by another without asking
          // poll first; the socket says when it is empty.
          for (int more = 0; more < kReadsPerPass && s->m_fd == fds[k].fd && !s->m_bClosing && s->m_pfnCallback &&
                             s->m_nState == CVSocket::kWaitData && !s->m_bDrained;
               ++more) {
            s->m_nState = CVSocket::kReadable;
            Notify(s);
          }
        } else if (s->m_nState == CVSocket::kConnecting) {
          sockaddr_in peer;
          socklen_t len = sizeof peer;
          if (::getpeername(s->m_fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 && errno == ENOTCONN) {
            CloseFd(s);
            s->m_nState = CVSocket::kConnectError;
            Notify(s);
          }
        }
      }
      if (s->m_fd != fds[k].fd) continue;
      if (!writable) {
        if (s->m_nState == CVSocket::kKeepAlive) {
          CloseFd(s);
          s->m_nState = CVSocket::kIdle;
        }
      } else if (s->m_nState == CVSocket::kSending) {
        s->m_nState = CVSocket::kSendReady;
        Notify(s);
      } else if (s->m_nState == CVSocket::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s->m_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
          s->m_nState = CVSocket::kConnected;
        } else {
          CloseFd(s);
          s->m_nState = CVSocket::kConnectError;
        }
        Notify(s);
      }
    }
  }
  const unsigned int now = GetTickCount();
  for (int i = 0; i < m_nCount; ++i) {
    CVSocket* s = m_pSockets[i];
    CVMutexLock sl(s->m_lock);
    if (s->m_fd < 0) continue;
    const unsigned int age = TickDiff(now, s->m_nTick);
    const unsigned int t = s->m_nTimeOut;
    switch (s->m_nState) {
      case CVSocket::kConnecting:
        if (age > t / 2) {
          s->m_nState = CVSocket::kConnectTimeOut;
          Notify(s);
        }
        break;
      case CVSocket::kReadable:
      case CVSocket::kWaitData:
        if (age > t) {
          s->m_nState = CVSocket::kRecvTimeOut;
          Notify(s);
        }
        break;
      case CVSocket::kSending:
        if (age > t) {
          s->m_nState = CVSocket::kSendTimeOut;
          Notify(s);
        }
        break;
      case CVSocket::kKeepAlive:
        if (age >= 55001) {
          CloseFd(s);
          s->m_nState = CVSocket::kIdle;
        } else {
          char c;
          const ssize_t n = ::recv(s->m_fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            CloseFd(s);
            s->m_nState = CVSocket::kIdle;
          }
        }
        break;
      default:
        break;
    }
  }
  m_listLock.Unlock();
  return active ? kBusy : kQuiet;
}

}  // namespace _zerva_vi
