/*
 * Runs searches over four HTTP channels (main, reverse, geocode, suggestion), owns the search
 * engines, and shares two answer caches among all controls of the process. Init takes clients from
 * the pool, observes them, creates the engines and gives them their clients and caches. The search
 * methods set m_kind and the expected type, ask an engine to send, and copy its URL as the cache
 * key. On the socket thread OnHttpEvent matches each event to its channel and request number,
 * Handle buffers data and reports failures, and Finish converts and parses the body, caches it and
 * hands the JSON to the engine for its result type.
 */
#include "engine/map/search/SearchControl.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/map/search/SearchJson.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VMsg.h"

namespace _zerva_framework {

using namespace _zerva_vi;

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMutexLock;
using _zerva_vi::kVNoInterface;
using _zerva_vi::kVOk;

namespace {

// Process-wide: the two answer caches and the count of live controls.
std::mutex g_sharedMu;
// Both caches are made by the first Init and released when the last counted control is destroyed;
// g_live counts the controls whose Init ran.
IVDataStorageInterface* g_mainCache = nullptr;
IVDataStorageInterface* g_suggestionCache = nullptr;
int g_live = 0;

// Returns null when the storage component cannot be created; the cache helpers then skip every
// store and remove.
IVDataStorageInterface* MakeCache() {
  IVInterface* out = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent),
                                                     CVString(kDataStorageSqliteIID), &out) != kVOk || !out)
    return nullptr;
  auto* cache = static_cast<IVDataStorageInterface*>(out);
  // Memory only: 20 answers.
  cache->Open(CVString(""), CVString(""), CVString("fifo"), 20, 0, 0);
  return cache;
}

// rc receives the registry's code of this call; Init passes one rc to every call, so only the last
// engine's code reaches its return value.
template <class I>
I* MakeEngine(const char16_t* component, const char16_t* iid, int* rc) {
  IVInterface* out = nullptr;
  *rc = _zerva_vi::CVComponentRegistry::CreateInstance(CVString(component), CVString(iid), &out);
  return *rc == kVOk ? static_cast<I*>(out) : nullptr;
}

template <class I>
void ReleaseEngine(I*& engine) {
  if (engine) engine->Release();
  engine = nullptr;
}

// The result types served by the POI engine; GetSearchResult, ClearSearchResult and Finish all
// route by this list.
bool IsPoiType(int t) {
  return t == 2 || t == 7 || t == 11 || t == 12 || t == 21 || t == 23 || t == 26 || t == 28;
}
bool IsRouteType(int t) { return t == 14 || t == 20 || t == 31; }

// Skips a null cache, an empty key or null bytes; writes happen under SearchCacheLock, which the
// destructor and ClearResultCache also hold while changing the caches.
void StoreInCache(IVDataStorageInterface* cache, const CVString& key, const char* bytes, int length) {
  if (!cache || key.IsEmpty() || !bytes) return;
  CVMutexLock lock(SearchCacheLock());
  cache->SetData(key, bytes, length);
}

void RemoveFromCache(IVDataStorageInterface* cache, const CVString& key) {
  if (!cache || key.IsEmpty()) return;
  CVMutexLock lock(SearchCacheLock());
  cache->Remove(key);
}

}  // namespace

// Created once on first use and never deleted; a function-local static is initialised only once
// even when threads race.
_zerva_vi::CVMutex& SearchCacheLock() {
  static _zerva_vi::CVMutex* lock = [] {
    auto* m = new _zerva_vi::CVMutex();
    m->Create(u"SearchCache");
    return m;
  }();
  return *lock;
}

// With a control the message carries that control's sender serial and message data.
void PostSearchMessage(CSearchControl* control, int code, int status) {
  if (control)
    control->PostAnswer(code, status);
  else  // an engine without a control: a message of no sender, which no bridge takes
    _zerva_vi::CVMsg::PostMessage(kSearchResultMsg, code, static_cast<unsigned long>(status), nullptr);
}

namespace {
// The serial of the channel whose event this thread handles now, 0 for none.
thread_local uint64_t t_eventSerial = 0;
}  // namespace

void CSearchControl::PostAnswer(int code, int status) {
  // While an event is handled the serial captured for that channel is used, so a message of an
  // older request keeps that request's serial rather than one renewed since.
  const uint64_t serial = t_eventSerial ? t_eventSerial : MsgSender();
  _zerva_vi::CVMsg::PostMessageFrom(serial, kSearchResultMsg, code, static_cast<unsigned long>(status), MessageData());
}

// Renews the sender serial and gives it to the channel of client, so events of earlier requests on
// that channel post with their old serial.
void CSearchControl::RenewAnswerSerial(CVHttpClient* client) {
  RenewMsgSender();
  for (Channel& c : m_ch)
    if (client && c.client == client) c.serial = MsgSender();
  // The cache key of the answer to come, taken before the request goes out:
  // its answer may be handled before the request returns to the caller.
  if (!client) return;
  // For share requests no URL is copied here.
  if (client == m_ch[kMain].client && m_kind != kKindShare) CopyMainUrl(1);
  if (client == m_ch[kSuggestion].client) CopySuggestionUrl();
}

int CSearchControl::CreateComponent(const CVString& iid, IVInterface** out) {
  return _zerva_vi::VCreateNewComponentInit<CSearchControl>(
      iid, out, reinterpret_cast<const unsigned short*>(kSearchInterface),
      [](CSearchControl* control) { return control->Init(); });
}

int CSearchControl::LiveCount() {
  std::lock_guard<std::mutex> lock(g_sharedMu);
  return g_live;
}

CSearchControl::CSearchControl() {
  m_urlLock.Create(u"SearchControlUrl");
  // Each channel starts with the control's initial sender serial.
  for (Channel& c : m_ch) c.serial = MsgSender();
}

int CSearchControl::Init() {
  {
    std::lock_guard<std::mutex> lock(g_sharedMu);
    // The caches are made under g_sharedMu, so controls initialising together create only one
    // pair.
    if (!g_mainCache) g_mainCache = MakeCache();
    if (!g_suggestionCache) g_suggestionCache = MakeCache();
    ++g_live;
    // m_counted lets the destructor decrement g_live only for a control whose Init ran.
    m_counted = true;
  }
  IVInterface* pool = nullptr;
  if (_zerva_vi::CVComponentRegistry::CreateInstance(CVString(CVHttpClientPool::ComponentName()),
                                                     CVString(CVHttpClientPool::InterfaceName()), &pool) == kVOk)
    m_pool = static_cast<IVHttpClientPoolInterface*>(pool);
  if (m_pool) {
    // A channel for which the pool returns null stays unattached and is skipped below.
    for (int ch : {kMain, kReverse, kGeocode, kSuggestion}) m_ch[ch].client = m_pool->GetHttpClient();
    // Attached only once every channel is set: the handler of one client
    // reads all four, and a pooled client may still report a late event.
    for (int ch : {kMain, kReverse, kGeocode, kSuggestion}) {
      CVHttpClient* client = m_ch[ch].client;
      if (!client) continue;
      client->AttachHttpEventObserver(this);
      client->SetRequestType(0);
      client->SetUseGzip(1);
      client->SetRangeMode(0, 204800);
      client->SetTimeOut(20000);
    }
  }

  RegisterSearchEngines();
  int rc = kVOk;
  m_poi = MakeEngine<CPoiSearchInterface>(kPoiSearchComponent, kPoiSearchInterface, &rc);
  m_route = MakeEngine<CRoutePlanSearchInterface>(kRoutePlanSearchComponent, kRoutePlanSearchInterface, &rc);
  m_detail = MakeEngine<CDetailSearchInterface>(kDetailSearchComponent, kDetailSearchInterface, &rc);
  m_suggestion = MakeEngine<CSuggestionSearchInterface>(kSuggestionSearchComponent, kSuggestionSearchInterface, &rc);
  m_share = MakeEngine<CCommonToolSearchInterface>(kCommonToolSearchComponent, kCommonToolSearchInterface, &rc);

  // The POI, route, detail and share engines all use the main channel, and with it its one buffer
  // and request number.
  CVHttpClient* main = m_ch[kMain].client;
  if (m_poi) m_poi->Init(main, this);
  if (m_route) m_route->Init(main, this);
  if (m_detail) m_detail->Init(main, this);
  if (m_share) m_share->Init(main, this);
  if (m_suggestion)
    m_suggestion->Init(m_ch[kReverse].client, m_ch[kGeocode].client, m_ch[kSuggestion].client, this);
  if (m_poi) m_poi->SetCache(g_mainCache);
  if (m_route) m_route->SetCache(g_mainCache);
  if (m_detail) m_detail->SetCache(g_mainCache);
  // The suggestion engine gets only the suggestion cache; its first two cache slots are null.
  if (m_suggestion) m_suggestion->SetCaches(nullptr, nullptr, g_suggestionCache);
  // rc holds the code of the last MakeEngine call, so an earlier engine that failed does not
  // change the return.
  return rc;
}

void CSearchControl::DropClients() {
  // All four detached before any slot changes: the handler of one client
  // reads every slot. Detaching waits for a handler running now, under the
  // client's observer lock.
  for (Channel& c : m_ch) {
    if (!c.client) continue;
    c.client->CancelRequest();
    c.client->DetachHttpEventObserver(this);
  }
  for (Channel& c : m_ch) {
    // Clients go back to the pool only after every one of them is detached.
    if (c.client && m_pool) m_pool->ReleaseHttpClient(c.client);
    c.client = nullptr;
  }
}

// Clients are dropped before the engines that hold them are released, and the buffers are freed
// last, once no handler can run.
CSearchControl::~CSearchControl() {
  DropClients();
  if (m_pool) m_pool->Release();
  m_pool = nullptr;
  ReleaseEngine(m_poi);
  ReleaseEngine(m_route);
  ReleaseEngine(m_detail);
  ReleaseEngine(m_suggestion);
  ReleaseEngine(m_share);
  for (Channel& c : m_ch) std::free(c.buf);
  if (m_counted) {
    std::lock_guard<std::mutex> lock(g_sharedMu);
    // The last counted control releases both caches while holding g_sharedMu and then
    // SearchCacheLock, the same order ClearResultCache takes.
    if (--g_live == 0) {
      CVMutexLock cacheLock(SearchCacheLock());
      if (g_mainCache) g_mainCache->Release();
      if (g_suggestionCache) g_suggestionCache->Release();
      g_mainCache = g_suggestionCache = nullptr;
    }
  }
}

int CSearchControl::QueryInterface(const CVString& iid, void** out) {
  // Only kSearchInterface is answered; the returned pointer carries a reference added here.
  if (!out || iid.Compare(kSearchInterface) != 0) return kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(static_cast<CSearchInterface*>(this));
  return kVOk;
}

int CSearchControl::Release() {
  const int left = m_ref.Release();
  // The last Release deletes the control.
  if (left == 0) _zerva_vi::VDelete(this);
  return left;
}

int CSearchControl::AddRef() { return m_ref.AddRef(); }

// Geocode, reverse geocode and suggestion types map to their own channels; every other type uses
// the main one.
CVHttpClient* CSearchControl::ChannelClient(int type) const {
  switch (type) {
    case kTypeGeocode: return m_ch[kGeocode].client;
    case kTypeReverseGeocode: return m_ch[kReverse].client;
    case kTypeSuggestion: return m_ch[kSuggestion].client;
    default: return m_ch[kMain].client;
  }
}

// ---- results ----

CVBundle* CSearchControl::GetSearchResult(int type) {
  // Routes by result type to the engine that owns it; an unlisted type or a missing engine gives
  // null.
  if (IsPoiType(type)) return m_poi ? m_poi->GetResult(type) : nullptr;
  if (IsRouteType(type)) return m_route ? m_route->GetResult() : nullptr;
  if (type == 6 || type == 18) return m_detail ? m_detail->GetResult(type) : nullptr;
  if (type == 33 || type == 500) return m_share ? m_share->GetResult(type) : nullptr;
  if (type == kTypeGeocode || type == kTypeReverseGeocode || type == kTypeSuggestion)
    return m_suggestion ? m_suggestion->GetResult(type) : nullptr;
  return nullptr;
}

const char* CSearchControl::GetPlaceDetailResult(int type) {
  return type == 46 && m_detail ? m_detail->GetPlaceDetail(type) : nullptr;
}

// Types not listed here are ignored.
void CSearchControl::ClearSearchResult(int type) {
  if (IsPoiType(type)) {
    if (m_poi) m_poi->ClearResult(type);
  } else if (IsRouteType(type)) {
    if (m_route) m_route->ClearResult();
  } else if (type == 4 || type == kTypeReverseGeocode || type == kTypeSuggestion || type == 510) {
    if (m_suggestion) m_suggestion->ClearResult(type);
  }
}

int CSearchControl::CancelSearch() {
  if (m_ch[kMain].client) m_ch[kMain].client->CancelRequest();
  // Set to -1 so that an answer without a type arriving for the main channel is no longer
  // accepted. Returns 1 when a main client exists.
  m_expectMain = -1;
  return m_ch[kMain].client ? 1 : 0;
}

void CSearchControl::ClearResultCache() {
  // Same order as the destructor: the shared state, then the caches.
  std::lock_guard<std::mutex> shared(g_sharedMu);
  CVMutexLock lock(SearchCacheLock());
  if (g_mainCache) g_mainCache->RemoveAll();
  if (g_suggestionCache) g_suggestionCache->RemoveAll();
}

// ---- requests ----

void CSearchControl::CopySuggestionUrl() {
  // The URL is read from the engine outside m_urlLock; only the assignment is locked, since Finish
  // reads the copy on the socket thread.
  CVString url;
  if (m_suggestion) m_suggestion->GetUrl(kTypeSuggestion, url);
  CVMutexLock lock(m_urlLock);
  m_suggestionUrl = url;
}

void CSearchControl::CopyMainUrl(int sent) {
  // Only a request that went out (rc 1) replaces the key; a refused request keeps the previous
  // one.
  if (sent != 1) return;
  CVString url;
  // A kind without a matching engine leaves url empty, and the cache helpers skip an empty key.
  if (m_poi && (m_kind == kKindPoi || m_kind == kKindMultiKeyPoi)) m_poi->GetUrl(url);
  else if (m_route && m_kind == kKindRoute) m_route->GetUrl(url);
  else if (m_detail && (m_kind == kKindPlaceDetail || m_kind == kKindBusLine)) m_detail->GetUrl(url);
  CVMutexLock lock(m_urlLock);
  m_mainUrl = url;
}

// Each search method sets m_kind first, even when its engine is missing, so a main-channel failure
// is reported under the new kind.
int CSearchControl::CityPoiSearch(const CVBundle& params) {
  m_kind = kKindPoi;
  if (!m_poi) return 0;
  const int rc = m_poi->CityRequest(&m_ch[kMain].number, params);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::AreaPoiSearch(const CVBundle& params) {
  m_kind = kKindPoi;
  if (!m_poi) return 0;
  const int rc = m_poi->AreaRequest(&m_ch[kMain].number, params);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::AreaMultiKeyPoiSearch(const CVBundle& params) {
  m_kind = kKindMultiKeyPoi;
  if (!m_poi) return 0;
  const int rc = m_poi->AreaMultiKeyRequest(&m_ch[kMain].number, params);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::MapBoundPoiSearch(const CVBundle& params) {
  m_kind = kKindPoi;
  if (!m_poi) return 0;
  const int rc = m_poi->MapBoundRequest(&m_ch[kMain].number, params);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::BusRouteSearch(const CVBundle& params) {
  m_kind = kKindRoute;
  if (!m_route) return 0;
  // A pending suggestion is cancelled before a route request goes out.
  if (m_suggestion) m_suggestion->Cancel(kTypeSuggestion);
  const int rc = m_route->BusRequest(&m_ch[kMain].number, params);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::CarRouteSearch(const CVBundle& params) {
  m_kind = kKindRoute;
  if (!m_route) return 0;
  if (m_suggestion) m_suggestion->Cancel(kTypeSuggestion);
  const int rc = m_route->CarRequest(&m_ch[kMain].number, params);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::FootRouteSearch(const CVBundle& params) {
  m_kind = kKindRoute;
  if (!m_route) return 0;
  if (m_suggestion) m_suggestion->Cancel(kTypeSuggestion);
  const int rc = m_route->FootRequest(&m_ch[kMain].number, params);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::PlaceDetailSearch(const CVString& uid) {
  m_kind = kKindPlaceDetail;
  // A place-detail answer may lack a type; m_expectMain lets Finish accept it as type 46.
  m_expectMain = 46;
  if (!m_detail) return 0;
  const int rc = m_detail->PlaceDetailRequest(&m_ch[kMain].number, uid);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::BusLineDetailSearch(const CVString& city, const CVString& uid, const CVBundle* extra) {
  m_kind = kKindBusLine;
  if (!m_detail) return 0;
  const int rc = m_detail->BusLineRequest(&m_ch[kMain].number, city, uid, extra);
  CopyMainUrl(rc);
  return rc;
}

int CSearchControl::SuggestionSearch(const CVBundle& params) {
  m_kind = kKindSuggestion;
  m_expectSuggestion = kTypeSuggestion;
  if (!m_suggestion) return 0;
  const int rc = m_suggestion->SuggestionRequest(&m_ch[kSuggestion].number, params);
  // Only a request that went out replaces the suggestion key.
  if (rc == 1) CopySuggestionUrl();
  return rc;
}

int CSearchControl::ReverseGeoCodeSearch(const _zerva_vi::_VPoint& point, const CVBundle& params) {
  m_kind = kKindReverseGeocode;
  m_expectReverse = kTypeReverseGeocode;
  if (!m_suggestion) return 0;
  // Reverse and geocode answers are not cached, so no URL is copied.
  return m_suggestion->ReverseGeoCodeRequest(&m_ch[kReverse].number, point, params);
}

int CSearchControl::GeoCodeSearch(const CVString& address, const CVString& city) {
  m_kind = kKindGeocode;
  m_expectGeocode = kTypeGeocode;
  if (!m_suggestion) return 0;
  return m_suggestion->GeoCodeRequest(&m_ch[kGeocode].number, address, city);
}

int CSearchControl::LocationShareUrlSearch(double x, double y, const CVString& name, const CVString& address) {
  m_kind = kKindShare;
  m_expectMain = 500;
  if (!m_share) return 0;
  return m_share->LocationShareRequest(&m_ch[kMain].number, x, y, name, address);
}

int CSearchControl::PoiDetailShareUrlSearch(const CVString& uid) {
  m_kind = kKindShare;
  m_expectMain = 500;
  if (!m_share) return 0;
  return m_share->PoiShareRequest(&m_ch[kMain].number, uid);
}

// ---- events (socket thread) ----

int CSearchControl::OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                                _zerva_vi::tagHttpEventInfo* info) {
  // Only request type 0, the type Init set on every client, is handled here.
  if (info && info->requestType != 0) return 0;
  int ch = -1;
  // The channel is found by client pointer; an unknown client is acknowledged with 1 and ignored.
  for (int i = 0; i < kChannels; ++i)
    if (client && m_ch[i].client == client) ch = i;
  if (ch < 0) return 1;
  Channel& c = m_ch[ch];
  // Read before the number: the serial of a newer request is set only after
  // its number, so an event that reads it fails the test below.
  const uint64_t serial = c.serial.load();
  const unsigned int id = info ? info->requestId : 0;
  // Events of any request other than the channel's current number are dropped.
  if (id != c.number.load()) return 0;
  if (id != c.owner) {
    // The first event of a newer request: whatever a cancelled body left in
    // the buffer is not part of this answer.
    c.owner = id;
    c.used = 0;
    c.repeats = 0;
    c.failed = false;
  }
  // After a failure (a buffer that could not grow) the rest of that answer
  // would parse as a truncated body.
  if (!c.failed) {
    // t_eventSerial lets PostAnswer, reached from an engine's Parse, tag its message with this
    // channel's serial.
    t_eventSerial = serial;
    Handle(ch, client, event, data, length);
    t_eventSerial = 0;
  }
  return 1;
}

// Grows the buffer to exactly the size needed. False on overflow or a failed realloc, which leaves
// the old buffer and used unchanged.
bool CSearchControl::Append(Channel& c, const void* data, unsigned int length) {
  if (!data || length == 0) return true;
  // Keeps used + length at most 0x7FFFFFFF, so the int casts of c.used in Finish stay
  // non-negative.
  if (length > 0x7FFFFFFFu - c.used) return false;
  const unsigned int need = c.used + length;
  if (need > c.capacity) {
    char* grown = static_cast<char*>(std::realloc(c.buf, need));
    if (!grown) return false;
    c.buf = grown;
    c.capacity = need;
  }
  std::memcpy(c.buf + c.used, data, length);
  c.used = need;
  return true;
}

int CSearchControl::FailureKind(int ch) const {
  // The single-purpose channels report their own kind, whatever was asked
  // on the other channels since.
  switch (ch) {
    case kGeocode: return kKindGeocode;
    case kReverse: return kKindReverseGeocode;
    case kSuggestion: return kKindSuggestion;
    default: return static_cast<int>(m_kind.load());
  }
}

void CSearchControl::Fail(int ch, int status) {
  // Drops any partial body so the next request starts empty.
  m_ch[ch].used = 0;
  PostSearchMessage(this, FailureKind(ch), status);
}

void CSearchControl::Handle(int ch, CVHttpClient* client, int event, const void* data, unsigned int length) {
  Channel& c = m_ch[ch];
  switch (event) {
    case CVHttpClient::kEvData:
      // Gzip bodies are not buffered here; for them Finish appends the data passed with the finish
      // event.
      if (!client->IsGzipResponse() && !Append(c, data, length)) {
        Fail(ch, kSearchNoMemory);
        // failed makes OnHttpEvent drop the rest of this answer until a new request number
        // arrives.
        c.failed = true;
      }
      return;
    case CVHttpClient::kEvFinished:
      Finish(ch, client, data, length);
      return;
    case CVHttpClient::kEvFailed:
    case CVHttpClient::kEvSendFailed:
    case CVHttpClient::kEvBadData:
      Fail(ch, kSearchNetwork);
      return;
    case CVHttpClient::kEvNoMemory:
      Fail(ch, kSearchNoMemory);
      return;
    case CVHttpClient::kEvTimedOut:
    case CVHttpClient::kEvConnectTimedOut:
    case CVHttpClient::kEvSendTimedOut:
    case CVHttpClient::kEvRecvTimedOut:
    case CVHttpClient::kEvDnsFailed:
    case CVHttpClient::kEvDnsTimedOut:
      Fail(ch, kSearchAbandoned);
      return;
    case CVHttpClient::kEvNetworkNotice:
    case CVHttpClient::kEvRedirect:
      // Bounded: a server that always answers "send again" ends as a
      // network failure instead of a loop.
      if (++c.repeats > kMaxRepeats) {
        Fail(ch, kSearchNetwork);
        return;
      }
      c.used = 0;
      // For an expected type 508 on the main channel the share engine is told directly with a null
      // answer instead of repeating the request.
      if (ch == kMain && m_expectMain == 508 && m_share) {
        int type = 508;
        m_share->Parse(&type, nullptr, nullptr);
        return;
      }
      // Otherwise the same request is sent again into the emptied buffer.
      client->RepeatRequest(0, 0);
      return;
    default:
      return;
  }
}

// Answers without a result type are accepted only for these expected types, which then stand in as
// the type.
bool CSearchControl::AcceptsWithoutType(int ch, int type) const {
  switch (ch) {
    case kMain:
      return type == 4 || type == 33 || type == 46 || type == 500 || type == 506 || type == 513;
    case kGeocode: return type == kTypeGeocode;
    case kReverse: return type == kTypeReverseGeocode;
    default: return type == kTypeSuggestion;
  }
}

void CSearchControl::Finish(int ch, CVHttpClient* client, const void* data, unsigned int length) {
  Channel& c = m_ch[ch];
  CVString key;
  if (ch == kMain || ch == kSuggestion) {
    CVMutexLock lock(m_urlLock);
    // The key is copied under m_urlLock because the main thread replaces it when a new request
    // goes out.
    key = ch == kMain ? m_mainUrl : m_suggestionUrl;
  }
  RemoveTimeParam(key);
  // On the main channel only a gzip answer is appended here; the other channels always append the
  // finishing event's data.
  if ((ch != kMain || client->IsGzipResponse()) && !Append(c, data, length)) {
    Fail(ch, kSearchNoMemory);
    return;
  }
  int size = 0;
  // Utf8ToAnsi allocates the converted text, freed with VDelete at every exit below, and reports
  // its size; the caches receive size - 1 bytes of it.
  char* text = CVCMMap::Utf8ToAnsi(c.buf, static_cast<int>(c.used), &size);
  const unsigned int rawLength = c.used;
  // used is reset before any return so the next answer starts empty; the bytes stay in the buffer
  // for the type 46 store below.
  c.used = 0;
  if (!text) {
    PostSearchMessage(this, FailureKind(ch), kSearchNotText);
    return;
  }
  cJSON* root = cJSON_Parse(text);
  if (!root) {
    _zerva_vi::VDelete(text);
    PostSearchMessage(this, FailureKind(ch), kSearchBadAnswer);
    return;
  }
  int type = 0;
  if (!GetJsonResultType(root, &type)) {
    // The expected type is taken from the channel that answered.
    const int expected = ch == kMain        ? m_expectMain.load()
                         : ch == kGeocode   ? static_cast<int>(m_expectGeocode.load())
                         : ch == kReverse   ? static_cast<int>(m_expectReverse.load())
                                            : static_cast<int>(m_expectSuggestion.load());
    if (!AcceptsWithoutType(ch, expected)) {
      cJSON_Delete(root);
      _zerva_vi::VDelete(text);
      PostSearchMessage(this, FailureKind(ch), kSearchNoResult);
      return;
    }
    type = expected;
  }

  // A cachable answer is stored before its parse posts message 2000 and
  // taken out again when the parse fails: a repeat asked on that message
  // then finds it.
  int flag = 0;
  // POI answers are cached only for types 11, 12 and 21, route answers always, type 46 as its raw
  // bytes, and types 18, 33 and 500 never.
  if (ch == kMain) {
    if (IsPoiType(type) && m_poi) {
      const bool cachable = type == 11 || type == 12 || type == 21;
      if (cachable) StoreInCache(g_mainCache, key, text, size - 1);
      if (!m_poi->Parse(&type, root, &flag) && cachable) RemoveFromCache(g_mainCache, key);
    } else if (IsRouteType(type) && m_route) {
      StoreInCache(g_mainCache, key, text, size - 1);
      if (!m_route->Parse(&type, root, &flag)) RemoveFromCache(g_mainCache, key);
    } else if (type == 18 && m_detail) {
      m_detail->Parse(&type, root, &flag);
    } else if ((type == 33 || type == 500) && m_share) {
      m_share->Parse(&type, root, &flag);
    } else if (type == 46 && m_detail) {
      StoreInCache(g_mainCache, key, c.buf, static_cast<int>(rawLength));
      if (!m_detail->StorePlaceDetail(&type, c.buf, static_cast<int>(rawLength))) RemoveFromCache(g_mainCache, key);
    } else {
      // A main-channel type with no engine to take it is reported as no result.
      PostSearchMessage(this, FailureKind(ch), kSearchNoResult);
    }
  } else if (m_suggestion) {
    const bool cachable = ch == kSuggestion;
    if (cachable) StoreInCache(g_suggestionCache, key, text, size - 1);
    if (!m_suggestion->Parse(&type, root, &flag) && cachable) RemoveFromCache(g_suggestionCache, key);
  }
  // root and text are freed once the engine's Parse returns, so no engine may keep pointers into
  // them.
  cJSON_Delete(root);
  _zerva_vi::VDelete(text);
}

}  // namespace _zerva_framework
