/*
 * Tests how CZVDBMission manages its partial and finished download files and judges validity. It
 * also tests how CZVDBMissionQueue orders, holds back and removes missions. Each file test writes
 * into its own TempDir. Files are read back with the cfgtest helpers Read, Write and Exists, and W
 * and U8 move text between std::string and CVString.
 */
#include "engine/map/data/ZVDBMission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVString;

namespace {

// The default URL is non-empty, so a mission made here is valid unless it is given an empty URL,
// an empty name or kMissionNone.
CZVDBMission Mission(uint32_t type, const std::string& name, const std::string& url = "http://u") {
  CZVDBMission m;
  m.m_nType = type;
  m.m_strName = W(name);
  m.m_strUrl = W(url);
  return m;
}

// The held type is cleared first so that held missions are popped too. This leaves the queue empty
// afterwards.
std::vector<uint32_t> Types(CZVDBMissionQueue& q) {
  std::vector<uint32_t> out;
  q.SetHeldType(kMissionNone);
  CZVDBMission m;
  while (q.PopNext(m)) out.push_back(m.m_nType);
  return out;
}

}  // namespace

// A non-final append (last argument 0) writes to the type's file name plus "_seg". ReadSegmentSize
// then sets m_nSize from that file: 3 bytes here. A final append (last argument 1) adds its data
// and moves the whole file to "_svc", replacing whatever stale "_svc" was there.
TEST(ZVDBMission, SegmentsGrowAndFinishUnderTheSuffixOfTheirType) {
  struct Case {
    uint32_t type;
    const char* name;
    const char* file;
  } cases[] = {
      {kMissionTrafficPackage, "131", "131.dat"}, {kMissionCityPackage, "131", "131.dat"},
      {kMissionMapStyle, "mapstyle", "mapstyle.sty"}, {kMissionResPack, "ResPack", "ResPack.rs"},
      {kMissionDirectory, "DVDirectory", "DVDirectory.cfg"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // This folder ends in "/", but the test at the next TEST passes one without it, so both forms
    // must resolve to the same files.
    const CVString folder = W(dir.path() + "/");
    CZVDBMission m = Mission(c.type, c.name);
    EXPECT_EQ(1, m.AppendSegment(folder, "abc", 3, 0)) << c.file;
    EXPECT_EQ("abc", Read(dir / (std::string(c.file) + "_seg")));
    m.m_nSize = 77;
    EXPECT_EQ(1, m.ReadSegmentSize(folder));
    EXPECT_EQ(3u, m.m_nSize);
    Write(dir / (std::string(c.file) + "_svc"), "stale");
    EXPECT_EQ(1, m.AppendSegment(folder, "de", 2, 1)) << c.file;
    EXPECT_EQ("abcde", Read(dir / (std::string(c.file) + "_svc")));
    EXPECT_FALSE(Exists(dir / (std::string(c.file) + "_seg")));
    // Nothing partial left: the size stays as it was.
    EXPECT_EQ(0, m.ReadSegmentSize(folder));
    EXPECT_EQ(3u, m.m_nSize);
  }
}

TEST(ZVDBMission, FinishWithoutDataOnlyMovesAndRemoveDeletesThePartialFile) {
  TempDir dir;
  const CVString folder = W(dir.path());
  CZVDBMission m = Mission(kMissionCityPackage, "131");
  Write(dir / "131.dat_seg", "xyz");
  // Null data of length 0 with the final flag only renames the existing partial file to "_svc".
  EXPECT_EQ(1, m.AppendSegment(folder, nullptr, 0, 1));
  EXPECT_EQ("xyz", Read(dir / "131.dat_svc"));
  Write(dir / "131.dat_seg", "again");
  EXPECT_EQ(1, m.RemoveSegment(folder));
  EXPECT_FALSE(Exists(dir / "131.dat_seg"));
  EXPECT_EQ(1, m.RemoveSegment(folder));  // nothing there is no error
}

// Type 7 has no file suffix, so every file call refuses it. Names that contain path separators or
// "..", start with a dot, hold control characters, or are empty are also refused. The checks
// afterwards prove that nothing outside the folder was read, moved or created, and that nothing
// was written inside it.
TEST(ZVDBMission, TypesWithoutFilesAndUnsafeNamesAreRefused) {
  TempDir dir;
  const std::string inner = dir / "data";
  std::filesystem::create_directory(inner);
  const CVString folder = W(inner);
  Write(dir / "x.dat_seg", "outside");

  CZVDBMission noFile = Mission(7, "131");
  EXPECT_EQ(0, noFile.AppendSegment(folder, "a", 1, 1));
  EXPECT_EQ(0, noFile.ReadSegmentSize(folder));
  EXPECT_EQ(0, noFile.RemoveSegment(folder));

  for (const char* name : {"../x", "..", "a/b", "a\\b", ".hidden", "x\n", "x\x7f", ""}) {
    CZVDBMission m = Mission(kMissionCityPackage, name);
    EXPECT_EQ(0, m.AppendSegment(folder, "evil", 4, 1)) << name;
    EXPECT_EQ(0, m.ReadSegmentSize(folder)) << name;
    EXPECT_EQ(0, m.RemoveSegment(folder)) << name;
  }
  EXPECT_EQ("outside", Read(dir / "x.dat_seg"));
  EXPECT_FALSE(Exists(dir / "x.dat_svc"));
  EXPECT_TRUE(std::filesystem::is_empty(inner));
  // An empty folder is refused even for a valid type and name.
  EXPECT_EQ(0, Mission(kMissionCityPackage, "131").AppendSegment(CVString(), "a", 1, 0));
}

TEST(ZVDBMission, ValidNeedsTypeNameAndUrlAndCopiesKeepAllFields) {
  EXPECT_EQ(1, Mission(8, "131").IsValid());
  EXPECT_EQ(0, Mission(8, "131", "").IsValid());
  EXPECT_EQ(0, Mission(8, "").IsValid());
  EXPECT_EQ(0, Mission(kMissionNone, "131").IsValid());
  CZVDBMission a = Mission(25, "131", "http://x");
  a.m_nSize = 9;
  CZVDBMission b;
  // The self-assignment on the next line must leave every field as copied.
  b = a;
  b = b;
  EXPECT_EQ(25u, b.m_nType);
  EXPECT_EQ("131", U8(b.m_strName));
  EXPECT_EQ("http://x", U8(b.m_strUrl));
  EXPECT_EQ(9u, b.m_nSize);
  b.Clear();
  EXPECT_EQ(kMissionNone, b.m_nType);
  EXPECT_EQ(0u, b.m_nSize);
}

// While type 8 is held, PopNext skips both type-8 missions and returns the 4. It then returns 0
// and leaves the two 8s queued.
TEST(ZVDBMissionQueue, HeldTypeWaitsAndRemovalsTakeWhatTheyName) {
  CZVDBMissionQueue q;
  for (uint32_t t : {8u, 8u, 4u}) q.AddTail(Mission(t, "m"));
  q.SetHeldType(8);
  CZVDBMission out;
  ASSERT_EQ(1, q.PopNext(out));
  EXPECT_EQ(4u, out.m_nType);
  EXPECT_EQ(0, q.PopNext(out));
  EXPECT_EQ(2, q.GetCount());

  q.RemoveAll();
  for (uint32_t t : {8u, 2u, 8u}) q.AddTail(Mission(t, "m"));
  // RemoveType takes every mission of the type (both 8s) and returns 1. When none are left it
  // returns 0.
  EXPECT_EQ(1, q.RemoveType(8));
  EXPECT_EQ(0, q.RemoveType(8));
  EXPECT_EQ(std::vector<uint32_t>{2}, Types(q));

  q.AddTail(Mission(8, "131", "http://a"));
  q.AddTail(Mission(8, "332", "http://b"));
  q.AddTail(Mission(8, "131", "http://c"));
  q.AddHead(Mission(2, "DVDirectory", "http://d"));
  EXPECT_EQ(1, q.HasURL(W("http://b")));
  EXPECT_EQ(0, q.HasURL(W("http://")));
  EXPECT_EQ(1, q.RemoveMission(W("131"), 8));
  EXPECT_EQ(0, q.RemoveMission(W("332"), 25));
  EXPECT_EQ(0, q.HasURL(W("http://a")));
  EXPECT_EQ(1, q.HasURL(W("http://c")));
  EXPECT_EQ((std::vector<uint32_t>{2, 8, 8}), Types(q));

  _zerva_vi::CVArray<CZVDBMission> none, two;
  // An empty array adds nothing and returns 0. A non-empty array keeps its order at the tail.
  EXPECT_EQ(0, q.AddTailArray(none));
  two.Add(Mission(5, "a"));
  two.Add(Mission(6, "b"));
  EXPECT_EQ(1, q.AddTailArray(two));
  EXPECT_EQ((std::vector<uint32_t>{5, 6}), Types(q));
}
