/*
 * Downloads offline city packages and the map configuration files over one pooled HTTP client, and
 * reads tiles out of downloaded packages. Work is queued as missions in m_queue. RunNext takes the
 * next one only when no mission is current, gives it a new serial as its request id and sends a
 * ranged GET. HTTP events come back through OnHttpEvent to HandleAnswer, which drops any answer
 * whose id is not the current serial, then hands it to OnVersion, OnConfigFile or OnPackagePiece
 * by mission type; an answer that ends the mission calls RunNext again. The numbered commands edit
 * the userdat records under their own lock and reorder the queue. ScanFolder checks ".dat_svc"
 * files by their header digest and moves sound ones into the package folder. m_missionMutex guards
 * the current mission, serial and receive buffer, and is taken before the userdat lock wherever
 * both are held. m_frameMutex guards the open package frame.
 */
#include "engine/map/data/ZVMDDataVMP.h"

#include <cstring>

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVDCFileUtil.h"
#include "engine/vi/com/http/VHttpClientPool.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vsi/VFile.h"
#include "engine/vi/vsi/VMsg.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVFile;
using _zerva_vi::CVHttpClient;
using _zerva_vi::CVMutexLock;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace _zerva_framework {

namespace {

// Set on the client in Init; OnHttpEvent ignores every event whose request type differs, so other
// users of a pooled client do not reach this class.
constexpr int kRequestType = 13;
// A city-package answer whose total length is from 1 to this many bytes is treated as a server
// error in HandleAnswer; only totals above it are recorded as the package size.
constexpr unsigned int kSmallAnswer = 4096;
// Counts bytes after the 32-byte head, not the whole file length.
constexpr unsigned int kWholeDigest = 1048576;
constexpr unsigned int kSample = 204800;

// Little-endian read of four bytes with no bounds check; the caller guarantees the bytes exist.
// Example: bytes E8 03 00 00 give 0x3E8 = 1000.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Version slot for a configuration mission; -1 for types without one. OnConfigFile only reaches
// SetHeld after Update or Verify succeeded, which its switch allows only for types that have a
// slot.
int VersionIndexOf(uint32_t type) {
  switch (type) {
    case kMissionDirectory: return kVerDirectory;
    case kMissionHotcity: return kVerHotcity;
    case kMissionMapStyle: return kVerMapStyle;
    case kMissionTrafficStyle: return kVerTrafficStyle;
    case kMissionSatelliteStyle: return kVerSatelliteStyle;
    case kMissionResPack: return kVerResource;
    default: return -1;
  }
}

// The types counted in m_nPendingStyles by OnVersion and counted down in OnConfigFile.
bool IsStyleType(uint32_t type) {
  return type == kMissionMapStyle || type == kMissionTrafficStyle || type == kMissionSatelliteStyle ||
         type == kMissionResPack;
}

// The checksum of a package file: all bytes after the first 32 up to 1 MB,
// else three 204800-byte samples hashed as one run.
int PackageDigest(CVFile& file, unsigned int length, char out[33]) {
  // A file of 32 bytes or less has nothing after the head to hash.
  if (length <= 32) return 0;
  std::vector<unsigned char> run;
  // length exceeds 32 here, so the subtraction cannot wrap. Example: a 500000-byte file hashes its
  // 499968 bytes after the head.
  if (length - 32 <= kWholeDigest) {
    run.resize(length - 32);
    if (!ZVDCReadAt(file, 32, run.data(), length - 32)) return 0;
  } else {
    run.resize(size_t(kSample) * 3);
    // Example: length 3000000 reads from 32, 1500000 and 2795200. As length exceeds 1048608 here,
    // the three samples never overlap.
    const unsigned int from[3] = {32, length / 2, length - kSample};
    for (int i = 0; i < 3; ++i)
      if (!ZVDCReadAt(file, from[i], run.data() + size_t(i) * kSample, kSample)) return 0;
  }
  // A 32-character hex digest plus terminator; CheckPackage compares it with the first 32 header
  // bytes.
  _zerva_vi::MD5().HexDigest(out, run.data(), static_cast<unsigned int>(run.size()));
  return 1;
}

// Local progress fields come from m_local; only serverSize comes from m_server, so a caller can
// compare the two sizes.
void FillDownload(tagMapDownloadRecord& d, const CZVDCUserdatRecord& r) {
  const CZVDCUserdatElement& e = r.m_local;
  d.id = static_cast<int32_t>(e.m_nId);
  d.name = e.m_strName;
  d.pinyin = e.m_strP;
  d.headChar = e.m_strH;
  d.level = e.m_nLevel;
  d.x = static_cast<int32_t>(e.m_nX);
  d.y = static_cast<int32_t>(e.m_nY);
  d.version = e.m_nVersion;
  d.size = e.m_nSize;
  d.ratio = e.m_nRatio;
  d.update = e.m_nUpdate;
  d.status = e.m_nStatus;
  d.serverSize = r.m_server.m_nSize;
}

// Children are left empty here; CmdCities' add lambda fills them for class-1 records.
void FillCity(tagMapCityRecord& c, const CZVDCDirectoryRecord& r) {
  c.id = static_cast<int32_t>(r.m_nId);
  c.name = r.m_strName;
  c.pinyin = r.m_strP;
  c.size = r.m_nSize;
  c.cityType = r.m_nClass;
  c.childCount = 0;
  c.children = nullptr;
}

}  // namespace

// The pooled client may be null; Init then refuses to start.
CZVMDDataVMP::CZVMDDataVMP() {
  m_frameMutex.Create(u"CZVMDDataVMP.frame");
  m_missionMutex.Create(u"CZVMDDataVMP.mission");
  m_scanMutex.Create(u"CZVMDDataVMP.scan");
  m_frame.m_bEnabled = 1;
  m_pClient = BorrowPooledClient(&m_pPool);
}

CZVMDDataVMP::~CZVMDDataVMP() {
  // The client goes back to the pool before the frame is reset and the CmdCities allocations are
  // freed.
  ReturnPooledClient(m_pPool, m_pClient, this, true);
  CVMutexLock lock(m_frameMutex);
  m_frame.Reset();
  for (int i = 0; i < m_childLists.GetSize(); ++i) delete[] m_childLists[i];
  for (int i = 0; i < m_childRecords.GetSize(); ++i) delete m_childRecords[i];
}

// Clears the folder, config, buffer, queue and frame, and sets m_nValue216 back to 1. With
// m_pConfig null, RunNext, HandleAnswer and Command all return early, so a failed Init leaves the
// object inert.
void CZVMDDataVMP::Reset() {
  m_strFolder.Empty();
  m_pConfig = nullptr;
  m_pBuffer = nullptr;
  m_queue.RemoveAll();
  {
    CVMutexLock lock(m_frameMutex);
    m_frame.Reset();
  }
  m_nValue216 = 1;
}

int CZVMDDataVMP::Init(const CVString& packageFolder, const CVString& importFolder, CZVDCConfig* aggregator,
                       CVBuffer* buffer, int indexBudget) {
  // Both folders, the aggregator, the buffer and a client are required.
  if (packageFolder.IsEmpty() || importFolder.IsEmpty() || !aggregator || !buffer || !m_pClient) return 0;
  Reset();
  m_strFolder = packageFolder;
  m_strImport = importFolder;
  m_pConfig = aggregator;
  m_pBuffer = buffer;
  if (!CVFile::IsDirectoryExist(m_strFolder)) CVFile::CreateDirectory(m_strFolder);
  // Keep-alive, this observer, the request-type tag from kRequestType, a 10000 timeout and 10
  // retries apply to every request sent afterwards.
  m_pClient->SetKeepAlive(1);
  m_pClient->AttachHttpEventObserver(this);
  m_pClient->SetRequestType(kRequestType);
  m_pClient->SetTimeOut(10000);
  m_pClient->SetMaxRetryCount(10);
  m_pClient->m_bRangeInQuery = 1;
  {
    CVMutexLock lock(m_frameMutex);
    // A frame that cannot open its index undoes everything through Reset and Init answers 0.
    if (!m_frame.Init(packageFolder, indexBudget, buffer, aggregator)) {
      Reset();
      return 0;
    }
    m_frame.m_bEnabled = 1;
  }
  {
    CVMutexLock lock(m_missionMutex);
    // Serials start over at 0 and no mission is current, so RunNext below can start one.
    m_nSerial = 0;
    m_current.Clear();
  }
  CZVDBMission version;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    // The userdat ids and versions go into the version request, built under the userdat lock so
    // the lists agree with each other.
    m_pConfig->m_userdat.PauseActive();
    CVString ids, versions;
    m_pConfig->m_userdat.GetIdVersionLists(ids, versions);
    m_pConfig->m_version.MakeRequest(version, ids, versions);
  }
  // The version request is always the first mission; its answer (OnVersion) puts the configuration
  // missions at the queue head.
  m_queue.AddTail(version);
  RunNext();
  return 1;
}

unsigned int CZVMDDataVMP::GetSerial() {
  CVMutexLock lock(m_missionMutex);
  return m_nSerial;
}

// Replaces the current mission with m: the running request is cancelled and the serial bumped, so
// late events of the old request fail HandleAnswer's serial test. The caller sends with the
// returned serial; m_bSaveNow makes the first progress piece save userdat.
unsigned int CZVMDDataVMP::AdoptMission(const CZVDBMission& m) {
  CVMutexLock lock(m_missionMutex);
  m_pClient->CancelRequest();
  m_current = m;
  m_bRestarted = 0;
  m_bSaveNow = 1;
  m_receive.SetLength(0);
  return ++m_nSerial;
}

CZVDBMission CZVMDDataVMP::GetCurrentMission() {
  CVMutexLock lock(m_missionMutex);
  return m_current;
}

// arg is cast to unsigned long, so -1 arrives as all bits set.
void CZVMDDataVMP::Post(int code, long arg, void* data) {
  _zerva_vi::CVMsg::PostMessage(kMapDataMsgId, code, static_cast<unsigned long>(arg), data);
}

int CZVMDDataVMP::SaveUserdat() { return m_pConfig ? m_pConfig->m_userdat.Save() : 0; }

// Returns a pointer into the record array; the callers hold the userdat lock while using it, since
// the commands add, move and remove records under that lock.
CZVDCUserdatRecord* CZVMDDataVMP::Record(uint32_t id) {
  return m_pConfig ? m_pConfig->m_userdat.FindById(id) : nullptr;
}

// Answers 0 for an unknown type or an empty folder; city packages go to the package folder given
// to Init.
int CZVMDDataVMP::FolderOf(uint32_t type, CVString& out) const {
  if (!m_pConfig) return 0;
  switch (type) {
    case kMissionVersion: out = m_pConfig->m_version.GetFolder(); break;
    case kMissionDirectory: out = m_pConfig->m_directory.GetFolder(); break;
    case kMissionHotcity: out = m_pConfig->m_hotcity.GetFolder(); break;
    case kMissionMapStyle: out = m_pConfig->m_mapStyle.GetFolder(); break;
    case kMissionTrafficStyle: out = m_pConfig->m_trafficStyle.GetFolder(); break;
    case kMissionSatelliteStyle: out = m_pConfig->m_satelliteStyle.GetFolder(); break;
    case kMissionCityPackage: out = m_strFolder; break;
    case kMissionResPack: out = m_pConfig->m_resPack.GetFolder(); break;
    default: return 0;
  }
  return out.IsEmpty() ? 0 : 1;
}

// ------------------------------------------------------------ the runner

void CZVMDDataVMP::RunNext(bool force) {
  // Nothing runs before Init succeeded.
  if (!m_pClient || !m_pConfig) return;
  CZVDBMission mission;
  unsigned int serial;
  {
    CVMutexLock lock(m_missionMutex);
    // One mission at a time. force skips the client-busy test; HandleAnswer uses it once an answer
    // has ended the current mission.
    if (m_current.m_nType != kMissionNone || (!force && m_pClient->IsBusy())) return;
    if (!m_queue.PopNext(mission)) return;
    m_bRestarted = 0;
    // The new serial claims the mission: events carrying any older request id are ignored from
    // here on.
    serial = ++m_nSerial;
    m_current = mission;
    m_receive.Reserve(1024);
    m_receive.SetLength(0);
    m_nReceived = 0;
  }
  m_pClient->ClearRequestHeaders();
  CVString folder;
  // ReadSegmentSize works without the lock; mission.m_nSize becomes the start of the Range header
  // below.
  if (FolderOf(mission.m_nType, folder)) mission.ReadSegmentSize(folder);
  // Only the version request keeps the client's gzip setting; HandleAnswer ignores data pieces of
  // a gzip answer and takes it at its finished event.
  if (mission.m_nType != kMissionVersion) m_pClient->SetUseGzip(0);
  {
    CVMutexLock lock(m_missionMutex);
    // The lock was dropped meanwhile: a cancel or adopt that bumped the serial wins, and this
    // mission is not sent.
    if (serial != m_nSerial) return;
    m_current.m_nSize = mission.m_nSize;
  }
  CVString range;
  // Example: with 5000 bytes already on disk the header is "bytes=5000-"; with none, "bytes=0-".
  range.Format(u"bytes=%d-", static_cast<int>(mission.m_nSize));
  m_pClient->SetRequestHeader(CVString(u"Range"), range);
  // A request that cannot be sent clears the mission if it is still current; it is not put back in
  // the queue.
  if (!m_pClient->RequestGet(mission.m_strUrl, serial, 1, 1)) {
    CVMutexLock lock(m_missionMutex);
    if (serial == m_nSerial) m_current.Clear();
    return;
  }
  // The record is marked loading and saved before any data arrives; when the save fails the
  // download is cancelled.
  if (mission.m_nType == kMissionCityPackage) {
    int saved = 0;
    {
      CVMutexLock lock(m_pConfig->m_userdat.GetLock());
      if (CZVDCUserdatRecord* r = m_pConfig->m_userdat.FindByPackageName(mission.m_strName)) {
        r->m_local.m_nStatus = kUserdatLoading;
        saved = SaveUserdat();
      } else {
        // A package with no record counts as saved and keeps downloading.
        saved = 1;
      }
    }
    if (!saved) CancelRunning();
    m_bSaveNow = 1;
  }
}

// The serial bump makes late events of the cancelled request fail HandleAnswer's test.
// CmdRemoveAll, CmdPauseAll, CmdPauseReason and DropMission call this with m_missionMutex already
// held, so it relies on that mutex being re-entrant.
int CZVMDDataVMP::CancelRunning() {
  CVMutexLock lock(m_missionMutex);
  if (m_current.m_nType == kMissionNone) return 0;
  m_pClient->CancelRequest();
  ++m_nSerial;
  m_current.Clear();
  return 1;
}

int CZVMDDataVMP::IsRunning(const CVString& p, uint32_t type) {
  CVMutexLock lock(m_missionMutex);
  return m_current.m_nType == type && m_current.m_strName == p ? 1 : 0;
}

// The queued copy goes first, outside the mission lock, so RunNext cannot pick it up again after
// the running one is cancelled.
int CZVMDDataVMP::DropMission(const CVString& p) {
  m_queue.RemoveMission(p, kMissionCityPackage);
  CVMutexLock lock(m_missionMutex);
  if (!IsRunning(p, kMissionCityPackage)) return 0;
  return CancelRunning();
}

// Releases the package file held open by the frame, so the caller may delete or replace it.
void CZVMDDataVMP::CloseFrameFor(const CVString& p) {
  CVMutexLock lock(m_frameMutex);
  if (m_frame.GetName() == p) m_frame.Reset();
}

// ------------------------------------------------------------ the answers

int CZVMDDataVMP::OnHttpEvent(CVHttpClient* client, int event, void* data, unsigned int length,
                              _zerva_vi::tagHttpEventInfo* info) {
  // Events of other request types or without info are not ours and answer 0.
  if (!info || info->requestType != kRequestType || !client) return 0;
  switch (event) {
    case CVHttpClient::kEvData:
    case CVHttpClient::kEvFinished:
      // Data and finished events carry the status, total length and gzip flag; every failure event
      // below passes zeros, and kEvResourceChanged is told apart inside HandleAnswer.
      HandleAnswer(event, data, length, info->requestId, client->GetResponseCode(), client->GetContentLength(),
                   client->IsGzipResponse());
      break;
    case CVHttpClient::kEvFailed:
    case CVHttpClient::kEvSendFailed:
    case CVHttpClient::kEvBadData:
    case CVHttpClient::kEvRangesRefused:
    case CVHttpClient::kEvTimedOut:
    case CVHttpClient::kEvResourceChanged:
      HandleAnswer(event, nullptr, 0, info->requestId, 0, 0, 0);
      break;
    default:
      break;
  }
  return 1;
}

int CZVMDDataVMP::HandleAnswer(int event, const void* data, unsigned int length, unsigned int requestId,
                               int responseCode, unsigned int totalLength, int gzip) {
  if (!m_pConfig) return 0;
  bool runNext = false;
  {
    CVMutexLock lock(m_missionMutex);
    if (event == CVHttpClient::kEvResourceChanged) {
      // The server's copy changed under a partial download: start it over,
      // once. It follows a failure of the same request, which already
      // ended the mission; the restart takes its place again.
      OnRestart(requestId);
      return 1;
    }
    // A stale request id or no current mission: the answer is dropped.
    if (requestId != m_nSerial || m_current.m_nType == kMissionNone) return 0;
    // A copy, because the handlers below may clear m_current.
    const CZVDBMission m = m_current;
    const bool finished = event == CVHttpClient::kEvFinished;
    // Any failure event ends the mission, through OnNetworkError, and the queue goes on.
    if (event != CVHttpClient::kEvData && !finished) {
      OnNetworkError(m);
      runNext = true;
    } else if (event == CVHttpClient::kEvData && gzip) {
      return 0;
    } else {
      int code = responseCode;
      // Example: a city-package answer of total length 2000 is taken as code 500 and goes to
      // OnNetworkError.
      if (m.m_nType == kMissionCityPackage && totalLength >= 1 && totalLength <= kSmallAnswer) code = 500;
      // Code 0 (unknown) is treated as success.
      if (code != 0 && code != 200 && code != 206) {
        // A city package fails on any other status except 204. A configuration file with a bad
        // status waits for its finished event and is then dropped without touching its held
        // version, so the next version answer asks for it again.
        if (m.m_nType == kMissionCityPackage && code != 204) {
          OnNetworkError(m);
          runNext = true;
        } else if (finished) {
          // Nothing was taken; the queue goes on.
          m_current.Clear();
          runNext = true;
        }
      } else if (m.m_nType == kMissionCityPackage) {
        OnPackagePiece(m, data, length, totalLength, finished);
        // Also runs the queue when OnPackagePiece cleared the mission on a write failure.
        runNext = finished || m_current.m_nType == kMissionNone;
      } else if (m.m_nType == kMissionResPack) {
        CVString folder;
        // The resource pack is written to its segment file piece by piece instead of being
        // collected in m_receive.
        const int ok = FolderOf(m.m_nType, folder) && m_current.AppendSegment(folder, data, length, finished ? 1 : 0);
        if (!ok) {
          // A write failure ends the mission and bumps the serial so the rest of this answer is
          // ignored.
          m_pClient->CancelRequest();
          ++m_nSerial;
          m_current.Clear();
          runNext = true;
        } else if (finished) {
          // No data is passed: the pack is already on disk, and OnConfigFile skips the write for
          // this type.
          OnConfigFile(m, nullptr, 0);
          runNext = true;
        }
      } else {
        if (data && length > 0) {
          // Version and configuration answers are collected whole in m_receive and handled only at
          // the finished event.
          unsigned char* at = m_receive.GetAppendBuffer(length, 1024);
          if (at) {
            std::memcpy(at, data, length);
            m_receive.SetLength(m_receive.GetLength() + length);
          }
        }
        if (finished) {
          if (m.m_nType == kMissionVersion)
            OnVersion(m_receive.GetData(), m_receive.GetLength());
          else
            OnConfigFile(m, m_receive.GetData(), m_receive.GetLength());
          runNext = true;
        }
      }
      // A finished answer always ends the mission, whatever the handlers did.
      if (finished) m_current.Clear();
    }
  }
  // Runs outside the mission lock; force because the ending answer has just cleared the current
  // mission.
  if (runNext) RunNext(true);
  return 1;
}

void CZVMDDataVMP::OnNetworkError(const CZVDBMission& m) {
  // Called with the mission mutex held.
  m_failed = m;
  // The failed mission, its serial and restart flag are kept so that a kEvResourceChanged for the
  // same request id can still restart it in OnRestart.
  m_nFailedSerial = m_nSerial;
  m_bFailedRestarted = m_bRestarted;
  m_current.Clear();
  if (m.m_nType == kMissionCityPackage) {
    uint32_t id = 0;
    {
      CVMutexLock lock(m_pConfig->m_userdat.GetLock());
      if (CZVDCUserdatRecord* r = m_pConfig->m_userdat.FindByPackageName(m.m_strName)) {
        r->m_local.m_nStatus = kCityNetworkError;
        id = r->m_local.m_nId;
        SaveUserdat();
      }
    }
    Post(kVmpNetworkError, long(id));
  } else if (m.m_nType == kMissionResPack) {
    CVString folder;
    CZVDBMission copy = m;
    // The resource pack's partial file is removed, so it is fetched whole next time.
    if (FolderOf(m.m_nType, folder)) copy.RemoveSegment(folder);
  }
}

void CZVMDDataVMP::OnRestart(unsigned int requestId) {
  // Called with the mission mutex held.
  CZVDBMission m;
  // Case one: the request is still current. A mission already restarted once is left alone.
  if (requestId == m_nSerial && m_current.m_nType != kMissionNone) {
    if (m_bRestarted) return;
    m = m_current;
  } else if (requestId == m_nFailedSerial && m_failed.m_nType != kMissionNone && !m_bFailedRestarted) {
    m = m_failed;
    // A mission started after the failure waits again at the head.
    if (m_current.m_nType != kMissionNone) {
      m_pClient->CancelRequest();
      m_queue.AddHead(m_current);
    }
  } else {
    return;
  }
  // Either way the failed copy is spent, so a second change event cannot restart it again.
  m_failed.Clear();
  CVString folder;
  // The partial file and size are dropped, so the download starts from byte 0 with "bytes=0-".
  if (FolderOf(m.m_nType, folder)) m.RemoveSegment(folder);
  m.m_nSize = 0;
  m_current = m;
  m_bRestarted = 1;
  // The new serial retires the cancelled request's events.
  const unsigned int serial = ++m_nSerial;
  m_pClient->ClearRequestHeaders();
  m_pClient->SetRequestHeader(CVString(u"Range"), CVString(u"bytes=0-"));
  m_receive.SetLength(0);
  m_pClient->RequestGet(m.m_strUrl, serial, 1, 1);
  // A restarted city package is shown as loading again.
  if (m.m_nType == kMissionCityPackage) {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    if (CZVDCUserdatRecord* r = m_pConfig->m_userdat.FindByPackageName(m.m_strName)) {
      r->m_local.m_nStatus = kUserdatLoading;
      SaveUserdat();
    }
  }
}

void CZVMDDataVMP::OnPackagePiece(const CZVDBMission& m, const void* data, unsigned int length, unsigned int total,
                                  bool finished) {
  // Called with the mission mutex held.
  CVString folder;
  // Each piece goes straight into the segment file; the last one is written with the finished flag
  // 1.
  const int written = FolderOf(m.m_nType, folder) && m_current.AppendSegment(folder, data, length, finished ? 1 : 0);
  // m_nSize counts every byte on disk, including those present before a resumed request.
  if (written && data) m_current.m_nSize += length;
  const unsigned int onDisk = m_current.m_nSize;
  _zerva_vi::CVMutex& userLock = m_pConfig->m_userdat.GetLock();
  // A write failure stops the download, marks the city with a write error and posts both messages
  // outside the userdat lock.
  if (!written) {
    m_pClient->CancelRequest();
    ++m_nSerial;
    m_current.Clear();
    uint32_t id = 0;
    {
      CVMutexLock lock(userLock);
      if (CZVDCUserdatRecord* r = m_pConfig->m_userdat.FindByPackageName(m.m_strName)) {
        r->m_local.m_nStatus = kCityWriteError;
        id = r->m_local.m_nId;
        SaveUserdat();
      }
    }
    Post(kVmpCityChanged, long(id));
    Post(kVmpWriteFailed, 0);
    return;
  }
  // Returns whether the ratio changed. Example: 3000000 bytes on disk of a total of 12000000 gives
  // 25; the product is taken in 64 bits because 3000000 * 100 exceeds 32 bits. A total of 0 gives
  // 0, and the ratio is capped at 100.
  auto update = [&](CZVDCUserdatRecord* r) {
    if (total > kSmallAnswer) r->m_local.m_nSize = static_cast<int>(total);
    int ratio = total > 0 ? static_cast<int>(uint64_t(onDisk) * 100u / total) : 0;
    if (ratio > 100) ratio = 100;
    const bool changed = ratio != r->m_local.m_nRatio;
    r->m_local.m_nRatio = ratio;
    return changed;
  };
  if (!finished) {
    // A busy lock skips this update: the next piece brings it.
    if (!userLock.Lock(0)) return;
    CZVDCUserdatRecord* r = m_pConfig->m_userdat.FindByPackageName(m.m_strName);
    // No record or an unchanged ratio: nothing is posted or saved.
    if (!r || !update(r)) {
      userLock.Unlock();
      return;
    }
    const uint32_t id = r->m_local.m_nId;
    const int ratio = r->m_local.m_nRatio;
    const int interval = m_nInterval.load();
    const uint32_t now = _zerva_vi::GetTickCount();
    // With interval 0 every ratio change is posted and nothing is saved until the finish. Example:
    // id 12 and ratio 25 post (12 << 16) | 25 = 786457.
    if (interval == 0) {
      Post(kVmpProgress, long((id << 16) | uint32_t(ratio)));
    } else {
      // Example: interval 500 posts at most every 500 ticks, except that 100 is always posted, and
      // saves at most every 1500 ticks unless m_bSaveNow asks for a save at once.
      if (_zerva_vi::TickDiff(now, m_nLastProgress) >= uint32_t(interval) || ratio == 100) {
        m_nLastProgress = now;
        Post(kVmpProgress, long((id << 16) | uint32_t(ratio)));
      }
      if (m_bSaveNow || _zerva_vi::TickDiff(now, m_nLastSave) >= 3u * uint32_t(interval)) {
        SaveUserdat();
        ++m_nProgressSaves;
        m_nLastSave = now;
        m_bSaveNow = 0;
      }
    }
    userLock.Unlock();
    return;
  }
  // The last piece saves userdat under a blocking lock; a failed save marks the city paused and
  // cancels the request instead of posting kVmpFinished.
  uint32_t id = 0;
  bool saved = false;
  {
    CVMutexLock lock(userLock);
    CZVDCUserdatRecord* r = m_pConfig->m_userdat.FindByPackageName(m.m_strName);
    if (r) {
      update(r);
      id = r->m_local.m_nId;
      saved = SaveUserdat() != 0;
      if (!saved) r->m_local.m_nStatus = kUserdatPaused;
    }
  }
  if (saved) {
    Post(kVmpFinished, 0);
  } else {
    m_pClient->CancelRequest();
  }
  Post(kVmpCityChanged, long(id));
}

void CZVMDDataVMP::OnVersion(const uint8_t* data, unsigned int length) {
  // Called with the mission mutex held.
  CZVDCVersion& v = m_pConfig->m_version;
  CVArray<CZVDCUserdatElement> cities;
  // An answer that does not parse queues nothing and changes no version.
  if (v.ParseAnswer(data, length, cities) != 0) return;
  // The data version is adopted at once; no file is fetched for it.
  if (v.GetAnnounced(kVerData) != v.GetHeld(kVerData)) {
    v.SetHeld(kVerData, v.GetAnnounced(kVerData));
    v.Save();
  }
  m_nPendingStyles = 0;
  auto changed = [&v](int index) { return v.GetAnnounced(index) != v.GetHeld(index); };
  // Each AddHead goes in front of the last, so after this function the queue begins: directory,
  // hot cities, resource pack, map style, traffic style, satellite style, then what was queued
  // before.
  struct Style {
    int index;
    CZVDCStyleFile* file;
  } styles[] = {{kVerSatelliteStyle, &m_pConfig->m_satelliteStyle},
                {kVerTrafficStyle, &m_pConfig->m_trafficStyle},
                {kVerMapStyle, &m_pConfig->m_mapStyle}};
  for (const Style& s : styles) {
    CZVDBMission m;
    if (!changed(s.index) || !s.file->MakeRequest(m)) continue;
    CVString folder;
    // An earlier partial file is removed, so the style is fetched from byte 0.
    if (FolderOf(m.m_nType, folder)) m.RemoveSegment(folder);
    m_queue.AddHead(m);
    ++m_nPendingStyles;
  }
  if (changed(kVerResource)) {
    CZVDBMission m;
    if (m_pConfig->m_resPack.MakeRequest(m, v)) {
      m_queue.AddHead(m);
      ++m_nPendingStyles;
    }
  }
  if (changed(kVerHotcity)) {
    CZVDBMission m;
    CVString folder;
    if (m_pConfig->m_hotcity.MakeRequest(m)) {
      if (FolderOf(m.m_nType, folder)) m.RemoveSegment(folder);
      m_queue.AddHead(m);
    }
  }
  if (changed(kVerDirectory)) {
    CZVDBMission m;
    CVString folder;
    if (m_pConfig->m_directory.MakeRequest(m)) {
      if (FolderOf(m.m_nType, folder)) m.RemoveSegment(folder);
      m_queue.AddHead(m);
    }
  }
  // The parsed city list goes to the userdat records, which marks cities with a new server version
  // for update.
  ApplyServerInfo(cities);
}

void CZVMDDataVMP::OnConfigFile(const CZVDBMission& m, const uint8_t* data, unsigned int length) {
  // Called with the mission mutex held.
  CVString folder;
  int ok = FolderOf(m.m_nType, folder);
  // Other configuration files come whole from m_receive and are written as one final segment.
  if (ok && m.m_nType != kMissionResPack) ok = m_current.AppendSegment(folder, data, length, 1);
  if (ok) {
    switch (m.m_nType) {
      // Update or Verify must answer exactly 1 to count.
      case kMissionDirectory: ok = m_pConfig->m_directory.Update() == 1; break;
      case kMissionHotcity: ok = m_pConfig->m_hotcity.Update() == 1; break;
      case kMissionMapStyle: ok = m_pConfig->m_mapStyle.Update() == 1; break;
      case kMissionTrafficStyle: ok = m_pConfig->m_trafficStyle.Update() == 1; break;
      case kMissionSatelliteStyle: ok = m_pConfig->m_satelliteStyle.Update() == 1; break;
      case kMissionResPack: ok = m_pConfig->m_resPack.Verify() == 1; break;
      default: ok = 0; break;
    }
  }
  // Success makes the announced version the held one, so the next version answer does not ask
  // again; a failure keeps the old one, so it is asked for again.
  if (ok) {
    const int index = VersionIndexOf(m.m_nType);
    m_pConfig->m_version.SetHeld(index, m_pConfig->m_version.GetAnnounced(index));
    m_pConfig->m_version.Save();
  } else {
    m_pClient->CancelRequest();
  }
  // A failed style still counts down, or the others would never be loaded.
  if (IsStyleType(m.m_nType) && m_nPendingStyles > 0 && --m_nPendingStyles == 0)
    Post(kVmpStyles, 0, reinterpret_cast<void*>(1));
}

int CZVMDDataVMP::ApplyServerInfo(const CVArray<CZVDCUserdatElement>& cities) {
  // Each city is matched by id against every record of the userdat format; a duplicate id updates
  // every match.
  int matched = 0;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CVArray<CZVDCUserdatRecord>& records = m_pConfig->m_userdat.GetRecords();
    for (int i = 0; i < cities.GetSize(); ++i) {
      for (int k = 0; k < records.GetSize(); ++k) {
        CZVDCUserdatRecord& r = records[k];
        if (r.m_local.m_nId != cities[i].m_nId || r.m_nFormat != kUserdatFormat) continue;
        matched = 1;
        // A server version below 1 leaves the stored server version and size as they were.
        if (cities[i].m_nVersion >= 1) {
          r.m_server.m_nVersion = cities[i].m_nVersion;
          r.m_server.m_nSize = cities[i].m_nSize;
        }
        // This only sets the update flag; it is cleared by CmdUpdate and mode 1 of
        // CmdResumeByState.
        if (r.m_local.m_nVersion != r.m_server.m_nVersion) r.m_local.m_nUpdate = 1;
      }
    }
    if (matched) SaveUserdat();
  }
  // The announced date version when any city matched, else -1.
  Post(kVmpServerInfo, matched ? long(m_pConfig->m_version.GetAnnounced(kVerDate)) : -1L);
  return 1;
}

// -------------------------------------------------------------- commands

void CZVMDDataVMP::CitiesUnder(uint32_t id, CVArray<uint32_t>& ids, CVArray<CZVDCDirectoryRecord>* recs) {
  CZVDCDirectory& dir = m_pConfig->m_directory;
  CVMutexLock lock(dir.GetMutex());
  const CZVDCDirectoryRecord* r = dir.FindById(id);
  if (!r) {
    // A city no longer in the directory can still be removed.
    if (!recs) ids.Add(id);
    return;
  }
  // A class-1 record with children stands for its children only; the parent id itself is not
  // added.
  if (r->m_nClass == 1 && r->m_children.GetSize() > 0) {
    for (int i = 0; i < r->m_children.GetSize(); ++i) {
      ids.Add(r->m_children[i]->m_nId);
      if (recs) recs->Add(*r->m_children[i]);
    }
  } else {
    ids.Add(r->m_nId);
    if (recs) recs->Add(*r);
  }
}

int CZVMDDataVMP::CmdStart(uint32_t id) {
  CVArray<uint32_t> ids;
  CVArray<CZVDCDirectoryRecord> recs;
  CitiesUnder(id, ids, &recs);
  // A city unknown to the directory cannot be started.
  if (recs.GetSize() == 0) return 0;
  uint32_t last = 0;
  int saved = 0;
  CVArray<CZVDBMission> tail, head;
  CVArray<CVString> restart;
  int announced = 0;
  {
    // A version answer is taken in under the mission lock (OnVersion).
    CVMutexLock lock(m_missionMutex);
    announced = m_pConfig->m_version.GetAnnounced(kVerData);
  }
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CVArray<CZVDCUserdatRecord>& records = m_pConfig->m_userdat.GetRecords();
    for (int i = 0; i < recs.GetSize(); ++i) {
      const CZVDCDirectoryRecord& d = recs[i];
      // Package names come from the server: an unsafe one is never used.
      if (!ZVDCIsSafeFileName(d.m_strP)) continue;
      int at = -1;
      // The last record with the id wins.
      for (int k = 0; k < records.GetSize(); ++k)
        if (records[k].m_local.m_nId == d.m_nId) at = k;
      // A new record takes the announced data version as its local version and the directory's
      // version as the server's; its mission goes to the queue tail.
      if (at < 0) {
        CZVDCUserdatRecord r;
        r.m_nFormat = kUserdatFormat;
        CZVDCUserdatElement& e = r.m_local;
        e.m_nId = d.m_nId;
        e.m_strName = d.m_strName;
        e.m_strP = d.m_strP;
        e.m_strH = d.m_strH;
        e.m_nLevel = d.m_nLevel;
        e.m_nX = static_cast<uint32_t>(d.m_nX);
        e.m_nY = static_cast<uint32_t>(d.m_nY);
        e.m_nVersion = announced;
        e.m_nSize = d.m_nSize;
        e.m_nRatio = 0;
        e.m_nUpdate = 0;
        e.m_nStatus = kUserdatWaiting;
        r.m_server = e;
        r.m_server.m_nVersion = d.m_nVersion;
        r.m_rcBound = d.m_rcBound;
        records.Add(r);
        m_queue.RemoveMission(d.m_strP, kMissionCityPackage);
        CZVDBMission m;
        if (r.MakeMission(m, 1)) tail.Add(m);
      } else if (records[at].m_local.m_nStatus != kUserdatComplete) {
        CZVDCUserdatRecord r = records[at];
        r.m_local.m_nStatus = kUserdatWaiting;
        records.RemoveAt(at);
        records.Add(r);
        CZVDBMission m;
        if (r.MakeMission(m, 1)) {
          m_queue.RemoveMission(m.m_strName, kMissionCityPackage);
          head.Add(m);
          restart.Add(m.m_strName);
        }
      } else {
        // A complete city is skipped and does not count as the last one started.
        continue;
      }
      last = d.m_nId;
    }
    saved = SaveUserdat();
  }
  // The cancel runs after the userdat lock is released.
  for (int i = 0; i < restart.GetSize(); ++i)
    if (IsRunning(restart[i], kMissionCityPackage)) CancelRunning();
  // Added backwards, so the head keeps the order of recs: head A, B becomes AddHead(B),
  // AddHead(A), leaving A first.
  for (int i = head.GetSize() - 1; i >= 0; --i) m_queue.AddHead(head[i]);
  m_queue.AddTailArray(tail);
  // Missions are queued either way; only a successful save runs the queue, posts kVmpStarted with
  // the last city handled and answers 1.
  if (saved) {
    RunNext();
    Post(kVmpStarted, long(last));
  }
  return saved;
}

int CZVMDDataVMP::CmdResume(uint32_t id) {
  CZVDBMission m;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CZVDCUserdatRecord* r = Record(id);
    // A city with an update waiting goes through CmdUpdate; a complete one has nothing to resume.
    if (!r || r->m_local.m_nUpdate || r->m_local.m_nStatus == kUserdatComplete) return 0;
    if (!r->MakeMission(m, 1)) return 0;
    r->m_local.m_nStatus = kUserdatWaiting;
    SaveUserdat();
  }
  // A running download is left as it is; otherwise any queued copy is replaced by one at the tail.
  if (!IsRunning(m.m_strName, kMissionCityPackage)) {
    m_queue.RemoveMission(m.m_strName, kMissionCityPackage);
    m_queue.AddTail(m);
  }
  RunNext();
  Post(kVmpCityChanged, long(id));
  return 1;
}

int CZVMDDataVMP::CmdUpdate(uint32_t id) {
  CZVDBMission m;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CZVDCUserdatRecord* r = Record(id);
    if (!r || !r->m_local.m_nUpdate || !r->MakeMission(m, 1)) return 0;
  }
  // The partial file holds the old version: resumed, it would make a
  // package of two versions. It goes before the record names the new one,
  // so that a kill in between leaves nothing of the old version to resume.
  CloseFrameFor(m.m_strName);
  DropMission(m.m_strName);
  {
    CVString seg;
    if (m.FilePath(m_strFolder, u"_seg", seg)) CVFile::Remove(seg.GetData());
  }
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CZVDCUserdatRecord* r = Record(id);
    // Checked again: the userdat lock was dropped while the old files were closed and removed.
    if (!r || !r->m_local.m_nUpdate) return 0;
    r->m_local.m_nUpdate = 0;
    r->m_local.m_nStatus = kUserdatWaiting;
    r->m_local.m_nVersion = r->m_server.m_nVersion;
    r->m_local.m_nSize = r->m_server.m_nSize;
    r->m_local.m_nRatio = 0;
    // The mission is made again, after the local version became the server's.
    if (!r->MakeMission(m, 1)) return 0;
    SaveUserdat();
  }
  m_queue.AddTail(m);
  RunNext();
  Post(kVmpCityChanged, long(id));
  return 1;
}

int CZVMDDataVMP::CmdPause(uint32_t id) {
  CVString p;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CZVDCUserdatRecord* r = Record(id);
    if (!r || r->m_local.m_nStatus == kUserdatComplete) return 0;
    // The status is saved before the mission is dropped, so the next queued mission can start at
    // once.
    r->m_local.m_nStatus = kUserdatPaused;
    p = r->m_local.m_strP;
    SaveUserdat();
  }
  DropMission(p);
  RunNext();
  Post(kVmpCityChanged, long(id));
  return 1;
}

int CZVMDDataVMP::CmdRemove(uint32_t id) {
  CVArray<uint32_t> ids;
  CitiesUnder(id, ids, nullptr);
  int removed = 0;
  // Each city under id, so removing a class-1 record removes its children.
  for (int i = 0; i < ids.GetSize(); ++i) {
    CVString p;
    {
      CVMutexLock lock(m_pConfig->m_userdat.GetLock());
      CZVDCUserdatRecord* r = Record(ids[i]);
      if (!r) continue;
      p = r->m_local.m_strP;
    }
    DropMission(p);
    CloseFrameFor(p);
    // The file and record are removed only after the mission is dropped and the frame has closed
    // the file.
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    // Files are deleted only under a safe package name (checked inside).
    if (m_pConfig->m_userdat.Remove(ids[i], 1)) removed = 1;
  }
  RunNext();
  if (removed) Post(kVmpCityChanged, long(id));
  return removed;
}

int CZVMDDataVMP::CmdRemoveAll() {
  // Order: queued, then running, then open frame, then records, so no download or reader is left
  // on a removed package.
  m_queue.RemoveType(kMissionCityPackage);
  {
    CVMutexLock lock(m_missionMutex);
    if (m_current.m_nType == kMissionCityPackage) CancelRunning();
  }
  {
    CVMutexLock lock(m_frameMutex);
    m_frame.Reset();
  }
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    m_pConfig->m_userdat.RemoveAll();
  }
  m_pConfig->m_wifilog.ClearAndSave();
  RunNext();
  Post(kVmpCityChanged, 0);
  return 1;
}

int CZVMDDataVMP::CmdPauseAll() {
  // Queued package missions are marked held; command 212 clears it with kMissionNone.
  m_queue.SetHeldType(kMissionCityPackage);
  CZVDBMission running;
  {
    CVMutexLock lock(m_missionMutex);
    if (m_current.m_nType == kMissionCityPackage) {
      running = m_current;
      CancelRunning();
    }
  }
  // The cancelled package is marked paused and put back at the queue head, so a later resume
  // continues it first.
  if (running.m_nType == kMissionCityPackage) {
    uint32_t id = 0;
    {
      CVMutexLock lock(m_pConfig->m_userdat.GetLock());
      if (CZVDCUserdatRecord* r = m_pConfig->m_userdat.FindByPackageName(running.m_strName)) {
        r->m_local.m_nStatus = kUserdatPaused;
        id = r->m_local.m_nId;
        SaveUserdat();
      }
    }
    m_queue.AddHead(running);
    Post(kVmpCityChanged, long(id));
  }
  RunNext();
  return 1;
}

int CZVMDDataVMP::CmdResumeByState(int mode) {
  // Mode 0 takes idle unfinished cities without an update, 1 takes cities with an update, 2 those
  // paused for reason 1, 3 those with a network error; any other mode answers 0.
  if (mode < 0 || mode > 3) return 0;
  CVArray<CZVDBMission> tail;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CVArray<CZVDCUserdatRecord>& records = m_pConfig->m_userdat.GetRecords();
    for (int i = 0; i < records.GetSize(); ++i) {
      CZVDCUserdatElement& e = records[i].m_local;
      bool chosen = false;
      switch (mode) {
        case 0:
          chosen = e.m_nStatus != kUserdatLoading && e.m_nStatus != kUserdatWaiting &&
                   e.m_nStatus != kUserdatComplete && !e.m_nUpdate;
          break;
        case 1:
          // Mode 1 moves the local version and size to the server's and starts the ratio over from
          // 0.
          chosen = e.m_nUpdate && e.m_nStatus != kUserdatLoading && e.m_nStatus != kUserdatWaiting;
          if (chosen) {
            e.m_nUpdate = 0;
            e.m_nVersion = records[i].m_server.m_nVersion;
            e.m_nSize = records[i].m_server.m_nSize;
            e.m_nRatio = 0;
          }
          break;
        case 2: chosen = e.m_nStatus == kCityPausedReason1; break;
        default: chosen = e.m_nStatus == kCityNetworkError; break;
      }
      if (!chosen) continue;
      e.m_nStatus = kUserdatWaiting;
      CZVDBMission m;
      // Any queued copy is removed, so each chosen city is queued once, at the tail.
      if (records[i].MakeMission(m, 1)) {
        m_queue.RemoveMission(m.m_strName, kMissionCityPackage);
        tail.Add(m);
      }
    }
    SaveUserdat();
  }
  m_queue.AddTailArray(tail);
  RunNext();
  Post(kVmpCityChanged, -1);
  return 1;
}

int CZVMDDataVMP::CmdPauseReason(int reason) {
  m_queue.RemoveType(kMissionCityPackage);
  {
    CVMutexLock lock(m_missionMutex);
    if (m_current.m_nType == kMissionCityPackage) CancelRunning();
  }
  // Reason 1 and 2 map to their own statuses; any other reason pauses.
  const int status = reason == 1 ? int(kCityPausedReason1) : reason == 2 ? int(kCityWriteError) : int(kUserdatPaused);
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CVArray<CZVDCUserdatRecord>& records = m_pConfig->m_userdat.GetRecords();
    for (int i = 0; i < records.GetSize(); ++i) {
      int& s = records[i].m_local.m_nStatus;
      // Only loading and waiting cities change; paused, complete and failed ones keep their
      // status.
      if (s == kUserdatLoading || s == kUserdatWaiting) s = status;
    }
    SaveUserdat();
  }
  RunNext();
  Post(kVmpCityChanged, -1);
  return 1;
}

int CZVMDDataVMP::CmdList(void* out) {
  if (!out) return 0;
  m_downloads.RemoveAll();
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    CVArray<CZVDCUserdatRecord>& records = m_pConfig->m_userdat.GetRecords();
    for (int i = 0; i < records.GetSize(); ++i) {
      tagMapDownloadRecord d;
      FillDownload(d, records[i]);
      m_downloads.Add(d);
    }
  }
  *static_cast<CMapDownloadRecordArray**>(out) = &m_downloads;
  return 1;
}

int CZVMDDataVMP::CmdRecord(void* in, void* out) {
  if (!in) return 0;
  const uint32_t id = static_cast<uint32_t>(*static_cast<int32_t*>(in));
  CVMutexLock lock(m_pConfig->m_userdat.GetLock());
  CZVDCUserdatRecord* r = Record(id);
  // out is set to null first, so an unknown id leaves no stale pointer.
  if (out) *static_cast<tagMapDownloadRecord**>(out) = nullptr;
  if (!r) return 0;
  FillDownload(m_oneDownload, *r);
  if (out) *static_cast<tagMapDownloadRecord**>(out) = &m_oneDownload;
  return 1;
}

int CZVMDDataVMP::CmdCities(int command, void* in, void* out) {
  if (!out) return 0;
  // The previous answer's allocations are freed, so pointers from an earlier call are no longer
  // valid.
  for (int i = 0; i < m_childLists.GetSize(); ++i) delete[] m_childLists[i];
  for (int i = 0; i < m_childRecords.GetSize(); ++i) delete m_childRecords[i];
  m_childLists.RemoveAll();
  m_childRecords.RemoveAll();
  m_cities.RemoveAll();
  auto add = [this](const CZVDCDirectoryRecord& r) {
    tagMapCityRecord c;
    FillCity(c, r);
    if (r.m_nClass == 1 && r.m_children.GetSize() > 0) {
      tagMapCityRecord** list = new tagMapCityRecord*[size_t(r.m_children.GetSize())];
      m_childLists.Add(list);
      for (int k = 0; k < r.m_children.GetSize(); ++k) {
        tagMapCityRecord* child = new tagMapCityRecord;
        FillCity(*child, *r.m_children[k]);
        m_childRecords.Add(child);
        list[k] = child;
      }
      c.children = list;
      c.childCount = r.m_children.GetSize();
    }
    m_cities.Add(c);
  };
  // 100 searches the directory by the given key (empty when in is null), 101 lists the hot cities;
  // both hand out m_cities.
  if (command == 100) {
    CVString key;
    if (in) key = *static_cast<const CVString*>(in);
    CZVDCDirectory& dir = m_pConfig->m_directory;
    CVMutexLock lock(dir.GetMutex());
    const CVArray<CZVDCDirectoryRecord>& found = dir.Search(key);
    for (int i = 0; i < found.GetSize(); ++i) add(found[i]);
  } else if (command == 101) {
    CZVDCHotcity& hot = m_pConfig->m_hotcity;
    CVMutexLock lock(hot.GetMutex());
    const CVArray<CZVDCDirectoryRecord>& list = hot.GetData();
    for (int i = 0; i < list.GetSize(); ++i) add(list[i]);
  } else {
    if (!in) return 0;
    CZVDCDirectory& dir = m_pConfig->m_directory;
    // 108 hands out a pointer straight into the directory, not a copy.
    const CZVDCDirectoryRecord* r = dir.FindById(static_cast<uint32_t>(*static_cast<int32_t*>(in)));
    *static_cast<const CZVDCDirectoryRecord**>(out) = r;
    return 1;
  }
  *static_cast<CMapCityRecordArray**>(out) = &m_cities;
  return 1;
}

int CZVMDDataVMP::Command(int command, void* in, void* out) {
  if (!m_pConfig) return 0;
  // in is read only inside the cases that first check it is not null.
  auto id = [in]() { return static_cast<uint32_t>(*static_cast<int32_t*>(in)); };
  auto value = [in]() { return *static_cast<int32_t*>(in); };
  switch (command) {
    case 100:
    case 101:
    case 108: return CmdCities(command, in, out);
    case 200: return CmdList(out);
    case 201: return CmdRecord(in, out);
    case 202: return in ? CmdStart(id()) : 0;
    case 203: return in ? ApplyServerInfo(*static_cast<const CVArray<CZVDCUserdatElement>*>(in)) : 0;
    case 204: return in ? CmdResume(id()) : 0;
    case 205: return in ? CmdUpdate(id()) : 0;
    case 206: return in ? CmdPause(id()) : 0;
    case 207: return in ? CmdRemove(id()) : 0;
    case 208: {
      CVMutexLock lock(m_pConfig->m_userdat.GetLock());
      return static_cast<int>(m_pConfig->m_userdat.GetTotalSize());
    }
    case 209: return CmdRemoveAll();
    case 210: {
      // (import flag, delete-invalid flag), as the map control passes them.
      if (!in) return 0;
      const tagMapCityPair* pair = static_cast<const tagMapCityPair*>(in);
      return Scan(pair->value, pair->cityId);
    }
    case 211: return CmdPauseAll();
    case 212:
      m_queue.SetHeldType(kMissionNone);
      RunNext();
      return 1;
    case 213: return in ? CmdResumeByState(value()) : 0;
    case 214: return in ? CmdPauseReason(value()) : 0;
    case 215:
      if (!in) return 0;
      // A negative interval is stored as 0, which posts every progress change.
      m_nInterval = value() < 0 ? 0 : value();
      return 1;
    case 216:
      if (!in) return 0;
      m_nValue216 = value();
      return 1;
    default: return 0;
  }
}

// ------------------------------------------------------------ folder scan

int CZVMDDataVMP::CheckPackage(const CVString& path, tagZVMDPackageCheck& out) {
  out.length = 0;
  std::memset(out.header, 0, sizeof out.header);
  CVFile file;
  // Every failure to open or read counts as unreadable, which ScanFolder may delete.
  if (!file.Open(path, _zerva_vi::kVFileUpdate)) return kPackageUnreadable;
  out.length = file.GetLength();
  // Files of 255 bytes or less are unreadable.
  if (out.length <= 255 || !ZVDCReadAt(file, 0, out.header, kFrameHeaderSize)) return kPackageUnreadable;
  // The head value at offset 56 must be 1000; other files are left alone without a digest.
  if (U32(out.header + 56) != 1000) return kPackageOtherFormat;
  char digest[33] = {0};
  if (!PackageDigest(file, out.length, digest)) return kPackageUnreadable;
  // Sound only when the digest equals the first 32 header bytes.
  return std::memcmp(digest, out.header, 32) == 0 ? kPackageSound : kPackageDamaged;
}

// With import the import folder is scanned first, then the package folder; only the import count
// is returned.
int CZVMDDataVMP::Scan(int import, int deleteInvalid) {
  if (import) {
    const int count = ScanFolder(m_strImport, 1, deleteInvalid);
    ScanFolder(m_strFolder, 0, deleteInvalid);
    return count;
  }
  return ScanFolder(m_strFolder, 0, deleteInvalid);
}

int CZVMDDataVMP::ScanFolder(const CVString& folder, int import, int deleteInvalid) {
  // One scan at a time.
  CVMutexLock scanLock(m_scanMutex);
  CVArray<CVString> files;
  CVFile::GetDirFiles(folder, CVString(u".dat_svc"), files);
  // An import always ends with kVmpImportDone, even for an empty folder.
  if (files.GetSize() == 0) {
    if (import) Post(kVmpImportDone, 0);
    return 0;
  }
  if (import) Post(kVmpImportStart, files.GetSize());
  int count = 0;
  for (int i = 0; i < files.GetSize(); ++i) {
    // Names come from the folder; one that could leave it is not touched.
    if (!ZVDCIsSafeFileName(files[i])) continue;
    const CVString path = ZVDCJoin(folder, files[i]);
    tagZVMDPackageCheck check;
    const int state = CheckPackage(path, check);
    // An unreadable file is deleted only when deleteInvalid is set.
    if (state == kPackageUnreadable) {
      if (deleteInvalid) CVFile::Remove(path);
      continue;
    }
    if (state == kPackageOtherFormat) continue;
    const bool sound = state == kPackageSound;
    const uint8_t* head = check.header;
    const unsigned int length = check.length;
    // The city id is read from offset 52 and the data version from offset 60 of the header.
    const uint32_t cityId = U32(head + 52);
    const int dataVersion = static_cast<int>(U32(head + 60));
    CZVDCDirectoryRecord city;
    {
      CZVDCDirectory& dir = m_pConfig->m_directory;
      CVMutexLock lock(dir.GetMutex());
      const CZVDCDirectoryRecord* found = dir.FindById(cityId);
      // A city missing from the directory is skipped and its file kept.
      if (!found) continue;
      city = *found;
    }
    // The package name is server text: an unsafe one is never used.
    if (!ZVDCIsSafeFileName(city.m_strP)) continue;
    // Outside an import a damaged file marks its city damaged; a failed save stops the scan.
    if (!sound) {
      if (!import) {
        int saved = 1;
        {
          CVMutexLock lock(m_pConfig->m_userdat.GetLock());
          if (CZVDCUserdatRecord* r = Record(cityId)) {
            r->m_local.m_nStatus = kCityDamaged;
            saved = SaveUserdat();
          }
        }
        if (!saved) break;
        Post(kVmpCityChanged, long(cityId));
      }
      if (deleteInvalid) CVFile::Remove(path);
      continue;
    }
    // A sound package replaces any download of that city.
    DropMission(city.m_strP);
    int saved;
    {
      CVMutexLock lock(m_pConfig->m_userdat.GetLock());
      CVArray<CZVDCUserdatRecord>& records = m_pConfig->m_userdat.GetRecords();
      CZVDCUserdatRecord* r = Record(cityId);
      CZVDCUserdatRecord fresh;
      // A record of another format is not reused; a fresh one goes to the front of the array.
      if (r && r->m_nFormat != kUserdatFormat) r = nullptr;
      CZVDCUserdatRecord& t = r ? *r : fresh;
      t.m_nFormat = kUserdatFormat;
      CZVDCUserdatElement& e = t.m_local;
      e.m_nId = city.m_nId;
      e.m_strName = city.m_strName;
      e.m_strP = city.m_strP;
      e.m_strH = city.m_strH;
      e.m_nLevel = city.m_nLevel;
      e.m_nX = static_cast<uint32_t>(city.m_nX);
      e.m_nY = static_cast<uint32_t>(city.m_nY);
      e.m_nVersion = dataVersion;
      e.m_nSize = static_cast<int>(length);
      e.m_nRatio = 100;
      e.m_nUpdate = 0;
      e.m_nStatus = kUserdatComplete;
      t.m_server = e;
      // The bound is read from header offsets 96, 100, 104 and 108, in the order left, bottom,
      // right, top.
      t.m_rcBound.left = int32_t(U32(head + 96));
      t.m_rcBound.bottom = int32_t(U32(head + 100));
      t.m_rcBound.right = int32_t(U32(head + 104));
      t.m_rcBound.top = int32_t(U32(head + 108));
      if (!r) records.InsertAt(0, fresh);
      saved = SaveUserdat();
    }
    // A failed save ends the scan with the count so far.
    if (!saved) {
      if (import)
        Post(kVmpImportDone, count);
      else
        Post(kVmpCityChanged, long(cityId));
      return count;
    }
    if (!import) Post(kVmpCityChanged, long(cityId));
    {
      // Under the frame lock: the frame lets go of the city, the partial and old files are
      // removed, and the scanned file takes the name "<package>.dat".
      CVMutexLock lock(m_frameMutex);
      if (m_frame.GetName() == city.m_strP) m_frame.Reset();
      const CVString base = ZVDCJoin(m_strFolder, city.m_strP + u".dat");
      CVFile::Remove(base + u"_seg");
      CVFile::Remove(base);
      CVFile::Rename(path, base);
    }
    ++count;
    if (import) Post(kVmpImportOne, count);
  }
  if (import) Post(kVmpImportDone, count);
  return count;
}

// ---------------------------------------------------------------- lookups

int CZVMDDataVMP::HasTile(int level, const CVRect& bound, const CZVDBID& id, int mode) {
  (void)id;
  if (mode != 1 || !m_pConfig) return 0;
  // Example: level 12 gives 0, level 8 gives 1.
  const int kind = level > 10 ? 0 : 1;
  CVArray<CVString> names;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    m_pConfig->m_userdat.QueryPackages(level, &bound, 1, names);
  }
  // A busy frame answers 0 at once instead of waiting.
  if (!m_frameMutex.Lock(0)) return 0;
  int found = 0;
  // The package already open in the frame is asked first when it has the same kind.
  if (!m_frame.GetName().IsEmpty() && m_frame.GetMode() == kind)
    found = m_frame.HasTile(m_frame.GetName(), kind, level, bound, nullptr);
  for (int i = 0; i < names.GetSize() && !found; ++i) found = m_frame.HasTile(names[i], kind, level, bound, nullptr);
  m_frameMutex.Unlock();
  return found;
}

CZVDBEntiy* CZVMDDataVMP::ReadTile(int level, const CVRect& bound, int mode) {
  if (mode != 1 || !m_pConfig) return nullptr;
  const int kind = level > 10 ? 0 : 1;
  CVArray<CVString> names;
  {
    CVMutexLock lock(m_pConfig->m_userdat.GetLock());
    m_pConfig->m_userdat.QueryPackages(level, &bound, 1, names);
  }
  CZVDBEntiy* e = nullptr;
  // The open national file is tried without waiting.
  const bool national = kind == 1;
  // A national tile only tries the lock; others wait for it.
  if (m_frameMutex.Lock(national ? 0 : 0xFFFFFFFFu)) {
    if (!m_frame.GetName().IsEmpty() && m_frame.GetMode() == kind)
      e = m_frame.ReadTile(m_frame.GetName(), kind, level, bound);
    m_frameMutex.Unlock();
  }
  // Nothing found and no package covers the bound: nothing more to try.
  if (e || names.GetSize() == 0) return e;
  // Here even a national read waits for the frame lock, then asks each covering package in turn.
  CVMutexLock lock(m_frameMutex);
  for (int i = 0; i < names.GetSize() && !e; ++i) e = m_frame.ReadTile(names[i], kind, level, bound);
  return e;
}

}  // namespace _zerva_framework
