#include "engine/map/search/CommonToolSearch.h"

#include <cstring>
#include <string>

#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using namespace _zerva_vi;

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMutexLock;
using _zerva_vi::kVNoInterface;
using _zerva_vi::kVOk;

namespace {

// A host setting; an empty one follows the map service's host.
CVString Host(const std::string& host) {
  std::string h = host.empty() ? Settings::Get().mapServiceHost : host;
  while (!h.empty() && h.back() == '/') h.pop_back();
  return CVString(h.c_str());
}

const cJSON* Text(const cJSON* root, const char* key) {
  if (!root || root->type != cJSON_Object) return nullptr;
  const cJSON* item = cJSON_GetObjectItem(root, key);
  return item && item->type == cJSON_String && item->valuestring ? item : nullptr;
}

}  // namespace

int CCommonToolSearch::CreateComponent(const CVString& iid, IVInterface** out) {
  return _zerva_vi::VCreateNewComponent<CCommonToolSearch>(
      iid, out, reinterpret_cast<const unsigned short*>(kCommonToolSearchInterface));
}

CCommonToolSearch::CCommonToolSearch() { m_lock.Create(u"CommonToolSearch"); }

CCommonToolSearch::~CCommonToolSearch() {
  UnInit();
  if (m_params) m_params->Release();
}

int CCommonToolSearch::QueryInterface(const CVString& iid, void** out) {
  if (!out || iid.Compare(kCommonToolSearchInterface) != 0) return kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return kVOk;
}

int CCommonToolSearch::Release() {
  const int left = m_ref.Release();
  if (left == 0) _zerva_vi::VDelete(this);
  return left;
}

int CCommonToolSearch::AddRef() { return m_ref.AddRef(); }

int CCommonToolSearch::Init(CVHttpClient* client, CSearchControl* control) {
  m_client = client;
  m_control = control;
  if (!m_params) {
    IVInterface* params = nullptr;
    if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kCommonMemCacheComponent),
                                                       CVString(kCommonMemCacheInterface), &params) == kVOk)
      m_params = static_cast<IVCommonMemCacheInterface*>(params);
  }
  return 1;
}

int CCommonToolSearch::UnInit() {
  CVMutexLock lock(m_lock);
  m_result.Clear();
  m_client = nullptr;
  m_control = nullptr;
  return 1;
}

CVBundle* CCommonToolSearch::GetResult(int type) {
  if (type != kTypeShareUrl) return nullptr;
  CVMutexLock lock(m_lock);
  m_snapshot = m_result;
  return &m_snapshot;
}

void CCommonToolSearch::Cancel() {
  if (m_client) m_client->CancelRequest();
}

void CCommonToolSearch::GetUrl(CVString& out) {
  CVMutexLock lock(m_lock);
  out = m_url;
}

CVString CCommonToolSearch::Tail() {
  CVString tail;
  if (m_params) m_params->GetUrlParams(tail, 1, 0);
  return tail;
}

int CCommonToolSearch::LocationShareRequest(RequestNumber* number, double x, double y, const CVString& name,
                                            const CVString& address) {
  if (!m_client) return 0;
  const std::string geo = "?qt=cs&geo=" + std::to_string(_zerva_vi::SaturateCast<int>(x)) + "|" +
                          std::to_string(_zerva_vi::SaturateCast<int>(y));
  const CVString url = Host(Settings::Get().shortLinkHost) + "/ps" + CVString(geo.c_str()) + "&t=" +
                       CVCMMap::UrlEncode(name) + "&cnt=" + CVCMMap::UrlEncode(address) + Tail();
  {
    CVMutexLock lock(m_lock);
    m_url = url;
  }
  m_client->CancelRequest();
  const unsigned int id = number ? ++*number : 0;
  m_client->RequestGet(url, id, 0, 1);
  return 1;
}

int CCommonToolSearch::PoiShareRequest(RequestNumber* number, const CVString& uid) {
  if (!m_client || uid.IsEmpty()) return 0;
  const CVString tail = Tail();
  const CVString url = Host(Settings::Get().poiShortLinkHost) + "/" + tail;
  // The uid is the caller's text: escaped so that it cannot end the query.
  const CVString page = Host(Settings::Get().mobileWebHost) + "/s?tn=Detail&pid=" + CVCMMap::EscapeQueryValue(uid) +
                        "&smsf=3" + tail;
  {
    CVMutexLock lock(m_lock);
    m_url = url;
  }
  m_client->ClearPostParams();
  m_client->SetPostParam(CVString("url"), page);
  const unsigned int id = number ? ++*number : 0;
  m_client->RequestPost(url, id, 1);
  return 1;
}

int CCommonToolSearch::Parse(int* type, const cJSON* root, int* /*flag*/) {
  const int t = type ? *type : 0;
  const cJSON* state = Text(root, "state");
  const cJSON* url = Text(root, "url");
  if (t != kTypeShareUrl || !state || std::strcmp(state->valuestring, "success") != 0 || !url) {
    PostSearchMessage(m_control, t, kSearchBadAnswer);
    return 0;
  }
  {
    CVMutexLock lock(m_lock);
    m_result.Clear();
    m_result.SetInt(CVString("result_type"), kTypeShareUrl);
    m_result.SetString(CVString("url"), CVString(url->valuestring));
  }
  PostSearchMessage(m_control, kTypeShareUrl, kSearchOk);
  return 1;
}

}  // namespace _zerva_framework
