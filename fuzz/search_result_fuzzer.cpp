// The search interface's readers of answer texts: checkJson, the geocode,
// reverse-geocode and especial-query parsers, and the current-city loader.
// Nothing crashes, and a parsed position is a longitude and a latitude.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMSerail.h"

namespace {
bool InDegrees(const ZMPoint& p) { return p.x >= -180 && p.x <= 180 && p.y >= -90 && p.y <= 90; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZMSearchEngine* engine = (_zerva_vi::VosGlobalInit(), ZMSearchEngine::GetInstance());
  if (size > (1u << 20)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  Searcher::checkJson(text);

  ZMGEOResult geo;
  if (ZMSerail::parseGeoCodeResult(text, &geo) && !InDegrees(geo.point)) std::abort();
  ZMReverseGEOResult reverse;
  if (!ZMSerail::parseReverseGEOSearchResult(text, &reverse)) std::abort();
  if (!InDegrees(reverse.point)) std::abort();
  for (const ZMPOIInfo& p : reverse.surroundPOIList) {
    if (!InDegrees(p.GEO)) std::abort();
    for (const std::string& tel : p.tel)
      if (tel.empty()) std::abort();
  }
  ZMEspecialQuery query;
  if (!ZMSerail::parseEspecialQuerySearchResult(text, &query)) std::abort();

  engine->SetAwaitedRequestId(1);
  _zerva_vi::tagHttpEventInfo info{0, 0, 1};
  if (engine->OnHttpEvent(nullptr, 1003, text.empty() ? nullptr : &text[0], static_cast<unsigned int>(size),
                          &info) != 1)
    std::abort();
  return 0;
}
