#pragma once
// One lane of an HTTP client: carries one exchange at a time over a socket
// of the socket manager. The socket thread calls the task once per pass; the
// task takes requests from its client, sends them, feeds the answer to its
// parser and reports every step by setting its state and calling the client.
#include <atomic>
#include <functional>

#include "engine/vi/com/http/VHttpRequest.h"
#include "engine/vi/com/http/VHttpResponse.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_vi {

class CVHttpClient;
class CVHttpSocket;
class CVSocket;
class CVSocketMan;

// event 0: the task is polled and may be handed a request (SetRequest);
// event 1: a report; the task's state says which.
typedef void (*HttpSocketCallback)(CVHttpClient* client, CVHttpSocket* task, int event);

class CVHttpSocket {
 public:
  enum Event { kEventPoll = 0, kEventReport = 1 };
  enum State {
    kIdle = 0,
    kRequestSet = 1,
    kConnecting = 2,
    kConnected = 3,
    kStatusLine = 4,
    kHeadComplete = 5,
    kBodyData = 6,
    kComplete = 7,
    kConnectError = 100,
    kConnectTimeOut = 101,
    kSendError = 102,
    kSendTimeOut = 103,
    kRecvError = 104,
    kRecvTimeOut = 105,
    kDnsError = 106,
    kDnsTimeOut = 107,
    kBadData = 108,
    kNoMemory = 109,
    kRangeRefused = 110,
  };
  enum { kSendBufferSize = 5120, kRecvBufferSize = 65536, kMaxSockets = 256 };

  CVHttpSocket();
  ~CVHttpSocket();
  CVHttpSocket(const CVHttpSocket&) = delete;
  CVHttpSocket& operator=(const CVHttpSocket&) = delete;

  // Registers the task with the socket manager; 0 when 256 sockets exist.
  int Register();
  void SetCallback(HttpSocketCallback callback, CVHttpClient* owner);
  void SetTimeOut(unsigned int ms);
  // Takes a copy of request as the next request; 1.
  int SetRequest(CVHttpRequestBase* request);
  // Queues a send action for url and wakes the socket thread. A send right
  // behind another adds nothing.
  void AddAction(const CVString& url);
  // Marks the task cancelled; with dropExchange the queued actions are
  // replaced by one cancel action, which drops the socket and the next
  // request on the next pass, followed by a send if one was queued.
  void Cancel(int dropExchange);
  int IsBusy();
  void ReleaseSocket();
  void SetKeepAlive(int on) { m_bKeepAlive = on; }
  // Ends the socket thread's current wait (new work was handed over).
  void WakeManager();
  // Makes the socket thread pass again within ms even with nothing to watch
  // (a request held back until then).
  void WakeManagerAfter(unsigned int ms);
  // The manager holding this task (null before Register); it lives while the task does.
  CVSocketMan* GetManager() const { return m_pManager; }

  int GetState() const { return m_nState.load(); }
  int IsCancelled() const { return m_bCancelled.load(); }
  CVHttpResponse& GetResponse() { return m_response; }
  // The request of the exchange in progress (null before the first).
  CVHttpRequestBase* GetCurrentRequest() { return m_pCurrent; }
  int GetBytesSent() const { return m_nSent; }
  // Actions waiting for the next pass.
  int GetActionCount();
  // Calls take under the action lock if nothing is queued for this task, and
  // answers whether it did. Work queued before a URL is published must be
  // carried out before the URL is taken.
  bool IfNoActions(const std::function<void()>& take);

 private:
  struct Action {
    int cancel;    // 1: the cancel action; 0: a send action for url
    CVString url;
  };

  static void TaskProc(void* arg);
  static void SocketEvent(void* owner);
  void OnPass();
  // Starts the exchange of a request handed over during a report, unless
  // actions wait for the pass.
  void StartHandedRequest();
  // Steps of a pass with a next request: a socket for its host, then the connect.
  void StartExchange(CVHttpRequestBase* next);
  void OnSocketEvent();
  void Send();
  void Receive();
  void Report(int state);
  void Notify(int event);
  // Still the exchange the client is waiting for: reports may go on.
  bool Live();
  void DropSocket();
  // A complete exchange whose connection may serve the next request.
  bool CanKeepConnection();
  void KeepSocket();

  std::atomic<int> m_nState{kIdle};
  CVMutex m_taskLock;
  CVSocket* m_pSocket = nullptr;
  std::atomic<unsigned int> m_nTimeOut{10000};  // set by the owner, read by the socket thread
  CVString m_strTarget;  // connection target (gateway); always empty
  HttpSocketCallback m_pfnCallback = nullptr;
  CVHttpClient* m_pClient = nullptr;
  CVHttpRequestBase* m_pNext = nullptr;
  std::atomic<int> m_bCancelled{0};
  CVHttpRequestBase* m_pCurrent = nullptr;
  char* m_pSendBuf = nullptr;
  int m_nSent = 0;
  CVHttpResponse m_response;
  char* m_pRecvBuf = nullptr;
  CVArray<Action, const Action&> m_actions;
  CVMutex m_actionLock;
  int m_bKeepAlive = 0;
  CVSocketMan* m_pManager = nullptr;
};

}  // namespace _zerva_vi
