#pragma once
// The bridge between one public search object and its own search component
// ("zerva_map_search_0"). A request goes from the search object through the
// bridge to one component operation and answers at once whether it was sent.
// The component announces an answer with engine message 2000 (data = the
// component, code = result type, argument = error); ZMSearchEngine, the one
// process-wide message observer, reposts it as "ZMKNotificationSearchEngine";
// each bridge keeps only its own component's messages, fetches the stored
// result as JSON text and hands it to its observers.
//
// Main thread only (ZMSearchEngine::OnHttpEvent aside). Observers are held
// weakly and called over a snapshot of the list, so an observer may add or
// remove observers, or release the search object that owns this bridge,
// from inside its callback.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/map/search/SearchInterfaces.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vsi/VMsg.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/search/ZMSearchModels.h"

// What the bridge's observers implement. Texts are UTF-8 JSON; nullopt where
// a handler passes "no text" on.
class SearcherDelegate {
 public:
  enum Selector {
    kOnPOIDetailSearchResult,
    kOnGeocodeSearchResult,
    kOnReverseGEOSearchResult,
    kOnAreaSearchResult,
    kOnPOIListSearchResult,
    kOnPoiDetailPlaceSearchResult,
    kOnCityListSearchResult,
    kOnCityQuerySearchResult,
    kOnEspecialQuerySearchResult,
    kOnGetBusRouteResult,
    kOnGetCarRouteResult,
    kOnGetFootRouteResult,
    kOnGetAddrList,
    kOnGetBusLineDetail,
    kOnGetShortUrlResult,
    kOnGetUpdateCurrentCityResult,
    kOnGetSuggestionSearchResult,
    kOnGetPoiBkgDataSearchResult,
  };
  using Text = std::optional<std::string>;
  virtual ~SearcherDelegate() = default;

  virtual void onGetExceptionInfo(int64_t error) = 0;
  virtual void onPOIDetailSearchResult(const Text&) {}
  virtual void onGeocodeSearchResult(const Text&) {}
  virtual void onReverseGEOSearchResult(const Text&) {}
  virtual void onAreaSearchResult(const Text&) {}
  virtual void onPOIListSearchResult(const Text&) {}
  virtual void onPoiDetailPlaceSearchResult(const Text&) {}
  virtual void onCityListSearchResult(const Text&) {}
  virtual void onCityQuerySearchResult(const Text&) {}
  virtual void onEspecialQuerySearchResult(const Text&) {}
  virtual void onGetBusRouteResult(const Text&) {}
  virtual void onGetCarRouteResult(const Text&) {}
  virtual void onGetFootRouteResult(const Text&) {}
  virtual void onGetAddrList(const Text&) {}
  virtual void onGetBusLineDetail(const Text&) {}
  virtual void onGetShortUrlResult(const Text&) {}
  virtual void onGetUpdateCurrentCityResult(const Text&) {}
  virtual void onGetSuggestionSearchResult(const Text&) {}
  virtual void onGetPoiBkgDataSearchResult(const Text&) {}
  virtual bool responds(Selector) const { return false; }
};

// The process-wide observer of engine messages; exists while a bridge with a
// component holds it.
class ZMSearchEngine : public _zerva_vi::CVMsgObserver, public _zerva_vi::CVHttpEventObserver {
 public:
  static ZMSearchEngine* GetInstance();  // adds a user
  static void ReleaseInstance();         // drops one; the last destroys it
  // The instance, or null; adds no user.
  static ZMSearchEngine* Existing();
  static unsigned int UserCount();

  ~ZMSearchEngine() override;
  ZMSearchEngine(const ZMSearchEngine&) = delete;
  ZMSearchEngine& operator=(const ZMSearchEngine&) = delete;

  // Registers for every engine message (moving it to the end of the order); 1.
  int Init();
  // Message 2000 becomes "ZMKNotificationSearchEngine" (answers 1); others 0.
  // The record names the sender, so that each bridge knows its component's
  // messages by the component's serial.
  int Update(void* data, unsigned int msgId, int code, unsigned long arg) override;
  int UpdateFrom(uint64_t sender, void* data, unsigned int msgId, int code, unsigned long arg) override;
  // The current-city request's answer (socket thread). Not wired to any
  // client here: idle unless a request id is awaited.
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;

  void SetAwaitedRequestId(unsigned int id);
  _zerva_vi::CVBundle CurrentCityBundle();

 private:
  ZMSearchEngine() = default;
  std::mutex _lock;  // guards the two below
  unsigned int _awaitedRequestId = 0;
  _zerva_vi::CVBundle _currentCity;
};

struct CRPNode;
struct ZMItsRouteInfo;
// Extra request parameters: name to value.
using SearchExtParams = std::map<std::string, std::string>;

class Searcher {
 public:
  // init: registers for the notifications and makes its component; with no
  // component the bridge still works as an observer list, requests answer
  // false and text getters nullopt.
  Searcher();
  ~Searcher();  // unInitSearch
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  void unInitSearch();

  // Each registration is one entry; false after unInitSearch.
  bool addObserver(const std::shared_ptr<SearcherDelegate>& observer);
  // Drops every entry of the observer; false after unInitSearch.
  bool removeObserver(const SearcherDelegate* observer);
  size_t observerCount() const { return _delegateList ? _delegateList->size() : 0; }

  void cancelSearch();

  // Requests (true when the component took them).
  bool geocode(const std::optional<std::string>& address, const std::optional<std::string>& city);
  // False for a point (map units) outside the int range, NaN included.
  bool reverseGEOCodingSearch(ZMPoint mercator);

  // Delivery.
  void onEngineMessage(const Notification& notification);
  void onMsgProc(int64_t msgId, int64_t resultType, int64_t errorType);
  int onAppDataOK(int64_t resultType, int64_t errorType);
  void onHandleExceptionMsg(int64_t error);
  void onUpdateCityInfoMessage(const Notification&) {}
  void sendMessageToObserver(const std::optional<std::string>& text, SearcherDelegate::Selector selector);
  // The same with an integer, which the observers get as its decimal text.
  void sendMessageToObserver(int64_t value, SearcherDelegate::Selector selector);
  void sendExceptionMessageToObserverWithIntMessage(int64_t error);

  // Result handlers, one per result type.
  void cityQueryResut();                  // 2
  void onUpdateCityInfoMessage();         // 4
  void poiDetailSearchResult();           // 6
  void cityListResult();                  // 7
  void poiListResult();                   // 11
  void onHandleBusRouteResultMsg();       // 14
  void onHandleBusLineDetailResultMsg();  // 18
  void onHandleCarRouteResultMsg();       // 20
  void areaSearchResult();                // 21
  void onHandleRouteAddrResultMsg();      // 23
  void especialQueryResult();             // 26
  void onHandleFootRouteResultMsg();      // 31
  void geocodeSearchResult();             // 35
  void reverseGEOSearchResult();          // 44
  void poiDetailSearchPlaceResult();      // 46
  void onHandleShortUrlResultMsg();       // 500
  void onHandleSuggestionSearchMsg();     // 506
  void onHandleGetBkgDataResultMsg();     // 510

  // Text getters of the two-step handlers: the component's result as JSON
  // text, nullopt when it holds none.
  std::optional<std::string> parseBusRouteResult();
  std::optional<std::string> parseCarRouteResult();
  std::optional<std::string> parseRouteAddrResult();
  std::optional<std::string> parseBusLineDetailResult();
  std::optional<std::string> parseShortResult();  // the "url" of type 500
  std::optional<std::string> parseSuggestionResult();
  std::optional<std::string> parsePoiBkgDataResult();

  // The text's "result_type"; -1 for no text or "".
  static int checkJson(const std::optional<std::string>& text);

  // ---- place searches (SearcherPoi.cpp) ----
  // False, nothing sent, for an empty key or uid or without a component.
  // placeParameter: a JSON object whose text values travel in "extparams"
  // (other values are skipped); null for none.
  bool areaSearchWithKey(const std::optional<std::string>& key, int64_t cityId, int64_t pageItemCount,
                         int64_t pageIndex, ZMRect bound, const nlohmann::json* placeParameter);
  bool mapBoundSearchWithKey(const std::optional<std::string>& key, int64_t cityId, int64_t pageItemCount,
                             double level, int64_t pageIndex, ZMRect bound, const nlohmann::json* placeParameter);
  bool forceSearchWithKey(const std::optional<std::string>& key, int64_t cityId,
                          const std::optional<std::string>& cityName, int64_t pageNumber, int64_t pageItemCount,
                          const ZMRect* bound, double level, const nlohmann::json* placeParameter);
  bool poiDetailSearch(const std::optional<std::string>& uid);

  _zerva_framework::CSearchInterface* search() const { return m_search; }
  int curReqPriority() const { return _curReqPriority; }
  void setCurReqPriority(int p) { _curReqPriority = p; }
  // Stored and returned only, not owned: the bridge never calls it (its
  // observers are what it calls). Null once the delegate is gone.
  std::shared_ptr<SearcherDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<SearcherDelegate>& delegate) { _delegate = delegate; }

  // Suggestions, share links and background tile keys (SearcherSuggest.cpp).
  // False without a component. The keyword goes as typed; a map level
  // outside 3..20 or a keyword of spaces only is refused.
  bool suggestionSearch(const std::optional<std::string>& keyword, int searchType,
                        const std::optional<std::string>& currentCity, const ZMRect* mapBound, int mapLevel,
                        const ZMPoint* loc);
  bool poiDetailShareUrlSearch(const std::optional<std::string>& uid);
  bool poiRGCShareUrlSearch(ZMPoint mercator, const std::optional<std::string>& name,
                            const std::optional<std::string>& address);
  // "column_row" keys of the tiles covering a bound (map units) at a level;
  // empty past level 26 and for more than kMaxBkgTiles keys.
  static constexpr long long kMaxBkgTiles = 65536;
  _zerva_vi::CVArray<_zerva_vi::CVString, _zerva_vi::CVString&> calculatePOIBkgURLArray(ZMRect bound,
                                                                                       int mapLevel) const;
  // Route and bus line requests (SearcherRoute.cpp); true when the component
  // took them. A null node, a negative city id without a name, or a level
  // out of range refuses the request.
  bool routePlanByBus(int cityId, const std::optional<std::string>& cityName, const CRPNode* st, const CRPNode* en,
                      int routeKind, int mapLevel, const ZMRect& mapBound, const SearchExtParams* exParameter);
  bool busLineDetailSearch(const std::optional<std::string>& city, const std::optional<std::string>& busLineUid);
  // Way points may be empty or null; levels 0 to 20 by car, 3 to 19 on foot.
  bool routePlanByCar(int cityId, const CRPNode* st, const CRPNode* en, const std::vector<CRPNode>* wayPoints,
                      int carPlanKind, int mapLevel, const ZMRect& mapBound, const ZMItsRouteInfo* itsRoute,
                      const SearchExtParams* exParameter);
  bool routePlanByFoot(int cityId, const CRPNode* st, const CRPNode* en, int mapLevel, const ZMRect& mapBound,
                       const SearchExtParams* exParameter);

 private:
  struct Entry {
    const SearcherDelegate* key;
    std::weak_ptr<SearcherDelegate> observer;
  };
  // The component's result of a type as JSON text.
  std::optional<std::string> resultText(int type);
  void direct(int type, SearcherDelegate::Selector selector);
  void routeResult(int expected, SearcherDelegate::Selector selector);
  std::vector<std::shared_ptr<SearcherDelegate>> liveObservers() const;

  std::unique_ptr<std::vector<Entry>> _delegateList;
  std::weak_ptr<SearcherDelegate> _delegate;
  _zerva_framework::CSearchInterface* m_search = nullptr;
  bool _holdsEngine = false;
  int _curReqPriority = 0;
};

// A route node bundle ("type", "keyword", "uid", "xy") as the short JSON text
// of a way point; 0 (out untouched) for a type other than 0, 1 and 2.
int RouteNodeToJsonString(_zerva_vi::CVString& out, const _zerva_vi::CVBundle& node);
