/*
 * Checks how CZVDBID builds its string keys, compares ids, clears itself and matches tiles. Every
 * test builds its own ids with two helpers: one fills only the level and the four-part vector
 * address, and the other turns a key into a std::string for comparison. No state is shared between
 * tests.
 */
#include "engine/map/data/ZVDBID.h"

#include <gtest/gtest.h>

#include <string>

using _zerva_framework::CZVDBID;
using _zerva_vi::CVString;

namespace {

// Each code unit is narrowed to one char. This is enough because every expected key here holds
// only ASCII digits, signs, underscores and commas.
std::string Ascii(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += char(s.GetAt(i));
  return out;
}

// Only the level and the four address parts are set, so every other field keeps the default of a
// fresh CZVDBID.
CZVDBID Vector(int level, int a1, int a2, int a3, int a4) {
  CZVDBID id;
  id.m_nLevel = int8_t(level);
  id.m_nAddr[0] = a1;
  id.m_nAddr[1] = a2;
  id.m_nAddr[2] = a3;
  id.m_nAddr[3] = a4;
  return id;
}

}  // namespace

// Worked case: level 12 with address 35,7,3,0 gives "1" + "12" + "0035" + "07" + "03" + "00". The
// level and the last three parts take two zero-padded digits and the first part takes four, so
// level 5 becomes "05". Levels 21 and 22 both come out as "20".
TEST(ZVDBID, VectorKeysArePaddedWithZerosAndCapTheLevel) {
  struct Case {
    int level, a1, a2, a3, a4;
    const char* key;
  } cases[] = {
      {12, 35, 7, 3, 0, "1120035070300"},
      {5, 0, 0, 0, 0, "1050000000000"},
      {20, 9999, 99, 99, 99, "1209999999999"},
      {21, 1, 2, 3, 4, "1200001020304"},
      {22, 1, 2, 3, 4, "1200001020304"},
  };
  for (const Case& c : cases) {
    CVString key;
    EXPECT_EQ(1, Vector(c.level, c.a1, c.a2, c.a3, c.a4).GetVectorKey(key));
    EXPECT_EQ(c.key, Ascii(key)) << "level " << c.level;
  }
  // With m_nGroup at 0, the two digits after the leading "1" read "00" in place of the level 18.
  // The address digits are the same as in a vector key.
  CZVDBID group = Vector(18, 1234, 5, 6, 7);
  group.m_nGroup = 0;
  CVString key;
  group.GetVectorGroupKey(key);
  EXPECT_EQ("1001234050607", Ascii(key));
}

// The traffic key puts m_nNum3 before m_nNum2 ("…,9,5"). A negative tile Y keeps its minus sign in
// every key.
TEST(ZVDBID, OtherKeys) {
  CZVDBID id;
  id.m_nTileX = 12;
  id.m_nTileY = -3;
  id.m_nBaseLevel = 11;
  id.m_nNum2 = 5;
  id.m_nNum3 = 9;
  id.m_nLevel = 15;
  id.m_nVersion = 20260101;
  CVString k;
  id.GetTrafficKey(k);
  EXPECT_EQ("12_-3_11,9,5", Ascii(k));
  id.GetTrafficLevelKey(k);
  EXPECT_EQ("11_12_-3", Ascii(k));
  id.GetGridKey(k);
  EXPECT_EQ("12_-3", Ascii(k));
  id.GetSatelliteKey(k);
  EXPECT_EQ("15_12_-3", Ascii(k));
  id.GetVersionKey(k);
  EXPECT_EQ("20260101", Ascii(k));
  id.GetHeatmapKey(k, 4);
  EXPECT_EQ("12_-3_15_4", Ascii(k));
  // The heat-map key caps the level at 17, so 17, 18 and 22 all produce the same key. Level 15
  // passes through unchanged.
  for (int level : {17, 18, 22}) {
    id.m_nLevel = int8_t(level);
    id.GetHeatmapKey(k, 0);
    EXPECT_EQ("12_-3_17_0", Ascii(k)) << level;
  }
}

// Changing m_nReqLevel or m_nSpare leaves the ids equal. The view level, the fourth text and the
// bound each take part in the comparison.
TEST(ZVDBID, EqualityIgnoresRequestedLevelAndSpareOnly) {
  CZVDBID a = Vector(14, 1, 2, 3, 4);
  a.m_rcBound = _zerva_vi::CVRect(0, 100, 100, 0);
  a.m_strText1 = u"x";
  CZVDBID b = a;
  EXPECT_TRUE(a == b);
  b.m_nReqLevel = 9;
  b.m_nSpare = 77;
  EXPECT_TRUE(a == b);
  CZVDBID c = a;
  c.m_nViewLevel = 1;
  EXPECT_FALSE(a == c);
  c = a;
  c.m_strText4 = u"y";
  EXPECT_FALSE(a == c);
  c = a;
  c.m_rcBound.top = 99;
  EXPECT_FALSE(a == c);
}

// Clear empties the third text but keeps the first two. It sets the group and the requested level
// to -1 and sets the level and address to 0.
TEST(ZVDBID, ClearKeepsTheFirstTwoTextsAndResetsDefaults) {
  CZVDBID id = Vector(14, 1, 2, 3, 4);
  id.m_strText1 = u"one";
  id.m_strText2 = u"two";
  id.m_strText3 = u"three";
  id.m_nGroup = 3;
  id.m_nReqLevel = 14;
  id.Clear();
  EXPECT_EQ(CVString(u"one"), id.m_strText1);
  EXPECT_EQ(CVString(u"two"), id.m_strText2);
  EXPECT_TRUE(id.m_strText3.IsEmpty());
  EXPECT_EQ(-1, id.m_nGroup);
  EXPECT_EQ(-1, id.m_nReqLevel);
  EXPECT_EQ(0, id.m_nLevel);
  EXPECT_EQ(0, id.m_nAddr[0]);
}

// Both checks return 0 for nullptr. The vector check compares the address and ignores the tile X,
// while the grid check does the opposite.
TEST(ZVDBID, SameTileTests) {
  CZVDBID a = Vector(14, 1, 2, 3, 4);
  EXPECT_EQ(0, a.IsSameVectorTile(nullptr));
  EXPECT_EQ(0, a.IsSameGridTile(nullptr));
  EXPECT_EQ(1, a.IsSameVectorTile(&a));
  EXPECT_EQ(1, a.IsSameGridTile(&a));
  CZVDBID b = a;
  b.m_nTileX = 5;  // not part of the vector test
  EXPECT_EQ(1, a.IsSameVectorTile(&b));
  EXPECT_EQ(0, a.IsSameGridTile(&b));
  b = a;
  b.m_nAddr[3] = 5;
  EXPECT_EQ(0, a.IsSameVectorTile(&b));
  EXPECT_EQ(1, a.IsSameGridTile(&b));
}
