#pragma once
// Public share links: a short link for a place known by its uid, or for a
// location with a name and a descriptive text. Make it with std::make_shared,
// set a delegate, send a request; the call answers at once whether it was
// sent, and the link reaches the delegate later on the main thread: error 0
// with a result, or 5 with none (no link in the answer, or an engine error).
//
// The search holds its delegate (an owning reference) and owns its bridge
// and with it its own search component. It keeps no request identifier: the
// kind of the latest request that passed its checks decides which delegate
// method every later answer reaches. Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/location/CLLocationManager.h"
#include "sdk/search/Searcher.h"

struct ZMKPoiDetailShareURLOption {
  std::optional<std::string> uid = std::string();
};

struct ZMKLocationShareURLOption {
  std::optional<std::string> name = std::string();
  std::optional<std::string> snippet = std::string();  // an address
  CLLocationCoordinate2D location{0, 0};
};

struct ZMKShareURLResult {
  std::optional<std::string> url;
};

class ZMKShareURLSearch;

class ZMKShareURLSearchDelegate {
 public:
  enum Selector { kOnGetPoiDetailShareURLResult, kOnGetLocationShareURLResult };
  virtual ~ZMKShareURLSearchDelegate() = default;
  virtual void onGetPoiDetailShareURLResult(ZMKShareURLSearch* /*searcher*/,
                                            const std::shared_ptr<ZMKShareURLResult>& /*result*/,
                                            int /*errorCode*/) {}
  virtual void onGetLocationShareURLResult(ZMKShareURLSearch* /*searcher*/,
                                           const std::shared_ptr<ZMKShareURLResult>& /*result*/,
                                           int /*errorCode*/) {}
  virtual bool responds(Selector) const { return false; }
};

class ZMKShareURLSearch : public SearcherDelegate, public std::enable_shared_from_this<ZMKShareURLSearch> {
 public:
  enum SearchType { kNone = 0, kPoiDetailShare = 9, kLocationShare = 10 };
  enum { kErrorNone = 0, kErrorNotFound = 5 };

  ZMKShareURLSearch();
  ~ZMKShareURLSearch() override;

  std::shared_ptr<ZMKShareURLSearchDelegate> delegate() const { return _delegate; }
  void setDelegate(const std::shared_ptr<ZMKShareURLSearchDelegate>& delegate);
  int searchType() const { return _searchType; }

  // False for no option or no uid (an empty uid goes to the component).
  bool requestPoiDetailShareURL(const ZMKPoiDetailShareURLOption* option);
  // False for no option, name or snippet; the location is not checked.
  bool requestLocationShareURL(const ZMKLocationShareURLOption* option);

  // From the bridge.
  void onGetShortUrlResult(const Text& text) override;
  void onGetExceptionInfo(int64_t error) override;
  bool responds(Selector s) const override { return s == kOnGetShortUrlResult; }

  Searcher& searcher() { return *_searcher; }

 private:
  void call(const std::shared_ptr<ZMKShareURLResult>& result, int error);

  std::shared_ptr<ZMKShareURLSearchDelegate> _delegate;
  bool _registered = false;
  int _searchType = kNone;
  std::unique_ptr<Searcher> _searcher;
};
