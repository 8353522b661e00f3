// The local vector data file reader: header refusals, the layer that serves
// a level, the index walk and the read window.
#include <gtest/gtest.h>

#include "engine/map/data/ZVMDFrame.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tests/engine/map/data/vector/PackageTestSupport.h"

using namespace _zerva_framework;
using namespace vtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

// Tile col, line of a grid of size-unit squares, as left, top, right, bottom; Tile(1, 1) spans
// 2048..4096 both ways. With the bound 0..4096 the grid is 2 by 2, and the slot is line * 2 + col,
// so Tile(1, 1) is slot 3.
CVRect Tile(int col, int line, int size = 2048) {
  CVRect r;
  r.SetRect(col * size, (line + 1) * size, (col + 1) * size, line * size);
  return r;
}

Slot BlockSlot(size_t pad = 0) {
  Slot s;
  s.kind = Slot::Block;
  s.bytes = Block(5);
  s.padBefore = pad;
  return s;
}

// Slots in order are data, empty marker, nothing, data. Tiles (0,0) and (1,1) hold blocks, (1,0)
// is empty and (0,1) is missing.
LayerSpec Layer(uint16_t base, uint16_t count) {
  LayerSpec l;
  l.base = base;
  l.count = count;
  Slot empty;
  empty.kind = Slot::Empty;
  l.slots = {BlockSlot(), empty, Slot(), BlockSlot()};
  return l;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    // Init returns 1 on success; m_bEnabled is set before any file is opened.
    ASSERT_EQ(frame.Init(CVString(dir.path().c_str()), 64, &scratch, nullptr), 1);
    frame.m_bEnabled = 1;
  }
  // Reset is called so the rewritten pkg.dat is opened anew rather than served as the current
  // file; returns OpenFile's 1 or 0.
  int Open(const FileSpec& spec) {
    WriteBytes(dir / "pkg.dat", BuildFile(spec));
    frame.Reset();
    return frame.OpenFile(CVString(u"pkg"), 0);
  }
  // Layer 0 covers levels 7 to 9 and layer 1 levels 3 to 6.
  static FileSpec TwoLayers() {
    FileSpec f;
    f.layers = {Layer(7, 3), Layer(3, 4)};
    return f;
  }

  TempDir dir;
  _zerva_vi::CVBuffer scratch;
  CZVMDFrame frame;
};

TEST_F(FrameTest, HeadersAreRefusedFieldByField) {
  struct Case {
    const char* what;
    void (*spoil)(FileSpec&);
    int opens;
  } cases[] = {
      {"sound", [](FileSpec&) {}, 1},
      {"magic", [](FileSpec& f) { f.magic = "ZERVB"; }, 0},
      {"format", [](FileSpec& f) { f.format = 999; }, 0},
      {"left >= right", [](FileSpec& f) { f.bound[2] = 0; }, 0},
      {"lowest > highest", [](FileSpec& f) { f.lowest = 10; }, 0},
      {"16 layers", [](FileSpec& f) { f.highest = 20, f.layerCountOverride = 16; }, 0},
      {"more layers than levels", [](FileSpec& f) { f.highest = 3, f.lowest = 1, f.layerCountOverride = 4; }, 0},
      {"level count 0", [](FileSpec& f) { f.layers[0].count = 0; }, 0},
      {"division 0", [](FileSpec& f) { f.layers[1].div[2] = 0; }, 0},
      {"negative division", [](FileSpec& f) { f.layers[0].div[6] = -2; }, 0},
      {"stage-0 table past 65532 bytes", [](FileSpec& f) { f.layers[0].stage0Count = 20000; }, 0},
      {"tiles smaller than a unit", [](FileSpec& f) { f.bound[2] = 1, f.bound[3] = 1; }, 0},
  };
  // Each case spoils a fresh two-layer spec, so only its one field is wrong.
  for (const Case& c : cases) {
    FileSpec f = TwoLayers();
    c.spoil(f);
    EXPECT_EQ(Open(f), c.opens) << c.what;
    // A refused file stays current and is not read again.
    const int reads = frame.m_nDirectReads;
    EXPECT_EQ(frame.OpenFile(CVString(u"pkg"), 0), c.opens) << c.what;
    EXPECT_EQ(frame.m_nDirectReads, reads) << c.what;
  }
}

TEST_F(FrameTest, TheLastEntryServesTheLowestLevels) {
  ASSERT_EQ(Open(TwoLayers()), 1);
  struct Case {
    int level;
    int layer;
    int usedLevel;
  } cases[] = {{3, 1, 3}, {6, 1, 6}, {7, 0, 7}, {9, 0, 9}, {12, 0, 9}, {1, 1, 3}};
  for (const Case& c : cases) {
    CVArray<CZVDBID> ids;
    const CVRect r = Tile(1, 1);
    ASSERT_EQ(frame.FindTiles(c.level, &r, ids), 1) << c.level;
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0].m_nGroup, c.layer) << c.level;
    EXPECT_EQ(ids[0].m_nLevel, c.usedLevel) << c.level;
    EXPECT_EQ(ids[0].m_nAddr[3], 3) << c.level;
  }
  // The whole bound: the four tiles of the grid.
  CVArray<CZVDBID> ids;
  CVRect all;
  // A rect past the bound on every side still finds only the four grid tiles.
  all.SetRect(-100, 5000, 5000, -100);
  ASSERT_EQ(frame.FindTiles(12, &all, ids), 1);
  EXPECT_EQ(ids.GetSize(), 4);
  // Level 12 reads with the first layer's grid.
  CZVDBEntiy* e = frame.ReadTile(CVString(u"pkg"), 0, 12, Tile(1, 1));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_nEmpty, 0u);
  _zerva_vi::VDelete(e);
}

TEST_F(FrameTest, EmptyAndMissingTiles) {
  ASSERT_EQ(Open(TwoLayers()), 1);
  const CVString name(u"pkg");
  EXPECT_EQ(frame.HasTile(name, 0, 8, Tile(0, 0), nullptr), 1);
  // Entry 0: an empty tile that is there, but not data to count on.
  EXPECT_EQ(frame.HasTile(name, 0, 8, Tile(1, 0), nullptr), 0);
  // The empty marker still gives an entity, flagged empty.
  CZVDBEntiy* empty = frame.ReadTile(name, 0, 8, Tile(1, 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->m_nEmpty, 1u);
  _zerva_vi::VDelete(empty);
  // Nothing there.
  EXPECT_EQ(frame.HasTile(name, 0, 8, Tile(0, 1), nullptr), 0);
  EXPECT_EQ(frame.ReadTile(name, 0, 8, Tile(0, 1)), nullptr);
  // A rect over two tiles is no one tile.
  CVRect two;
  two.SetRect(0, 2048, 4096, 0);
  // The rect spans tiles (0,0) and (1,0), so neither call gets a tile.
  EXPECT_EQ(frame.HasTile(name, 0, 8, two, nullptr), 0);
  EXPECT_EQ(frame.ReadTile(name, 0, 8, two), nullptr);
}

TEST_F(FrameTest, DamagedBlocksAndTablesGiveNothing) {
  struct Case {
    const char* what;
    void (*spoil)(std::string& block);
  } cases[] = {
      {"format", [](std::string& b) { Set32(b, 4, 999); }},
      {"unpacked 0", [](std::string& b) { Set32(b, 8, 0); }},
      {"packed not smaller", [](std::string& b) { Set32(b, 12, 1 << 20); }},
      {"unpacked above 4 MiB", [](std::string& b) { Set32(b, 8, 5u << 20); }},
      {"payload bytes", [](std::string& b) { b[20] ^= 0x55, b[30] ^= 0x55; }},
  };
  for (const Case& c : cases) {
    FileSpec f = TwoLayers();
    // Each spoil damages only the first block of layer 0. The file still opens, so the refusal
    // comes from the block read.
    c.spoil(f.layers[0].slots[0].bytes);
    ASSERT_EQ(Open(f), 1) << c.what;
    EXPECT_EQ(frame.ReadTile(CVString(u"pkg"), 0, 8, Tile(0, 0)), nullptr) << c.what;
  }
  // A stage-1 entry that points past the end of the file.
  std::string bytes = BuildFile(TwoLayers());
  // Layer 0's record sits at 256, and the four little-endian bytes at 256 + 16 hold its stage-0
  // table offset. That table's first entry, the stage-1 table's offset, is set two bytes short of
  // the file's end.
  const uint32_t table = uint32_t(uint8_t(bytes[256 + 16])) | uint32_t(uint8_t(bytes[256 + 17])) << 8 |
                         uint32_t(uint8_t(bytes[256 + 18])) << 16 | uint32_t(uint8_t(bytes[256 + 19])) << 24;
  Set32(bytes, table, uint32_t(bytes.size()) - 2);
  WriteBytes(dir / "pkg.dat", bytes);
  frame.Reset();
  EXPECT_EQ(frame.HasTile(CVString(u"pkg"), 0, 8, Tile(0, 0), nullptr), 0);
  EXPECT_EQ(frame.ReadTile(CVString(u"pkg"), 0, 8, Tile(0, 0)), nullptr);
}

TEST_F(FrameTest, ABlockWithinTheWindowIsReadWithoutTheFile) {
  FileSpec f = TwoLayers();
  // Tile 0 and tile 3 of the first layer 600 KB apart.
  f.layers[0].slots[3] = BlockSlot(600 * 1024);
  ASSERT_EQ(Open(f), 1);
  const CVString name(u"pkg");
  // Loading the index first keeps its reads out of the counts taken below.
  ASSERT_EQ(frame.HasTile(name, 0, 8, Tile(1, 1), nullptr), 1);  // loads the index
  CZVDBEntiy* first = frame.ReadTile(name, 0, 8, Tile(0, 0));
  ASSERT_NE(first, nullptr);
  _zerva_vi::VDelete(first);
  const int reads = frame.m_nDirectReads, refills = frame.Window().m_nRefills;
  CZVDBEntiy* second = frame.ReadTile(name, 0, 8, Tile(1, 1));
  ASSERT_NE(second, nullptr);
  _zerva_vi::VDelete(second);
  // Neither a direct read nor a window refill: the second block came from what the first read
  // brought in.
  EXPECT_EQ(frame.m_nDirectReads, reads);
  EXPECT_EQ(frame.Window().m_nRefills, refills);
}

TEST_F(FrameTest, EveryBlockReadAddsToTheSavedBytes) {
  ASSERT_EQ(Open(TwoLayers()), 1);
  const uint32_t before = frame.GetSavedBytes();
  CZVDBEntiy* e = frame.ReadTile(CVString(u"pkg"), 0, 8, Tile(0, 0));
  ASSERT_NE(e, nullptr);
  _zerva_vi::VDelete(e);
  const std::string block = Block(5);
  // Only the low 16 bits of the block's packed-size field at offset 12 are read, which holds the
  // size of the small Block(5).
  const uint32_t packed = uint32_t(uint8_t(block[12])) | uint32_t(uint8_t(block[13])) << 8;
  // The saved-byte count grows by exactly that packed size for the one block read.
  EXPECT_EQ(frame.GetSavedBytes() - before, packed);
}

}  // namespace
