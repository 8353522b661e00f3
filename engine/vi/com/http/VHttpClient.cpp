#include "engine/vi/com/http/VHttpClient.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "engine/vi/com/http/VHttpSocket.h"
#include "engine/vi/com/util/VGzip.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vsi/VGlobal.h"
#include "engine/vi/vsi/VSocket.h"
#include "engine/vi/vsi/VThread.h"
#include "platform/foundation/Settings.h"

namespace _zerva_vi {

namespace {

const char kCancelAction[] = "wmruxde_ogexdd_gbb";
const int kSocketGate = 201;
const int kFirstBuffer = 51200;

std::atomic<int> g_serviceOn{0};
std::atomic<int> g_noticeSent{0};

std::mutex& ProxyHostMutex() {
  static std::mutex m;
  return m;
}
CVString& ProxyHost() {
  static CVString* host = new CVString();
  return *host;
}
bool g_proxyHostSet = false;

// Reads S and E of "bytes=S-E" (E 0 when absent); 0 and 0 when unparsable.
void ParseRangeHeader(const CVString& value, int* start, int* end) {
  *start = 0;
  *end = 0;
  const int eq = value.Find(u"=");
  if (eq < 0) return;
  long long s = 0, e = 0;
  int i = eq + 1;
  const int n = value.GetLength();
  while (i < n && value[i] == ' ') ++i;
  for (; i < n && value[i] >= '0' && value[i] <= '9'; ++i) s = std::min(s * 10 + (value[i] - '0'), 0x7FFFFFFFLL);
  if (i < n && value[i] == '-') {
    for (++i; i < n && value[i] >= '0' && value[i] <= '9'; ++i) e = std::min(e * 10 + (value[i] - '0'), 0x7FFFFFFFLL);
  }
  *start = static_cast<int>(s);
  *end = static_cast<int>(e);
}

// Grows a table of per-chunk entries to about a bucket an entry: a download
// may have thousands of chunks, and a chain is walked for each of them.
void FitTable(CVMap<int, int, int, int>& map, long long entries) {
  if (entries <= static_cast<long long>(map.GetHashTableSize())) return;
  CVMap<int, int, int, int> bigger;
  bigger.InitHashTable(static_cast<unsigned int>(std::min<long long>(entries, 1 << 20)) | 1u);
  VPOSITION pos = map.GetStartPosition();
  int key = 0, value = 0;
  while (pos) {
    map.GetNextAssoc(pos, key, value);
    bigger.SetAt(key, value);
  }
  map.Swap(bigger);
}

}  // namespace

// ------------------------------------------------------------ life cycle

CVHttpClient::CVHttpClient() {
  m_bufLock.Create(u"http_buffer");
  m_observerLock.Create(u"http_observers");
  m_postLock.Create(u"http_post");
  m_statLock.Create(u"http_stat");
  m_chunkState.InitHashTable(17);
  m_rangeAsks.InitHashTable(17);
  m_rangeKnown.InitHashTable(17);
  CVSocketMan::GetInstance();
}

CVHttpClient::~CVHttpClient() {
  // No task may call back while its siblings are being deleted: unhook them
  // all, then wait for a pass that may be calling one (polls run under the
  // manager's task lock, reports under its list lock).
  for (CVHttpSocket* t : m_tasks) t->SetCallback(nullptr, nullptr);
  if (CVSocketMan* man = m_tasks.empty() ? nullptr : m_tasks[0]->GetManager()) {
    man->GetTaskCount();
    man->GetSocketCount();
  }
  for (CVHttpSocket* t : m_tasks) delete t;
  m_tasks.clear();
  {
    CVMutexLock guard(m_observerLock);
    m_observers.RemoveAll();
  }
  WaitCall(nullptr);
  CVMem::Deallocate(m_pBuf);
  m_pBuf = nullptr;
  m_postData.RemoveAll();
}

int CVHttpClient::Init(int socketCount, unsigned int chunkSize) {
  if (m_bInitialised || socketCount < 1 || chunkSize < 1) return 0;
  for (CVHttpSocket* t : m_tasks) delete t;
  m_tasks.clear();
  for (int i = 0; i < socketCount; ++i) {
    CVHttpSocket* t = new CVHttpSocket();
    if (!t->Register()) {
      delete t;
      continue;
    }
    t->SetTimeOut(m_nTimeOut);
    t->SetKeepAlive(m_bKeepAlive);
    m_tasks.push_back(t);
  }
  {
    CVMutexLock guard(m_bufLock);
    m_info.assign(m_tasks.size(), TaskInfo());
    m_bRanged = socketCount >= 2 ? 1 : 0;
    m_nChunkSize = chunkSize;
    m_chunkState.RemoveAll();
    m_rangeAsks.RemoveAll();
    m_rangeKnown.RemoveAll();
    m_queue.RemoveAll();
    m_firstHeaders.RemoveAll();
  }
  // Callbacks last: the socket thread may poll a task as soon as it has one.
  for (CVHttpSocket* t : m_tasks) t->SetCallback(&CVHttpClient::TaskCallback, this);
  m_bInitialised = 1;
  if (static_cast<int>(m_tasks.size()) != socketCount) {
    CVErrorInfo::ReportError(CVString("Error: iSocketCnt != m_iSocketCnt"), "vi/vos/com/http", __FILE__, __LINE__);
    return 0;
  }
  return 1;
}

int CVHttpClient::StartService() {
  g_serviceOn = 1;
  return CVSocketMan::StartShared();
}

int CVHttpClient::StopService() {
  g_serviceOn = 0;
  // No answer is handled once this returns.
  CVSocketMan::StopShared();
  return 1;
}

void CVHttpClient::SetClientProxyHost(const CVString& hostAndPort) {
  std::lock_guard<std::mutex> lock(ProxyHostMutex());
  ProxyHost() = hostAndPort;
  g_proxyHostSet = !hostAndPort.IsEmpty();
}

CVString CVHttpClient::GetClientProxyHost() {
  {
    std::lock_guard<std::mutex> lock(ProxyHostMutex());
    if (g_proxyHostSet) return ProxyHost();
  }
  // The settings give a base URL: "http://host:port".
  std::string base = Settings::Get().rangeProxyHost;
  const size_t scheme = base.find("://");
  if (scheme != std::string::npos) base.erase(0, scheme + 3);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return CVCMMap::Utf8ToUnicode(base.c_str(), static_cast<int>(base.size()));
}

// ------------------------------------------------------------ settings

int CVHttpClient::AttachHttpEventObserver(CVHttpEventObserver* observer) {
  if (!observer) return 0;
  CVMutexLock guard(m_observerLock);
  for (int i = 0; i < m_observers.GetSize(); ++i)
    if (m_observers[i] == observer) return 0;
  m_observers.Add(observer);
  return 1;
}

int CVHttpClient::DetachHttpEventObserver(CVHttpEventObserver* observer) {
  int found = 0;
  {
    CVMutexLock guard(m_observerLock);
    if (!observer) {
      m_observers.RemoveAll();
      found = 1;
    }
    for (int i = 0; i < m_observers.GetSize() && !found; ++i) {
      if (m_observers[i] == observer) {
        m_observers.RemoveAt(i);
        found = 1;
      }
    }
  }
  // Outside the observer lock: the observer being called may take locks the
  // caller holds (the pool's), so nothing may be waited for while holding ours.
  if (found) WaitCall(observer);
  return found;
}

void CVHttpClient::WaitForObservers() {
  std::unique_lock<std::mutex> lock(m_callMu);
  if (m_nRaising == 0 || m_callThread == std::this_thread::get_id()) return;
  const unsigned int serial = m_nRaiseSerial;
  m_callCv.wait(lock, [&] { return m_nRaising == 0 || m_nRaiseSerial != serial; });
}

void CVHttpClient::WaitCall(CVHttpEventObserver* observer) {
  std::unique_lock<std::mutex> lock(m_callMu);
  if (!m_pCalling || (observer && m_pCalling != observer)) return;
  if (m_callThread == std::this_thread::get_id()) return;  // detached from inside its own event
  const unsigned int serial = m_nCallSerial;
  m_callCv.wait(lock, [&] {
    return !m_pCalling || m_nCallSerial != serial || (observer && m_pCalling != observer);
  });
}

void CVHttpClient::Touch() { m_nLastActivity = GetTickCount(); }

void CVHttpClient::SetTimeOut(unsigned int ms) {
  m_nTimeOut = ms;
  for (CVHttpSocket* t : m_tasks) t->SetTimeOut(ms);
}

void CVHttpClient::SetRangeMode(int useRange, unsigned int chunkSize) {
  m_bRanged = useRange;
  m_nChunkSize = chunkSize;
}

void CVHttpClient::SetRangeProxyMode(int mode) {
  if (!mode) {
    m_nRangeProxyMode = 0;
    return;
  }
  m_bRangeProxyAllowed = 1;
  m_nRangeProxyMode = mode;
  m_nProxyRetryCode = 0;
}

void CVHttpClient::SetNetworkDetectResult(int on, int rangeResult, int gzipOverride, int spare) {
  m_bDetectOn = on;
  m_nDetectRange = rangeResult;
  m_nDetectGzip = gzipOverride;
  m_nDetectSpare = spare;
}

void CVHttpClient::SetRequestHeader(const CVString& name, const CVString& value) {
  if (name.IsEmpty()) return;
  CVMutexLock guard(m_postLock);
  m_headers.SetAt(name.GetData(), value);
}

void CVHttpClient::ClearRequestHeaders() {
  CVMutexLock guard(m_postLock);
  m_headers.RemoveAll();
}

int CVHttpClient::GetRequestHeaderCount() {
  CVMutexLock guard(m_postLock);
  return m_headers.GetCount();
}

void CVHttpClient::SetPostParam(const CVString& name, const CVString& value) {
  if (name.IsEmpty()) return;
  CVMutexLock guard(m_postLock);
  m_postParams.SetAt(name.GetData(), value);
}

void CVHttpClient::ClearPostParams() {
  CVMutexLock guard(m_postLock);
  m_postParams.RemoveAll();
}

int CVHttpClient::GetPostParamCount() {
  CVMutexLock guard(m_postLock);
  return m_postParams.GetCount();
}

// ------------------------------------------------------------ requests

void CVHttpClient::WakeSocketThread() {
  CVThreadGateTable::GetInstance()->Signal(kSocketGate, 0);
  if (!m_tasks.empty()) m_tasks[0]->WakeManager();
}

void CVHttpClient::ResetReceiveState() {
  CVMutexLock guard(m_bufLock);
  m_nDelivered = 0;
  m_nBuffered = 0;
  m_nExtent = 0;
  m_nFront = 0;
  m_bWhole = 0;
  m_bAbandoned = 0;
  m_nPlaced = 0;
  m_bEmpty = 0;
  m_bResume = 0;
  m_nTaken = 0;
  m_nSkip = 0;
  m_nSeen = 0;
  m_nPlainLength = -1;
  m_nDispatchAt = 0;
  if (m_tasks.size() >= 2 && m_bRanged) {
    m_chunkState.RemoveAll();
    m_rangeAsks.RemoveAll();
    m_rangeKnown.RemoveAll();
    m_nFirstStatus = 0;
    m_nTotal = 0;
    m_strCheckCode.Empty();
  }
}

void CVHttpClient::ApplyNetworkDetect() {
  if (m_bDetectOn) {
    const int range = m_nDetectRange;
    if (range != -1) {
      if (range == 1) {
        m_bRanged = 1;
        m_nChunkSize = 204800;
        if (m_bRangeProxyAllowed) {
          m_nRangeProxyMode = 1;
          m_nProxyRetryCode = 0;
        }
      } else {
        m_bRanged = 0;
        m_nChunkSize = 204800;
        m_nRangeProxyMode = 0;
      }
    }
    if (m_nDetectGzip != -1) m_bGzip = m_nDetectGzip.load();
  }
}

int CVHttpClient::RequestGet(const CVString& url, unsigned int requestId, int tag, int newRequest) {
  if (url.IsEmpty() || !g_serviceOn) return 0;
  ApplyNetworkDetect();
  return Request(kMethodGet, url, requestId, tag, newRequest, 0);
}

int CVHttpClient::RequestPost(const CVString& url, unsigned int requestId, int newRequest) {
  if (url.IsEmpty() || !g_serviceOn) return 0;
  return Request(kMethodPost, url, requestId, m_nTag, newRequest, 0);
}

// resume: a retry of a plain exchange, which keeps what was taken in so far.
int CVHttpClient::Request(int method, const CVString& url, unsigned int requestId, int tag, int newRequest,
                          int resume, unsigned int continuing, unsigned int delayMs) {
  unsigned int exchange;
  {
    // Requests on several threads reset the receive state in the order of
    // their numbers. Before the URL is published: a pass running now may
    // take it at once, and marking its task cancelled after that would
    // silence the exchange.
    CVMutexLock guard(m_bufLock);
    exchange = m_exchanges.Begin(continuing);
    if (!exchange) return 0;
    m_nMethod = method;
    m_nTag = tag;
    for (CVHttpSocket* t : m_tasks) t->Cancel(0);
    if (resume) {
      m_bResume = 1;
    } else {
      ResetReceiveState();
    }
    // Before the URL is published: the first retry must not be undone.
    if (newRequest) NewRequestStatistics();
    const unsigned int notBefore = delayMs ? (GetTickCount() + delayMs) | 1u : 0;
    if (!m_exchanges.Publish(exchange, url, requestId, notBefore)) return 0;
  }
  if (method == kMethodPost) {
    if (!m_tasks.empty()) m_tasks[0]->AddAction(url);
  } else {
    for (CVHttpSocket* t : m_tasks) t->AddAction(url);
  }
  WakeSocketThread();
  if (delayMs && !m_tasks.empty()) m_tasks[0]->WakeManagerAfter(delayMs);
  return 1;
}

void CVHttpClient::NewRequestStatistics() {
  const unsigned int now = GetTickCount();
  m_nLastActivity = now;
  m_nAttempts = 0;
  CVMutexLock guard(m_statLock);
  m_stats.Clear();
  m_progress.Clear();
  m_stats.SetBool(CVString("range"), m_bRanged ? 1 : 0);
  m_stats.SetInt(CVString("scnt"), static_cast<int>(m_tasks.size()));
  m_stats.SetBool(CVString("gzip"), m_bGzip ? 1 : 0);
  m_stats.SetInt(CVString("socketreqtm"), static_cast<int>(now));
}

int CVHttpClient::RepeatRequest(int useRedirectUrl, int keepStatistics) {
  return Repeat(useRedirectUrl, keepStatistics, 0);
}

int CVHttpClient::Repeat(int useRedirectUrl, int keepStatistics, unsigned int continuing) {
  const CVString url = useRedirectUrl ? m_exchanges.RedirectUrl() : m_exchanges.LastUrl();
  if (url.IsEmpty()) return 1;
  if (!g_serviceOn) return 0;
  if (m_nMethod == kMethodPost) return Request(kMethodPost, url, m_nCurrentId, m_nTag, keepStatistics ? 0 : 1, 0, continuing);
  ApplyNetworkDetect();
  return Request(kMethodGet, url, m_nCurrentId, m_nTag, keepStatistics ? 0 : 1, 0, continuing);
}

void CVHttpClient::CancelRequest() {
  m_exchanges.Cancel();
  for (CVHttpSocket* t : m_tasks) t->Cancel(1);
}

bool CVHttpClient::DropExchange() {
  {
    CVMutexLock guard(m_bufLock);
    m_nDispatchAt = 0;
  }
  const bool newest = m_exchanges.End(m_exchanges.Active());
  for (CVHttpSocket* t : m_tasks) t->Cancel(1);
  return newest;
}

int CVHttpClient::IsBusy() {
  if (m_exchanges.HasWaiting()) return 1;
  for (CVHttpSocket* t : m_tasks)
    if (t->IsBusy()) return 1;
  return 0;
}

int CVHttpClient::GetResponseCode() {
  CVMutexLock guard(m_bufLock);
  // Only tasks of the current exchange count: another task's answer from an
  // earlier download would pass an error off as success.
  for (int i = static_cast<int>(m_tasks.size()) - 1; i >= 0; --i) {
    if (!m_info[i].used) continue;
    const int code = m_tasks[i]->GetResponse().GetStatusCode();
    if (code > 0) return code;
  }
  return 0;
}

unsigned int CVHttpClient::GetContentLength() {
  CVMutexLock guard(m_bufLock);
  if (RangedGet()) return static_cast<unsigned int>(m_nTotal);
  if (m_tasks.empty()) return 0;
  CVHttpResponse& r = m_tasks[0]->GetResponse();
  if (r.GetRangeTotal() >= 0) return static_cast<unsigned int>(r.GetRangeTotal());
  return static_cast<unsigned int>(r.GetReceivedLength());
}

void CVHttpClient::GetCheckCode(CVString& out) {
  CVMutexLock guard(m_bufLock);
  out = m_strCheckCode;
}

CVString CVHttpClient::GetRedirectUrl() { return m_exchanges.RedirectUrl(); }

CVString CVHttpClient::GetLastUrl() { return m_exchanges.LastUrl(); }

// ------------------------------------------------------------ exchanges

unsigned int CVHttpClient::Exchanges::Begin(unsigned int continuing) {
  CVMutexLock guard(m_lock);
  if (continuing && m_nLast.load() != continuing) return 0;
  return ++m_nLast;
}

bool CVHttpClient::Exchanges::Publish(unsigned int exchange, const CVString& url, unsigned int id,
                                      unsigned int notBefore) {
  CVMutexLock guard(m_lock);
  if (m_nLast.load() != exchange) return false;
  m_strPending = url;
  m_nPendingId = id;
  m_nPendingExchange = exchange;
  m_nNotBefore = notBefore;
  return true;
}

bool CVHttpClient::Exchanges::Take(CVString* url, unsigned int* id, unsigned int* wait) {
  CVMutexLock guard(m_lock);
  *wait = 0;
  if (m_strPending.IsEmpty()) return false;
  if (m_nNotBefore) {
    const int left = static_cast<int>(m_nNotBefore - GetTickCount());
    if (left > 0) {
      *wait = static_cast<unsigned int>(left);
      return false;
    }
  }
  *url = m_strPending;
  *id = m_nPendingId.load();
  m_strPending.Empty();
  m_nActive = m_nPendingExchange;
  m_strLast = *url;
  return true;
}

bool CVHttpClient::Exchanges::End(unsigned int exchange) {
  CVMutexLock guard(m_lock);
  if (m_nLast.load() != exchange) return false;
  m_strPending.Empty();
  return true;
}

void CVHttpClient::Exchanges::Cancel() {
  CVMutexLock guard(m_lock);
  ++m_nLast;
  m_strPending.Empty();
}

bool CVHttpClient::Exchanges::HasWaiting() {
  CVMutexLock guard(m_lock);
  return !m_strPending.IsEmpty();
}

CVString CVHttpClient::Exchanges::LastUrl() {
  CVMutexLock guard(m_lock);
  return m_strLast;
}

CVString CVHttpClient::Exchanges::RedirectUrl() {
  CVMutexLock guard(m_lock);
  return m_strRedirect;
}

void CVHttpClient::Exchanges::SetRedirectUrl(const CVString& url) {
  CVMutexLock guard(m_lock);
  m_strRedirect = url;
}

CVBundle CVHttpClient::GetStatistics() {
  const unsigned int size = GetContentLength();
  int firstStatus;
  {
    CVMutexLock guard(m_bufLock);
    firstStatus = m_nFirstStatus;
  }
  CVMutexLock guard(m_statLock);
  m_stats.SetInt(CVString("ver"), 1);
  m_stats.SetInt(CVString("repeatcnt"), m_nAttempts);
  m_stats.SetInt(CVString("httpcode"), firstStatus);
  m_stats.SetInt(CVString("dosize"), static_cast<int>(size));
  m_stats.SetInt(CVString("neterrorcode"), m_nLastTaskEvent);
  m_stats.SetBundle(CVString("progress"), m_progress);
  return m_stats;
}

// ------------------------------------------------------------ socket thread

bool CVHttpClient::RangedGet() const {
  return m_tasks.size() >= 2 && m_bRanged && m_nMethod == kMethodGet;
}

int CVHttpClient::TaskIndex(CVHttpSocket* task) const {
  for (size_t i = 0; i < m_tasks.size(); ++i)
    if (m_tasks[i] == task) return static_cast<int>(i);
  return -1;
}

void CVHttpClient::TaskCallback(CVHttpClient* client, CVHttpSocket* task, int event) {
  if (!client || !task) return;
  if (event == CVHttpSocket::kEventPoll) client->OnPoll(task);
  else client->OnReport(task);
}

void CVHttpClient::Raise(int event, void* data, unsigned int length, unsigned int id) {
  tagHttpEventInfo info;
  info.method = m_nMethod;
  info.requestType = m_nRequestType;
  info.requestId = id == 0xFFFFFFFFu ? m_nCurrentId.load() : id;
  // Observers are called over a snapshot with no lock of ours held: an
  // observer may hand the client back to the pool while another thread holds
  // the pool's lock and detaches it. One detached meanwhile is skipped.
  CVArray<CVHttpEventObserver*, CVHttpEventObserver*> snapshot;
  {
    CVMutexLock guard(m_observerLock);
    snapshot = m_observers;
    std::lock_guard<std::mutex> call(m_callMu);
    ++m_nRaising;
    m_callThread = std::this_thread::get_id();
  }
  struct EndRaise {
    CVHttpClient* c;
    ~EndRaise() {
      {
        std::lock_guard<std::mutex> call(c->m_callMu);
        --c->m_nRaising;
        ++c->m_nRaiseSerial;
      }
      c->m_callCv.notify_all();
    }
  } endRaise{this};
  for (int i = 0; i < snapshot.GetSize(); ++i) {
    CVHttpEventObserver* obs = snapshot[i];
    CVHttpEventObserver* outer;
    {
      CVMutexLock guard(m_observerLock);
      bool present = false;
      for (int j = 0; j < m_observers.GetSize() && !present; ++j) present = m_observers[j] == obs;
      if (!present) continue;
      std::lock_guard<std::mutex> call(m_callMu);
      outer = m_pCalling;
      m_pCalling = obs;
      m_callThread = std::this_thread::get_id();
      ++m_nCallSerial;
    }
    const int r = obs->OnHttpEvent(this, event, data, length, &info);
    {
      std::lock_guard<std::mutex> call(m_callMu);
      m_pCalling = outer;
      ++m_nCallSerial;
    }
    m_callCv.notify_all();
    if (r == 1) break;
  }
}

void CVHttpClient::Progress(const char* key) {
  CVMutexLock guard(m_statLock);
  m_progress.SetInt(CVString(key), static_cast<int>(GetTickCount()));
}

CVString CVHttpClient::RangeProxyUrl(const CVString& url) const {
  CVString out("http://");
  out += GetClientProxyHost();
  out += "/?qt=rg&mmproxyver=1&url=";
  out += CVCMMap::UrlEncode(url);
  out += "&rc=0";
  return out;
}

CVHttpRequestBase* CVHttpClient::BuildRequest(int method, const CVString& url, int rangeStart, int rangeEnd) {
  CVHttpRequestBase* req;
  CVHttpPost* post = nullptr;
  if (method == kMethodPost) {
    post = new CVHttpPost();
    req = post;
  } else {
    req = new CVHttpGet();
  }
  const bool ranged = method == kMethodGet && rangeEnd >= 0;
  if (ranged && m_nRangeProxyMode) {
    CVString proxy = RangeProxyUrl(url);
    m_strRangeProxyUrl = proxy;
    req->SetUrl(proxy);
  } else {
    req->SetUrl(url);
  }
  if (m_bRangeInQuery) req->SetRangeInQuery(1);
  if (m_bGzip) req->SetHeader(CVString("Accept-Encoding"), CVString("gzip"));
  {
    CVMutexLock guard(m_bufLock);
    if (!m_strCheckCode.IsEmpty()) req->SetHeader(CVString("CheckCode"), m_strCheckCode);
  }
  {
    CVMutexLock guard(m_postLock);
    VPOSITION pos = m_headers.GetStartPosition();
    CVString name, value;
    while (pos) {
      m_headers.GetNextAssoc(pos, name, value);
      req->SetHeader(name, value);
    }
  }
  if (ranged) {
    CVString range;
    range.Format(u"bytes=%d-%d", rangeStart, rangeEnd);
    req->SetHeader(CVString("Range"), range);
    // A task's next chunk goes out over the connection of its last one.
    req->SetHeader(CVString("Connection"), CVString("keep-alive"));
  }
  if (post) {
    CVMutexLock guard(m_postLock);
    VPOSITION pos = m_postParams.GetStartPosition();
    CVString name, value;
    while (pos) {
      m_postParams.GetNextAssoc(pos, name, value);
      post->AddFormField(name, value);
    }
    for (int i = 0; i < m_postData.GetSize(); ++i) {
      const tag_PostDataInfo& p = m_postData[i];
      if (!p.data) post->AddFilePart(p.name, p.filePath, p.contentType);
      else post->AddDataPart(p.name, p.data, p.length);
    }
  }
  return req;
}

void CVHttpClient::OnPoll(CVHttpSocket* task) {
  if (!g_noticeSent.exchange(1)) Raise(kEvNetworkNotice, nullptr, 0, 0);
  // The URL goes to the first task, and only its own poll takes it, and only
  // while nothing is queued for that task: a cancel from an earlier exchange
  // still queued (taken by a sibling, or queued after this pass took the
  // task's work) would drop the request it was just handed. The URL then
  // waits for the pass that carries out the queue.
  if (m_tasks.empty() || task != m_tasks[0]) return;
  DispatchHeldChunks();
  CVString url;
  unsigned int wait = 0;
  const bool free = task->IfNoActions([&] {
    unsigned int id = 0;
    if (m_exchanges.Take(&url, &id, &wait)) m_nCurrentId = id;
  });
  // A retry held back: the socket thread comes back for it in time.
  if (wait) task->WakeManagerAfter(wait);
  if (!free || url.IsEmpty()) return;
  if (m_tasks.empty()) return;
  const int method = m_nMethod;
  CVHttpRequestBase* req = nullptr;
  {
    CVMutexLock guard(m_bufLock);
    for (TaskInfo& info : m_info) info = TaskInfo();
    if (m_bResume) {
      // A retry: what was taken in stays; the answer's first bytes repeat it.
      m_bResume = 0;
      m_nSkip = m_nTaken;
      m_nSeen = 0;
    } else {
      ResetReceiveState();
    }
    for (CVHttpSocket* t : m_tasks) t->Cancel(0);
    int s = -1, e = -1;
    if (method == kMethodGet && RangedGet()) {
      CVString range;
      {
        CVMutexLock pl(m_postLock);
        m_headers.Lookup(u"Range", range);
      }
      ParseRangeHeader(range, &m_nRangeStart, &m_nRangeEnd);
      m_queue.RemoveAll();
      const long long last = static_cast<long long>(m_nRangeStart) + m_nChunkSize - 1;
      s = m_nRangeStart;
      e = static_cast<int>(std::min(last, 0x7FFFFFFFLL));
      m_info[0].chunk = s;
      m_rangeAsks.SetAt(s, 1);
    }
    req = BuildRequest(method, url, s, e);
    m_info[0].askStart = s;
    m_info[0].askEnd = e;
    m_info[0].used = 1;
    m_tasks[0]->SetRequest(req);
  }
  delete req;
  {
    CVMutexLock guard(m_statLock);
    m_stats.SetInt(CVString("socketreqtm"), static_cast<int>(GetTickCount()));
  }
}

void CVHttpClient::OnReport(CVHttpSocket* task) {
  const int idx = TaskIndex(task);
  if (idx < 0) return;
  // A task marked cancelled belongs to an exchange that was replaced.
  if (task->IsCancelled()) return;
  const int state = task->GetState();
  m_nLastTaskEvent = state;
  const bool detailed = m_bDetailedErrors != 0;
  switch (state) {
    case CVHttpSocket::kConnected: {
      Progress("conoktm");
      Raise(kEvConnected);
      if (m_exchanges.WaitingId() != m_nCurrentId) m_nCurrentId = m_exchanges.WaitingId();
      break;
    }
    case CVHttpSocket::kStatusLine:
      Progress("resstoktm");
      // Only new body bytes count as progress once an attempt has failed: a
      // server that answers every retry with a head and then closes must not
      // keep the retry window open for ever.
      if (m_nAttempts == 0) Touch();
      Raise(kEvResponseStarted);
      m_bGzipResponse = task->GetResponse().IsGzip();
      if (RangedGet()) OnStatusLine(task, idx);
      break;
    case CVHttpSocket::kHeadComplete:
      Progress("resheadctm");
      if (m_nAttempts == 0) Touch();
      m_bGzipResponse = task->GetResponse().IsGzip();
      if (RangedGet()) OnHead(task, idx);
      else OnPlainHead(task);
      break;
    case CVHttpSocket::kBodyData:
      Progress("resdatartm");
      if (Receive(task, idx, 0) < 0 && m_exchanges.IsNewest(m_exchanges.Active())) Raise(kEvBadData);
      break;
    case CVHttpSocket::kComplete:
      Progress("resdatactm");
      Complete(task, idx);
      break;
    case CVHttpSocket::kConnectError:
      Progress("conerrtm");
      FailRule(task, idx, kEvFailed, false);
      break;
    case CVHttpSocket::kConnectTimeOut:
      Progress("contouttm");
      FailRule(task, idx, detailed ? kEvConnectTimedOut : kEvTimedOut, true);
      break;
    case CVHttpSocket::kSendError:
      Progress("serrtm");
      FailRule(task, idx, detailed ? kEvSendFailed : kEvFailed, false);
      break;
    case CVHttpSocket::kSendTimeOut:
      Progress("stouttm");
      FailRule(task, idx, detailed ? kEvSendTimedOut : kEvTimedOut, true);
      break;
    case CVHttpSocket::kRecvError:
      Progress("rerrtm");
      FailRule(task, idx, detailed ? kEvBadData : kEvFailed, false);
      break;
    case CVHttpSocket::kRecvTimeOut:
      Progress("rtouttm");
      FailRule(task, idx, detailed ? kEvRecvTimedOut : kEvTimedOut, true);
      break;
    case CVHttpSocket::kDnsError:
      Progress("dnserrtm");
      FailRule(task, idx, detailed ? kEvDnsFailed : kEvFailed, false);
      break;
    case CVHttpSocket::kDnsTimeOut:
      Progress("dnstouttm");
      FailRule(task, idx, detailed ? kEvDnsTimedOut : kEvTimedOut, true);
      break;
    case CVHttpSocket::kBadData:
      Progress("dataerrtm");
      ++m_nAttempts;
      if (DropExchange()) Raise(kEvBadData);
      break;
    case CVHttpSocket::kNoMemory:
      Progress("allocerrtm");
      ++m_nAttempts;
      if (DropExchange()) Raise(kEvNoMemory);
      break;
    case CVHttpSocket::kRangeRefused:
      Progress("nsuprangetm");
      ++m_nAttempts;
      if (!DropExchange()) break;
      if (m_bRanged && m_nRangeProxyMode) {
        m_bRanged = 0;
        Repeat(0, 1, m_exchanges.Active());
      } else {
        m_bAbandoned = 1;
        Raise(kEvRangesRefused);
      }
      break;
    default:
      break;
  }
}

void CVHttpClient::FailRule(CVHttpSocket* task, int idx, int failure, bool timeOut) {
  ++m_nAttempts;
  bool fail;
  if (timeOut) {
    int count;
    {
      CVMutexLock guard(m_bufLock);
      count = ++m_nTimeOuts;
      if (count >= m_nMaxTries) m_nTimeOuts = 0;
    }
    fail = count >= m_nMaxTries;
  } else {
    fail = TickDiff(GetTickCount(), m_nLastActivity) >= m_nRetryWindow;
  }
  if (fail) {
    if (DropExchange()) Raise(failure);
    return;
  }
  // Time-outs pace themselves; errors come back after a growing pause.
  const unsigned int pause = timeOut ? 0 : RetryDelay();
  if (RangedGet()) {
    if (!RequeueChunk(task, idx, pause)) {
      if (DropExchange()) Raise(failure);
    }
  } else {
    task->Cancel(0);
    const CVString url = m_exchanges.LastUrl();
    if (!url.IsEmpty() && g_serviceOn) Request(m_nMethod, url, m_nCurrentId, m_nTag, 0, 1, m_exchanges.Active(), pause);
  }
}

unsigned int CVHttpClient::RetryDelay() { return Backoff(kFirstRetryPause, kMaxRetryPause, m_nAttempts); }

unsigned int CVHttpClient::Backoff(unsigned int first, unsigned int cap, int failures) {
  thread_local std::minstd_rand jitter(std::random_device{}());
  const unsigned int full = std::min(cap, first << std::min(std::max(failures, 1) - 1, 5));
  return full / 2 + static_cast<unsigned int>(jitter() % (full / 2 + 1));
}

void CVHttpClient::OnPlainHead(CVHttpSocket* task) {
  const int cl = task->GetResponse().GetContentLength();
  // A body kept whole that announces more than the cap fails before any of it is stored.
  const bool kept = task->GetResponse().IsGzip() || (m_tasks.size() >= 2 && m_nMethod == kMethodGet);
  if (kept && cl > kMaxKeptBody) {
    if (DropExchange()) Raise(kEvBadData);
    return;
  }
  bool changed = false;
  {
    CVMutexLock guard(m_bufLock);
    if (m_nSkip == 0 && m_nTaken == 0) {
      m_nPlainLength = cl;
    } else if (m_nPlainLength >= 0 && cl >= 0 && cl != m_nPlainLength) {
      // The repeated answer is another resource: its front cannot be dropped.
      changed = true;
    }
  }
  if (changed) {
    if (DropExchange()) {
      Raise(kEvBadData);
      Raise(kEvResourceChanged);
    }
  }
}

// ------------------------------------------------------------ receiving

bool CVHttpClient::GrowBuffer(long long need) {
  if (m_nFront + need <= m_nCapacity) return true;
  if (need > 0x7FFFFFFFLL) return false;
  // Delivered bytes are dropped from the front only here, so that taking
  // data out never moves what lies behind it.
  if (need * 2 <= m_nCapacity) {
    if (m_nExtent > 0) std::memmove(m_pBuf, m_pBuf + m_nFront, static_cast<size_t>(m_nExtent));
    m_nFront = 0;
    return true;
  }
  long long cap = m_pBuf ? std::max(2LL * m_nCapacity, need) : std::max<long long>(kFirstBuffer, need);
  if (cap > 0x7FFFFFFFLL) cap = need;
  if (cap > kMaxKeptBody && need <= kMaxKeptBody) cap = kMaxKeptBody;
  // Grown in place where the allocator can (large blocks are remapped, not
  // copied), so that growing does not hold two large buffers at once.
  if (m_pBuf && m_nFront > 0 && m_nExtent > 0) std::memmove(m_pBuf, m_pBuf + m_nFront, static_cast<size_t>(m_nExtent));
  m_nFront = 0;
  unsigned char* p = static_cast<unsigned char*>(
      m_pBuf ? CVMem::Reallocate(m_pBuf, static_cast<unsigned int>(cap))
             : CVMem::Allocate(static_cast<unsigned int>(cap), __FILE__, __LINE__));
  if (!p) return false;
  m_pBuf = p;
  m_nCapacity = static_cast<int>(cap);
  return true;
}

const unsigned char* CVHttpClient::TakeFront(int* taken, int most) {
  const int n = std::min(m_nBuffered, most);
  *taken = std::max(n, 0);
  if (n <= 0) return nullptr;
  const unsigned char* at = Data();
  m_nFront += n;
  m_nExtent -= n;
  m_nBuffered -= n;
  m_nDelivered += n;
  if (m_nExtent == 0) m_nFront = 0;
  return at;
}

int CVHttpClient::Receive(CVHttpSocket* task, int idx, int complete) {
  if (m_bAbandoned) return 0;
  if (RangedGet()) return PlaceChunk(task, idx, complete);
  return ReceivePlain(task);
}

void CVHttpClient::SkipRepeated(CVHttpResponse& resp) {
  char scratch[4096];
  while (m_nSeen < m_nSkip) {
    const long long want = std::min<long long>(sizeof scratch, m_nSkip - m_nSeen);
    const int n = resp.ReadBody(scratch, static_cast<unsigned int>(want));
    if (n <= 0) break;
    m_nSeen += n;
  }
}

int CVHttpClient::AppendWhole(CVHttpSocket* task) {
  CVHttpResponse& resp = task->GetResponse();
  const int avail = resp.GetBufferedLength();
  if (avail <= 0) return 0;
  const int at = m_nExtent;
  if (static_cast<long long>(at) + avail > kMaxKeptBody) return -1;
  if (!GrowBuffer(static_cast<long long>(at) + avail)) return 0;  // the rest waits in the response
  const int n = resp.ReadBody(reinterpret_cast<char*>(Data() + at), static_cast<unsigned int>(avail));
  if (n <= 0) return 0;
  m_nExtent += n;
  m_nBuffered += n;
  m_nTaken += n;
  m_nSeen += n;
  Touch();
  return n;
}

int CVHttpClient::ReceivePlain(CVHttpSocket* task) {
  const unsigned char* out = nullptr;
  int len = 0;
  std::vector<unsigned char> copy;
  {
    CVMutexLock guard(m_bufLock);
    SkipRepeated(task->GetResponse());
    const int at = m_nExtent;
    const int n = AppendWhole(task);
    if (n < 0) {
      DropExchange();
      return -1;
    }
    if (n == 0) return 0;
    if (task->GetResponse().IsGzip()) {
      // The compressed body stays whole for the un-gzip at the end; the
      // observers get a copy, which they may change.
      copy.assign(Data() + at, Data() + at + n);
      out = copy.data();
      len = n;
    } else if (task->GetResponse().GetStatusCode() == 404) {
      // A missing resource is reported without its error page.
    } else if (m_tasks.size() == 1 || m_nMethod == kMethodPost) {
      out = TakeFront(&len);
    }
  }
  if (len > 0) Raise(kEvData, const_cast<unsigned char*>(out), static_cast<unsigned int>(len));
  return 0;
}

void CVHttpClient::OnStatusLine(CVHttpSocket* task, int) {
  const int status = task->GetResponse().GetStatusCode();
  int first;
  {
    CVMutexLock guard(m_bufLock);
    first = m_nFirstStatus;
  }
  if (first != 0 && status != first) {
    if (DropExchange()) Raise(kEvBadData);
  }
}

void CVHttpClient::OnHead(CVHttpSocket* task, int idx) {
  CVHttpResponse& resp = task->GetResponse();
  const int crStart = resp.GetRangeStart();
  const int crEnd = resp.GetRangeEnd();
  const int crTotal = resp.GetRangeTotal();
  const bool hasRange = crStart >= 0 && crEnd >= crStart && crTotal > crEnd;
  CVString contentRange;
  const bool hasHeader = resp.GetHeader(CVString("Content-Range"), contentRange) != 0;
  bool changed = false, bad = false;
  {
    CVMutexLock guard(m_bufLock);
    if (m_nTotal > 0 && hasHeader) {
      CVString check;
      resp.GetHeader(CVString("CheckCode"), check);
      if (crTotal != m_nTotal || check.Compare(m_strCheckCode) != 0) changed = true;
    }
    // The answer must cover the range asked for and no more: it is written
    // into the shared buffer at its offsets.
    const TaskInfo& info = m_info[idx];
    // Nothing from the range start on (an empty file asked from 0): the
    // download ends with no bytes.
    if (!changed && hasHeader && resp.GetStatusCode() == 416 && m_nTotal == 0 && idx == 0 &&
        info.askStart == m_nRangeStart && crTotal == m_nRangeStart) {
      m_bEmpty = 1;
      m_nFirstStatus = 416;
      m_nRangeEnd = m_nRangeStart - 1;
      m_queue.RemoveAll();
      return;
    }
    if (!changed && hasHeader &&
        (!hasRange || crStart != info.askStart || (info.askEnd >= 0 && crEnd > info.askEnd))) {
      bad = true;
    }
    // A gzip body is kept whole until it is un-gzipped: past the cap it fails at once.
    if (!changed && hasRange && resp.IsGzip() && static_cast<long long>(crTotal) - m_nRangeStart > kMaxKeptBody) {
      bad = true;
    }
    if (!changed && !bad && hasRange && m_nTotal == 0 && crStart == m_nRangeStart) {
      m_nFirstStatus = resp.GetStatusCode();
      m_nTotal = crTotal;
      m_strCheckCode.Empty();
      resp.GetHeader(CVString("CheckCode"), m_strCheckCode);
      m_firstHeaders.RemoveAll();
      const CVMapStringToString& h = resp.GetHeaders();
      VPOSITION pos = h.GetStartPosition();
      CVString name, value;
      while (pos) {
        h.GetNextAssoc(pos, name, value);
        m_firstHeaders.SetAt(name.GetData(), value);
      }
      m_queue.RemoveAll();
      if (m_nRangeEnd == 0 || m_nRangeEnd >= m_nTotal) m_nRangeEnd = m_nTotal - 1;
      const int cl = resp.GetContentLength();
      if (!(cl >= 1 && cl == m_nTotal)) {
        const long long c = m_nChunkSize;
        const long long second = static_cast<long long>(m_nRangeStart) + c;
        const long long chunks = (static_cast<long long>(m_nRangeEnd) - second) / c + 2;
        FitTable(m_chunkState, chunks);
        FitTable(m_rangeAsks, chunks);
        // A last byte right behind the first chunk is a chunk of its own;
        // further on the last chunk takes it in.
        for (long long q = second; q < m_nRangeEnd || (q == second && q == m_nRangeEnd); q += c) {
          m_queue.Add(static_cast<int>(q));
          m_chunkState.SetAt(static_cast<int>(q), 0);
        }
        for (size_t i = 0; i < m_tasks.size(); ++i)
          if (static_cast<int>(i) != idx) m_tasks[i]->Cancel(0);
        DispatchChunks();
      }
    }
  }
  if (changed) {
    if (DropExchange()) {
      Raise(kEvBadData);
      Raise(kEvResourceChanged);
    }
  } else if (bad) {
    if (DropExchange()) Raise(kEvBadData);
  }
}

int CVHttpClient::PlaceChunk(CVHttpSocket* task, int idx, int complete) {
  CVHttpResponse& resp = task->GetResponse();
  const int status = resp.GetStatusCode();
  CVString contentRange;
  const bool hasHeader = resp.GetHeader(CVString("Content-Range"), contentRange) != 0;
  const unsigned char* out = nullptr;
  int len = 0;
  std::vector<unsigned char> copy;
  bool refused = false;
  {
    CVMutexLock guard(m_bufLock);
    if (m_bEmpty) {
      if (complete) {
        m_info[idx].done = 1;
        task->Cancel(0);
      }
      return 0;
    }
    if (!hasHeader) {
      if (status == 200 || status == 206) {
        m_bAbandoned = 1;
        refused = true;
      } else {
        // Not a range answer (an error page, a redirect): kept whole, so that
        // the completion reports it under its own status.
        m_bWhole = 1;
        if (AppendWhole(task) < 0) {
          DropExchange();
          return -1;
        }
        if (complete) {
          m_info[idx].done = 1;
          task->Cancel(0);
        }
        return 0;
      }
    }
  }
  if (refused) {
    if (DropExchange()) Raise(kEvRangesRefused);
    return 0;
  }
  const bool gzip = resp.IsGzip() != 0;
  {
    CVMutexLock guard(m_bufLock);
    TaskInfo& info = m_info[idx];
    const int crStart = resp.GetRangeStart();
    const int crEnd = resp.GetRangeEnd();
    const int cl = resp.GetContentLength();
    // An answer holding the whole resource is placed like any other: a retry
    // of it resumes behind what came instead of appending it again.
    // Without a Content-Length (chunked, or ended by the close) the placing
    // below stops at the range's end and a short answer is asked again.
    if (cl >= 0 && cl != crEnd + 1 - crStart) {
      DropExchange();
      return -1;
    }
    // Bytes an earlier answer placed (and that may be delivered by now).
    while (info.placed < info.known) {
      char skip[16];
      const int n = resp.ReadBody(skip, static_cast<unsigned int>(std::min<int>(sizeof skip, info.known - info.placed)));
      if (n <= 0) break;
      info.placed += n;
    }
    const long long base = static_cast<long long>(crStart) - m_nRangeStart - m_nDelivered;
    const long long pos = base + info.placed;
    const long long limit = base + (static_cast<long long>(crEnd) - crStart + 1);
    const int avail = resp.GetBufferedLength();
    if ((pos < 0 && pos < limit) || (gzip && limit > kMaxKeptBody)) {
      DropExchange();
      return -1;
    }
    if (avail > 0 && pos < limit) {
      if (!GrowBuffer(limit)) {
        DropExchange();
        return -1;
      }
      const int want = static_cast<int>(std::min<long long>(avail, limit - pos));
      const int n = resp.ReadBody(reinterpret_cast<char*>(Data() + pos), static_cast<unsigned int>(want));
      if (n > 0) {
        // Anything between the old extent and this piece is a hole until its chunk comes.
        m_nExtent = static_cast<int>(std::max<long long>(m_nExtent, pos + n));
        info.placed += n;
        m_nPlaced += n;
        Touch();
      }
    }
    if (static_cast<unsigned int>(info.placed) == m_nChunkSize) m_chunkState.SetAt(info.chunk, 1);
    if (complete) {
      info.done = 1;
      // An answer that ended before the end it was asked for: the rest is
      // asked again. One that brought nothing is a failed attempt.
      const long long askedEnd = std::min<long long>(info.askEnd, m_nRangeEnd);
      const long long next = static_cast<long long>(info.askStart) + info.placed;
      if (info.chunk >= 0 && next <= askedEnd) {
        if (info.placed == 0) {
          info.done = 0;
          return 1;
        }
        m_queue.InsertAt(0, static_cast<int>(next));
        m_chunkState.SetAt(static_cast<int>(next), 0);
        info.chunk = -1;
      }
    }

    // The contiguous prefix: everything below the first byte still missing.
    long long prefix = static_cast<long long>(m_nRangeEnd) + 1;
    for (size_t i = 0; i < m_info.size(); ++i) {
      const TaskInfo& t = m_info[i];
      if (t.chunk < 0 || t.done) continue;
      prefix = std::min(prefix, static_cast<long long>(t.chunk) + t.placed);
    }
    for (int i = 0; i < m_queue.GetSize(); ++i) prefix = std::min(prefix, static_cast<long long>(m_queue[i]));
    const long long buffered = prefix - m_nRangeStart - m_nDelivered;
    if (buffered > m_nBuffered && buffered <= m_nExtent) {
      if (gzip) {
        // A gzip body is un-gzipped whole at the end: its bytes stay, and
        // the observers get a copy.
        copy.assign(Data() + m_nBuffered, Data() + buffered);
        out = copy.data();
        len = static_cast<int>(copy.size());
        m_nBuffered = static_cast<int>(buffered);
      } else {
        // The whole new prefix in one event: handing it out in small pieces
        // lets the chunks behind it pile up.
        m_nBuffered = static_cast<int>(buffered);
        out = TakeFront(&len, m_nBuffered);
      }
    }
    if (complete) task->Cancel(0);
    // A finished chunk frees its task; a longer prefix moves the window.
    if (complete || len > 0) DispatchChunks();
  }
  if (len > 0) Raise(kEvData, const_cast<unsigned char*>(out), static_cast<unsigned int>(len));
  return 0;
}

void CVHttpClient::DispatchHeldChunks() {
  CVMutexLock guard(m_bufLock);
  if (m_nDispatchAt && !m_exchanges.HasWaiting() && m_exchanges.IsNewest(m_exchanges.Active())) DispatchChunks();
}

void CVHttpClient::DispatchChunks() {
  CVMutexLock guard(m_bufLock);
  if (!RangedGet()) return;
  if (m_nDispatchAt) {
    // Held back after a fault: the socket thread comes back for it.
    const int left = static_cast<int>(m_nDispatchAt - GetTickCount());
    if (left > 0) {
      if (!m_tasks.empty()) m_tasks[0]->WakeManagerAfter(static_cast<unsigned int>(left));
      return;
    }
    m_nDispatchAt = 0;
  }
  const CVString url = m_exchanges.LastUrl();
  if (url.IsEmpty()) return;
  bool handed = false;
  const long long c = m_nChunkSize;
  // Chunks go out no further than this ahead of the contiguous prefix, so
  // that a slow chunk holds back the others instead of letting their bytes
  // pile up in the buffer behind it.
  const long long window = 2LL * static_cast<long long>(m_tasks.size()) * c;
  const long long prefix = static_cast<long long>(m_nRangeStart) + m_nDelivered + m_nBuffered;
  for (size_t i = 0; i < m_tasks.size(); ++i) {
    if (m_queue.GetSize() == 0) break;
    CVHttpSocket* t = m_tasks[i];
    if (t->IsBusy()) continue;
    const int q = m_queue[0];
    const long long b = m_nRangeStart + ((static_cast<long long>(q) - m_nRangeStart) / c + 1) * c;
    if (m_nTotal > 0 && !m_bWhole && b - prefix > window) break;
    int asks = 0, known = 0;
    m_rangeAsks.Lookup(q, asks);
    m_rangeAsks.SetAt(q, asks + 1);
    if (m_rangeKnown.Lookup(q, known)) m_rangeKnown.RemoveKey(q);
    const int e = (b < m_nRangeEnd || m_nRangeEnd < 1) ? static_cast<int>(std::min(b - 1, 0x7FFFFFFFLL)) : m_nRangeEnd;
    CVHttpRequestBase* req = BuildRequest(kMethodGet, url, q, e);
    m_queue.RemoveAt(0);
    TaskInfo& info = m_info[i];
    info = TaskInfo();
    info.chunk = q;
    info.askStart = q;
    info.askEnd = e;
    info.known = known;
    info.used = 1;
    t->SetRequest(req);
    delete req;
    handed = true;
  }
  if (handed) WakeSocketThread();
}

bool CVHttpClient::RequeueChunk(CVHttpSocket* task, int idx, unsigned int pause) {
  CVMutexLock guard(m_bufLock);
  if (pause) m_nDispatchAt = (GetTickCount() + pause) | 1u;
  TaskInfo& info = m_info[idx];
  bool again = true;
  if (info.chunk >= 0) {
    // The rest of the range is asked again; bytes placed are never asked for
    // again, down to the last one: an answer that brought every byte but not
    // its end has that byte asked again, and the new answer must end.
    long long last = info.askEnd;
    if (m_nTotal > 0) last = std::min<long long>(last, m_nRangeEnd);
    const long long r = static_cast<long long>(info.askStart) + std::max(info.placed, info.known);
    const int s = static_cast<int>(std::max<long long>(info.askStart, std::min(r, last)));
    // A range whose answers keep breaking off without a new byte fails the
    // download after as many asks as a request has tries.
    int asks = 0;
    m_rangeAsks.Lookup(s, asks);
    again = asks < std::max(1, m_nMaxTries.load());
    if (again) {
      m_queue.InsertAt(0, s);
      m_chunkState.SetAt(s, 0);
      if (r > last) m_rangeKnown.SetAt(s, 1);
    }
    info.chunk = -1;
    info.placed = 0;
    info.known = 0;
    info.done = 0;
  }
  task->Cancel(0);
  if (again) DispatchChunks();
  return again;
}

void CVHttpClient::Complete(CVHttpSocket* task, int idx) {
  const bool ranged = RangedGet();
  // The exchange this answer belongs to: a request made since, here or on
  // another thread, replaced it.
  const unsigned int exchange = m_exchanges.Active();
  if (!m_exchanges.IsNewest(exchange)) return;
  int r = Receive(task, idx, 1);
  // A request made by an observer of the data just raised replaced this
  // exchange: ending it here would drop that request.
  if (!m_exchanges.IsNewest(exchange)) return;
  if (m_bAbandoned) return;
  if (r == 1) {
    // A chunk answer that ended without a byte of what it was asked for.
    FailRule(task, idx, kEvFailed, false);
    return;
  }
  m_nTimeOuts = 0;
  Touch();
  if (r >= 0 && ranged) {
    bool missing = false;
    {
      CVMutexLock guard(m_bufLock);
      if (m_queue.GetSize() > 0) return;
      for (CVHttpSocket* t : m_tasks)
        if (t->IsBusy()) return;
      if (!m_bWhole) {
        const long long all = static_cast<long long>(m_nRangeEnd) + 1 - m_nRangeStart - m_nDelivered;
        m_nBuffered = static_cast<int>(std::max(0LL, std::min<long long>(all, m_nExtent)));
        // Every byte of the range must have come: never success with holes.
        missing = m_nPlaced != static_cast<long long>(m_nRangeEnd) + 1 - m_nRangeStart;
      }
    }
    if (missing) {
      if (DropExchange()) Raise(kEvBadData);
      return;
    }
  }
  const bool gzip = task->GetResponse().IsGzip() != 0;
  if (r >= 0 && gzip) {
    CVMutexLock guard(m_bufLock);
    unsigned char* out = nullptr;
    unsigned int len = 0;
    int fault = GUNZIP_FAULT_NONE;
    if (m_nBuffered > 0 &&
        (!GunzipBuffer(Data(), static_cast<unsigned int>(m_nBuffered), &out, &len, &fault) ||
         fault != GUNZIP_FAULT_NONE)) {
      r = -1;
    }
    if (out) {
      if (r >= 0) {
        CVMem::Deallocate(m_pBuf);
        m_pBuf = out;
        m_nFront = 0;
        m_nCapacity = static_cast<int>(len) + 1;
        m_nBuffered = static_cast<int>(len);
        m_nExtent = m_nBuffered;
      } else {
        CVMem::Deallocate(out);
      }
    }
  }
  task->Cancel(1);
  if (r < 0) {
    Raise(kEvBadData);
    return;
  }
  CVHttpResponse& first = m_tasks[0]->GetResponse();
  const int status = first.GetStatusCode();
  if (task->GetResponse().GetStatusCode() == 404 || status == 404) {
    CVMutexLock guard(m_bufLock);
    m_nBuffered = 0;
    m_nDelivered = 0;
    m_nExtent = 0;
    m_nFront = 0;
    if (m_tasks.size() >= 2) {
      m_nFirstStatus = 0;
      m_nTotal = 0;
      m_strCheckCode.Empty();
    }
  }
  if (status == 302) {
    CVString location;
    if (first.GetHeader(CVString("Location"), location) && !location.IsEmpty()) {
      if (location.Find(u"error.") >= 0) {
        Raise(kEvBadData);
        return;
      }
      m_exchanges.SetRedirectUrl(location);
      Raise(kEvRedirect);
      return;
    }
  }
  for (CVHttpSocket* t : m_tasks) t->Cancel(0);
  // Superseded meanwhile: the newer exchange alone is reported from here on.
  if (!m_exchanges.End(exchange)) return;
  // The buffer leaves the client with its last bytes, which are raised from
  // it and freed after the events: a request made by an observer starts a
  // buffer of its own.
  struct Held {
    unsigned char* p = nullptr;
    ~Held() { CVMem::Deallocate(p); }
  } held;
  unsigned char* rest = nullptr;
  int restLen = 0;
  {
    CVMutexLock guard(m_bufLock);
    if (m_nBuffered > 0) {
      rest = Data();
      restLen = m_nBuffered;
    }
    held.p = m_pBuf;
    m_pBuf = nullptr;
    m_nFront = 0;
    m_nCapacity = 0;
    m_nDelivered += m_nBuffered;
    m_nBuffered = 0;
    m_nExtent = 0;
  }
  if (gzip) {
    Raise(kEvFinished, rest, static_cast<unsigned int>(restLen));
    return;
  }
  if (restLen > 0) Raise(kEvData, rest, static_cast<unsigned int>(restLen));
  if (!m_exchanges.IsNewest(exchange)) return;
  Raise(kEvFinished);
}

}  // namespace _zerva_vi
