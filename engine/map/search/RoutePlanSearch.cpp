/*
 * Builds bus, car and walk route requests as query URLs and turns the JSON answers into one result
 * bundle. Request assembles the URL from the point texts made by PointText, the strategy mapped by
 * BusStrategy or CarStrategy, and optional city, bound, waypoint, traffic and extra parameters,
 * then hands it to AnswerOrSend with the cache given to SetCache. Parse checks the result type and
 * error code, then under m_lock clears m_result and fills it through ParseTransit or ParseCarFoot,
 * which use the helpers in the unnamed namespace. It posts one status message through the control
 * afterwards. GetResult copies m_result into m_snapshot under the same lock.
 */
#include "engine/map/search/RoutePlanSearch.h"

#include <cstdint>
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

using searchjson::Arr;
using searchjson::IsObject;
using searchjson::Member;
using searchjson::Obj;

namespace {

// True only for a non-null array with at least one element; the parsers use it to refuse empty
// routes, legs and steps.
bool NonEmptyArray(const cJSON* a) { return a && a->type == cJSON_Array && a->child; }

CVString Key(const char* k) { return CVString(k); }

// Copies the string member key of o into b under bundleKey, so a JSON key can be renamed on the
// way, e.g. cname becomes name.
void Str(const cJSON* o, const char* key, const char* bundleKey, CVBundle& b) {
  JsonStringToBundle(o, key, Key(bundleKey), b, 0);
}
void Int(const cJSON* o, const char* key, const char* bundleKey, CVBundle& b) {
  JsonIntToBundle(o, key, Key(bundleKey), b);
}

// The return of GetJsonInt is not checked, so v keeps its initial 0 unless the call writes it; a
// leg without distance thus adds 0 to the sums in RoutesRecord.
int ReadInt(const cJSON* o, const char* key) {
  int v = 0;
  GetJsonInt(o, key, &v);
  return v;
}

// CVArray::Add takes a reference: this adds a copy of any value.
template <class A, class T>
void Push(A& array, T value) {
  array.Add(value);
}

// Routes the 64-bit sum through double and SaturateCast so an out-of-range total clamps to the int
// limit, e.g. three legs of 1000000000 sum to 3000000000 and store as 2147483647.
int Clamp(int64_t v) { return _zerva_vi::SaturateCast<int>(static_cast<double>(v)); }


// Builds a CVString from the bytes of a std::string; used only for ASCII pieces such as numbers
// and fixed query keys.
CVString Ascii(const std::string& s) { return CVString(s.c_str()); }

// {"code", "name" from "cname"}.
CVBundle CityRecord(const cJSON* city) {
  CVBundle b;
  Int(city, "code", "code", b);
  Str(city, "cname", "name", b);
  return b;
}

// {"bus_stop", "uid", "name" from "wd", "geo" from "pt"}; false for anything
// but an object with a number "bus_stop".
bool EndPointRecord(const cJSON* point, CVBundle& b) {
  const cJSON* stop = Member(point, "bus_stop", cJSON_Number);
  if (!stop) return false;
  // Only the value 1 counts as a bus stop; any other number stores false.
  b.SetBool(Key("bus_stop"), stop->valueint == 1);
  Str(point, "uid", "uid", b);
  Str(point, "wd", "name", b);
  Str(point, "pt", "geo", b);
  return true;
}

// Day tariffs: 全天 and 白天 in the double-byte code page the answer is in.
bool IsDayTariff(const char* desc) {
  // A null description is never a day tariff; otherwise either byte sequence anywhere in the text
  // is a match.
  return desc && (std::strstr(desc, "\xC8\xAB\xCC\xEC") || std::strstr(desc, "\xB0\xD7\xCC\xEC"));
}

// Copies the fares of the first day-tariff detail entry into a one-element detail array and again
// to the top level of the record. An answer without a taxi object yields an empty bundle.
CVBundle TaxiRecord(const cJSON* content) {
  CVBundle taxi;
  const cJSON* t = Obj(content, "taxi");
  if (!t) return taxi;
  const cJSON* chosen = nullptr;
  if (const cJSON* detail = Arr(t, "detail")) {
    // The loop condition tests chosen, so the scan stops at the first matching entry.
    for (const cJSON* e = detail->child; e && !chosen; e = e->next) {
      const cJSON* desc = Member(e, "desc", cJSON_String);
      if (desc && IsDayTariff(desc->valuestring)) chosen = e;
    }
  }
  // With no chosen entry every key reads as an empty string, so the top-level price keys are still
  // set, empty.
  auto text = [&](const char* key) {
    CVString s;
    if (chosen) GetJsonString(chosen, key, s);
    return s;
  };
  if (chosen) {
    CVBundle d;
    for (const char* key : {"desc", "start_price", "km_price", "total_price"}) d.SetString(Key(key), text(key));
    CVBundleArray one;
    one.Add(d);
    taxi.SetBundleArray(Key("detail"), one);
  }
  Str(t, "remark", "remark", taxi);
  Int(t, "distance", "distance", taxi);
  Int(t, "duration", "duration", taxi);
  for (const char* key : {"total_price", "km_price", "start_price"}) taxi.SetString(Key(key), text(key));
  return taxi;
}

// Copies one car step's numbers, locations, path and instruction texts into b, renaming several
// keys. A pois list is added only when at least one element is an object, each poi with an
// optional detail bundle.
void CarStep(const cJSON* s, CVBundle& b) {
  for (const char* key : {"distance", "duration", "type", "area", "direction", "turn"}) Int(s, key, key, b);
  Str(s, "start_location", "start_loc", b);
  Str(s, "end_location", "end_loc", b);
  Str(s, "path", "path", b);
  Str(s, "instructions", "description", b);
  Str(s, "start_instructions", "start_desc", b);
  Str(s, "end_instructions", "end_desc", b);
  if (const cJSON* pois = Arr(s, "pois")) {
    CVBundleArray list;
    for (const cJSON* e = pois->child; e; e = e->next) {
      // Non-object entries are skipped rather than failing the step.
      if (!IsObject(e)) continue;
      CVBundle poi;
      Str(e, "location", "location", poi);
      Int(e, "type", "type", poi);
      Str(e, "name", "name", poi);
      if (const cJSON* detail = Obj(e, "detail")) {
        CVBundle d;
        Str(detail, "instructions", "instructions", d);
        Int(detail, "position", "position", d);
        Str(detail, "speed", "speed", d);
        poi.SetBundle(Key("detail"), d);
      }
      list.Add(poi);
    }
    if (list.GetSize() > 0) b.SetBundleArray(Key("pois"), list);
  }
}

// Fills out (the "routes" record) in place: an answer of thousands of steps
// is not copied from bundle to bundle.
bool RoutesRecord(const cJSON* content, CVBundle& out) {
  // Only the first route of the array is read.
  const cJSON* routes = Arr(content, "routes");
  if (!NonEmptyArray(routes) || !IsObject(routes->child)) return false;
  const cJSON* legs = Arr(routes->child, "legs");
  if (!NonEmptyArray(legs)) return false;
  int64_t distance = 0, duration = 0;
  int total = 0;
  // First pass: validates every leg and counts all steps so the steps array can be sized once. A
  // leg without steps or a non-object step refuses the whole record before out is touched.
  for (const cJSON* leg = legs->child; leg; leg = leg->next) {
    const cJSON* legSteps = Arr(leg, "steps");
    if (!NonEmptyArray(legSteps)) return false;
    for (const cJSON* s = legSteps->child; s; s = s->next, ++total)
      if (!IsObject(s)) return false;
  }
  // The legs bundle and its two arrays are placed in out first and then filled through the
  // returned pointers, so an answer of many steps is built in place.
  out.SetBundle(Key("legs"), CVBundle());
  CVBundle& l = *out.GetBundle(Key("legs"));
  l.SetBundleArray(Key("steps"), CVBundleArray());
  l.SetBundleArray(Key("stepcnts"), CVBundleArray());
  CVBundleArray& steps = *l.GetBundleArray(Key("steps"));
  CVBundleArray& counts = *l.GetBundleArray(Key("stepcnts"));
  // A failed resize leaves a partial legs bundle in out; ParseCarFoot removes the routes key
  // whenever this returns false.
  if (!steps.SetSize(total)) return false;
  int at = 0;
  // Second pass: the steps of all legs go into one flat array in order, and stepcnts holds how
  // many belong to each leg, e.g. legs of 3 and 2 steps fill steps[0..4] and stepcnts with 3 and
  // 2.
  for (const cJSON* leg = legs->child; leg; leg = leg->next) {
    distance += ReadInt(leg, "distance");
    duration += ReadInt(leg, "duration");
    int n = 0;
    // Arr cannot return null here: the first pass already returned false for any leg without a
    // non-empty steps array.
    for (const cJSON* s = Arr(leg, "steps")->child; s; s = s->next, ++n) CarStep(s, steps[at++]);
    CVBundle count;
    count.SetInt(Key("stepcnt"), n);
    counts.Add(count);
  }
  // Sums of many legs saturate instead of wrapping.
  l.SetInt(Key("distance"), Clamp(distance));
  l.SetInt(Key("duration"), Clamp(duration));
  return true;
}

// The numbers of an array into out; false when an element is not a number.
bool Numbers(const cJSON* array, CVDoubleArray& out) {
  // Values pushed before a non-number stay in out; the caller then drops the whole traffic record.
  for (const cJSON* e = array->child; e; e = e->next) {
    if (e->type != cJSON_Number) return false;
    Push(out, e->valuedouble);
  }
  return true;
}

// Returns true with out untouched when there is no traffic object, so ParseCarFoot stores an empty
// traffic bundle; any malformed part returns false and nothing is stored.
bool TrafficRecord(const cJSON* content, CVBundle& out) {
  const cJSON* traffic = Obj(content, "traffic");
  if (!traffic) return true;
  const cJSON* routes = Arr(traffic, "routes");
  if (!NonEmptyArray(routes) || !IsObject(routes->child)) return false;
  CVBundle record;
  Str(routes->child, "digest", "digest", record);
  const cJSON* legs = Arr(routes->child, "legs");
  if (!NonEmptyArray(legs)) return false;
  CVBundleArray steps;
  bool haveIts = false;
  for (const cJSON* leg = legs->child; leg; leg = leg->next) {
    const cJSON* legSteps = Arr(leg, "steps");
    if (!NonEmptyArray(legSteps)) return false;
    for (const cJSON* s = legSteps->child; s; s = s->next) {
      if (!IsObject(s)) return false;
      const cJSON* end = cJSON_GetObjectItem(s, "end");
      const cJSON* status = cJSON_GetObjectItem(s, "status");
      // Steps with neither end nor status are skipped. Otherwise a step needs both, either as
      // number arrays of the same non-zero length or as two plain numbers.
      if (!end && !status) continue;
      CVDoubleArray ends, states;
      if (end && end->type == cJSON_Array) {
        if (!status || status->type != cJSON_Array) return false;
        const int n = cJSON_GetArraySize(end);
        if (n == 0 || cJSON_GetArraySize(status) != n) return false;
        if (!Numbers(end, ends) || !Numbers(status, states)) return false;
      } else if (end && status && end->type == cJSON_Number && status->type == cJSON_Number) {
        // Two plain numbers are not copied: the step is recorded as a single end of 0 with status
        // 0.
        Push(ends, 0.0);
        Push(states, 0.0);
      } else {
        return false;
      }
      // haveits becomes true when any status of any step is non-zero; a step of plain numbers
      // contributes only 0.
      for (int i = 0; i < states.GetSize(); ++i)
        if (states[i] != 0) haveIts = true;
      CVBundle step;
      step.SetDoubleArray(Key("end"), ends);
      step.SetDoubleArray(Key("status"), states);
      steps.Add(step);
    }
  }
  // A traffic route whose steps all lacked end and status yields false.
  if (steps.GetSize() == 0) return false;
  CVBundle legsOut;
  legsOut.SetBundleArray(Key("steps"), steps);
  record.SetBundle(Key("legs"), legsOut);
  record.SetBool(Key("haveits"), haveIts);
  // out is replaced only after every check has passed.
  out = record;
  return true;
}

// Builds one transit segment; a non-object gives an empty bundle, which ParseTransit still adds to
// its line. subway is set when a vehicle has type 1 and is not cleared here, so it gathers over
// all steps of all routes.
CVBundle TransitStep(const cJSON* s, bool* subway) {
  CVBundle b;
  if (!IsObject(s)) return b;
  for (const char* key : {"distance", "duration", "type"}) Int(s, key, key, b);
  for (const char* key : {"start_location", "end_location", "instructions"}) Str(s, key, key, b);
  Str(s, "path", "path_geo", b);
  if (const cJSON* v = Obj(s, "vehicle")) {
    CVBundle vb;
    for (const char* key : {"name", "uid", "start_time", "end_time", "start_uid", "end_uid", "start_name", "end_name"})
      Str(v, key, key, vb);
    for (const char* key : {"type", "stop_num", "total_price", "zone_price"}) Int(v, key, key, vb);
    if (const cJSON* next = Obj(v, "next_bus_info"))
      for (const char* key : {"remain_time", "remain_dis", "remain_stops"}) Int(next, key, key, vb);
    if (ReadInt(v, "type") == 1) *subway = true;
    b.SetBundle(Key("vehicle"), vb);
  }
  return b;
}

}  // namespace

CRoutePlanSearch::CRoutePlanSearch() : CSearchClientEngine(u"RoutePlanSearch") {}

CRoutePlanSearch::~CRoutePlanSearch() { UnInit(); }

// Clears the result and drops the client and control under the lock; m_cache stays set, and 1 is
// returned always.
int CRoutePlanSearch::UnInit() {
  CVMutexLock lock(m_lock);
  m_result.Clear();
  m_client = nullptr;
  m_control = nullptr;
  return 1;
}

CVBundle* CRoutePlanSearch::GetResult() {
  CVMutexLock lock(m_lock);
  // The copy is taken under m_lock, so a parse on the socket thread cannot change m_result
  // mid-copy; the pointer aims at m_snapshot, which the next call overwrites.
  m_snapshot = m_result;
  return &m_snapshot;
}

void CRoutePlanSearch::ClearResult() {
  CVMutexLock lock(m_lock);
  m_result.Clear();
}

void CRoutePlanSearch::SetCache(IVDataStorageInterface* cache) { m_cache = cache; }

// Codes 4, 5 and 6 map to sy 2, 3 and 4; code 3 and every other code give 0. Request adds the f
// list for sy 4.
int CRoutePlanSearch::BusStrategy(int strategy) {
  switch (strategy) {
    case 3: return 0;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
  }
}

// -1 maps to 3, 0 to 2 map to themselves, and any other code gives 0.
int CRoutePlanSearch::CarStrategy(int strategy) {
  switch (strategy) {
    case -1: return 3;
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
  }
}

// Builds the object text piece by piece, e.g. type 1 with uid empty, no keyword, x 1200.0 and y
// 340.0 gives {"type":1,"xy":"1200,340"}.
bool CRoutePlanSearch::PointText(const CVBundle& point, CVString& out) {
  const int type = point.GetInt(Key("type"));
  // A refused type makes Request return 0 for the start or end, and skips that point among the
  // waypoints.
  if (type < 0 || type > 2) return false;
  out = Ascii("{\"type\":" + std::to_string(type));
  const CVString* uid = point.GetString(Key("uid"));
  if (uid && !uid->IsEmpty()) {
    // A uid is the caller's text: escaped so that it cannot end the query.
    out += CVString(",\"uid\":\"") + CVCMMap::EscapeQueryValue(*uid) + "\"";
  }
  const CVString* keyword = point.GetString(Key("keyword"));
  // The keyword is URL-encoded here, which is why Request appends whole waypoint texts without
  // encoding them again.
  if (keyword && !keyword->IsEmpty()) out += CVString(",\"keyword\":\"") + CVCMMap::UrlEncode(*keyword) + "\"";
  if (type == 1) {
    // The coordinates are converted with saturation, so an out-of-range double clamps instead of
    // overflowing int.
    const int x = _zerva_vi::SaturateCast<int>(point.GetDouble(Key("x")));
    const int y = _zerva_vi::SaturateCast<int>(point.GetDouble(Key("y")));
    out += Ascii(",\"xy\":\"" + std::to_string(x) + "," + std::to_string(y) + "\"");
  }
  out += "}";
  return true;
}

int CRoutePlanSearch::Request(Mode mode, RequestNumber* number, const CVBundle& params) {
  const CVBundle* start = params.GetBundle(Key("start"));
  const CVBundle* end = params.GetBundle(Key("end"));
  CVString sn, en;
  // Nothing is sent without a client and a start and end that both give a point text; 0 tells the
  // control the request did not go out.
  if (!m_client || !start || !end || !PointText(*start, sn) || !PointText(*end, en)) return 0;

  const int strategy = params.GetInt(Key("strategy"));
  CVString url = SearchHost(Settings::Get().mapServiceHost) + "/";
  int sy = 0;
  if (mode == Mode::Bus) {
    sy = BusStrategy(strategy);
    url += Ascii("?qt=bus&sy=" + std::to_string(sy));
  } else if (mode == Mode::Car) {
    url += Ascii("?qt=car&sy=" + std::to_string(CarStrategy(strategy)));
  } else {
    url += "?qt=walk2";
  }
  url += CVString("&sn=") + sn + "&en=" + en;
  // A cityid wins over mapbound; with neither, no area parameter is sent.
  if (const CVString* city = params.GetString(Key("cityid"))) url += CVString("&c=") + CVCMMap::UrlEncode(*city);
  else if (const CVBundle* bound = params.GetBundle(Key("mapbound"))) url += FormatMapBoundParam(*bound);
  // The f list goes only with bus requests whose mapped sy is 4, which is strategy code 6.
  if (mode == Mode::Bus && sy == 4) url += "&f=[0,2,4,7,5,8,9,10,11]";
  // Start and end city ids apply only to car and walk requests.
  if (mode != Mode::Bus) {
    const CVString* sc = params.GetString(Key("st_cityid"));
    const CVString* ec = params.GetString(Key("en_cityid"));
    if (sc && !sc->IsEmpty()) url += CVString("&sc=") + CVCMMap::UrlEncode(*sc);
    if (ec && !ec->IsEmpty()) url += CVString("&ec=") + CVCMMap::UrlEncode(*ec);
  }
  if (mode == Mode::Car) {
    if (const CVBundleArray* wps = params.GetBundleArray(Key("waypoints"))) {
      CVString points, cities;
      // A waypoint's city id is gathered even when its point text is refused. After each index
      // that is not the last, a '|' follows the points and, when any exist, the cities, e.g. two
      // accepted waypoints give wp=p1|p2.
      for (int i = 0; i < wps->GetSize(); ++i) {
        const CVBundle& wp = (*wps)[i];
        if (const CVString* city = wp.GetString(Key("wp_cityid"))) cities += *city;
        CVString text;
        if (!PointText(wp, text)) continue;
        points += text;
        if (i + 1 < wps->GetSize()) {
          points += "|";
          if (!cities.IsEmpty()) cities += "|";
        }
      }
      // The point texts carry their keywords encoded already; the city ids
      // are the caller's texts and go out as UTF-8.
      if (!points.IsEmpty()) url += CVString("&wp=") + points;
      if (!cities.IsEmpty()) url += CVString("&wpc=") + CVCMMap::UrlEncode(cities);
    }
  }
  if (const CVBundle* extra = params.GetBundle(Key("extparams"))) {
    CVStringArray keys;
    extra->GetKeys(keys);
    for (int i = 0; i < keys.GetSize(); ++i) {
      const CVString* value = extra->GetString(keys[i]);
      if (!value || value->IsEmpty()) continue;
      url += CVString("&") + CVCMMap::EscapeQueryValue(keys[i]) + "=" + CVCMMap::EscapeQueryValue(*value);
    }
  }
  url += "&ie=utf-8&oue=0&lrn=20&version=3";
  if (mode == Mode::Car) {
    if (const CVBundle* its = params.GetBundle(Key("itsroute"))) {
      const int traffic = its->GetInt(Key("traffic"));
      // Traffic parameters are sent only for car requests with a non-zero traffic value, together
      // with the caller's tick.
      if (traffic != 0)
        url += Ascii("&route_traffic=" + std::to_string(traffic) + "&tick=" + std::to_string(its->GetInt(Key("tick"))));
    }
  }
  // SetUrl records the full text, which the control reads back through GetUrl as the cache key of
  // the answer.
  url += Tail();
  SetUrl(url);
  // The result of AnswerOrSend is returned to the control as is; a cached answer is parsed through
  // ParseCachedAnswer.
  return AnswerOrSend(m_control, m_client, number, m_cache, url,
                      [this](const std::string& text) { return ParseCachedAnswer(text); });
}

int CRoutePlanSearch::BusRequest(RequestNumber* number, const CVBundle& params) {
  return Request(Mode::Bus, number, params);
}
int CRoutePlanSearch::CarRequest(RequestNumber* number, const CVBundle& params) {
  return Request(Mode::Car, number, params);
}
int CRoutePlanSearch::FootRequest(RequestNumber* number, const CVBundle& params) {
  return Request(Mode::Foot, number, params);
}

// flag is not used.
int CRoutePlanSearch::Parse(int* type, const cJSON* root, int* /*flag*/) {
  const int t = type ? *type : 0;
  // An unknown or absent type is reported as a bad answer under the route kind and leaves m_result
  // untouched.
  if (t != kTypeBusRoute && t != kTypeCarRoute && t != kTypeFootRoute) {
    PostSearchMessage(m_control, kKindRoute, kSearchBadAnswer);
    return 0;
  }
  int error = 0;
  GetJsonResultError(root, &error);
  if (error != 0) {
    // The error meaning no route differs by type: 1 for transit, 4 for car and walk, e.g. a car
    // answer with error 2 posts no result. Either way m_result keeps its previous content.
    const bool noRoute = t == kTypeBusRoute ? error == 1 : error == 4;
    PostSearchMessage(m_control, kKindRoute, noRoute ? kSearchRouteError : kSearchNoResult);
    return 0;
  }
  int ok = 0;
  {
    CVMutexLock lock(m_lock);
    // Cleared and refilled under the lock, so a GetResult copy sees the old result or the finished
    // new one; a failed parse leaves m_result partly filled.
    m_result.Clear();
    m_result.SetInt(Key("result_type"), t);
    ok = t == kTypeBusRoute ? ParseTransit(root, m_result) : ParseCarFoot(root, m_result);
  }
  // On success the message code is the result type itself; on failure it is the route kind.
  PostSearchMessage(m_control, ok ? t : kKindRoute, ok ? kSearchOk : kSearchBadAnswer);
  return ok;
}

// Fills out from result, current_city and content. Returns 0 when result or content is missing,
// though fields set before content is checked stay in out.
int CRoutePlanSearch::ParseCarFoot(const cJSON* root, CVBundle& out) {
  const cJSON* result = Obj(root, "result");
  if (!result) return 0;
  Int(result, "total", "total", out);
  Int(result, "avoid_jam", "avoid_jam", out);
  if (const cJSON* city = Obj(result, "start_city")) out.SetBundle(Key("start_city"), CityRecord(city));
  // The last end city is the destination and those before it are waypoint cities, e.g. three end
  // cities give two waypoint_citys and end_city from the third.
  if (const cJSON* cities = Arr(result, "end_city")) {
    CVBundleArray all;
    for (const cJSON* e = cities->child; e; e = e->next)
      if (IsObject(e)) Push(all, CityRecord(e));
    if (all.GetSize() > 0) {
      CVBundleArray through;
      for (int i = 0; i + 1 < all.GetSize(); ++i) through.Add(all[i]);
      if (through.GetSize() > 0) out.SetBundleArray(Key("waypoint_citys"), through);
      out.SetBundle(Key("end_city"), all[all.GetSize() - 1]);
    }
  }
  Int(result, "sy", "strategy", out);
  // plankind comes from MapRouteCode with 0 for car and walk answers; ParseTransit passes 1.
  out.SetInt(Key("plankind"), MapRouteCode(0, ReadInt(result, "sy")));
  CVBundle city;
  if (ParseCurrentCity(Obj(root, "current_city"), city)) out.SetBundle(Key("current_city"), city);
  CVBundle point;
  if (EndPointRecord(Obj(result, "start"), point)) out.SetBundle(Key("start_point"), point);
  if (const cJSON* ends = Arr(result, "end")) {
    CVBundleArray all;
    for (const cJSON* e = ends->child; e; e = e->next) {
      CVBundle p;
      if (EndPointRecord(e, p)) all.Add(p);
    }
    if (all.GetSize() > 0) {
      CVBundleArray through;
      for (int i = 0; i + 1 < all.GetSize(); ++i) through.Add(all[i]);
      if (through.GetSize() > 0) out.SetBundleArray(Key("waypoints"), through);
      out.SetBundle(Key("end_point"), all[all.GetSize() - 1]);
    }
  }
  const cJSON* content = Obj(root, "content");
  if (!content) return 0;
  out.SetBundle(Key("routes"), CVBundle());
  // routes is inserted empty so RoutesRecord can fill it in place, and removed again when the
  // answer's routes are malformed; the parse still succeeds.
  if (!RoutesRecord(content, *out.GetBundle(Key("routes")))) out.Remove(Key("routes"));
  CVBundle traffic;
  if (TrafficRecord(content, traffic)) out.SetBundle(Key("traffic"), traffic);
  // taxi is always set, empty when the answer has none.
  out.SetBundle(Key("taxi"), TaxiRecord(content));
  return 1;
}

int CRoutePlanSearch::ParseTransit(const cJSON* root, CVBundle& out) {
  if (!IsObject(root) || !cJSON_GetObjectItem(root, "result")) return 0;
  const cJSON* result = Obj(root, "result");
  Int(result, "total", "total", out);
  Int(result, "sy", "strategy", out);
  out.SetInt(Key("plankind"), MapRouteCode(1, ReadInt(result, "sy")));
  CVBundle city;
  if (ParseCurrentCity(Obj(root, "current_city"), city)) out.SetBundle(Key("current_city"), city);
  CVBundle start, end;
  if (EndPointRecord(Obj(result, "start"), start)) out.SetBundle(Key("start_point"), start);
  if (EndPointRecord(Obj(result, "end"), end)) out.SetBundle(Key("end_point"), end);
  const cJSON* content = Obj(root, "content");
  const cJSON* routes = Arr(content, "routes");
  // Returns 0 without routes, after the summary fields are already in out.
  if (!routes) return 0;
  bool subway = false;
  CVBundleArray records;
  for (const cJSON* r = routes->child; r; r = r->next) {
    const cJSON* legs = Arr(r, "legs");
    // Only the first leg of each route is read; a route without an object leg is dropped.
    if (!legs || !IsObject(legs->child)) continue;
    const cJSON* leg = legs->child;
    CVBundle l;
    Str(leg, "start_location", "start_geo", l);
    Str(leg, "end_location", "end_geo", l);
    Int(leg, "distance", "distance", l);
    Int(leg, "duration", "time", l);
    CVBundleArray groups;
    if (const cJSON* steps = Arr(leg, "steps")) {
      for (const cJSON* g = steps->child; g; g = g->next) {
        // steps is an array of groups, each an array of segments that become one busline array;
        // groups that are not arrays or are empty are skipped.
        if (g->type != cJSON_Array) continue;
        CVBundleArray lines;
        for (const cJSON* m = g->child; m; m = m->next) Push(lines, TransitStep(m, &subway));
        if (lines.GetSize() == 0) continue;
        CVBundle group;
        group.SetBundleArray(Key("busline"), lines);
        groups.Add(group);
      }
    }
    if (groups.GetSize() > 0) l.SetBundleArray(Key("steps"), groups);
    CVBundle record;
    record.SetBundle(Key("legs"), l);
    records.Add(record);
  }
  if (records.GetSize() > 0) out.SetBundleArray(Key("routes"), records);
  // have_subway is set on every successful parse, false when no vehicle had type 1.
  out.SetBool(Key("have_subway"), subway);
  out.SetBundle(Key("taxi"), TaxiRecord(content));
  return 1;
}

}  // namespace _zerva_framework
