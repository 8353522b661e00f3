/*
 * Tests CVFile: opening under flag combinations, reading, writing and seeking, and the static
 * folder and path helpers. Paths are built as UTF-8 through TempDir and converted with W. Collect
 * gathers every CVErrorInfo report into g_reports, so each test can demand an exact list of
 * messages or none at all. Outcomes are checked against the real file system with std::filesystem
 * and plain stream reads, not through CVFile itself.
 */
#include "engine/vi/vsi/VFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

using namespace _zerva_vi;

namespace {

// Converts UTF-8 to CVString, so test paths, including non-ASCII ones, go through the engine's own
// conversion.
CVString W(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size())); }

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> g_reports;
void Collect(const CVString& message, const char* category, const char*, int) {
  g_reports.push_back(std::string(category) + ": " + U8(message));
}

class VFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    CVErrorInfo::SetReportSink(Collect);
  }
  void TearDown() override { CVErrorInfo::SetReportSink(nullptr); }
  TempDir dir;
};

// Collects names into a set because the tests do not rely on the order GetDirFiles returns.
std::set<std::string> Names(const CVArray<CVString>& names) {
  std::set<std::string> out;
  for (int i = 0; i < names.GetSize(); ++i) out.insert(U8(names[i]));
  return out;
}

}  // namespace

TEST_F(VFileTest, OpenChoosesTheModeFromTheFlags) {
  struct Case {
    unsigned int flags;
    bool exists;
    int opened;
    const char* after;  // content afterwards; null: no file
    const char* report;
  } cases[] = {
      {1, false, 0, nullptr, "vi/vos/vsi/VFile: m_hHandle is invalid"},
      {2, false, 0, nullptr, "vi/vos/vsi/VFile: m_hHandle is invalid"},
      {4, false, 0, nullptr, "vi/vos/vsi/VFile: m_hHandle is invalid"},
      {0x1002, false, 1, "", nullptr},
      {0x1004, false, 1, "", nullptr},
      {1, true, 1, "keep", nullptr},
      {0x1001, true, 1, "keep", nullptr},  // reading ignores the create bit
      {4, true, 1, "keep", nullptr},
      {0x1002, true, 1, "", nullptr},  // created or emptied
      // Invalid access: refused, and an existing file is not emptied.
      {0, true, 0, "keep", "vi/vos/vsi/VFile: invalid share mode"},
      {0x1003, true, 0, "keep", "vi/vos/vsi/VFile: invalid share mode"},
      {0x1000, false, 0, nullptr, "vi/vos/vsi/VFile: invalid share mode"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    // Each case uses its own file f<n>, so no case sees a file left behind by an earlier one.
    const std::string path = dir / ("f" + std::to_string(n++));
    // Existing files hold "keep": kept text shows the open did not truncate, and empty text shows
    // it did.
    if (c.exists) WriteFile(path, "keep");
    g_reports.clear();
    CVFile f;
    EXPECT_EQ(f.Open(W(path), c.flags), c.opened);
    EXPECT_EQ(f.IsOpened(), c.opened);
    if (c.opened) {
      // A successful open remembers exactly the flags it was given.
      EXPECT_EQ(f.GetFlags(), c.flags);
    }
    f.Close();
    // A null expected content means the open must not have created the file.
    if (c.after)
      EXPECT_EQ(ReadFile(path), c.after);
    else
      EXPECT_FALSE(std::filesystem::exists(path));
    if (c.report)
      EXPECT_EQ(g_reports, std::vector<std::string>{c.report});
    else
      EXPECT_TRUE(g_reports.empty());
  }
}

TEST_F(VFileTest, BackslashesSeparateFolders) {
  std::filesystem::create_directory(dir / "a");
  WriteFile(dir / "a/b", "data");
  // The backslash in "a\\b" acts as a folder separator and reaches the file a/b.
  std::string path = dir / "a\\b";
  CVFile f;
  ASSERT_EQ(f.Open(W(path), 1), 1);
  char buf[8] = {0};
  EXPECT_EQ(f.Read(buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "data");
}

TEST_F(VFileTest, ReadWriteSeekAndLength) {
  CVFile f;
  ASSERT_EQ(f.Open(W(dir / "rw"), 0x1002), 1);
  EXPECT_EQ(f.Write("0123456789", 10), 10u);
  f.SeekToBegin();
  char buf[16] = {0};
  EXPECT_EQ(f.Read(buf, 5), 5u);
  // The length does not move the position.
  EXPECT_EQ(f.GetLength(), 10u);
  EXPECT_EQ(f.Read(buf, 16), 5u);
  EXPECT_EQ(std::string(buf, 5), "56789");
  // Origins 2, 1 and 0 count from the end, the current position and the start: 10-3 = 7, then 7+1
  // = 8, then 2.
  EXPECT_EQ(f.Seek(-3, 2), 7u);
  EXPECT_EQ(f.Seek(1, 1), 8u);
  EXPECT_EQ(f.Seek(2, 0), 2u);
  EXPECT_EQ(f.SeekToEnd(), 10u);
  EXPECT_EQ(f.Read(buf, 0), 0u);

  // A null buffer is reported and moves nothing.
  EXPECT_EQ(f.Read(nullptr, 4), 0u);
  EXPECT_EQ(f.Write(nullptr, 4), 0u);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"vi/vos/vsi/VFile: pBuffer is null",
                                                 "vi/vos/vsi/VFile: pBuffer is null"}));
  f.Close();
  EXPECT_EQ(f.Read(buf, 4), 0u);
  EXPECT_EQ(f.Write("x", 1), 0u);
  // On a closed file, Seek returns 0xFFFFFFFF while SeekToEnd and GetLength return 0, and reads
  // and writes return 0. The data written earlier stays on disk.
  EXPECT_EQ(f.Seek(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(f.SeekToEnd(), 0u);
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_EQ(ReadFile(dir / "rw"), "0123456789");
}

TEST_F(VFileTest, RenameCopiesAndNeverOverwrites) {
  WriteFile(dir / "src", "one");
  WriteFile(dir / "dst", "two");
  // An existing target makes Rename fail and leaves both files untouched.
  EXPECT_EQ(CVFile::Rename(W(dir / "src"), W(dir / "dst")), 0);
  EXPECT_EQ(ReadFile(dir / "src"), "one");
  EXPECT_EQ(ReadFile(dir / "dst"), "two");

  // Into a folder that does not exist yet; the source goes.
  EXPECT_EQ(CVFile::Rename(W(dir / "src"), W(dir / "x/y/moved")), 1);
  EXPECT_EQ(ReadFile(dir / "x/y/moved"), "one");
  EXPECT_FALSE(std::filesystem::exists(dir / "src"));

  // A missing source leaves no target behind.
  EXPECT_EQ(CVFile::Rename(W(dir / "missing"), W(dir / "t")), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "t"));
}

TEST_F(VFileTest, FolderHelpers) {
  std::filesystem::create_directory(dir / "a");
  // Parents are made; a trailing "/" and "\" separators are accepted.
  EXPECT_EQ(CVFile::CreateDirectory(W(dir / "a/b/c/")), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_EQ(CVFile::CreateDirectory(W(dir / "a\\d")), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/d"));
  EXPECT_EQ(CVFile::CreateDirectory(W(dir / "a/b/c")), 1);  // exists

  WriteFile(dir / "file", "x");
  EXPECT_EQ(CVFile::CreateDirectory(W(dir / "file")), 0);
  EXPECT_EQ(CVFile::CreateDirectory(W(dir / "file/sub")), 0);
  EXPECT_EQ(CVFile::CreateDirectory(nullptr), 0);

  EXPECT_EQ(CVFile::IsDirectoryExist(W(dir / "a/b")), 1);
  EXPECT_EQ(CVFile::IsDirectoryExist(W(dir / "file")), 0);
  EXPECT_EQ(CVFile::IsFileExist(W(dir / "file")), 1);
  // IsFileExist answers 1 for a folder too, while IsDirectoryExist answers 0 for a file.
  EXPECT_EQ(CVFile::IsFileExist(W(dir / "a")), 1);
  EXPECT_EQ(CVFile::IsFileExist(W(dir / "nope")), 0);
  EXPECT_EQ(CVFile::IsFileExist(nullptr), 0);
  EXPECT_EQ(CVFile::IsFileExist(U16(u"")), 0);

  EXPECT_EQ(CVFile::Remove(W(dir / "file")), 1);
  EXPECT_EQ(CVFile::Remove(W(dir / "file")), 0);

  // A path longer than the platform buffer is refused, not cut short.
  const std::string longName(300, 'n');
  // A 300-character name exceeds the path buffer, so both creating and opening fail instead of
  // acting on a truncated path.
  EXPECT_EQ(CVFile::CreateDirectory(W(dir / longName)), 0);
  CVFile f;
  EXPECT_EQ(f.Open(W(dir / longName), 0x1002), 0);
}

TEST_F(VFileTest, NonAsciiNamesTravelAsUtf8) {
  const std::string name = dir / "地图数据.dat";
  CVFile f;
  ASSERT_EQ(f.Open(W(name), 0x1002), 1);
  f.Close();
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(CVFile::IsFileExist(W(name)), 1);
  CVArray<CVString> names;
  // The suffix is matched against the converted name, and the name comes back intact as UTF-8.
  EXPECT_EQ(CVFile::GetDirFiles(W(dir.path()), W("dat"), names), 1);
  EXPECT_EQ(Names(names), std::set<std::string>{"地图数据.dat"});
  EXPECT_EQ(CVFile::Remove(W(name)), 1);
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(VFileTest, GetDirFilesFiltersBySuffix) {
  // x.DAT checks that matching is case-sensitive, and "dat" that a bare name equal to the suffix
  // does not match.
  for (const char* n : {"a.dat", "b.dat", "c.idx", "dat", "x.DAT"}) WriteFile(dir / n, "");
  std::filesystem::create_directory(dir / "sub.dat");

  const std::set<std::string> dat{"a.dat", "b.dat", "sub.dat"};
  for (const char* ext : {"dat", ".dat"}) {
    CVArray<CVString> names;
    // The suffix matches with or without its leading dot, and the folder sub.dat counts like a
    // file.
    EXPECT_EQ(CVFile::GetDirFiles(W(dir.path()), W(ext), names), 3) << ext;
    EXPECT_EQ(Names(names), dat) << ext;
  }
  CVArray<CVString> all;
  // An empty suffix lists all six entries, and a trailing backslash on the folder path is
  // accepted.
  EXPECT_EQ(CVFile::GetDirFiles(W(dir.path() + "\\"), CVString(), all), 6);

  // The array must start empty; an over-long extension is refused too.
  EXPECT_EQ(CVFile::GetDirFiles(W(dir.path()), W("dat"), all), 0);
  CVArray<CVString, CVString&> other;
  // A 32-character extension is refused with the same report as the non-empty array.
  EXPECT_EQ(CVFile::GetDirFiles(W(dir.path()), W(std::string(32, 'e')), other), 0);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"vi/vos/vsi/VFile: params illegal",
                                                 "vi/vos/vsi/VFile: params illegal"}));
  // A missing folder yields 0 without adding a report.
  EXPECT_EQ(CVFile::GetDirFiles(W(dir / "missing"), CVString(), other), 0);
}
