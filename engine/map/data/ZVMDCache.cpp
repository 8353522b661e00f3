/*
 * Keeps owned entities from oldest to newest: Find moves a hit to the newest end, and Add appends
 * and then evicts the oldest other entry once the count passes capacity.
 */
#include "engine/map/data/ZVMDCache.h"

#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

void CZVMDCache::Clear() {
  for (int i = 0; i < m_arrElements.GetSize(); ++i) {
    _zerva_vi::VDelete(m_arrElements[i].m_pEntity);
    m_arrElements[i].m_pEntity = nullptr;
  }
  m_arrElements.SetSize(0, 16);
}

CZVDBBase* CZVMDCache::Find(const CZVDBID& key) {
  for (int i = m_arrElements.GetSize() - 1; i >= 0; --i) {
    if (!(m_arrElements[i].m_key == key)) continue;
    CZVDBBase* hit = m_arrElements[i].m_pEntity;
    // A hit already at the newest end stays put; any other hit moves there, so eviction takes the
    // least recently used entry.
    if (i != m_arrElements.GetSize() - 1) {
      CZVMDCacheElement copy = m_arrElements[i];
      m_arrElements.RemoveAt(i);
      m_arrElements.Add(copy);
    }
    return hit;
  }
  return nullptr;
}

int CZVMDCache::Add(const CZVDBID& key, CZVDBBase* entity) {
  if (entity == nullptr || m_nCapacity < 1) return 0;
  CZVMDCacheElement e;
  e.m_key = key;
  e.m_pEntity = entity;
  m_arrElements.Add(e);
  if (m_arrElements.GetSize() > m_nCapacity) {
    for (int i = 0; i < m_arrElements.GetSize(); ++i) {
      CZVDBBase* old = m_arrElements[i].m_pEntity;
      // The new entity is skipped and at most one entry goes: with capacity 2, a third Add deletes
      // the oldest and keeps two.
      if (old == nullptr || old == entity) continue;
      _zerva_vi::VDelete(old);
      m_arrElements.RemoveAt(i);
      break;
    }
  }
  return 1;
}

}  // namespace _zerva_framework
