/*
 * Tests three parts of the vector tile chain. The first is EnumerateVectorTiles: its level table,
 * its tile addresses and bounds, and its margins, clipping and cap. The second is CZVMDPackage,
 * which gets growing prefixes of a hand-built package answer: a count word, a table of (size,
 * filler) pairs, then the bytes of each block with a positive size. The third is CZVMDCache, whose
 * eviction shows through a static count of live entities. Each package test calls Expect first, so
 * Parse knows which ids it must split into.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/map/data/ZVMDCache.h"
#include "engine/map/data/ZVMDPackage.h"
#include "engine/vi/vos/VMem.h"

using namespace _zerva_framework;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using Bytes = std::vector<uint8_t>;

namespace {

// Central Beijing in world units.
constexpr int kCx = 12958000;
constexpr int kCy = 4825000;

// CVRect takes left, top, right, bottom, with top the larger y, so Around(0, 0, 5) spans -5 to 5
// on both axes.
CVRect Around(int cx, int cy, int half) { return CVRect(cx - half, cy + half, cx + half, cy - half); }

// A case with a negative expectRow expects EnumerateVectorTiles to return 0 and list nothing; any
// other case checks the first id's row (m_nGroup) and display level.
struct EnumCase {
  int level;
  int offset;
  int substitute;
  int expectRow;  // -1: nothing listed
  int expectDisplay;
};

TEST(EnumerateVectorTiles, RowsAndOffsetsFollowTheLevelTable) {
  const EnumCase cases[] = {
      {2, 0, 0, -1, 0},  {23, 0, 0, -1, 0}, {16, 0, 0, 0, 16}, {15, 0, 0, 1, 15}, {11, 1, 0, 4, 10},
      {3, 1, 0, -1, 0},  {17, 0, 1, 0, 17}, {16, 0, 1, -1, 0}, {22, 3, 1, 3, 11}, {12, 0, 0, 2, 12},
  };
  // Worked rows: level 11 with offset 1 lists row 4 at display level 10, and level 22 with offset
  // 3 and substitute 1 lists row 3 at 11. Level 17 with substitute 1 lists row 0, but level 16
  // with substitute 1 lists nothing.
  for (const EnumCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " offset " << c.offset);
    CVArray<CZVDBID> ids;
    const CVRect r = Around(kCx, kCy, 3000);
    const int ok = EnumerateVectorTiles(c.level, &r, ids, c.offset, c.substitute, 0, nullptr);
    if (c.expectRow < 0) {
      EXPECT_EQ(ok, 0);
      continue;
    }
    ASSERT_EQ(ok, 1);
    ASSERT_GT(ids.GetSize(), 0);
    const CZVDBID& id = ids[0];
    EXPECT_EQ(id.m_nGroup, c.expectRow);
    EXPECT_EQ(id.m_nLevel, c.expectDisplay);
    EXPECT_EQ(id.m_nReqLevel, c.level);
    EXPECT_EQ(id.m_nDataType, 1u);
    EXPECT_EQ(id.m_nFormat, 4);
    EXPECT_EQ(id.m_rcBound.right - id.m_rcBound.left, VectorTileSize(c.expectRow));
  }
}

TEST(EnumerateVectorTiles, AddressesAndBoundsOfRowZero) {
  // A tile picked by its stage cells: columns 3, 2, 1, 5 and rows 7, 0, 4, 6.
  CVArray<CZVDBID> ids;
  // The factor 1677 is the base-8 number 3215 (1536 + 128 + 8 + 5), counted in 1024-unit tiles
  // from the world's left edge. The y factor is 7046 in base 8, which is 3622.
  const int x = -33554432 + 1024 * (8 * 8 * 8 * 3 + 8 * 8 * 2 + 8 * 1 + 5);  // i = 3, 2, 1, 5
  const int y = -33554432 + 1024 * (8 * 8 * 8 * 7 + 8 * 8 * 0 + 8 * 4 + 6);  // j = 7, 0, 4, 6
  const CVRect r(x + 10, y + 20, x + 20, y + 10);
  CVRect bound;
  // The rect lies inside a single tile, so exactly one id comes back, and its bound is that tile.
  ASSERT_EQ(EnumerateVectorTiles(18, &r, ids, 0, 0, 0, &bound), 1);
  ASSERT_EQ(ids.GetSize(), 1);
  // The first stage packs row times 128 plus column (7 * 128 + 3 = 899); the later stages pack row
  // times 8 plus column.
  EXPECT_EQ(ids[0].m_nAddr[0], 7 * 128 + 3);
  EXPECT_EQ(ids[0].m_nAddr[1], 0 * 8 + 2);
  EXPECT_EQ(ids[0].m_nAddr[2], 4 * 8 + 1);
  EXPECT_EQ(ids[0].m_nAddr[3], 6 * 8 + 5);
  EXPECT_EQ(ids[0].m_rcBound, CVRect(x, y + 1024, x + 1024, y));
  EXPECT_EQ(bound, CVRect(x, y + 1024, x + 1024, y));
}

TEST(EnumerateVectorTiles, MarginsClippingAndCap) {
  CVArray<CZVDBID> ids;
  // Exactly one tile's rect with margin 2 on every side: a 5 x 5 block.
  const int x = -33554432 + 1024 * 20000, y = -33554432 + 1024 * 30000;
  const CVRect one(x, y + 1024, x + 1024, y);
  // Two tiles of margin on each side around one tile give a 5 x 5 block, whose first id starts
  // 2048 units west and south of it.
  ASSERT_EQ(EnumerateVectorTiles(16, &one, ids, 0, 0, PackMargins(2, 2, 2, 2), nullptr), 1);
  EXPECT_EQ(ids.GetSize(), 25);
  EXPECT_EQ(ids[0].m_rcBound.left, x - 2048);
  EXPECT_EQ(ids[0].m_rcBound.bottom, y - 2048);
  EXPECT_EQ(PackMargins(1, 2, 3, 4), 0x01020304u);

  // The whole rect lies west of the world's left edge at -33554432, so nothing is listed.
  const CVRect left(-40000000, 100, -35000000, 0);
  EXPECT_EQ(EnumerateVectorTiles(16, &left, ids, 0, 0, 0, nullptr), 0);
  const CVRect world(-40000000, 40000000, 40000000, -40000000);
  CVRect bound;
  ASSERT_EQ(EnumerateVectorTiles(16, &world, ids, 0, 0, 0, &bound), 1);
  // The world at level 16 holds far more than 500 tiles, yet only 500 ids come back, the first at
  // the world's lower-left corner. The bound is clipped to the world.
  EXPECT_EQ(ids.GetSize(), 500);
  EXPECT_EQ(bound, CVRect(-33554432, 33554432, 33554432, -33554432));
  EXPECT_EQ(ids[0].m_rcBound.left, -33554432);
  EXPECT_EQ(ids[0].m_rcBound.bottom, -33554432);
  // Row 11 over the world: 8 x 8 tiles of 8388608.
  ASSERT_EQ(EnumerateVectorTiles(3, &world, ids, 0, 0, 0, nullptr), 1);
  EXPECT_EQ(ids.GetSize(), 64);
}

// Answers of the package format.
struct Answer {
  std::vector<int32_t> sizes;
  Bytes bytes;
};

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Each pair holds the size and the word 0xDEADBEEF. Only positive sizes add bytes, filled from a
// running counter. For {20, -1, 17, -2} that gives 4 + 32 header bytes, then 20 + 17 block bytes.
Answer MakeAnswer(const std::vector<int32_t>& sizes, int32_t count = -1) {
  Answer a;
  a.sizes = sizes;
  Put32(a.bytes, uint32_t(count < 0 ? int32_t(sizes.size()) : count));
  for (int32_t s : sizes) {
    Put32(a.bytes, uint32_t(s));
    Put32(a.bytes, 0xDEADBEEF);
  }
  uint8_t fill = 1;
  for (int32_t s : sizes)
    for (int32_t i = 0; i < s; ++i) a.bytes.push_back(fill++);
  return a;
}

// Loads the first n level-16 ids around the centre as the tiles the package waits for.
void Expect(CZVMDPackage& p, int n) {
  p.Reset();
  CVArray<CZVDBID> ids;
  const CVRect r = Around(kCx, kCy, 20000);
  ASSERT_EQ(EnumerateVectorTiles(16, &r, ids, 0, 0, 0, nullptr), 1);
  ASSERT_GE(ids.GetSize(), n);
  for (int i = 0; i < n; ++i) p.m_arrIDs.Add(ids[i]);
  p.m_nExpected = n;
}

TEST(VectorPackage, SplitsBlocksAsBytesArrive) {
  CZVMDPackage p;
  Expect(p, 4);
  const Answer a = MakeAnswer({20, -1, 17, -2});
  std::vector<int> newAt;  // complete count each time new blocks appeared
  int stored = 0;
  // Each call passes the whole buffer received so far, one byte longer than before. A negative
  // entry carries no bytes, so it completes with the block before it; that gives complete counts
  // of 2, then 4.
  for (size_t len = 1; len <= a.bytes.size(); ++len) {
    p.Parse(a.bytes.data(), unsigned(len));
    if (p.HasNewBlocks()) {
      for (int i = p.m_nPrevComplete; i < p.m_nComplete; ++i) EXPECT_EQ(i, stored++);
      newAt.push_back(p.m_nComplete);
    }
  }
  EXPECT_EQ(stored, 4);
  EXPECT_EQ(newAt, (std::vector<int>{2, 4}));
  EXPECT_EQ(p.m_nBlockStart[0], 4u + 32u);
  EXPECT_EQ(p.m_nBlockStart[2], 4u + 32u + 20u);
  // "finished" with no new bytes: nothing new.
  p.Parse(a.bytes.data(), unsigned(a.bytes.size()));
  EXPECT_EQ(p.HasNewBlocks(), 0);
  EXPECT_EQ(p.IsBlockReady(&p.m_arrIDs[3]), 1);
}

TEST(VectorPackage, PairTableAndCounts) {
  CZVMDPackage p;
  // Negative sizes complete once the pair table is in.
  Expect(p, 2);
  Answer a = MakeAnswer({-1, -2});
  // One byte short of the pair table, no entry is complete yet.
  p.Parse(a.bytes.data(), unsigned(a.bytes.size() - 1));
  EXPECT_EQ(p.m_nComplete, 0);
  p.Parse(a.bytes.data(), unsigned(a.bytes.size()));
  EXPECT_EQ(p.m_nComplete, 2);
  EXPECT_EQ(p.HasNewBlocks(), 1);

  // More blocks announced than requested: never split.
  Expect(p, 2);
  // Three announced blocks against two expected.
  a = MakeAnswer({5, 5, 5});
  p.Parse(a.bytes.data(), unsigned(a.bytes.size()));
  EXPECT_EQ(p.m_nComplete, 0);
  EXPECT_EQ(p.HasNewBlocks(), 0);

  // Count 0 completes nothing; nothing without a request.
  Expect(p, 2);
  a = MakeAnswer({});
  a.bytes.push_back(0);
  p.Parse(a.bytes.data(), unsigned(a.bytes.size()));
  EXPECT_EQ(p.HasNewBlocks(), 0);
  Expect(p, 0);
  a = MakeAnswer({3});
  p.Parse(a.bytes.data(), unsigned(a.bytes.size()));
  EXPECT_EQ(p.m_nComplete, 0);

  // Sizes whose sum wraps 32 bits do not land a start inside the bytes.
  Expect(p, 3);
  // 0x7FFFFFFF + 0x7FFFFFFF + 4 wraps to 2 in 32 bits, which is small enough to fit inside the 92
  // buffer bytes.
  a = MakeAnswer({}, 3);
  for (int32_t s : {0x7FFFFFFF, 0x7FFFFFFF, 4}) {
    Put32(a.bytes, uint32_t(s));
    Put32(a.bytes, 0);
  }
  a.bytes.resize(a.bytes.size() + 64);
  p.Parse(a.bytes.data(), unsigned(a.bytes.size()));
  EXPECT_EQ(p.m_nComplete, 0);
}

TEST(VectorPackage, RequestedMatchesOnlyTheExpectedTiles) {
  CZVMDPackage p;
  Expect(p, 3);
  // With only two expected, the third listed id no longer counts as requested.
  p.m_nExpected = 2;
  EXPECT_EQ(p.IsRequested(&p.m_arrIDs[1]), 1);
  EXPECT_EQ(p.IsRequested(&p.m_arrIDs[2]), 0);
  EXPECT_EQ(p.IsBlockReady(&p.m_arrIDs[0]), 0);
}

// Counts live entities so that evictions are visible.
struct Counted : CZVDBBase {
  // Constructions minus destructions; the cache test resets it before use.
  static int live;
  Counted() { ++live; }
  ~Counted() override { --live; }
};
int Counted::live = 0;

// Keys differ only in their first address word.
CZVDBID Key(int a) {
  CZVDBID k;
  k.m_nFormat = 4;
  k.m_nAddr[0] = a;
  return k;
}

TEST(VectorCache, EvictsTheOldestButNeverTheNewcomer) {
  Counted::live = 0;
  {
    CZVMDCache c;
    c.SetCapacity(2);
    CZVDBBase* a = _zerva_vi::VNew<Counted>();
    CZVDBBase* b = _zerva_vi::VNew<Counted>();
    ASSERT_EQ(c.Add(Key(1), a), 1);
    ASSERT_EQ(c.Add(Key(2), b), 1);
    // A hit makes the entry the newest, so adding key 3 at capacity 2 evicts and deletes key 2
    // instead.
    EXPECT_EQ(c.Find(Key(1)), a);  // 1 becomes the newest
    ASSERT_EQ(c.Add(Key(3), _zerva_vi::VNew<Counted>()), 1);
    EXPECT_EQ(c.Find(Key(2)), nullptr);
    EXPECT_EQ(c.Find(Key(1)), a);
    EXPECT_EQ(Counted::live, 2);

    // At capacity 1 the newcomer stays and the old one goes.
    CZVMDCache d;
    d.SetCapacity(1);
    ASSERT_EQ(d.Add(Key(1), _zerva_vi::VNew<Counted>()), 1);
    CZVDBBase* f = _zerva_vi::VNew<Counted>();
    ASSERT_EQ(d.Add(Key(3), f), 1);
    EXPECT_EQ(d.GetCount(), 1);
    EXPECT_EQ(d.Find(Key(3)), f);
    // Capacity 0 caches nothing; Clear forgets everything.
    CZVMDCache z;
    CZVDBBase* g = _zerva_vi::VNew<Counted>();
    // z never had a capacity set, so Add refuses the entity and the caller still owns it, hence
    // the VDelete.
    EXPECT_EQ(z.Add(Key(1), g), 0);
    _zerva_vi::VDelete(g);
    c.Clear();
    EXPECT_EQ(c.Find(Key(1)), nullptr);
  }
  // Leaving the scope destroys the caches, and every cached entity goes with them.
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
