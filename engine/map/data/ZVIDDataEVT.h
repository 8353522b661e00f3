#pragma once
// Traffic events per city, parsed from the event service's JSON answers
// ("etra"), kept newest last for a bounded number of cities. Answers arrive
// on the socket thread, lookups come from the data thread (CopyCity) and the
// main thread (label by key); the city list is used only under the mutex.
#include <cstdint>

#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/data/ZVDBMission.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VMutex.h"

namespace _zerva_framework {

class CZVDCConfig;
class CZVIDCache;

class CZVIDDataEVTElement {
 public:
  CZVIDDataEVTElement() = default;
  CZVIDDataEVTElement(const CZVIDDataEVTElement& o) { *this = o; }
  ~CZVIDDataEVTElement() { Clear(); }
  // Deep copy of the labels.
  CZVIDDataEVTElement& operator=(const CZVIDDataEVTElement& o);
  void Clear();

  int32_t m_nCity = -1;
  int64_t m_nTime = 0;       // "time" of the answer
  uint32_t m_nFetched = 0;   // Unix seconds of the last answer
  uint32_t m_nInterval = 0;  // seconds, 0 when the answer gave none
  _zerva_vi::CVArray<CZVDBGeoMEventLable*> m_arrLabels;  // owned
};

class CZVIDDataEVT {
 public:
  CZVIDDataEVT() { m_mutex.Create(); }
  ~CZVIDDataEVT() { Clear(); }
  CZVIDDataEVT(const CZVIDDataEVT&) = delete;
  CZVIDDataEVT& operator=(const CZVIDDataEVT&) = delete;

  int Init(const _zerva_vi::CVString& text, CZVDCConfig* aggregator, _zerva_vi::CVBuffer* buffer, int capacity,
           CZVIDCache* cache);
  void Clear();
  // 404: interval seconds; 402: in = key text (CVString*), out = label
  // pointer (CZVDBGeoMEventLable**), 1 when found.
  int Command(int code, void* in, void* out);
  // 0 stored; -1 with *error 3 (bad answer), 102 (text conversion) or 0
  // ("unchanged": only the fetch time moved).
  int OnResult(const _zerva_vi::CVString& request, const char* bytes, unsigned int length, int* error);
  int BuildRequest(int city, const _zerva_vi::CVString& time, CZVDBMission& out);
  int CopyCity(int city, CZVIDDataEVTElement& out);
  int GetCityCount();

 private:
  _zerva_vi::CVString m_strText;
  CZVDCConfig* m_pAggregator = nullptr;
  CZVIDCache* m_pCache = nullptr;
  int m_nCapacity = 0;
  uint32_t m_nInterval = 300;
  _zerva_vi::CVMutex m_mutex;
  _zerva_vi::CVArray<CZVIDDataEVTElement*> m_arrCities;  // oldest first, owned
  CZVDBGeoMEventLable m_scratch;
};

}  // namespace _zerva_framework
