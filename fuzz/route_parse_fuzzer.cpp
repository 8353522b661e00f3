// The car/foot, transit and bus-line parsers on any answer text. The first
// byte picks the parser; the rest is the answer as the service sends it
// (UTF-8), converted as the search control converts it.
#include <cstddef>
#include <cstdint>

#include "engine/map/search/DetailSearch.h"
#include "engine/map/search/RoutePlanSearch.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = _zerva_vi::CVCMMap::Init();
  (void)init;
  if (size < 1 || size > 1 << 20) return 0;
  int length = 0;
  char* text = _zerva_vi::CVCMMap::Utf8ToAnsi(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1),
                                              &length);
  if (!text) return 0;
  cJSON* root = _zerva_vi::cJSON_Parse(text);
  _zerva_vi::VDelete(text);
  CVBundle out;
  switch (data[0] % 3) {
    case 0: CRoutePlanSearch::ParseCarFoot(root, out); break;
    case 1: CRoutePlanSearch::ParseTransit(root, out); break;
    default: CDetailSearch::ParseBusLine(root, out); break;
  }
  CVString json;
  out.SaveToJsonString(json);
  if (root) _zerva_vi::cJSON_Delete(root);
  return 0;
}
