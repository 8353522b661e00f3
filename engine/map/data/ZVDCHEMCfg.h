#pragma once
// Two small configuration files: the heat-map city list ("DVHotMap.cfg" in
// the configuration folder; UTF-8 as the server sent it), which answers
// whether a city or a bound has heat-map data, and the wifi log
// ("DVWifilog.cfg" in the vector data folder), a list of ids that is only
// loaded, emptied and saved.
//
// The city list is loaded on the socket thread (a newer list from the
// heat-map chain) while the map control asks IsSupported on the main thread:
// its mutex covers the records. The wifi log has no lock.
#include <atomic>
#include <cstdint>

#include "engine/map/data/ZVDCStyleFile.h"
#include "engine/vi/vos/VBundle.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"
#include "engine/vi/vos/cJSON.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCHEMCfgRecord {
 public:
  int Read(const _zerva_vi::cJSON* object);
  int IsSameName(const _zerva_vi::CVString& text) const;

  int m_nCode = -1;
  _zerva_vi::CVString m_strName;
  _zerva_vi::CVRect m_rcBound;
};

class CZVDCHEMCfg {
 public:
  CZVDCHEMCfg();
  ~CZVDCHEMCfg();
  CZVDCHEMCfg(const CZVDCHEMCfg&) = delete;
  CZVDCHEMCfg& operator=(const CZVDCHEMCfg&) = delete;

  // Without data (null or length < 1) reads the file in root; with data
  // parses the bytes and, when they parse, writes them to the file in the
  // stored root.
  int Load(const _zerva_vi::CVString& root, const void* data, unsigned int length);
  // Whether a record matches "code", "name" or the bound "left", "top",
  // "right", "bottom" of the bundle.
  int IsSupported(const _zerva_vi::CVBundle* bundle);
  int GetVersion() const { return m_nVersion; }
  void Clear();
  int GetCount();
  CZVDCPendingBlock& Pending() { return m_pending; }

 private:
  int Parse(const char* utf8, unsigned int length);

  _zerva_vi::CVString m_strRoot;
  CZVDCPendingBlock m_pending;
  // Read by the heat-map chain without the mutex.
  std::atomic<int> m_nVersion{0};
  _zerva_vi::CVArray<CZVDCHEMCfgRecord> m_records;
  _zerva_vi::CVMutex m_mutex;
};

struct CZVDCWifilogRecord {
  int m_nId = 0;
};

class CZVDCWifilog {
 public:
  int Load(const _zerva_vi::CVString& root);
  int Save();
  int ClearAndSave();
  void Clear() { m_records.RemoveAll(); }

  _zerva_vi::CVArray<CZVDCWifilogRecord>& GetRecords() { return m_records; }

 private:
  _zerva_vi::CVString m_strRoot;
  _zerva_vi::CVArray<CZVDCWifilogRecord> m_records;
};

}  // namespace _zerva_framework
