/*
 * Checks the downloaded-package list kept in DVUserdat.cfg in the vmp folder, with city names
 * taken from the directory list in cfg. Load reads the list and drops complete records whose
 * package file is missing. It also rebuilds an empty or unreadable list from package files that
 * pass their header checks. Save and RemoveAll write the list back. Records build their download
 * missions and delete their own files, and the list answers view queries, size totals and
 * id/version strings.
 */
#include "engine/map/data/ZVDCUserdat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/map/data/ConfigTestUtil.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace cfgtest;
using _zerva_vi::CVArray;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;

namespace {

// A package file: header (digest, id, format, version, bound) and content.
std::string Package(uint32_t id, size_t length, uint32_t format = 1000, bool sampled = false) {
  // Header layout: 32-character digest at 0, id at 52, format at 56, version 12 at 60 and bound
  // words at 96..111; bytes from 256 on get a varying fill.
  std::string b(length, '\0');
  for (size_t i = 256; i < length; ++i) b[i] = static_cast<char>(i * 7);
  PutU32(b, 52, id);
  PutU32(b, 56, format);
  PutU32(b, 60, 12);
  PutU32(b, 96, 100);  // left
  PutU32(b, 100, 110); // bottom
  PutU32(b, 104, 400); // right
  PutU32(b, 108, 390); // top
  const size_t s = 204800;
  // Digest input starts at offset 32, the byte after the digest; sampled packages use 204800 bytes
  // at offset 32, at the middle and at the end.
  const std::string input = sampled ? b.substr(32, s) + b.substr(length / 2, s) + b.substr(length - s, s) : b.substr(32);
  b.replace(0, 32, Md5(input));
  return b;
}

CZVDCUserdatRecord Record(uint32_t id, const std::string& p, const CVRect& bound, int status = 4) {
  // Server fields are set equal to the local ones, with status 4 unless given.
  CZVDCUserdatRecord r;
  r.m_local.m_nId = id;
  r.m_local.m_strP = W(p);
  r.m_local.m_strName = W(p);
  r.m_local.m_nStatus = status;
  r.m_rcBound = bound;
  r.m_server = r.m_local;
  return r;
}

std::vector<std::string> Names(const CVArray<CVString>& a) {
  std::vector<std::string> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(U8(a[i]));
  return out;
}

class UserdatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestHosts(dir.path());
    // vmp holds the packages and the list, and cfg holds the directory fixture that rebuilt
    // records take their names from.
    std::filesystem::create_directory(vmp);
    std::filesystem::create_directory(cfg);
    Write(cfg + "/DVDirectory.cfg", Fixture("DVDirectory.cfg"));
  }
  void TearDown() override { Settings::Reload(); }

  TempDir dir;
  std::string vmp = dir / "vmp";
  std::string cfg = dir / "cfg";
  CZVDCUserdat user;
};

}  // namespace

TEST_F(UserdatTest, TheFileIsReadAndWrittenByteForByte) {
  Write(vmp + "/DVUserdat.cfg", Fixture("DVUserdat.cfg"));
  Write(vmp + "/beijing.dat", "package");
  // beijing.dat exists, so the complete record 131 is kept.
  ASSERT_EQ(1, user.Load(W(vmp), W(cfg)));
  ASSERT_EQ(2, user.GetRecords().GetSize());
  const CZVDCUserdatRecord* bj = user.FindById(131);
  ASSERT_NE(nullptr, bj);
  EXPECT_EQ("北京", U8(bj->m_local.m_strName));
  EXPECT_EQ(6, bj->m_server.m_nVersion);
  EXPECT_EQ(-1, bj->m_server.m_nStatus);
  EXPECT_EQ(CVRect(100, 400, 400, 100), bj->m_rcBound);
  EXPECT_EQ(kUserdatFormat, bj->m_nFormat);
  // After loading, the file still equals the fixture byte for byte.
  EXPECT_EQ(Fixture("DVUserdat.cfg"), Read(vmp + "/DVUserdat.cfg"));
  EXPECT_EQ(user.FindById(332), user.FindByPackageName(W("tianjin")));

  // RemoveAll leaves an empty array with a CRLF inside and deletes each record's package.
  ASSERT_EQ(1, user.RemoveAll());
  EXPECT_EQ("[\r\n]", Read(vmp + "/DVUserdat.cfg"));
  EXPECT_FALSE(Exists(vmp + "/beijing.dat"));
}

TEST_F(UserdatTest, ACompleteRecordWithoutItsPackageIsDroppedAndSavedWithout) {
  Write(vmp + "/DVUserdat.cfg", Fixture("DVUserdat.cfg"));
  // With no beijing.dat, the complete record 131 is dropped and the list is rewritten without it,
  // starting with the remaining record's ln key.
  ASSERT_EQ(1, user.Load(W(vmp), W(cfg)));
  ASSERT_EQ(1, user.GetRecords().GetSize());
  EXPECT_EQ(332u, user.GetRecords()[0].m_local.m_nId);  // waiting, no file needed
  const std::string saved = Read(vmp + "/DVUserdat.cfg");
  EXPECT_EQ(std::string::npos, saved.find("beijing"));
  EXPECT_EQ("[\r\n{\"ln\":", saved.substr(0, 9));
}

TEST_F(UserdatTest, AnEmptyOrBrokenListIsRebuiltFromSoundPackages) {
  const size_t whole = 1048608;  // content from offset 32 exactly 1048576 bytes
  // Only beijing (sampled, one byte past the limit) and tianjin are sound. broken has a bad
  // digest, other has format 999, stranger carries id 777 and short stops at 255 bytes.
  Write(vmp + "/beijing.dat", Package(131, whole + 1, 1000, true));
  Write(vmp + "/tianjin.dat", Package(332, 300));
  Write(vmp + "/broken.dat", Package(332, 300).replace(280, 1, "!"));
  Write(vmp + "/other.dat", Package(332, 300, 999));
  Write(vmp + "/stranger.dat", Package(777, 300));
  Write(vmp + "/short.dat", Package(131, 300).substr(0, 255));
  // An empty text, an empty array and two broken texts all lead to the same rebuild.
  for (const std::string list : {"", "[]", "{", "[1"}) {
    Write(vmp + "/DVUserdat.cfg", list);
    ASSERT_EQ(1, user.Load(W(vmp), W(cfg))) << list;
    ASSERT_EQ(2, user.GetRecords().GetSize()) << list;
  }
  const CZVDCUserdatRecord* bj = user.FindById(131);
  ASSERT_NE(nullptr, bj);
  EXPECT_EQ("北京", U8(bj->m_local.m_strName));
  EXPECT_EQ("beijing", U8(bj->m_local.m_strP));
  EXPECT_EQ(12, bj->m_local.m_nVersion);
  // A rebuilt record takes its version and size from the file, with ratio 100 and complete status;
  // bound words left 100, bottom 110, right 400, top 390 become CVRect(100, 390, 400, 110).
  EXPECT_EQ(static_cast<int>(whole + 1), bj->m_local.m_nSize);
  EXPECT_EQ(100, bj->m_local.m_nRatio);
  EXPECT_EQ(kUserdatComplete, bj->m_local.m_nStatus);
  EXPECT_EQ(CVRect(100, 390, 400, 110), bj->m_rcBound);
  EXPECT_EQ(bj->m_local.m_nVersion, bj->m_server.m_nVersion);
  EXPECT_TRUE(Exists(vmp + "/broken.dat"));  // left out, not deleted

  // A whole-digested package one byte longer than the limit does not count.
  Write(vmp + "/beijing.dat", Package(131, whole + 1));
  Write(vmp + "/DVUserdat.cfg", "");
  ASSERT_EQ(1, user.Load(W(vmp), W(cfg)));
  EXPECT_EQ(nullptr, user.FindById(131));
}

TEST_F(UserdatTest, NamesWithQuotesAndBackslashesRoundTrip) {
  user.Load(W(vmp), W(cfg));  // nothing there: an empty list in vmp
  CZVDCUserdatRecord r = Record(131, "beijing", CVRect(100, 400, 400, 100), 2);
  // The name holds quotes, a backslash and text that would read as an lp key if written unescaped;
  // after reloading it must come back whole and lp must stay beijing.
  const std::string tricky = "a\"b\\c\",\"lp\":\"../evil";
  r.m_local.m_strName = W(tricky);
  r.m_server.m_strH = W("北\\京\"");
  user.GetRecords().Add(r);
  ASSERT_EQ(1, user.Save());

  CZVDCUserdat again;
  ASSERT_EQ(1, again.Load(W(vmp), W(cfg)));
  ASSERT_EQ(1, again.GetRecords().GetSize());
  EXPECT_EQ(tricky, U8(again.GetRecords()[0].m_local.m_strName));
  EXPECT_EQ("beijing", U8(again.GetRecords()[0].m_local.m_strP));
  EXPECT_EQ("北\\京\"", U8(again.GetRecords()[0].m_server.m_strH));
}

TEST_F(UserdatTest, PackageNamesThatLeaveTheFolderAreRefused) {
  Write(dir / "x.dat", "outside");
  std::string list = Fixture("DVUserdat.cfg");
  const size_t at = list.find("\"lp\":\"tianjin\"");
  // Replaces tianjin's lp with a path leading out of vmp; 14 is the length of the replaced key and
  // value.
  list.replace(at, 14, "\"lp\":\"../x\"");
  Write(vmp + "/DVUserdat.cfg", list);
  Write(vmp + "/beijing.dat", "package");
  // Load drops the record with that path and keeps 131.
  ASSERT_EQ(1, user.Load(W(vmp), W(cfg)));
  ASSERT_EQ(1, user.GetRecords().GetSize());
  EXPECT_EQ(131u, user.GetRecords()[0].m_local.m_nId);

  const CZVDCUserdatRecord evil = Record(5, "../x", CVRect(0, 10, 10, 0));
  // The record itself refuses to delete files or make a mission for such a path; Remove and
  // RemoveAll still succeed without touching x.dat outside vmp.
  EXPECT_EQ(0, evil.DeleteFiles(W(vmp), 0));
  CZVDBMission m;
  EXPECT_EQ(0, evil.MakeMission(m, 1));
  user.GetRecords().Add(evil);
  EXPECT_EQ(1, user.Remove(5, 1));
  EXPECT_EQ(1, user.RemoveAll());
  EXPECT_EQ("outside", Read(dir / "x.dat"));
}

TEST_F(UserdatTest, QueriesTotalsAndLists) {
  Write(vmp + "/DVUserdat.cfg", "");
  user.Load(W(vmp), W(cfg));
  CVArray<CZVDCUserdatRecord>& records = user.GetRecords();
  records.Add(Record(1, "quanguo", CVRect(0, 1000, 1000, 0)));
  records.Add(Record(131, "beijing", CVRect(100, 400, 400, 100)));
  records.Add(Record(332, "tianjin", CVRect(500, 400, 800, 100)));
  records.Add(Record(333, "old", CVRect(100, 400, 400, 100)));
  records[3].m_nFormat = 999;

  // The view spans x 200..600 and y 200..300, overlapping quanguo, beijing and tianjin; old has
  // format 999.
  const CVRect view(200, 300, 600, 200);
  // Expected results: levels 10 and 3 give only quanguo, level 11 with mode 1 gives beijing and
  // tianjin but not old, and level 11 with mode 0 gives nothing. QueryPackages returns 1 only when
  // it lists something.
  struct Case {
    int level, mode;
    std::vector<std::string> names;
  } cases[] = {
      {10, 1, {"quanguo"}},
      {3, 0, {"quanguo"}},
      {11, 1, {"beijing", "tianjin"}},
      {11, 0, {}},
  };
  for (const Case& c : cases) {
    CVArray<CVString> out;
    EXPECT_EQ(c.names.empty() ? 0 : 1, user.QueryPackages(c.level, &view, c.mode, out));
    EXPECT_EQ(c.names, Names(out)) << "level " << c.level;
  }
  CVArray<CVString> out;
  // A null view finds nothing, and so does a view that meets beijing and tianjin only at x 400 and
  // x 500.
  EXPECT_EQ(0, user.QueryPackages(12, nullptr, 1, out));
  const CVRect edge(400, 300, 500, 200);
  EXPECT_EQ(0, user.QueryPackages(12, &edge, 1, out));

  records[1].m_local.m_nStatus = kUserdatWaiting;
  records[1].m_local.m_nSize = 1000;
  records[1].m_local.m_nRatio = 35;
  records[2].m_local.m_nSize = 2000;
  records[0].m_local.m_nSize = 0;
  records[3].m_local.m_nSize = 0;
  // Waiting beijing counts 1000 × 35 / 100 = 350, complete tianjin its full 2000, and the two zero
  // sizes add nothing: 2350.
  EXPECT_EQ(2350, user.GetTotalSize());

  CVString ids, versions;
  records[1].m_local.m_nVersion = 5;
  // Ids and local versions are joined with commas in record order.
  EXPECT_EQ(1, user.GetIdVersionLists(ids, versions));
  EXPECT_EQ("1,131,332,333", U8(ids));
  EXPECT_EQ("0,5,0,0", U8(versions));

  // The waiting record becomes paused; a second call finds no active record and returns 0.
  EXPECT_EQ(1, user.PauseActive());
  EXPECT_EQ(kUserdatPaused, records[1].m_local.m_nStatus);
  EXPECT_EQ(0, user.PauseActive());
}

TEST_F(UserdatTest, RecordsMakeTheirPackageMissionsAndDeleteTheirFiles) {
  CZVDCUserdatRecord r = Record(131, "beijing", CVRect(100, 400, 400, 100));
  r.m_local.m_nVersion = 5;
  CZVDBMission m;
  // Mission kind 0 is refused. Kind 1 builds a city-package URL with v=0 here, and v carries the
  // local 5 once m_nUpdate is 1.
  EXPECT_EQ(0, r.MakeMission(m, 0));
  ASSERT_EQ(1, r.MakeMission(m, 1));
  EXPECT_EQ(kMissionCityPackage, m.m_nType);
  EXPECT_EQ("beijing", U8(m.m_strName));
  EXPECT_EQ(std::string(kMapHost) + "/low/?qt=vCity&c=131&v=0&fv=1000", Head(U8(m.m_strUrl)));
  r.m_local.m_nUpdate = 1;
  CVArray<CZVDBMission> missions;
  EXPECT_EQ(1, r.AppendMission(missions));
  ASSERT_EQ(1, missions.GetSize());
  EXPECT_EQ(std::string(kMapHost) + "/low/?qt=vCity&c=131&v=5&fv=1000", Head(U8(missions[0].m_strUrl)));

  r.m_server.m_nVersion = 5;
  r.m_local.m_nRatio = 20;
  // With server and local version both 5, RefreshFlags clears the update flag and sets the ratio
  // to 100.
  EXPECT_EQ(1, r.RefreshFlags());
  EXPECT_EQ(0, r.m_local.m_nUpdate);
  EXPECT_EQ(100, r.m_local.m_nRatio);

  for (const char* f : {"beijing.dat", "beijing.dat_seg", "beijing.dat_svc", "tianjin.dat"}) Write(vmp + "/" + f, "x");
  // An empty folder is refused. Kind 2 succeeds but deletes nothing, and kind 0 removes the
  // package with its _seg and _svc files but not other packages.
  EXPECT_EQ(0, r.DeleteFiles(CVString(), 0));
  EXPECT_EQ(1, r.DeleteFiles(W(vmp), 2));  // another kind deletes nothing
  EXPECT_TRUE(Exists(vmp + "/beijing.dat"));
  EXPECT_EQ(1, r.DeleteFiles(W(vmp), 0));
  for (const char* f : {"beijing.dat", "beijing.dat_seg", "beijing.dat_svc"}) EXPECT_FALSE(Exists(vmp + "/" + f)) << f;
  EXPECT_TRUE(Exists(vmp + "/tianjin.dat"));

  // A record of another format is refused by each of these calls.
  r.m_nFormat = 999;
  EXPECT_EQ(0, r.MakeMission(m, 1));
  EXPECT_EQ(0, r.AppendMission(missions));
  EXPECT_EQ(0, r.RefreshFlags());
}
