/*
 * Fetches live traffic tiles and traffic event labels over one pooled HTTP client, passing tile
 * answers to the temp store (m_tmp) and event answers to the event store (m_evt); the offline
 * package reader (m_vmp) is plugged into the temp store. Missions wait in a queue and go out one
 * at a time: StartNext pops the next one that may start, Send issues it under a new serial, and
 * OnHttpEvent sends data, finish and failure events back through Receive, which drops anything
 * with a stale serial. A pacer records sent, sound and failed tile answers, and while it pauses
 * after failures no new tile request starts. m_mutex guards the serial, the busy flag, the queue,
 * the current mission and the requested IDs; Send and RequestRest expect it to be held already.
 */
#include "engine/map/data/ZVIDDataset.h"

#include <cstring>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vsi/VComponent.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace _zerva_framework {

// The pool may return no client; Init then fails because it checks m_pClient, and StartNext does
// nothing.
CZVIDDataset::CZVIDDataset() {
  m_mutex.Create();
  m_pClient = BorrowPooledClient(&m_pPool);
}

// The client goes back to the pool it was borrowed from before both caches are emptied and the one
// entity that GetTraffic could not cache is freed.
CZVIDDataset::~CZVIDDataset() {
  ReturnPooledClient(m_pPool, m_pClient, this, true);
  m_eventCache.Clear();
  m_trafficCache.Clear();
  _zerva_vi::VDelete(m_pUncached);
}

unsigned int CZVIDDataset::GetSerial() {
  CVMutexLock lock(m_mutex);
  return m_nSerial;
}

int CZVIDDataset::IsBusy() {
  CVMutexLock lock(m_mutex);
  return m_bBusy;
}

// Leaves the serial, the queue and the busy flag unchanged; only the list of requested tile IDs is
// cleared, under the mutex.
void CZVIDDataset::ResetAll() {
  m_pAggregator = nullptr;
  m_pBuffer = nullptr;
  m_evt.Clear();
  m_tmp.Reset();
  m_eventCache.Clear();
  m_trafficCache.Clear();
  _zerva_vi::VDelete(m_pUncached);
  // Set to null so that a later ResetAll, GetTraffic or the destructor does not delete the same
  // entity twice.
  m_pUncached = nullptr;
  CVMutexLock lock(m_mutex);
  m_arrRequest.SetSize(0, 16);
}

int CZVIDDataset::Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tempRoot,
                       const CVString& oldTemp, CZVDCConfig* aggregator, _zerva_vi::CVBuffer* buffer,
                       int eventCapacity, int trafficCapacity, int memCount, int fileCount, int sizeLimit) {
  // ResetAll runs first, so a repeated Init starts from empty state; oldTemp is the only root that
  // may be empty.
  ResetAll();
  if (cfgRoot.IsEmpty() || offlineRoot.IsEmpty() || tempRoot.IsEmpty() || !aggregator || !buffer ||
      eventCapacity < 0 || trafficCapacity < 0 || !m_pClient)
    return 0;
  m_pAggregator = aggregator;
  m_pBuffer = buffer;
  // The event layer reads the event entities of a whole view after the
  // query collected them: none may be freed before.
  m_eventCache.SetCapacity(eventCapacity > kTrafficMaxTiles ? eventCapacity : kTrafficMaxTiles);
  m_trafficCache.SetCapacity(trafficCapacity);
  // The stores start in this order, and the temp store gets the offline reader only after that
  // reader is ready; any failure resets everything, and because m_pAggregator is then null,
  // GetTraffic and GetEvents return null.
  if (!m_evt.Init(offlineRoot, aggregator, buffer, eventCapacity, &m_eventCache) ||
      !m_tmp.Init(tempRoot, oldTemp, aggregator, buffer, &m_trafficCache, memCount, fileCount, sizeLimit) ||
      !m_vmp.Init(offlineRoot, aggregator) || !m_tmp.SetOfflinePackages(&m_vmp)) {
    ResetAll();
    return 0;
  }
  // OnHttpEvent ignores every event whose request type is not the 17 set here; Send switches gzip
  // for each mission.
  m_pClient->SetKeepAlive(1);
  m_pClient->SetRequestType(17);
  m_pClient->SetTimeOut(10000);
  m_pClient->SetUseGzip(0);
  m_pClient->AttachHttpEventObserver(this);
  CVMutexLock lock(m_mutex);
  m_nSerial = 0;
  m_current.Clear();
  m_nWeek = 0;
  m_nHour = 0;
  return 1;
}

// If the traffic cache accepts the entity, the cache owns it. Otherwise it is kept in m_pUncached,
// and the returned pointer stays valid only until the next uncached entity replaces it or until
// ResetAll.
CZVDBEntiy* CZVIDDataset::GetTraffic(const CZVDBID& id) {
  if (!m_pAggregator) return nullptr;
  CZVDBEntiy* e = m_tmp.GetEntity(id);
  if (!e) return nullptr;
  if (m_trafficCache.Add(id, e)) return e;
  _zerva_vi::VDelete(m_pUncached);
  m_pUncached = e;
  return e;
}

// A nonzero week or hour makes RequestTiles and RequestRest build history requests; 0 and 0 mean
// live traffic.
void CZVIDDataset::SetHistoryTime(uint32_t week, uint32_t hour) {
  m_nWeek = week;
  m_nHour = hour;
}

void CZVIDDataset::GetHistoryTime(uint32_t* week, uint32_t* hour) {
  if (week) *week = m_nWeek;
  if (hour) *hour = m_nHour;
}

// Returns 1 only when a new mission was queued; building the request can fail, the city may
// already be in flight, or the city may already be waiting. Event missions go to the head of the
// queue, ahead of tile missions.
int CZVIDDataset::QueueEvents(int city, const CVString& time) {
  CZVDBMission m;
  if (!m_evt.BuildRequest(city, time, m)) return 0;
  CVMutexLock lock(m_mutex);
  // By city rather than by URL: the URL's common parameters change with
  // time, and a city's events are asked for once at a time.
  if (m_bBusy && m_current.m_nType == m.m_nType && m_current.m_strName == m.m_strName) return 0;
  // A mission already waiting for this city is replaced by this one, with this call's URL, at the
  // front; no start is triggered.
  if (m_queue.RemoveMission(m.m_strName, m.m_nType)) {
    m_queue.AddHead(m);
    return 0;
  }
  m_queue.AddHead(m);
  StartNext();
  return 1;
}

// Collects the labels of every city whose directory record has traffic bit 2 and overlaps the
// tile, and copies the labels that fall inside the tile's bound into one event-label layer. A city
// with no data yet is queued with no time; a city whose data is stale is queued with its last
// time.
CZVDBEntiy* CZVIDDataset::GetEvents(const CZVDBID& id) {
  if (!m_pAggregator) return nullptr;
  CVArray<int> cities;
  {
    CVMutexLock lock(m_pAggregator->m_directory.GetMutex());
    CVArray<const CZVDCDirectoryRecord*> found;
    m_pAggregator->m_directory.Query(kDirQueryTraffic, id.m_nLevel, id.m_rcBound, &found);
    for (int i = 0; i < found.GetSize(); ++i)
      if (found[i] && (found[i]->m_nTraffic & 2) != 0) cities.Add(int(found[i]->m_nId));
  }
  const uint32_t now = _zerva_vi::GetUnixTime();
  // The interval is compared with Unix seconds below.
  const int interval = m_evt.Command(404, nullptr, nullptr);
  CZVDBGeoLayer layer;
  layer.SetKind(kGeoEventLabel);
  int taken = 0;
  const _zerva_vi::CVRect& b = id.m_rcBound;
  for (int c = 0; c < cities.GetSize(); ++c) {
    CZVIDDataEVTElement el;
    if (!m_evt.CopyCity(cities[c], el)) {
      QueueEvents(cities[c], CVString());
      continue;
    }
    // Example: with an interval of 60, data fetched at 1000 and now at 1060, 1060 - 60 >= 1000, so
    // the city is queued again.
    if (int64_t(now) - interval >= int64_t(el.m_nFetched)) {
      CVString time;
      time.Format(u"%lld", static_cast<long long>(el.m_nTime));
      QueueEvents(cities[c], time);
    }
    for (int i = 0; i < el.m_arrLabels.GetSize(); ++i) {
      const CZVDBGeoMEventLable* l = el.m_arrLabels[i];
      // The bounds are inclusive, so a label on a shared edge is copied into both neighbouring
      // tiles.
      if (l->m_nX < b.left || l->m_nX > b.right || l->m_nY < b.bottom || l->m_nY > b.top) continue;
      taken += layer.AddObjectCopy(kGeoEventLabel, 0, l);
    }
  }
  if (taken == 0) return nullptr;
  CZVDBEntiy* e = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  if (!e) return nullptr;
  e->SetID(id);
  e->AddLayerCopy(&layer);
  // Unlike GetTraffic, an entity that the cache refuses is freed at once and null is returned.
  if (!m_eventCache.Add(id, e)) {
    _zerva_vi::VDelete(e);
    return nullptr;
  }
  return e;
}

int CZVIDDataset::RequestTiles(CZVDBID** ids, int count) {
  if (!m_pAggregator || !ids || count < 1) return 0;
  {
    // Asked again when the pause after failed answers is over. Behind a
    // request out the mission waits, and goes only if that one's answer
    // leaves no pause (StartNext).
    CVMutexLock lock(m_mutex);
    // While a request is out, the pacer is not asked here; MayStart decides when the mission is
    // popped.
    if (!m_bBusy && !m_pacer.MayAsk()) return 0;
  }
  CVArray<CZVDBID> ordered;
  // Tiles are taken from the last pointer to the first, and null pointers are skipped.
  for (int i = count - 1; i >= 0; --i)
    if (ids[i]) ordered.Add(*ids[i]);
  CVArray<CZVDBID> taken;
  CZVDBMission m;
  const uint32_t week = m_nWeek, hour = m_nHour;
  const int built = (week || hour) ? m_tmp.BuildHistoryRequest(ordered, week, hour, taken, m)
                                   : m_tmp.BuildRequest(ordered, taken, m);
  if (!built) return 0;
  if (TrafficSwitchFlag.load() != 0) {
    int city = -1;
    {
      CVMutexLock lock(m_pAggregator->m_directory.GetMutex());
      CVArray<const CZVDCDirectoryRecord*> found;
      // Only the first taken tile decides the city, and the first record with traffic bit 1 is
      // used.
      m_pAggregator->m_directory.Query(kDirQueryTraffic, taken[0].m_nLevel, taken[0].m_rcBound, &found);
      for (int i = 0; i < found.GetSize() && city < 0; ++i)
        if (found[i] && (found[i]->m_nTraffic & 1) != 0) city = int(found[i]->m_nId);
    }
    if (city >= 0) {
      CVString stat;
      stat.Format(u"&stat=%d&c=%d", 1, city);
      m.m_strUrl += stat;
      // The flag is cleared only when a city was found; otherwise the stat parameter is added to a
      // later request.
      TrafficSwitchFlag = 0;
    }
  }
  {
    CVMutexLock lock(m_mutex);
    // The requested IDs are replaced even when the mission is not queued; StartNext copies them
    // into the package.
    m_arrRequest.Copy(taken);
    // Only tile missions are replaced: events waiting behind a pan must
    // still go out.
    m_queue.RemoveType(kMissionTrafficTiles);
    if (!(m_bBusy && m_current.m_strUrl == m.m_strUrl)) m_queue.AddTail(m);
    StartNext();
  }
  return 1;
}

// Each request carries the current serial as its id; Receive and OnHttpEvent drop events with any
// other id. If the GET cannot be issued, busy is cleared.
int CZVIDDataset::Send() {
  // Called with the mutex held.
  m_receive.Reserve(1024);
  m_receive.SetLength(0);
  m_pClient->SetUseGzip(m_current.m_nType == kMissionTrafficEvents ? 1 : 0);
  m_pClient->CancelRequest();
  m_bBusy = 1;
  if (!m_pClient->RequestGet(m_current.m_strUrl, m_nSerial, 1, 1)) {
    m_bBusy = 0;
    return 0;
  }
  return 1;
}

// Invalid missions, and tile missions that come up during a pacer pause, are popped and discarded.
// For a tile mission the package is reset with the requested IDs before the pacer counts it as
// sent.
void CZVIDDataset::StartNext() {
  CVMutexLock lock(m_mutex);
  if (m_bBusy || !m_pClient) return;
  CZVDBMission m;
  for (;;) {
    if (!m_queue.PopNext(m)) return;
    if (m.IsValid() && MayStart(m)) break;
  }
  m_bRetried = 0;
  ++m_nSerial;
  if (m.m_nType == kMissionTrafficTiles) {
    CZVIDPackage& p = m_tmp.Package();
    p.Reset();
    p.m_arrIDs.Copy(m_arrRequest);
    p.m_nRequested = m_arrRequest.GetSize();
    m_pacer.Sent();
  }
  m_current = m;
  Send();
}

// Resends the current mission once under a new serial; the caller must clear m_bBusy first.
// StartNext and RequestRest clear m_bRetried again.
void CZVIDDataset::Retry() {
  CVMutexLock lock(m_mutex);
  if (m_bBusy || !m_current.IsValid() || m_bRetried) return;
  m_bRetried = 1;
  ++m_nSerial;
  Send();
}

void CZVIDDataset::FailTiles() { m_pacer.Failed(); }

// Reads the pacer's due state for re-asking under the mutex.
bool CZVIDDataset::TakeReaskDue() {
  CVMutexLock lock(m_mutex);
  return m_pacer.TakeDue();
}

bool CZVIDDataset::MayStart(const CZVDBMission& m) {
  // A tile mission that waited behind a failed one is dropped during the
  // pause: the view asks again for what it then lacks.
  return m.m_nType != kMissionTrafficTiles || m_pacer.MayAsk();
}

// Asks for the tiles a finished answer did not reach. Example: 20 requested and 8 parsed rebuild a
// request from IDs 8 to 19, and the builder may take only part of them. The pacer counts the
// request only when Send succeeds.
int CZVIDDataset::RequestRest() {
  // Called with the mutex held, after a finished tile answer.
  CZVIDPackage& p = m_tmp.Package();
  if (p.m_nParsed < 1 || p.m_nParsed >= p.m_nRequested || p.m_nRequested > p.m_arrIDs.GetSize()) return 0;
  CVArray<CZVDBID> rest, taken;
  for (int i = p.m_nParsed; i < p.m_nRequested; ++i) rest.Add(p.m_arrIDs[i]);
  CZVDBMission m;
  const uint32_t week = m_nWeek, hour = m_nHour;
  const int built = (week || hour) ? m_tmp.BuildHistoryRequest(rest, week, hour, taken, m)
                                   : m_tmp.BuildRequest(rest, taken, m);
  if (!built) return 0;
  m_bRetried = 0;
  ++m_nSerial;
  p.Reset();
  p.m_arrIDs.Copy(taken);
  p.m_nRequested = taken.GetSize();
  m_current = m;
  if (!Send()) return 0;
  m_pacer.Sent();
  return 1;
}

// Returns 0 for a stale serial, an error status, a failed append or a checksum mismatch; in those
// cases nothing new is stored.
int CZVIDDataset::Receive(const void* data, unsigned int length, unsigned int serial, int finished, int status) {
  CVMutexLock lock(m_mutex);
  if (serial != m_nSerial) {
    m_receive.SetLength(0);
    return 0;
  }
  // An error page is no answer: nothing of it is parsed or stored.
  if (status != 0 && (status < 200 || status > 299)) {
    m_receive.SetLength(0);
    return 0;
  }
  // A gzip answer's data events carry its packed bytes as they come; the
  // finish event carries the whole unpacked body.
  if (m_pClient->IsGzipResponse()) {
    if (!finished) return 1;
    m_receive.SetLength(0);
  }
  if (data && length) {
    unsigned char* at = m_receive.GetAppendBuffer(length, 1024);
    if (!at) return 0;
    std::memcpy(at, data, length);
    m_receive.SetLength(m_receive.GetLength() + length);
  }
  if (m_current.m_nType == kMissionTrafficTiles) {
    CVString check;
    m_pClient->GetCheckCode(check);
    if (!check.IsEmpty()) {
      // Checked once, over the whole body.
      if (!finished) return 1;
      char digest[33] = {};
      if (m_receive.GetLength())
        _zerva_vi::MD5().HexDigest(digest, m_receive.GetData(), m_receive.GetLength());
      if (check.GetLength() != 32 || std::strlen(digest) != 32 || check != CVString(digest)) return 0;
    }
    // Without a check code, the whole body received so far is passed to the store on every data
    // event.
    if (m_tmp.StorePackage(m_receive.GetData(), m_receive.GetLength()) >= 1) m_bNewData = 1;
    return 1;
  }
  // Event answers are handed over only once, on the finish event, under the mission's name.
  if (m_current.m_nType == kMissionTrafficEvents && finished) {
    int error = 0;
    m_evt.OnResult(m_current.m_strName, reinterpret_cast<const char*>(m_receive.GetData()), m_receive.GetLength(),
                   &error);
  }
  return 1;
}

// Event 1002 passes data and 1003 finishes the answer; events 1004, 1005, 1006, 1009 and 1011 are
// failures, and 1008 is a refused range.
int CZVIDDataset::OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                              _zerva_vi::tagHttpEventInfo* info) {
  if (!info || info->requestType != 17) return 1;
  if (event < 1002 || event > 1011) return 1;
  switch (event) {
    case 1002:
      Receive(data, length, info->requestId, 0, client ? client->GetResponseCode() : 0);
      break;
    case 1003: {
      const int ok = Receive(data, length, info->requestId, 1, client ? client->GetResponseCode() : 0);
      CVMutexLock lock(m_mutex);
      // The serial is checked again because a newer request may have been sent between Receive and
      // this lock.
      if (info->requestId != m_nSerial) break;
      m_bBusy = 0;
      if (m_current.m_nType == kMissionTrafficTiles) {
        // An error page, a short or an unreadable answer is a failure, as a
        // network failure is; one that brought every record it announced is
        // sound, though the rest of a longer request follows it.
        const CZVIDPackage& p = m_tmp.Package();
        const bool sound = ok && p.m_nCount >= 1 && p.m_nParsed >= p.m_nCount;
        if (sound) m_pacer.Sound();
        // Once the rest has gone out, the mission stays current and busy, and neither FailTiles
        // nor StartNext runs. Example: 20 requested with 8 announced and parsed is sound, and
        // tiles 8 to 19 follow.
        if (ok && RequestRest()) break;
        if (!sound) FailTiles();
      }
      StartNext();
      break;
    }
    case 1008: {
      // A service that refuses ranges would leave the request open for
      // ever: ask again for the whole answer at once.
      CVMutexLock lock(m_mutex);
      if (info->requestId != m_nSerial || !m_bBusy) break;
      if (client) client->CancelRequest();
      // Busy is cleared after the range mode changes, because Retry refuses while busy.
      m_pClient->SetRangeMode(0, 204800);
      m_bBusy = 0;
      Retry();
      break;
    }
    case 1009:
      if (client) client->CancelRequest();
      // fall through
    case 1004:
    case 1005:
    case 1006:
    case 1011: {
      CVMutexLock lock(m_mutex);
      if (info->requestId != m_nSerial) break;
      m_bBusy = 0;
      // An event mission gets one retry; a failed tile mission feeds the pacer and the queue moves
      // on.
      if (m_current.m_nType != kMissionTrafficTiles) {
        Retry();
        break;
      }
      FailTiles();
      StartNext();
      break;
    }
    default:
      break;
  }
  return 1;
}

// Codes 102 and 213 go to the offline package store and always return 0. Code 401 reaches both the
// temp store and the offline store and flags new data. Unknown codes return 0.
int CZVIDDataset::Command(int code, void* in, void* out) {
  switch (code) {
    case 102:
      m_vmp.Command(102, in);
      return 0;
    case 213:
      m_vmp.Command(213, in);
      return 0;
    case 214:
      return m_vmp.Command(214, in);
    case 400:
      return m_tmp.Command(400);
    case 401:
      m_tmp.Command(401);
      m_bNewData = 1;
      m_vmp.Command(401, nullptr);
      return 1;
    case 402:
      return m_evt.Command(402, in, out);
    case 404:
      return m_evt.Command(404, nullptr, nullptr);
    case 405:
      return m_tmp.Command(405);
    default:
      return 0;
  }
}

}  // namespace _zerva_framework
