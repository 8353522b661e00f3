#pragma once
// The interfaces of the search component and of its five engines, in slot
// order. The control (CSearchControl) is the only caller of the engines; the
// search bridge reaches the control through CSearchInterface.
//
// Request numbers are the control's per-channel counters; an engine
// increments one when it sends, and the control drops events whose number is
// not the newest. They are atomics because the socket thread reads them.
#include <atomic>

#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VMsg.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

using _zerva_vi::cJSON;
using _zerva_vi::CVBundle;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVString;
using RequestNumber = std::atomic<unsigned int>;

class CSearchControl;

// Component and interface names.
constexpr const char16_t* kSearchComponent = u"zerva_map_search_0";
constexpr const char16_t* kSearchInterface = u"zerva_map_search_control";
constexpr const char16_t* kPoiSearchComponent = u"zerva_map_poisearch_0";
constexpr const char16_t* kPoiSearchInterface = u"zerva_map_poisearch_control";
constexpr const char16_t* kRoutePlanSearchComponent = u"zerva_map_routeplansearch_0";
constexpr const char16_t* kRoutePlanSearchInterface = u"zerva_map_routeplansearch_control";
constexpr const char16_t* kDetailSearchComponent = u"zerva_map_detailsearch_0";
constexpr const char16_t* kDetailSearchInterface = u"zerva_map_detailsearch_control";
constexpr const char16_t* kSuggestionSearchComponent = u"zerva_map_suggestionsearch_0";
constexpr const char16_t* kSuggestionSearchInterface = u"zerva_map_suggestionsearch_control";
constexpr const char16_t* kCommonToolSearchComponent = u"zerva_map_commontoolsearch_0";
constexpr const char16_t* kCommonToolSearchInterface = u"zerva_map_commontoolsearch_control";

// Engine message of every search result or failure.
constexpr unsigned int kSearchResultMsg = 2000;

// Failure statuses of message 2000.
enum SearchStatus {
  kSearchOk = 0,
  kSearchNetwork = 2,
  kSearchBadAnswer = 3,
  kSearchAbandoned = 8,
  kSearchNoResult = 11,
  kSearchRouteError = 14,
  kSearchNoMemory = 101,
  kSearchNotText = 102,
};

// Request kinds (the code of a failure message).
enum SearchKind {
  kKindPoi = 1,
  kKindRoute = 2,
  kKindBusLine = 3,
  kKindSuggestion = 4,
  kKindReverseGeocode = 5,
  kKindShare = 6,
  kKindMultiKeyPoi = 11,
  kKindPlaceDetail = 12,
  kKindGeocode = 13,
};

// Result types served by the suggestion and geocode engine.
enum { kTypeGeocode = 35, kTypeReverseGeocode = 44, kTypeSuggestion = 506 };

// The component posts its answers as itself (CVMsgSender): a bridge knows
// its own by the sender serial, never by the address alone.
class CSearchInterface : public IVInterface, public _zerva_vi::CVMsgSender {
 public:
  virtual CVBundle* GetSearchResult(int type) = 0;
  virtual const char* GetPlaceDetailResult(int type) = 0;
  virtual void ClearSearchResult(int type) = 0;
  virtual int CancelSearch() = 0;
  virtual void ClearResultCache() = 0;
  virtual int CityPoiSearch(const CVBundle& params) = 0;
  virtual int AreaPoiSearch(const CVBundle& params) = 0;
  virtual int AreaMultiKeyPoiSearch(const CVBundle& params) = 0;
  virtual int MapBoundPoiSearch(const CVBundle& params) = 0;
  virtual int BusRouteSearch(const CVBundle& params) = 0;
  virtual int CarRouteSearch(const CVBundle& params) = 0;
  virtual int FootRouteSearch(const CVBundle& params) = 0;
  virtual int PlaceDetailSearch(const CVString& uid) = 0;
  virtual int BusLineDetailSearch(const CVString& city, const CVString& uid, const CVBundle* extra) = 0;
  virtual int SuggestionSearch(const CVBundle& params) = 0;
  virtual int ReverseGeoCodeSearch(const _zerva_vi::_VPoint& point, const CVBundle& params) = 0;
  virtual int GeoCodeSearch(const CVString& address, const CVString& city) = 0;
  virtual int LocationShareUrlSearch(double x, double y, const CVString& name, const CVString& address) = 0;
  virtual int PoiDetailShareUrlSearch(const CVString& uid) = 0;

 protected:
  virtual ~CSearchInterface() = default;
};

class CPoiSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, CSearchControl* control) = 0;
  virtual int UnInit() = 0;
  virtual CVBundle* GetResult(int type) = 0;
  virtual void ClearResult(int type) = 0;
  virtual void Cancel() = 0;
  virtual int CityRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual int AreaRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual int AreaMultiKeyRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual int MapBoundRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual int Parse(int* type, const cJSON* root, int* flag) = 0;
  virtual void GetUrl(CVString& out) = 0;
  virtual void SetCache(IVDataStorageInterface* cache) = 0;

 protected:
  virtual ~CPoiSearchInterface() = default;
};

class CRoutePlanSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, CSearchControl* control) = 0;
  virtual int UnInit() = 0;
  virtual CVBundle* GetResult() = 0;
  virtual void ClearResult() = 0;
  virtual void Cancel() = 0;
  virtual int BusRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual int CarRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual int FootRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual int Parse(int* type, const cJSON* root, int* flag) = 0;
  virtual void GetUrl(CVString& out) = 0;
  virtual void SetCache(IVDataStorageInterface* cache) = 0;

 protected:
  virtual ~CRoutePlanSearchInterface() = default;
};

class CDetailSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, CSearchControl* control) = 0;
  virtual int UnInit() = 0;
  virtual CVBundle* GetResult(int type) = 0;
  virtual const char* GetPlaceDetail(int type) = 0;
  virtual void Cancel() = 0;
  virtual int Parse(int* type, const cJSON* root, int* flag) = 0;
  virtual int PlaceDetailRequest(RequestNumber* number, const CVString& uid) = 0;
  virtual int BusLineRequest(RequestNumber* number, const CVString& city, const CVString& uid,
                             const CVBundle* extra) = 0;
  virtual int StorePlaceDetail(int* type, const char* text, int length) = 0;
  virtual void GetUrl(CVString& out) = 0;
  virtual void SetCache(IVDataStorageInterface* cache) = 0;

 protected:
  virtual ~CDetailSearchInterface() = default;
};

class CSuggestionSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* reverseGeocode, CVHttpClient* geocode, CVHttpClient* suggestion,
                   CSearchControl* control) = 0;
  virtual int UnInit() = 0;
  // A snapshot of the result of 506, 44 or 35, copied under the engine's
  // lock; valid until the next GetResult of that type on the same engine.
  virtual CVBundle* GetResult(int type) = 0;
  virtual void ClearResult(int type) = 0;
  virtual void Cancel(int type) = 0;
  virtual int Parse(int* type, const cJSON* root, int* flag) = 0;
  virtual int ReverseGeoCodeRequest(RequestNumber* number, const _zerva_vi::_VPoint& point,
                                    const CVBundle& params) = 0;
  virtual int GeoCodeRequest(RequestNumber* number, const CVString& address, const CVString& city) = 0;
  virtual int SuggestionRequest(RequestNumber* number, const CVBundle& params) = 0;
  virtual void GetUrl(int type, CVString& out) = 0;
  virtual void SetCaches(IVDataStorageInterface* unused1, IVDataStorageInterface* unused2,
                         IVDataStorageInterface* suggestionCache) = 0;

 protected:
  virtual ~CSuggestionSearchInterface() = default;
};

class CCommonToolSearchInterface : public IVInterface {
 public:
  virtual int Init(CVHttpClient* client, CSearchControl* control) = 0;
  virtual int UnInit() = 0;
  virtual CVBundle* GetResult(int type) = 0;
  virtual void Cancel() = 0;
  virtual int Parse(int* type, const cJSON* root, int* flag) = 0;
  virtual int LocationShareRequest(RequestNumber* number, double x, double y, const CVString& name,
                                   const CVString& address) = 0;
  virtual int PoiShareRequest(RequestNumber* number, const CVString& uid) = 0;
  // The last URL sent.
  virtual void GetUrl(CVString& out) = 0;

 protected:
  virtual ~CCommonToolSearchInterface() = default;
};

// Posts message 2000 for control, from control: code is the result type on
// success and the request kind on failure; the data pointer is the control's
// interface.
void PostSearchMessage(CSearchControl* control, int code, int status);

// Guards the process-wide answer caches, which the socket thread fills and the
// main thread reads.
_zerva_vi::CVMutex& SearchCacheLock();

// Registers the creators of the five engines.
void RegisterSearchEngines();

}  // namespace _zerva_framework
