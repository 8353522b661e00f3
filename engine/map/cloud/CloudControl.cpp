/*
 * Runs the cloud search control. Init builds a pooled HTTP client, the search engine and a
 * storage, registers itself for the client's events, and hands the client and storage to the
 * engine. Search runs on the main thread: it bumps the request counter under m_bufferLock and has
 * the engine send a GET whose id is the new counter value. On the socket thread, OnHttpEvent goes
 * through HandleEvent. Plain data chunks are appended to the fixed buffer. The finished event goes
 * to Finish, which converts the text, stores it in the engine and posts the outcome. Any unlisted
 * event posts a failure. Stale drops events whose id is not the latest one.
 */
#include "engine/map/cloud/CloudControl.h"

#include <cstring>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VMsg.h"

namespace _zerva_framework {

using _zerva_vi::CVComponentRegistry;

const char16_t* const kCloudControlComponent = u"zerva_map_cloud_0";
const char16_t* const kCloudControlInterface = u"zerva_map_cloud_control";

int CCloudControl::CreateComponent(const CVString& iid, IVInterface** out) {
  // The lambda returns Init's code, so an engine or storage that cannot be made fails the whole
  // creation with that registry code.
  return _zerva_vi::VCreateNewComponentInit<CCloudControl>(iid, out, CVString(kCloudControlInterface).GetData(),
                                                             [](CCloudControl* c) { return c->Init(); });
}

// The observer is detached before the client goes back to the pool, so the client stops calling
// into this object before it is returned. The engine is uninitialised before its reference is
// dropped.
CCloudControl::~CCloudControl() {
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    if (m_pPool) m_pPool->ReleaseHttpClient(m_pClient);
    m_pClient = nullptr;
  }
  if (m_pPool) m_pPool->Release();
  if (m_pStorage) m_pStorage->Release();
  if (m_pEngine) {
    m_pEngine->UnInit();
    m_pEngine->Release();
  }
}

int CCloudControl::QueryInterface(const CVString& iid, void** out) {
  // Only the control interface name is answered. The result is the CCloudInterface view, with one
  // added reference for the caller.
  if (!out || iid.Compare(kCloudControlInterface) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(static_cast<CCloudInterface*>(this));
  return _zerva_vi::kVOk;
}

int CCloudControl::AddRef() { return m_nRef.AddRef(); }

int CCloudControl::Release() {
  const int left = m_nRef.Release();
  // The last reference deletes the object through VDelete, which runs the destructor and so
  // returns the client, pool, storage and engine.
  if (left == 0) _zerva_vi::VDelete(this);
  return left;
}

int CCloudControl::Init() {
  // The counter starts at 0, so the first search sends id 1.
  ResetBuffer();
  m_nRequestCounter = 0;

  CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()), &CVHttpClientPool::CreateComponent);
  IVInterface* pool = nullptr;
  // A missing pool leaves m_pClient null. Init still succeeds, but the engine never receives a
  // client, so every search then sends nothing.
  if (CVComponentRegistry::CreateInstance(CVString(CVHttpClientPool::ComponentName()),
                                          CVString(CVHttpClientPool::InterfaceName()), &pool) == 0 &&
      pool) {
    m_pPool = static_cast<IVHttpClientPoolInterface*>(pool);
    m_pClient = m_pPool->GetHttpClient();
  }

  CVComponentRegistry::Register(CVString(kCloudSearchComponent), &CCloudSearch::CreateComponent);
  IVInterface* engine = nullptr;
  int rc = CVComponentRegistry::CreateInstance(CVString(kCloudSearchComponent), CVString(kCloudSearchInterface),
                                               &engine);
  // A registry failure code is passed on; success with a null instance becomes kVUnexpected.
  if (rc != 0 || !engine) return rc != 0 ? rc : _zerva_vi::kVUnexpected;
  m_pEngine = static_cast<CCloudSearchInterface*>(engine);

  CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
  IVInterface* storage = nullptr;
  rc = CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent), CVString(kDataStorageSqliteIID),
                                           &storage);
  if (rc != 0 || !storage) {
    // The engine is dropped so a failed Init leaves no engine behind. The pool and client stay and
    // are returned by the destructor.
    m_pEngine->Release();
    m_pEngine = nullptr;
    return rc != 0 ? rc : _zerva_vi::kVUnexpected;
  }
  m_pStorage = static_cast<IVDataStorageInterface*>(storage);
  m_pStorage->Open(CVString(), CVString(), CVString(u"fifo"), 20, 0, 0);

  if (m_pClient) {
    // The observer is attached before the engine receives the client, so the first request sent
    // already reports its events here.
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetUseGzip(1);
    m_pClient->SetRangeProxyMode(1);
    m_pClient->SetTimeOut(30000);
    m_pEngine->Init(m_pClient);
  }
  // Storage is handed over even without a client; the engine then holds it but sends nothing.
  m_pEngine->SetDataStorage(m_pStorage);
  return 0;
}

// Returns the engine's shared snapshot: null without an engine, or before any answer of that kind.
CloudAnswer CCloudControl::GetSearchResult(int kind) { return m_pEngine ? m_pEngine->GetResult(kind) : nullptr; }

void CCloudControl::CancelSearch() {
  if (m_pClient) m_pClient->CancelRequest();
}

void CCloudControl::ClearStorage() {
  if (m_pStorage) m_pStorage->RemoveAll();
}

int CCloudControl::ListSearch(const CVBundle& params) { return Search(kCloudListSearch, params); }
int CCloudControl::DetailSearch(const CVBundle& params) { return Search(kCloudDetailSearch, params); }

int CCloudControl::Search(int kind, const CVBundle& params) {
  // Without an engine nothing is sent and no message is posted, like a refused request.
  if (!m_pEngine) return 0;
  // The engine numbers the request one past the counter: from here on the
  // events of any earlier request are stale, and the buffer starts empty.
  unsigned int counter = 0;
  {
    std::lock_guard<std::mutex> lock(m_bufferLock);
    m_nCurrentKind = kind;
    // Example: a counter of 4 becomes 5 here. The engine's pre-increment of its copy also gives 5,
    // which is written back below, so the request carries id 5 and Stale accepts only 5 or 0.
    counter = m_nRequestCounter.load();
    m_nRequestCounter = counter + 1;
    m_nReceived = 0;
    m_bOverflow = false;
  }
  const int sent = kind == kCloudDetailSearch ? m_pEngine->DetailRequest(&counter, params)
                                              : m_pEngine->ListRequest(&counter, params);
  m_nRequestCounter = counter;
  return sent;
}

void CCloudControl::ResetBuffer() {
  std::lock_guard<std::mutex> lock(m_bufferLock);
  m_nReceived = 0;
  m_bOverflow = false;
}

void CCloudControl::PostResult(int kind, bool ok) {
  // Both callers hold m_bufferLock, so no new search can start between the answer's bookkeeping
  // and its message.
  PostMsg(kCloudSearchMessage, kind, ok ? 0ul : static_cast<unsigned long>(0xFFFFFFFFu),
          static_cast<CCloudInterface*>(this));
}

int CCloudControl::OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                               _zerva_vi::tagHttpEventInfo* info) {
  // A null client counts as not gzipped, and a missing info as id 0, which Stale never rejects.
  HandleEvent(event, client && client->IsGzipResponse(), data, length, info ? info->requestId : 0);
  return 0;
}

void CCloudControl::HandleEvent(int event, bool gzip, const void* data, unsigned int length, unsigned int requestId) {
  switch (event) {
    // These codes are ignored and leave the buffer untouched. Any code not listed here, other than
    // data and finished, goes to the default branch and fails the current search.
    case 1000:
    case 1001:
    case 1100:
    case 1102:
    case 2002:
      return;
    case CVHttpClient::kEvData: {
      if (gzip) return;  // the finished event carries the whole body
      std::lock_guard<std::mutex> lock(m_bufferLock);
      // Once overflowed, later chunks are dropped so the failed answer is not partly refilled. The
      // flag stays until Finish or an error resets it.
      if (Stale(requestId) || m_bOverflow || !data) return;
      // Written as a subtraction so the sum cannot wrap. Example: with 614000 bytes held, a
      // 500-byte chunk exceeds the 400 bytes left and sets overflow instead of copying.
      if (length > kCloudAnswerBufferSize - m_nReceived) {
        m_bOverflow = true;
        return;
      }
      std::memcpy(m_szBuffer + m_nReceived, data, length);
      m_nReceived += length;
      return;
    }
    case CVHttpClient::kEvFinished:
      // Finish takes the lock itself, so this branch must not hold it.
      Finish(gzip, static_cast<const char*>(data), length, requestId);
      return;
    default: {
      std::lock_guard<std::mutex> lock(m_bufferLock);
      // A stale error is dropped so it cannot fail the newer search. Id 0 passes and fails the
      // current one.
      if (Stale(requestId)) return;
      m_nReceived = 0;
      m_bOverflow = false;
      PostResult(m_nCurrentKind.load(), false);
      return;
    }
  }
}

void CCloudControl::Finish(bool gzip, const char* body, unsigned int length, unsigned int requestId) {
  // Held to the end, so that a search started meanwhile never receives this
  // answer or its message.
  std::lock_guard<std::mutex> lock(m_bufferLock);
  if (Stale(requestId)) return;
  // Read under the lock, so it is the kind of the search this answer belongs to.
  const int kind = m_nCurrentKind.load();
  if (gzip) {
    // The event carries the whole unzipped body.
    m_nReceived = 0;
    // A gzipped body larger than the buffer sets overflow, and an empty one leaves the count at 0.
    // Both post a failure below.
    if (length > kCloudAnswerBufferSize) {
      m_bOverflow = true;
    } else if (body && length > 0) {
      std::memcpy(m_szBuffer, body, length);
      m_nReceived = length;
    }
  }
  char* text = nullptr;
  int size = 0;
  if (!m_bOverflow && m_nReceived > 0)
    text = _zerva_vi::CVCMMap::Utf8ToAnsi(m_szBuffer, static_cast<int>(m_nReceived), &size);
  // The buffer is emptied before posting, so the next search's chunks start at offset 0 whatever
  // the outcome.
  m_nReceived = 0;
  m_bOverflow = false;
  // Too long, empty (an empty 200 or an error page without a body) or not
  // convertible: the caller is told, so that it never waits for nothing.
  if (!text) {
    PostResult(kind, false);
    return;
  }
  // The engine copies the text into its own snapshot, which is why it can be freed next. This call
  // runs with m_bufferLock held, so the engine's result lock is taken inside it.
  if (m_pEngine) m_pEngine->SetResult(&kind, text, size);
  _zerva_vi::VDelete(text);
  PostResult(kind, true);
}

}  // namespace _zerva_framework
