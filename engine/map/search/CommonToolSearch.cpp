/*
 * Builds short-link requests that share a location or a place, and parses their answers.
 * LocationShareRequest sends a query built from the coordinates, name and address; PoiShareRequest
 * posts a mobile detail page as the "url" parameter. Parse, on the answer, stores the returned url
 * under m_lock and posts a message, and GetResult copies it out.
 */
#include "engine/map/search/CommonToolSearch.h"

#include <cstring>
#include <string>

#include "engine/map/search/SearchControl.h"
#include "engine/map/search/SearchJson.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using namespace _zerva_vi;

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMutexLock;

namespace {

// A host setting; an empty one follows the map service's host.
CVString Host(const std::string& host) { return SearchHost(host.empty() ? Settings::Get().mapServiceHost : host); }

// Yields only a string member with a non-null value; anything else counts as missing.
const cJSON* Text(const cJSON* root, const char* key) {
  const cJSON* item = searchjson::Member(root, key, cJSON_String);
  return item && item->valuestring ? item : nullptr;
}

}  // namespace

CCommonToolSearch::CCommonToolSearch() : CSearchClientEngine(u"CommonToolSearch") {}

CCommonToolSearch::~CCommonToolSearch() { UnInit(); }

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
  // Copied under the lock; the pointer stays valid until the next call overwrites the snapshot.
  m_snapshot = m_result;
  return &m_snapshot;
}

int CCommonToolSearch::LocationShareRequest(RequestNumber* number, double x, double y, const CVString& name,
                                            const CVString& address) {
  if (!m_client) return 0;
  // Coordinates go through SaturateCast to int before they are printed.
  const std::string geo = "?qt=cs&geo=" + std::to_string(_zerva_vi::SaturateCast<int>(x)) + "|" +
                          std::to_string(_zerva_vi::SaturateCast<int>(y));
  const CVString url = Host(Settings::Get().shortLinkHost) + "/ps" + CVString(geo.c_str()) + "&t=" +
                       CVCMMap::UrlEncode(name) + "&cnt=" + CVCMMap::UrlEncode(address) + Tail();
  SetUrl(url);
  // Send's result is dropped: the call answers 1 once a client exists.
  Send(number, url);
  return 1;
}

int CCommonToolSearch::PoiShareRequest(RequestNumber* number, const CVString& uid) {
  if (!m_client || uid.IsEmpty()) return 0;
  // One tail serves both the short-link url and the page.
  const CVString tail = Tail();
  const CVString url = Host(Settings::Get().poiShortLinkHost) + "/" + tail;
  // The uid is the caller's text: escaped so that it cannot end the query.
  const CVString page = Host(Settings::Get().mobileWebHost) + "/s?tn=Detail&pid=" + CVCMMap::EscapeQueryValue(uid) +
                        "&smsf=3" + tail;
  SetUrl(url);
  m_client->ClearPostParams();
  m_client->SetPostParam(CVString("url"), page);
  // Not cancelled: the number alone outdates the request before.
  const unsigned int id = number ? ++*number : 0;
  if (m_control) m_control->RenewAnswerSerial(m_client);
  m_client->RequestPost(url, id, 1);
  return 1;
}

int CCommonToolSearch::Parse(int* type, const cJSON* root, int* /*flag*/) {
  const int t = type ? *type : 0;
  const cJSON* state = Text(root, "state");
  const cJSON* url = Text(root, "url");
  // Any mismatch posts a bad answer for the asked type and keeps the earlier result.
  if (t != kTypeShareUrl || !state || std::strcmp(state->valuestring, "success") != 0 || !url) {
    PostSearchMessage(m_control, t, kSearchBadAnswer);
    return 0;
  }
  {
    CVMutexLock lock(m_lock);
    // The previous url is replaced only by a successful answer.
    m_result.Clear();
    m_result.SetInt(CVString("result_type"), kTypeShareUrl);
    m_result.SetString(CVString("url"), CVString(url->valuestring));
  }
  PostSearchMessage(m_control, kTypeShareUrl, kSearchOk);
  return 1;
}

}  // namespace _zerva_framework
