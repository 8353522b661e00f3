/*
 * Builds the query strings of the keyword place searches, sends them through AnswerOrSend with the
 * host from the settings and the common tail, and parses the answers into one live bundle per
 * result group. A request fails with 0 when no client is set or when params lack a keyword, a
 * non-negative count or, for the area searches, an mbr rectangle. Parse clears and refills the
 * live bundle of the answer's group under m_lock and posts its message after releasing it.
 * GetResult copies a live bundle into its snapshot under the same lock.
 */
#include "engine/map/search/PoiSearch.h"

#include <string>

#include "engine/map/search/PoiParsers.h"
#include "engine/map/search/SearchJson.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using namespace _zerva_vi;

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMutexLock;

namespace {

CVString Ascii(const std::string& s) { return CVString(s.c_str()); }

CVString BaseUrl() { return SearchHost(Settings::Get().mapServiceHost) + "/"; }

// "(ll_x,ll_y;ru_x,ru_y)" of "mbr", each truncated toward zero (saturating);
// false without "mbr".
bool Rectangle(const CVBundle& params, std::string& out) {
  const CVBundle* mbr = params.GetBundle(CVString("mbr"));
  if (!mbr) return false;
  auto n = [&](const char* key) {
    return std::to_string(_zerva_vi::SaturateCast<int>(mbr->GetDouble(CVString(key))));
  };
  // For example, ll_x 100.9, ll_y -3.7, ru_x 200 and ru_y 50.2 give "(100,-3;200,50)".
  out = "(" + n("ll_x") + "," + n("ll_y") + ";" + n("ru_x") + "," + n("ru_y") + ")";
  return true;
}

// "pn=%d&rn=%d"; false for a negative count.
bool Paging(const CVBundle& params, std::string& out) {
  const int count = params.GetInt(CVString("count"));
  if (count < 0) return false;
  // Only count is validated; pagenum 2 and count 10 give "pn=2&rn=10".
  out = "pn=" + std::to_string(params.GetInt(CVString("pagenum"))) + "&rn=" + std::to_string(count);
  return true;
}

// "&key=value" for every text of "extparams", in the bundle's key order.
CVString ExtraParams(const CVBundle& params) {
  CVString out;
  const CVBundle* extra = params.GetBundle(CVString("extparams"));
  if (!extra) return out;
  _zerva_vi::CVStringArray keys;
  extra->GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString* value = extra->GetString(keys[i]);
    if (!value) continue;  // only texts travel as parameters
    // The key is escaped too: a "&" or "=" in it would change the query.
    out += "&";
    out += CVCMMap::EscapeQueryValue(keys[i]);
    out += "=";
    out += CVCMMap::UrlEncode(*value);
  }
  return out;
}

}  // namespace

CPoISearch::CPoISearch() : CSearchClientEngine(u"PoISearch") {}

CPoISearch::~CPoISearch() { UnInit(); }

// Only the live bundles are cleared, so a snapshot pointer returned by GetResult stays readable
// after UnInit.
int CPoISearch::UnInit() {
  CVMutexLock lock(m_lock);
  for (CVBundle& live : m_live) live.Clear();
  m_client = nullptr;
  m_control = nullptr;
  return 1;
}

// Types in one group share a live bundle, so a city-list answer (7) replaces a city-query result
// (2), and result_type tells which type filled it.
int CPoISearch::GroupOf(int type) {
  switch (type) {
    case kTypePoiList:
    case kTypePoiCenters:
    case kTypeAreaPoiList: return kList;
    case kTypeCityQuery:
    case kTypeCityList:
    case kTypeRouteAddresses: return kCity;
    case kTypeEspecialQuery:
    case kTypeCityCenter: return kPoint;
    default: return -1;
  }
}

CVBundle* CPoISearch::GetResult(int type) {
  const int group = GroupOf(type);
  if (group < 0) return nullptr;
  CVMutexLock lock(m_lock);
  // GetResult(2) and GetResult(23) both return the city group's snapshot, whichever type of answer
  // filled it.
  m_snapshot[group] = m_live[group];
  return &m_snapshot[group];
}

void CPoISearch::ClearResult(int type) {
  const int group = GroupOf(type);
  if (group < 0) return;
  CVMutexLock lock(m_lock);
  // A snapshot already returned keeps the old result until the next GetResult of its group.
  m_live[group].Clear();
}

void CPoISearch::SetCache(IVDataStorageInterface* cache) { m_cache = cache; }

// ---- requests ----

bool CPoISearch::CityQuery(const CVBundle& params, CVString& out) {
  const CVString* keyword = params.GetString(CVString("keyword"));
  std::string paging;
  if (!keyword || !Paging(params, paging)) return false;
  // c is written even without cityid, and then its value is empty; mapbound and extparams are
  // appended only when present.
  out = CVString("?qt=con&c=");
  if (const CVString* city = params.GetString(CVString("cityid"))) out += CVCMMap::UrlEncode(*city);
  if (const CVBundle* bound = params.GetBundle(CVString("mapbound"))) out += FormatMapBoundParam(*bound);
  out += Ascii("&ie=utf-8&" + paging + "&lc=0&oue=0&wd=");
  out += CVCMMap::UrlEncode(*keyword);
  out += ExtraParams(params);
  return true;
}

bool CPoISearch::AreaQuery(const char* qt, const CVBundle& params, CVString& out) {
  const CVString* keyword = params.GetString(CVString("keyword"));
  std::string paging, rect;
  if (!keyword || !Paging(params, paging) || !Rectangle(params, rect)) return false;
  // Without mapbound, the rectangle also serves as the b bound with a fixed l=12. extparams and
  // location follow the keyword.
  out = Ascii(std::string("?qt=") + qt + "&ie=utf-8&" + paging + "&oue=0&ar=" + rect + "&wd=");
  out += CVCMMap::UrlEncode(*keyword);
  if (const CVBundle* bound = params.GetBundle(CVString("mapbound"))) out += FormatMapBoundParam(*bound);
  else out += Ascii("&b=" + rect + "&l=12");
  out += ExtraParams(params);
  if (const CVBundle* location = params.GetBundle(CVString("location"))) out += FormatLocationParam(*location);
  return true;
}

bool CPoISearch::MultiKeyQuery(const CVBundle& params, CVString& out) {
  const CVString* keyword = params.GetString(CVString("keyword"));
  std::string paging, rect;
  if (!keyword || !Paging(params, paging) || !Rectangle(params, rect)) return false;
  out = Ascii("?qt=bda&ie=utf-8&" + paging + "&oue=0&ar=" + rect + "&b=" + rect +
              "&l=12&wdn=" + std::to_string(params.GetInt(CVString("key_num"))) + "&wd=");
  out += CVCMMap::UrlEncode(*keyword);
  return true;
}

// The full URL is recorded with SetUrl before sending. When useCache is false, a null cache is
// passed, which the multi-key search uses.
int CPoISearch::Request(RequestNumber* number, const CVString& query, bool useCache) {
  CVString url = BaseUrl();
  url += query;
  url += Tail();
  SetUrl(url);
  return AnswerOrSend(m_control, m_client, number, useCache ? m_cache : nullptr, url,
                      [this](const std::string& text) { return ParseCachedAnswer(text); });
}

int CPoISearch::CityRequest(RequestNumber* number, const CVBundle& params) {
  CVString query;
  // Each request returns 0 before building its query when no client is set, as after UnInit.
  if (!m_client || !CityQuery(params, query)) return 0;
  return Request(number, query, true);
}

int CPoISearch::AreaRequest(RequestNumber* number, const CVBundle& params) {
  CVString query;
  if (!m_client || !AreaQuery("bd2", params, query)) return 0;
  return Request(number, query, true);
}

int CPoISearch::AreaMultiKeyRequest(RequestNumber* number, const CVBundle& params) {
  CVString query;
  if (!m_client || !MultiKeyQuery(params, query)) return 0;
  return Request(number, query, false);
}

int CPoISearch::MapBoundRequest(RequestNumber* number, const CVBundle& params) {
  CVString query;
  if (!m_client || !AreaQuery("bd", params, query)) return 0;
  return Request(number, query, true);
}

// ---- answers ----

int CPoISearch::Parse(int* type, const cJSON* root, int* /*flag*/) {
  // A null type is read as 0, which has no group, so the answer counts as bad.
  const int t = type ? *type : 0;
  const int group = GroupOf(t);
  int status = kSearchBadAnswer;
  if (group >= 0) {
    CVMutexLock lock(m_lock);
    CVBundle& live = m_live[group];
    live.Clear();
    live.SetInt(CVString("result_type"), t);
    if (ParsePoiResult(t, root, live)) {
      status = kSearchOk;
      // For types 11 and 21, a successful parse that found nothing is downgraded to no-result:
      // count not above 0, no op_addr, and no correction with num above 0.
      if (t == kTypePoiList || t == kTypeAreaPoiList) {
        const CVBundle* correction = live.GetBundle(CVString("py_correct"));
        const bool found = live.GetInt(CVString("count")) > 0 || live.GetBool(CVString("op_addr")) ||
                           (correction && correction->GetInt(CVString("num")) > 0);
        if (!found) status = kSearchNoResult;
      }
    }
  }
  // Posted outside the lock: a reader on the main thread may hold it.
  if (status == kSearchOk) {
    PostSearchMessage(m_control, t, kSearchOk);
    return 1;
  }
  PostSearchMessage(m_control, kKindPoi, status);
  return 0;
}

}  // namespace _zerva_framework
