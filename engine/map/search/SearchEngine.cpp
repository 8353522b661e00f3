/*
 * Helpers that the search engines share: ending the request a client still has out before sending
 * or answering from the cache, looking up a stored answer, trimming a host setting, and making the
 * common parameter cache and its URL tail. SendSearchRequest and AnswerOrSend both go through
 * EndPendingRequest first.
 */
#include "engine/map/search/SearchEngine.h"

#include "engine/map/search/SearchControl.h"
#include "engine/vi/com/util/VDataStorage.h"

namespace _zerva_framework {

unsigned int EndPendingRequest(CSearchControl* control, CVHttpClient* client, RequestNumber* number) {
  // Outdated before the wait: a handler that starts after it sees the new
  // number, one that started before is the one waited for.
  const unsigned int id = number ? ++*number : 0;
  if (client) {
    client->CancelRequest();
    client->WaitForObservers();
  }
  // The serial is renewed only after the wait, so an event still being handled posts under the old
  // serial.
  if (control) control->RenewAnswerSerial(client);
  return id;
}

int SendSearchRequest(CSearchControl* control, CVHttpClient* client, RequestNumber* number, const CVString& url) {
  const unsigned int id = EndPendingRequest(control, client, number);
  return client->RequestGet(url, id, 0, 1);
}

bool FindCachedAnswer(IVDataStorageInterface* cache, const CVString& url, std::string& text) {
  if (!cache) return false;
  CVString key = url;
  // Requests that differ only in their time parameter share one cache entry.
  RemoveTimeParam(key);
  CVStoreBytes rec;
  int hit = 0;
  {
    _zerva_vi::CVMutexLock lock(SearchCacheLock());
    // Both calls run under one hold of the lock, so the socket thread cannot change the entry
    // between them.
    hit = cache->IsExist(key) && cache->GetData(key, rec.data, rec.length);
  }
  if (!hit || !rec.data) return false;
  // A negative length gives empty text.
  text.assign(reinterpret_cast<const char*>(rec.data), rec.length > 0 ? static_cast<size_t>(rec.length) : 0);
  return true;
}

CVString SearchHost(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  // For example, "host//" becomes "host"; a host of only slashes becomes empty.
  return CVString(host.c_str());
}

IVCommonMemCacheInterface* MakeSearchParams() {
  IVInterface* params = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent),
                                                     CVString(kCommonMemCacheInterface), &params) != _zerva_vi::kVOk)
    return nullptr;
  return static_cast<IVCommonMemCacheInterface*>(params);
}

CVString SearchParamTail(IVCommonMemCacheInterface* params, int shortForm) {
  CVString tail;
  if (params) params->GetUrlParams(tail, 1, shortForm);
  return tail;
}

}  // namespace _zerva_framework
