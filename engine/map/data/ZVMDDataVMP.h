#pragma once
// The offline vector packages: the download engine and the offline store of
// the vector map. One download at a time runs from a mission queue: the
// version check, updated configuration files (city directory, hot cities,
// three styles, resource pack) and offline city packages, written as
// p + ".dat_seg" while loading, ".dat_svc" when complete and ".dat" after a
// folder scan has checked them. Downloads resume with "Range". The records of
// the user data (DVUserdat) follow every change; the map hears of them
// through message 65289. Tile lookups of the vector data set read the
// package files through a CZVMDFrame.
//
// Threads: HTTP events on the socket thread; commands on the main thread
// (210 also from a background queue); lookups on the data thread. Locks: the
// mission mutex (serial, current mission, receive buffer), the user data's
// lock, the frame mutex and the scan mutex. The answer handler takes the
// user-data lock inside the mission mutex; a scan takes the user-data lock
// and the frame mutex one after the other, never both; lookups copy the
// package names under the user-data lock and then take the frame mutex.
#include <atomic>
#include <cstdint>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBMission.h"
#include "engine/map/data/ZVDCUserdat.h"
#include "engine/map/data/ZVMDFrame.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCConfig;
class CZVDCDirectoryRecord;
class CZVDCUserdatRecord;
class IVHttpClientPoolInterface;

// City record statuses beyond those of the user data.
enum {
  kCityDamaged = 5,
  kCityNetworkError = 6,
  kCityWriteError = 7,
  kCityPausedReason1 = 8,
};

// Codes of message 65289 posted here.
enum : int {
  kVmpCityChanged = 0,
  kVmpServerInfo = 4,
  kVmpImportDone = 6,
  kVmpProgress = 8,
  kVmpStarted = 9,
  kVmpNetworkError = 10,
  kVmpFinished = 12,
  kVmpStyles = 13,
  kVmpImportStart = 101,
  kVmpImportOne = 102,
  kVmpWriteFailed = -1,
};

// What the folder scan reads of a finished package file.
struct tagZVMDPackageCheck {
  uint8_t header[kFrameHeaderSize];
  unsigned int length;
};
enum { kPackageUnreadable = 0, kPackageOtherFormat, kPackageDamaged, kPackageSound };

class CZVMDDataVMP : public _zerva_vi::CVHttpEventObserver {
 public:
  CZVMDDataVMP();
  ~CZVMDDataVMP() override;
  CZVMDDataVMP(const CZVMDDataVMP&) = delete;
  CZVMDDataVMP& operator=(const CZVMDDataVMP&) = delete;

  int Init(const _zerva_vi::CVString& packageFolder, const _zerva_vi::CVString& importFolder, CZVDCConfig* aggregator,
           _zerva_vi::CVBuffer* buffer, int indexBudget);
  void Reset();
  // mode must be 1; levels above 10 read city packages, the rest the
  // national package. HasTile never waits for the frame.
  int HasTile(int level, const _zerva_vi::CVRect& bound, const CZVDBID& id, int mode);
  CZVDBEntiy* ReadTile(int level, const _zerva_vi::CVRect& bound, int mode);
  int Command(int command, void* in, void* out);
  int OnHttpEvent(_zerva_vi::CVHttpClient* client, int event, void* data, unsigned int length,
                  _zerva_vi::tagHttpEventInfo* info) override;

  // Reads a package's header and checks its checksum (all bytes after the
  // first 32 up to 1 MB, else three 204800-byte samples).
  static int CheckPackage(const _zerva_vi::CVString& path, tagZVMDPackageCheck& out);
  // The answer handler with what the client reports (tests feed it).
  int HandleAnswer(int event, const void* data, unsigned int length, unsigned int requestId, int responseCode,
                   unsigned int totalLength, int gzip);

  // For tests: makes m a running mission without sending it; its serial.
  unsigned int AdoptMission(const CZVDBMission& m);
  // For tests.
  _zerva_vi::CVHttpClient* GetClient() const { return m_pClient; }
  unsigned int GetSerial();
  CZVDBMission GetCurrentMission();
  CZVDBMissionQueue& Queue() { return m_queue; }
  int GetProgressInterval() const { return m_nInterval.load(); }
  int GetValue216() const { return m_nValue216.load(); }
  int GetProgressSaves() const { return m_nProgressSaves.load(); }
  CZVMDFrame& Frame() { return m_frame; }
  _zerva_vi::CVMutex& FrameMutex() { return m_frameMutex; }

 private:
  // force: called from an event of the exchange that just ended.
  void RunNext(bool force = false);
  int FolderOf(uint32_t type, _zerva_vi::CVString& out) const;
  void Post(int code, long arg, void* data = nullptr);
  int SaveUserdat();
  // Called with the user-data lock held.
  CZVDCUserdatRecord* Record(uint32_t id);
  void CitiesUnder(uint32_t id, _zerva_vi::CVArray<uint32_t>& ids, _zerva_vi::CVArray<CZVDCDirectoryRecord>* recs);
  // Removes a city's package mission; cancels it when it runs (the caller
  // runs the next). 1 when it was running.
  int DropMission(const _zerva_vi::CVString& p);
  int CancelRunning();
  int IsRunning(const _zerva_vi::CVString& p, uint32_t type);
  void CloseFrameFor(const _zerva_vi::CVString& p);

  void OnVersion(const uint8_t* data, unsigned int length);
  void OnConfigFile(const CZVDBMission& m, const uint8_t* data, unsigned int length);
  void OnPackagePiece(const CZVDBMission& m, const void* data, unsigned int length, unsigned int total, bool finished);
  void OnNetworkError(const CZVDBMission& m);
  void OnRestart(unsigned int requestId);
  int ApplyServerInfo(const _zerva_vi::CVArray<CZVDCUserdatElement>& cities);

  int CmdStart(uint32_t id);
  int CmdResume(uint32_t id);
  int CmdUpdate(uint32_t id);
  int CmdPause(uint32_t id);
  int CmdRemove(uint32_t id);
  int CmdRemoveAll();
  int CmdPauseAll();
  int CmdResumeByState(int mode);
  int CmdPauseReason(int reason);
  int CmdList(void* out);
  int CmdRecord(void* in, void* out);
  int CmdCities(int command, void* in, void* out);
  int Scan(int import, int deleteInvalid);
  int ScanFolder(const _zerva_vi::CVString& folder, int import, int deleteInvalid);

  _zerva_vi::CVString m_strFolder;
  _zerva_vi::CVString m_strImport;
  CZVDCConfig* m_pConfig = nullptr;
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  _zerva_vi::CVMutex m_frameMutex;
  CZVMDFrame m_frame;
  CZVDBMissionQueue m_queue;
  _zerva_vi::CVMutex m_missionMutex;
  _zerva_vi::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  unsigned int m_nSerial = 0;
  CZVDBMission m_current;
  int m_bRestarted = 0;
  // The mission that last failed, for a restart that follows its failure.
  CZVDBMission m_failed;
  unsigned int m_nFailedSerial = 0;
  int m_bFailedRestarted = 1;
  // Saves of the user data while downloading (for tests).
  std::atomic<int> m_nProgressSaves{0};
  _zerva_vi::CVBuffer m_receive;
  unsigned int m_nReceived = 0;
  _zerva_vi::CVMutex m_scanMutex;
  int m_nPendingStyles = 0;
  std::atomic<int> m_nInterval{0};
  uint32_t m_nLastProgress = 0;
  uint32_t m_nLastSave = 0;
  std::atomic<int> m_bSaveNow{0};
  std::atomic<int> m_nValue216{1};

  // What commands 100, 101, 108, 200 and 201 hand out; valid until the next
  // such command (main thread).
  CMapDownloadRecordArray m_downloads;
  tagMapDownloadRecord m_oneDownload;
  CMapCityRecordArray m_cities;
  _zerva_vi::CVArray<tagMapCityRecord*> m_childRecords;
  _zerva_vi::CVArray<tagMapCityRecord**> m_childLists;
  tagMapCityRecord m_oneCity;
};

}  // namespace _zerva_framework
