/*
 * Tests the resource pack reader and the update merge. A pack holds a fixed header with a
 * little-endian index length, then a JSON index that lists members by name, offset and length,
 * then the member bytes. Open parses the index, and ReadFile reads member bytes back from the file
 * rather than from memory taken at Open. MergeUpdate combines a full pack and a downloaded part
 * into a third file, and deletes the part whether or not it was applied.
 */
#include "engine/map/core/style/ResPack.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/map/core/style/StyleFixtures.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace style_test;

namespace {

// A pack with the given index text and member bytes, written raw.
Bytes RawPack(const std::string& index, const Bytes& data = {}) {
  // Ten header bytes come first, then the index length as four little-endian bytes at offsets 10
  // to 13, zero padding up to byte 46, the index text and finally the data.
  Bytes b = {'R', 'S', 1, 0, 0, 0, 1, 0, 0, 0};
  const uint32_t l = uint32_t(index.size());
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(l >> (8 * i)));
  b.resize(46, 0);
  b.insert(b.end(), index.begin(), index.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Drops the last n bytes, so that an index length can claim more than the file holds.
Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

std::string ReadMember(const CResPack& pack, const char* name) {
  const int len = pack.GetFileLength(name);
  if (len < 0) return "<none>";
  std::string s(size_t(len), '\0');
  if (!pack.ReadFile(name, s.data(), len)) return "<unread>";
  return s;
}

TEST(ResPackTest, OpenResults) {
  TempDir dir;
  struct Case {
    const char* what;
    Bytes file;
    int code;
    int members;
  };
  // In the last case the data is "xyz", and only a (two bytes from 0) and e (zero bytes at 3) are
  // kept: b has a string offset, the third item has no name, c runs nine bytes from 1 past the
  // end, and d starts at -1.
  const Case cases[] = {
      {"not RS", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, CResPack::kOpenMalformed, 0},
      {"ua a string", RawPack(R"({"ua":"0","files":[]})"), CResPack::kOpenMalformed, 0},
      {"no files", RawPack(R"({"ua":0})"), CResPack::kOpenMalformed, 0},
      {"files not an array", RawPack(R"({"ua":0,"files":{}})"), CResPack::kOpenMalformed, 0},
      {"index not JSON", RawPack(R"({"ua":0,"files":[)"), CResPack::kOpenMalformed, 0},
      {"empty files", RawPack(R"({"ua":0,"files":[]})"), CResPack::kOpenOk, 0},
      {"header cut short", Bytes{'R', 'S', 1, 0}, CResPack::kOpenMalformed, 0},
      // The index length says more than the file holds.
      {"index past the end", Cut(RawPack(R"({"ua":0,"files":[]})"), 3), CResPack::kOpenMalformed, 0},
      // Items lacking a key, of a wrong type, or reaching past the end are left out.
      {"bad items skipped",
       RawPack(R"({"ua":0,"files":[{"n":"a","p":0,"l":2},{"n":"b","p":"0","l":1},{"p":0,"l":1},)"
               R"({"n":"c","p":1,"l":9},{"n":"d","p":-1,"l":1},{"n":"e","p":3,"l":0}]})",
               Text("xyz")),
       CResPack::kOpenOk, 2},
  };
  for (const Case& c : cases) {
    WriteBytes(dir / "p.rs", c.file);
    CResPack pack;
    // Every failed case leaves zero members.
    EXPECT_EQ(pack.Open(Path(dir / "p.rs")), c.code) << c.what;
    EXPECT_EQ(pack.GetMemberCount(), c.members) << c.what;
  }
  CResPack pack;
  // A missing file gets its own code, distinct from the code for a malformed file.
  EXPECT_EQ(pack.Open(Path(dir / "missing.rs")), CResPack::kOpenNoFile);
  // The path is recorded even though the open failed.
  EXPECT_TRUE(pack.GetPath() == Path(dir / "missing.rs"));
}

TEST(ResPackTest, MembersAreReadByName) {
  TempDir dir;
  WritePack(dir / "p.rs", 3, 2, 0, {{"a.txt", Text("alpha")}, {"MapRes/b.png", Text("bravo!")}, {"empty", {}}});
  CResPack pack;
  // A successful Open returns 0.
  ASSERT_EQ(pack.Open(Path(dir / "p.rs")), 0);
  EXPECT_EQ(pack.GetVersion(), 3u);
  EXPECT_EQ(pack.GetKind(), 2u);
  EXPECT_EQ(ReadMember(pack, "a.txt"), "alpha");
  EXPECT_EQ(ReadMember(pack, "MapRes/b.png"), "bravo!");
  // A zero-length member is present with length 0, unlike an absent member, which reports -1.
  EXPECT_EQ(pack.GetFileLength("empty"), 0);
  EXPECT_EQ(pack.GetFileLength("nope"), -1);

  char buf[8];
  std::memset(buf, '#', sizeof(buf));
  // A failed read writes nothing into the buffer.
  EXPECT_EQ(pack.ReadFile("nope", buf, 8), 0);
  EXPECT_EQ(buf[0], '#');
  // Reading fewer bytes than the member holds succeeds and fills only those bytes, so the fourth
  // byte stays '#'.
  EXPECT_EQ(pack.ReadFile("MapRes/b.png", buf, 3), 1);
  EXPECT_EQ(std::string(buf, 4), "bra#");

  // A pack cut short after Open: the member's bytes are gone, nothing is read.
  Bytes bytes = ReadBytes(dir / "p.rs");
  bytes.resize(bytes.size() - 2);
  WriteBytes(dir / "p.rs", bytes);
  // The read goes back to the file, where the member's last bytes are now missing, so it fails and
  // leaves buf untouched.
  EXPECT_EQ(pack.ReadFile("MapRes/b.png", buf, 8), 0);
  EXPECT_EQ(buf[3], '#');

  // Opening again drops the old index.
  EXPECT_EQ(pack.Open(Path(dir / "gone.rs")), CResPack::kOpenNoFile);
  // The failed Open cleared the index, so the earlier pack's members are gone.
  EXPECT_EQ(pack.GetFileLength("a.txt"), -1);
}

class MergeTest : public ::testing::Test {
 protected:
  // The three paths are the installed pack, the downloaded part and the merged output.
  int Merge() { return CResPack::MergeUpdate(Path(full), Path(part), Path(out)); }
  TempDir dir;
  std::string full = dir / "ResPack.rs", part = dir / "ResPack.rs_svc", out = dir / "ResPack.rs_new";
};

TEST_F(MergeTest, UpdateOfANewerVersionMergesWithItsMembersWinning) {
  WritePack(full, 4, 1, 0, {{"keep", Text("old-keep")}, {"both", Text("old-both")}, {"big", Bytes(250000, 'k')}});
  WritePack(part, 5, 1, 1, {{"both", Text("NEW")}, {"added", Text("added!")}});
  // The part is newer (5 over 4) and of the same kind, so the merge runs and returns 1.
  ASSERT_EQ(Merge(), 1);
  EXPECT_FALSE(Exists(part));
  CResPack merged;
  ASSERT_EQ(merged.Open(Path(out)), 0);
  EXPECT_EQ(merged.GetVersion(), 5u);
  EXPECT_EQ(merged.GetUpdateFlag(), 1u);
  // Version and update flag come from the part; the members are the union of both packs, four in
  // all, with the part's copy of "both".
  EXPECT_EQ(merged.GetMemberCount(), 4);
  EXPECT_EQ(ReadMember(merged, "both"), "NEW");
  EXPECT_EQ(ReadMember(merged, "added"), "added!");
  EXPECT_EQ(ReadMember(merged, "keep"), "old-keep");
  // A 250000-byte member is copied intact from the base.
  EXPECT_EQ(ReadMember(merged, "big"), std::string(250000, 'k'));
}

TEST_F(MergeTest, UpdatesThatAreNotAppliedAreDropped) {
  struct Case {
    const char* what;
    uint32_t partVersion, partKind;
    bool cutShort;
    int result;
  };
  const Case cases[] = {
      {"same version", 5, 1, false, 0},
      {"older version", 4, 1, false, 0},
      {"other kind", 6, 2, false, 0},
      {"cut short", 6, 1, true, 0},
  };
  for (const Case& c : cases) {
    WritePack(full, 5, 1, 0, {{"a", Text("a")}});
    WritePack(part, c.partVersion, c.partKind, 1, {{"a", Text("new a")}, {"b", Text("bbbbbbbb")}});
    if (c.cutShort) {
      Bytes b = ReadBytes(part);
      b.resize(b.size() - 4);
      WriteBytes(part, b);
    }
    // Each case is refused with 0, yet the part is still deleted and no output is written, so the
    // base stays readable as before.
    EXPECT_EQ(Merge(), c.result) << c.what;
    EXPECT_FALSE(Exists(part)) << c.what;
    EXPECT_FALSE(Exists(out)) << c.what;
    CResPack kept;
    ASSERT_EQ(kept.Open(Path(full)), 0);
    EXPECT_EQ(ReadMember(kept, "a"), "a") << c.what;
  }
}

TEST_F(MergeTest, AFullPackOrAMissingBaseIsMovedIntoPlace) {
  for (bool haveFull : {true, false}) {
    if (haveFull) WritePack(full, 9, 1, 0, {{"a", Text("a")}});
    else std::remove(full.c_str());
    WriteBytes(out, Text("stale"));
    const uint32_t ua = haveFull ? 0 : 1;
    // With a base present the part's flag is 0 and it is a full pack; without a base the flag is
    // 1. In both cases the part's bytes replace the stale output unchanged.
    WritePack(part, 2, 1, ua, {{"x", Text("xx")}});
    const Bytes want = ReadBytes(part);
    EXPECT_EQ(Merge(), 1);
    EXPECT_FALSE(Exists(part));
    EXPECT_EQ(ReadBytes(out), want);
  }
}

TEST_F(MergeTest, AnUpdateWithoutMembersChangesNothing) {
  WritePack(full, 1, 1, 0, {{"a", Text("a")}});
  WritePack(part, 2, 1, 1, {});
  // An update with no members is consumed: the part is deleted and 1 returned, but no output is
  // written.
  EXPECT_EQ(Merge(), 1);
  EXPECT_FALSE(Exists(part));
  EXPECT_FALSE(Exists(out));
  // An empty part path merges nothing and returns 0.
  EXPECT_EQ(CResPack::MergeUpdate(Path(full), Path(""), Path(out)), 0);
}

}  // namespace
