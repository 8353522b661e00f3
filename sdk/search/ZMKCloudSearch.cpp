/*
 * Forwards cloud searches to the process's CloudSearcher and turns its answers into delegate
 * callbacks. Each start method records its search type and page size before sending. The
 * CloudSearcher later calls onCloudSearchResult, onCloudSearchDetailResult or onGetExceptionInfo,
 * and these reach the delegate through callList or callDetail. The page size lives in one variable
 * shared by every instance, so the last search started sets the page count of any list answer.
 */
#include "sdk/search/ZMKCloudSearch.h"

#include "sdk/search/ZMCloudSerail.h"

namespace {
// Shared by all ZMKCloudSearch objects and read when a list answer arrives.
int64_t g_pageSize = 10;  // main thread
}

// Constructing any search resets the shared page size to 10.
ZMKCloudSearch::ZMKCloudSearch() { g_pageSize = 10; }

ZMKCloudSearch::~ZMKCloudSearch() {
  if (_registered)
    if (auto searcher = CloudSearcher::existingInstance()) searcher->removeObserver(this);
}

int64_t ZMKCloudSearch::pageSize() { return g_pageSize; }

void ZMKCloudSearch::setDelegate(const std::shared_ptr<ZMKCloudSearchDelegate>& delegate) {
  if (delegate && !_registered) {
    CloudSearcher::getCloudSearchInstance()->addObserver(shared_from_this());
    _registered = true;
  } else if (!delegate && _registered) {
    if (auto searcher = CloudSearcher::existingInstance()) searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

bool ZMKCloudSearch::localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* info) {
  _searchType = kLocal;
  // A null info keeps the previous page size and is still passed on.
  if (info) g_pageSize = info->pageSize();
  return CloudSearcher::getCloudSearchInstance()->localSearchWithSearchInfo(info);
}

bool ZMKCloudSearch::nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* info) {
  _searchType = kNearby;
  if (info) g_pageSize = info->pageSize();
  return CloudSearcher::getCloudSearchInstance()->nearbySearchWithSearchInfo(info);
}

bool ZMKCloudSearch::boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* info) {
  _searchType = kBound;
  if (info) g_pageSize = info->pageSize();
  return CloudSearcher::getCloudSearchInstance()->boundSearchWithSearchInfo(info);
}

bool ZMKCloudSearch::detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* info) {
  _searchType = kDetail;
  g_pageSize = 1;
  return CloudSearcher::getCloudSearchInstance()->detailSearchWithSearchInfo(info);
}

// Rounds total/count up: total 23 with count 10 gives q 2 and rest 3, so 3 pages; total 20 gives
// 2; count 0 gives 1 page for any positive total.
int ZMKCloudSearch::getPageNum(int total, int count) {
  const int64_t q = count == 0 ? 0 : static_cast<int64_t>(total) / count;
  const int64_t rest = static_cast<int64_t>(total) - q * count;
  return static_cast<int>(q + (rest >= 1 ? 1 : 0));
}

void ZMKCloudSearch::callList(const std::vector<std::shared_ptr<ZMKCloudPOIList>>* list, int error) {
  // The delegate is held weakly, so once it is gone the callback is skipped.
  auto d = _delegate.lock();
  if (d && d->responds(ZMKCloudSearchDelegate::kOnGetCloudPoiResult)) d->onGetCloudPoiResult(list, _searchType, error);
}

void ZMKCloudSearch::callDetail(const std::shared_ptr<ZMKCloudPOIInfo>& info, int error) {
  auto d = _delegate.lock();
  if (d && d->responds(ZMKCloudSearchDelegate::kOnGetCloudPoiDetailResult))
    d->onGetCloudPoiDetailResult(info, _searchType, error);
}

void ZMKCloudSearch::onCloudSearchResult(const std::string& text) {
  ZMKCloudPOIList parsed;
  if (!ZMCloudSerail::parseCloudPOIListSearchResult(&text, &parsed) || parsed.POIs().empty()) {
    callList(nullptr, 100);
    return;
  }
  auto list = std::make_shared<ZMKCloudPOIList>();
  list->setTotal(parsed.total());
  list->setSize(parsed.size());
  list->setStatus(parsed.status());
  // The total and the page size are clamped into int range before getPageNum, which takes ints.
  const int total = parsed.total() > INT32_MAX ? INT32_MAX : parsed.total() < INT32_MIN ? INT32_MIN
                                                                                         : static_cast<int>(parsed.total());
  const int count = g_pageSize > INT32_MAX ? INT32_MAX : g_pageSize < INT32_MIN ? INT32_MIN : static_cast<int>(g_pageSize);
  list->setPageNum(getPageNum(total, count));
  // The parsed records are nobody else's: handed over, not copied.
  list->setPOIs(parsed.POIs());
  // The one-element vector is local, so the pointer passed to the delegate is valid only during
  // the call.
  const std::vector<std::shared_ptr<ZMKCloudPOIList>> result{list};
  callList(&result, 0);
}

void ZMKCloudSearch::onCloudSearchDetailResult(const std::string& text) {
  ZMKCloudPOIList parsed;
  if (!ZMCloudSerail::parseCloudPOIListSearchResult(&text, &parsed) || parsed.POIs().empty()) {
    callDetail(nullptr, 100);
    return;
  }
  callDetail(parsed.POIs().front(), 0);
}

// Engine codes 2, 5 and 8 become 2, 3 stays 3, 14 becomes 4, 102 becomes 310, and any other code
// becomes 100.
int ZMKCloudSearch::publicErrorCode(int64_t error) {
  switch (error) {
    case 2:
    case 5:
    case 8:
      return 2;
    case 3:
      return 3;
    case 14:
      return 4;
    case 102:
      return 310;
    default:
      return 100;
  }
}

void ZMKCloudSearch::onGetExceptionInfo(int64_t error) {
  const int code = publicErrorCode(error);
  if (_searchType >= kLocal && _searchType <= kBound) {
    callList(nullptr, code);
    callDetail(nullptr, code);
  } else if (_searchType == kDetail) {
    callDetail(nullptr, code);
  }
}
