#pragma once
// The arc label table of one vector query: line-name pieces of all tiles of
// the view, chained per style and name where their ends meet, and turned
// into one joined label (map units) per chain. Rebuilt for every query on
// the data thread. Records point into the entities of the query's tiles: the
// table must be released before those entities are.
#include <cstdint>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDBGeoObj.h"
#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VTempl.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

class CZVDTLableRecord {
 public:
  // 1 when start and end are known.
  int ComputeEnds();
  void Reset() { *this = CZVDTLableRecord(); }

  _zerva_vi::CVPoint m_ptStart;
  _zerva_vi::CVPoint m_ptEnd;
  uint32_t m_nEndsKnown = 0;
  uint32_t m_nStyle = 0;
  const uint16_t* m_pName = nullptr;
  const CZVDBID* m_pTile = nullptr;
  CZVDBGeoObj* m_pArc = nullptr;
  CZVDTLableRecord* m_pPrev = nullptr;
  CZVDTLableRecord* m_pNext = nullptr;
};

class CZVDTLableTable {
 public:
  CZVDTLableTable() = default;
  CZVDTLableTable(const CZVDTLableTable& o) { *this = o; }
  CZVDTLableTable& operator=(const CZVDTLableTable& o) {
    if (this != &o) {
      m_nStyle = o.m_nStyle;
      m_arrRecords.Copy(o.m_arrRecords);
    }
    return *this;
  }
  int AddRecord(CZVDTLableRecord* record);

  uint32_t m_nStyle = 0;
  _zerva_vi::CVArray<CZVDTLableRecord*> m_arrRecords;
};

class CZVDTLableTableSet {
 public:
  static constexpr int kMaxRecords = 800;
  static constexpr int kMaxSuccessors = 257;

  CZVDTLableTableSet() = default;
  CZVDTLableTableSet(const CZVDTLableTableSet&) = delete;
  CZVDTLableTableSet& operator=(const CZVDTLableTableSet&) = delete;
  ~CZVDTLableTableSet() { Release(); }

  void Release();
  // Label layer of kind 5 or 13 of the tile; 1 when the set holds a table.
  int CollectLabels(const CZVDBID& tile, const CZVDBGeoLayer* layer, _zerva_vi::CVBuffer* scratch);
  // Joined labels into the entity's first layer; 1 when some were made.
  int BuildJoinedLabels(CZVDBEntiy* entity, _zerva_vi::CVBuffer* scratch);

  int GetRecordCount() const { return int(m_nRecords); }
  const _zerva_vi::CVArray<CZVDTLableTable>& GetTables() const { return m_arrTables; }
  int GetJoinedCount() const { return m_pJoined ? int(_zerva_vi::VCountOf(m_pJoined)) : 0; }
  const CZVDBGeoMArcLable* GetJoined(int i) const { return m_pJoined + i; }

 private:
  _zerva_vi::CVArray<CZVDTLableTable> m_arrTables;
  CZVDTLableRecord m_records[kMaxRecords];
  uint32_t m_nRecords = 0;
  CZVDBGeoMArcLable* m_pJoined = nullptr;
};

}  // namespace _zerva_framework
