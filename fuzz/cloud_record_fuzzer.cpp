// The cloud answer parser over any text: as a whole answer and as one
// record. Nothing crashes, and every custom column is a number or a string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMCloudSerail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (_zerva_vi::VosGlobalInit(), true);
  (void)init;
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZMKCloudPOIList list;
  if (!ZMCloudSerail::parseCloudPOIListSearchResult(&text, &list)) std::abort();
  ZMKCloudPOIInfo one;
  ZMCloudSerail::parsingCloudPOIInfoWithJsonString(text, &one);
  list.setPOIs({std::make_shared<ZMKCloudPOIInfo>(one)});
  for (const auto& p : list.POIs()) {
    if (!p->customDict().is_object()) std::abort();
    for (const auto& item : p->customDict().items())
      if (!item.value().is_number() && !item.value().is_string()) std::abort();
  }
  return 0;
}
