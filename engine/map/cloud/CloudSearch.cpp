/*
 * Implements the request engine. Init keeps the control's client and creates the common-parameter
 * cache. Request appends the common tail to the URL and sends a GET numbered from the caller's
 * counter. SetResult and GetResult replace and hand out the two stored answers under m_resultLock
 * as shared snapshots. List and detail requests share Request; only the kind later passed to
 * SetResult keeps their answers apart.
 */
#include "engine/map/cloud/CloudSearch.h"

#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVComponentRegistry;

const char16_t* const kCloudSearchComponent = u"zerva_map_cloud_cloudsearch_0";
const char16_t* const kCloudSearchInterface = u"zerva_map_cloud_cloudsearch_control";

int CCloudSearch::CreateComponent(const CVString& iid, IVInterface** out) {
  // Created without an init step; the control calls Init with its client afterwards.
  return _zerva_vi::VCreateNewComponent<CCloudSearch>(iid, out, CVString(kCloudSearchInterface).GetData());
}

CCloudSearch::~CCloudSearch() {
  if (m_pCommonParams) m_pCommonParams->Release();
}

int CCloudSearch::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(kCloudSearchInterface) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return _zerva_vi::kVOk;
}

int CCloudSearch::AddRef() { return m_nRef.AddRef(); }

int CCloudSearch::Release() {
  const int left = m_nRef.Release();
  if (left == 0) {
    // UnInit runs before deletion and here only returns 1.
    UnInit();
    _zerva_vi::VDelete(this);
  }
  return left;
}

int CCloudSearch::Init(CVHttpClient* client) {
  m_pClient = client;
  CVComponentRegistry::Register(CVString(kCommonMemCacheComponent), &CVCommonMemCacheEngine::CreateComponent);
  IVInterface* params = nullptr;
  // Without the cache Init returns 0 but keeps the client, so requests are still sent, just
  // without the common tail.
  if (CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent), CVString(kCommonMemCacheInterface),
                                          &params) != 0 ||
      !params)
    return 0;
  m_pCommonParams = static_cast<IVCommonMemCacheInterface*>(params);
  return 1;
}

void CCloudSearch::CancelRequest() {
  if (m_pClient) m_pClient->CancelRequest();
}

void CCloudSearch::SetResult(const int* kind, const char* text, int length) {
  // A null kind, or any kind but 10001 and 10002, stores nothing.
  if (!kind || (*kind != kCloudListSearch && *kind != kCloudDetailSearch)) return;
  std::string copy;
  if (text && length > 0) {
    copy.assign(text, static_cast<size_t>(length));
    // Only one trailing NUL is removed: a 3-byte text ending in NUL is stored as 2 bytes.
    if (!copy.empty() && copy.back() == '\0') copy.pop_back();
  }
  // The snapshot is built before locking, so the lock covers only the pointer replacement. Readers
  // holding the previous snapshot keep it alive.
  auto answer = std::make_shared<const std::string>(std::move(copy));
  std::lock_guard<std::mutex> lock(m_resultLock);
  (*kind == kCloudDetailSearch ? m_detailResult : m_listResult) = std::move(answer);
}

CloudAnswer CCloudSearch::GetResult(int kind) {
  std::lock_guard<std::mutex> lock(m_resultLock);
  // Any kind other than 10002 reads the list answer.
  return kind == kCloudDetailSearch ? m_detailResult : m_listResult;
}

int CCloudSearch::Request(unsigned int* counter, const CVBundle& params) {
  // A bundle without "url" reuses the previous URL, so a repeated search needs no parameters.
  if (const CVString* url = params.GetString(CVString(u"url"))) m_strUrl = *url;
  if (!m_pClient || m_strUrl.IsEmpty()) return 0;
  CVString full = m_strUrl;
  if (m_pCommonParams) {
    CVString tail;
    m_pCommonParams->GetUrlParams(tail, 1, 0);
    full += tail;
  }
  // The previous request is cancelled before the new one is numbered and sent.
  m_pClient->CancelRequest();
  // Pre-increment: a counter of 4 sends id 5 and leaves 5 in *counter. A null counter sends id 0.
  const unsigned int id = counter ? ++*counter : 0;
  return m_pClient->RequestGet(full, id, 1, 1);
}

}  // namespace _zerva_framework
