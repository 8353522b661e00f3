#pragma once
// Fills the cloud result objects from the cloud data service's JSON answer,
// read with the engine's JSON reader. Any thread; no state.
#include <memory>
#include <string>
#include <vector>

#include "engine/vi/vos/VBundle.h"
#include "sdk/search/ZMKCloudPOIInfo.h"

class ZMCloudSerail {
 public:
  // False when text or result is null. An answer that does not parse gives
  // true with zero counts and no records.
  static bool parseCloudPOIListSearchResult(const std::string* text, ZMKCloudPOIList* result);
  // One record per element of the answer's "contents", in order.
  static void parsingCloudPOIListWithBundle(const _zerva_vi::CVBundleArray* contents,
                                            std::vector<std::shared_ptr<ZMKCloudPOIInfo>>* result);
  // One record given as JSON text.
  static void parsingCloudPOIInfoWithJsonString(const std::string& json, ZMKCloudPOIInfo* result);
  // One record given as a parsed bundle.
  static void parsingCloudPOIInfoWithBundle(const _zerva_vi::CVBundle& record, ZMKCloudPOIInfo* result);
};
