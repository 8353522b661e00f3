#pragma once
// Readers that take one value out of a parsed search answer, the text
// cleaners, and the URL fragments and cache-key rule that the search engines
// share. Answers arrive converted to the engine's double-byte text, so every
// string read here goes through CVString's GBK constructor. Pure functions:
// any thread.
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/cJSON.h"

namespace _zerva_vi {
class CComplexPt;
}

namespace _zerva_framework {

using _zerva_vi::cJSON;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

// Members by kind: null for a null or non-object parent, a missing member or
// one of another kind.
namespace searchjson {
bool IsObject(const cJSON* n);
const cJSON* Member(const cJSON* object, const char* key, int type);
const cJSON* Obj(const cJSON* parent, const char* key);
const cJSON* Arr(const cJSON* parent, const char* key);
}  // namespace searchjson

// Each reader returns 1 when the member exists with the required kind.
int GetJsonInt(const cJSON* object, const char* key, int* out);
int GetJsonResultType(const cJSON* root, int* out);
int GetJsonResultError(const cJSON* root, int* out);
int GetJsonString(const cJSON* object, const char* key, CVString& out);
int GetJsonStringToBuffer(const cJSON* object, const char* key, char* buffer, int size, int removeRepeats);
int GetJsonArrayInt(const cJSON* array, int index, int* out);
// Decodes a geometry text of at least 15 characters into out; reports nothing (0).
int GetJsonGeometry(const cJSON* object, const char* key, _zerva_vi::CComplexPt& out);
int JsonStringToBundle(const cJSON* object, const char* key, const CVString& bundleKey, CVBundle& bundle,
                       int removeRepeats);
int JsonIntToBundle(const cJSON* object, const char* key, const CVString& bundleKey, CVBundle& bundle);
int JsonBoolToBundle(const cJSON* object, const char* key, const CVString& bundleKey, CVBundle& bundle);
int JsonStringArrayToBundle(const cJSON* object, const char* key, CVBundle& bundle);
int ParseCurrentCity(const cJSON* object, CVBundle& bundle);

// Ends text at its first byte of 0x80 or above; the length before cutting.
int CutAtNonAscii(char* text);
// "a;a;b;a" -> "a;b;a": drops each ";" segment equal to the one kept before it.
void RemoveRepeatedSegments(char* text);
// "&l=%d&b=(%d,%d;%d,%d)"; coordinates truncated toward zero, saturating.
CVString FormatMapBoundParam(const CVBundle& bound);
// "&loc=(%d,%d)"; truncated toward zero, saturating.
CVString FormatLocationParam(const CVBundle& location);
// Removes the time parameter (from the first "ctm" to the next "&"); 0 when
// there is none.
int RemoveTimeParam(CVString& url);
int MapPoiTypeCode(int code);
int MapRouteCode(int kind, int code);

}  // namespace _zerva_framework
