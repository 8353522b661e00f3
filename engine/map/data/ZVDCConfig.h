#pragma once
// The data engine's configuration in one object: version file, city
// directory, hot cities, the three style files, the resource pack, the
// heat-map city list, the wifi log, the user data of downloaded cities and
// the offline-traffic city list. The data engine creates it, initialises it
// with its four folders and routes the configuration commands (103-116) to
// it; the query layers and data sets read its members directly.
//
// No lock of its own: the directory, the hot cities, the heat-map list and
// the user data guard themselves (the user data through its lock held by
// the callers); the offline-traffic list is guarded by the traffic data
// set's city-list mutex.
#include <cstdint>

#include "engine/map/data/ZVDCDirectory.h"
#include "engine/map/data/ZVDCHEMCfg.h"
#include "engine/map/data/ZVDCStyleFile.h"
#include "engine/map/data/ZVDCUserdat.h"
#include "engine/map/data/ZVDCVersion.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

// One city of the offline-traffic list.
class CZVDCTrafficRecord {
 public:
  CZVDCTrafficRecord() { Clear(); }
  void Clear();

  uint32_t m_nId;
  _zerva_vi::CVString m_strName;
  _zerva_vi::CVRect m_rcBound;
  int m_nState;  // 1 complete, 0 loading
  int m_nFileVersion;
  int m_nGeneration;
  _zerva_vi::CVString m_strCheckCode;
};

// The cities with offline traffic files, the most recently used first. It
// starts empty in every run and is written to "offlinetraffic.cfg" in its
// folder after every change, never read back.
class CZVDCTrafficCfg {
 public:
  void SetFolder(const _zerva_vi::CVString& folder) { m_strFolder = folder; }
  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }

  int AddRecord(const CZVDCTrafficRecord& record);
  int SetState(int state, uint32_t id, int save);
  int SetCheckCode(const _zerva_vi::CVString& text, uint32_t id, int save);
  CZVDCTrafficRecord* FindById(uint32_t id);
  _zerva_vi::CVString GetCheckCode(uint32_t id);
  int Remove(uint32_t id);
  int RemoveAll();
  // The city whose file covers a traffic tile: its id, 0 for the
  // whole-country file (levels 6 to 9), -1 when none.
  int FindCityForTile(int level, int x, int y);
  int Save();
  void Clear() { m_records.RemoveAll(); }
  _zerva_vi::CVArray<CZVDCTrafficRecord>& GetRecords() { return m_records; }

 private:
  _zerva_vi::CVString m_strFolder;
  _zerva_vi::CVArray<CZVDCTrafficRecord> m_records;
};

// Configuration commands.
enum {
  kCfgCmdDirectoryUpdate = 103,
  kCfgCmdHotcityUpdate = 104,
  kCfgCmdMapStyleUpdate = 105,
  kCfgCmdTrafficStyleUpdate = 106,
  kCfgCmdSatelliteStyleUpdate = 107,
  kCfgCmdGetDirectory = 109,
  kCfgCmdResPackVerify = 110,
  kCfgCmdSatelliteBlock = 111,
  kCfgCmdHeatmapBlock = 115,
  kCfgCmdHeatmapSupport = 116,
};

class CZVDCConfig {
 public:
  CZVDCConfig();
  ~CZVDCConfig();
  CZVDCConfig(const CZVDCConfig&) = delete;
  CZVDCConfig& operator=(const CZVDCConfig&) = delete;

  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& styleResPath,
           const _zerva_vi::CVString& vmpDataRoot, const _zerva_vi::CVString& tmpDataRoot);
  // in and out by command: 109 out is a CZVDCDirectory**; 111 and 115 in is
  // a tagZVDCBlockArg* (the bytes are copied); 116 in is a CVBundle*.
  int Command(int code, void* in, void* out);
  void Release();

  CZVDCVersion m_version;
  CZVDCDirectory m_directory;
  CZVDCHotcity m_hotcity;
  CZVDCStyleFile m_mapStyle{CZVDCStyleFile::kMapStyle};
  CZVDCStyleFile m_trafficStyle{CZVDCStyleFile::kTrafficStyle};
  CZVDCStyleFile m_satelliteStyle{CZVDCStyleFile::kSatelliteStyle};
  CZVDCHEMCfg m_heatmap;
  CZVDCWifilog m_wifilog;
  CZVDCUserdat m_userdat;
  CZVDCResPack m_resPack;
  CZVDCTrafficCfg m_trafficCfg;
};

}  // namespace _zerva_framework
