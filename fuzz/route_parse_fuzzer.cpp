// The car/foot, transit and bus-line parsers on any answer text. The first
// byte picks the parser; the rest is the answer as the service sends it
// (UTF-8), converted as the search control converts it.
#include <cstddef>
#include <cstdint>

#include "engine/map/search/DetailSearch.h"
#include "engine/map/search/RoutePlanSearch.h"
#include "fuzz/search_answer_fuzz.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzSearchAnswer(data, size, [](uint8_t pick, const cJSON* root) {
    CVBundle out;
    switch (pick % 3) {
      case 0: CRoutePlanSearch::ParseCarFoot(root, out); break;
      case 1: CRoutePlanSearch::ParseTransit(root, out); break;
      default: CDetailSearch::ParseBusLine(root, out); break;
    }
    CVString json;
    out.SaveToJsonString(json);
  });
}
