/*
 * Routes tile lookups and commands among the memory cache, the offline packages and the temp
 * store. Each lookup first empties the cache if the temp store has asked for that, then tries the
 * cache, the packages and the temp store in turn. A tile read from disk goes into the cache under
 * a key of group and address. If the cache refuses it, it goes into a single uncached slot that
 * the next refused tile replaces.
 */
#include "engine/map/data/ZVMDDataset.h"

using _zerva_vi::CVBuffer;
using _zerva_vi::CVString;

namespace _zerva_framework {

// Format 4 plus group and the four addresses; level, bound and the other fields keep their
// defaults, so ids differing only in those share one cache entry.
CZVDBID CZVMDDataset::CacheKey(const CZVDBID& id) {
  CZVDBID key;
  key.m_nFormat = 4;
  key.m_nGroup = id.m_nGroup;
  for (int i = 0; i < 4; ++i) key.m_nAddr[i] = id.m_nAddr[i];
  return key;
}

int CZVMDDataset::Init(const CVString& cfgDataRoot, const CVString& vmpDataRoot, const CVString& tmpDataRoot,
                       const CVString& tmpDataPast, const CVString& importRoot, CZVDCConfig* aggregator,
                       CVBuffer* buffer, int packageBudget, int cacheBudget, int memCount, int fileCount,
                       int tmpMax) {
  // tmpDataPast and importRoot may be empty, and zero budgets are accepted.
  if (cfgDataRoot.IsEmpty() || vmpDataRoot.IsEmpty() || tmpDataRoot.IsEmpty() || !aggregator || !buffer ||
      packageBudget < 0 || cacheBudget < 0)
    return 0;
  m_cache.SetCapacity(cacheBudget);
  if (!m_vmp.Init(vmpDataRoot, importRoot, aggregator, buffer, packageBudget) ||
      !m_tmp.Init(tmpDataRoot, tmpDataPast, aggregator, buffer, &m_cache, memCount, fileCount, tmpMax)) {
    m_cache.Clear();
    return 0;
  }
  return 1;
}

int CZVMDDataset::HasData(CZVDBID* id, int mode, int cacheOnly) {
  if (!id || mode != 1) return 0;
  SyncCache();
  if (m_cache.Find(CacheKey(*id))) return 1;
  if (cacheOnly) return 0;
  if (m_vmp.HasTile(id->m_nLevel, id->m_rcBound, *id, 1)) return 1;
  return m_tmp.HasTile(id);
}

CZVDBEntiy* CZVMDDataset::CacheFind(const CZVDBID& id) {
  SyncCache();
  return m_cache.FindEntity(CacheKey(id));
}

CZVDBEntiy* CZVMDDataset::GetEntity(const CZVDBID& id, int mode) {
  if (mode != 1) return nullptr;
  SyncCache();
  const CZVDBID key = CacheKey(id);
  if (CZVDBEntiy* hit = m_cache.FindEntity(key)) return hit;
  if (CZVDBEntiy* e = m_vmp.ReadTile(id.m_nLevel, id.m_rcBound, 1)) {
    e->SetID(key);
    return m_cache.Add(key, e) ? e : KeepUncached(e);
  }
  // Temp-store tiles keep the id the temp store gave them; only package tiles are renamed to the
  // cache key.
  CZVDBEntiy* e = m_tmp.ReadTile(&id);
  if (!e) return nullptr;
  return m_cache.Add(key, e) ? e : KeepUncached(e);
}

int CZVMDDataset::Command(int command, void* in, void* out) {
  switch (command) {
    case 300:
    case 301:
    case 303:
      return m_tmp.Command(command, in);
    case 302:
      // The cache follows on the data thread's next call.
      return m_tmp.Command(302, in);
    case 100:
    case 101:
    case 102:
    case 108:
      return m_vmp.Command(command, in, out);
    default:
      if (command >= 200 && command <= 216) return m_vmp.Command(command, in, out);
      return 0;
  }
}

}  // namespace _zerva_framework
