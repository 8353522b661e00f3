#pragma once
// Public bus line search: one line of a city by its uid, with its stations
// (degrees) and its course (one step of public map points). Make it with
// std::make_shared, set a delegate, call busLineSearch; the answer reaches
// the delegate on the main thread with error 0 and a result, or 5 and none.
//
// The search owns its bridge and keeps its delegate; it observes the bridge
// while a delegate is set. Every bus line answer of its component is
// reported; an engine error only once a request was sent. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/search/Searcher.h"
#include "sdk/search/ZMKRouteTypes.h"
#include "sdk/search/ZMSearchModels.h"

struct ZMKBusLineSearchOption {
  std::optional<std::string> city = std::string();
  std::optional<std::string> busLineUid = std::string();
};

struct ZMKBusLineResult {
  std::optional<std::string> busCompany;
  std::optional<std::string> busLineName;
  std::optional<std::string> uid;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  int isMonTicket = 0;
  std::optional<std::vector<std::shared_ptr<ZMKBusStation>>> busStations;
  std::optional<std::vector<std::shared_ptr<ZMKBusStep>>> busSteps;
};

// Parsed answer records.
struct ZMBusStation {
  std::optional<std::string> name;
  std::optional<std::string> uid;
  ZMPoint point{0, 0};  // map units
};

struct ZMBusLineDetail {
  std::string company;   // no answer key fills it
  std::string linePath;  // geometry text
  std::string busLineName;
  std::string startTime;
  std::string endTime;
  std::string busLineUid;
  std::vector<ZMBusStation> busStations;
  bool isMonTicket = false;
  int maxPrice = -1;
};

struct ZMBusLine {
  std::shared_ptr<ZMCityInfo> cityInfo = std::make_shared<ZMCityInfo>();
  std::vector<ZMBusLineDetail> content;
  int total = -1;
  int count = -1;
};

// A bus line passing a place (the place detail fills it).
struct ZMBusLineElement {
  std::string address;
  std::string name;
  std::string UID;
};

class ZMKBusLineSearch;

class ZMKBusLineSearchDelegate {
 public:
  enum Selector { kOnGetBusDetailResult };
  virtual ~ZMKBusLineSearchDelegate() = default;
  virtual void onGetBusDetailResult(ZMKBusLineSearch* /*searcher*/, const std::shared_ptr<ZMKBusLineResult>& /*result*/,
                                    int /*errorCode*/) {}
  virtual bool responds(Selector) const { return false; }
};

class ZMKBusLineSearch : public SearcherDelegate, public std::enable_shared_from_this<ZMKBusLineSearch> {
 public:
  enum { kSearchBusLine = 6 };
  enum { kErrorNone = 0, kErrorNotFound = 5 };

  ZMKBusLineSearch();
  ~ZMKBusLineSearch() override;

  std::shared_ptr<ZMKBusLineSearchDelegate> delegate() const { return _delegate; }
  void setDelegate(const std::shared_ptr<ZMKBusLineSearchDelegate>& delegate);
  int searchType() const { return _searchType; }

  // False for no option, an empty city or uid, a city over 16 or a uid over
  // 99 UTF-16 units; else whether the component took the request.
  bool busLineSearch(const ZMKBusLineSearchOption* option);

  // From the bridge.
  void onGetBusLineDetail(const Text& text) override;
  void onGetExceptionInfo(int64_t error) override;
  bool responds(Selector s) const override { return s == kOnGetBusLineDetail; }

  Searcher& searcher() { return *_searcher; }

 private:
  void call(const std::shared_ptr<ZMKBusLineResult>& result, int error);

  std::shared_ptr<ZMKBusLineSearchDelegate> _delegate;
  bool _registered = false;
  int _searchType = 0;
  std::unique_ptr<Searcher> _searcher;
};
