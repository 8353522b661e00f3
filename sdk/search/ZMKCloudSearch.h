#pragma once
// Cloud search: local, nearby, bound and detail searches in the app's own
// cloud data tables. Create it with std::make_shared, set a delegate and
// start a search; the result or an error code arrives later on the main
// thread. A search with a delegate is registered with the process's
// CloudSearcher, and every registered search hears every result, each with
// its own searchType. Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/search/CloudSearcher.h"
#include "sdk/search/ZMKCloudPOIInfo.h"
#include "sdk/search/ZMKCloudSearchInfo.h"

class ZMKCloudSearchDelegate {
 public:
  enum Selector { kOnGetCloudPoiResult, kOnGetCloudPoiDetailResult };
  virtual ~ZMKCloudSearchDelegate() = default;
  // One list, or null on error. Error codes: 0 success, 2, 3, 4, 310, 100.
  virtual void onGetCloudPoiResult(const std::vector<std::shared_ptr<ZMKCloudPOIList>>* /*poiResultList*/,
                                   int /*searchType*/, int /*errorCode*/) {}
  virtual void onGetCloudPoiDetailResult(const std::shared_ptr<ZMKCloudPOIInfo>& /*poiDetailResult*/,
                                         int /*searchType*/, int /*errorCode*/) {}
  virtual bool responds(Selector) const { return false; }
};

class ZMKCloudSearch : public CloudSearcherDelegate, public std::enable_shared_from_this<ZMKCloudSearch> {
 public:
  enum SearchType { kNone = 0, kLocal = 1, kNearby = 2, kBound = 3, kDetail = 4 };

  ZMKCloudSearch();
  ~ZMKCloudSearch() override;

  // Held weakly. Setting one where there was none registers the search with
  // the bridge; setting null unregisters it.
  std::shared_ptr<ZMKCloudSearchDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKCloudSearchDelegate>& delegate);
  int searchType() const { return _searchType; }

  bool localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* info);
  bool nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* info);
  bool boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* info);
  bool detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* info);

  // Pages needed for total records at count per page.
  static int getPageNum(int total, int count);
  // The page size of the last search of any ZMKCloudSearch (class-wide).
  static int64_t pageSize();

  // From the bridge.
  void onCloudSearchResult(const std::string& text) override;
  void onCloudSearchDetailResult(const std::string& text) override;
  void onGetExceptionInfo(int64_t error) override;
  bool responds(Selector s) const override { return s != kGetCloudSearchResult; }

  // The public code of a bridge or engine error.
  static int publicErrorCode(int64_t error);

 private:
  void callList(const std::vector<std::shared_ptr<ZMKCloudPOIList>>* list, int error);
  void callDetail(const std::shared_ptr<ZMKCloudPOIInfo>& info, int error);

  std::weak_ptr<ZMKCloudSearchDelegate> _delegate;
  bool _registered = false;
  int _searchType = kNone;
};
