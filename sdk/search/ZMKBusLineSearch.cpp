/*
 * Runs a bus line detail search through its own Searcher and turns the parsed answer into a
 * ZMKBusLineResult. busLineSearch checks the option and records the search type. The Searcher then
 * calls onGetBusLineDetail or onGetExceptionInfo, and both end in call, which hands the delegate
 * either a result with 0 or null with 5.
 */
#include "sdk/search/ZMKBusLineSearch.h"

#include "sdk/search/ZMKRouteSearch.h"
#include "sdk/search/ZMSerail.h"

namespace {

// Counts the UTF-16 units of UTF-8 text. Each byte that is not a continuation byte starts a
// character, and a four-byte lead adds a second unit, so "a€" gives 2 and one four-byte character
// gives 2.
size_t Utf16Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;
  }
  return n;
}

}  // namespace

ZMKBusLineSearch::ZMKBusLineSearch() : _searcher(std::make_unique<Searcher>()) {}

ZMKBusLineSearch::~ZMKBusLineSearch() {
  if (_registered) _searcher->removeObserver(this);
  _delegate.reset();
  _searcher.reset();
}

void ZMKBusLineSearch::setDelegate(const std::shared_ptr<ZMKBusLineSearchDelegate>& delegate) {
  if (delegate == _delegate) return;
  // addObserver's answer becomes _registered, and shared_from_this requires the search to be owned
  // by a std::shared_ptr.
  if (delegate && !_registered) {
    _registered = _searcher->addObserver(shared_from_this());
  } else if (!delegate && _registered) {
    _searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

bool ZMKBusLineSearch::busLineSearch(const ZMKBusLineSearchOption* o) {
  if (!o || !o->city || o->city->empty() || !o->busLineUid || o->busLineUid->empty()) return false;
  if (Utf16Length(*o->city) > 16 || Utf16Length(*o->busLineUid) > 99) return false;
  _searchType = kSearchBusLine;
  return _searcher->busLineDetailSearch(o->city, o->busLineUid);
}

void ZMKBusLineSearch::call(const std::shared_ptr<ZMKBusLineResult>& result, int error) {
  // The local copy keeps the delegate alive even if the callback replaces it.
  auto d = _delegate;
  if (d && d->responds(ZMKBusLineSearchDelegate::kOnGetBusDetailResult)) d->onGetBusDetailResult(this, result, error);
}

void ZMKBusLineSearch::onGetBusLineDetail(const Text& text) {
  ZMBusLine parsed;
  // "total" may claim a line the answer does not hold: no line, no result.
  if (!ZMSerail::parseBusLineDetailResult(text, &parsed) || parsed.total < 1 || parsed.content.empty()) {
    call(nullptr, kErrorNotFound);
    return;
  }
  // Only the first line of the answer is used, and its whole path becomes a single step.
  const ZMBusLineDetail& d = parsed.content.front();
  auto result = std::make_shared<ZMKBusLineResult>();
  result->busCompany = d.company;
  result->busLineName = d.busLineName;
  result->startTime = d.startTime;
  result->endTime = d.endTime;
  result->isMonTicket = d.isMonTicket ? 1 : 0;
  result->uid = d.busLineUid;
  std::vector<std::shared_ptr<ZMKBusStation>> stations;
  stations.reserve(d.busStations.size());
  for (const ZMBusStation& s : d.busStations) {
    auto st = std::make_shared<ZMKBusStation>();
    st->title = s.name;
    st->uid = s.uid;
    st->location = RouteCoordinate(s.point);
    stations.push_back(std::move(st));
  }
  result->busStations = std::move(stations);
  auto step = std::make_shared<ZMKBusStep>();
  step->points = RouteMapPoints(d.linePath);
  result->busSteps = std::vector<std::shared_ptr<ZMKBusStep>>{step};
  call(result, kErrorNone);
}

void ZMKBusLineSearch::onGetExceptionInfo(int64_t) {
  if (_searchType == kSearchBusLine) call(nullptr, kErrorNotFound);
}
