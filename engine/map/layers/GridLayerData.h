#pragma once
// The per-tile holders of draw objects and the base-map layer's data object.
//
// A holder (GridDrawLayerMan) is built once per tile and view level on the
// data thread and kept by the layer's draw-layer cache, which owns it. A data
// object (CGridData) only lists holders; each listing counts in the holder's
// in-use counter, and the cache never evicts a holder whose counter is not 0,
// so whatever the drawn data lists stays alive while drawing reads it.
//
// Threads: holders and data objects are written on the data thread only
// (and by ClearData while the control holds its three mutexes). Drawing
// reads the current data object it got from the data control and the
// holders it lists; of a holder it writes only the building-rise fields
// (start time, height fraction), which nothing else touches.
#include <cstdint>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/map/layers/GridDrawObj.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_framework {

class CGridLayer;

// The draw objects of one tile, one per shape layer in the tile's layer
// order; the index in m_drawObjs is the draw-object index drawing walks.
class GridDrawLayerMan {
 public:
  GridDrawLayerMan();
  ~GridDrawLayerMan();
  GridDrawLayerMan(const GridDrawLayerMan&) = delete;
  GridDrawLayerMan& operator=(const GridDrawLayerMan&) = delete;

  int IncreaseUse() { return ++m_useCount; }
  int DecreaseUse() { return m_useCount > 0 ? --m_useCount : 0; }
  int GetUseCount() const { return m_useCount; }
  int IsEmptyTile() const { return m_emptyTile; }
  int GetDrawObjCount() const { return m_drawObjs.GetSize(); }
  // Null for an index out of range.
  GridDrawObj* GetDrawObj(int index) const {
    return index >= 0 && index < m_drawObjs.GetSize() ? m_drawObjs[index] : nullptr;
  }

  // Owned; each made by VNew.
  _zerva_vi::CVArray<GridDrawObj*> m_drawObjs;
  // The tile; substitutes of display level 13 and more carry the view level
  // they were built for in m_nViewLevel.
  CZVDBID m_id;
  // Non-zero when the server has no data for the tile: never drawn.
  int32_t m_emptyTile = 0;
  // Fading layers only; the base map keeps 1.0.
  float m_alpha = 0;
  // Drawing only: building rise (milliseconds tick, fraction 0..1).
  uint32_t m_startTime = 0;
  float m_heightFraction = 0;
  // Data objects listing this holder; 0: only the cache holds it.
  int32_t m_useCount = 0;
};

// Takes the holder into a draw-layer cache (front, counter + 1) and evicts
// unused holders from the tail while the cache is over capacity; a holder
// still listed by a data object stops the eviction. Shared by the layers
// that keep their tiles' holders in such a cache.
void AddHolderToCache(_zerva_vi::CVArray<GridDrawLayerMan*>& cache, uint32_t capacity, GridDrawLayerMan* holder);

// One view's worth of holders: real tiles and coarser substitutes, with the
// identifiers not yet covered by either.
class CGridData : public CBaseLayerData {
 public:
  explicit CGridData(CGridLayer* owner = nullptr);
  ~CGridData() override;
  CGridData(const CGridData&) = delete;
  CGridData& operator=(const CGridData&) = delete;

  // Lets go of every holder (counters down) and empties both id lists.
  void Clear() override;
  // Builds a holder for each entity of the set that has shape layers (or is
  // marked empty), hands it to the owner's cache and lists it.
  void AddData(CZVDBEntiySet* set, int styleMode, int substitute);
  // Lists a holder taken from the cache (its counter already raised) and
  // drops identifier `index` from the substitute ids or the missing tiles.
  void AttachReused(GridDrawLayerMan* holder, int index, int substitute);

  void SetGridOwner(CGridLayer* owner);
  CGridLayer* GetGridOwner() const { return m_gridOwner; }
  int GetDrawObjCount() const { return m_drawObjCount; }
  _zerva_vi::CVArray<CZVDBID>& GetMissing() { return m_missing; }
  _zerva_vi::CVArray<CZVDBID>& GetSubstituteIds() { return m_substituteIds; }
  _zerva_vi::CVArray<GridDrawLayerMan*>& GetTiles() { return m_tiles; }
  _zerva_vi::CVArray<GridDrawLayerMan*>& GetSubstitutes() { return m_substitutes; }

  // Identifiers of the view not yet covered by a holder (drawing shows the
  // background grid there).
  _zerva_vi::CVArray<CZVDBID> m_missing;
  // Coarser substitute tiles not yet covered.
  _zerva_vi::CVArray<CZVDBID> m_substituteIds;
  // The largest draw-object count of the holders listed.
  int32_t m_drawObjCount = 0;
  _zerva_vi::CVArray<GridDrawLayerMan*> m_tiles;
  _zerva_vi::CVArray<GridDrawLayerMan*> m_substitutes;

 private:
  CGridLayer* m_gridOwner = nullptr;
};

}  // namespace _zerva_framework
