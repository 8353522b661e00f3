/*
 * Keeps, per city, the traffic event labels parsed from the server's JSON answers, and hands them
 * out under m_mutex. BuildRequest names each request by the city's decimal code; OnResult reads
 * that code back, parses the answer, replaces the city's entry, evicts the oldest entries beyond
 * the capacity, records the refresh interval and posts a data message. Command looks up one label
 * by key (code 402) or returns the interval (404), and CopyCity deep-copies a whole entry.
 * Elements own their labels, and the list owns its elements.
 */
#include "engine/map/data/ZVIDDataEVT.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <string>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/map/data/ZVIDDataTMP.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VMsg.h"

using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;
using _zerva_vi::cJSON;

namespace _zerva_framework {

namespace {

// A city code of the answer's text: beyond the int range it saturates, as
// the answer's numbers do.
int CityOfText(const char* text) {
  // Parses leading decimal digits, giving 0 for text without any; "99999999999" clamps to INT_MAX.
  const long long v = std::strtoll(text, nullptr, 10);
  return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

CZVIDDataEVTElement& CZVIDDataEVTElement::operator=(const CZVIDDataEVTElement& o) {
  if (this == &o) return *this;
  // Deleting the current labels first makes assignment a deep copy; if an allocation fails, the
  // copy stops with the labels made so far.
  Clear();
  m_nCity = o.m_nCity;
  m_nTime = o.m_nTime;
  m_nFetched = o.m_nFetched;
  m_nInterval = o.m_nInterval;
  for (int i = 0; i < o.m_arrLabels.GetSize(); ++i) {
    CZVDBGeoMEventLable* l = _zerva_vi::VNew<CZVDBGeoMEventLable>(1, __FILE__, __LINE__);
    if (!l) break;
    *l = *o.m_arrLabels[i];
    m_arrLabels.Add(l);
  }
  return *this;
}

void CZVIDDataEVTElement::Clear() {
  for (int i = 0; i < m_arrLabels.GetSize(); ++i) _zerva_vi::VDelete(m_arrLabels[i]);
  m_arrLabels.SetSize(0, 16);
}

int CZVIDDataEVT::Init(const CVString& text, CZVDCConfig* aggregator, _zerva_vi::CVBuffer* buffer, int capacity,
                       CZVIDCache* cache) {
  // An empty text or any null pointer stores nothing; capacity is taken as given, and zero or
  // below disables eviction in OnResult.
  if (text.IsEmpty() || !aggregator || !buffer || !cache) return 0;
  m_strText = text;
  m_pAggregator = aggregator;
  m_pCache = cache;
  m_nCapacity = capacity;
  return 1;
}

void CZVIDDataEVT::Clear() {
  CVMutexLock lock(m_mutex);
  for (int i = 0; i < m_arrCities.GetSize(); ++i) _zerva_vi::VDelete(m_arrCities[i]);
  m_arrCities.SetSize(0, 8);
}

int CZVIDDataEVT::GetCityCount() {
  CVMutexLock lock(m_mutex);
  return m_arrCities.GetSize();
}

int CZVIDDataEVT::Command(int code, void* in, void* out) {
  if (code == 404) {
    CVMutexLock lock(m_mutex);
    // Seconds, as last set from an answer's minute interval.
    return int(m_nInterval);
  }
  if (code != 402 || !in || !out) return 0;
  const CVString& key = *static_cast<const CVString*>(in);
  // A valid key is at least 31 characters long, and its 1 to 31 leading digits before the first
  // '_' give the city.
  if (key.GetLength() < 31) return 0;
  const int bar = key.Find(u'_');
  if (bar < 1 || bar > 31) return 0;
  std::string head;
  for (int i = 0; i < bar; ++i) {
    const char16_t c = key.GetAt(i);
    if (c < u'0' || c > u'9') return 0;
    head.push_back(char(c));
  }
  const int city = CityOfText(head.c_str());
  std::string wanted;
  // The whole key, prefix included, each character masked to 7 bits, must equal the label's
  // m_szUid.
  for (int i = 0; i < key.GetLength(); ++i) wanted.push_back(char(key.GetAt(i) & 0x7F));
  CVMutexLock lock(m_mutex);
  for (int i = m_arrCities.GetSize() - 1; i >= 0; --i) {
    const CZVIDDataEVTElement* el = m_arrCities[i];
    if (el->m_nCity != city) continue;
    for (int j = 0; j < el->m_arrLabels.GetSize(); ++j) {
      if (wanted != el->m_arrLabels[j]->m_szUid) continue;
      // out receives a pointer to the member m_scratch, so the next successful lookup overwrites
      // what earlier callers see.
      m_scratch = *el->m_arrLabels[j];
      *static_cast<CZVDBGeoMEventLable**>(out) = &m_scratch;
      return 1;
    }
  }
  return 0;
}

int CZVIDDataEVT::OnResult(const CVString& request, const char* bytes, unsigned int length, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return -1;
  };
  if (error) *error = 0;
  std::string head;
  // At most 10 leading digits of the request name, which BuildRequest sets to the city code.
  for (int i = 0; i < request.GetLength() && request.GetAt(i) >= u'0' && request.GetAt(i) <= u'9' && i < 10; ++i)
    head.push_back(char(request.GetAt(i)));
  if (!bytes || length == 0) return fail(3);
  // A name without leading digits maps to city -1.
  const int city = head.empty() ? -1 : CityOfText(head.c_str());
  int size = 0;
  char* text = _zerva_vi::CVCMMap::Utf8ToAnsi(bytes, int(length), &size);
  if (!text) return fail(102);
  cJSON* root = _zerva_vi::cJSON_Parse(text);
  _zerva_vi::VDelete(text);
  if (!root) return fail(3);
  // Frees the parse tree on every return below.
  struct Holder {
    cJSON* p;
    ~Holder() { _zerva_vi::cJSON_Delete(p); }
  } hold{root};
  if (root->type != _zerva_vi::cJSON_Object) return fail(3);
  const cJSON* result = _zerva_vi::cJSON_GetObjectItem(root, "result");
  if (!result || result->type != _zerva_vi::cJSON_String || !result->valuestring) return fail(3);
  // "1" means no new data: only the fetch time of the request's city is refreshed, and -1 is
  // returned with error 0.
  if (std::strcmp(result->valuestring, "1") == 0) {
    const uint32_t now = _zerva_vi::GetUnixTime();
    CVMutexLock lock(m_mutex);
    for (int i = m_arrCities.GetSize() - 1; i >= 0; --i) {
      if (m_arrCities[i]->m_nCity != city) continue;
      m_arrCities[i]->m_nFetched = now;
      break;
    }
    return -1;
  }
  // Any result other than "0" or "1" is error 3.
  if (std::strcmp(result->valuestring, "0") != 0) return fail(3);
  const cJSON* time = _zerva_vi::cJSON_GetObjectItem(root, "time");
  const cJSON* code = _zerva_vi::cJSON_GetObjectItem(root, "city_code");
  const cJSON* content = _zerva_vi::cJSON_GetObjectItem(root, "content");
  if (!time || time->type != _zerva_vi::cJSON_Number || !code || code->type != _zerva_vi::cJSON_String ||
      !code->valuestring || !content || content->type != _zerva_vi::cJSON_Array)
    return fail(3);
  CZVIDDataEVTElement* el = _zerva_vi::VNew<CZVIDDataEVTElement>(1, __FILE__, __LINE__);
  if (!el) return fail(3);
  // The city comes from the answer's city_code, not from the request name.
  el->m_nCity = CityOfText(code->valuestring);
  el->m_nTime = _zerva_vi::SaturateCast<int64_t>(time->valuedouble);
  el->m_nFetched = _zerva_vi::GetUnixTime();
  const int n = _zerva_vi::cJSON_GetArraySize(content);
  for (int i = 0; i < n; ++i) {
    const cJSON* item = _zerva_vi::cJSON_GetArrayItem(content, unsigned(i));
    CZVDBGeoMEventLable* l = _zerva_vi::VNew<CZVDBGeoMEventLable>(1, __FILE__, __LINE__);
    int err = 3;
    if (l) {
      l->m_nEvent = static_cast<uint32_t>(el->m_nCity);
      l->m_nSecond = static_cast<uint32_t>(el->m_nTime);
    }
    // One bad item discards the whole answer; the error is LoadFromJson's, or 3 if it left err
    // unchanged.
    if (!l || !item || item->type != _zerva_vi::cJSON_Object || l->LoadFromJson(item, &err) != 0) {
      _zerva_vi::VDelete(l);
      _zerva_vi::VDelete(el);
      return fail(err);
    }
    el->m_arrLabels.Add(l);
  }
  const cJSON* interval = _zerva_vi::cJSON_GetObjectItem(root, "Interval");
  if (interval && interval->type == _zerva_vi::cJSON_String && interval->valuestring) {
    const long minutes = std::strtol(interval->valuestring, nullptr, 10);
    // Minutes in 1..0xFFFFFF keep the product within uint32: "5" gives 300 seconds; anything else
    // leaves the interval 0.
    if (minutes > 0 && minutes < 0x1000000) el->m_nInterval = uint32_t(minutes) * 60;
  }
  {
    CVMutexLock lock(m_mutex);
    // The shared interval changes only when this answer carried a valid one.
    if (el->m_nInterval != 0) m_nInterval = el->m_nInterval;
    for (int i = m_arrCities.GetSize() - 1; i >= 0; --i) {
      if (m_arrCities[i]->m_nCity != el->m_nCity) continue;
      _zerva_vi::VDelete(m_arrCities[i]);
      m_arrCities.RemoveAt(i);
    }
    // Evicts from the front, the oldest additions, until there is room; a capacity of 0 or below
    // never evicts.
    while (m_nCapacity > 0 && m_arrCities.GetSize() >= m_nCapacity) {
      _zerva_vi::VDelete(m_arrCities[0]);
      m_arrCities.RemoveAt(0);
    }
    m_arrCities.Add(el);
  }
  // Posted after the lock is released; 0 signals that new data was stored.
  _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, kDataEventTraffic, 0, nullptr);
  return 0;
}

int CZVIDDataEVT::BuildRequest(int city, const CVString& time, CZVDBMission& out) {
  out.Clear();
  CZVDUrlBuilder builder;
  if (!builder.BuildEtra(out.m_strUrl, city, time)) return 0;
  out.m_nType = kMissionTrafficEvents;
  // OnResult reads this decimal name back as the city.
  out.m_strName.Format(u"%d", city);
  return 1;
}

int CZVIDDataEVT::CopyCity(int city, CZVIDDataEVTElement& out) {
  CVMutexLock lock(m_mutex);
  for (int i = m_arrCities.GetSize() - 1; i >= 0; --i) {
    if (m_arrCities[i]->m_nCity != city) continue;
    // Copied under the lock, so the caller's copy stays unaffected when OnResult later replaces or
    // evicts the entry.
    out = *m_arrCities[i];
    return 1;
  }
  return 0;
}

}  // namespace _zerva_framework
