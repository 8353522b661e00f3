/*
 * Implements the process-wide map data engine component: a lazily made singleton behind a
 * reference count. It owns a shared buffer, the configuration and four query layers (vector,
 * satellite, heat map, traffic), and it routes each query by data type and each numbered command
 * by code range. Init builds the buffer and the configuration first, because every layer is
 * initialised against them, and any failure tears down everything built so far through UnInit. The
 * singleton pointer is guarded by a mutex and cleared when the last reference goes; the
 * initialised flag is an atomic that any thread may read.
 */
#include "engine/map/data/ZVDEQuery.h"

#include <mutex>

#include "engine/map/data/ZVDBGeoObj.h"

using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using _zerva_vi::tagQuadrangle;

namespace _zerva_framework {

namespace {

// Guards g_instance in GetInstance and Release, so making and unhooking the singleton cannot
// interleave.
std::mutex g_instanceLock;
CZVDEQuery* g_instance = nullptr;
// Read without the lock by IsEngineInitialized.
std::atomic<int> g_initialized{0};

// Frees through the engine allocator and nulls the member, so UnInit can run any number of times,
// also from the destructor after a failed Init.
template <class T>
void Destroy(T*& p) {
  _zerva_vi::VDelete(p);
  p = nullptr;
}

}  // namespace

CZVDEQuery* CZVDEQuery::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  // Created on first use under the lock; later calls return the same object until Release drops
  // the last reference.
  if (!g_instance) g_instance = _zerva_vi::VNew<CZVDEQuery>(1, __FILE__, __LINE__);
  return g_instance;
}

int CZVDEQuery::CreateComponent(const CVString& iid, IVInterface** out) {
  if (!out) return _zerva_vi::kVNoInterface;
  CZVDEQuery* engine = GetInstance();
  if (!engine) return _zerva_vi::kVUnexpected;
  // On success QueryInterface has taken a reference; on failure out is nulled so the caller holds
  // no stale pointer.
  const int rc = engine->QueryInterface(iid, reinterpret_cast<void**>(out));
  if (rc != 0) *out = nullptr;
  return rc;
}

int CZVDEQuery::IsEngineInitialized() { return g_initialized.load(); }

int CZVDEQuery::QueryInterface(const CVString& iid, void** out) {
  // Any id other than the map data engine's is refused without touching the reference count.
  if (!out || iid.Compare(kMapDataEngineInterface) != 0) return _zerva_vi::kVNoInterface;
  AddRef();
  *out = static_cast<IVInterface*>(this);
  return 0;
}

int CZVDEQuery::AddRef() { return m_ref.AddRef(); }

int CZVDEQuery::Release() {
  const int left = m_ref.Release();
  // At zero the object unhooks itself from the singleton before deletion, so the next GetInstance
  // makes a fresh one.
  if (left > 0) return left;
  {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_instance == this) g_instance = nullptr;
  }
  _zerva_vi::VDelete(this);
  return 0;
}

CZVDEQuery::~CZVDEQuery() {
  UnInit();
  // The empty-tile pixels taken over by commands 111 and 115 are freed here, after UnInit has
  // removed the layers.
  for (void*& image : m_emptyImages) {
    if (image) _zerva_vi::CVMem::Deallocate(image);
    image = nullptr;
  }
}

int CZVDEQuery::TileBudget(int cx, int cy) {
  // Counts 256-unit blocks of the view: 1080 by 1920 gives w = 4*2+4 = 12 and h = 7*2+4 = 18, so
  // the budget is 18*18 = 324 tiles.
  const int w = (cx >> 8) * 2 + 4, h = (cy >> 8) * 2 + 4;
  const int n = w > h ? w : h;
  return n * n;
}

int CZVDEQuery::Init(const CVString& cfgDataRoot, const CVString& styleResPath, const CVString& vmpDataRoot,
                     const CVString& tmpDataRoot, const CVString& tmpDataPast, const CVString& importRoot,
                     const _zerva_vi::CVSize& viewSize, int quality, int mapTmpMax, int domTmpMax, int itsTmpMax,
                     int) {
  // Only tmpDataPast may be empty; the view must be at least one by one.
  if (cfgDataRoot.IsEmpty() || vmpDataRoot.IsEmpty() || tmpDataRoot.IsEmpty() || importRoot.IsEmpty() ||
      styleResPath.IsEmpty() || viewSize.cx < 1 || viewSize.cy < 1)
    return 0;
  // A second Init rebuilds every layer from nothing after destroying the earlier ones.
  UnInit();
  SetMapQualityMode(quality);
  // The vector layer gets this budget for two of its Init arguments.
  m_nBudget = TileBudget(viewSize.cx, viewSize.cy);
  m_pBuffer = _zerva_vi::VNew<_zerva_vi::CVBuffer>(1, __FILE__, __LINE__);
  if (!m_pBuffer || !m_pBuffer->Reserve(0x40000)) {
    UnInit();
    return 0;
  }
  m_pConfig = _zerva_vi::VNew<CZVDCConfig>(1, __FILE__, __LINE__);
  if (!m_pConfig) {
    UnInit();
    return 0;
  }
  m_pConfig->Init(cfgDataRoot, styleResPath, vmpDataRoot, tmpDataRoot);
  m_pVector = _zerva_vi::VNew<CZVMDQuery>(1, __FILE__, __LINE__);
  if (!m_pVector || !m_pVector->Init(cfgDataRoot, vmpDataRoot, tmpDataRoot, tmpDataPast, importRoot, m_pConfig,
                                     m_pBuffer, m_nBudget, m_nBudget, 2, 2000, mapTmpMax)) {
    UnInit();
    return 0;
  }
  m_pSatellite = _zerva_vi::VNew<CZVDDQuery>(1, __FILE__, __LINE__);
  if (!m_pSatellite || !m_pSatellite->Init(cfgDataRoot, vmpDataRoot, tmpDataRoot, tmpDataPast, m_pConfig, m_pBuffer, 0,
                                           1, 2, 2000, domTmpMax)) {
    UnInit();
    return 0;
  }
  m_pHeat = _zerva_vi::VNew<CZVDHQuery>(1, __FILE__, __LINE__);
  if (!m_pHeat || !m_pHeat->Init(cfgDataRoot, vmpDataRoot, tmpDataRoot, tmpDataPast, m_pConfig, m_pBuffer, 0, 1, 2,
                                 2000, domTmpMax)) {
    UnInit();
    return 0;
  }
  m_pTraffic = _zerva_vi::VNew<CZVIDQuery>(1, __FILE__, __LINE__);
  if (!m_pTraffic ||
      !m_pTraffic->Init(cfgDataRoot, vmpDataRoot, tmpDataRoot, tmpDataPast, m_pConfig, m_pBuffer, itsTmpMax)) {
    UnInit();
    return 0;
  }
  // Set only once every layer has initialised.
  g_initialized = 1;
  return 1;
}

void CZVDEQuery::UnInit() {
  // Cleared first, so readers see the engine as down before its layers go.
  g_initialized = 0;
  Destroy(m_pVector);
  Destroy(m_pSatellite);
  Destroy(m_pHeat);
  Destroy(m_pTraffic);
  // Buffer and configuration go last, after every layer that was initialised with them.
  Destroy(m_pBuffer);
  Destroy(m_pConfig);
}

int CZVDEQuery::QueryIDs(uint32_t type, int level, const tagQuadrangle* quad, CVArray<CZVDBID>& ids, int load, int,
                         int margin, CVRect* outBound) {
  // A non-empty list from the caller is refused for every type, so the combined case below appends
  // vector ids only to fresh satellite ones.
  if (type == 0xFFFFFFFFu || !quad || quad->GetBoundRect().IsRectEmpty() || ids.GetSize() != 0) return 0;
  if (type == kZVDataVector) return m_pVector ? m_pVector->QueryIDs(level, quad, ids, load, margin, outBound) : 0;
  if (type == kZVDataTraffic) return m_pTraffic ? m_pTraffic->QueryIDs(level, quad, ids, load) : 0;
  if (type == kZVDataSatellite) return m_pSatellite ? m_pSatellite->QueryIDs(level, quad, ids, load) : 0;
  if (type == kZVDataHeatmap) return m_pHeat ? m_pHeat->QueryIDs(level, quad, ids, load) : 0;
  if (type == kZVDataSatelliteWithVector) {
    if (!m_pSatellite || !m_pVector) return 0;
    // Both layers are asked even when the satellite one fails; the vector ids are gathered
    // separately and appended after the satellite ids, and success of either counts as success.
    const int sat = m_pSatellite->QueryIDs(level, quad, ids, load);
    CVArray<CZVDBID> vector;
    const int vec = m_pVector->QueryIDs(level, quad, vector, load, 0, nullptr);
    if (vec) ids.Append(vector);
    return (sat || vec) ? 1 : 0;
  }
  return 0;
}

int CZVDEQuery::IsDataReady(uint32_t type, CVArray<CZVDBID>& ids) {
  if (type != kZVDataVector || !m_pVector) return 0;
  return m_pVector->IsDataReady(ids);
}

int CZVDEQuery::QueryMapData(uint32_t type, int level, const tagQuadrangle* quad, CVArray<CZVDBID>& out, int) {
  if (type != kZVDataVector || !m_pVector || !quad || quad->GetBoundRect().IsRectEmpty()) return 0;
  return m_pVector->QueryMapData(level, quad, out);
}

int CZVDEQuery::QueryData(uint32_t type, int level, const tagQuadrangle* quad, const CVArray<CZVDBID>& ids,
                          CVArray<CZVDBID>& out) {
  if (type == kZVDataVector) return m_pVector ? m_pVector->QueryData(level, quad, ids, out) : 0;
  if (type == kZVDataTraffic) return m_pTraffic ? m_pTraffic->QueryData(out) : 0;
  if (type == kZVDataSatellite) return m_pSatellite ? m_pSatellite->QueryData(level, quad, ids, out) : 0;
  if (type == kZVDataHeatmap) return m_pHeat ? m_pHeat->QueryData(level, quad, ids, out) : 0;
  if (type == kZVDataSatelliteWithVector) {
    if (!m_pSatellite || !m_pVector) return 0;
    out.SetSize(0, 500);
    if (ids.GetSize() == 0) return 1;
    CVArray<CZVDBID> sat, found;
    for (int i = 0; i < ids.GetSize(); ++i)
      if (ids[i].m_nDataType == kZVDataSatellite) sat.Add(ids[i]);
    const int rc = m_pSatellite->QueryData(level, quad, sat, found);
    out.Append(found);
    return rc;
  }
  return 0;
}

CZVDBEntiySet* CZVDEQuery::GetEntiy(uint32_t type, const CZVDBID* ids, int count) {
  if (type == 0xFFFFFFFFu || !ids || count < 1) return nullptr;
  CZVDBEntiySet* set = nullptr;
  if (type == kZVDataTraffic) return m_pTraffic && m_pTraffic->GetEntiy(ids, count, &set) ? set : nullptr;
  if (type == kZVDataHeatmap) return m_pHeat && m_pHeat->GetEntiy(ids, count, &set) ? set : nullptr;
  // For the combined type the first id picks the layer, so satellite and vector ids have to come
  // in separate calls.
  if (type == kZVDataSatellite || (type == kZVDataSatelliteWithVector && ids[0].m_nDataType == kZVDataSatellite))
    return m_pSatellite && m_pSatellite->GetEntiy(ids, count, &set) ? set : nullptr;
  if (!m_pVector) return nullptr;
  if (type == kZVDataVector) return m_pVector->GetEntiy(ids, count, &set) ? set : nullptr;
  if (type == kZVDataSatelliteWithVector && ids[0].m_nDataType == kZVDataVector)
    return m_pVector->GetEntiySatellite(ids, count, &set) ? set : nullptr;
  return nullptr;
}

CZVDBEntiySet* CZVDEQuery::QueryLayerData(uint32_t type, int level, const tagQuadrangle* quad, int part) {
  if (type == 0xFFFFFFFFu || !quad || quad->GetBoundRect().IsRectEmpty() || part == -1) return nullptr;
  // Traffic answers only part 256, with its events.
  if (type == kZVDataTraffic) return (part == 256 && m_pTraffic) ? m_pTraffic->QueryEvents(level, quad) : nullptr;
  if (!m_pVector) return nullptr;
  if (type != kZVDataVector && type != kZVDataSatelliteWithVector) return nullptr;
  // The vector type takes parts 0, 1 and 16; the combined type only 1 and 16.
  if (type == kZVDataVector ? (part != 0 && part != 1 && part != 16) : (part != 1 && part != 16)) return nullptr;
  CVArray<CZVDBID> ids;
  // Ids are queried afresh without load, then the labels of the asked part are gathered for them.
  if (!m_pVector->QueryIDs(level, quad, ids, 0, 0, nullptr)) return nullptr;
  CZVDBEntiySet* set = nullptr;
  return m_pVector->QueryLabels(part, ids.GetData(), ids.GetSize(), &set) ? set : nullptr;
}

int CZVDEQuery::Command(int code, void* in, void* out) {
  // The control hands the empty tiles over: they are ours from here on,
  // whatever else answers the command.
  if ((code == 111 || code == 115) && in) {
    // Slot 0 holds the image of command 111, slot 1 that of 115; a different earlier pointer is
    // freed, and the same pointer sent again is kept rather than freed.
    void*& kept = m_emptyImages[code == 111 ? 0 : 1];
    if (kept && kept != static_cast<tagMapEmptyImage*>(in)->pixels) _zerva_vi::CVMem::Deallocate(kept);
    kept = static_cast<tagMapEmptyImage*>(in)->pixels;
  }
  // The traffic layer sees the offline starts first; its result is dropped.
  if ((code == 102 || code == 213 || code == 214) && m_pTraffic) m_pTraffic->Command(code, in, out);
  // Code 102 reaches the vector layer after traffic has seen it, and the vector layer's answer is
  // returned.
  if ((code >= 100 && code <= 102) || code == 108 || (code >= 200 && code <= 216) || (code >= 300 && code <= 303))
    return m_pVector ? m_pVector->Command(code, in, out) : -1;
  if (code == 400 || code == 401 || code == 402 || code == 404 || code == 405)
    return m_pTraffic ? m_pTraffic->Command(code, in, out) : -1;
  if (code >= 500 && code <= 502) return m_pSatellite ? m_pSatellite->Command(code) : -1;
  if (code >= 800 && code <= 803) return m_pHeat ? m_pHeat->Command(code, in, out) : -1;
  // 111 and 115 reach the configuration as well, after their pixels were taken above.
  if ((code >= 103 && code <= 107) || code == 109 || code == 110 || code == 111 || code == 115 || code == 116)
    return m_pConfig ? m_pConfig->Command(code, in, out) : -1;
  // 112-114 and 403: no owner.
  return -1;
}

}  // namespace _zerva_framework
