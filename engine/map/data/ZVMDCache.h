#pragma once
// The most recently used decoded vector tiles, kept so that a tile in view
// is not decoded again. Oldest first; linear lookups from the newest end.
// No lock: only the data thread uses it.
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_framework {

class CZVMDCacheElement {
 public:
  virtual ~CZVMDCacheElement() = default;
  CZVDBID m_key;
  // Owned by the cache (allocated with VNew), not by the element.
  CZVDBBase* m_pEntity = nullptr;
};

class CZVMDCache {
 public:
  CZVMDCache() { m_arrElements.SetSize(0, 16); }
  virtual ~CZVMDCache() { Clear(); }
  CZVMDCache(const CZVMDCache&) = delete;
  CZVMDCache& operator=(const CZVMDCache&) = delete;

  int SetCapacity(int n) {
    Clear();
    m_nCapacity = n;
    return 1;
  }
  int GetCapacity() const { return m_nCapacity; }
  int GetCount() const { return m_arrElements.GetSize(); }
  void Clear();
  // A hit becomes the newest element.
  CZVDBBase* Find(const CZVDBID& key);
  CZVDBEntiy* FindEntity(const CZVDBID& key) { return static_cast<CZVDBEntiy*>(Find(key)); }
  // Takes the object (made with VNew) on success; 0 for null or capacity
  // below 1, and then the caller still owns it.
  int Add(const CZVDBID& key, CZVDBBase* entity);

 private:
  int m_nCapacity = 0;
  _zerva_vi::CVArray<CZVMDCacheElement> m_arrElements;
};

}  // namespace _zerva_framework
