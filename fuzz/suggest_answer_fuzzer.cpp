// The serialiser's readers of suggestion, background-place and module-update
// texts: nothing crashes, the suggestion lists stay parallel, and a module
// update answers no whatever it appended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMPoiBkgData.h"
#include "sdk/search/ZMSerail.h"
#include "sdk/search/ZMSuggestionModels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (_zerva_vi::VosGlobalInit(), true);
  (void)init;
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  SuggestionResult s;
  if (ZMSerail::parseSuggestionResult(text, &s)) {
    for (const SuggestionData& d : s.suggestionDataArray)
      if (!d.poiName) std::abort();
  } else if (!s.suggestionDataArray.empty()) {
    std::abort();
  }

  ZMPoiBkgData bkg;
  if (ZMSerail::parsePoiBkgDataResult(text, &bkg) == text.empty()) std::abort();
  if (bkg.poiBkgDataList)
    for (const ZMPoiBkgDataElem& e : *bkg.poiBkgDataList)
      if (!e.uid) std::abort();

  std::vector<ZMOnlineUpData> modules;
  if (ZMSerail::parseOnlineResult(text, &modules)) std::abort();
  return 0;
}
