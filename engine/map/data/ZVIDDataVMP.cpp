/*
 * Manages per-city offline traffic packages: it downloads each city's file with resumable HTTP
 * range requests, checks the finished file against the check text in its header, and reads
 * geometry blocks out of it by tile key. The download state (queue, current city, serial, header)
 * is used under the state mutex. The file readers and the traffic configuration records are used
 * under the list mutex, and the keys served from files under the served mutex. Control runs from
 * RequestCity to StartNext, then through OnHttpEvent to Receive or Fail, and back to StartNext.
 * Each transfer gets a new serial so that events of an older one are ignored.
 */
#include "engine/map/data/ZVIDDataVMP.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDUrlBuilder.h"
#include "engine/map/data/ZVIDPackage.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vsi/VComponent.h"

using _zerva_vi::CVFile;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

int16_t Get16s(const uint8_t* p) { return static_cast<int16_t>(TrafficGet16(p)); }

}  // namespace

// --- header -------------------------------------------------------------------

void _OfflineFileHeader_::Clear() {
  std::memset(lead, 0, sizeof(lead));
  fileNumber = generation = minLevel = blockCount = 0;
  indexCount = 0;
  left = bottom = right = top = 0;
  std::memset(spare, 0, sizeof(spare));
  std::memset(checkText, 0, sizeof(checkText));
}

// The header holds 64 lead bytes; signed 16-bit file number, generation, unsigned index count,
// minimum level and block count from 64 to 73; the bounding rectangle as four 32-bit values from
// 74; 30 spare bytes from 90; and a 32-character check text from 120, kept with a terminator.
int _OfflineFileHeader_::Init(const uint8_t* b, unsigned int length) {
  if (!b || length < kOfflineHeaderSize) return 0;
  std::memcpy(lead, b, 64);
  fileNumber = Get16s(b + 64);
  generation = Get16s(b + 66);
  indexCount = TrafficGet16(b + 68);
  minLevel = Get16s(b + 70);
  blockCount = Get16s(b + 72);
  left = static_cast<int32_t>(TrafficGet32(b + 74));
  bottom = static_cast<int32_t>(TrafficGet32(b + 78));
  right = static_cast<int32_t>(TrafficGet32(b + 82));
  top = static_cast<int32_t>(TrafficGet32(b + 86));
  std::memcpy(spare, b + 90, 30);
  std::memcpy(checkText, b + 120, 32);
  checkText[32] = 0;
  return 1;
}

// The name is the second half of the lead bytes, 32 to 63, cut at 32 characters.
CVString _OfflineFileHeader_::Name() const {
  char name[33];
  std::memcpy(name, lead + 32, 32);
  name[32] = 0;
  return CVString(name);
}

// --- helpers ------------------------------------------------------------------

int ZVIDSplitTileKey(const CVString& key, int* level, int* x, int* y) {
  // Parses key as three "_"-separated integers, each with an optional leading "-" and one to nine
  // digits, so a value fits an int. A "_" is fed after the last character to close the final part.
  // Example: "12_-3_45" gives 12, -3 and 45, while "12__3", "-_1_2" or four parts return 0 and
  // leave the outputs unset.
  int values[3] = {0, 0, 0};
  int part = 0, digits = 0;
  bool negative = false;
  long long v = 0;
  for (int i = 0; i <= key.GetLength(); ++i) {
    const char16_t c = i < key.GetLength() ? key.GetAt(i) : u'_';
    if (c == u'_') {
      if (digits == 0 || part > 2) return 0;
      values[part++] = static_cast<int>(negative ? -v : v);
      v = 0;
      digits = 0;
      negative = false;
    } else if (c == u'-' && digits == 0 && !negative) {
      negative = true;
    } else if (c >= u'0' && c <= u'9' && digits < 9) {
      v = v * 10 + (c - u'0');
      ++digits;
    } else {
      return 0;
    }
  }
  if (part != 3) return 0;
  *level = values[0];
  *x = values[1];
  *y = values[2];
  return 1;
}

// Compares the MD5 hex digest of the file body with the 32-character check text at header offset
// 120, lowercased first. Files of at least kOfflineSampledFrom bytes are hashed over three samples
// of kOfflineSampleSize: right after the header, one third into the body, and the file's last
// bytes. Example: a 3000-byte body puts the middle sample at the header size plus 1000. Smaller
// files are hashed whole, and any open, read or size failure returns 0.
int ZVIDVerifyOfflineFile(const CVString& path) {
  CVFile file;
  if (!file.Open(path, _zerva_vi::kVFileRead)) return 0;
  const unsigned int length = file.GetLength();
  if (length < kOfflineHeaderSize) return 0;
  uint8_t head[kOfflineHeaderSize];
  if (file.Read(head, kOfflineHeaderSize) != kOfflineHeaderSize) return 0;
  char wanted[33];
  for (int i = 0; i < 32; ++i) wanted[i] = static_cast<char>(std::tolower(head[120 + i]));
  wanted[32] = 0;
  _zerva_vi::CVBuffer body;
  unsigned int total = 0;
  if (length >= kOfflineSampledFrom) {
    const unsigned int at[3] = {kOfflineHeaderSize, kOfflineHeaderSize + (length - kOfflineHeaderSize) / 3,
                                length - kOfflineSampleSize};
    uint8_t* p = body.Allocate(3 * kOfflineSampleSize);
    if (!p) return 0;
    for (unsigned int a : at) {
      file.Seek(int(a), 0);
      if (file.Read(p + total, kOfflineSampleSize) != kOfflineSampleSize) return 0;
      total += kOfflineSampleSize;
    }
  } else {
    total = length - kOfflineHeaderSize;
    uint8_t* p = body.Allocate(total ? total : 1);
    if (!p || file.Read(p, total) != total) return 0;
  }
  char digest[33] = {};
  if (total == 0) {
    std::strcpy(digest, "d41d8cd98f00b204e9800998ecf8427e");
  } else {
    _zerva_vi::MD5().HexDigest(digest, body.GetData(), total);
  }
  return std::strcmp(digest, wanted) == 0 ? 1 : 0;
}

// --- file reader ----------------------------------------------------------------

int CTrafficOfflineDataFileReader::Open(const CVString& folder, int city) {
  // Drops any earlier file and table before opening the city's complete file in folder.
  m_file.Close();
  m_table.SetSize(0, 16);
  CVString name;
  name.Format(u"%d.dat_svc", city);
  m_strName = folder + name;
  if (!m_file.Open(m_strName, _zerva_vi::kVFileRead)) return 0;
  m_nFileLength = m_file.GetLength();
  uint8_t head[kOfflineHeaderSize];
  if (m_file.Read(head, kOfflineHeaderSize) != kOfflineHeaderSize || !m_header.Init(head, kOfflineHeaderSize))
    return 0;
  // At most 8 level entries fit the fixed index buffer, and a negative block count fails.
  if (m_header.indexCount > 8 || m_header.blockCount < 0) return 0;
  uint8_t index[8 * 12];
  const unsigned int indexBytes = 12u * m_header.indexCount;
  if (indexBytes && m_file.Read(index, indexBytes) != indexBytes) return 0;
  for (int i = 0; i < m_header.indexCount; ++i) {
    const uint8_t* e = index + 12 * i;
    m_index[i] = {TrafficGet16(e), TrafficGet16(e + 2), TrafficGet16(e + 4), TrafficGet16(e + 6),
                  TrafficGet32(e + 8)};
  }
  // The block table follows the index: one signed 32-bit offset per block, counted from the end of
  // the header.
  const unsigned int tableBytes = 4u * unsigned(m_header.blockCount);
  _zerva_vi::CVBuffer table;
  uint8_t* t = table.Allocate(tableBytes ? tableBytes : 1);
  if (!t || (tableBytes && m_file.Read(t, tableBytes) != tableBytes)) return 0;
  m_table.SetSize(m_header.blockCount, 16);
  for (int i = 0; i < m_header.blockCount; ++i) m_table[i] = static_cast<int32_t>(TrafficGet32(t + 4 * i));
  return 1;
}

// Returns a block allocated with CVMem::Allocate, which the caller frees with CVMem::Deallocate.
// The level picks an index entry relative to the file's minimum level, and x and y must lie within
// that entry's columns and rows.
int CTrafficOfflineDataFileReader::ReadBlock(const CVString& key, uint8_t** bytes, unsigned int* length) {
  int level, x, y;
  if (!bytes || !length || !m_file.IsOpened() || !ZVIDSplitTileKey(key, &level, &x, &y)) return 0;
  const int entry = level - m_header.minLevel;
  if (entry < 0 || entry >= m_header.indexCount) return 0;
  const tagOfflineLevelEntry& e = m_index[entry];
  const int64_t dx = int64_t(x) - e.firstX, dy = int64_t(y) - e.firstY;
  if (dx < 0 || dy < 0 || dx >= e.cols || dy >= e.rows) return 0;
  // Table positions are in bytes, so an entry's first block index is its distance from entry 0
  // divided by 4, and blocks run column by column. Example: positions 200 and 240, rows 5, dx 2
  // and dy 1 give block 10 + 10 + 1 = 21.
  const int64_t first = (int64_t(e.tablePos) - int64_t(m_index[0].tablePos)) / 4;
  const int64_t block = first + dx * e.rows + dy;
  const int count = m_table.GetSize();
  if (first < 0 || block >= count) return 0;
  const int32_t offset = m_table[int(block)];
  // An offset of zero or less means the tile has no block.
  if (offset <= 0) return 0;
  int64_t end = int64_t(m_nFileLength) - kOfflineHeaderSize;
  // The block ends where the next present block starts, or at the end of the file's body when none
  // follows.
  for (int64_t i = block + 1; i < count; ++i) {
    if (m_table[int(i)] > 0) {
      end = m_table[int(i)];
      break;
    }
  }
  // The table is outside input: a block must lie inside the file.
  const int64_t size = end - offset;
  if (size <= 0 || int64_t(kOfflineHeaderSize) + offset + size > int64_t(m_nFileLength)) return 0;
  uint8_t* out = static_cast<uint8_t*>(_zerva_vi::CVMem::Allocate(unsigned(size), __FILE__, __LINE__));
  if (!out) return 0;
  m_file.Seek(int(kOfflineHeaderSize + offset), 0);
  if (m_file.Read(out, unsigned(size)) != unsigned(size)) {
    _zerva_vi::CVMem::Deallocate(out);
    return 0;
  }
  *bytes = out;
  *length = unsigned(size);
  return 1;
}

// --- reader set ---------------------------------------------------------------

int CTrafficOfflineDataReaderSet::Init(const CVString& folder, CZVDCConfig* aggregator) {
  // Drops any open readers; ReadBlock then opens files per city as they are needed.
  CloseAll();
  m_strFolder = folder;
  m_pAggregator = aggregator;
  return 1;
}

// The map owns the readers, and they are deleted here.
void CTrafficOfflineDataReaderSet::CloseAll() {
  _zerva_vi::VPOSITION pos = m_readers.GetStartPosition();
  while (pos) {
    unsigned short city = 0;
    void* reader = nullptr;
    m_readers.GetNextAssoc(pos, city, reader);
    delete static_cast<CTrafficOfflineDataFileReader*>(reader);
  }
  m_readers.RemoveAll();
}

// Finds the city covering the tile in the traffic configuration and opens its file once, keeping
// the reader for later keys. A file that fails to open is not kept, so the next key tries it
// again. City numbers must fit the map's 16-bit key.
int CTrafficOfflineDataReaderSet::ReadBlock(const CVString& key, uint8_t** bytes, unsigned int* length) {
  int level, x, y;
  if (!m_pAggregator || !ZVIDSplitTileKey(key, &level, &x, &y)) return 0;
  const int city = m_pAggregator->m_trafficCfg.FindCityForTile(level, x, y);
  if (city < 0 || city > 0xFFFF) return 0;
  void* found = nullptr;
  CTrafficOfflineDataFileReader* reader = nullptr;
  if (m_readers.Lookup(static_cast<unsigned short>(city), found)) {
    reader = static_cast<CTrafficOfflineDataFileReader*>(found);
  } else {
    reader = new CTrafficOfflineDataFileReader();
    if (!reader->Open(m_strFolder, city)) {
      delete reader;
      return 0;
    }
    m_readers.SetAt(static_cast<unsigned short>(city), reader);
  }
  return reader->ReadBlock(key, bytes, length);
}

// --- downloads ----------------------------------------------------------------

CZVIDDataVMP::CZVIDDataVMP() {
  m_stateMutex.Create();
  m_listMutex.Create();
  m_servedMutex.Create();
  // The HTTP client is borrowed from a shared pool and returned in the destructor; Init fails when
  // none was obtained.
  m_pClient = BorrowPooledClient(&m_pPool);
}

CZVIDDataVMP::~CZVIDDataVMP() {
  ReturnPooledClient(m_pPool, m_pClient, this, true);
}

// A complete file ends in .dat_svc, a partial download in .dat_seg.
CVString CZVIDDataVMP::CityFile(int city, int complete) const {
  CVString name;
  name.Format(complete ? u"%d.dat_svc" : u"%d.dat_seg", city);
  return m_strFolder + name;
}

int CZVIDDataVMP::Init(const CVString& offlineRoot, CZVDCConfig* aggregator) {
  if (offlineRoot.IsEmpty() || !aggregator || !m_pClient) return 0;
  m_strFolder = offlineRoot;
  // offlineRoot is non-empty here, so its last character exists.
  if (m_strFolder.GetAt(m_strFolder.GetLength() - 1) != u'/') m_strFolder += CVString(u"/");
  m_strFolder += CVString(u"traffic/");
  if (!CVFile::IsDirectoryExist(m_strFolder.GetData())) CVFile::CreateDirectory(m_strFolder.GetData());
  m_pAggregator = aggregator;
  {
    CVMutexLock lock(m_listMutex);
    m_readers.Init(m_strFolder, aggregator);
  }
  // Request type 109 tags this object's transfers; OnHttpEvent ignores events of any other type.
  m_pClient->SetRequestType(109);
  m_pClient->SetTimeOut(10000);
  m_pClient->SetKeepAlive(1);
  m_pClient->SetUseGzip(0);
  // Resumption is the "Range" header of each transfer, not the client's
  // own pieces.
  m_pClient->SetRangeMode(0, 204800);
  m_pClient->AttachHttpEventObserver(this);
  return 1;
}

int CZVIDDataVMP::GetCurrentCity() {
  CVMutexLock lock(m_stateMutex);
  return m_nCurrentCity;
}

int CZVIDDataVMP::IsTransferring() {
  CVMutexLock lock(m_stateMutex);
  return m_bTransfer;
}

// Each flag becomes 1 when its file is absent after the removal attempt, including when it never
// existed.
void CZVIDDataVMP::DeleteCityFiles(int city, int* completeGone, int* partialGone) {
  const CVString svc = CityFile(city, 1), seg = CityFile(city, 0);
  CVFile::Remove(svc.GetData());
  CVFile::Remove(seg.GetData());
  if (completeGone) *completeGone = CVFile::IsFileExist(svc.GetData()) ? 0 : 1;
  if (partialGone) *partialGone = CVFile::IsFileExist(seg.GetData()) ? 0 : 1;
}

int CZVIDDataVMP::Command(int code, void* in) {
  if (!m_pAggregator) return 0;
  switch (code) {
    // 102 starts offline traffic for a city whose directory record has traffic bit 0 set. The city
    // is queued at the tail, then a request for city 0 is put at the head.
    case 102: {
      if (!in) return 0;
      const int city = *static_cast<int*>(in);
      CVMutexLock lock(m_stateMutex);
      m_bRunning = 1;
      int traffic = 0;
      {
        CVMutexLock dirLock(m_pAggregator->m_directory.GetMutex());
        const CZVDCDirectoryRecord* r = m_pAggregator->m_directory.FindById(static_cast<uint32_t>(city));
        traffic = r ? r->m_nTraffic : 0;
      }
      if ((traffic & 1) == 0) return 0;
      m_nRequestedCity = city;
      RequestCity(city);
      RequestCity(0);
      return 1;
    }
    // 213 with argument 2 resumes and re-requests the last requested city; it returns 0 in every
    // case.
    case 213: {
      if (!in || *static_cast<int*>(in) != 2) return 0;
      CVMutexLock lock(m_stateMutex);
      m_bRunning = 1;
      RequestCity(m_nRequestedCity);
      return 0;
    }
    // 214 with argument 2 pauses and cancels the running transfer; queued missions stay in the
    // queue.
    case 214: {
      if (!in || *static_cast<int*>(in) != 2) return 0;
      CVMutexLock lock(m_stateMutex);
      m_bRunning = 0;
      CancelTransfer();
      return 1;
    }
    // 401 forgets the served keys, cancels the transfer, drops the queued package missions and
    // deletes every city's files and records. The served mutex is released before the state mutex
    // is taken.
    case 401: {
      {
        CVMutexLock served(m_servedMutex);
        m_served.RemoveAll();
      }
      CVMutexLock lock(m_stateMutex);
      CancelTransfer();
      m_queue.RemoveType(kMissionTrafficPackage);
      PurgeAll();
      return 1;
    }
    default:
      return 0;
  }
}

void CZVIDDataVMP::PurgeAll() {
  // Called with the state mutex held.
  CVMutexLock lock(m_listMutex);
  // Readers are closed before their files are deleted.
  m_readers.CloseAll();
  _zerva_vi::CVArray<CZVDCTrafficRecord>& records = m_pAggregator->m_trafficCfg.GetRecords();
  for (int i = 0; i < records.GetSize(); ++i) DeleteCityFiles(int(records[i].m_nId));
  m_pAggregator->m_trafficCfg.RemoveAll();
}

void CZVIDDataVMP::CancelTransfer() {
  // Called with the state mutex held.
  if (m_bTransfer && m_pClient) m_pClient->CancelRequest();
  m_bTransfer = 0;
  ++m_nSerial;  // late data of the cancelled transfer is dropped
  // The next transfer parses its header afresh.
  m_header.Clear();
  m_bHeaderRead = 0;
}

// Returns 0 for a city whose record has state 1 (a verified download), for a URL that cannot be
// built, or when the same city is already transferring. A different non-zero city cancels the
// running transfer, while city 0 waits behind it. Any queued mission of the same name is removed
// first, so each city is queued once.
int CZVIDDataVMP::RequestCity(int city) {
  // Called with the state mutex held.
  if (city < 0) return 0;
  {
    CVMutexLock lock(m_listMutex);
    const CZVDCTrafficRecord* r = m_pAggregator->m_trafficCfg.FindById(static_cast<uint32_t>(city));
    if (r && r->m_nState == 1) return 0;
  }
  CZVDBMission m;
  m.m_nType = kMissionTrafficPackage;
  m.m_strName.Format(u"%d", city);
  CZVDUrlBuilder builder;
  if (!builder.BuildGeoVtra(m.m_strUrl, city, 12, 0)) return 0;
  if (m_bTransfer) {
    if (m_nCurrentCity == city) return 0;
    if (city != 0) CancelTransfer();
  }
  m_queue.RemoveMission(m.m_strName, kMissionTrafficPackage);
  if (city == 0) {
    m_queue.AddHead(m);
  } else {
    m_queue.AddTail(m);
  }
  StartNext();
  return 1;
}

// Does nothing while a transfer runs, without a client, or while paused. Invalid missions are
// popped and dropped until a valid one comes up or the queue is empty.
void CZVIDDataVMP::StartNext() {
  // Called with the state mutex held.
  if (m_bTransfer || !m_pClient || !m_bRunning) return;
  CZVDBMission m;
  for (;;) {
    if (!m_queue.PopNext(m)) return;
    if (m.IsValid()) break;
  }
  m_current = m;
  {
    std::string digits;
    // The mission name holds the city number as decimal text, set by RequestCity and Fail.
    for (int i = 0; i < m.m_strName.GetLength(); ++i) digits.push_back(char(m.m_strName.GetAt(i)));
    m_nCurrentCity = std::atoi(digits.c_str());
  }
  m_pClient->ClearRequestHeaders();
  m_header.Clear();
  m_bHeaderRead = 0;
  m_current.m_nSize = 0;
  // Resumes from the partial file's size: 5000 bytes on disk sends "bytes=5000-". A file larger
  // than the header already holds the header, so Receive does not gather it in memory.
  m_current.ReadSegmentSize(m_strFolder);
  m_bHeaderOnDisk = m_current.m_nSize > kOfflineHeaderSize ? 1 : 0;
  CVString range;
  range.Format(u"bytes=%d-", int(m_current.m_nSize));
  m_pClient->SetRequestHeader(CVString(u"Range"), range);
  CVString check;
  {
    CVMutexLock lock(m_listMutex);
    check = m_pAggregator->m_trafficCfg.GetCheckCode(static_cast<uint32_t>(m_nCurrentCity));
  }
  // The stored check code is sent only when it has exactly 32 characters.
  if (check.GetLength() == 32) m_pClient->SetRequestHeader(CVString(u"CheckCode"), check);
  m_receive.Reserve(1024);
  m_receive.SetLength(0);
  // The new serial makes events of any earlier transfer fail the serial checks in Receive and
  // OnHttpEvent.
  ++m_nSerial;
  m_bTransfer = 1;
  // If the GET cannot be issued, the transfer flag is cleared and the mission is not requeued.
  if (!m_pClient->RequestGet(m_current.m_strUrl, m_nSerial, 1, 1)) m_bTransfer = 0;
}

// Serves a geometry block from the city files and remembers the key, so that KeyRefreshed can tell
// a file answered it.
int CZVIDDataVMP::ReadStaticRecord(const CVString& key, uint8_t** bytes, unsigned int* length) {
  int found = 0;
  {
    CVMutexLock lock(m_listMutex);
    found = m_readers.ReadBlock(key, bytes, length);
  }
  if (found) {
    CVMutexLock lock(m_servedMutex);
    m_served.SetAt(key.GetData(), key);
  }
  return found;
}

// Acts only for a key that a file served and for which the service has now sent a static part; it
// then purges all files and records. The served set is cleared first, and nothing is purged while
// a transfer runs.
void CZVIDDataVMP::KeyRefreshed(const CVString& key) {
  CVMutexLock served(m_servedMutex);
  CVString value;
  if (!m_served.Lookup(key.GetData(), value)) return;
  m_served.RemoveAll();
  CVMutexLock lock(m_stateMutex);
  if (m_bTransfer || !m_pAggregator) return;
  PurgeAll();
  // A file the service keeps outdated would otherwise be fetched and thrown
  // away again for ever.
  if (m_bRefetched) return;
  // Once m_bRefetched is set, later purges do not request the city again.
  m_bRefetched = 1;
  RequestCity(m_nRequestedCity);
}

// verification 1 removes the complete file after a failed check, and 0 removes the partial one;
// either way the city's record is dropped. Failure counts 0 and 1 queue a retry at the tail, and
// the third failure resets the count and gives up. The caller starts the next mission.
void CZVIDDataVMP::Fail(int verification) {
  // Called with the state mutex held.
  m_bTransfer = 0;
  m_header.Clear();
  m_bHeaderRead = 0;
  const int city = m_nCurrentCity;
  if (city < 0) return;
  const CVString path = CityFile(city, verification ? 1 : 0);
  CVFile::Remove(path.GetData());
  {
    CVMutexLock lock(m_listMutex);
    m_pAggregator->m_trafficCfg.Remove(static_cast<uint32_t>(city));
  }
  if (m_nFailures >= 2) {
    m_nFailures = 0;
    return;
  }
  ++m_nFailures;
  CZVDBMission m;
  m.m_nType = kMissionTrafficPackage;
  m.m_strName.Format(u"%d", city);
  CZVDUrlBuilder builder;
  if (!builder.BuildGeoVtra(m.m_strUrl, city, 12, 0)) return;
  // StartNext reads the real partial size again, so the mission starts at 0.
  m.m_nSize = 0;
  m_queue.AddTail(m);
}

// Handles 1002 data and 1003 completion of the current transfer. Events with an older serial,
// after a cancel, or with a 404 response are dropped, though a 1003 of the current serial still
// ends the transfer.
void CZVIDDataVMP::Receive(int event, const void* data, unsigned int length, unsigned int requestId) {
  // Called with the state mutex held.
  if (requestId != m_nSerial || !m_bTransfer || m_pClient->GetResponseCode() == 404) {
    if (event == 1003 && requestId == m_nSerial) m_bTransfer = 0;
    return;
  }
  const int city = m_nCurrentCity;
  {
    CVMutexLock lock(m_listMutex);
    _zerva_vi::CVArray<CZVDCTrafficRecord>& records = m_pAggregator->m_trafficCfg.GetRecords();
    // With six or more records, the files of the last record are deleted on each event, readers
    // closed first, and the record is removed once both files are gone.
    if (records.GetSize() >= 6) {
      const int last = int(records[records.GetSize() - 1].m_nId);
      int a = 0, b = 0;
      m_readers.CloseAll();
      DeleteCityFiles(last, &a, &b);
      if (a && b) m_pAggregator->m_trafficCfg.Remove(static_cast<uint32_t>(last));
    }
  }
  // The header is gathered in m_receive until it parses; AppendSegment still writes every data
  // event to disk.
  if (!m_bHeaderOnDisk && !m_bHeaderRead && data && length) {
    // Only the header is kept in memory; the file grows on disk.
    unsigned char* at = m_receive.GetAppendBuffer(length, 1024);
    if (at) {
      std::memcpy(at, data, length);
      m_receive.SetLength(m_receive.GetLength() + length);
    }
    if (m_receive.GetLength() >= kOfflineHeaderSize && m_header.Init(m_receive.GetData(), m_receive.GetLength())) {
      m_bHeaderRead = 1;
      CVString check;
      m_pClient->GetCheckCode(check);
      CVMutexLock lock(m_listMutex);
      _zerva_vi::CVArray<CZVDCTrafficRecord>& records = m_pAggregator->m_trafficCfg.GetRecords();
      // Records whose generation is older than the new header's are deleted together with their
      // files.
      for (int i = records.GetSize() - 1; i >= 0; --i) {
        if (records[i].m_nGeneration >= m_header.generation) continue;
        m_readers.CloseAll();
        DeleteCityFiles(int(records[i].m_nId));
        m_pAggregator->m_trafficCfg.Remove(records[i].m_nId);
      }
      // A new record starts with state 0 and this response's check code, which StartNext sends
      // with the next resumed request.
      if (!m_pAggregator->m_trafficCfg.FindById(static_cast<uint32_t>(city))) {
        CZVDCTrafficRecord r;
        r.m_nId = static_cast<uint32_t>(city);
        r.m_strName = m_header.Name();
        r.m_rcBound.left = m_header.left;
        r.m_rcBound.bottom = m_header.bottom;
        r.m_rcBound.right = m_header.right;
        r.m_rcBound.top = m_header.top;
        r.m_nState = 0;
        r.m_nFileVersion = m_header.fileNumber;
        r.m_nGeneration = m_header.generation;
        r.m_strCheckCode = check;
        m_pAggregator->m_trafficCfg.AddRecord(r);
      }
    }
  }
  // The last flag is set only on 1003; a failed append cancels the transfer.
  if (!m_current.AppendSegment(m_strFolder, data, length, event == 1003 ? 1 : 0)) {
    CancelTransfer();
    return;
  }
  if (event != 1003) return;
  m_bTransfer = 0;
  m_header.Clear();
  m_bHeaderRead = 0;
  // A file that fails the check goes through Fail(1), which deletes the complete file and may
  // queue a retry.
  if (!ZVIDVerifyOfflineFile(CityFile(city, 1))) {
    m_bTransfer = 1;  // Fail clears it
    Fail(1);
    return;
  }
  {
    CVMutexLock lock(m_listMutex);
    // State 1 makes RequestCity skip this city from now on, and its check code is cleared.
    m_pAggregator->m_trafficCfg.SetState(1, static_cast<uint32_t>(city), 0);
    m_pAggregator->m_trafficCfg.SetCheckCode(CVString(), static_cast<uint32_t>(city), 1);
    // A reader opened before the file was complete found nothing.
    m_readers.CloseAll();
  }
  // Puts the request for city 0 at the head of the queue.
  RequestCity(0);
}

int CZVIDDataVMP::OnHttpEvent(CVHttpClient*, int event, void* data, unsigned int length,
                              _zerva_vi::tagHttpEventInfo* info) {
  // Events without info or of another request type are ignored; 1 is returned in every case.
  if (!m_pAggregator || !info || info->requestType != 109) return 1;
  CVMutexLock lock(m_stateMutex);
  switch (event) {
    case 1002:
      Receive(event, data, length, info->requestId);
      break;
    case 1003:
      Receive(event, data, length, info->requestId);
      StartNext();
      break;
    case 1004:
    case 1006:
    case 1009:
    case 1008:
    case 1011:
      // These events end only the current transfer: Fail(0) removes the partial file and may
      // requeue the city before the next mission starts.
      if (info->requestId != m_nSerial || !m_bTransfer) break;
      Fail(0);
      StartNext();
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace _zerva_framework
