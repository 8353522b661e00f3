// The geocode, reverse-geocode and suggestion parsers on any answer text.
// The first byte picks the parser; the rest is the answer as the service
// sends it (UTF-8), converted as the search control converts it.
#include <cstddef>
#include <cstdint>

#include "engine/map/search/SuggestionSearch.h"
#include "fuzz/search_answer_fuzz.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzSearchAnswer(data, size, [](uint8_t pick, const cJSON* root) {
    CVBundle out;
    switch (pick % 3) {
      case 0: CSuggestionSearch::ParseGeoCode(root, out); break;
      case 1: CSuggestionSearch::ParseReverseGeoCode(root, out); break;
      default: CSuggestionSearch::ParseSuggestion(root, out); break;
    }
    CVString json;
    out.SaveToJsonString(json);
  });
}
