#pragma once
// The map data engine as the rest of the system sees it: one process-wide
// component ("zerva_map_vmapdata_0" / "zerva_map_vmapdata_engine") that
// routes the layers' queries by data type and the numbered commands to the
// query layers and the configuration. It holds no tile logic and no lock:
// queries come from the data thread, commands from the main thread, and the
// layers below guard what they share.
//
// Only the vector map layer exists so far; queries and commands of the
// satellite, heat-map and traffic kinds answer as for a missing layer.
#include <atomic>

#include "engine/map/core/MapDataEngine.h"
#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVMDQuery.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

class CZVDEQuery : public IVMapDataengineInterface {
 public:
  // The single object, made on the first call.
  static CZVDEQuery* GetInstance();
  // The registry's creator.
  static int CreateComponent(const _zerva_vi::CVString& iid, IVInterface** out);
  // Set by a successful Init, cleared by UnInit.
  static int IsEngineInitialized();

  int QueryInterface(const _zerva_vi::CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  int Init(const _zerva_vi::CVString& cfgDataRoot, const _zerva_vi::CVString& styleResPath,
           const _zerva_vi::CVString& vmpDataRoot, const _zerva_vi::CVString& tmpDataRoot,
           const _zerva_vi::CVString& tmpDataPast, const _zerva_vi::CVString& importRoot,
           const _zerva_vi::CVSize& viewSize, int quality, int mapTmpMax, int domTmpMax, int itsTmpMax,
           int ssgTmpMax) override;
  int Command(int code, void* in, void* out) override;
  IVMapQueryMember* GetMapQuery() override { return m_pVector; }
  IVMapQueryMember* GetSatelliteQuery() override { return nullptr; }
  IVMapQueryMember* GetTrafficQuery() override { return nullptr; }
  IVMapQueryMember* GetHeatmapQuery() { return nullptr; }

  int QueryIDs(uint32_t type, int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& ids,
               int load, int reserved, int margin, _zerva_vi::CVRect* outBound) override;
  int IsDataReady(uint32_t type, _zerva_vi::CVArray<CZVDBID>& ids) override;
  int QueryMapData(uint32_t type, int level, const _zerva_vi::tagQuadrangle* quad, _zerva_vi::CVArray<CZVDBID>& out,
                   int reserved) override;
  int QueryData(uint32_t type, int level, const _zerva_vi::tagQuadrangle* quad,
                const _zerva_vi::CVArray<CZVDBID>& ids, _zerva_vi::CVArray<CZVDBID>& out) override;
  CZVDBEntiySet* GetEntiy(uint32_t type, const CZVDBID* ids, int count) override;
  CZVDBEntiySet* QueryLayerData(uint32_t type, int level, const _zerva_vi::tagQuadrangle* quad, int part) override;
  void UnInit();

  CZVMDQuery* GetVectorQuery() { return m_pVector; }
  int GetTileBudget() const { return m_nBudget; }
  int GetRefCount() const { return m_ref.Get(); }
  // w = (cx >> 8) * 2 + 4, h alike; the square of the larger.
  static int TileBudget(int cx, int cy);

  CZVDEQuery() = default;
  virtual ~CZVDEQuery();

 private:
  _zerva_vi::CVBuffer* m_pBuffer = nullptr;
  CZVDCConfig* m_pConfig = nullptr;
  CZVMDQuery* m_pVector = nullptr;
  _zerva_vi::CVRefCount m_ref;
  int m_nBudget = 0;
};

}  // namespace _zerva_framework
