/*
 * Checks each share request, records its kind in _searchType and hands it to this object's
 * Searcher. The bridge later answers through onGetShortUrlResult or onGetExceptionInfo, and call()
 * uses the recorded kind to pick the delegate method, so an answer that arrives before any request
 * reaches no one. setDelegate registers this object with its Searcher while a delegate is set.
 */
#include "sdk/search/ZMKShareURLSearch.h"

#include "engine/map/core/geometry/CoordSystems.h"

ZMKShareURLSearch::ZMKShareURLSearch() : _searcher(std::make_unique<Searcher>()) {}

// Unregisters with the raw pointer, because shared_from_this no longer works once destruction has
// begun, and does so before the Searcher is freed.
ZMKShareURLSearch::~ZMKShareURLSearch() {
  if (_registered) _searcher->removeObserver(this);
  _delegate.reset();
  _searcher.reset();
}

void ZMKShareURLSearch::setDelegate(const std::shared_ptr<ZMKShareURLSearchDelegate>& delegate) {
  if (delegate == _delegate) return;
  if (delegate && !_registered) {
    // A failed addObserver leaves _registered false, so the next non-null delegate tries again.
    _registered = _searcher->addObserver(shared_from_this());
  } else if (!delegate && _registered) {
    _searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

bool ZMKShareURLSearch::requestPoiDetailShareURL(const ZMKPoiDetailShareURLOption* option) {
  if (!option || !option->uid) return false;
  _searchType = kPoiDetailShare;
  return _searcher->poiDetailShareUrlSearch(option->uid);
}

bool ZMKShareURLSearch::requestLocationShareURL(const ZMKLocationShareURLOption* option) {
  if (!option || !option->name || !option->snippet) return false;
  _searchType = kLocationShare;
  const _zerva_vi::_VDPoint mc =
      _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{option->location.longitude, option->location.latitude});
  return _searcher->poiRGCShareUrlSearch(ZMPoint{mc.x, mc.y}, option->name, option->snippet);
}

void ZMKShareURLSearch::call(const std::shared_ptr<ZMKShareURLResult>& result, int error) {
  // A copy: the delegate may replace itself or drop this search in its callback.
  const auto d = _delegate;
  if (!d) return;
  if (_searchType == kLocationShare) {
    if (d->responds(ZMKShareURLSearchDelegate::kOnGetLocationShareURLResult))
      d->onGetLocationShareURLResult(this, result, error);
  } else if (_searchType == kPoiDetailShare) {
    if (d->responds(ZMKShareURLSearchDelegate::kOnGetPoiDetailShareURLResult))
      d->onGetPoiDetailShareURLResult(this, result, error);
  }
}

void ZMKShareURLSearch::onGetShortUrlResult(const Text& text) {
  if (!text || text->empty()) {
    call(nullptr, kErrorNotFound);
    return;
  }
  auto result = std::make_shared<ZMKShareURLResult>();
  result->url = text;
  call(result, kErrorNone);
}

// A failed request would otherwise leave the caller waiting for ever.
void ZMKShareURLSearch::onGetExceptionInfo(int64_t) { call(nullptr, kErrorNotFound); }
