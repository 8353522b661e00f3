#pragma once
// Public suggestion search: a partly typed keyword in a city to suggested
// place names with the city and district of each. Make it with
// std::make_shared, set a delegate, call suggestionSearch; the call answers
// at once whether the request was sent, and the answer reaches the delegate
// later on the main thread: error 0 with a result, or 5 with none (no
// suggestion, an unreadable answer or an engine error).
//
// The search holds its delegate (an owning reference) and owns its bridge and
// with it its own search component. It observes the bridge while a delegate
// is set. It keeps no request identifier: every suggestion answer of its
// component reaches the delegate. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/search/Searcher.h"

struct ZMKSuggestionSearchOption {
  std::optional<std::string> keyword = std::string();
  std::optional<std::string> cityname = std::string();
};

// Three lists of equal length, one entry per suggestion in answer order.
struct ZMKSuggestionResult {
  std::optional<std::vector<std::string>> keyList;
  std::optional<std::vector<std::string>> cityList;
  std::optional<std::vector<std::string>> districtList;
};

class ZMKSuggestionSearch;

class ZMKSuggestionSearchDelegate {
 public:
  enum Selector { kOnGetSuggestionResult };
  virtual ~ZMKSuggestionSearchDelegate() = default;
  virtual void onGetSuggestionResult(ZMKSuggestionSearch* /*searcher*/,
                                     const std::shared_ptr<ZMKSuggestionResult>& /*result*/, int /*errorCode*/) {}
  virtual bool responds(Selector) const { return false; }
};

class ZMKSuggestionSearch : public SearcherDelegate, public std::enable_shared_from_this<ZMKSuggestionSearch> {
 public:
  enum { kSuggestion = 5 };
  enum { kErrorNone = 0, kErrorNotFound = 5 };
  // Keywords longer than this (UTF-16 units) are refused.
  static constexpr int kMaxKeywordUnits = 99;

  ZMKSuggestionSearch();
  ~ZMKSuggestionSearch() override;

  std::shared_ptr<ZMKSuggestionSearchDelegate> delegate() const { return _delegate; }
  void setDelegate(const std::shared_ptr<ZMKSuggestionSearchDelegate>& delegate);
  int searchType() const { return _searchType; }

  // False for no option or keyword, or a keyword of 0 or more than 99 units;
  // then (with searchType 5) whether the bridge sent it. A null city is
  // sent as "1".
  bool suggestionSearch(const ZMKSuggestionSearchOption* option);

  // From the bridge.
  void onGetSuggestionSearchResult(const Text& text) override;
  void onGetExceptionInfo(int64_t error) override;
  bool responds(Selector s) const override { return s == kOnGetSuggestionSearchResult; }

  Searcher& searcher() { return *_searcher; }

 private:
  void call(const std::shared_ptr<ZMKSuggestionResult>& result, int error);

  std::shared_ptr<ZMKSuggestionSearchDelegate> _delegate;
  bool _registered = false;
  int _searchType = 0;
  std::unique_ptr<Searcher> _searcher;
};
