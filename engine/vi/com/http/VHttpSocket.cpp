#include "engine/vi/com/http/VHttpSocket.h"

#include <cstring>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VSocket.h"
#include "engine/vi/vsi/VThread.h"
#include "platform/foundation/Clock.h"

namespace _zerva_vi {

namespace {
const int kSocketGate = 201;
}

CVHttpSocket::CVHttpSocket() {
  m_actionLock.Create(u"action_mutex");
  m_taskLock.Create(u"http_task");
}

CVHttpSocket::~CVHttpSocket() {
  CVSocketMan* man = m_pManager;
  if (man) man->RemoveTaskProc(this);  // waits for a pass that is calling us
  CVSocket* sock = nullptr;
  {
    CVMutexLock guard(m_taskLock);
    sock = m_pSocket;
    m_pSocket = nullptr;
  }
  // Outside the task lock: the socket thread takes the list lock before ours.
  if (man && sock) man->ReleaseSocket(&sock);
  delete m_pNext;
  delete m_pCurrent;
  CVMem::Deallocate(m_pSendBuf);
  CVMem::Deallocate(m_pRecvBuf);
  // The last task of the process takes the manager and its thread away.
  {
    CVMutexLock guard(m_taskLock);
    m_pManager = nullptr;
  }
  CVSocketMan::Unpin(man);
}

int CVHttpSocket::Register() {
  if (m_pManager) return 1;
  CVSocketMan* man = CVSocketMan::Pin();
  if (man->GetCapacity() == 0) man->SetCapacity(kMaxSockets);
  if (man->GetSocketCount() >= kMaxSockets) {
    CVSocketMan::Unpin(man);
    CVErrorInfo::ReportError(CVString("Error: socket counts exceeded 256"), "vi/vos/com/http", __FILE__, __LINE__);
    return 0;
  }
  m_pManager = man;
  man->AddTaskProc(this, &CVHttpSocket::TaskProc);
  return 1;
}

void CVHttpSocket::WakeManager() {
  if (m_pManager) m_pManager->Wake();
}

void CVHttpSocket::WakeManagerAfter(unsigned int ms) {
  if (m_pManager) m_pManager->WakeAfter(ms);
}

void CVHttpSocket::SetCallback(HttpSocketCallback callback, CVHttpClient* owner) {
  CVMutexLock guard(m_taskLock);
  m_pfnCallback = callback;
  m_pClient = owner;
}

void CVHttpSocket::SetTimeOut(unsigned int ms) {
  CVMutexLock guard(m_taskLock);
  m_nTimeOut = ms;
}

int CVHttpSocket::SetRequest(CVHttpRequestBase* request) {
  CVHttpRequestBase* copy = request ? request->Clone() : nullptr;
  {
    CVMutexLock guard(m_taskLock);
    delete m_pNext;
    m_pNext = copy;
  }
  {
    // A request taken for an exchange that was cancelled meanwhile (its
    // cancel still queued) is dropped by the next pass; until then the task
    // stays cancelled and not busy, or a caller waiting for an idle client
    // would wait for a pass that may not come while the thread sleeps.
    CVMutexLock guard(m_actionLock);
    bool cancelQueued = false;
    for (int i = 0; i < m_actions.GetSize() && !cancelQueued; ++i) cancelQueued = m_actions[i].cancel;
    if (!cancelQueued) m_bCancelled = 0;
  }
  m_nState = kRequestSet;
  return 1;
}

void CVHttpSocket::AddAction(const CVString& url) {
  {
    CVMutexLock guard(m_actionLock);
    // One send behind the last cancel is enough: the pass takes whatever
    // URL the client holds then.
    if (m_actions.IsEmpty() || m_actions[m_actions.GetSize() - 1].cancel) {
      Action a;
      a.cancel = 0;
      a.url = url;
      m_actions.Add(a);
    }
  }
  CVThreadGateTable::GetInstance()->Signal(kSocketGate, 0);
  WakeManager();
}

void CVHttpSocket::Cancel(int dropExchange) {
  m_bCancelled = 1;
  if (!dropExchange) return;
  CVMutexLock guard(m_actionLock);
  // A send queued meanwhile (a request made on another thread) stays behind
  // the cancel: dropping this exchange must not drop the next one.
  int send = -1;
  for (int i = 0; i < m_actions.GetSize(); ++i)
    if (!m_actions[i].cancel) send = i;
  Action queued;
  if (send >= 0) queued = m_actions[send];
  m_actions.RemoveAll();
  Action a;
  a.cancel = 1;
  m_actions.Add(a);
  if (send >= 0) m_actions.Add(queued);
}

int CVHttpSocket::GetActionCount() {
  CVMutexLock guard(m_actionLock);
  return m_actions.GetSize();
}

bool CVHttpSocket::IfNoActions(const std::function<void()>& take) {
  CVMutexLock guard(m_actionLock);
  if (!m_actions.IsEmpty()) return false;
  take();
  return true;
}

int CVHttpSocket::IsBusy() {
  if (m_bCancelled) return 0;
  const int s = m_nState;
  return s >= kRequestSet && s <= kComplete ? 1 : 0;
}

void CVHttpSocket::DropSocket() {
  CVSocket* sock = nullptr;
  CVSocketMan* man = nullptr;
  {
    CVMutexLock guard(m_taskLock);
    sock = m_pSocket;
    m_pSocket = nullptr;
    man = m_pManager;
  }
  // Nothing of this task is touched past here: a destructor that finds the
  // socket gone does not wait for the socket thread.
  if (sock && man) man->ReleaseSocket(&sock);
}

bool CVHttpSocket::CanKeepConnection() {
  // Only when the request asked for it, the answer agreed and ended exactly
  // at its length: anything left over would be read as the next answer.
  CVString v;
  if (!m_pCurrent || !m_pCurrent->GetHeader(CVString("Connection"), v) || v.Compare("keep-alive") != 0) return false;
  if (m_response.GetHeader(CVString("Connection"), v) && v.Find(u"close") >= 0) return false;
  if (m_response.IsChunked()) return m_response.GetChunkState() == CVHttpResponse::kChunkDone;
  return m_response.GetContentLength() >= 0 && m_response.GetReceivedLength() == m_response.GetContentLength();
}

void CVHttpSocket::KeepSocket() {
  CVSocket* sock = nullptr;
  CVSocketMan* man = nullptr;
  {
    CVMutexLock guard(m_taskLock);
    sock = m_pSocket;
    m_pSocket = nullptr;
    man = m_pManager;
  }
  if (!sock || !man) return;
  // An idle connection goes back to the manager open; the next request to
  // the same host and port takes it instead of connecting anew.
  sock->SetState(CVSocket::kKeepAlive);
  man->ReleaseSocket(&sock);
}

void CVHttpSocket::ReleaseSocket() {
  // The manager stays while this task holds it (it goes with the last task).
  DropSocket();
  Clock::Current().SleepMs(1);
}

void CVHttpSocket::TaskProc(void* arg) { static_cast<CVHttpSocket*>(arg)->OnPass(); }

void CVHttpSocket::SocketEvent(void* owner) {
  if (owner) static_cast<CVHttpSocket*>(owner)->OnSocketEvent();
}

void CVHttpSocket::OnPass() {
  CVArray<Action, const Action&> actions;
  {
    CVMutexLock guard(m_actionLock);
    actions = m_actions;
    m_actions.RemoveAll();
  }
  int i = 0;
  for (; i < actions.GetSize() && actions[i].cancel; ++i) {
    DropSocket();
    {
      CVMutexLock guard(m_taskLock);
      delete m_pNext;
      m_pNext = nullptr;
    }
    m_nState = kIdle;
    m_bCancelled = 0;
  }
  if (i > 0 && i == actions.GetSize()) return;

  Notify(kEventPoll);

  CVHttpRequestBase* next;
  {
    CVMutexLock guard(m_taskLock);
    next = m_pNext;
    m_pNext = nullptr;
  }
  if (next) StartExchange(next);
}

void CVHttpSocket::StartHandedRequest() {
  if (m_bCancelled) return;
  {
    // Queued actions (a cancel, a new URL) come first: the pass carries them out.
    CVMutexLock guard(m_actionLock);
    if (!m_actions.IsEmpty()) return;
  }
  CVHttpRequestBase* next;
  {
    CVMutexLock guard(m_taskLock);
    next = m_pNext;
    m_pNext = nullptr;
  }
  if (next) StartExchange(next);
}

void CVHttpSocket::StartExchange(CVHttpRequestBase* next) {
  DropSocket();
  CVSocket* sock = nullptr;
  if (!m_pManager || !m_pManager->GetSocket(&sock, next->GetHost()) || !sock) {
    // Every socket slot is taken: the exchange cannot start.
    delete m_pCurrent;
    m_pCurrent = next;
    Report(kConnectError);
    return;
  }
  sock->SetTimeOut(m_nTimeOut);
  delete m_pCurrent;
  m_pCurrent = next;
  m_nSent = 0;
  m_response.Reset();
  const CVString host = next->GetHost();
  const int port = next->GetPort();
  {
    CVMutexLock guard(m_taskLock);
    m_pSocket = sock;
    sock->Close();
    sock->Open(0, this, &CVHttpSocket::SocketEvent);
    sock->Connect(host, static_cast<unsigned short>(port));
  }
  m_nState = kConnecting;
  m_pManager->ReuseKeptNow(sock);
}

bool CVHttpSocket::Live() {
  CVMutexLock guard(m_taskLock);
  return m_pfnCallback && m_pClient && m_pSocket && !m_pSocket->IsClosing() && !m_bCancelled && !m_pNext;
}

void CVHttpSocket::Report(int state) {
  m_nState = state;
  Notify(kEventReport);
}

// Calls the owner outside the task lock, with the callback and client of the
// moment: the owner may take its own locks and hand this task new work.
void CVHttpSocket::Notify(int event) {
  HttpSocketCallback cb;
  CVHttpClient* client;
  {
    CVMutexLock guard(m_taskLock);
    cb = m_pfnCallback;
    client = m_pClient;
  }
  if (cb) cb(client, this, event);
}

void CVHttpSocket::OnSocketEvent() {
  if (!Live()) {
    // Nobody reads a cancelled exchange: holding its connection would keep
    // the socket thread awake until the task's next request.
    if (m_bCancelled) DropSocket();
    return;
  }
  const int s = m_pSocket->GetState();
  switch (s) {
    case 5:  // connected
      Report(kConnected);
      if (Live()) Send();
      break;
    case 6:  // readable
      Receive();
      break;
    case 8:  // ready to send more
      Send();
      break;
    case 10: Report(kConnectError); DropSocket(); break;
    case 11: Report(kConnectTimeOut); DropSocket(); break;
    case 12: Report(kRecvError); DropSocket(); break;
    case 13: Report(kRecvTimeOut); DropSocket(); break;
    case 15: Report(kSendTimeOut); DropSocket(); break;
    case 16: Report(kDnsError); DropSocket(); break;
    case 17: Report(kDnsTimeOut); DropSocket(); break;
    default: break;
  }
}

void CVHttpSocket::Send() {
  if (!m_pCurrent) return;
  if (m_nSent == m_pCurrent->GetRequestLength()) {
    Receive();
    return;
  }
  if (!m_pSendBuf) {
    m_pSendBuf = static_cast<char*>(CVMem::Allocate(kSendBufferSize, __FILE__, __LINE__));
    if (!m_pSendBuf) {
      Report(kNoMemory);
      DropSocket();
      return;
    }
  }
  const int n = m_pCurrent->ReadRequestData(m_pSendBuf, m_nSent, kSendBufferSize);
  int sent = -1;
  if (n > 0) {
    CVMutexLock guard(m_taskLock);
    if (m_pSocket) sent = m_pSocket->Send(m_pSendBuf, n);
  }
  if (sent > 0) {
    m_nSent += sent;
  } else {
    Report(kSendError);
    DropSocket();
  }
}

void CVHttpSocket::Receive() {
  if (!m_pRecvBuf) {
    m_pRecvBuf = static_cast<char*>(CVMem::Allocate(kRecvBufferSize, __FILE__, __LINE__));
    if (!m_pRecvBuf) {
      Report(kNoMemory);
      DropSocket();
      return;
    }
  }
  // Body bytes of the last read that nobody took yet leave the receive
  // buffer before it is read into again.
  if (m_response.KeepUnread() < 0) {
    Report(kNoMemory);
    DropSocket();
    return;
  }
  int n;
  {
    CVMutexLock guard(m_taskLock);
    n = m_pSocket ? m_pSocket->Recv(m_pRecvBuf, kRecvBufferSize) : -1;
  }
  if (n == -2) return;
  if (n == 0 && m_response.EndsAtClose()) {
    // The server closed a body that had no length: that close ends it.
    m_response.MarkPeerClosed();
    Report(kComplete);
    DropSocket();
    return;
  }
  if (n < 1) {
    Report(kRecvError);
    DropSocket();
    return;
  }
  const int hadStatus = m_response.IsStatusLineComplete();
  const int hadHead = m_response.IsHeadComplete();
  const int received = m_response.GetReceivedLength();
  // The body is read by the reports below straight from the receive buffer.
  const int r = m_response.FeedLent(m_pRecvBuf, n);
  if (r < 0) {
    Report(r == CVHttpResponse::kNoMemory ? kNoMemory : kBadData);
    DropSocket();
    return;
  }
  if (!hadStatus && m_response.IsStatusLineComplete()) {
    Report(kStatusLine);
    if (!Live()) return;
  }
  if (!hadHead && m_response.IsHeadComplete()) {
    CVString range, contentRange;
    const int status = m_response.GetStatusCode();
    if (m_pCurrent && m_pCurrent->GetHeader(CVString("Range"), range) &&
        !m_response.GetHeader(CVString("Content-Range"), contentRange) && (status == 200 || status == 400)) {
      Report(kRangeRefused);
      DropSocket();
      return;
    }
    Report(kHeadComplete);
    if (!Live()) return;
  }
  if (m_response.IsComplete()) {
    const bool keep = CanKeepConnection();
    Report(kComplete);
    if (keep) KeepSocket();
    else DropSocket();
    // A request handed over by that report (the next chunk) goes out now,
    // over the connection just kept, not a pass later.
    StartHandedRequest();
  } else if (m_response.GetReceivedLength() != received) {
    Report(kBodyData);
  }
}

}  // namespace _zerva_vi
