/*
 * Sends place-detail and bus-line requests and keeps their answers. A place detail goes through
 * AnswerOrSend with the cache and a callback that stores the raw text through StorePlaceDetail.
 * Bus lines are sent plainly, and Parse turns their JSON into m_busLine through ParseBusLine,
 * BusLine and Station. The getters copy each result under m_lock into its own snapshot.
 */
#include "engine/map/search/DetailSearch.h"

#include <string>

#include "engine/map/search/SearchJson.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VTypes.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using namespace _zerva_vi;

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMutexLock;

using searchjson::IsObject;
using searchjson::Obj;

namespace {

CVString Key(const char* k) { return CVString(k); }

// Copies a string member under a bundle key that may differ from the JSON one.
void Str(const cJSON* o, const char* key, const char* bundleKey, CVBundle& b) {
  JsonStringToBundle(o, key, Key(bundleKey), b, 0);
}


CVBundle Station(const cJSON* s) {
  CVBundle b;
  Str(s, "name", "name", b);
  Str(s, "uid", "uid", b);
  Str(s, "geo", "geo", b);
  // The rt_info bundle is set only when a next_vehicle object is found.
  if (const cJSON* next = Obj(Obj(s, "rt_info"), "next_vehicle")) {
    CVBundle v;
    for (const char* key : {"remain_time", "remain_dist", "remain_stops"}) JsonIntToBundle(next, key, Key(key), v);
    CVBundle rt;
    rt.SetBundle(Key("next_vehicle"), v);
    b.SetBundle(Key("rt_info"), rt);
  }
  return b;
}

CVBundle BusLine(const cJSON* line) {
  CVBundle b;
  Str(line, "geo", "geo", b);
  // The camelCase JSON keys go into lower-case bundle keys.
  JsonBoolToBundle(line, "isMonTicket", Key("ismonticket"), b);
  JsonIntToBundle(line, "maxPrice", Key("maxprice"), b);
  Str(line, "name", "name", b);
  Str(line, "startTime", "starttime", b);
  Str(line, "endTime", "endtime", b);
  Str(line, "uid", "uid", b);
  const cJSON* stations = cJSON_GetObjectItem(line, "stations");
  // Entries that are not objects are skipped; "stations" is set only when at least one station was
  // kept.
  if (stations && stations->type == cJSON_Array) {
    CVBundleArray list;
    for (const cJSON* s = stations->child; s; s = s->next) {
      if (!IsObject(s)) continue;
      CVBundle station = Station(s);
      list.Add(station);
    }
    if (list.GetSize() > 0) b.SetBundleArray(Key("stations"), list);
  }
  return b;
}

}  // namespace

CDetailSearch::CDetailSearch() : CSearchClientEngine(u"DetailSearch") {}

CDetailSearch::~CDetailSearch() { UnInit(); }

int CDetailSearch::UnInit() {
  CVMutexLock lock(m_lock);
  m_busLine.Clear();
  m_client = nullptr;
  m_control = nullptr;
  return 1;
}

CVBundle* CDetailSearch::GetResult(int type) {
  if (type != kTypeBusLine) return nullptr;
  CVMutexLock lock(m_lock);
  m_busLineSnap = m_busLine;
  return &m_busLineSnap;
}

const char* CDetailSearch::GetPlaceDetail(int type) {
  if (type != kTypePlaceDetail) return nullptr;
  CVMutexLock lock(m_lock);
  // Null until a place detail was stored; an empty answer still counts and gives a zero-length
  // text.
  if (!m_hasText) return nullptr;
  m_textSnap = m_text;
  return m_textSnap.c_str();
}

void CDetailSearch::SetCache(IVDataStorageInterface* cache) { m_cache = cache; }

int CDetailSearch::PlaceDetailRequest(RequestNumber* number, const CVString& uid) {
  if (!m_client) return 0;
  CVString token;
  // Without params or a token, the token stays empty and is sent as such.
  if (m_params) m_params->GetString(Key("token"), token);
  // The uid is the caller's text: escaped so that it cannot end the query.
  const CVString url = SearchHost(Settings::Get().placeApiHost) + "/sdkws/place/v2/detail?uid=" +
                       CVCMMap::EscapeQueryValue(uid) + "&token=" + CVCMMap::UrlEncode(token) +
                       "&output=json&scope=2" + Tail();
  SetUrl(url);
  // The callback stores the text as type 46, whether the answer comes from the cache or from the
  // server.
  return AnswerOrSend(m_control, m_client, number, m_cache, url, [this](const std::string& text) {
    int type = kTypePlaceDetail;
    return StorePlaceDetail(&type, text.data(), static_cast<int>(text.size()));
  });
}

int CDetailSearch::BusLineRequest(RequestNumber* number, const CVString& city, const CVString& uid,
                                  const CVBundle* extra) {
  if (!m_client) return 0;
  CVString url = SearchHost(Settings::Get().mapServiceHost) + "/?qt=bsl&rt_info=1&ie=utf-8&oue=0&c=" +
                 CVCMMap::UrlEncode(city) + "&uid=" + CVCMMap::EscapeQueryValue(uid) +
                 CVString(("&t=" + std::to_string(static_cast<int>(_zerva_vi::GetTickCount()))).c_str());
  if (extra) {
    CVStringArray keys;
    extra->GetKeys(keys);
    for (int i = 0; i < keys.GetSize(); ++i) {
      const CVString* value = extra->GetString(keys[i]);
      // Values that are not strings are skipped; keys are escaped and values url-encoded.
      if (!value) continue;
      url += CVString("&") + CVCMMap::EscapeQueryValue(keys[i]) + "=" + CVCMMap::UrlEncode(*value);
    }
  }
  url += Tail();
  SetUrl(url);
  // Unlike the share requests, Send's result is returned.
  return Send(number, url);
}

int CDetailSearch::StorePlaceDetail(int* type, const char* text, int length) {
  {
    CVMutexLock lock(m_lock);
    // Null text or a length of 0 or less gives an empty string; the copy is bounded by length, so
    // text need not end in a null.
    m_text.assign(text && length > 0 ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
    m_hasText = true;
  }
  PostSearchMessage(m_control, type ? *type : kTypePlaceDetail, kSearchOk);
  return 1;
}

int CDetailSearch::Parse(int* type, const cJSON* root, int* /*flag*/) {
  const int t = type ? *type : 0;
  // A wrong type is answered with kKindBusLine, not with the asked type.
  if (t != kTypeBusLine) {
    PostSearchMessage(m_control, kKindBusLine, kSearchBadAnswer);
    return 0;
  }
  int ok = 0;
  {
    CVMutexLock lock(m_lock);
    // On a failed parse the bundle keeps result_type and whatever ParseBusLine set before it
    // stopped, and GetResult still hands that out.
    m_busLine.Clear();
    m_busLine.SetInt(Key("result_type"), kTypeBusLine);
    ok = ParseBusLine(root, m_busLine);
  }
  // Success posts kTypeBusLine with ok; failure posts kKindBusLine with a bad answer.
  PostSearchMessage(m_control, ok ? static_cast<int>(kTypeBusLine) : static_cast<int>(kKindBusLine), ok ? kSearchOk : kSearchBadAnswer);
  return ok;
}

int CDetailSearch::ParseBusLine(const cJSON* root, CVBundle& out) {
  if (!IsObject(root) || !cJSON_GetObjectItem(root, "result")) return 0;
  CVBundle city;
  if (ParseCurrentCity(Obj(root, "current_city"), city)) out.SetBundle(Key("current_city"), city);
  JsonIntToBundle(Obj(root, "result"), "total", Key("total"), out);
  const cJSON* content = cJSON_GetObjectItem(root, "content");
  // Without a content array the answer fails, though current_city and total may already be in out.
  if (!content || content->type != cJSON_Array) return 0;
  // Counts every entry, objects or not: 3 entries with one string among them give count 3 and 2
  // details.
  out.SetInt(Key("count"), cJSON_GetArraySize(content));
  CVBundleArray lines;
  for (const cJSON* e = content->child; e; e = e->next) {
    if (!IsObject(e)) continue;
    CVBundle line = BusLine(e);
    lines.Add(line);
  }
  if (lines.GetSize() > 0) out.SetBundleArray(Key("details"), lines);
  return 1;
}

}  // namespace _zerva_framework
