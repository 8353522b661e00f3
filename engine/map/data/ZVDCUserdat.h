#pragma once
// The user data of downloaded cities ("DVUserdat.cfg" in the vector data
// folder): one record per offline city package the user asked for, with the
// local copy of the city's facts (what is on the device, how far its
// download got), the server copy and the bound. Package files are
// text p + ".dat" beside it (and "_seg"/"_svc" while downloading).
//
// No operation takes a lock: every caller holds GetLock() (the download
// handlers on the socket thread, the commands on the main thread, the tile
// lookups on the data thread).
#include <cstdint>
#include <string>

#include "engine/map/data/ZVDBMission.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

// The only package format the engine reads.
constexpr int kUserdatFormat = 1000;
// Local and server status.
enum { kUserdatLoading = 1, kUserdatWaiting = 2, kUserdatPaused = 3, kUserdatComplete = 4 };
// Whole-country package id.
constexpr uint32_t kUserdatCountryId = 1;

class CZVDCUserdatElement {
 public:
  CZVDCUserdatElement() { Clear(); }
  void Clear();

  uint32_t m_nId;
  _zerva_vi::CVString m_strName;
  _zerva_vi::CVString m_strP;
  _zerva_vi::CVString m_strH;
  int m_nLevel;
  uint32_t m_nX;
  uint32_t m_nY;
  int m_nVersion;
  int m_nSize;
  int m_nRatio;
  int m_nUpdate;
  int m_nStatus;
};

class CZVDCUserdatRecord {
 public:
  CZVDCUserdatRecord();

  // 1 when every member is there with its kind and the package names are
  // plain file names.
  int LoadFromJson(const _zerva_vi::cJSON* object);
  // The record as one line of the file (GBK bytes, without separators).
  std::string ToJson() const;
  // The package download of the record (kind 1 only).
  int MakeMission(CZVDBMission& out, int kind) const;
  int AppendMission(_zerva_vi::CVArray<CZVDBMission>& missions) const;
  // Deletes the package and its partial forms (kind 0 or 1).
  int DeleteFiles(const _zerva_vi::CVString& folder, int kind) const;
  int RefreshFlags();

  CZVDCUserdatElement m_local;
  CZVDCUserdatElement m_server;
  _zerva_vi::CVRect m_rcBound;
  int m_nFormat;
};

class CZVDCUserdat {
 public:
  CZVDCUserdat();
  ~CZVDCUserdat();
  CZVDCUserdat(const CZVDCUserdat&) = delete;
  CZVDCUserdat& operator=(const CZVDCUserdat&) = delete;

  // Reads the list from folder, or rebuilds it from the package files there
  // with the city directory of cfgFolder.
  int Load(const _zerva_vi::CVString& folder, const _zerva_vi::CVString& cfgFolder);
  int Save();
  // Package names (text p) of the records that cover rect at level.
  int QueryPackages(int level, const _zerva_vi::CVRect* rect, int mode, _zerva_vi::CVArray<_zerva_vi::CVString>& out);
  int PauseActive();
  int GetIdVersionLists(_zerva_vi::CVString& ids, _zerva_vi::CVString& versions);
  CZVDCUserdatRecord* FindById(uint32_t id);
  CZVDCUserdatRecord* FindByPackageName(const _zerva_vi::CVString& p);
  int Remove(uint32_t id, int deleteFiles);
  int RemoveAll();
  long long GetTotalSize();
  void Clear() { m_records.RemoveAll(); }

  _zerva_vi::CVMutex& GetLock() { return m_lock; }
  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }
  _zerva_vi::CVArray<CZVDCUserdatRecord>& GetRecords() { return m_records; }

 private:
  int Rebuild(const _zerva_vi::CVString& cfgFolder);

  _zerva_vi::CVMutex m_lock;
  _zerva_vi::CVString m_strFolder;
  _zerva_vi::CVArray<CZVDCUserdatRecord> m_records;
};

}  // namespace _zerva_framework
