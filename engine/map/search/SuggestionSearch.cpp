/*
 * Serves three request types, each with its own borrowed HTTP client: a request method builds the
 * URL from a configured host, stores it under m_lock for GetUrl, then sends it, and a suggestion
 * may instead be answered from m_cache. Answers come back through Parse, which chooses the live
 * bundle for the type, clears it and fills it with one of three static parsers while holding
 * m_lock, then posts the outcome to the control. GetResult copies a live bundle into that type's
 * snapshot member and returns the snapshot, so the live bundles are only ever touched under the
 * lock.
 */
#include "engine/map/search/SuggestionSearch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/map/search/SearchJson.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VSaturate.h"
#include "platform/foundation/Settings.h"

namespace _zerva_framework {

using namespace _zerva_vi;

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMutexLock;

using searchjson::Obj;

namespace {

// Also requires a non-null valuestring, so callers may read valuestring[0] or pass it to strtod
// without another check.
const cJSON* Str(const cJSON* parent, const char* key) {
  const cJSON* item = searchjson::Member(parent, key, cJSON_String);
  return item && item->valuestring ? item : nullptr;
}

// Decimal text to int: an optional "-" and digits; 0 otherwise. Saturates.
int DecimalToInt(const char* text) {
  // strtod also accepts a fraction, an exponent and leading spaces: "-12.9" gives -12 after
  // SaturateCast truncates it. Callers pass valuestrings from Str, which are non-null.
  return _zerva_vi::SaturateCast<int>(std::strtod(text, nullptr));
}

CVString Ascii(const std::string& s) { return CVString(s.c_str()); }


}  // namespace

CSuggestionSearch::CSuggestionSearch() : CSearchEngine(u"SuggestionSearch") {}

// Calling UnInit here clears the bundles and drops the pointers even when the owner never called
// it.
CSuggestionSearch::~CSuggestionSearch() { UnInit(); }

int CSuggestionSearch::Init(CVHttpClient* reverseGeocode, CVHttpClient* geocode, CVHttpClient* suggestion,
                            CSearchControl* control) {
  // The clients and the control are borrowed: UnInit only nulls them and nothing here frees them.
  m_reverseClient = reverseGeocode;
  m_geocodeClient = geocode;
  m_suggestionClient = suggestion;
  m_control = control;
  MakeParams();
  return 1;
}

// After this, each request method returns 0 because its client pointer is null; the stored URLs
// and the snapshot bundles are not cleared.
int CSuggestionSearch::UnInit() {
  CVMutexLock lock(m_lock);
  m_reverse.Clear();
  m_geocode.Clear();
  m_suggestion.Clear();
  m_reverseClient = m_geocodeClient = m_suggestionClient = nullptr;
  m_control = nullptr;
  return 1;
}

// Takes no lock itself; every caller here (GetResult, ClearResult, Parse) holds m_lock around it.
// Unknown types give null.
CVBundle* CSuggestionSearch::Live(int type) {
  switch (type) {
    case kTypeSuggestion: return &m_suggestion;
    case kTypeReverseGeocode: return &m_reverse;
    case kTypeGeocode: return &m_geocode;
    default: return nullptr;
  }
}

CVBundle* CSuggestionSearch::GetResult(int type) {
  CVMutexLock lock(m_lock);
  CVBundle* live = Live(type);
  if (!live) return nullptr;
  // The last branch is the geocode snapshot, because any other type has already returned through
  // the null check above.
  CVBundle* snap = type == kTypeSuggestion ? &m_suggestionSnap
                   : type == kTypeReverseGeocode ? &m_reverseSnap
                                                 : &m_geocodeSnap;
  *snap = *live;
  return snap;
}

void CSuggestionSearch::ClearResult(int type) {
  CVMutexLock lock(m_lock);
  // Only the live bundle is cleared; a snapshot already handed out keeps its content.
  if (CVBundle* live = Live(type)) live->Clear();
}

void CSuggestionSearch::Cancel(int type) {
  // A known type cancels only its own client; a known type whose client is null cancels nothing,
  // and any other type value cancels every client that is set.
  CVHttpClient* one = type == kTypeSuggestion       ? m_suggestionClient
                      : type == kTypeReverseGeocode ? m_reverseClient
                      : type == kTypeGeocode        ? m_geocodeClient
                                                    : nullptr;
  if (one) {
    one->CancelRequest();
    return;
  }
  if (type == kTypeSuggestion || type == kTypeReverseGeocode || type == kTypeGeocode) return;
  for (CVHttpClient* c : {m_suggestionClient, m_reverseClient, m_geocodeClient})
    if (c) c->CancelRequest();
}

// An unknown type leaves out unchanged.
void CSuggestionSearch::GetUrl(int type, CVString& out) {
  CVMutexLock lock(m_lock);
  if (type == kTypeSuggestion) out = m_suggestionUrl;
  else if (type == kTypeReverseGeocode) out = m_reverseUrl;
  else if (type == kTypeGeocode) out = m_geocodeUrl;
}

void CSuggestionSearch::SetCaches(IVDataStorageInterface*, IVDataStorageInterface*,
                                  IVDataStorageInterface* suggestionCache) {
  // Only the third storage is kept; the first two are ignored.
  m_cache = suggestionCache;
}

int CSuggestionSearch::GeoCodeRequest(RequestNumber* number, const CVString& address, const CVString& city) {
  if (!m_geocodeClient) return 0;
  // City and address are URL-encoded because both may hold spaces or non-ASCII text.
  CVString url = SearchHost(Settings::Get().mapServiceHost) + "/?qt=gc&cn=" + CVCMMap::UrlEncode(city) +
                 "&ie=utf-8&oue=0&wd=" + CVCMMap::UrlEncode(address) + Tail(0);
  {
    CVMutexLock lock(m_lock);
    // The URL is stored before sending, so GetUrl shows it even when sending fails.
    m_geocodeUrl = url;
  }
  return SendSearchRequest(m_control, m_geocodeClient, number, url);
}

int CSuggestionSearch::ReverseGeoCodeRequest(RequestNumber* number, const _zerva_vi::_VPoint& point,
                                             const CVBundle& params) {
  if (!m_reverseClient) return 0;
  // All values are written with std::to_string, so they hold only digits, '.' and '-' and need no
  // encoding.
  const std::string query = "/api?x=" + std::to_string(point.x) + "&y=" + std::to_string(point.y) +
                            "&qt=rgc&bt=" + std::to_string(params.GetInt(CVString("bt"))) +
                            "&extf=" + std::to_string(params.GetInt(CVString("extf")));
  CVString url = SearchHost(Settings::Get().placeApiHost) + Ascii(query) + Tail(0);
  {
    CVMutexLock lock(m_lock);
    m_reverseUrl = url;
  }
  return SendSearchRequest(m_control, m_reverseClient, number, url);
}

int CSuggestionSearch::SuggestionRequest(RequestNumber* number, const CVBundle& params) {
  const CVString* keyword = params.GetString(CVString("keyword"));
  const CVString* cityId = params.GetString(CVString("cityid"));
  // Without a city id the service refuses the request; do not send one.
  if (!m_suggestionClient || !keyword || keyword->IsEmpty() || !cityId) return 0;
  CVString url = SearchHost(Settings::Get().suggestionHost) + "/su?wd=" + CVCMMap::UrlEncode(*keyword) + "&cid=" +
                 CVCMMap::UrlEncode(*cityId) + Ascii("&type=" + std::to_string(params.GetInt(CVString("type"))));
  // The bound is added as "&l=..&b=(..)" with truncated coordinates.
  if (const CVBundle* bound = params.GetBundle(CVString("mapbound"))) url += FormatMapBoundParam(*bound);
  if (const CVBundle* extra = params.GetBundle(CVString("extparams"))) {
    _zerva_vi::CVStringArray keys;
    extra->GetKeys(keys);
    // Parameters follow the order GetKeys gives.
    for (int i = 0; i < keys.GetSize(); ++i) {
      const CVString* value = extra->GetString(keys[i]);
      if (!value) continue;  // only texts travel as parameters
      // Escaped, so that a space, "&" or a Chinese text keeps the query intact.
      url += "&";
      url += CVCMMap::EscapeQueryValue(keys[i]);
      url += "=";
      url += CVCMMap::EscapeQueryValue(*value);
    }
  }
  url += Tail(1);
  {
    CVMutexLock lock(m_lock);
    m_suggestionUrl = url;
  }

  // The lambda parses any cached text as a suggestion answer, so a cache hit fills the same bundle
  // a network answer would.
  return AnswerOrSend(m_control, m_suggestionClient, number, m_cache, url,
                      [this](const std::string& text) { return ParseCachedAnswer(text, kTypeSuggestion); });
}

int CSuggestionSearch::Parse(int* type, const cJSON* root, int* /*flag*/) {
  // A null type pointer is read as type 0.
  const int t = type ? *type : 0;
  int ok = 0;
  int kind = kKindSuggestion;
  {
    CVMutexLock lock(m_lock);
    CVBundle* live = Live(t);
    if (!live) {
      // An unknown type is reported as a bad suggestion answer, posted while the lock is still
      // held.
      PostSearchMessage(m_control, kKindSuggestion, kSearchBadAnswer);
      return 0;
    }
    // The live bundle is cleared before parsing, so a failed parse leaves result_type plus
    // whatever the parser wrote before it stopped.
    live->Clear();
    live->SetInt(CVString("result_type"), t);
    if (t == kTypeGeocode) {
      ok = ParseGeoCode(root, *live);
      kind = kKindGeocode;
    } else if (t == kTypeReverseGeocode) {
      ok = ParseReverseGeoCode(root, *live);
      kind = kKindReverseGeocode;
    } else {
      ok = ParseSuggestion(root, *live);
    }
  }
  // Posted after the lock scope ends; success carries the request type itself, failure the kind
  // constant.
  PostSearchMessage(m_control, ok ? t : kind, ok ? kSearchOk : kSearchBadAnswer);
  return ok;
}

int CSuggestionSearch::ParseGeoCode(const cJSON* root, CVBundle& out) {
  const cJSON* result = Obj(root, "result");
  if (!result) {
    // A missing result is the only case that writes error -1 and returns 0.
    out.SetInt(CVString("error"), -1);
    return 0;
  }
  int error = 0;
  GetJsonInt(result, "error", &error);
  if (error != 0) {
    out.SetInt(CVString("error"), error);
    // A service error counts as a successful parse, so the control gets kSearchOk and readers must
    // check "error".
    return 1;
  }
  out.SetBool(CVString("gcRst"), 0);
  // content is read from root, next to result, not inside it; a missing content or coord returns 0
  // with gcRst set but no "error" key.
  const cJSON* content = Obj(root, "content");
  if (!content) return 0;
  JsonStringToBundle(content, "cn", CVString("city"), out, 0);
  JsonStringToBundle(content, "wd", CVString("addr"), out, 0);
  const cJSON* coord = Obj(content, "coord");
  if (!coord) return 0;
  // x and y are copied as strings, unlike the reverse-geocode point.
  JsonStringToBundle(coord, "x", CVString("x"), out, 0);
  JsonStringToBundle(coord, "y", CVString("y"), out, 0);
  out.SetInt(CVString("error"), 0);
  return 1;
}

int CSuggestionSearch::ParseReverseGeoCode(const cJSON* root, CVBundle& out) {
  const cJSON* result = Obj(root, "result");
  const cJSON* content = Obj(root, "content");
  int error = 0;
  if (!result || !content) return 0;
  GetJsonInt(result, "error", &error);
  // Unlike the geocode parser, a service error stores nothing and returns 0.
  if (error != 0) return 0;
  out.SetBool(CVString("rgcRst"), 0);
  // The pano flag is written only when qsdata exists; an empty or missing id gives 0.
  if (const cJSON* qs = Obj(content, "qsdata")) {
    const cJSON* id = Str(qs, "id");
    if (id && id->valuestring[0]) {
      out.SetInt(CVString("pano"), 1);
      out.SetString(CVString("id"), CVString(id->valuestring));
    } else {
      out.SetInt(CVString("pano"), 0);
    }
  }
  // address is required; without it the parse fails although rgcRst may already be set.
  if (!JsonStringToBundle(content, "address", CVString("address"), out, 0)) return 0;
  JsonStringToBundle(content, "business", CVString("business"), out, 0);
  if (const cJSON* detail = Obj(content, "address_detail")) {
    CVBundle d;
    JsonStringToBundle(detail, "city", CVString("city"), d, 0);
    JsonIntToBundle(detail, "city_code", CVString("city_code"), d);
    JsonStringToBundle(detail, "district", CVString("district"), d, 0);
    JsonStringToBundle(detail, "province", CVString("province"), d, 0);
    JsonStringToBundle(detail, "street", CVString("street"), d, 0);
    JsonStringToBundle(detail, "street_number", CVString("street_number"), d, 0);
    out.SetBundle(CVString("addr_detail"), std::move(d));
  }
  const cJSON* point = Obj(content, "point");
  if (!point) return 0;
  const cJSON* px = Str(point, "x");
  const cJSON* py = Str(point, "y");
  // A missing point returns 0 above, a point with non-string coordinates returns 1 here, and in
  // both cases the address fields already written are kept.
  if (!px || !py) return 1;  // a point in another form: the address alone
  CVBundle p;
  p.SetInt(CVString("x"), DecimalToInt(px->valuestring));
  p.SetInt(CVString("y"), DecimalToInt(py->valuestring));
  out.SetBundle(CVString("point"), std::move(p));

  const cJSON* pois = content->type == cJSON_Object ? cJSON_GetObjectItem(content, "surround_poi") : nullptr;
  // surround_poi is optional: missing or not an array still returns 1.
  if (!pois || pois->type != cJSON_Array) return 1;
  _zerva_vi::CVBundleArray list;
  for (const cJSON* e = pois->child; e; e = e->next) {
    // Any malformed entry fails the whole parse with 0 and drops the list, though address and
    // point are already in the bundle. Each entry needs six string members and a point with string
    // x and y.
    if (e->type != cJSON_Object) return 0;
    static const char* const kTexts[] = {"name", "addr", "tel", "zip", "uid", "distance"};
    for (const char* key : kTexts)
      if (!Str(e, key)) return 0;
    const cJSON* at = Obj(e, "point");
    if (!at || !Str(at, "x") || !Str(at, "y")) return 0;
    // Filled in its place in the list: a bundle is dear to copy.
    if (!list.SetSize(list.GetSize() + 1)) return 0;
    CVBundle& poi = list[list.GetSize() - 1];
    JsonStringToBundle(e, "name", CVString("name"), poi, 0);
    JsonStringToBundle(e, "addr", CVString("addr"), poi, 0);
    char tel[80];
    // Tel goes through an 80-byte buffer, so at most 79 bytes survive, and is then cut at its
    // first byte of 0x80 or above, dropping everything from the first non-ASCII character on.
    GetJsonStringToBuffer(e, "tel", tel, sizeof tel, 0);
    CutAtNonAscii(tel);
    poi.SetString(CVString("tel"), CVString(tel));
    JsonStringToBundle(e, "zip", CVString("zip"), poi, 0);
    JsonStringToBundle(e, "uid", CVString("uid"), poi, 0);
    // Distance is truncated to an int and stored back as a double: "123.7" becomes 123.0.
    poi.SetDouble(CVString("distance"),
                  static_cast<double>(_zerva_vi::SaturateCast<int>(std::strtod(Str(e, "distance")->valuestring, nullptr))));
    CVBundle pt;
    // POI coordinates keep their fraction, unlike the integer top-level point.
    pt.SetDouble(CVString("x"), std::strtod(Str(at, "x")->valuestring, nullptr));
    pt.SetDouble(CVString("y"), std::strtod(Str(at, "y")->valuestring, nullptr));
    poi.SetBundle(CVString("point"), std::move(pt));
    if (const cJSON* ext = Obj(e, "ext")) {
      JsonIntToBundle(ext, "pano", CVString("pano"), poi);
      JsonStringToBundle(ext, "indoor_pano", CVString("indoor_pano"), poi, 0);
      JsonStringToBundle(ext, "street_id", CVString("street_id"), poi, 0);
    }
  }
  // An array with no elements stores no surround_poi key.
  if (list.GetSize() > 0) out.SetBundleArray(CVString("surround_poi"), std::move(list));
  return 1;
}

int CSuggestionSearch::ParseSuggestion(const cJSON* root, CVBundle& out) {
  if (!root || root->type != cJSON_Object) return 0;
  const cJSON* qItem = Str(root, "q");
  // A missing q still counts as success, leaving only result_type from Parse.
  if (!qItem) return 1;
  const CVString q(qItem->valuestring);
  out.SetString(CVString("keyword"), q);
  JsonIntToBundle(root, "p", CVString("ispinyin"), out);
  JsonIntToBundle(root, "t", CVString("type"), out);

  _zerva_vi::CVStringArray names, addrs, cities, districts, roads, cityIds;
  const cJSON* s = cJSON_GetObjectItem(root, "s");
  if (s && s->type == cJSON_Array) {
    for (const cJSON* e = s->child; e; e = e->next) {
      if (e->type != cJSON_String || !e->valuestring) continue;
      const std::string text = e->valuestring;
      std::string f[4];
      size_t pos = 0;
      int dollars = 0;
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '$') ++dollars;
      // Entries with fewer than four '$' are skipped, so the four finds below always find one.
      if (dollars < 4) continue;
      for (std::string& field : f) {
        const size_t end = text.find('$', pos);
        field = text.substr(pos, end - pos);
        pos = end + 1;
      }
      CVString f1(f[0].c_str()), f2(f[1].c_str()), f3(f[2].c_str()), f4(f[3].c_str());
      // has() tests whether a field contains the keyword. The last field that does starts the name
      // and takes every later field with it, while the earlier fields form the address: with q "C"
      // and fields A, B, C, D, the name is "CD" and the address "AB". A match in f1 leaves the
      // address empty.
      auto has = [&](const CVString& field) { return !field.IsEmpty() && field.Find(q.GetData()) >= 0; };
      CVString name, addr;
      if (has(f4)) {
        name = f4;
        addr = f1 + f2 + f3;
      } else if (has(f3)) {
        name = f3 + f4;
        addr = f1 + f2;
      } else if (has(f2)) {
        name = f2 + f3 + f4;
        addr = f1;
      } else if (has(f1)) {
        name = f1 + f2 + f3 + f4;
      } else if (f4.IsEmpty()) {
        continue;  // adds no name, so no city id either: the arrays stay parallel
      } else {
        name = f4;
        addr = f1 + f2 + f3;
      }
      // City id: the field before the last "$".
      const std::string cut = text.substr(0, text.rfind('$'));
      const size_t last = cut.rfind('$');
      CVString cityId(cut.substr(last + 1).c_str());
      cityIds.Add(cityId);
      names.Add(name);
      addrs.Add(addr);
      cities.Add(f1);
      districts.Add(f2);
      roads.Add(f3);
    }
  }
  // All six arrays are added to together, so they have equal length and index i refers to one
  // suggestion in each; empty arrays are not stored.
  if (names.GetSize()) out.SetStringArray(CVString("poiname"), names);
  if (addrs.GetSize()) out.SetStringArray(CVString("poiaddr"), addrs);
  if (cities.GetSize()) out.SetStringArray(CVString("cityname"), cities);
  if (districts.GetSize()) out.SetStringArray(CVString("districtname"), districts);
  if (roads.GetSize()) out.SetStringArray(CVString("roadname"), roads);
  if (cityIds.GetSize()) out.SetStringArray(CVString("cityid"), cityIds);
  return 1;
}

}  // namespace _zerva_framework
