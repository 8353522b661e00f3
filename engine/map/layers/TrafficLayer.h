#pragma once
// The traffic line layer ("its"): real-time or history traffic drawn as
// congestion-coloured road bands over the base map. Traffic tiles arrive as
// entity sets whose arc sets carry the style of their state (style base +
// state); each tile becomes a holder of road draw objects built by the base
// map's road builders with the layer's style scene.
//
// The data pass (Update, data thread) builds the whole view into the spare
// data object every time it is due and publishes it; in between it rebuilds
// from local data only while tiles of the view still wait for data (and
// publishes only when one of them answered). Holders
// are never looked up again: the draw-layer cache only keeps them alive while
// a data object lists them.
//
// Threads: Update and the cache run on the data thread; ClearData and
// SetMapMode come from the control while it holds its layer-list, render and
// resource mutexes (never during a pass or a frame). Draw (main thread)
// reads the current data object and the holders it lists, and writes only
// the road pass state of their draw objects.
#include <cstdint>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/VMapControl.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/map/layers/GridLayerData.h"
#include "engine/map/layers/LayerComponent.h"
#include "engine/map/layers/MapLayers.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vsi/VComponent.h"

namespace _zerva_framework {

class CTrafficLayer;

// The style scene the traffic layers draw with in a map mode: modes 1, 2, 3
// give scenes 1, 7, 10; any other mode keeps the scene.
inline int TrafficSceneForMode(int mode, int scene) {
  switch (mode) {
    case 1: return 1;
    case 2: return 7;
    case 3: return 10;
    default: return scene;
  }
}

// One view of traffic: a holder per tile with data, and the tiles of the
// view that had none yet.
class CTrafficData : public CBaseLayerData {
 public:
  explicit CTrafficData(CTrafficLayer* owner = nullptr);
  ~CTrafficData() override;
  CTrafficData(const CTrafficData&) = delete;
  CTrafficData& operator=(const CTrafficData&) = delete;

  // Lets go of every holder (counters down) and empties the waiting list.
  void Clear() override;
  // A holder for each entity with shape layers (or marked empty), handed to
  // the owner's cache and listed here.
  void AddData(CZVDBEntiySet* set, int scene);

  void SetTrafficOwner(CTrafficLayer* owner);

  // Tiles of the view without data yet.
  _zerva_vi::CVArray<CZVDBID> m_waiting;
  // The largest shape-layer count of the holders listed.
  int32_t m_drawObjCount = 0;
  _zerva_vi::CVArray<GridDrawLayerMan*> m_tiles;

 private:
  CTrafficLayer* m_trafficOwner = nullptr;
};

// The traffic layer's own operation after those of the layer base.
class IVTrafficlayerInterface : public CBaseLayer, public IVTrafficPredictionLayer {
 public:
  // Week and hour of history traffic (0, 0: live) for the traffic query;
  // 0 without an engine or a traffic query, else 1.
  virtual int SetHistoryTime(int week, int hour) = 0;
};

class CTrafficLayer : public CLayerComponent<CTrafficLayer, IVTrafficlayerInterface> {
 public:
  static constexpr const char16_t* kInterfaceId = kTrafficLayerInterface;

  CTrafficLayer();
  ~CTrafficLayer() override;

  // Main thread. Hidden or no data: 0; else the data control's pending flag.
  int Draw(CMapStatus& status, int pass) override;
  // Data thread. 1 after a commit, with a result waiting or without a spare
  // object; 0 without engine, with nothing due, when no waiting tile has
  // data yet or when the ids query fails.
  int Update(CMapStatus& status) override;
  int Command(unsigned long, unsigned long, unsigned long) override { return 0; }
  // Traffic lines answer no clicks.
  int HitTest(_zerva_vi::CVBundle*, const _zerva_vi::CVPoint&, int) override { return 0; }
  // Drops the data objects' lists and every holder; the next pass is due.
  void ClearData() override;
  // 1, 2, 3 select style scene 1, 7, 10; other modes keep the scene.
  void SetMapMode(int mode) override;
  void SetCamera(CMapCamera* camera) override;
  int SetHistoryTime(int week, int hour) override;
  int SetPredictionTime(int week, int hour) override { return SetHistoryTime(week, hour); }

  // Cache insertion as the base map does it (data thread).
  void AddToCache(GridDrawLayerMan* holder);
  // A number that makes the vertex-buffer keys of each build unique: a
  // rebuilt tile must not be drawn from the buffers of its earlier build.
  uint32_t NextBuildSerial() { return ++m_buildSerial; }

  int GetScene() const { return m_scene; }
  CTrafficData* GetDataSlot(int index) { return index >= 0 && index < 3 ? &m_slots[index] : nullptr; }
  const _zerva_vi::CVArray<GridDrawLayerMan*>& GetCache() const { return m_cache; }
  uint32_t GetCacheCapacity() const { return m_cacheCapacity; }

 private:
  // Fetches every waiting tile of data; tiles that answered leave the
  // waiting list, those with entities are built. The count that answered.
  int BuildWaiting(CTrafficData* data);
  void DestroyCache();

  // Current, ready and spare.
  CTrafficData m_slots[3];
  int m_scene = 1;
  // Most recently built first; owns the holders.
  _zerva_vi::CVArray<GridDrawLayerMan*> m_cache;
  uint32_t m_cacheCapacity = 40;
  uint32_t m_buildSerial = 0;
};

}  // namespace _zerva_framework
