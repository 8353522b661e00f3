#pragma once
// Identifier of one data block (a vector, traffic, satellite or heat-map
// tile) and the text keys the caches, temp stores and request URLs use.
// A plain value: copied into arrays, entities and cache elements.
#include <cstdint>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTypes.h"

namespace _zerva_framework {

// Root of the tile object classes.
class CZVDBBase {
 public:
  virtual ~CZVDBBase() = default;
};

// Data types of blocks and queries.
enum : uint32_t {
  kZVDataVector = 1,
  kZVDataTraffic = 16,
  kZVDataSatellite = 256,
  kZVDataSatelliteWithVector = 257,
  kZVDataHeatmap = 0x1000001,
};

class CZVDBID {
 public:
  CZVDBID() { Clear(); }
  CZVDBID(const CZVDBID& other) { *this = other; }
  ~CZVDBID() { Clear(); }
  CZVDBID& operator=(const CZVDBID& other);
  bool operator==(const CZVDBID& other) const;
  bool operator!=(const CZVDBID& other) const { return !(*this == other); }

  int Init() {
    Clear();
    return 1;
  }
  // Back to the defaults; texts 1 and 2 are kept.
  void Clear();

  int IsSameVectorTile(const CZVDBID* other) const;
  int IsSameGridTile(const CZVDBID* other) const;

  int GetVectorKey(_zerva_vi::CVString& key) const;
  int GetVectorGroupKey(_zerva_vi::CVString& key) const;
  int GetTrafficKey(_zerva_vi::CVString& key) const;
  int GetTrafficLevelKey(_zerva_vi::CVString& key) const;
  int GetGridKey(_zerva_vi::CVString& key) const;
  int GetSatelliteKey(_zerva_vi::CVString& key) const;
  int GetHeatmapKey(_zerva_vi::CVString& key, int n) const;
  int GetVersionKey(_zerva_vi::CVString& key) const;

  uint32_t m_nVersion;
  uint32_t m_nNum2;
  uint32_t m_nNum3;
  uint32_t m_nNum4;
  uint32_t m_nDataType;
  uint8_t m_nFormat;
  int8_t m_nGroup;
  int8_t m_nBaseLevel;
  int8_t m_nCoordLevel;
  int8_t m_nLevel;
  int8_t m_nReqLevel;
  uint8_t m_nViewLevel;
  int32_t m_nAddr[4];
  int32_t m_nTileX;
  int32_t m_nTileY;
  _zerva_vi::CVString m_strText1;
  _zerva_vi::CVRect m_rcBound;
  _zerva_vi::CVString m_strText2;
  uint32_t m_nSpare;
  _zerva_vi::CVString m_strText3;
  _zerva_vi::CVString m_strText4;

 private:
  void FormatVectorKey(_zerva_vi::CVString& key, int levelPart) const;
};

}  // namespace _zerva_framework
