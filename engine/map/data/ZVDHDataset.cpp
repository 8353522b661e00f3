/*
 * Handles heat-map tiles: the grid table for the kind, a package header that adds a version and a
 * lifetime, the temp store that fetches tiles over HTTP and keeps them as records, and the dataset
 * that reads through a cache. Request builds one URL for the missing tiles. The HTTP events come
 * back through OnHttpEvent into Receive, which either loads the city list (state kStateCities) or
 * hands tile bytes to Store. Each stored record is a 16-byte header (version, expiry, marker,
 * no-image flag) followed by the image, and ReadTile decodes it back into an entity. The buffer
 * mutex guards the request state and the storage mutex guards the store and the held version;
 * where both are taken, the buffer mutex comes first.
 */
#include "engine/map/data/ZVDHDataset.h"

#include <cstring>
#include <string>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VMsg.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

// Receive state while tile answers are expected.
constexpr uint32_t kStateTiles = 26;
// Receive state while a city list is awaited; tile requests made then are parked.
constexpr uint32_t kStateCities = 27;
// Data type given to a tile whose record carries the no-image flag.
constexpr uint32_t kTypeNoImage = 0xFFFFFFFFu;

struct HeatRows {
  tagGridRow rows[kHeatmapLevelRows];
  HeatRows() {
    // Row 0 spans levels 17 to 20 with 512-unit tiles; row i holds level 17 - i alone with tiles
    // of 512 << i, so row 3 is level 14 with 4096-unit tiles.
    rows[0] = {17, 20, 17, 512, 512};
    for (int i = 1; i < kHeatmapLevelRows; ++i) rows[i] = {17 - i, 17 - i, 17 - i, 512 << i, 512 << i};
  }
};
const HeatRows kRows;

// Little-endian, whatever the host's byte order.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

const tagGridRow& HeatmapLevelRow(int row) {
  // Out-of-range rows are clamped to the first or the last.
  return kRows.rows[row < 0 ? 0 : (row >= kHeatmapLevelRows ? kHeatmapLevelRows - 1 : row)];
}

int EnumerateHeatmapTiles(int level, const CVRect* rect, CVArray<CZVDBID>& ids, int rowShift) {
  return ZVDEnumerateGrid(kRows.rows, kHeatmapLevelRows, kZVDataHeatmap, kSatelliteMaxTiles, level, rect, ids,
                          static_cast<int16_t>(rowShift));
}

int CompareHeatmapTileDistance(const CZVDBID* a, const CZVDBID* b, const _zerva_vi::_VPoint* p) {
  return ZVDCompareTileDistance(a, b, p);
}

unsigned int CZVDHPackage::Parse(const uint8_t* data, unsigned int length) {
  // Shorter input is not parsed and its length is returned as is; version and lifetime sit at
  // bytes 4 and 8, and the base parser then reads the same data from its start.
  if (!data || length < 16) return length;
  m_nVersion = Get32(data + 4);
  m_nLifetime = Get32(data + 8);
  return CZVDDPackage::Parse(data, length);
}

// --- temp store -------------------------------------------------------------------

CZVDHDataTMP::CZVDHDataTMP() : CZVDGridTempStore(kStateTiles, kReaskTimerHeatmap, kDataEventHeatMap) {}

// Detached here, while the client's events still reach this class.
CZVDHDataTMP::~CZVDHDataTMP() { DropClient(true); }

int CZVDHDataTMP::Init(const CVString& tempRoot, const CVString& pastRoot, CZVDCConfig* aggregator, CVBuffer* buffer,
                       CZVDHCache* cache, int memCount, int fileCount, int sizeLimit) {
  // The client comes from OpenGrid and is set up afterwards; request type 16 is what OnHttpEvent
  // filters on.
  if (!OpenGrid(tempRoot, pastRoot, aggregator, buffer, cache, u"HMTempdat", memCount, fileCount, sizeLimit)) return 0;
  m_pClient->SetRangeMode(m_nRangeMode, 204800);
  m_pClient->SetKeepAlive(1);
  m_pClient->AttachHttpEventObserver(this);
  m_pClient->SetRequestType(16);
  m_pClient->SetTimeOut(10000);
  m_pClient->SetUseGzip(0);
  ResetRequests();
  return 1;
}

uint32_t CZVDHDataTMP::GetHeldVersion() {
  CVMutexLock lock(m_storageMutex);
  return m_nHeldVersion;
}

uint32_t CZVDHDataTMP::GetType() {
  CVMutexLock lock(m_bufferMutex);
  return m_nType;
}

CVString CZVDHDataTMP::GetUserText() {
  CVMutexLock lock(m_bufferMutex);
  return m_strUser;
}

void CZVDHDataTMP::SetConfigRequestTime(uint32_t t) {
  CVMutexLock lock(m_bufferMutex);
  m_nConfigTime = t;
  m_nState = kStateCities;
}

int CZVDHDataTMP::Command(int code, void* in, void* out) {
  switch (code) {
    case 800:
      return StoreSize();
    case 801:
      ClearTiles({u"HMTempidx.tmp", u"HMTempdat.tmp"});
      return 1;
    case 802:
      return CommitStore();
    case 803: {
      if (!in) return 0;
      const uint32_t type = *static_cast<uint32_t*>(in);
      CVMutexLock lock(m_bufferMutex);
      // A new type makes the stored tiles stale: the data thread is told to empty its cache, and
      // the held version is reset so that the next stored answer with a non-zero version clears
      // the store.
      if (type != m_nType) {
        m_bCacheClear = 1;
        m_nType = type;
        CVMutexLock store(m_storageMutex);
        m_nHeldVersion = 0;
      }
      // out carries a pointer to the user text; it is read, not written.
      if (out && *static_cast<CVString**>(out)) m_strUser = **static_cast<CVString**>(out);
      return 0;
    }
    default:
      return 0;
  }
}

int CZVDHDataTMP::Build(CZVDBID* const* ids, int count, int skipReady, CVArray<CZVDBID>& out, CVString& url) {
  // Called with the buffer mutex held.
  CVString keys;
  int level = 0;
  // CollectTiles also reports the level used in the URL; on failure nothing is sent.
  if (!CollectTiles(ids, count, skipReady, out, keys, level)) return 0;
  // The user's text is one query value: encoded, it cannot add parameters.
  keys += CVString(u"&uid=");
  keys += _zerva_vi::CVCMMap::UrlEncode(m_strUser);
  CZVDUrlBuilder builder;
  return builder.BuildHeatmap(url, level, keys, int(m_nType.load()));
}

int CZVDHDataTMP::SendTiles(const CVArray<CZVDBID>& ids, const CVString& url) {
  // Called with the buffer mutex held.
  StartTiles(ids);
  // The range mode is set again before each request, since a 1008 event may have set it to 0.
  m_pClient->SetRangeMode(m_nRangeMode, 204800);
  return m_pClient->RequestGet(url, m_nSerial, 1, 1);
}

int CZVDHDataTMP::Request(CZVDBID** ids, int count) {
  if (!ids || count < 1 || !m_pClient || !m_pAggregator) return 0;
  CVMutexLock lock(m_bufferMutex);
  // Checks and URL building run under the buffer mutex, which every request path holds.
  if (!WorthAsking(ids, count)) return 0;
  CVArray<CZVDBID> list;
  CVString url;
  if (!Build(ids, count, 1, list, url)) return 0;
  // While a city-list request sent under ten seconds ago is pending, the tiles are parked in the
  // package instead of sent.
  if (m_nState == kStateCities && _zerva_vi::GetUnixTime() - m_nConfigTime < 10) {
    // Waits in the package until the city list has arrived.
    m_package.Reset();
    m_package.m_arrIDs.Copy(list);
    m_package.m_nExpected = list.GetSize();
    return 0;
  }
  if (!SendTiles(list, url)) {
    // A refused send clears the package, so no half-started list is left in it.
    m_package.Reset();
    return 0;
  }
  m_pacer.Sent();
  return 1;
}

int CZVDHDataTMP::RequestRest() {
  // Called with the buffer mutex held.
  CVArray<CZVDBID> copy;
  CVArray<CZVDBID*> rest;
  TakeRest(copy, rest);
  CVArray<CZVDBID> list;
  CVString url;
  // Built with skipReady 0, unlike in Request.
  if (rest.GetSize() == 0 || !Build(rest.GetData(), rest.GetSize(), 0, list, url)) return 0;
  if (!SendTiles(list, url)) return 0;
  m_pacer.Sent();
  return 1;
}

int CZVDHDataTMP::OnHttpEvent(CVHttpClient*, int event, void* data, unsigned int length,
                              _zerva_vi::tagHttpEventInfo* info) {
  // Events of other request types answer 0; this kind's events answer 1 even when nothing is done
  // with them.
  if (!info || info->requestType != 16) return 0;
  if (!m_pAggregator) return 1;
  switch (event) {
    case 1004:
    case 1005:
    case 1006:
    case 1011:
      OnFailure(info->requestId);
      return 1;
    case 1002:
    case 1003:
      Receive(event, data, length, info->requestId);
      return 1;
    case 1008: {
      CVMutexLock lock(m_bufferMutex);
      // Only the current request counts; its rest is requested again with the range mode set to 0.
      if (info->requestId != m_nSerial) return 1;
      m_nRangeMode = 0;
      RequestRest();
      return 1;
    }
    default:
      return 1;
  }
}

void CZVDHDataTMP::Receive(int event, const void* data, unsigned int length, unsigned int serial) {
  CVMutexLock lock(m_bufferMutex);
  // Pieces of superseded requests are dropped by serial.
  if (serial != m_nSerial) return;
  const int status = m_pClient->GetResponseCode();
  // Dropped whole: its pieces arrive before the finish event.
  if (status == 208) return;
  // An error page is no answer: nothing of it is parsed or stored.
  const bool refused = Refused(status);
  // A refused tile answer fails the tiles once, on the final event; a refused city list still
  // moves on to the tiles below.
  if (refused && m_nState == kStateTiles) {
    if (event == 1003) FailTiles();
    return;
  }
  if (!refused && !AppendReceived(data, length)) {
    if (m_nState == kStateTiles) FailTiles();
    return;
  }
  // The city list is loaded only on the final event, then the parked tiles are asked for.
  if (m_nState == kStateCities) {
    if (event != 1003) return;
    if (!refused && m_receive.GetLength() > 0)
      m_pAggregator->m_heatmap.Load(CVString(), m_receive.GetData(), m_receive.GetLength());
    m_nState = kStateTiles;
    // The client takes the next request only after this event.
    RequestRest();
    return;
  }
  // Each piece passes the whole receive buffer, and only blocks from m_nProcessed up to m_nReady
  // are written.
  if (m_nState == kStateTiles) Store(m_receive.GetData(), m_receive.GetLength());
  if (event == 1003) JudgeFinished(status);
  if (event == 1003 && m_bRestPending) {
    m_bRestPending = 0;
    RequestRest();
  }
}

void CZVDHDataTMP::Store(const uint8_t* bytes, unsigned int length) {
  // Called with the buffer mutex held.
  m_package.Parse(bytes, length);
  if (!m_package.HasNewBlocks()) return;
  const uint32_t now = _zerva_vi::GetUnixTime();
  int last = 0;
  for (int i = m_package.m_nProcessed; i < m_package.m_nReady && i < m_package.m_arrIDs.GetSize(); ++i) {
    const int32_t size = m_package.m_nBlockSize[i];
    // A negative block size is skipped, leaving any earlier record of that tile in place.
    if (size < 0) continue;
    CZVDBID& id = m_package.m_arrIDs[i];
    id.m_nVersion = m_package.m_nVersion;
    // Expiry is now plus the package lifetime: now 1000 with lifetime 600 gives 1600.
    id.m_nNum2 = now + m_package.m_nLifetime;
    CVString key;
    id.GetHeatmapKey(key, int(m_nType.load()));
    const uint8_t* image = bytes + (size > 0 ? m_package.m_nBlockAt[i] : 0);
    uint32_t imageLength = uint32_t(size);
    std::vector<unsigned char> def;
    // An empty block takes the aggregator's pending default image, or else the 5-byte zerva marker
    // that ReadTile treats as no image.
    if (size == 0) {
      def = m_pAggregator->m_heatmap.Pending().Copy();
      if (!def.empty()) {
        image = def.data();
        imageLength = uint32_t(def.size());
      } else {
        image = reinterpret_cast<const uint8_t*>("zerva");
        imageLength = 5;
      }
    }
    // Four little-endian words, then the image: a 300-byte image makes a 316-byte record.
    uint8_t* rec = m_block.Allocate(16 + imageLength);
    if (!rec) continue;
    Put32(rec, m_package.m_nVersion);
    Put32(rec + 4, id.m_nNum2);
    Put32(rec + 8, kHeatRecordMarker);
    Put32(rec + 12, size == 0 ? 1 : 0);
    std::memcpy(rec + 16, image, imageLength);
    CVMutexLock store(m_storageMutex);
    // A package of another version replaces the whole store, and the data thread gets the heat-map
    // event with 1; stored tiles post it with 0 at the end.
    if (m_nHeldVersion != m_package.m_nVersion) {
      m_pStore->RemoveAll();
      // The data thread may hold cached tiles: it empties the cache itself.
      m_bCacheClear = 1;
      m_nHeldVersion = m_package.m_nVersion;
      _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, kDataEventHeatMap, 1, nullptr);
    }
    // An existing key is removed first, so SetData writes a fresh record.
    if (m_pStore->IsExist(key)) m_pStore->Remove(key);
    last = m_pStore->SetData(key, rec, int(16 + imageLength));
  }
  // With every block ready, fewer tiles than were asked means the rest is requested after the
  // final event.
  if (m_package.m_nReady == m_package.m_nCount) {
    if (m_package.m_nExpected > m_package.m_nCount) {
      // Sent with the finish event: the client takes no new request while
      // it still delivers this answer.
      m_bRestPending = 1;
    } else {
      // Whole: the package is let go here, so it is judged sound here.
      m_package.Reset();
      m_pacer.Sound();
    }
  }
  // One message per batch, sent only when the last write succeeded.
  if (last) _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, kDataEventHeatMap, 0, nullptr);
}

int CZVDHDataTMP::IsExist(const CZVDBID* id) {
  if (!id) return 0;
  CVString key;
  id->GetHeatmapKey(key, int(m_nType.load()));
  return HasRecord(key);
}

CZVDBEntiy* CZVDHDataTMP::ReadTile(CZVDBID* id, int* found, int* expired, int wantData) {
  if (!id || !m_pStore) return nullptr;
  CVString key;
  id->GetHeatmapKey(key, int(m_nType.load()));
  CVStoreBytes rec;
  uint32_t version, expiry, flag;
  {
    CVMutexLock lock(m_storageMutex);
    if (!m_pStore->GetData(key, rec.data, rec.length) || !rec.data) return nullptr;
    // Records shorter than the header plus one byte, or without the marker, read as absent.
    if (rec.length < 17 || Get32(rec.data + 8) != kHeatRecordMarker) return nullptr;
    version = Get32(rec.data);
    expiry = Get32(rec.data + 4);
    flag = Get32(rec.data + 12);
    // An expired record is still returned; the caller decides from *expired.
    if (expiry < _zerva_vi::GetUnixTime() && expired) *expired = 1;
    // The first record read sets the held version when none is known yet, so a package of another
    // version later clears the store.
    if (m_nHeldVersion == 0) m_nHeldVersion = version;
  }
  id->m_nVersion = version;
  id->m_nNum2 = expiry;
  // The flag from an empty block turns the type into kTypeNoImage.
  id->m_nDataType = flag ? kTypeNoImage : kZVDataHeatmap;
  if (found) *found = 1;
  // Without wantData only the id and the flags are filled, and no entity is made.
  if (!wantData) return nullptr;
  unsigned char* pixels = nullptr;
  unsigned int width = 0, height = 0, bpp = 0, bytes = 0;
  // A record holding the marker gives an entity without layers.
  const bool noImage = rec.length >= 21 && std::memcmp(rec.data + 16, "zerva", 5) == 0;
  if (!noImage) {
    bytes = unsigned(rec.length - 16);
    pixels = _zerva_vi::DecodePngToPixels(rec.data + 16, &bytes, &width, &height, &bpp);
    // An undecodable record is deleted, so IsExist stops reporting it.
    if (!pixels) {
      CVMutexLock lock(m_storageMutex);
      m_pStore->Remove(key);
      return nullptr;
    }
  }
  CZVDBEntiy* e = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  if (!e) {
    if (pixels) _zerva_vi::CVMem::Deallocate(pixels);
    return nullptr;
  }
  e->SetID(*id);
  if (pixels) {
    CZVDBGeoLayer layer;
    layer.SetKind(kGeoImage);
    e->AddLayerCopy(&layer);
    CZVDBGeoImage empty;
    // One image layer with one image object, into which the decoded pixels are then set.
    e->GetLayers()[0]->AddObjectCopy(kGeoImage, 0, &empty);
    auto* image = static_cast<CZVDBGeoImage*>(e->GetLayers()[0]->GetSets()[0]->GetData()[0]);
    image->SetImage(pixels, bytes, width, height, bpp);
  }
  return e;
}

int CZVDHDataTMP::OnNotice(const CVString& text, int* handled) {
  _zerva_vi::CVBundle bundle;
  if (!bundle.LoadFromJsonString(text)) return 0;
  const CVString* type = bundle.GetString(CVString(u"type"));
  if (!type || *type != CVString(u"heatmap")) return 0;
  {
    CVMutexLock lock(m_bufferMutex);
    // Once this engine has asked for a city list itself, notices are passed over without being
    // marked handled, though they still answer 1.
    if (m_nConfigTime != 0) return 1;
  }
  if (handled) *handled = 1;
  const _zerva_vi::CVBundle* content = bundle.GetBundle(CVString(u"content"));
  if (!content || !m_pAggregator) return 1;
  // Only a version newer than the aggregator's is taken.
  if (content->GetInt(CVString(u"ver")) <= m_pAggregator->m_heatmap.GetVersion()) return 1;
  const CVString* dataText = content->GetString(CVString(u"data"));
  const CVString* urlText = content->GetString(CVString(u"url"));
  const CVString data = dataText ? *dataText : CVString(), url = urlText ? *urlText : CVString();
  if (!data.IsEmpty()) {
    const int need = _zerva_vi::CVCMMap::UnicodeToUtf8(data, nullptr, 0);
    std::string utf8(size_t(need > 0 ? need : 1), '\0');
    // The second call writes at most need bytes; the last of the n bytes written is left out of
    // the load.
    const int n = _zerva_vi::CVCMMap::UnicodeToUtf8(data, &utf8[0], need);
    if (n > 1) m_pAggregator->m_heatmap.Load(CVString(), utf8.data(), unsigned(n - 1));
    return 1;
  }
  // Only the map service's own hosts: a notice must not send the engine
  // anywhere else.
  if (url.IsEmpty() || !m_pClient || !CZVDUrlBuilder::IsMapServiceUrl(url)) return 1;
  CVMutexLock lock(m_bufferMutex);
  // A new serial makes Receive drop whatever still arrives for an earlier request.
  ++m_nSerial;
  m_nState = kStateCities;
  RestartReceive();
  m_pClient->SetRangeMode(0, 204800);
  if (!m_pClient->RequestGet(url, m_nSerial, 1, 1)) return 0;
  // Recorded only when the request went out; from then on Request parks tiles for ten seconds and
  // notices are passed over.
  m_nConfigTime = _zerva_vi::GetUnixTime();
  return 1;
}

// --- data set -----------------------------------------------------------------------

int CZVDHDataset::Command(int code, void* in, void* out) {
  // Only the heat-map codes reach the temp store; other codes answer 0.
  return (code >= 800 && code <= 803) ? m_tmp.Command(code, in, out) : 0;
}

CZVDBEntiy* CZVDHDataset::GetEntiy(CZVDBID* id, int* found, int* expired, int wantData) {
  if (!id) return nullptr;
  SyncCache();
  if (CZVDBEntiy* hit = m_cache.Find(*id)) {
    if (found) *found = 1;
    // A cached tile is judged expired by its own m_nNum2, without touching the store.
    if (expired && hit->GetID().m_nNum2 < _zerva_vi::GetUnixTime()) *expired = 1;
    return hit;
  }
  // On a miss the store is read, and Keep gets null when wantData is 0 or nothing was found.
  return Keep(*id, m_tmp.ReadTile(id, found, expired, wantData));
}

}  // namespace _zerva_framework
