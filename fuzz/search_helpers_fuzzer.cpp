// The search engines' shared helpers on any input: the time-parameter rule
// and the query escaping on the text, the cleaners on its bytes, the bound
// and location fragments on doubles taken from it, and the JSON readers on
// the text parsed as an answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/map/search/SearchJson.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_framework;
using _zerva_vi::CVCMMap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = CVCMMap::Init();
  (void)init;
  if (size > 1 << 16) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  CVString text = CVCMMap::Utf8ToUnicode(bytes, static_cast<int>(size));
  CVString url = text;
  RemoveTimeParam(url);
  if (url.GetLength() > text.GetLength()) __builtin_trap();
  CVCMMap::EscapeQueryValue(text);

  std::vector<char> buf(bytes, bytes + size);
  buf.push_back('\0');
  RemoveRepeatedSegments(buf.data());
  CutAtNonAscii(buf.data());

  double d[5] = {0, 0, 0, 0, 0};
  if (size) std::memcpy(d, data, std::min(size, sizeof d));
  CVBundle bound;
  bound.SetDouble(CVString("level"), d[0]);
  bound.SetDouble(CVString("ll_x"), d[1]);
  bound.SetDouble(CVString("ll_y"), d[2]);
  bound.SetDouble(CVString("ru_x"), d[3]);
  bound.SetDouble(CVString("ru_y"), d[4]);
  FormatMapBoundParam(bound);
  CVBundle loc;
  loc.SetDouble(CVString("loc_x"), d[1]);
  loc.SetDouble(CVString("loc_y"), d[2]);
  FormatLocationParam(loc);

  std::string json(bytes, size);
  if (_zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(json.c_str())) {
    int v = 0;
    CVString s;
    char small[80];
    CVBundle out;
    GetJsonResultType(root, &v);
    GetJsonResultError(root, &v);
    GetJsonStringToBuffer(root, "s", small, sizeof small, 1);
    JsonStringArrayToBundle(root, "a", out);
    ParseCurrentCity(_zerva_vi::cJSON_GetObjectItem(root, "current_city"), out);
    for (const _zerva_vi::cJSON* c = root->child; c; c = c->next) {
      if (!c->string) continue;
      GetJsonInt(root, c->string, &v);
      GetJsonString(root, c->string, s);
      GetJsonArrayInt(c, 0, &v);
      JsonStringToBundle(root, c->string, CVString("k"), out, 1);
    }
    _zerva_vi::cJSON_Delete(root);
  }
  return 0;
}
