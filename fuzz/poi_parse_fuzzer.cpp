// The place-search parsers on any answer text. The first byte picks one of
// the eight result types; the rest is the answer as the service sends it
// (UTF-8), converted and parsed as the search control does before it hands
// the tree to the engine. The bundle is then copied and written out, as a
// result snapshot and the bridge's JSON text are.
#include <cstddef>
#include <cstdint>

#include "engine/map/search/PoiParsers.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init = _zerva_vi::CVCMMap::Init();
  (void)init;
  static const int kTypes[] = {kTypeCityQuery,   kTypeCityList,       kTypePoiList,       kTypePoiCenters,
                               kTypeAreaPoiList, kTypeRouteAddresses, kTypeEspecialQuery, kTypeCityCenter};
  if (size < 1 || size > 1 << 20) return 0;
  int length = 0;
  char* text = _zerva_vi::CVCMMap::Utf8ToAnsi(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1),
                                              &length);
  if (!text) return 0;
  cJSON* root = _zerva_vi::cJSON_Parse(text);
  _zerva_vi::VDelete(text);
  CVBundle out;
  ParsePoiResult(kTypes[data[0] % 8], root, out);
  const CVBundle copy(out);
  CVString json;
  copy.SaveToJsonString(json);
  if (root) _zerva_vi::cJSON_Delete(root);
  return 0;
}
