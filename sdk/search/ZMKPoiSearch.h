#pragma once
// Public place search: a keyword in a city, inside a rectangle or around a
// point, and one place's details by uid. Make it with std::make_shared, set a
// delegate, send a request; the call answers at once whether the request was
// sent, and the answer reaches the delegate later on the main thread: error 0
// with a result, or 5 with none.
//
// The search keeps its delegate (an owning reference) and owns its bridge and
// with it its own search component. While a delegate is set the search
// observes its bridge; it unregisters when the delegate goes back to null and
// when it is destroyed, which releases the component with any request in
// flight. One request at a time: answers and failures are routed by the kind
// of the last request sent (searchType). Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/location/CLLocationManager.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMSearchModels.h"

// Text lengths are counted in UTF-16 units.
struct ZMKBasePoiSearchOption {
  std::optional<std::string> keyword = std::string();  // required, at most 99 units
  int pageIndex = 0;                                  // from 0
  int pageCapacity = 10;                              // sent as given
};

struct ZMKCitySearchOption : ZMKBasePoiSearchOption {
  std::optional<std::string> city = std::string();  // at most 16 units; null or "" for none
};

struct ZMKNearbySearchOption : ZMKBasePoiSearchOption {
  CLLocationCoordinate2D location{0, 0};
  // Half the side of the search square in map units (not metres: 1000 units
  // are about 767 m in Beijing); at least 1.
  int radius = 1000;
};

struct ZMKBoundSearchOption : ZMKBasePoiSearchOption {
  CLLocationCoordinate2D leftBottom{0, 0};
  CLLocationCoordinate2D rightTop{0, 0};
};

struct ZMKPoiDetailSearchOption {
  std::optional<std::string> poiUid = std::string();  // required, not empty
};

// One page of a list search, or the cities that hold results.
struct ZMKPoiResult {
  int totalPoiNum = 0;
  int currPoiNum = 0;
  int pageNum = 0;    // pages of 10
  int pageIndex = 0;  // of the last list request
  std::optional<std::vector<ZMKPoiInfo>> poiInfoList;
  std::optional<std::vector<ZMKCityListInfo>> cityList;
};

struct ZMKPoiDetailResult {
  std::string name;
  std::string address;
  std::string phone;
  std::string uid;
  std::string tag;
  std::string detailUrl;
  std::string type;
  CLLocationCoordinate2D pt{0, 0};
  double price = 0;
  double overallRating = 0;
  double tasteRating = 0;
  double serviceRating = 0;
  double environmentRating = 0;
  double facilityRating = 0;
  double hygieneRating = 0;
  double technologyRating = 0;
  int imageNum = 0;
  int grouponNum = 0;
  int commentNum = 0;
  int favoriteNum = 0;
  int checkInNum = 0;
  std::string shopHours;
};

class ZMKPoiSearch;

class ZMKPoiSearchDelegate {
 public:
  enum Selector { kOnGetPoiResult, kOnGetPoiDetailResult };
  virtual ~ZMKPoiSearchDelegate() = default;
  virtual void onGetPoiResult(ZMKPoiSearch* /*searcher*/, const std::shared_ptr<ZMKPoiResult>& /*result*/,
                              int /*errorCode*/) {}
  virtual void onGetPoiDetailResult(ZMKPoiSearch* /*searcher*/, const std::shared_ptr<ZMKPoiDetailResult>& /*result*/,
                                    int /*errorCode*/) {}
  virtual bool responds(Selector) const { return false; }
};

class ZMKPoiSearch : public SearcherDelegate, public std::enable_shared_from_this<ZMKPoiSearch> {
 public:
  enum SearchType { kNone = 0, kList = 1, kDetail = 11 };
  enum { kErrorNone = 0, kErrorNotFound = 5 };

  ZMKPoiSearch();
  ~ZMKPoiSearch() override;

  std::shared_ptr<ZMKPoiSearchDelegate> delegate() const { return _delegate; }
  void setDelegate(const std::shared_ptr<ZMKPoiSearchDelegate>& delegate);
  int searchType() const { return _searchType; }

  // False, nothing changed, for an option that fails its checks; false with
  // searchType (and the page index) set when the bridge refuses.
  bool poiSearchInCity(const ZMKCitySearchOption* option);
  bool poiSearchInbounds(const ZMKBoundSearchOption* option);
  bool poiSearchNearBy(const ZMKNearbySearchOption* option);
  bool poiDetailSearch(const ZMKPoiDetailSearchOption* option);

  // Pages of count places for num places (num / count rounded up for num > 0).
  static int getPageNum(int num, int count);

  // From the bridge.
  void onGetExceptionInfo(int64_t error) override;
  void onPOIListSearchResult(const Text& text) override;
  void onAreaSearchResult(const Text& text) override;
  void onCityListSearchResult(const Text& text) override;
  void onPoiDetailPlaceSearchResult(const Text& text) override;
  // Answers of these kinds are not for the place search.
  void onCityQuerySearchResult(const Text&) override {}
  void onGetUpdateCurrentCityResult(const Text&) override {}
  void onEspecialQuerySearchResult(const Text&) override {}
  void onPOIDetailSearchResult(const Text&) override {}
  void onGetPoiBkgDataSearchResult(const Text&) override {}
  bool responds(Selector s) const override;

  Searcher& searcher() { return *_searcher; }

 private:
  void callList(const std::shared_ptr<ZMKPoiResult>& result, int error);
  void callDetail(const std::shared_ptr<ZMKPoiDetailResult>& result, int error);
  void convertList(const Text& text);

  std::shared_ptr<ZMKPoiSearchDelegate> _delegate;
  bool _registered = false;
  int _searchType = kNone;
  int _curPageIndex = 0;
  std::unique_ptr<Searcher> _searcher;
};
