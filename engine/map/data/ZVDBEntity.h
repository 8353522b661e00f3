#pragma once
// One tile's data: an entity holds geo layers, a layer holds object sets, a
// set holds the geo objects of one kind and one style. The entity reads a
// whole tile block; every count, offset and length in it is checked against
// the block, and any failure releases what was read and returns 0.
//
// Entities are read, filtered and simplified on the data thread and then
// only read by the layers; nothing here takes a lock. The readers keep no
// shared state, so blocks may be read on several threads at once.
#include <cstdint>

#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

// Why the last read of a set or an entity failed.
enum ZVDBReadError : int {
  kZVDBReadOk = 0,
  kZVDBReadNoData,         // null data or zero length
  kZVDBReadShortHeader,    // the layer headers pass the block end
  kZVDBReadBadLayerKind,   // a layer kind without records (6, 10, 11, outside 3..13)
  kZVDBReadBadDirectory,   // the set directory passes the block end
  kZVDBReadBadOffset,      // a set offset past the block end
  kZVDBReadBadSetRange,    // a set runs past the block end (decreasing offsets)
  kZVDBReadShortSet,       // a set shorter than its count and length table
  kZVDBReadRecordPastEnd,  // a record passes the end of its set
  kZVDBReadBadRecord,      // an object did not read exactly its record
  kZVDBReadSetLength,      // a set's records do not fill its range
  kZVDBReadNoMemory,
};
const char* ZVDBReadErrorName(int error);

// Layer kind masks of the drawing passes.
constexpr uint32_t kZVDBShapeMask = 0x5390;  // 4, 7, 8, 9, 12, 14
constexpr uint32_t kZVDBLabelMask = 0x2468;  // 3, 5, 6, 10, 13

class CZVDBGeoObjSet : public CZVDBBase {
 public:
  CZVDBGeoObjSet() = default;
  CZVDBGeoObjSet(const CZVDBGeoObjSet& o) { *this = o; }
  ~CZVDBGeoObjSet() override { Release(); }
  CZVDBGeoObjSet& operator=(const CZVDBGeoObjSet& o);

  int SetKind(int kind);
  int GetKind() const { return m_nKind; }
  void SetStyle(uint32_t style) { m_nStyle = style; }
  uint32_t GetStyle() const { return m_nStyle; }
  // Bytes consumed or 0; the set keeps its kind and style either way.
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version);
  int FilterAndSimplify(uint8_t mask, int spare, int tolerance, _zerva_vi::CVBuffer* scratch);
  _zerva_vi::CVArray<CZVDBGeoObj*>& GetData() { return m_arrObjs; }
  const _zerva_vi::CVArray<CZVDBGeoObj*>& GetData() const { return m_arrObjs; }
  // Appends without copying: the object stays owned by its caller.
  int AddObject(CZVDBGeoObj* obj);
  int AddObjectCopy(const CZVDBGeoObj* obj);
  int SortByRank();
  // Frees the objects; kind and style stay.
  void Release();
  int GetReadError() const { return m_nReadError; }

 private:
  int m_nKind = -1;
  uint32_t m_nStyle = 0;
  _zerva_vi::CVArray<CZVDBGeoObj*> m_arrObjs;
  CZVDBGeoObj* m_pBlock = nullptr;
  _zerva_vi::CVArray<CZVDBGeoObj*> m_arrSingles;
  int m_nReadError = kZVDBReadOk;
};

class CZVDBGeoLayer : public CZVDBBase {
 public:
  CZVDBGeoLayer() = default;
  CZVDBGeoLayer(const CZVDBGeoLayer& o) { *this = o; }
  ~CZVDBGeoLayer() override { Release(); }
  CZVDBGeoLayer& operator=(const CZVDBGeoLayer& o);

  // For layers built in memory.
  void SetKind(int kind) { m_nKind = kind; }
  int GetKind() const { return m_nKind; }
  // 3, or 0 for a short header or an invalid kind.
  unsigned int ReadHeader(const uint8_t* data, unsigned int length);
  int FilterAndSimplify(uint8_t mask, int spare, int tolerance, _zerva_vi::CVBuffer* scratch);
  int AddObject(int kind, uint32_t style, CZVDBGeoObj* obj);
  int AddObjectCopy(int kind, uint32_t style, const CZVDBGeoObj* obj);
  int AddSetCopy(const CZVDBGeoObjSet* set);
  int MergePointLables(const CZVDBGeoObjSet* set);
  int GetData(_zerva_vi::CVArray<CZVDBGeoObjSet*>** out);
  _zerva_vi::CVArray<CZVDBGeoObjSet*>& GetSets() { return m_arrSets; }
  const _zerva_vi::CVArray<CZVDBGeoObjSet*>& GetSets() const { return m_arrSets; }
  uint32_t GetSetCount() const { return m_nSetCount; }
  int SortPointLables();
  void Release();

  static bool IsValidKind(int kind);

 private:
  CZVDBGeoObjSet* FindSet(int kind, uint32_t style, bool create);

  int m_nKind = -1;
  uint32_t m_nSetCount = 0;
  _zerva_vi::CVArray<CZVDBGeoObjSet*> m_arrSets;
  CZVDBGeoObjSet* m_pBlock = nullptr;
  _zerva_vi::CVArray<CZVDBGeoObjSet*> m_arrSingles;
};

class CZVDBEntiy : public CZVDBBase {
 public:
  CZVDBEntiy() = default;
  CZVDBEntiy(const CZVDBEntiy&) = delete;
  CZVDBEntiy& operator=(const CZVDBEntiy&) = delete;
  ~CZVDBEntiy() override { Release(); }

  int SetID(const CZVDBID& id) {
    m_id = id;
    return 1;
  }
  const CZVDBID& GetID() const { return m_id; }
  CZVDBID& GetID() { return m_id; }
  // The block length, or 0 (see GetReadError).
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version);
  int GetReadError() const { return m_nReadError; }
  int AddLayerCopy(const CZVDBGeoLayer* layer);
  _zerva_vi::CVArray<CZVDBGeoLayer*>& GetLayers() { return m_arrLayers; }
  const _zerva_vi::CVArray<CZVDBGeoLayer*>& GetLayers() const { return m_arrLayers; }
  int GetLayerCount() const { return m_arrLayers.GetSize(); }
  int GetShapeLayers(_zerva_vi::CVArray<CZVDBGeoLayer*>& out) const;
  int GetArcLayers(_zerva_vi::CVArray<CZVDBGeoLayer*>& out) const;
  int GetLayer(int kind, CZVDBGeoLayer** out) const;
  int GetLableObjSets(int kind, _zerva_vi::CVArray<CZVDBGeoObjSet*>** out) const;
  // Drops the objects not shown at the identifier's display level and thins
  // coarse levels; 0 for a null scratch.
  int FilterAndSimplify(_zerva_vi::CVBuffer* scratch);
  int SortPointLables();
  void Release();

  uint32_t m_nEmpty = 0;

 private:
  CZVDBID m_id;
  _zerva_vi::CVArray<CZVDBGeoLayer*> m_arrLayers;
  CZVDBGeoLayer* m_pBlock = nullptr;
  _zerva_vi::CVArray<CZVDBGeoLayer*> m_arrSingles;
  int m_nReadError = kZVDBReadOk;
};

// The entities answering one query.
class CZVDBEntiySet {
 public:
  CZVDBEntiySet() = default;
  CZVDBEntiySet(const CZVDBEntiySet&) = delete;
  CZVDBEntiySet& operator=(const CZVDBEntiySet&) = delete;
  virtual ~CZVDBEntiySet() { Release(); }

  // Appends (not owned); 0 for null or an entity whose bound is empty.
  int AddEntity(CZVDBEntiy* entity);
  int UnionBound(const _zerva_vi::CVRect& rect);
  int IsValid() const { return m_rcBound.IsRectEmpty() ? 0 : 1; }
  void SetLevel(uint16_t level) { m_nLevel = level; }
  uint16_t GetLevel() const { return m_nLevel; }
  const _zerva_vi::CVRect& GetBound() const { return m_rcBound; }
  _zerva_vi::CVArray<CZVDBEntiy*>& GetData() { return m_arrEntities; }
  // A new empty entity owned by the set until Release (not yet listed).
  CZVDBEntiy* NewOwnedEntity();
  void Release();

 private:
  uint16_t m_nLevel = 0;
  _zerva_vi::CVRect m_rcBound;
  _zerva_vi::CVArray<CZVDBEntiy*> m_arrEntities;
  _zerva_vi::CVArray<CZVDBEntiy*> m_arrOwned;
};

// Mask bit of a display level in a group with base level B: bit (7 - D + B),
// none outside 0..7. Levels of 20 and more fall back to the level-19 bit
// when no object carries theirs.
uint8_t ZVDBLevelBit(int displayLevel, int baseLevel);
uint8_t ZVDBFallbackBit(int baseLevel);
// t * t with t = 1 / 2^(display - coordinate level) as a float, truncated.
int ZVDBSimplifyTolerance(int displayLevel, int coordLevel);

}  // namespace _zerva_framework
