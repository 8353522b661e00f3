// The place-search parsers on any answer text. The first byte picks one of
// the eight result types; the rest is the answer as the service sends it
// (UTF-8), converted and parsed as the search control does before it hands
// the tree to the engine. The bundle is then copied and written out, as a
// result snapshot and the bridge's JSON text are.
#include <cstddef>
#include <cstdint>

#include "engine/map/search/PoiParsers.h"
#include "fuzz/search_answer_fuzz.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzSearchAnswer(data, size, [](uint8_t pick, const cJSON* root) {
    static const int kTypes[] = {kTypeCityQuery,   kTypeCityList,       kTypePoiList,       kTypePoiCenters,
                                 kTypeAreaPoiList, kTypeRouteAddresses, kTypeEspecialQuery, kTypeCityCenter};
    CVBundle out;
    ParsePoiResult(kTypes[pick % 8], root, out);
    const CVBundle copy(out);
    CVString json;
    copy.SaveToJsonString(json);
  });
}
