/*
 * Reads typed values out of parsed cJSON search answers into out-parameters, char buffers or
 * CVBundle entries, and builds the text cleaners and URL fragments used around those reads. Every
 * reader goes through Member, which returns null unless the parent is an object and the named
 * member has exactly the cJSON type asked for, so a missing member and a wrongly typed one look
 * the same to callers. Readers return 1 when the member was found and 0 otherwise, except
 * GetJsonGeometry, which returns 0 in every case. A string member with a null valuestring is read
 * as empty text. No state is kept between calls.
 */
#include "engine/map/search/SearchJson.h"

#include <cstring>
#include <string>

#include "engine/map/core/geometry/ComplexPt.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using namespace _zerva_vi;

namespace searchjson {

// Null-safe; only cJSON_Object passes, so an array parent is rejected like a missing one.
bool IsObject(const cJSON* n) { return n && n->type == cJSON_Object; }

// A null key returns null before any lookup, and the type is compared for equality with
// item->type, not as a set of flags.
const cJSON* Member(const cJSON* object, const char* key, int type) {
  if (!IsObject(object) || !key) return nullptr;
  const cJSON* item = cJSON_GetObjectItem(object, key);
  return item && item->type == type ? item : nullptr;
}

const cJSON* Obj(const cJSON* parent, const char* key) { return Member(parent, key, cJSON_Object); }
const cJSON* Arr(const cJSON* parent, const char* key) { return Member(parent, key, cJSON_Array); }

}  // namespace searchjson

using searchjson::IsObject;
using searchjson::Member;

namespace {

// Converts through SaturateCast, so a double outside int range becomes the nearest int bound
// instead of an undefined conversion.
int ToInt(double v) { return _zerva_vi::SaturateCast<int>(v); }

}  // namespace

// *out is zeroed before the lookup, so every miss except a null out leaves 0 there; the value
// comes from cJSON's valueint.
int GetJsonInt(const cJSON* object, const char* key, int* out) {
  if (!out) return 0;
  *out = 0;
  const cJSON* item = Member(object, key, cJSON_Number);
  if (!item) return 0;
  *out = item->valueint;
  return 1;
}

// Unlike GetJsonInt, *out is left untouched on a miss; the two Member calls need no null check
// between them because Member returns null for a null parent.
int GetJsonResultType(const cJSON* root, int* out) {
  const cJSON* result = Member(root, "result", cJSON_Object);
  const cJSON* type = Member(result, "type", cJSON_Number);
  if (!type || !out) return 0;
  *out = type->valueint;
  return 1;
}

int GetJsonResultError(const cJSON* root, int* out) {
  if (!out) return 0;
  *out = 0;
  // Reads root.result.error; a missing result or error leaves *out at 0 and returns 0.
  return GetJsonInt(Member(root, "result", cJSON_Object), "error", out);
}

// out keeps its old value when the member is missing or not a string.
int GetJsonString(const cJSON* object, const char* key, CVString& out) {
  const cJSON* item = Member(object, key, cJSON_String);
  if (!item) return 0;
  out = CVString(item->valuestring ? item->valuestring : "");
  return 1;
}

int GetJsonStringToBuffer(const cJSON* object, const char* key, char* buffer, int size, int removeRepeats) {
  // A size below 2 has no room for even one character plus the terminator, so it is refused.
  if (!buffer || size < 2) return 0;
  const cJSON* item = Member(object, key, cJSON_String);
  if (!item) return 0;
  const char* text = item->valuestring ? item->valuestring : "";
  // Copies at most size-1 bytes: a 100-byte text into an 80-byte buffer keeps 79 bytes plus the
  // terminator, and removeRepeats then works on the truncated text.
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  if (removeRepeats) RemoveRepeatedSegments(buffer);
  return 1;
}

int GetJsonArrayInt(const cJSON* array, int index, int* out) {
  // A negative index is refused before the unsigned cast; *out is untouched on any miss.
  if (!array || array->type != cJSON_Array || index < 0 || !out) return 0;
  const cJSON* item = cJSON_GetArrayItem(array, static_cast<unsigned int>(index));
  if (!item || item->type != cJSON_Number) return 0;
  *out = item->valueint;
  return 1;
}

int GetJsonGeometry(const cJSON* object, const char* key, _zerva_vi::CComplexPt& out) {
  const cJSON* item = Member(object, key, cJSON_String);
  // Texts shorter than 15 characters are ignored and out stays unchanged, and the return value is
  // 0 either way, so callers cannot learn from it whether decoding happened.
  if (item && item->valuestring && std::strlen(item->valuestring) >= 15)
    out.DecodeString(CVString(item->valuestring));
  return 0;
}

int JsonStringToBundle(const cJSON* object, const char* key, const CVString& bundleKey, CVBundle& bundle,
                       int removeRepeats) {
  const cJSON* item = Member(object, key, cJSON_String);
  if (!item) return 0;
  const char* value = item->valuestring ? item->valuestring : "";
  if (!removeRepeats) {
    bundle.SetString(bundleKey, CVString(value));
    return 1;
  }
  // The text is copied so the cJSON string is not altered by the in-place rewrite.
  std::string text = value;
  RemoveRepeatedSegments(&text[0]);
  // RemoveRepeatedSegments only moves the terminator, so the string is trimmed to the new strlen:
  // "a;a" becomes "a" and a size of 1.
  text.resize(std::strlen(text.c_str()));
  bundle.SetString(bundleKey, CVString(text.c_str()));
  return 1;
}

int JsonIntToBundle(const cJSON* object, const char* key, const CVString& bundleKey, CVBundle& bundle) {
  const cJSON* item = Member(object, key, cJSON_Number);
  if (!item) return 0;
  bundle.SetInt(bundleKey, item->valueint);
  return 1;
}

// Reads a cJSON number, not a JSON true/false, which has another type and is skipped; any nonzero
// value stores true.
int JsonBoolToBundle(const cJSON* object, const char* key, const CVString& bundleKey, CVBundle& bundle) {
  const cJSON* item = Member(object, key, cJSON_Number);
  if (!item) return 0;
  bundle.SetBool(bundleKey, item->valueint != 0);
  return 1;
}

// Non-string elements are skipped; if none remain nothing is stored and 0 is returned. The bundle
// key is the JSON key itself.
int JsonStringArrayToBundle(const cJSON* object, const char* key, CVBundle& bundle) {
  const cJSON* array = Member(object, key, cJSON_Array);
  if (!array) return 0;
  _zerva_vi::CVStringArray strings;
  for (const cJSON* e = array->child; e; e = e->next) {
    if (e->type != cJSON_String) continue;
    CVString s(e->valuestring ? e->valuestring : "");
    strings.Add(s);
  }
  if (strings.GetSize() == 0) return 0;
  bundle.SetStringArray(CVString(key), strings);
  return 1;
}

// Each member is stored under its own name; missing ones are skipped, and any object returns 1
// even when nothing was copied.
int ParseCurrentCity(const cJSON* object, CVBundle& bundle) {
  if (!IsObject(object)) return 0;
  JsonIntToBundle(object, "code", CVString("code"), bundle);
  JsonStringToBundle(object, "geo", CVString("geo"), bundle, 0);
  JsonIntToBundle(object, "level", CVString("level"), bundle);
  JsonStringToBundle(object, "name", CVString("name"), bundle, 0);
  JsonBoolToBundle(object, "sup_bus", CVString("sup_bus"), bundle);
  JsonBoolToBundle(object, "sup_subway", CVString("sup_subway"), bundle);
  JsonBoolToBundle(object, "sup_lukuang", CVString("sup_lukuang"), bundle);
  JsonIntToBundle(object, "type", CVString("type"), bundle);
  return 1;
}

int CutAtNonAscii(char* text) {
  if (!text) return 0;
  // The length is taken before cutting and returned as is: a 7-byte text with a high byte at index
  // 4 is cut to 4 bytes but returns 7.
  const int length = static_cast<int>(std::strlen(text));
  for (int i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      text[i] = '\0';
      break;
    }
  return length;
}

void RemoveRepeatedSegments(char* text) {
  // Text without ';' is left as it is.
  if (!text || !std::strchr(text, ';')) return;
  std::string in(text), out, last;
  bool any = false;
  size_t start = 0;
  while (true) {
    const size_t end = in.find(';', start);
    const std::string seg = in.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Each segment is compared only with the last one kept, so "a;b;a" stays whole, and empty
    // segments count too: "a;;;b" becomes "a;;b".
    if (!any || seg != last) {
      if (any) out += ';';
      out += seg;
      last = seg;
      any = true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::memcpy(text, out.c_str(), out.size() + 1);  // never longer than the input
}

CVString FormatMapBoundParam(const CVBundle& bound) {
  auto coord = [&](const char* key) {
    // Hundredths first, then whole units: the service's rounding of bounds.
    const long long hundredths = _zerva_vi::SaturateCast<long long>(bound.GetDouble(CVString(key)) * 100.0);
    return ToInt(static_cast<double>(hundredths / 100));
  };
  const std::string s = "&l=" + std::to_string(bound.GetInt(CVString("level"))) + "&b=(" +
                        std::to_string(coord("ll_x")) + "," + std::to_string(coord("ll_y")) + ";" +
                        std::to_string(coord("ru_x")) + "," + std::to_string(coord("ru_y")) + ")";
  return CVString(s.c_str());
}

CVString FormatLocationParam(const CVBundle& location) {
  // SaturateCast truncates each coordinate, e.g. 1295.9 is written as 1295.
  const std::string s = "&loc=(" + std::to_string(ToInt(location.GetDouble(CVString("loc_x")))) + "," +
                        std::to_string(ToInt(location.GetDouble(CVString("loc_y")))) + ")";
  return CVString(s.c_str());
}

int RemoveTimeParam(CVString& url) {
  // The first "ctm" anywhere in the URL is taken, whether or not it starts a parameter name.
  const int at = url.Find("ctm");
  if (at < 0) return 0;
  int end = url.Find(static_cast<unsigned short>('&'), at);
  if (end < 0) end = url.GetLength();
  // The '&' before the parameter is removed with it: "a=1&ctm=5&b=2" has at 4, end 9, start 3, and
  // becomes "a=1&b=2"; at the very start the following '&' stays.
  const int start = (at > 0 && url.GetAt(at - 1) == '&') ? at - 1 : at;
  url.Delete(start, end - start);
  return 1;
}

// Codes 0 to 4 pass through; any other value becomes 0.
int MapPoiTypeCode(int code) { return code >= 0 && code <= 4 ? code : 0; }

int MapRouteCode(int kind, int code) {
  // Kind 0 maps 0, 1, 2 to themselves and 3 to -1; kind 1 maps 0 to 3 and 1..4 to 3..6; every
  // other kind or code gives 3.
  if (kind == 0) {
    static const int kMap[] = {0, 1, 2, -1};
    return code >= 0 && code <= 3 ? kMap[code] : 3;
  }
  if (kind == 1) return code >= 0 && code <= 4 ? (code == 0 ? 3 : code + 2) : 3;
  return 3;
}

}  // namespace _zerva_framework
