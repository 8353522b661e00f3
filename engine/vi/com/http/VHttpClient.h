#pragma once
// The engine's HTTP/1.1 client. A request call only records the URL and wakes
// the socket thread; all network work and every event run on that thread.
// With two or more socket tasks in ranged mode a GET is fetched in byte-range
// chunks over all tasks at once and handed to the observers in order.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/vi/com/http/VHttpRequest.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VMapHash.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_vi {

class CVHttpClient;
class CVHttpResponse;
class CVHttpSocket;

// Handed with every event so that observers of a shared client recognise
// their own exchange.
struct tagHttpEventInfo {
  int method;          // 0 GET, 1 POST
  int requestType;     // as set by SetRequestType
  unsigned int requestId;  // the current request id; 0 for the network notice
};

class CVHttpEventObserver {
 public:
  virtual ~CVHttpEventObserver() = default;
  // Returning 1 hides the event from observers attached later.
  virtual int OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                          tagHttpEventInfo* info) = 0;
};

class CVHttpClient {
 public:
  enum Event {
    kEvConnected = 1000,
    kEvResponseStarted = 1001,
    kEvData = 1002,
    kEvFinished = 1003,
    kEvFailed = 1004,
    kEvSendFailed = 1005,
    kEvBadData = 1006,
    kEvNoMemory = 1007,
    kEvRangesRefused = 1008,
    kEvResourceChanged = 1009,
    kEvTimedOut = 1011,
    kEvConnectTimedOut = 1012,
    kEvSendTimedOut = 1013,
    kEvRecvTimedOut = 1014,
    kEvDnsFailed = 1015,
    kEvDnsTimedOut = 1016,
    kEvNetworkNotice = 1100,
    kEvRedirect = 1120,
  };
  enum { kMethodGet = 0, kMethodPost = 1 };

  // One multipart part waiting for a POST (nothing here adds any).
  struct tag_PostDataInfo {
    CVString name;
    CVString filePath;
    CVString contentType;
    unsigned int length = 0;
    void* data = nullptr;  // null for a file part
  };

  CVHttpClient();
  ~CVHttpClient();
  CVHttpClient(const CVHttpClient&) = delete;
  CVHttpClient& operator=(const CVHttpClient&) = delete;

  int Init(int socketCount, unsigned int chunkSize);
  static int StartService();
  // Refuses requests from now on and stops the socket thread; unless called
  // on it, the thread has ended when this returns.
  static int StopService();

  // Host (and port) of the map service's client proxy, which serves the
  // range proxy "/?qt=rg" and the range probe. Taken from the settings
  // ("rangeProxyHost") unless set here.
  static void SetClientProxyHost(const CVString& hostAndPort);
  static CVString GetClientProxyHost();

  int AttachHttpEventObserver(CVHttpEventObserver* observer);
  // Once it returns the observer is not called any more: a call running on
  // another thread is waited for (not one the caller is itself inside).
  int DetachHttpEventObserver(CVHttpEventObserver* observer);
  // Waits until an event being raised on another thread has reached every
  // observer.
  void WaitForObservers();
  void SetRequestType(int type) { m_nRequestType = type; }
  int GetRequestType() const { return m_nRequestType; }
  void SetMaxRetryCount(int n) {
    if (n >= 0) m_nMaxTries = n;
  }
  int GetMaxRetryCount() const { return m_nMaxTries; }
  void SetTimeOut(unsigned int ms);
  unsigned int GetTimeOut() const { return m_nTimeOut; }
  void SetUseGzip(int on) { m_bGzip = on; }
  int GetUseGzip() const { return m_bGzip; }
  // The switch stays off: stores 0 whatever the argument. Ranged downloads
  // still keep each task's connection for its next chunk on their own.
  void SetKeepAlive(int) { m_bKeepAlive = 0; }
  int GetKeepAlive() const { return m_bKeepAlive; }
  void SetRangeMode(int useRange, unsigned int chunkSize);
  int GetRangeMode() const { return m_bRanged; }
  unsigned int GetChunkSize() const { return m_nChunkSize; }
  void SetRangeProxyMode(int mode);
  int GetRangeProxyMode() const { return m_nRangeProxyMode; }
  void SetRangeProxyAllowed(int on) { m_bRangeProxyAllowed = on; }
  int GetRangeProxyAllowed() const { return m_bRangeProxyAllowed; }
  void SetDetailedErrors(int on) { m_bDetailedErrors = on; }
  int GetDetailedErrors() const { return m_bDetailedErrors; }
  void SetNetworkDetectResult(int on, int rangeResult, int gzipOverride, int spare);
  void SetRequestHeader(const CVString& name, const CVString& value);
  void ClearRequestHeaders();
  int GetRequestHeaderCount();
  void SetPostParam(const CVString& name, const CVString& value);
  void ClearPostParams();
  int GetPostParamCount();

  int RequestGet(const CVString& url, unsigned int requestId, int tag, int newRequest);
  int RequestPost(const CVString& url, unsigned int requestId, int newRequest);
  int RepeatRequest(int useRedirectUrl, int keepStatistics);
  void CancelRequest();
  int IsBusy();
  int GetResponseCode();
  unsigned int GetContentLength();
  void GetCheckCode(CVString& out);
  int IsGzipResponse() const { return m_bGzipResponse; }
  CVBundle GetStatistics();
  CVString GetRedirectUrl();
  CVString GetLastUrl();
  int GetSocketCount() const { return static_cast<int>(m_tasks.size()); }

  // Set by requesters (a ranged refusal is answered with the range in the
  // query); copied into every request. The pool clears it.
  std::atomic<int> m_bRangeInQuery{0};

  // Most bytes of a body kept whole (a gzip body, or a GET over several
  // tasks with ranges off): an answer past it fails with 1006 as soon as it
  // passes, instead of growing without bound.
  static constexpr int kMaxKeptBody = 64 << 20;

 private:
  // What the client knows of each task's current chunk answer.
  struct TaskInfo {
    int chunk = -1;      // start of the chunk it fetches or fetched last; -1 none
    int askStart = 0;    // range the request asked for
    int askEnd = -1;
    int placed = 0;      // bytes of this answer placed (or dropped as known)
    int known = 0;       // bytes at its front placed by an earlier answer: dropped
    int done = 0;        // its answer is complete
    int used = 0;        // carried a request of the current exchange
  };

  static void TaskCallback(CVHttpClient* client, CVHttpSocket* task, int event);
  void OnPoll(CVHttpSocket* task);
  void OnReport(CVHttpSocket* task);
  int TaskIndex(CVHttpSocket* task) const;
  bool RangedGet() const;
  CVHttpRequestBase* BuildRequest(int method, const CVString& url, int rangeStart, int rangeEnd);
  CVString RangeProxyUrl(const CVString& url) const;
  void ResetReceiveState();
  // continuing: the exchange a retry or repeat carries on (0 for a new
  // request); delayMs: the earliest the socket thread may send it.
  int Request(int method, const CVString& url, unsigned int requestId, int tag, int newRequest, int resume,
              unsigned int continuing = 0, unsigned int delayMs = 0);
  // A GET takes what the network probe found out about ranges and gzip.
  void ApplyNetworkDetect();
  int Repeat(int useRedirectUrl, int keepStatistics, unsigned int continuing);
  void WaitCall(CVHttpEventObserver* observer);
  // Progress: the retry window starts again.
  void Touch();
  void NewRequestStatistics();
  void Raise(int event, void* data = nullptr, unsigned int length = 0, unsigned int id = 0xFFFFFFFFu);
  void Progress(const char* key);
  // Body bytes of a report; negative on failure (bad data), 1 for a chunk
  // answer that completed without any of its bytes.
  int Receive(CVHttpSocket* task, int idx, int complete);
  int ReceivePlain(CVHttpSocket* task);
  int PlaceChunk(CVHttpSocket* task, int idx, int complete);
  // Appends what the answer holds to the kept body; -1 past kMaxKeptBody.
  int AppendWhole(CVHttpSocket* task);
  void SkipRepeated(CVHttpResponse& resp);
  bool GrowBuffer(long long need);
  // Takes up to most bytes from the front for a data event: *n of them, at
  // the pointer answered. They are raised from where they lie, outside the
  // buffer lock: only the socket thread, which raises them, moves or frees
  // the buffer, and it does so only after the event.
  static constexpr int kMaxDataEvent = 102400;
  const unsigned char* TakeFront(int* n, int most = kMaxDataEvent);
  void Complete(CVHttpSocket* task, int idx);
  void OnStatusLine(CVHttpSocket* task, int idx);
  void OnHead(CVHttpSocket* task, int idx);
  void OnPlainHead(CVHttpSocket* task);
  void FailRule(CVHttpSocket* task, int idx, int failure, bool timeOut);
  // Ends the exchange in flight on a fault of its own; a request made
  // meanwhile on another thread stays queued. True when no newer request was
  // made: only then is the fault reported.
  bool DropExchange();
  // False when the range has been asked as often as tries allow. The range
  // goes out again no sooner than pause ms from now.
  bool RequeueChunk(CVHttpSocket* task, int idx, unsigned int pause);
  void DispatchChunks();
  // Socket thread: chunks held back after a fault, once their time has come.
  void DispatchHeldChunks();
  // The pause before the next try after an error: growing with the tries
  // of this request, jittered, capped.
  unsigned int RetryDelay();
  static constexpr unsigned int kFirstRetryPause = 50;
 public:
  // A pause before try n+1 after n failures in a row: first, doubling, at
  // most cap, jittered down to half, so that clients that failed together
  // do not come back together.
  static unsigned int Backoff(unsigned int first, unsigned int cap, int failures);

 private:
  static constexpr unsigned int kMaxRetryPause = 1000;
  void WakeSocketThread();

  // Receive buffer.
  unsigned char* m_pBuf = nullptr;
  int m_nBuffered = 0;
  int m_nCapacity = 0;
  int m_nDelivered = 0;
  int m_nExtent = 0;     // bytes of the buffer written so far (chunks may lie past the prefix)
  int m_nFront = 0;      // offset of the first byte not yet delivered
  unsigned char* Data() const { return m_pBuf + m_nFront; }
  int m_bWhole = 0;      // the buffer holds an answer kept whole (not placed by range)
  long long m_nPlaced = 0;  // chunk bytes placed in this ranged download
  int m_bEmpty = 0;      // the ranged resource has no bytes from the range start on
  // A plain exchange that is retried goes on where it stopped: the repeated
  // answer's first bytes, already taken in, are dropped.
  int m_bResume = 0;     // the next request taken resumes this exchange
  long long m_nTaken = 0;   // body bytes of this exchange taken in
  long long m_nSkip = 0;    // bytes of the current answer to drop
  long long m_nSeen = 0;    // bytes of the current answer read so far
  int m_nPlainLength = -1;  // Content-Length of the exchange's first answer
  unsigned int m_nDispatchAt = 0;  // tick before which no chunk goes out; 0 none
  CVMutex m_bufLock;

  // Requests are numbered as they are made, and a newer one supersedes every
  // older one: whatever starts, repeats or ends an exchange (a request, a
  // retry, a repeat, the end of an answer, a cancel) goes through here, under
  // one lock with the URL waiting for the socket thread.
  class Exchanges {
   public:
    Exchanges() { m_lock.Create(u"http_url"); }
    // Numbers a new exchange. A continuation (retry, repeat) names the
    // exchange it carries on, and gets 0 once a newer one was made.
    unsigned int Begin(unsigned int continuing = 0);
    // Leaves the URL of `exchange` for the socket thread, to be taken no
    // sooner than tick `notBefore` (0: at once); false when a newer exchange
    // was made meanwhile.
    bool Publish(unsigned int exchange, const CVString& url, unsigned int id, unsigned int notBefore);
    // Socket thread: takes the waiting URL once its time has come, and its
    // exchange becomes the active one. *wait: ms until a URL still waiting
    // may be taken (0 none).
    bool Take(CVString* url, unsigned int* id, unsigned int* wait);
    // The exchange whose answers the tasks read (changed on the socket thread only).
    unsigned int Active() const { return m_nActive.load(); }
    bool IsNewest(unsigned int exchange) const { return m_nLast.load() == exchange; }
    // Ends `exchange`: the waiting URL goes with it unless a newer exchange
    // was made. True when it was the newest.
    bool End(unsigned int exchange);
    // The caller's cancel: a newer exchange with nothing to send.
    void Cancel();
    bool HasWaiting();
    unsigned int WaitingId() const { return m_nPendingId.load(); }
    CVString LastUrl();
    CVString RedirectUrl();
    void SetRedirectUrl(const CVString& url);

   private:
    CVMutex m_lock;
    std::atomic<unsigned int> m_nLast{0};
    std::atomic<unsigned int> m_nActive{0};
    std::atomic<unsigned int> m_nPendingId{0};
    CVString m_strPending;
    unsigned int m_nPendingExchange = 0;
    unsigned int m_nNotBefore = 0;
    CVString m_strLast;
    CVString m_strRedirect;
  };
  Exchanges m_exchanges;

  std::atomic<int> m_nMethod{kMethodGet};
  std::atomic<int> m_bGzip{0};
  int m_nTimeOuts = 0;
  std::atomic<unsigned int> m_nLastActivity{0};
  std::atomic<int> m_nMaxTries{3};
  unsigned int m_nRetryWindow = 5000;
  std::atomic<int> m_nAttempts{0};
  std::atomic<int> m_nLastTaskEvent{0};
  std::atomic<int> m_nRequestType{-1};
  std::atomic<unsigned int> m_nCurrentId{0};
  std::atomic<int> m_nTag{0};
  std::atomic<int> m_bDetailedErrors{0};

  std::vector<CVHttpSocket*> m_tasks;
  std::vector<TaskInfo> m_info;
  std::atomic<int> m_bKeepAlive{0};
  std::atomic<unsigned int> m_nTimeOut{10000};

  // Ranged download (guarded by the buffer lock).
  std::atomic<int> m_bRangeProxyAllowed{0};
  std::atomic<int> m_nRangeProxyMode{0};
  std::atomic<unsigned int> m_nChunkSize{0};
  CVArray<int, int> m_queue;
  int m_nRangeStart = 0;
  int m_nRangeEnd = 0;
  CVMap<int, int, int, int> m_chunkState;
  // Times each range start was asked in this download, and the starts asked
  // again for the end of an answer whose bytes had all come (that byte is
  // not placed twice).
  CVMap<int, int, int, int> m_rangeAsks;
  CVMap<int, int, int, int> m_rangeKnown;

  CVMapStringToString m_headers;
  CVMapStringToString m_postParams;
  CVArray<tag_PostDataInfo, const tag_PostDataInfo&> m_postData;

  int m_nFirstStatus = 0;
  int m_nTotal = 0;
  CVString m_strCheckCode;
  CVMapStringToString m_firstHeaders;

  CVArray<CVHttpEventObserver*, CVHttpEventObserver*> m_observers;
  int m_bInitialised = 0;
  std::atomic<int> m_bGzipResponse{0};
  CVMutex m_observerLock;
  // The observer being called now (on the socket thread), so that a detach
  // elsewhere can wait for that call without a lock held across it.
  std::mutex m_callMu;
  std::condition_variable m_callCv;
  CVHttpEventObserver* m_pCalling = nullptr;
  std::thread::id m_callThread;
  unsigned int m_nCallSerial = 0;
  int m_nRaising = 0;              // events being raised now (nested on one thread)
  unsigned int m_nRaiseSerial = 0;  // events raised to the end so far
  std::atomic<int> m_bAbandoned{0};
  CVString m_strRangeProxyUrl;
  int m_nProxyRetryCode = 0;
  std::atomic<int> m_bRanged{0};

  std::atomic<int> m_bDetectOn{0};
  std::atomic<int> m_nDetectRange{-1};
  std::atomic<int> m_nDetectGzip{-1};
  int m_nDetectSpare = -1;

  CVMutex m_postLock;  // form fields and extra headers
  CVMutex m_statLock;
  CVBundle m_stats;
  CVBundle m_progress;
};

}  // namespace _zerva_vi
