/*
 * Checks whether range requests get through, using one HTTP client taken from the client pool, and
 * passes the result on to registered HTTP clients. One engine is kept in a process-wide pointer:
 * GetInstance creates it, and the final Release clears that pointer and deletes it. Start sets the
 * result to 0 for every registered client, puts the pool client in range mode and sends a GET
 * whose id it keeps. OnHttpEvent collects the body under m_answerLock. When the request finishes
 * and the answer parses as JSON with a numeric result.err_no, every client gets 1. Clients
 * registered later receive the result current at that moment.
 */
#include "engine/vi/com/http/VNetworkDetect.h"

#include <mutex>

#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/cJSON.h"

namespace _zerva_framework {

using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace {

// Guards g_detect: GetInstance creates the engine under it, and the final Release clears the
// pointer under it before deleting.
std::mutex g_detectMutex;
CNetworkDetectEngine* g_detect = nullptr;

}  // namespace

const unsigned short* CNetworkDetectEngine::ComponentName() {
  return reinterpret_cast<const unsigned short*>(u"zerva_base_networkdetect_0");
}

const unsigned short* CNetworkDetectEngine::InterfaceName() {
  return reinterpret_cast<const unsigned short*>(u"zerva_base_networkdetect_interface");
}

int CNetworkDetectEngine::CreateComponent(const CVString& iid, IVInterface** out) {
  // Only the detection interface is served; a null out or any other iid gives kVNoInterface before
  // the engine is created.
  if (!out || iid.Compare(InterfaceName()) != 0) return _zerva_vi::kVNoInterface;
  CNetworkDetectEngine* engine = GetInstance();
  if (!engine) return _zerva_vi::kVUnexpected;
  // QueryInterface adds the reference that the caller receives through out.
  return engine->QueryInterface(iid, reinterpret_cast<void**>(out));
}

CNetworkDetectEngine* CNetworkDetectEngine::GetInstance() {
  std::lock_guard<std::mutex> lock(g_detectMutex);
  if (!g_detect) g_detect = _zerva_vi::VNew<CNetworkDetectEngine>(1, __FILE__, __LINE__);
  return g_detect;
}

CNetworkDetectEngine::CNetworkDetectEngine() {
  IVInterface* pool = nullptr;
  // Without the pool component, m_pPool and m_pClient stay null, and Start then returns 0 before
  // sending anything.
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(CVHttpClientPool::ComponentName()),
                                                     CVString(CVHttpClientPool::InterfaceName()), &pool) == 0 &&
      pool) {
    m_pPool = static_cast<IVHttpClientPoolInterface*>(pool);
    m_pClient = m_pPool->GetHttpClient();
  }
  m_answerLock.Create(u"networkdetect_answer");
  m_clientLock.Create(u"networkdetect_clients");
  const CVString name(kCommonMemCacheComponent);
  const CVString iid(kCommonMemCacheInterface);
  IVInterface* params = nullptr;
  // If the cache component cannot be created, its factory is registered and creation is tried once
  // more. A second failure leaves m_pParams null, and Start then builds the URL without the extra
  // parameters.
  if (_zerva_vi::CVComponentRegistry::CreateInstance(name, iid, &params) != 0) {
    _zerva_vi::CVComponentRegistry::Register(name, &CVCommonMemCacheEngine::CreateComponent);
    params = nullptr;
    _zerva_vi::CVComponentRegistry::CreateInstance(name, iid, &params);
  }
  m_pParams = static_cast<IVCommonMemCacheInterface*>(params);
}

CNetworkDetectEngine::~CNetworkDetectEngine() {
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    if (m_pPool) m_pPool->ReleaseHttpClient(m_pClient);
    m_pClient = nullptr;
  }
  if (m_pPool) m_pPool->Release();
  m_pPool = nullptr;
  if (m_pParams) m_pParams->Release();
  m_pParams = nullptr;
}

int CNetworkDetectEngine::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(InterfaceName()) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return _zerva_vi::kVOk;
}

int CNetworkDetectEngine::AddRef() { return m_nRef.AddRef(); }

int CNetworkDetectEngine::Release() {
  const int n = m_nRef.Release();
  if (n == 0) {
    {
      std::lock_guard<std::mutex> lock(g_detectMutex);
      // The global is cleared only if it still holds this engine; a different instance stored
      // there is left in place.
      if (g_detect == this) g_detect = nullptr;
    }
    _zerva_vi::VDelete(this);
  }
  return n;
}

int CNetworkDetectEngine::Start() {
  m_nRangeSupport = 0;
  // Clients are told 0 before any request goes out; only a later kEvFinished with a valid answer
  // raises it to 1.
  SetRangeSupport(0);
  if (!m_pClient) return 0;
  m_pClient->CancelRequest();
  m_pClient->SetRequestType(kRequestType);
  m_pClient->AttachHttpEventObserver(this);
  m_pClient->SetUseGzip(1);
  m_pClient->SetRangeProxyMode(1);
  m_pClient->SetRangeMode(1, kChunkSize);
  // Each Start takes a new id, and OnHttpEvent ignores events with any other id. For example, data
  // from the request cancelled above is dropped.
  const int id = ++m_nRequestId;
  CVString url("http://");
  url += CVHttpClient::GetClientProxyHost();
  url += "/rchksdk.dat?";
  if (m_pParams) {
    CVString tail;
    m_pParams->GetUrlParams(tail, 1, 0);
    url += tail;
  }
  {
    CVMutexLock guard(m_answerLock);
    m_answer.clear();
  }
  return m_pClient->RequestGet(url, static_cast<unsigned int>(id), 1, 1);
}

int CNetworkDetectEngine::RegisterClient(CVHttpClient* client) {
  if (!client) return 0;
  CVMutexLock guard(m_clientLock);
  for (int i = 0; i < m_clients.GetSize(); ++i)
    if (m_clients[i] == client) return 1;
  m_clients.Add(client);
  // A newly added client gets the current result at once, which stays 0 until a detection
  // succeeds.
  client->SetNetworkDetectResult(1, m_nRangeSupport, -1, -1);
  return 1;
}

int CNetworkDetectEngine::UnregisterClient(CVHttpClient* client) {
  if (!client) return 0;
  CVMutexLock guard(m_clientLock);
  for (int i = 0; i < m_clients.GetSize(); ++i) {
    if (m_clients[i] == client) {
      m_clients.RemoveAt(i);
      // A removed client is reset to 0, with -1 for the other values. A client not in the list
      // gives 0 and is left untouched.
      client->SetNetworkDetectResult(0, -1, -1, -1);
      return 1;
    }
  }
  return 0;
}

int CNetworkDetectEngine::SetRangeSupport(int value) {
  CVMutexLock guard(m_clientLock);
  for (int i = 0; i < m_clients.GetSize(); ++i) m_clients[i]->SetNetworkDetectResult(1, value, -1, -1);
  return 1;
}

int CNetworkDetectEngine::OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                                      _zerva_vi::tagHttpEventInfo* info) {
  // Events from any other client return 0. Events from this client for another request type or id
  // are acknowledged with 1 and ignored.
  if (client != m_pClient || !client) return 0;
  if (!info || info->requestType != kRequestType || info->requestId != static_cast<unsigned int>(m_nRequestId.load()))
    return 1;
  switch (event) {
    case CVHttpClient::kEvRedirect: {
      {
        CVMutexLock guard(m_answerLock);
        // A redirect restarts collection, so bytes from the redirecting answer never mix with
        // those of the repeated request.
        m_answer.clear();
      }
      client->RepeatRequest(1, 0);
      return 1;
    }
    case CVHttpClient::kEvConnected:
    case CVHttpClient::kEvResponseStarted:
      return 1;
    case CVHttpClient::kEvData: {
      // Compressed bodies are not collected.
      if (client->IsGzipResponse()) return 1;
      bool tooLarge = false;
      {
        CVMutexLock guard(m_answerLock);
        // The answer is a few bytes of JSON: one that passes the body cap is dropped.
        if (m_answer.size() + length > static_cast<size_t>(CVHttpClient::kMaxKeptBody)) {
          m_answer.clear();
          tooLarge = true;
        } else if (data && length) {
          m_answer.append(static_cast<const char*>(data), length);
        }
      }
      if (tooLarge) client->CancelRequest();
      return 1;
    }
    case CVHttpClient::kEvFinished: {
      std::string text;
      {
        CVMutexLock guard(m_answerLock);
        if (data && length) m_answer.append(static_cast<const char*>(data), length);
        // Swapping empties m_answer under the lock, so the parse below works on its own copy
        // without holding the lock.
        text.swap(m_answer);
      }
      if (text.empty()) return 1;
      int size = 0;
      // A failed conversion or JSON parse returns 0 and leaves every client's result at 0.
      char* gbk = _zerva_vi::CVCMMap::Utf8ToAnsi(text.c_str(), static_cast<int>(text.size()), &size);
      if (!gbk) return 0;
      _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(gbk);
      _zerva_vi::VDelete(gbk);
      if (!root) return 0;
      int found = 0;
      const _zerva_vi::cJSON* result = _zerva_vi::cJSON_GetObjectItem(root, "result");
      if (result && result->type == _zerva_vi::cJSON_Object) {
        const _zerva_vi::cJSON* err = _zerva_vi::cJSON_GetObjectItem(result, "err_no");
        // Only whether err_no is present as a number is checked, not its value.
        found = err && err->type == _zerva_vi::cJSON_Number ? 1 : 0;
      }
      _zerva_vi::cJSON_Delete(root);
      if (!found) return 0;
      m_nRangeSupport = 1;
      SetRangeSupport(1);
      return 1;
    }
    default: {
      CVMutexLock guard(m_answerLock);
      m_answer.clear();
      return 1;
    }
  }
}

}  // namespace _zerva_framework
