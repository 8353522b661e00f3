/*
 * Checks a suggestion request, sends it through this object's Searcher, and turns the answer text
 * into three parallel lists for the delegate. setDelegate registers this object with its Searcher
 * while a delegate is set. Answers come back through onGetSuggestionSearchResult and
 * onGetExceptionInfo, and call() passes them on when the delegate responds to the suggestion
 * callback.
 */
#include "sdk/search/ZMKSuggestionSearch.h"

#include "sdk/search/ZMSerail.h"
#include "sdk/search/ZMSuggestionModels.h"

ZMKSuggestionSearch::ZMKSuggestionSearch() : _searcher(std::make_unique<Searcher>()) {}

ZMKSuggestionSearch::~ZMKSuggestionSearch() {
  if (_registered) _searcher->removeObserver(this);
  _delegate.reset();
  _searcher.reset();
}

void ZMKSuggestionSearch::setDelegate(const std::shared_ptr<ZMKSuggestionSearchDelegate>& delegate) {
  if (delegate == _delegate) return;
  if (delegate && !_registered) {
    // shared_from_this requires this search to be owned by a shared_ptr; swapping one non-null
    // delegate for another keeps the existing registration.
    _registered = _searcher->addObserver(shared_from_this());
  } else if (!delegate && _registered) {
    _searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

bool ZMKSuggestionSearch::suggestionSearch(const ZMKSuggestionSearchOption* option) {
  if (!option || !option->keyword) return false;
  // Counted after conversion to the engine string, e.g. "abc" gives 3; both 0 and anything above
  // kMaxKeywordUnits stop here.
  const int units = ZMSerail::ToCVString(option->keyword).GetLength();
  if (units == 0 || units > kMaxKeywordUnits) return false;
  // Set only once the checks pass, so a refused request keeps the old kind; onGetExceptionInfo
  // reports errors only after this has been set.
  _searchType = kSuggestion;
  const std::optional<std::string> city = option->cityname ? option->cityname : std::optional<std::string>("1");
  return _searcher->suggestionSearch(option->keyword, 0, city, nullptr, 12, nullptr);
}

void ZMKSuggestionSearch::call(const std::shared_ptr<ZMKSuggestionResult>& result, int error) {
  // A copy: the delegate may replace itself or drop this search in its callback.
  const auto d = _delegate;
  if (d && d->responds(ZMKSuggestionSearchDelegate::kOnGetSuggestionResult))
    d->onGetSuggestionResult(this, result, error);
}

void ZMKSuggestionSearch::onGetSuggestionSearchResult(const Text& text) {
  SuggestionResult parsed;
  if (!ZMSerail::parseSuggestionResult(text, &parsed) || parsed.suggestionDataArray.empty()) {
    call(nullptr, kErrorNotFound);
    return;
  }
  const size_t n = parsed.suggestionDataArray.size();
  std::vector<std::string> keys, cities, districts;
  keys.reserve(n);
  cities.reserve(n);
  districts.reserve(n);
  // A suggestion without a city or district list keeps its place with "":
  // the three lists stay parallel.
  for (const SuggestionData& s : parsed.suggestionDataArray) {
    cities.push_back(s.cityName.value_or(std::string()));
    keys.push_back(s.poiName.value_or(std::string()));
    districts.push_back(s.districtName.value_or(std::string()));
  }
  auto result = std::make_shared<ZMKSuggestionResult>();
  result->cityList = std::move(cities);
  result->keyList = std::move(keys);
  result->districtList = std::move(districts);
  call(result, kErrorNone);
}

void ZMKSuggestionSearch::onGetExceptionInfo(int64_t) {
  if (_searchType == kSuggestion) call(nullptr, kErrorNotFound);
}
