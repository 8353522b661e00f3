/*
 * Sends place searches to its Searcher and turns the bridge's answers into public results for the
 * delegate. Each request method checks its option, records the request kind (and for lists the
 * page index) in shared fields, then calls the Searcher; the answer handlers read those fields
 * back to choose list or detail delivery and to fill in the page index. List and area answers
 * share one conversion, while city lists and failures go to the list callback. Place details are
 * read from a JSON bundle, and every delivery goes through callList or callDetail, which call the
 * delegate only if it responds to that callback.
 */
#include "sdk/search/ZMKPoiSearch.h"

#include <cctype>
#include <climits>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VSaturate.h"
#include "sdk/search/ZMSerail.h"

namespace {

using _zerva_vi::CVBundle;
using _zerva_vi::CVString;

// UTF-16 length limits for keyword and city, checked through Longer before any state changes; a
// text exactly at the limit passes.
constexpr int kMaxKeyword = 99;
constexpr int kMaxCity = 16;
// List answers count their pages by 10, whatever page size was asked for.
constexpr int kPageDivisor = 10;
// Passed unchanged as the level argument of every list request sent here.
constexpr double kLevel = 12;

// UTF-16 units of a UTF-8 text: one per character, two beyond the BMP.
size_t Utf16Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes (10xxxxxx) add nothing and every other byte starts a character; a lead of
    // 0xF0 or above adds a second unit, as a surrogate pair. Example: "a€😀" is 1+3+4 bytes and
    // gives 1+1+2 = 4.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// An absent text is never too long; callers check separately that a required text is present.
bool Longer(const std::optional<std::string>& s, size_t most) { return s && Utf16Length(*s) > most; }

_zerva_vi::_VDPoint Mercator(const CLLocationCoordinate2D& c) {
  return _zerva_vi::LLToMercator(_zerva_vi::_VDPoint{c.longitude, c.latitude});
}

// Map-unit doubles become int64_t through SaturateCast, so the rectangle edges lose any fraction.
int64_t Trunc(double v) { return _zerva_vi::SaturateCast<int64_t>(v); }

// The leading whole number of a text, as an integer (0 when there is none).
int IntValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Stops once past INT_MAX + 1, which keeps v inside long long and still lets "-2147483648"
    // reach INT_MIN exactly. Example: "99999999999" breaks at 9999999999 and is clamped to
    // INT_MAX; " 42abc" gives 42.
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Nullopt when the key is missing, so the Set helpers below leave the result field at its default.
std::optional<std::string> Text(const CVBundle& b, const char16_t* key) {
  const CVString* s = b.GetString(CVString(key));
  if (!s) return std::nullopt;
  return ZMSerail::ToUtf8(*s);
}

// Each Set helper writes only when the key is present; a present text that is not a number becomes
// whatever DoubleValue or IntValue make of it (0 for IntValue).
void SetText(const CVBundle& b, const char16_t* key, std::string* out) {
  if (auto t = Text(b, key)) *out = std::move(*t);
}
void SetDecimal(const CVBundle& b, const char16_t* key, double* out) {
  if (auto t = Text(b, key)) *out = ZMSerail::DoubleValue(*t);
}
void SetWhole(const CVBundle& b, const char16_t* key, int* out) {
  if (auto t = Text(b, key)) *out = IntValue(*t);
}

}  // namespace

ZMKPoiSearch::ZMKPoiSearch() : _searcher(std::make_unique<Searcher>()) {}

ZMKPoiSearch::~ZMKPoiSearch() {
  // Unregistering comes first because the bridge holds this object as an observer; releasing the
  // searcher afterwards releases any request still in flight.
  if (_registered) _searcher->removeObserver(this);
  _delegate.reset();
  _searcher.reset();
}

void ZMKPoiSearch::setDelegate(const std::shared_ptr<ZMKPoiSearchDelegate>& delegate) {
  if (delegate == _delegate) return;
  if (delegate && !_registered) {
    // shared_from_this needs this object to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr. _registered takes addObserver's answer, and swapping one non-null
    // delegate for another keeps the existing registration.
    _registered = _searcher->addObserver(shared_from_this());
  } else if (!delegate && _registered) {
    _searcher->removeObserver(this);
    _registered = false;
  }
  _delegate = delegate;
}

bool ZMKPoiSearch::poiSearchInCity(const ZMKCitySearchOption* o) {
  // Every check runs before any field is written, so a rejected option leaves searchType and the
  // page index as they were.
  if (!o || !o->keyword || o->pageIndex < 0 || Longer(o->city, kMaxCity) || Longer(o->keyword, kMaxKeyword))
    return false;
  // Set before sending because answers are routed by them; they stay set even when the searcher
  // returns false.
  _curPageIndex = o->pageIndex;
  _searchType = kList;
  // An empty city counts as none: the city goes as nullopt and the second argument is 0 instead of
  // -1.
  const bool hasCity = o->city && !o->city->empty();
  return _searcher->forceSearchWithKey(o->keyword, hasCity ? -1 : 0, hasCity ? o->city : std::nullopt, o->pageIndex,
                                       o->pageCapacity, nullptr, kLevel, nullptr);
}

bool ZMKPoiSearch::poiSearchInbounds(const ZMKBoundSearchOption* o) {
  if (!o || !o->keyword || o->pageIndex < 0 || Longer(o->keyword, kMaxKeyword)) return false;
  // Degrees are turned into map units first; the rectangle is then built from lb.x, rt.x, rt.y and
  // lb.y in that order.
  const _zerva_vi::_VDPoint lb = Mercator(o->leftBottom);
  const _zerva_vi::_VDPoint rt = Mercator(o->rightTop);
  // Neither reordered nor checked: the service takes the rectangle as given.
  const ZMRect bound{Trunc(lb.x), Trunc(rt.x), Trunc(rt.y), Trunc(lb.y)};
  _curPageIndex = o->pageIndex;
  _searchType = kList;
  return _searcher->mapBoundSearchWithKey(o->keyword, 0, o->pageCapacity, kLevel, o->pageIndex, bound, nullptr);
}

bool ZMKPoiSearch::poiSearchNearBy(const ZMKNearbySearchOption* o) {
  if (!o || !o->keyword || o->radius < 1 || o->pageIndex < 0 || Longer(o->keyword, kMaxKeyword)) return false;
  const _zerva_vi::_VDPoint c = Mercator(o->location);
  // The radius is taken as map units, without a correction for latitude.
  const double r = o->radius;
  // A square of side 2r around the centre: centre x 5000 with radius 1000 gives x from 4000 to
  // 6000, and the same for y.
  const ZMRect bound{Trunc(c.x - r), Trunc(c.x + r), Trunc(c.y + r), Trunc(c.y - r)};
  // The radius also goes as text in the extra parameters, e.g. "1000".
  const nlohmann::json params = {{"distance", std::to_string(o->radius)}, {"center_rank", "3"}};
  _curPageIndex = o->pageIndex;
  _searchType = kList;
  return _searcher->areaSearchWithKey(o->keyword, 1, o->pageCapacity, o->pageIndex, bound, &params);
}

bool ZMKPoiSearch::poiDetailSearch(const ZMKPoiDetailSearchOption* o) {
  if (!o || !o->poiUid || o->poiUid->empty()) return false;
  // Only the kind changes; a detail answer does not read the page index.
  _searchType = kDetail;
  return _searcher->poiDetailSearch(o->poiUid);
}

int ZMKPoiSearch::getPageNum(int num, int count) {
  if (count == 0) return 0;
  // The quotient truncates and a positive remainder adds a page: 25 over 10 is 2 rest 5, giving 3;
  // 20 gives 2. int64_t keeps the division and product from overflowing.
  const int64_t q = static_cast<int64_t>(num) / count;
  const int64_t rest = static_cast<int64_t>(num) - q * count;
  const int64_t pages = q + (rest > 0 ? 1 : 0);
  return pages > INT_MAX ? INT_MAX : static_cast<int>(pages);
}

// The last five kinds reach handlers the header declares empty, so their answers are accepted and
// dropped.
bool ZMKPoiSearch::responds(Selector s) const {
  switch (s) {
    case kOnPOIListSearchResult:
    case kOnAreaSearchResult:
    case kOnCityListSearchResult:
    case kOnPoiDetailPlaceSearchResult:
    case kOnCityQuerySearchResult:
    case kOnGetUpdateCurrentCityResult:
    case kOnEspecialQuerySearchResult:
    case kOnPOIDetailSearchResult:
    case kOnGetPoiBkgDataSearchResult: return true;
    default: return false;
  }
}

void ZMKPoiSearch::callList(const std::shared_ptr<ZMKPoiResult>& result, int error) {
  // Held for the call: the delegate may replace itself from inside it.
  auto d = _delegate;
  if (d && d->responds(ZMKPoiSearchDelegate::kOnGetPoiResult)) d->onGetPoiResult(this, result, error);
}

void ZMKPoiSearch::callDetail(const std::shared_ptr<ZMKPoiDetailResult>& result, int error) {
  auto d = _delegate;
  if (d && d->responds(ZMKPoiSearchDelegate::kOnGetPoiDetailResult)) d->onGetPoiDetailResult(this, result, error);
}

void ZMKPoiSearch::onGetExceptionInfo(int64_t) {
  // The bridge's error value is not read: every failure becomes kErrorNotFound for the last
  // request kind, and nothing is sent while the kind is kNone.
  if (_searchType == kList)
    callList(nullptr, kErrorNotFound);
  else if (_searchType == kDetail)
    callDetail(nullptr, kErrorNotFound);
}

void ZMKPoiSearch::onPOIListSearchResult(const Text& text) { convertList(text); }
void ZMKPoiSearch::onAreaSearchResult(const Text& text) { convertList(text); }

void ZMKPoiSearch::convertList(const Text& text) {
  ZMPOIList list;
  if (!ZMSerail::parsePOIListSearchResult(text, &list) || list.POIs.empty()) {
    callList(nullptr, kErrorNotFound);
    return;
  }
  std::vector<ZMKPoiInfo> places;
  places.reserve(list.POIs.size());
  for (const ZMPOIInfo& p : list.POIs) {
    ZMKPoiInfo info;
    info.uid = p.UID;
    info.name = p.name;
    info.address = p.address;
    // Every place gets the city of the whole answer.
    info.city = list.currentCityInfo.cityName;
    // Only the first of a place's phone numbers is kept.
    if (!p.tel.empty()) info.phone = p.tel.front();
    info.postcode = p.zip;
    info.epoitype = static_cast<int>(p.type);
    // GEO holds longitude in x and latitude in y, so they swap into the (latitude, longitude)
    // order of CLLocationCoordinate2D.
    info.pt = CLLocationCoordinate2D{p.GEO.y, p.GEO.x};
    places.push_back(std::move(info));
  }
  auto result = std::make_shared<ZMKPoiResult>();
  result->totalPoiNum = static_cast<int>(list.totalCount);
  result->currPoiNum = static_cast<int>(list.currentCount);
  // The index comes from the last list request, not from the answer.
  result->pageIndex = _curPageIndex;
  // Counted from the total by pages of 10, not by the requested capacity: 25 places give 3 pages
  // even when 20 per page were asked for.
  result->pageNum = getPageNum(result->totalPoiNum, kPageDivisor);
  result->poiInfoList = std::move(places);
  callList(result, kErrorNone);
}

void ZMKPoiSearch::onCityListSearchResult(const Text& text) {
  ZMCityList list;
  const bool parsed = ZMSerail::parseCityListSearchResult(text, &list);
  // Parsed first but delivered only while a list request is the last one; otherwise it is dropped
  // with no callback.
  if (_searchType != kList) return;
  if (!parsed || list.cities.empty()) {
    callList(nullptr, kErrorNotFound);
    return;
  }
  std::vector<ZMKCityListInfo> cities;
  for (const ZMCityElement& e : list.cities) {
    ZMKCityListInfo c;
    c.city = e.name;
    c.num = static_cast<int>(e.count);
    cities.push_back(std::move(c));
  }
  // Only cityList is filled; poiInfoList stays nullopt and the counts stay 0.
  auto result = std::make_shared<ZMKPoiResult>();
  result->cityList = std::move(cities);
  callList(result, kErrorNone);
}

void ZMKPoiSearch::onPoiDetailPlaceSearchResult(const Text& text) {
  // Text is tested and dereferenced like an optional; a missing answer and an empty one both give
  // not-found.
  if (!text || text->empty()) {
    callDetail(nullptr, kErrorNotFound);
    return;
  }
  CVBundle b;
  ZMSerail::LoadJson(*text, &b);
  // Any status other than 0 is a failure.
  if (b.GetInt(CVString(u"status")) != 0) {
    callDetail(nullptr, kErrorNotFound);
    return;
  }
  // Without the place or its position there is nothing to show: a place at
  // (0, 0) would be a wrong answer, not an empty one.
  const CVBundle* place = b.GetBundle(CVString(u"result"));
  const CVBundle* location = place ? place->GetBundle(CVString(u"location")) : nullptr;
  if (!location) {
    callDetail(nullptr, kErrorNotFound);
    return;
  }
  auto r = std::make_shared<ZMKPoiDetailResult>();
  SetText(*place, u"name", &r->name);
  // The location bundle holds latitude under lat and longitude under lng.
  r->pt = CLLocationCoordinate2D{location->GetDouble(CVString(u"lat")), location->GetDouble(CVString(u"lng"))};
  SetText(*place, u"address", &r->address);
  SetText(*place, u"telephone", &r->phone);
  SetText(*place, u"uid", &r->uid);
  // Without detail_info the result carries only name, position, address, phone and uid, and the
  // rest keep their defaults.
  if (const CVBundle* d = place->GetBundle(CVString(u"detail_info"))) {
    SetText(*d, u"tag", &r->tag);
    SetText(*d, u"detail_url", &r->detailUrl);
    SetText(*d, u"type", &r->type);
    SetDecimal(*d, u"price", &r->price);
    SetDecimal(*d, u"overall_rating", &r->overallRating);
    SetDecimal(*d, u"taste_rating", &r->tasteRating);
    SetDecimal(*d, u"service_rating", &r->serviceRating);
    SetDecimal(*d, u"environment_rating", &r->environmentRating);
    SetDecimal(*d, u"facility_rating", &r->facilityRating);
    SetDecimal(*d, u"hygiene_rating", &r->hygieneRating);
    SetDecimal(*d, u"technology_rating", &r->technologyRating);
    SetWhole(*d, u"image_num", &r->imageNum);
    SetWhole(*d, u"groupon_num", &r->grouponNum);
    SetWhole(*d, u"comment_num", &r->commentNum);
    SetWhole(*d, u"favorite_num", &r->favoriteNum);
    SetWhole(*d, u"checkin_num", &r->checkInNum);
    SetText(*d, u"shop_hours", &r->shopHours);
  }
  callDetail(r, kErrorNone);
}
