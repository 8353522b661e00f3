#pragma once
// The search interface's result serialiser: answer texts (UTF-8 JSON) to a
// bundle to a result record, and records back to text. Stateless; any
// thread, though every caller is on the main thread.
//
// Parsers take the text (nullopt = no text) and a record the caller made;
// they answer false for no text or no record and leave the record untouched.
// Text that is not JSON reads as an empty object, so every key takes its
// "missing" value. Sub-parsers ("parsing...") do nothing for a null bundle.
#include <optional>
#include <string>

#include "engine/vi/vos/VBundle.h"
#include "sdk/search/ZMPoiModels.h"
#include "sdk/search/ZMSearchModels.h"

struct SuggestionResult;
struct ZMPoiBkgData;
struct ZMOnlineUpData;
struct ZMPOIDetail;
struct ZMBusRoute;
struct ZMBusLine;
struct ZMCarRoute;
struct ZMAddressList;

class ZMSerail {
 public:
  ZMSerail() = delete;

  // Text conversions every method uses.
  static _zerva_vi::CVString ToCVString(const std::optional<std::string>& utf8);
  static std::string ToUtf8(const _zerva_vi::CVString& text);
  // The bundle's JSON text; nullopt when it cannot be written.
  static std::optional<std::string> BundleToJson(const _zerva_vi::CVBundle& bundle);
  static void LoadJson(const std::string& utf8, _zerva_vi::CVBundle* out);

  static void parsingCurrentCityBundle(const _zerva_vi::CVBundle* bundle, ZMCityInfo* result);
  static void parsingAddressInfoWithBundle(const _zerva_vi::CVBundle* bundle, ZMAddressInfo* result);

  // False also when "error" is non-zero, or when "x" or "y" is not there as
  // a string (no position to answer); the record is untouched then.
  static bool parseGeoCodeResult(const std::optional<std::string>& text, ZMGEOResult* result);
  static bool parseReverseGEOSearchResult(const std::optional<std::string>& text, ZMReverseGEOResult* result);
  static bool parseEspecialQuerySearchResult(const std::optional<std::string>& text, ZMEspecialQuery* result);

  // The number at the start of text, as a decimal; 0 when there is none.
  static double DoubleValue(const std::string& text);

  // Suggestions, background places and module updates (ZMSerailReaders.cpp).
  // False also for an empty text. Suggestion lists of unequal length fail.
  static bool parseSuggestionResult(const std::optional<std::string>& text, SuggestionResult* result);
  static bool parsePoiBkgDataResult(const std::optional<std::string>& text, ZMPoiBkgData* result);
  // Appends a record per module to out; answers false always (callers read
  // the array).
  static bool parseOnlineResult(const std::optional<std::string>& text, std::vector<ZMOnlineUpData>* out);
  // ---- place searches, city results and place parameters (ZMPoiSerail.cpp) ----
  static bool parsePOIListSearchResult(const std::optional<std::string>& text, ZMPOIList* result);
  // Appends one place per element of a "pois" or "center_points" array.
  static void parsingPOIListWithBundle(const _zerva_vi::CVBundleArray* array, std::vector<ZMPOIInfo>* result);
  // One place of a list; GEO in degrees.
  static void parsingPOIInfoWithJsonString(const std::optional<std::string>& text, ZMPOIInfo* result);
  static bool parseAreaSearchResult(const std::optional<std::string>& text, ZMAreaSearchResult* result);
  // Reads "type", "sortkey" and "sortrule", the keys the writer below writes.
  static void parsingPlaceParameterInfoWithBundle(const _zerva_vi::CVBundle* bundle, ZMPlaceParameterInfo* result);
  static std::optional<std::string> getPlaceParameterSerailResult(const ZMPlaceParameterInfo* info);
  static bool parseCityListSearchResult(const std::optional<std::string>& text, ZMCityList* result);
  // False, record untouched, unless "result_type" is 4.
  static bool parseUpdateCurrentCityResult(const std::optional<std::string>& text, ZMCityInfo* result);
  static std::optional<std::string> getCurrentCitySerailResult(const ZMCityInfo* info);
  // A place-detail answer (ZMPoiDetail.h); GEO in map units. False only for
  // no text or no record.
  static bool parsePOIDetailSearchResult(const std::optional<std::string>& text, ZMPOIDetail* result);

  // Routes and bus lines (ZMSerailRoute.cpp). A text that is not JSON reads
  // as an empty answer; the writers give nullopt only for no record.
  static bool parseBusRouteResult(const std::optional<std::string>& text, ZMBusRoute* result);
  static std::optional<std::string> getBusRouteSerailResult(const ZMBusRoute* route);
  // False also for an empty text.
  static bool parseBusLineDetailResult(const std::optional<std::string>& text, ZMBusLine* result);
  static bool parseCarOrFootRouteResult(const std::optional<std::string>& text, ZMCarRoute* result);
  // Writes the first plan only.
  static std::optional<std::string> getCarOrFootRouteSerailResult(const ZMCarRoute* route);
  static bool parseRouteAddrResult(const std::optional<std::string>& text, ZMAddressList* result);
  static std::optional<std::string> getAddressInfoSerailResult(const ZMAddressInfo* info);
};
