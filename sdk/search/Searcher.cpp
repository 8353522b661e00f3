/*
 * Carries search answers from the engine to observers and keeps one shared engine observer alive
 * by counting its users. ZMSearchEngine::UpdateFrom keeps only the result message and reposts it
 * through the notification center. Each Searcher listens from its constructor on and accepts only
 * records that name its own component. onMsgProc then separates errors from results, and
 * onAppDataOK picks a handler by result type; handlers read the stored result as JSON text and fan
 * it out to observers. g_engine and g_users are the shared state, so every GetInstance needs one
 * matching ReleaseInstance, which a Searcher tracks through _holdsEngine.
 */
#include "sdk/search/Searcher.h"

#include <any>

#include "engine/map/search/SearchControl.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "sdk/search/ZMSerail.h"

namespace {

using _zerva_framework::CSearchInterface;
using _zerva_vi::CVBundle;
using _zerva_vi::CVString;
using Sel = SearcherDelegate::Selector;

constexpr unsigned int kResultMessage = _zerva_framework::kSearchResultMsg;
// OnHttpEvent acts only on this event; every other event answers 1 and changes nothing.
constexpr int kHttpFinished = 1003;
// Reported by the route handlers when the stored route is of another kind.
constexpr int64_t kWrongRouteKind = 1024;

// Created by the first GetInstance; g_users counts GetInstance calls not yet matched by a
// ReleaseInstance.
ZMSearchEngine* g_engine = nullptr;  // main thread
unsigned int g_users = 0;

std::shared_ptr<NotificationCenter> Center() { return ZMKNotificationCenter::sharedInstance()->defaultCenter(); }

// sendMessageToObserver asks responds() before this runs, so an observer hears a selector only if
// it answers true for it and also overrides the matching callback.
void Call(SearcherDelegate& o, Sel s, const SearcherDelegate::Text& t) {
  switch (s) {
    case SearcherDelegate::kOnPOIDetailSearchResult: o.onPOIDetailSearchResult(t); break;
    case SearcherDelegate::kOnGeocodeSearchResult: o.onGeocodeSearchResult(t); break;
    case SearcherDelegate::kOnReverseGEOSearchResult: o.onReverseGEOSearchResult(t); break;
    case SearcherDelegate::kOnAreaSearchResult: o.onAreaSearchResult(t); break;
    case SearcherDelegate::kOnPOIListSearchResult: o.onPOIListSearchResult(t); break;
    case SearcherDelegate::kOnPoiDetailPlaceSearchResult: o.onPoiDetailPlaceSearchResult(t); break;
    case SearcherDelegate::kOnCityListSearchResult: o.onCityListSearchResult(t); break;
    case SearcherDelegate::kOnCityQuerySearchResult: o.onCityQuerySearchResult(t); break;
    case SearcherDelegate::kOnEspecialQuerySearchResult: o.onEspecialQuerySearchResult(t); break;
    case SearcherDelegate::kOnGetBusRouteResult: o.onGetBusRouteResult(t); break;
    case SearcherDelegate::kOnGetCarRouteResult: o.onGetCarRouteResult(t); break;
    case SearcherDelegate::kOnGetFootRouteResult: o.onGetFootRouteResult(t); break;
    case SearcherDelegate::kOnGetAddrList: o.onGetAddrList(t); break;
    case SearcherDelegate::kOnGetBusLineDetail: o.onGetBusLineDetail(t); break;
    case SearcherDelegate::kOnGetShortUrlResult: o.onGetShortUrlResult(t); break;
    case SearcherDelegate::kOnGetUpdateCurrentCityResult: o.onGetUpdateCurrentCityResult(t); break;
    case SearcherDelegate::kOnGetSuggestionSearchResult: o.onGetSuggestionSearchResult(t); break;
    case SearcherDelegate::kOnGetPoiBkgDataSearchResult: o.onGetPoiBkgDataSearchResult(t); break;
  }
}

}  // namespace

// ---- ZMSearchEngine ----

ZMSearchEngine* ZMSearchEngine::GetInstance() {
  // Every call adds a user, even when the instance already exists, so each call needs its own
  // ReleaseInstance.
  if (!g_engine) g_engine = new ZMSearchEngine();
  ++g_users;
  return g_engine;
}

void ZMSearchEngine::ReleaseInstance() {
  // A release with no users left is ignored rather than wrapping the count below zero.
  if (g_users > 0) --g_users;
  if (g_users == 0 && g_engine) {
    // The global is cleared before delete, so Existing() already answers null while the destructor
    // detaches the observer.
    ZMSearchEngine* e = g_engine;
    g_engine = nullptr;
    delete e;
  }
}

ZMSearchEngine* ZMSearchEngine::Existing() { return g_engine; }
unsigned int ZMSearchEngine::UserCount() { return g_users; }

ZMSearchEngine::~ZMSearchEngine() { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }

int ZMSearchEngine::Init() {
  // Each Searcher that gets a component calls this again on the shared instance.
  _zerva_vi::CVMsg::AttachAllMsgsObserver(this);
  return 1;
}

int ZMSearchEngine::Update(void* data, unsigned int msgId, int code, unsigned long arg) {
  // Without a sender the record carries 0, which onEngineMessage matches only against a component
  // whose MsgSender() is also 0.
  return UpdateFrom(0, data, msgId, code, arg);
}

int ZMSearchEngine::UpdateFrom(uint64_t sender, void* data, unsigned int msgId, int code, unsigned long arg) {
  if (msgId != kResultMessage) return 0;
  // code becomes the result type and arg the error. arg is cut to its low 32 bits and read as
  // signed, so 0xFFFFFFFF reaches onMsgProc as -1 and still counts as an error.
  ZMKMsgParam param{data, msgId, static_cast<uint32_t>(code), static_cast<int32_t>(static_cast<uint32_t>(arg)),
                    sender};
  Center()->postNotification(ZMKNotificationSearchEngine, std::any(param));
  return 1;
}

int ZMSearchEngine::OnHttpEvent(_zerva_vi::CVHttpClient*, int event, void* data, unsigned int length,
                                _zerva_vi::tagHttpEventInfo* info) {
  if (event != kHttpFinished) return 1;
  std::lock_guard<std::mutex> lock(_lock);
  // The id is read under the lock that SetAwaitedRequestId writes it with. An answer to any other
  // request returns 0 and posts nothing.
  if (!info || info->requestId != _awaitedRequestId) return 0;
  if (data && length > 0) {
    int size = 0;
    char* text = _zerva_vi::CVCMMap::Utf8ToAnsi(static_cast<const char*>(data), static_cast<int>(length), &size);
    if (text) {
      _zerva_vi::cJSON* root = _zerva_vi::cJSON_Parse(text);
      _zerva_vi::VDelete(text);
      if (root) {
        // The stored city is replaced only when the body converts and parses; an empty or
        // unreadable body leaves the previous city in place.
        _currentCity.Clear();
        _currentCity.LoadFromJsonObject(root);
        _zerva_vi::cJSON_Delete(root);
      }
    }
  }
  // Posted for every awaited answer, whether or not it parsed, so listeners may find the city
  // unchanged.
  Center()->postNotification(ZMKCurrectCityChanged, std::any(0));
  return 1;
}

void ZMSearchEngine::SetAwaitedRequestId(unsigned int id) {
  std::lock_guard<std::mutex> lock(_lock);
  _awaitedRequestId = id;
}

CVBundle ZMSearchEngine::CurrentCityBundle() {
  std::lock_guard<std::mutex> lock(_lock);
  // Returns a copy taken under the lock, so a reader never sees a bundle that is still being
  // loaded.
  return _currentCity;
}

// ---- Searcher ----

Searcher::Searcher() : _delegateList(std::make_unique<std::vector<Entry>>()) {
  auto center = Center();
  // The lambdas capture this, so unInitSearch must remove both observers before the object goes
  // away.
  center->addObserver(this, [this](const Notification& n) { onEngineMessage(n); }, ZMKNotificationSearchEngine);
  center->addObserver(this, [this](const Notification& n) { onUpdateCityInfoMessage(n); }, ZMKCurrectCityChanged);

  using _zerva_vi::CVComponentRegistry;
  // A creator registered earlier (tests) stays; the registry refuses the second.
  CVComponentRegistry::Register(CVString(_zerva_framework::kSearchComponent),
                                &_zerva_framework::CSearchControl::CreateComponent);
  _zerva_vi::IVInterface* out = nullptr;
  // Success is a 0 answer together with a non-null out. Any other outcome leaves m_search null,
  // and the bridge then acts only as an observer list.
  if (CVComponentRegistry::CreateInstance(CVString(_zerva_framework::kSearchComponent),
                                          CVString(_zerva_framework::kSearchInterface), &out) == 0 &&
      out)
    m_search = static_cast<CSearchInterface*>(out);
  if (m_search) {
    // Only a bridge with a component takes an engine user, and _holdsEngine makes sure it gives
    // that user back exactly once.
    ZMSearchEngine::GetInstance()->Init();
    _holdsEngine = true;
  }
}

Searcher::~Searcher() { unInitSearch(); }

void Searcher::unInitSearch() {
  if (m_search) {
    // m_search is cleared before Release, so a message arriving during the release fails the check
    // in onEngineMessage. Every step is guarded, so a second call, such as the destructor after an
    // explicit call, does nothing more.
    CSearchInterface* s = m_search;
    m_search = nullptr;
    s->Release();
  }
  // From here on addObserver and removeObserver return false, and liveObservers returns an empty
  // list.
  _delegateList.reset();
  auto center = Center();
  center->removeObserver(this, ZMKNotificationSearchEngine);
  center->removeObserver(this, ZMKCurrectCityChanged);
  if (_holdsEngine) {
    _holdsEngine = false;
    ZMSearchEngine::ReleaseInstance();
  }
}

bool Searcher::addObserver(const std::shared_ptr<SearcherDelegate>& observer) {
  if (!_delegateList) return false;
  // A null observer is skipped but still reports true. The raw pointer is kept beside the weak
  // one, so removal by address still works after the observer has expired.
  if (observer) _delegateList->push_back({observer.get(), observer});
  return true;
}

bool Searcher::removeObserver(const SearcherDelegate* observer) {
  if (!_delegateList) return false;
  auto& list = *_delegateList;
  // erase returns the next element, so the iterator steps past only the entries that stay; two
  // entries of the same observer are both dropped.
  for (auto it = list.begin(); it != list.end();) it = it->key == observer ? list.erase(it) : it + 1;
  return true;
}

std::vector<std::shared_ptr<SearcherDelegate>> Searcher::liveObservers() const {
  std::vector<std::shared_ptr<SearcherDelegate>> out;
  if (!_delegateList) return out;
  // Expired entries are skipped here but stay in the list, so observerCount still counts them.
  for (const Entry& e : *_delegateList)
    if (auto o = e.observer.lock()) out.push_back(std::move(o));
  return out;
}

void Searcher::cancelSearch() {
  if (m_search) m_search->CancelSearch();
}

bool Searcher::geocode(const std::optional<std::string>& address, const std::optional<std::string>& city) {
  if (!m_search) return false;
  return m_search->GeoCodeSearch(ZMSerail::ToCVString(address), ZMSerail::ToCVString(city)) != 0;
}

bool Searcher::reverseGEOCodingSearch(ZMPoint mercator) {
  if (!m_search) return false;
  // Truncated toward zero; a point that no int holds (NaN included) is
  // refused rather than converted.
  const auto fits = [](double v) { return v > -2147483649.0 && v < 2147483648.0; };
  if (!fits(mercator.x) || !fits(mercator.y)) return false;
  const _zerva_vi::_VPoint point{static_cast<int>(mercator.x), static_cast<int>(mercator.y)};
  const CVBundle params;
  return m_search->ReverseGeoCodeSearch(point, params) != 0;
}

void Searcher::onEngineMessage(const Notification& notification) {
  // A notification that carries no ZMKMsgParam leaves data null, which never equals a live
  // component, so it is dropped.
  ZMKMsgParam param{nullptr, 0, 0, 0, 0};
  if (const ZMKMsgParam* p = std::any_cast<ZMKMsgParam>(&notification.object)) param = *p;
  // Known by the sender's serial as well as the address: a component made
  // at the address of a released one never takes the released one's answer.
  // A bridge without a component hears nothing.
  if (!m_search || param.data != static_cast<void*>(m_search) || param.sender != m_search->MsgSender()) return;
  onMsgProc(param.msgId, param.code, param.arg);
}

void Searcher::onMsgProc(int64_t msgId, int64_t resultType, int64_t errorType) {
  if (msgId != kResultMessage) return;
  // Any nonzero error takes precedence, and the result type is then not examined.
  if (errorType != 0)
    onHandleExceptionMsg(errorType);
  else
    onAppDataOK(resultType, 0);
}

// The second argument is unused; an unknown result type is ignored, and the answer is 1 in every
// case.
int Searcher::onAppDataOK(int64_t resultType, int64_t) {
  // A handler may end in the release of this bridge (an observer dropping
  // its search object): nothing here touches the bridge afterwards.
  switch (resultType) {
    case 2: cityQueryResut(); break;
    case 4: onUpdateCityInfoMessage(); break;
    case 6: poiDetailSearchResult(); break;
    case 7: cityListResult(); break;
    case 11: poiListResult(); break;
    case 14: onHandleBusRouteResultMsg(); break;
    case 18: onHandleBusLineDetailResultMsg(); break;
    case 20: onHandleCarRouteResultMsg(); break;
    case 21: areaSearchResult(); break;
    case 23: onHandleRouteAddrResultMsg(); break;
    case 26: especialQueryResult(); break;
    case 31: onHandleFootRouteResultMsg(); break;
    case 35: geocodeSearchResult(); break;
    case 44: reverseGEOSearchResult(); break;
    case 46: poiDetailSearchPlaceResult(); break;
    case 500: onHandleShortUrlResultMsg(); break;
    case 506: onHandleSuggestionSearchMsg(); break;
    case 510: onHandleGetBkgDataResultMsg(); break;
    default: break;
  }
  return 1;
}

void Searcher::onHandleExceptionMsg(int64_t error) { sendExceptionMessageToObserverWithIntMessage(error); }

void Searcher::sendMessageToObserver(const std::optional<std::string>& text, Sel selector) {
  // Strong references are collected first, so each observer stays alive through its own call and
  // changes to the list during a callback don't disturb the loop.
  const auto observers = liveObservers();
  for (const auto& o : observers)
    if (o->responds(selector)) Call(*o, selector, text);
}

void Searcher::sendMessageToObserver(int64_t value, Sel selector) {
  // For example, 42 reaches the observers as "42".
  sendMessageToObserver(std::optional<std::string>(std::to_string(value)), selector);
}

void Searcher::sendExceptionMessageToObserverWithIntMessage(int64_t error) {
  const auto observers = liveObservers();
  // Unlike results, errors go to every live observer without asking responds().
  for (const auto& o : observers) o->onGetExceptionInfo(error);
}

std::optional<std::string> Searcher::resultText(int type) {
  if (!m_search) return std::nullopt;
  const CVBundle* b = m_search->GetSearchResult(type);
  if (!b) return std::nullopt;
  return ZMSerail::BundleToJson(*b);
}

void Searcher::direct(int type, Sel selector) {
  std::optional<std::string> text = resultText(type);
  // With no stored result nothing is sent at all. The two-step handlers differ: they pass nullopt
  // on to the observers.
  if (text) sendMessageToObserver(text, selector);
}

void Searcher::routeResult(int expected, Sel selector) {
  // The component keeps one route result for transit, driving and walking.
  std::optional<std::string> text = expected == 14 ? parseBusRouteResult() : parseCarRouteResult();
  // Missing text gives -1, which matches no expected kind, so a missing route is also reported as
  // kWrongRouteKind.
  if (checkJson(text) != expected) {
    onHandleExceptionMsg(kWrongRouteKind);
    return;
  }
  sendMessageToObserver(text, selector);
}

void Searcher::cityQueryResut() { direct(2, SearcherDelegate::kOnCityQuerySearchResult); }
void Searcher::onUpdateCityInfoMessage() { direct(4, SearcherDelegate::kOnGetUpdateCurrentCityResult); }
void Searcher::poiDetailSearchResult() { direct(6, SearcherDelegate::kOnPOIDetailSearchResult); }
void Searcher::cityListResult() { direct(7, SearcherDelegate::kOnCityListSearchResult); }
void Searcher::poiListResult() { direct(11, SearcherDelegate::kOnPOIListSearchResult); }
void Searcher::areaSearchResult() { direct(21, SearcherDelegate::kOnAreaSearchResult); }
void Searcher::especialQueryResult() { direct(26, SearcherDelegate::kOnEspecialQuerySearchResult); }
void Searcher::geocodeSearchResult() { direct(35, SearcherDelegate::kOnGeocodeSearchResult); }
void Searcher::reverseGEOSearchResult() { direct(44, SearcherDelegate::kOnReverseGEOSearchResult); }

void Searcher::onHandleBusRouteResultMsg() { routeResult(14, SearcherDelegate::kOnGetBusRouteResult); }
void Searcher::onHandleCarRouteResultMsg() { routeResult(20, SearcherDelegate::kOnGetCarRouteResult); }
void Searcher::onHandleFootRouteResultMsg() { routeResult(31, SearcherDelegate::kOnGetFootRouteResult); }

void Searcher::onHandleBusLineDetailResultMsg() {
  // Unlike direct(), these handlers call the observers even when the getter returns nullopt.
  sendMessageToObserver(parseBusLineDetailResult(), SearcherDelegate::kOnGetBusLineDetail);
}
void Searcher::onHandleRouteAddrResultMsg() {
  sendMessageToObserver(parseRouteAddrResult(), SearcherDelegate::kOnGetAddrList);
}
void Searcher::onHandleShortUrlResultMsg() {
  sendMessageToObserver(parseShortResult(), SearcherDelegate::kOnGetShortUrlResult);
}
void Searcher::onHandleSuggestionSearchMsg() {
  sendMessageToObserver(parseSuggestionResult(), SearcherDelegate::kOnGetSuggestionSearchResult);
}
void Searcher::onHandleGetBkgDataResultMsg() {
  sendMessageToObserver(parsePoiBkgDataResult(), SearcherDelegate::kOnGetPoiBkgDataSearchResult);
}

void Searcher::poiDetailSearchPlaceResult() {
  const char* raw = m_search ? m_search->GetPlaceDetailResult(46) : nullptr;
  // No stored detail answer: no text, so the detail search reports a failure
  // rather than leave its caller waiting.
  sendMessageToObserver(raw ? std::optional<std::string>(raw) : std::nullopt,
                        SearcherDelegate::kOnPoiDetailPlaceSearchResult);
}

std::optional<std::string> Searcher::parseBusRouteResult() { return resultText(14); }
std::optional<std::string> Searcher::parseCarRouteResult() { return resultText(20); }
std::optional<std::string> Searcher::parseRouteAddrResult() { return resultText(23); }
std::optional<std::string> Searcher::parseBusLineDetailResult() { return resultText(18); }
std::optional<std::string> Searcher::parseSuggestionResult() { return resultText(506); }
std::optional<std::string> Searcher::parsePoiBkgDataResult() { return resultText(510); }

std::optional<std::string> Searcher::parseShortResult() {
  if (!m_search) return std::nullopt;
  const CVBundle* b = m_search->GetSearchResult(500);
  // Only the "url" string of the type 500 result is returned, as plain UTF-8 rather than JSON. A
  // missing bundle or key gives nullopt.
  const CVString* url = b ? b->GetString(CVString(u"url")) : nullptr;
  if (!url) return std::nullopt;
  return ZMSerail::ToUtf8(*url);
}

int Searcher::checkJson(const std::optional<std::string>& text) {
  if (!text || text->empty()) return -1;
  CVBundle b;
  ZMSerail::LoadJson(*text, &b);
  return b.GetInt(CVString(u"result_type"));
}
