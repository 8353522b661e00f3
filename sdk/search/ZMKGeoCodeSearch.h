#pragma once
// Public geocoding: an address in a city to a position (geoCode), and a
// position to its address, parts and nearby places (reverseGeoCode). Make it
// with std::make_shared, set a delegate, send a request; the call answers at
// once whether the request was sent and the answer reaches the delegate
// later, on the main thread, with error 0 and a result or error 5 and none.
//
// Each search owns its bridge and with it its own search component. While a
// delegate is set the search observes its bridge (held weakly there); it
// unregisters when the delegate goes back to null and when it is destroyed,
// which releases the component with any request in flight. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/CLLocationManager.h"
#include "sdk/search/Searcher.h"
#include "sdk/search/ZMSearchModels.h"

struct ZMKGeoCodeSearchOption {
  std::optional<std::string> address = std::string();
  std::optional<std::string> city = std::string();
};

struct ZMKReverseGeoCodeOption {
  CLLocationCoordinate2D reverseGeoPoint;
};

struct ZMKGeoCodeResult {
  CLLocationCoordinate2D location;
  std::optional<std::string> address;
};

struct ZMKAddressComponent {
  std::optional<std::string> streetNumber;
  std::optional<std::string> streetName;
  std::optional<std::string> district;
  std::optional<std::string> city;
  std::optional<std::string> province;
};

struct ZMKReverseGeoCodeResult {
  std::shared_ptr<ZMKAddressComponent> addressDetail;
  std::optional<std::string> address;
  CLLocationCoordinate2D location;
  std::optional<std::vector<ZMKPoiInfo>> poiList;
};

class ZMKGeoCodeSearch;

class ZMKGeoCodeSearchDelegate {
 public:
  enum Selector { kOnGetGeoCodeResult, kOnGetReverseGeoCodeResult };
  virtual ~ZMKGeoCodeSearchDelegate() = default;
  virtual void onGetGeoCodeResult(ZMKGeoCodeSearch* /*searcher*/, const std::shared_ptr<ZMKGeoCodeResult>& /*result*/,
                                  int /*errorCode*/) {}
  virtual void onGetReverseGeoCodeResult(ZMKGeoCodeSearch* /*searcher*/,
                                         const std::shared_ptr<ZMKReverseGeoCodeResult>& /*result*/,
                                         int /*errorCode*/) {}
  virtual bool responds(Selector) const { return false; }
};

class ZMKGeoCodeSearch : public SearcherDelegate, public std::enable_shared_from_this<ZMKGeoCodeSearch> {
 public:
  enum SearchType { kNone = 0, kGeoCode = 7, kReverseGeoCode = 8 };
  enum { kErrorNone = 0, kErrorNotFound = 5 };

  ZMKGeoCodeSearch();
  ~ZMKGeoCodeSearch() override;

  // Held weakly: the caller keeps its delegate alive while it is set.
  std::shared_ptr<ZMKGeoCodeSearchDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKGeoCodeSearchDelegate>& delegate);
  int searchType() const { return _searchType; }

  // False for no option, no address or city, or an empty address ("" city is
  // sent); else whether the component took the request.
  bool geoCode(const ZMKGeoCodeSearchOption* option);
  bool reverseGeoCode(const ZMKReverseGeoCodeOption* option);

  // From the bridge.
  void onGeocodeSearchResult(const Text& text) override;
  void onReverseGEOSearchResult(const Text& text) override;
  void onGetExceptionInfo(int64_t error) override;
  bool responds(Selector s) const override {
    return s == kOnGeocodeSearchResult || s == kOnReverseGEOSearchResult;
  }

  Searcher& searcher() { return *_searcher; }

 private:
  void callGeo(const std::shared_ptr<ZMKGeoCodeResult>& result, int error);
  void callReverse(const std::shared_ptr<ZMKReverseGeoCodeResult>& result, int error);

  std::weak_ptr<ZMKGeoCodeSearchDelegate> _delegate;
  bool _registered = false;
  int _searchType = kNone;
  std::unique_ptr<Searcher> _searcher;
};
