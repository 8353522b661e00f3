/*
 * Sends geocoding and reverse geocoding requests through the search's own Searcher and turns the
 * parsed answers into public results. A request method checks its option and sets _searchType. The
 * Searcher then calls one of the result handlers or onGetExceptionInfo, and callGeo or callReverse
 * passes either a result with 0 or null with 5 to the weakly held delegate.
 */
#include "sdk/search/ZMKGeoCodeSearch.h"

#include <cmath>

#include "engine/map/core/geometry/CoordSystems.h"
#include "sdk/search/ZMSerail.h"

ZMKGeoCodeSearch::ZMKGeoCodeSearch() : _searcher(std::make_unique<Searcher>()) {}

ZMKGeoCodeSearch::~ZMKGeoCodeSearch() {
  if (_registered) _searcher->removeObserver(this);
  _searcher.reset();
}

void ZMKGeoCodeSearch::setDelegate(const std::shared_ptr<ZMKGeoCodeSearchDelegate>& delegate) {
  if (delegate && !_registered) {
    // _registered takes addObserver's answer, and shared_from_this needs the search to be owned by
    // a std::shared_ptr; setting the same delegate again changes nothing in the registration.
    _registered = _searcher->addObserver(shared_from_this());
  } else if (!delegate && _registered) {
    _searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

bool ZMKGeoCodeSearch::geoCode(const ZMKGeoCodeSearchOption* option) {
  // A missing address or city refuses the request, but an empty city is sent.
  if (!option || !option->address || !option->city || option->address->empty()) return false;
  _searchType = kGeoCode;
  return _searcher->geocode(option->address, option->city);
}

bool ZMKGeoCodeSearch::reverseGeoCode(const ZMKReverseGeoCodeOption* option) {
  if (!option) return false;
  // A position off the world (NaN included) has no map point: refused, and
  // not counted as a request.
  const CLLocationCoordinate2D& at = option->reverseGeoPoint;
  if (!(std::fabs(at.longitude) <= 180.0 && std::fabs(at.latitude) <= 90.0)) return false;
  // LLToMercator gets longitude as x and latitude as y, and the resulting map point is what the
  // Searcher takes.
  const _zerva_vi::_VDPoint mc =
      _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{option->reverseGeoPoint.longitude, option->reverseGeoPoint.latitude});
  _searchType = kReverseGeoCode;
  return _searcher->reverseGEOCodingSearch(ZMPoint{mc.x, mc.y});
}

void ZMKGeoCodeSearch::callGeo(const std::shared_ptr<ZMKGeoCodeResult>& result, int error) {
  auto d = _delegate.lock();
  if (d && d->responds(ZMKGeoCodeSearchDelegate::kOnGetGeoCodeResult)) d->onGetGeoCodeResult(this, result, error);
}

void ZMKGeoCodeSearch::callReverse(const std::shared_ptr<ZMKReverseGeoCodeResult>& result, int error) {
  auto d = _delegate.lock();
  if (d && d->responds(ZMKGeoCodeSearchDelegate::kOnGetReverseGeoCodeResult))
    d->onGetReverseGeoCodeResult(this, result, error);
}

void ZMKGeoCodeSearch::onGeocodeSearchResult(const Text& text) {
  ZMGEOResult parsed;
  if (!ZMSerail::parseGeoCodeResult(text, &parsed)) {
    callGeo(nullptr, kErrorNotFound);
    return;
  }
  auto result = std::make_shared<ZMKGeoCodeResult>();
  result->address = parsed.address;
  // CLLocationCoordinate2D takes latitude first, so the parsed point's y goes first and its x
  // second.
  result->location = CLLocationCoordinate2D{parsed.point.y, parsed.point.x};
  callGeo(result, kErrorNone);
}

void ZMKGeoCodeSearch::onReverseGEOSearchResult(const Text& text) {
  ZMReverseGEOResult parsed;
  // An answer with no address counts as not found, just like one that fails to parse.
  if (!ZMSerail::parseReverseGEOSearchResult(text, &parsed) || !parsed.address) {
    callReverse(nullptr, kErrorNotFound);
    return;
  }
  auto result = std::make_shared<ZMKReverseGeoCodeResult>();
  auto detail = std::make_shared<ZMKAddressComponent>();
  detail->streetNumber = parsed.streetNumber;
  detail->streetName = parsed.streetName;
  detail->district = parsed.district;
  detail->city = parsed.cityName;
  detail->province = parsed.province;
  result->addressDetail = detail;
  result->address = parsed.address;
  result->location = CLLocationCoordinate2D{parsed.point.y, parsed.point.x};
  std::vector<ZMKPoiInfo> pois;
  for (const ZMPOIInfo& p : parsed.surroundPOIList) {
    ZMKPoiInfo info;
    info.name = p.name;
    info.address = p.address;
    // Each nearby place takes the answer's city, only its first phone number, and its type as an
    // int.
    info.city = parsed.cityName;
    if (!p.tel.empty()) info.phone = p.tel.front();
    info.postcode = p.zip;
    info.epoitype = static_cast<int>(p.type);
    info.pt = CLLocationCoordinate2D{p.GEO.y, p.GEO.x};
    pois.push_back(std::move(info));
  }
  result->poiList = std::move(pois);
  callReverse(result, kErrorNone);
}

// The engine code is not used; the error goes to the callback of the last search type, and nothing
// is reported before any request was started.
void ZMKGeoCodeSearch::onGetExceptionInfo(int64_t) {
  if (_searchType == kGeoCode)
    callGeo(nullptr, kErrorNotFound);
  else if (_searchType == kReverseGeoCode)
    callReverse(nullptr, kErrorNotFound);
}
