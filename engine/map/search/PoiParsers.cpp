/*
 * Turns parsed place-search answers (cJSON trees) into result bundles. ParsePoiResult picks one
 * parser per result type, and each parser copies selected members of the answer's "result",
 * "content" and side objects into the caller's bundle, often under new key names. The result
 * parsers share small readers for the current city, spelling correction, suggested queries, place
 * parameters and POI content, and these call the record parsers such as ParsePoi. Parsers write
 * into out as they go, so one that returns 0 partway keeps what it already stored. Lookups chain
 * Obj and Arr and test each result for null, so a missing part is skipped instead of failing the
 * parse.
 */
#include "engine/map/search/PoiParsers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using namespace _zerva_vi;

using _zerva_vi::CVBundleArray;
using _zerva_vi::CVStringArray;

using searchjson::Arr;
using searchjson::IsObject;
using searchjson::Member;
using searchjson::Obj;

namespace {

// Null when the member is missing or not a string, and "" when its valuestring is null, so callers
// can tell an absent member (null) from an empty one (*text == 0).
const char* Text(const cJSON* parent, const char* key) {
  const cJSON* item = Member(parent, key, cJSON_String);
  return item ? (item->valuestring ? item->valuestring : "") : nullptr;
}

// The array element at index, null past the end: indexes taken from one
// array are checked against every other array they are used on.
const cJSON* At(const cJSON* array, int index) {
  // A null or non-array input and any index outside 0..size-1 give null, so the unsigned cast
  // below only ever sees a valid index.
  if (!array || array->type != cJSON_Array || index < 0 || index >= cJSON_GetArraySize(array)) return nullptr;
  return cJSON_GetArrayItem(array, static_cast<unsigned int>(index));
}

// Decimal text to int; saturates, 0 for a text without a number.
int DecimalToInt(const char* text) { return _zerva_vi::SaturateCast<int>(std::strtod(text, nullptr)); }

// Stores a number member as decimal text under the same key, or fallback when it is missing or not
// a number; e.g. "groupon_total": 7 becomes the text "7". valueint is used, so a fraction is
// dropped. The 16-char buffer holds any int with its sign and terminator.
void SetNumberText(const cJSON* object, const char* key, int fallback, CVBundle& out) {
  const cJSON* item = Member(object, key, cJSON_Number);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", item ? item->valueint : fallback);
  out.SetString(CVString(key), CVString(buf));
}

// Copies only a present, non-empty text; a missing, non-string or "" member leaves the key unset
// instead of storing an empty text.
void SetNonEmptyText(const cJSON* object, const char* key, CVBundle& out) {
  const char* text = Text(object, key);
  if (text && *text) out.SetString(CVString(key), CVString(text));
}

// "title" and "content" of one booking entry.
CVBundle BookEntry(const cJSON* entry) {
  // Either key is absent from the result when the entry lacks that member; the caller stores the
  // bundle whatever it holds.
  CVBundle out;
  JsonStringToBundle(entry, "title", CVString("title"), out, 0);
  JsonStringToBundle(entry, "content", CVString("content"), out, 0);
  return out;
}

// Flattens one detail_info object into the place bundle. Texts are copied only when non-empty, and
// counters are stored as decimal text with default 0; movie_film_count defaults to -1, so a
// missing count stays distinct from a count of zero.
void ParseDetailInfo(const cJSON* info, CVBundle& place) {
  JsonStringArrayToBundle(info, "flag", place);
  static const char* const kTexts[] = {"overall_rating", "image", "price", "price_text", "tag", "ota_price",
                                       "wise_realtime_price_flag", "wise_realtime_price", "show_info", "comment_num",
                                       "wap_bookable"};
  for (const char* key : kTexts) SetNonEmptyText(info, key, place);
  static const char* const kCounts[] = {"premium_flag", "discount_total", "groupon_total", "movie_flag",
                                        "groupon_flag"};
  for (const char* key : kCounts) SetNumberText(info, key, 0, place);
  SetNumberText(info, "movie_film_count", -1, place);
  // The premium_info and groupon_info members go straight into place beside the texts above, not
  // into nested bundles.
  if (const cJSON* premium = Obj(info, "premium_info"))
    for (const char* key : {"discount_content", "discount_dl", "discount_id", "name"})
      JsonStringToBundle(premium, key, CVString(key), place, 0);
  if (const cJSON* groupon = Obj(info, "groupon_info"))
    for (const char* key :
         {"groupon_num", "groupon_price", "groupon_title", "groupon_image", "regular_price", "groupon_url_mobile"})
      JsonStringToBundle(groupon, key, CVString(key), place, 0);
  // Runs only when oril_info holds an oril_detail array. Non-object entries are skipped, and the
  // key is set only when at least one entry was read, so an empty or all-skipped array leaves no
  // oril_detail.
  if (const cJSON* oril = Arr(Obj(info, "oril_info"), "oril_detail")) {
    CVBundleArray list;
    for (const cJSON* e = oril->child; e; e = e->next) {
      if (!IsObject(e)) continue;
      CVBundle one;
      JsonStringToBundle(e, "oril_price", CVString("oril_price"), one, 0);
      JsonStringToBundle(e, "oril_type", CVString("oril_type"), one, 0);
      list.Add(one);
    }
    if (list.GetSize() > 0) place.SetBundleArray(CVString("oril_detail"), list);
  }
  // book_info is taken whatever its JSON type: a non-object value still stores an empty book_info
  // bundle, while an object always gets both a tel and a web entry.
  if (const cJSON* book = IsObject(info) ? cJSON_GetObjectItem(info, "book_info") : nullptr) {
    CVBundle b;
    if (IsObject(book)) {
      b.SetBundle(CVString("tel"), BookEntry(Obj(book, "tel")));
      b.SetBundle(CVString("web"), BookEntry(Obj(book, "web")));
    }
    place.SetBundle(CVString("book_info"), b);
  }
}

// The POIs of an array, in order, read straight into out's array under key
// (a result of 50 POIs is not copied twice more); non-objects are dropped
// and the key is removed again when none was read. The number read.
int StorePois(const cJSON* array, CVBundle& out, const CVString& key) {
  // out receives an empty array first, and the pointer is then fetched back from out, so growth
  // happens on the array the bundle holds. If GetBundleArray gives null, nothing is read and 0 is
  // returned.
  out.SetBundleArray(key, CVBundleArray());
  CVBundleArray* pois = out.GetBundleArray(key);
  if (!pois) return 0;
  for (const cJSON* e = array ? array->child : nullptr; e; e = e->next) {
    if (!IsObject(e)) continue;
    const int n = pois->GetSize();
    // Grows one slot per object. When SetSize fails the loop stops, and the POIs already read are
    // kept and counted.
    if (!pois->SetSize(n + 1)) break;
    ParsePoi(e, (*pois)[n]);
  }
  const int read = pois->GetSize();
  if (read == 0) out.Remove(key);
  return read;
}

// A new empty bundle under key in out, to be filled in place.
CVBundle* NewBundle(CVBundle& out, const CVString& key) {
  // The pointer addresses the bundle held by out, so writes through it appear in out; callers test
  // it for null.
  out.SetBundle(key, CVBundle());
  return out.GetBundle(key);
}

// "count" = the array's size and "pois" = what was read, from content when
// it is an array; otherwise "count" 0 when zeroWithout.
void ReadPoiContent(const cJSON* root, CVBundle& out, bool zeroWithout) {
  // zeroWithout is true for the parsers that always report a count; ParsePoiListWithCenters passes
  // false, which leaves count unset when content is not an array.
  const cJSON* content = Arr(root, "content");
  if (!content) {
    if (zeroWithout) out.SetInt(CVString("count"), 0);
    return;
  }
  // count is the JSON array's full size, including non-objects that StorePois drops, so it can
  // exceed the number of pois; e.g. content [{...}, 5, {...}] gives count 3 and two pois.
  out.SetInt(CVString("count"), cJSON_GetArraySize(content));
  StorePois(content, out, CVString("pois"));
}

// current_city is stored only when the answer has a current_city object, and it holds whatever
// ParseCurrentCity put into b, with no check of its outcome.
void ReadCurrentCity(const cJSON* root, CVBundle& out) {
  const cJSON* city = Obj(root, "current_city");
  if (!city) return;
  CVBundle b;
  ParseCurrentCity(city, b);
  out.SetBundle(CVString("current_city"), b);
}

// "psrs": exists only when "SEResult" is an array.
bool ReadSpellingCorrection(const cJSON* root, CVBundle& out) {
  // The answer's psrs object becomes out's py_correct bundle. num comes from SENum (0 when
  // absent), not from the number of texts, and result keeps only the string elements of SEResult,
  // with a null text read as empty. The return value tells ParsePoiList whether suggestions may
  // fill py_correct.
  const cJSON* psrs = Obj(root, "psrs");
  const cJSON* results = Arr(psrs, "SEResult");
  if (!results) return false;
  CVBundle b;
  int num = 0;
  GetJsonInt(psrs, "SENum", &num);
  b.SetInt(CVString("num"), num);
  CVStringArray texts;
  for (const cJSON* e = results->child; e; e = e->next)
    if (e->type == cJSON_String) {
      CVString s(e->valuestring ? e->valuestring : "");
      texts.Add(s);
    }
  b.SetStringArray(CVString("result"), texts);
  out.SetBundle(CVString("py_correct"), b);
  return true;
}

// "suggest_query"; also stored as "py_correct" when asked to.
void ReadSuggestedQueries(const cJSON* root, CVBundle& out, bool alsoAsCorrection) {
  // num is the array's full size, while result keeps only elements that have a string query
  // member; e.g. [{"query":"a"}, {}] gives num 2 and a result with one text.
  const cJSON* list = Arr(root, "suggest_query");
  if (!list) return;
  CVBundle b;
  b.SetInt(CVString("num"), cJSON_GetArraySize(list));
  CVStringArray texts;
  for (const cJSON* e = list->child; e; e = e->next) {
    const char* query = Text(e, "query");
    if (!query) continue;
    CVString s(query);
    texts.Add(s);
  }
  b.SetStringArray(CVString("result"), texts);
  out.SetBundle(CVString("suggest_query"), b);
  // ParsePoiList passes true only when no psrs correction was read, so suggestions never overwrite
  // an SEResult correction.
  if (alsoAsCorrection) out.SetBundle(CVString("py_correct"), b);
}

// placeparam is stored whenever place_info is an object, even when none of its members were read.
void ReadPlaceParams(const cJSON* root, CVBundle& out, bool ruleFromEmpty) {
  const cJSON* info = Obj(root, "place_info");
  if (!info) return;
  CVBundle b;
  JsonStringToBundle(info, "d_data_type", CVString("type"), b, 0);
  JsonStringToBundle(info, "d_sort_type", CVString("sortkey"), b, 0);
  const char* rule = Text(info, "d_sort_rule");
  // An empty text converts to 0, so with ruleFromEmpty (ParseAreaPoiList) a d_sort_rule of ""
  // stores sortrule 0, while ParsePoiList leaves sortrule unset. "3" gives 3 in both.
  if (rule && (*rule || ruleFromEmpty)) b.SetInt(CVString("sortrule"), DecimalToInt(rule));
  out.SetBundle(CVString("placeparam"), b);
}

// Records of a city array (objects only); their number.
int ReadCities(const cJSON* array, CVBundleArray& cities) {
  // Appends instead of replacing, so the return value is the array's size after the call; every
  // caller passes a fresh array. A null array reads nothing.
  for (const cJSON* e = array ? array->child : nullptr; e; e = e->next) {
    CVBundle city;
    if (ParseCityRecord(e, city)) cities.Add(city);
  }
  return cities.GetSize();
}

// The candidate-point twin of ReadCities: non-object elements are skipped, and a null array reads
// none.
int ReadPoints(const cJSON* array, CVBundleArray& points) {
  for (const cJSON* e = array ? array->child : nullptr; e; e = e->next) {
    CVBundle point;
    if (ParseCandidatePoint(e, point)) points.Add(point);
  }
  return points.GetSize();
}

}  // namespace

// ---- shared records ----

int ParsePoi(const cJSON* e, CVBundle& out) {
  // Only a non-object fails. Every member below is optional, so an empty object still returns 1.
  if (!IsObject(e)) return 0;
  JsonStringToBundle(e, "geo", CVString("geo"), out, 0);
  JsonStringToBundle(e, "name", CVString("name"), out, 0);
  JsonStringToBundle(e, "uid", CVString("uid"), out, 0);
  JsonIntToBundle(e, "dis", CVString("distance"), out);
  JsonIntToBundle(e, "acc_flag", CVString("acc_flag"), out);
  JsonStringToBundle(e, "addr", CVString("addr"), out, 0);
  JsonStringToBundle(e, "rp_des", CVString("rp_des"), out, 0);
  JsonStringToBundle(e, "sep_char", CVString("sep_char"), out, 0);
  JsonStringArrayToBundle(e, "rec_reason", out);
  JsonStringToBundle(e, "aoi", CVString("aoi"), out, 0);
  // The show sub-bundle is created whenever show is an object, even when none of the listed flags
  // is present, and every flag in it is read as an int.
  if (const cJSON* show = Obj(e, "show")) {
    if (CVBundle* b = NewBundle(out, CVString("show")))
      for (const char* key : {"image", "name", "icon", "distance", "address", "overall_rating", "price", "ep_char",
                              "ec_reason", "phone_button", "map_button", "book_info"})
        JsonIntToBundle(show, key, CVString(key), *b);
  }
  char tel[80];
  if (GetJsonStringToBuffer(e, "tel", tel, sizeof tel, 0)) {
    // An extension in words after the number is not dialable.
    CutAtNonAscii(tel);
    out.SetString(CVString("tel"), CVString(tel));
  }
  JsonBoolToBundle(e, "detail", CVString("detail"), out);
  // poiType defaults to 0 and is always passed through MapPoiTypeCode, so every parsed POI gets a
  // type key.
  int type = 0;
  GetJsonInt(e, "poiType", &type);
  out.SetInt(CVString("type"), MapPoiTypeCode(type));
  JsonStringToBundle(e, "indoor_pano", CVString("indoor_pano"), out, 0);
  JsonIntToBundle(e, "pano", CVString("pano"), out);
  const cJSON* ext = Obj(e, "ext");
  // The place sub-bundle exists only when ext has a non-empty src_name; a detail_info without a
  // source is ignored.
  const char* source = Text(ext, "src_name");
  if (source && *source) {
    if (CVBundle* place = NewBundle(out, CVString("place"))) {
      place->SetString(CVString("src_name"), CVString(source));
      if (const cJSON* info = Obj(ext, "detail_info")) ParseDetailInfo(info, *place);
    }
  }
  return 1;
}

int ParseAddressRecord(const cJSON* e, CVBundle& out) {
  if (!IsObject(e)) return 0;
  JsonStringToBundle(e, "addr", CVString("address"), out, 0);
  JsonStringToBundle(e, "geo", CVString("geo"), out, 0);
  JsonStringToBundle(e, "name", CVString("name"), out, 0);
  JsonIntToBundle(e, "precise", CVString("precise"), out);
  return 1;
}

int ParseCityRecord(const cJSON* e, CVBundle& out) {
  if (!IsObject(e)) return 0;
  JsonIntToBundle(e, "code", CVString("code"), out);
  JsonIntToBundle(e, "num", CVString("num"), out);
  JsonStringToBundle(e, "name", CVString("name"), out, 0);
  return 1;
}

int ParseCandidatePoint(const cJSON* e, CVBundle& out) {
  if (!IsObject(e)) return 0;
  JsonStringToBundle(e, "uid", CVString("uid"), out, 0);
  JsonStringToBundle(e, "name", CVString("name"), out, 0);
  JsonStringToBundle(e, "addr", CVString("addr"), out, 0);
  JsonStringToBundle(e, "geo", CVString("geo"), out, 0);
  return 1;
}

// ---- result types ----

int ParsePoiList(const cJSON* root, CVBundle& out) {
  // search_type 0 is written as soon as result exists, before any other check can fail.
  const cJSON* result = Obj(root, "result");
  if (!result) return 0;
  out.SetInt(CVString("search_type"), 0);
  JsonIntToBundle(result, "total", CVString("total"), out);
  JsonBoolToBundle(result, "op_gel", CVString("op_gel"), out);
  JsonStringToBundle(result, "wd", CVString("keyword"), out, 0);
  JsonIntToBundle(result, "loc_attr", CVString("loc_attr"), out);
  JsonStringToBundle(result, "strategy", CVString("strategy"), out, 0);
  JsonStringToBundle(result, "qid", CVString("qid"), out, 0);
  JsonIntToBundle(result, "rp_strategy", CVString("rp_strategy"), out);
  JsonBoolToBundle(result, "op_addr", CVString("op_addr"), out);
  // op_addr is read back from out after being stored. When it is true, the answer must carry an
  // addrs array, or the parse fails with the fields above already stored; only the first addrs
  // element is read, into addrinfo.
  if (out.GetBool(CVString("op_addr"))) {
    const cJSON* addrs = Arr(root, "addrs");
    if (!addrs) return 0;
    CVBundle address;
    if (ParseAddressRecord(addrs->child, address)) out.SetBundle(CVString("addrinfo"), address);
  }
  // The correction is read before the suggestions because its outcome decides whether the
  // suggestions also become py_correct.
  const bool corrected = ReadSpellingCorrection(root, out);
  ReadSuggestedQueries(root, out, !corrected);
  ReadCurrentCity(root, out);
  ReadPlaceParams(root, out, false);
  // Without content, count 0 is still stored, so a reader of this result always finds a count.
  ReadPoiContent(root, out, true);
  return 1;
}

// Unlike ParsePoiList, op_addr is only recorded here and needs no addrs, suggestions never fill
// py_correct, and an empty d_sort_rule still sets sortrule 0.
int ParseAreaPoiList(const cJSON* root, CVBundle& out) {
  const cJSON* result = Obj(root, "result");
  if (!result) return 0;
  JsonIntToBundle(result, "total", CVString("total"), out);
  JsonBoolToBundle(result, "op_gel", CVString("op_gel"), out);
  JsonStringToBundle(result, "from", CVString("from"), out, 0);
  JsonBoolToBundle(result, "op_addr", CVString("op_addr"), out);
  JsonIntToBundle(result, "loc_attr", CVString("loc_attr"), out);
  JsonStringToBundle(result, "strategy", CVString("strategy"), out, 0);
  JsonStringToBundle(result, "qid", CVString("qid"), out, 0);
  JsonIntToBundle(result, "rp_strategy", CVString("rp_strategy"), out);
  ReadCurrentCity(root, out);
  ReadSpellingCorrection(root, out);
  ReadSuggestedQueries(root, out, false);
  ReadPlaceParams(root, out, true);
  ReadPoiContent(root, out, true);
  return 1;
}

// count stays unset without content, and the parse fails unless center holds a poi array. The
// number StorePois returns is not checked, so an empty center poi array still succeeds, with no
// center_points.
int ParsePoiListWithCenters(const cJSON* root, CVBundle& out) {
  const cJSON* result = Obj(root, "result");
  if (!result) return 0;
  JsonIntToBundle(result, "total", CVString("total"), out);
  JsonBoolToBundle(result, "op_gel", CVString("op_gel"), out);
  JsonBoolToBundle(result, "op_addr", CVString("op_addr"), out);
  ReadCurrentCity(root, out);
  ReadSpellingCorrection(root, out);
  ReadSuggestedQueries(root, out, false);
  ReadPoiContent(root, out, false);
  const cJSON* centers = Arr(Obj(root, "center"), "poi");
  if (!centers) return 0;
  StorePois(centers, out, CVString("center_points"));
  return 1;
}

// Reads one city from the content object. type is 0 when city_type is missing, which feeds the
// level fallback below; e.g. content with neither city_type nor level ends with type 0 and level
// 4.
int ParseCityQuery(const cJSON* root, CVBundle& out) {
  const cJSON* content = Obj(root, "content");
  if (!content) return 0;
  int type = 0;
  GetJsonInt(content, "city_type", &type);
  out.SetInt(CVString("type"), type);
  JsonIntToBundle(content, "code", CVString("code"), out);
  JsonStringToBundle(content, "cname", CVString("name"), out, 0);
  JsonStringToBundle(content, "geo", CVString("geo"), out, 0);
  JsonStringToBundle(content, "uid", CVString("uid"), out, 0);
  JsonIntToBundle(content, "pccode", CVString("pccode"), out);
  JsonStringToBundle(content, "pcname", CVString("pcname"), out, 0);
  int level = 0;
  GetJsonInt(content, "level", &level);
  // A level of 0 or a missing level is replaced by one chosen from type: types 0 to 3 map to 4,
  // 11, 12 and 13, and any other type maps to 0. For example, city_type 2 with no level gives
  // level 12.
  if (level == 0) {
    static const int kLevelOfType[] = {4, 11, 12, 13};
    level = type >= 0 && type <= 3 ? kLevelOfType[type] : 0;
  }
  out.SetInt(CVString("level"), level);
  for (const char* key : {"sup_bus", "sup_business_area", "sup_subway", "sup_lukuang"})
    JsonBoolToBundle(content, key, CVString(key), out);
  ReadCurrentCity(root, out);
  return 1;
}

// current_null is true only for the exact value 1; a missing value or any other number gives
// false. citys is set only for a non-empty list, but count is always written.
int ParseCityList(const cJSON* root, CVBundle& out) {
  const cJSON* result = Obj(root, "result");
  if (!result) return 0;
  ReadCurrentCity(root, out);
  int currentNull = 0;
  GetJsonInt(result, "current_null", &currentNull);
  out.SetBool(CVString("current_null"), currentNull == 1);
  CVBundleArray cities;
  const int n = ReadCities(Arr(root, "content"), cities);
  if (n > 0) out.SetBundleArray(CVString("citys"), cities);
  out.SetInt(CVString("count"), n);
  return 1;
}

// Reads content as ["x,y", "level"], split at the first comma; e.g. ["100.5,200.25", "11"] gives x
// 100.5, y 200.25 and level 11.
int ParseEspecialQuery(const cJSON* root, CVBundle& out) {
  const cJSON* content = Arr(root, "content");
  if (!content || cJSON_GetArraySize(content) < 2) return 0;
  const cJSON* where = At(content, 0);
  const cJSON* level = At(content, 1);
  if (!where || where->type != cJSON_String || !where->valuestring) return 0;
  if (!level || level->type != cJSON_String || !level->valuestring) return 0;
  const char* text = where->valuestring;
  const char* comma = std::strchr(text, ',');
  // The x part must fit the 24-char buffer with its terminator, so at most 23 characters may come
  // before the comma. A longer part, or no comma, fails.
  if (!comma || comma - text > 23) return 0;
  char first[24];
  std::memcpy(first, text, static_cast<size_t>(comma - text));
  first[comma - text] = '\0';
  // strtod reads as far as it can, so a malformed part gives 0 or the value of its numeric prefix
  // instead of failing.
  out.SetDouble(CVString("x"), std::strtod(first, nullptr));
  out.SetDouble(CVString("y"), std::strtod(comma + 1, nullptr));
  out.SetInt(CVString("level"), DecimalToInt(level->valuestring));
  return 1;
}

// Needs a result object and a first content element that is an object. ParsePoi here only checks
// that element, and the poi bundle it fills is not stored. The coordinates come from the first
// point of the first non-empty part of geo, and a geometry with no points fails after current_city
// was already stored.
int ParseCityCenter(const cJSON* root, CVBundle& out) {
  if (!Obj(root, "result")) return 0;
  ReadCurrentCity(root, out);
  const cJSON* first = At(Arr(root, "content"), 0);
  CVBundle poi;
  if (!ParsePoi(first, poi)) return 0;
  _zerva_vi::CComplexPt geometry;
  GetJsonGeometry(first, "geo", geometry);
  for (int part = 0; part < geometry.GetPartSize(); ++part) {
    if (geometry.GetPointSize(part) < 1) continue;
    const _zerva_vi::_VPoint p = (*geometry.GetPart(part))[0];
    const CVBundle* city = out.GetBundle(CVString("current_city"));
    out.SetInt(CVString("level"), city ? city->GetInt(CVString("level")) : 0);
    // Hundredths of map units to whole units, truncated toward zero.
    out.SetDouble(CVString("x"), static_cast<double>(p.x / 100));
    out.SetDouble(CVString("y"), static_cast<double>(p.y / 100));
    return 1;
  }
  return 0;
}

// Builds address_info in two passes. First come the flags of each route position from city_list
// and prio_flag: position 0 is the start, the last is the end and the rest are way points. Then,
// when content exists, each end and way point gets a city or point list chosen by those flags.
int ParseRouteAddresses(const cJSON* root, CVBundle& out) {
  const cJSON* result = Obj(root, "result");
  if (!result) return 0;
  CVBundle info;
  const cJSON* cityList = Arr(result, "city_list");
  const cJSON* prio = Arr(result, "prio_flag");
  const cJSON* wpWords = Arr(result, "wp_wd");
  // Every city_list element counts as a position, so a non-number flag still takes its slot: with
  // [1, "x", 1], position 1 is a way point that is skipped and position 2 is the end.
  const int positions = cityList ? cJSON_GetArraySize(cityList) : 0;
  CVBundleArray wayPoints;
  // The three arrays are walked side by side: an index past the end of the
  // shorter ones reads nothing there.
  const cJSON* prioAt = prio ? prio->child : nullptr;
  const cJSON* wordAt = nullptr;  // wp_wd element of position - 1
  const cJSON* flag = cityList ? cityList->child : nullptr;
  for (int i = 0; flag; ++i, flag = flag->next, prioAt = prioAt ? prioAt->next : nullptr) {
    // wp_wd has no entry for the start, so its first element pairs with position 1 and it advances
    // once per later position. With four positions, wp_wd[0] and [1] go to the way points at 1 and
    // 2; the end at 3 reaches wp_wd[2] but does not read it.
    if (i == 1) wordAt = wpWords ? wpWords->child : nullptr;
    else if (i > 1 && wordAt) wordAt = wordAt->next;
    // The check comes after all cursors have moved, so a skipped flag keeps the three arrays
    // aligned.
    if (flag->type != cJSON_Number) continue;
    const bool hasCities = flag->valueint == 1;
    const bool hasPrio = prioAt && prioAt->type == cJSON_Number && prioAt->valueint == 1;
    // i == 0 is tested before i == positions - 1, so a single position sets only the start flags.
    // Two positions give a start and an end with no way points.
    if (i == 0) {
      info.SetBool(CVString("have_stcitylist"), hasCities);
      info.SetBool(CVString("have_stprio"), hasPrio);
    } else if (i == positions - 1) {
      info.SetBool(CVString("have_encitylist"), hasCities);
      info.SetBool(CVString("have_enprio"), hasPrio);
    } else {
      CVBundle wp;
      wp.SetBool(CVString("have_wpcitylist"), hasCities);
      wp.SetBool(CVString("have_wpprio"), hasPrio);
      if (wordAt && wordAt->type == cJSON_String)
        wp.SetString(CVString("wp_keyword"), CVString(wordAt->valuestring ? wordAt->valuestring : ""));
      wayPoints.Add(wp);
    }
  }
  if (wayPoints.GetSize() > 0) info.SetBundleArray(CVString("wplist"), wayPoints);
  JsonStringToBundle(result, "s_wd", CVString("st_keyword"), info, 0);
  JsonStringToBundle(result, "e_wd", CVString("en_keyword"), info, 0);
  JsonBoolToBundle(result, "if_nav", CVString("is_incity"), info);
  if (const cJSON* start = Obj(result, "start_city")) {
    JsonStringToBundle(start, "cname", CVString("st_cityname"), info, 0);
    JsonIntToBundle(start, "code", CVString("st_citycode"), info);
  }
  if (const cJSON* end = Obj(result, "end_city")) {
    JsonStringToBundle(end, "cname", CVString("en_cityname"), info, 0);
    JsonIntToBundle(end, "code", CVString("en_citycode"), info);
  }
  ReadCurrentCity(root, out);

  if (const cJSON* content = Obj(root, "content")) {
    struct End {
      const char* member;
      const char* cityFlag;
      const char* prioFlag;
      const char* cities;
      const char* points;
      const char* count;
    };
    const End ends[] = {{"start", "have_stcitylist", "have_stprio", "startcitys", "startpoints", "st_count"},
                        {"end", "have_encitylist", "have_enprio", "endcitys", "endpoints", "en_count"}};
    for (const End& end : ends) {
      const cJSON* list = Arr(content, end.member);
      CVBundleArray records;
      // The cityFlag stored in the first pass picks whether this end reads city records or
      // candidate points.
      if (info.GetBool(CVString(end.cityFlag))) {
        const int n = ReadCities(list, records);
        if (n > 0) out.SetBundleArray(CVString(end.cities), records);
        info.SetInt(CVString(end.count), n);
      } else {
        const int n = ReadPoints(list, records);
        if (n > 0) out.SetBundleArray(CVString(end.points), records);
        info.SetInt(CVString(end.count), n);
        // Exactly one candidate point sets that end's prio flag to true, whatever prio_flag said.
        if (n == 1) info.SetBool(CVString(end.prioFlag), 1);
      }
    }
    const cJSON* wpAnswers = Arr(content, "waypoints");
    const cJSON* answer = wpAnswers ? wpAnswers->child : nullptr;
    CVBundleArray results;
    // Answers pair with way points by order. The cursor advances past non-array answers too, and
    // becomes null when waypoints is shorter, so the remaining way points get count 0.
    for (int k = 0; k < wayPoints.GetSize(); ++k, answer = answer ? answer->next : nullptr) {
      const CVBundle& wp = wayPoints[k];
      CVBundle r;
      const bool hasCities = wp.GetBool(CVString("have_wpcitylist"));
      r.SetBool(CVString("have_wpcitylist"), hasCities);
      // A way point the answer has no list for keeps its place, with none.
      const cJSON* list = answer && answer->type == cJSON_Array ? answer : nullptr;
      CVBundleArray records;
      const int n = hasCities ? ReadCities(list, records) : ReadPoints(list, records);
      if (n > 0) r.SetBundleArray(CVString(hasCities ? "waypointcitys" : "waypoints"), records);
      r.SetInt(CVString("wp_count"), n);
      r.SetBool(CVString("have_wpprio"), wp.GetBool(CVString("have_wpprio")));
      if (const CVString* word = wp.GetString(CVString("wp_keyword"))) r.SetString(CVString("wp_keyword"), *word);
      results.Add(r);
    }
    if (results.GetSize() > 0) out.SetBundleArray(CVString("waypoints_result"), results);
  }
  // wplist only carried the way-point flags into the second pass. Without a content object, those
  // flags are dropped with it.
  info.Remove(CVString("wplist"));
  out.SetBundle(CVString("address_info"), info);
  return 1;
}

// Picks the parser by result type; an unknown type returns 0 and leaves out untouched.
int ParsePoiResult(int type, const cJSON* root, CVBundle& out) {
  switch (type) {
    case kTypeCityQuery: return ParseCityQuery(root, out);
    case kTypeCityList: return ParseCityList(root, out);
    case kTypePoiList: return ParsePoiList(root, out);
    case kTypePoiCenters: return ParsePoiListWithCenters(root, out);
    case kTypeAreaPoiList: return ParseAreaPoiList(root, out);
    case kTypeRouteAddresses: return ParseRouteAddresses(root, out);
    case kTypeEspecialQuery: return ParseEspecialQuery(root, out);
    case kTypeCityCenter: return ParseCityCenter(root, out);
    default: return 0;
  }
}

}  // namespace _zerva_framework
