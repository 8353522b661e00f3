#pragma once
// What the five search engines share as components: the reference count,
// QueryInterface of their one interface (Derived::kIid), the creator, the
// control they post to, the mutex that guards what the socket thread writes,
// and the common parameter cache whose tail ends every request URL. The
// engines keep their requests, results and parsers.
//
// Threads: AddRef and Release from any thread; Init, the requests and Tail on
// the main thread. CSearchClientEngine adds the one client and the last URL
// of the engines that send on a single client; the URL is read and written
// under m_lock.
#include <string>

#include "engine/map/search/SearchInterfaces.h"
#include "engine/map/search/SearchJson.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

// Ends the request that client still has out, so that nothing of it reaches
// the caller after what comes next: its number is outdated (the control
// drops events of an older number), the client cancelled, and an event of it
// that the socket thread is handling now is waited for; then the control
// (when there is one) posts what follows under a new serial, so that no
// answer of an older request of it, on any client, is delivered any more.
// Returns the new number (0 without one). As it waits for the socket thread,
// call it with no lock held that the control's handler takes (an engine's,
// the cache's, the control's URL lock).
unsigned int EndPendingRequest(CSearchControl* control, CVHttpClient* client, RequestNumber* number);

// Ends the pending request and sends url under the new number; the client's
// result.
int SendSearchRequest(CSearchControl* control, CVHttpClient* client, RequestNumber* number, const CVString& url);

// The stored answer of url (its time parameter left out of the key) in text;
// false when cache is null or holds none.
bool FindCachedAnswer(IVDataStorageInterface* cache, const CVString& url, std::string& text);

// A request that the cache may answer. The pending request ends either way:
// a cached answer is posted at once, and an older request still out would
// answer after it. answer(text) parses and posts the stored answer of url
// and gives the request's result; without one url is sent.
template <class Answer>
int AnswerOrSend(CSearchControl* control, CVHttpClient* client, RequestNumber* number, IVDataStorageInterface* cache,
                 const CVString& url, Answer&& answer) {
  std::string text;
  if (!FindCachedAnswer(cache, url, text)) return SendSearchRequest(control, client, number, url);
  EndPendingRequest(control, client, number);
  return answer(text);
}

// A host setting without its trailing slashes.
CVString SearchHost(std::string host);

// A new parameter cache, or null when the component cannot be made.
IVCommonMemCacheInterface* MakeSearchParams();
// The common parameter tail of the cache (empty without one).
CVString SearchParamTail(IVCommonMemCacheInterface* params, int shortForm);

template <class Derived, class Interface>
class CSearchEngine : public Interface {
 public:
  static int CreateComponent(const CVString& iid, IVInterface** out) {
    return _zerva_vi::VCreateNewComponent<Derived>(iid, out, reinterpret_cast<const unsigned short*>(Derived::kIid));
  }

  CSearchEngine(const CSearchEngine&) = delete;
  CSearchEngine& operator=(const CSearchEngine&) = delete;

  int QueryInterface(const CVString& iid, void** out) override {
    if (!out || iid.Compare(Derived::kIid) != 0) return _zerva_vi::kVNoInterface;
    AddRef();
    *out = static_cast<IVInterface*>(this);
    return _zerva_vi::kVOk;
  }
  int Release() override {
    const int left = m_ref.Release();
    if (left == 0) _zerva_vi::VDelete(static_cast<Derived*>(this));
    return left;
  }
  int AddRef() override { return m_ref.AddRef(); }

 protected:
  explicit CSearchEngine(const char16_t* lockName) { m_lock.Create(lockName); }
  ~CSearchEngine() override {
    if (m_params) m_params->Release();
  }

  // Makes the parameter cache on the first call; kept until the end.
  void MakeParams() {
    if (!m_params) m_params = MakeSearchParams();
  }
  CVString Tail(int shortForm = 0) { return SearchParamTail(m_params, shortForm); }

  // An answer from the cache, parsed as if the service had sent it: its
  // result type read from the answer, or type when one is given. 0 when the
  // text is no JSON or names no result type.
  static constexpr int kTypeFromAnswer = -1;
  int ParseCachedAnswer(const std::string& text, int type = kTypeFromAnswer) {
    cJSON* root = _zerva_vi::cJSON_Parse(text.c_str());
    if (!root) return 0;
    if (type == kTypeFromAnswer && !GetJsonResultType(root, &type)) {
      _zerva_vi::cJSON_Delete(root);
      return 0;
    }
    int flag = 0;
    this->Parse(&type, root, &flag);
    _zerva_vi::cJSON_Delete(root);
    return 1;
  }

  _zerva_vi::CVRefCount m_ref;
  _zerva_vi::CVMutex m_lock;
  IVCommonMemCacheInterface* m_params = nullptr;
  CSearchControl* m_control = nullptr;
};

// The engines that send on one client of the control's.
template <class Derived, class Interface>
class CSearchClientEngine : public CSearchEngine<Derived, Interface> {
 public:
  int Init(CVHttpClient* client, CSearchControl* control) override {
    _zerva_vi::CVMutexLock lock(this->m_lock);
    m_client = client;
    this->m_control = control;
    this->MakeParams();
    return 1;
  }
  void Cancel() override {
    if (m_client) m_client->CancelRequest();
  }
  // The last URL sent.
  void GetUrl(CVString& out) override {
    _zerva_vi::CVMutexLock lock(this->m_lock);
    out = m_url;
  }

 protected:
  using CSearchEngine<Derived, Interface>::CSearchEngine;

  void SetUrl(const CVString& url) {
    _zerva_vi::CVMutexLock lock(this->m_lock);
    m_url = url;
  }
  int Send(RequestNumber* number, const CVString& url) {
    return SendSearchRequest(this->m_control, m_client, number, url);
  }

  CVHttpClient* m_client = nullptr;
  CVString m_url;
};

}  // namespace _zerva_framework
