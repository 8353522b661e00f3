/*
 * Tile identifiers are compared and turned into text keys. Clear, assignment and equality cover
 * every field, except that Clear leaves texts 1 and 2 alone. IsSameVectorTile and IsSameGridTile
 * compare only the fields that locate a tile. Each key method writes a different subset of the
 * fields into a fixed pattern, so keys of different data types stay apart.
 */
#include "engine/map/data/ZVDBID.h"

namespace _zerva_framework {

using _zerva_vi::CVString;

// The group and the requested level reset to -1, not 0, so a cleared id can be told apart from
// level 0.
void CZVDBID::Clear() {
  m_nVersion = m_nNum2 = m_nNum3 = m_nNum4 = 0;
  m_nDataType = 0;
  m_nFormat = 0;
  m_nGroup = -1;
  m_nBaseLevel = m_nCoordLevel = m_nLevel = 0;
  m_nReqLevel = -1;
  m_nViewLevel = 0;
  for (int& a : m_nAddr) a = 0;
  m_nTileX = m_nTileY = 0;
  m_rcBound.SetRectEmpty();
  m_nSpare = 0;
  m_strText3.Empty();
  m_strText4.Empty();
}

// The self-assignment check returns early before any field is copied.
CZVDBID& CZVDBID::operator=(const CZVDBID& o) {
  if (this == &o) return *this;
  m_nVersion = o.m_nVersion;
  m_nNum2 = o.m_nNum2;
  m_nNum3 = o.m_nNum3;
  m_nNum4 = o.m_nNum4;
  m_nDataType = o.m_nDataType;
  m_nFormat = o.m_nFormat;
  m_nGroup = o.m_nGroup;
  m_nBaseLevel = o.m_nBaseLevel;
  m_nCoordLevel = o.m_nCoordLevel;
  m_nLevel = o.m_nLevel;
  m_nReqLevel = o.m_nReqLevel;
  m_nViewLevel = o.m_nViewLevel;
  for (int i = 0; i < 4; ++i) m_nAddr[i] = o.m_nAddr[i];
  m_nTileX = o.m_nTileX;
  m_nTileY = o.m_nTileY;
  m_strText1 = o.m_strText1;
  m_rcBound = o.m_rcBound;
  m_strText2 = o.m_strText2;
  m_nSpare = o.m_nSpare;
  m_strText3 = o.m_strText3;
  m_strText4 = o.m_strText4;
  return *this;
}

bool CZVDBID::operator==(const CZVDBID& o) const {
  if (this == &o) return true;
  return m_rcBound == o.m_rcBound && m_nViewLevel == o.m_nViewLevel && m_nLevel == o.m_nLevel &&
         m_nCoordLevel == o.m_nCoordLevel && m_nBaseLevel == o.m_nBaseLevel && m_nGroup == o.m_nGroup &&
         m_nDataType == o.m_nDataType && m_nFormat == o.m_nFormat && m_nVersion == o.m_nVersion &&
         m_nNum2 == o.m_nNum2 && m_nNum3 == o.m_nNum3 && m_nNum4 == o.m_nNum4 && m_nAddr[0] == o.m_nAddr[0] &&
         m_nAddr[1] == o.m_nAddr[1] && m_nAddr[2] == o.m_nAddr[2] && m_nAddr[3] == o.m_nAddr[3] &&
         m_nTileX == o.m_nTileX && m_nTileY == o.m_nTileY && m_strText1 == o.m_strText1 &&
         m_strText2 == o.m_strText2 && m_strText4 == o.m_strText4 && m_strText3 == o.m_strText3;
}

// Only the version, the level and the four address words count here; the bound, group, texts and
// grid position are ignored. A null other gives 0.
int CZVDBID::IsSameVectorTile(const CZVDBID* o) const {
  if (o == nullptr) return 0;
  if (o == this) return 1;
  return (m_nVersion == o->m_nVersion && m_nLevel == o->m_nLevel && m_nAddr[0] == o->m_nAddr[0] &&
          m_nAddr[1] == o->m_nAddr[1] && m_nAddr[2] == o->m_nAddr[2] && m_nAddr[3] == o->m_nAddr[3])
             ? 1
             : 0;
}

// Grid tiles match on version, level and tile x, y alone.
int CZVDBID::IsSameGridTile(const CZVDBID* o) const {
  if (o == nullptr) return 0;
  if (o == this) return 1;
  return (m_nVersion == o->m_nVersion && m_nLevel == o->m_nLevel && m_nTileX == o->m_nTileX &&
          m_nTileY == o->m_nTileY)
             ? 1
             : 0;
}

// The widths are minimums, and replacing spaces turns the padding into zeros. Example: level 5 and
// address 12, 3, 4, 5 give "1050012030405". Wider values make the key longer. A group of -1, the
// Clear default, fills its two places as "-1".
void CZVDBID::FormatVectorKey(CVString& key, int levelPart) const {
  key.Format(u"%1d%2d%4d%2d%2d%2d", 1, levelPart, m_nAddr[0], m_nAddr[1], m_nAddr[2], m_nAddr[3]);
  key.Replace(u' ', u'0');
}

int CZVDBID::GetVectorKey(CVString& key) const {
  // Levels above 20 share the key of level 20.
  FormatVectorKey(key, m_nLevel > 20 ? 20 : m_nLevel);
  return 1;
}

int CZVDBID::GetVectorGroupKey(CVString& key) const {
  FormatVectorKey(key, m_nGroup);
  return 1;
}

int CZVDBID::GetTrafficKey(CVString& key) const {
  key.Format(u"%d_%d_%d,%d,%d", m_nTileX, m_nTileY, int(m_nBaseLevel), int(m_nNum3), int(m_nNum2));
  return 1;
}

int CZVDBID::GetTrafficLevelKey(CVString& key) const {
  key.Format(u"%d_%d_%d", int(m_nBaseLevel), m_nTileX, m_nTileY);
  return 1;
}

int CZVDBID::GetGridKey(CVString& key) const {
  key.Format(u"%d_%d", m_nTileX, m_nTileY);
  return 1;
}

int CZVDBID::GetSatelliteKey(CVString& key) const {
  key.Format(u"%d_%d_%d", int(m_nLevel), m_nTileX, m_nTileY);
  return 1;
}

int CZVDBID::GetHeatmapKey(CVString& key, int n) const {
  // Levels above 17 are written as 17, so deeper heat-map levels share keys.
  key.Format(u"%d_%d_%d_%d", m_nTileX, m_nTileY, m_nLevel > 17 ? 17 : int(m_nLevel), n);
  return 1;
}

int CZVDBID::GetVersionKey(CVString& key) const {
  key.Format(u"%d", int(m_nVersion));
  return 1;
}

}  // namespace _zerva_framework
