#pragma once
// The city directory ("DVDirectory.cfg" in the configuration folder): the
// country, its provinces and their cities with ids, names, centres, package
// versions and sizes, bounds and the kinds of data offered. The traffic and
// satellite layers ask it which regions cover a view (data thread), the
// offline maps look regions up and search them (main thread), downloads swap
// in a newer file (socket thread). Every operation runs under the
// directory's recursive mutex; records handed out by pointer (and the
// search results) stay valid until the next Load, Update, Clear (or Search):
// a caller on another thread than the one that swaps files holds
// GetMutex() while it reads them.
//
// The hot-city list ("DVHotcity.cfg") has the same file format.
#include <cstdint>

#include "engine/map/data/ZVDBMission.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

// Region classes.
enum { kDirClassCountry = 0, kDirClassCity = 2 };

// Query types of the directory (data types of Part "tile identifiers").
enum : int { kDirQueryVector = 1, kDirQueryTraffic = 16, kDirQuerySatellite = 256, kDirQueryHeat = 0x100000 };

// Deepest nesting of "c" arrays that is read; deeper regions are dropped.
constexpr int kDirMaxNesting = 8;

class CZVDCDirectoryRecord {
 public:
  CZVDCDirectoryRecord() { Init(); }
  CZVDCDirectoryRecord(const CZVDCDirectoryRecord& other) {
    Init();
    *this = other;
  }
  ~CZVDCDirectoryRecord() { Clear(); }
  CZVDCDirectoryRecord& operator=(const CZVDCDirectoryRecord& other);
  void Clear();

  // 1 when every required member is there; children that fail are dropped.
  // depth is the nesting of this region (0 at the top level).
  int LoadFromJson(const _zerva_vi::cJSON* object, int depth = 0);
  const CZVDCDirectoryRecord* FindById(uint32_t id) const;
  void FindByName(const _zerva_vi::CVString& key, _zerva_vi::CVArray<CZVDCDirectoryRecord>& out) const;
  // Appends this region or its descendants of the wanted class that overlap
  // rect (strictly).
  void Query(int wantedClass, const _zerva_vi::CVRect& rect,
             _zerva_vi::CVArray<const CZVDCDirectoryRecord*>& out) const;
  void CollectLeaves(_zerva_vi::CVArray<const CZVDCDirectoryRecord*>& out) const;

  uint32_t m_nId;
  _zerva_vi::CVString m_strName;
  _zerva_vi::CVString m_strP;
  _zerva_vi::CVString m_strH;
  int m_nLevel;
  int m_nX;
  int m_nY;
  int m_nVersion;
  int m_nSize;
  _zerva_vi::CVRect m_rcBound;
  int m_nTraffic;
  int m_nSatellite;
  int m_nClass;
  int m_nBackupVersion;
  int m_nLabelVersion;
  // Owned single-record blocks (VNew).
  _zerva_vi::CVArray<CZVDCDirectoryRecord*> m_children;

 private:
  void Init();
};

// Reads a city file ("fver" 1, "dver", "cities") from folder/name into the
// records (emptied first). 1 when the file is absent or read; 0 when it is
// empty (it is then deleted) or not such a file.
int ZVDCLoadCityFile(const _zerva_vi::CVString& folder, const char16_t* name, uint32_t* fver, uint32_t* dver,
                     _zerva_vi::CVArray<CZVDCDirectoryRecord>& records);
// Takes in folder/name + "_svc": 1 nothing there, 2 moved in place of the
// file (reload it), 0 refused (the download stays, or is deleted when it is
// shorter than 2 bytes) or the move failed.
int ZVDCSwapCityFile(const _zerva_vi::CVString& folder, const char16_t* name);

class CZVDCDirectory {
 public:
  CZVDCDirectory();
  ~CZVDCDirectory();
  CZVDCDirectory(const CZVDCDirectory&) = delete;
  CZVDCDirectory& operator=(const CZVDCDirectory&) = delete;

  void Clear();
  int Load(const _zerva_vi::CVString& folder);
  int MakeRequest(CZVDBMission& out);
  const CZVDCDirectoryRecord* FindById(uint32_t id);
  const _zerva_vi::CVArray<CZVDCDirectoryRecord>& Search(const _zerva_vi::CVString& text);
  int Query(int type, int level, const _zerva_vi::CVRect& rect,
            _zerva_vi::CVArray<const CZVDCDirectoryRecord*>* out);
  int HasTrafficCity(int level, const _zerva_vi::CVRect& rect);
  int HasSatelliteCity(int level, const _zerva_vi::CVRect& rect);
  int Update();

  uint32_t GetFormatVersion();
  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }
  uint32_t GetDirectoryVersion();
  // The top-level regions; hold GetMutex() while reading them.
  const _zerva_vi::CVArray<CZVDCDirectoryRecord>& GetRecords() const { return m_records; }
  _zerva_vi::CVMutex& GetMutex() { return m_mutex; }

 private:
  uint32_t m_nFormatVersion = 0;
  uint32_t m_nDirectoryVersion = 0;
  _zerva_vi::CVString m_strFolder;
  _zerva_vi::CVArray<CZVDCDirectoryRecord> m_records;
  _zerva_vi::CVString m_strSearchKey;
  _zerva_vi::CVArray<CZVDCDirectoryRecord> m_results;
  _zerva_vi::CVMutex m_mutex;
};

class CZVDCHotcity {
 public:
  CZVDCHotcity();
  ~CZVDCHotcity();
  CZVDCHotcity(const CZVDCHotcity&) = delete;
  CZVDCHotcity& operator=(const CZVDCHotcity&) = delete;

  void Clear();
  int Load(const _zerva_vi::CVString& folder);
  int MakeRequest(CZVDBMission& out);
  // The records; the caller holds GetMutex() while reading them.
  const _zerva_vi::CVArray<CZVDCDirectoryRecord>& GetData();
  int Update();
  _zerva_vi::CVMutex& GetMutex() { return m_mutex; }
  uint32_t GetListVersion() const { return m_nListVersion; }
  const _zerva_vi::CVString& GetFolder() const { return m_strFolder; }

 private:
  uint32_t m_nFormatVersion = 0;
  uint32_t m_nListVersion = 0;
  _zerva_vi::CVString m_strFolder;
  _zerva_vi::CVArray<CZVDCDirectoryRecord> m_records;
  _zerva_vi::CVMutex m_mutex;
};

}  // namespace _zerva_framework
