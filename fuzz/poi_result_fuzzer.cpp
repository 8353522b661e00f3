// The place search's readers of answer texts over any text: place lists, one
// place, area answers, city lists, detail records, and the public search's
// conversions of lists, city lists and the service's raw detail text.
// Nothing crashes; listed places are in degrees; telephone pieces are never
// empty; place flags are the known numbers; every conversion calls its
// delegate once, with a result exactly when the error is 0; place parameters
// read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/vi/vsi/VGlobal.h"
#include "sdk/search/ZMKPoiSearch.h"
#include "sdk/search/ZMPoiDetail.h"
#include "sdk/search/ZMSerail.h"

namespace {

bool InDegrees(const ZMPoint& p) { return p.x >= -180 && p.x <= 180 && p.y >= -90 && p.y <= 90; }

void CheckPlace(const ZMPOIInfo& p, bool degrees) {
  if (degrees && !InDegrees(p.GEO)) std::abort();
  for (const std::string& tel : p.tel)
    if (tel.empty()) std::abort();
  if (!p.placeInfo.is_object()) std::abort();
  for (const auto& item : p.placeInfo.items()) {
    if (item.key() == "flag" && item.value().is_array()) {
      if (item.value().empty()) std::abort();
      for (const auto& n : item.value())
        if (!n.is_number_integer() || n.get<int>() < 1 || n.get<int>() > 6) std::abort();
    } else if (!item.value().is_string()) {
      std::abort();
    }
  }
}

struct Counter : ZMKPoiSearchDelegate {
  void onGetPoiResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiResult>& r, int e) override {
    ++calls;
    if ((e == 0) != static_cast<bool>(r) || (e != 0 && e != 5)) std::abort();
    if (r && r->poiInfoList && r->cityList) std::abort();
  }
  void onGetPoiDetailResult(ZMKPoiSearch*, const std::shared_ptr<ZMKPoiDetailResult>& r, int e) override {
    ++calls;
    if ((e == 0) != static_cast<bool>(r) || (e != 0 && e != 5)) std::abort();
  }
  bool responds(Selector) const override { return true; }
  int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = (_zerva_vi::VosGlobalInit(), true);
  (void)init;
  // One search for the whole run; its bridge may be without a component.
  static auto search = std::make_shared<ZMKPoiSearch>();
  static auto counter = std::make_shared<Counter>();
  if (!search->delegate()) search->setDelegate(counter);
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  ZMPOIList list;
  if (!ZMSerail::parsePOIListSearchResult(text, &list)) std::abort();
  for (const ZMPOIInfo& p : list.POIs) CheckPlace(p, true);

  ZMPOIInfo one;
  ZMSerail::parsingPOIInfoWithJsonString(text, &one);
  CheckPlace(one, true);

  ZMAreaSearchResult area;
  if (!ZMSerail::parseAreaSearchResult(text, &area)) std::abort();
  for (const ZMPOIInfo& p : area.centerPoints) CheckPlace(p, true);
  const auto params = ZMSerail::getPlaceParameterSerailResult(&area.placeParameterInfo);
  if (!params) std::abort();
  ZMAreaSearchResult back;
  if (!ZMSerail::parseAreaSearchResult("{\"placeparam\":" + *params + "}", &back)) std::abort();
  if (back.placeParameterInfo.type != area.placeParameterInfo.type ||
      back.placeParameterInfo.sortKey != area.placeParameterInfo.sortKey)
    std::abort();

  ZMCityList cities;
  if (!ZMSerail::parseCityListSearchResult(text, &cities)) std::abort();
  ZMCityInfo city;
  ZMSerail::parseUpdateCurrentCityResult(text, &city);
  if (!ZMSerail::getCurrentCitySerailResult(&city)) std::abort();

  ZMPOIDetail detail;
  if (!ZMSerail::parsePOIDetailSearchResult(text, &detail)) std::abort();
  CheckPlace(detail, false);

  const int before = counter->calls;
  search->onPOIListSearchResult(text);
  search->onAreaSearchResult(text);
  search->onPoiDetailPlaceSearchResult(text);
  search->onCityListSearchResult(text);  // no list request sent: no call
  if (counter->calls != before + 3) std::abort();
  return 0;
}
