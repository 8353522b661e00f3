// The search keyword history: adding, matching, and "hotkey.dat" as written,
// read back, damaged and cut short.
#include "sdk/search/ZMHistoryKeyWords.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/foundation/Settings.h"
#include "sdk/search/ZMSerail.h"
#include "tests/support/TempDir.h"

namespace history_test {

using Bytes = std::vector<unsigned char>;

// Reads the whole file as bytes. A file that cannot be opened reads as empty.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const Bytes& bytes) {
  // Truncates first, so the file holds exactly these bytes afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
  // Writes v low byte first at offset `at`; the four bytes must already exist. For example, 14 at
  // offset 4 gives bytes 14, 0, 0, 0.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// This is the 64-byte header a first load writes: fixed leading bytes, the payload size at offset
// 4 (zero here) and 1010 at offset 8. The "interrupted save" case below clears the value at 8, and
// the file then fails to load.
Bytes FreshHeader() {
  Bytes b(64, 0);
  b[0] = 0x02, b[1] = 0x06, b[2] = 0x00, b[3] = 0x62;
  PutU32(b, 8, 1010);
  return b;
}
// A file holding the entries (ASCII) with the payload size recorded.
Bytes FileOf(const std::vector<std::string>& entries) {
  // Each entry is a two-byte unit count, low byte first, followed by each character as a two-byte
  // unit. The size at offset 4 counts every byte after the header, so {"a"} gives a size of 4 and
  // a 68-byte file.
  Bytes b = FreshHeader();
  for (const std::string& e : entries) {
    b.push_back(static_cast<unsigned char>(e.size()));
    b.push_back(0);
    for (char c : e) b.push_back(static_cast<unsigned char>(c)), b.push_back(0);
  }
  PutU32(b, 4, static_cast<uint32_t>(b.size() - 64));
  return b;
}

std::vector<std::string> List(const ZMHistoryKeyWords& h) {
  std::vector<std::string> out;
  // Entries come out in stored order, newest first, converted to UTF-8.
  for (int i = 0; i < h.keywords().GetSize(); ++i) out.push_back(ZMSerail::ToUtf8(h.keywords()[i]));
  return out;
}

class HistoryKeyWordsTest : public ::testing::Test {
 protected:
  // Settings are process-wide. The documents path is moved into a fresh temporary directory so
  // hotkey.dat lands there, and TearDown puts the saved settings back.
  void SetUp() override {
    saved_ = Settings::Get();
    PlatformSettings s = saved_;
    s.documentsPath = dir_.path();
    Settings::Set(s);
    file_ = dir_ / "hotkey.dat";
  }
  void TearDown() override { Settings::Set(saved_); }

  // A history loaded from an empty file, with the keywords added in order.
  std::unique_ptr<ZMHistoryKeyWords> Loaded(const std::vector<std::string>& added = {}) {
    // Loading first creates a missing file, so each add after it is saved.
    auto h = std::make_unique<ZMHistoryKeyWords>();
    EXPECT_TRUE(h->LoadKeyWordsHisMan());
    for (const std::string& k : added) EXPECT_TRUE(h->AddHotKeywords(k));
    return h;
  }

  TempDir dir_;
  std::string file_;
  PlatformSettings saved_;
};

TEST_F(HistoryKeyWordsTest, TheFirstLoadCreatesTheEmptyFileAndSavesWriteEveryEntry) {
  ZMHistoryKeyWords h;
  // The path is known before any load.
  EXPECT_EQ(ZMSerail::ToUtf8(h.filePath()), file_);
  EXPECT_TRUE(h.LoadKeyWordsHisMan());
  // The first load writes exactly the bare header and nothing more.
  EXPECT_EQ(ReadAll(file_), FreshHeader());
  EXPECT_TRUE(List(h).empty());

  ASSERT_TRUE(h.AddHotKeywords("ab"));
  ASSERT_TRUE(h.AddHotKeywords("天安门"));
  // The newest entry is written first: 天安门 as three units, then ab. The size is (2 + 6) + (2 + 4)
  // = 14.
  Bytes expected = FileOf({});
  for (int c : {3, 0, 0x29, 0x59, 0x89, 0x5B, 0xE8, 0x95})  // 天安门
    expected.push_back(static_cast<unsigned char>(c));
  for (int c : {2, 0, int('a'), 0, int('b'), 0}) expected.push_back(static_cast<unsigned char>(c));
  PutU32(expected, 4, 14);
  EXPECT_EQ(ReadAll(file_), expected);

  ZMHistoryKeyWords again;
  ASSERT_TRUE(again.LoadKeyWordsHisMan());
  // A fresh load reads the entries back in file order, newest first.
  EXPECT_EQ(List(again), (std::vector<std::string>{"天安门", "ab"}));
  EXPECT_TRUE(again.CleanHotKeywords());
  PutU32(expected, 4, 0);
  EXPECT_EQ(ReadAll(file_), expected);  // size 0, the old entries' bytes left behind
  ZMHistoryKeyWords cleared;
  ASSERT_TRUE(cleared.LoadKeyWordsHisMan());
  EXPECT_TRUE(List(cleared).empty());
}

TEST_F(HistoryKeyWordsTest, KeywordsAreTrimmedCutAndKeptOnce) {
  auto h = Loaded();
  // A missing or empty keyword is refused.
  EXPECT_FALSE(h->AddHotKeywords(std::nullopt));
  EXPECT_FALSE(h->AddHotKeywords(std::string()));
  ASSERT_TRUE(h->AddHotKeywords("  ab  "));
  ASSERT_TRUE(h->AddHotKeywords("cd"));
  // Adding ab again moves it to the front without making a second copy.
  ASSERT_TRUE(h->AddHotKeywords("ab"));
  EXPECT_EQ(List(*h), (std::vector<std::string>{"ab", "cd"}));

  const std::string forty(40, 'x');
  ASSERT_TRUE(h->AddHotKeywords(forty));
  // Keywords are cut to 32 characters.
  EXPECT_EQ(List(*h)[0], std::string(32, 'x'));
  // This one is cut to the same 32 characters, so it replaces the earlier entry instead of adding
  // a fourth.
  ASSERT_TRUE(h->AddHotKeywords(std::string(32, 'x') + "yyyyyyyy"));
  EXPECT_EQ(List(*h), (std::vector<std::string>{std::string(32, 'x'), "ab", "cd"}));

  // A keyword of spaces only trims to the empty string. Unlike an empty keyword, it is accepted.
  ASSERT_TRUE(h->AddHotKeywords("   "));
  EXPECT_EQ(List(*h)[0], "");
  ASSERT_TRUE(h->AddHotKeywords("\tab"));  // only spaces are trimmed
  EXPECT_EQ(List(*h)[0], "\tab");
  // Newest first, the list is "\tab", "", 32 x's, ab, cd.
  EXPECT_EQ(List(*h).size(), 5u);
}

TEST_F(HistoryKeyWordsTest, AHundredEntriesAtMostTheOldestGoesFirst) {
  auto h = Loaded();
  // The list fills to 100 before the next add pushes out the oldest entry.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(h->AddHotKeywords("k" + std::to_string(i)));
  ASSERT_EQ(List(*h).size(), 100u);
  ASSERT_TRUE(h->AddHotKeywords("new"));
  auto list = List(*h);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "new");
  EXPECT_EQ(list.back(), "k1");  // k0 dropped
  // Re-adding an entry the list already holds moves it to the front. The count stays 100 and k2
  // becomes the oldest.
  ASSERT_TRUE(h->AddHotKeywords("k1"));
  list = List(*h);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "k1");
  EXPECT_EQ(list.back(), "k2");
  // The saved file keeps the same order.
  ZMHistoryKeyWords reloaded;
  ASSERT_TRUE(reloaded.LoadKeyWordsHisMan());
  EXPECT_EQ(List(reloaded), list);
}

TEST_F(HistoryKeyWordsTest, PrefixQueriesGiveTheTenNewestMatchesFromTheStartOnly) {
  auto h = Loaded({"xa", "Apple", "b1"});
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(h->AddHotKeywords("a" + std::to_string(i)));
  // The stale value shows that the output is replaced, not appended to.
  std::vector<std::string> out{"stale"};
  // Matching is on the start only and is case-sensitive. a0 to a14 match but xa and Apple do not,
  // and only the ten newest, a14 down to a5, come back.
  EXPECT_EQ(h->GetHotKeywords(std::string("a"), &out), 10);
  EXPECT_EQ(out.front(), "a14");
  EXPECT_EQ(out.back(), "a5");
  // An empty prefix matches every entry, so again the ten newest come back.
  EXPECT_EQ(h->GetHotKeywords(std::string(), &out), 10);
  EXPECT_EQ(out.front(), "a14");
  EXPECT_EQ(h->GetHotKeywords(std::string("A"), &out), 1);
  EXPECT_EQ(out, (std::vector<std::string>{"Apple"}));
  // A match inside a word counts for nothing, and the output is emptied.
  EXPECT_EQ(h->GetHotKeywords(std::string("ppl"), &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(h->GetHotKeywords(std::string("a1"), &out), 6);  // a14..a10, a1
  // A missing prefix or a missing output returns -1.
  EXPECT_EQ(h->GetHotKeywords(std::nullopt, &out), -1);
  EXPECT_EQ(h->GetHotKeywords(std::string("a"), nullptr), -1);
}

TEST_F(HistoryKeyWordsTest, LoadingAppendsToWhatTheListHolds) {
  ZMHistoryKeyWords h;
  h.AddHotKeywords("m1");
  h.AddHotKeywords("m2");
  WriteAll(file_, FileOf({"f1", "f2", "f3"}));
  ASSERT_TRUE(h.LoadKeyWordsHisMan());
  // Keywords added before loading stay in front, newest first. The file's entries follow in the
  // file's order.
  EXPECT_EQ(List(h), (std::vector<std::string>{"m2", "m1", "f1", "f2", "f3"}));
}

TEST_F(HistoryKeyWordsTest, DamagedFilesLoadWhatIsSoundAndNeverReadOutside) {
  struct Case {
    const char* what;
    Bytes file;
    bool loads;
    std::vector<std::string> appended;
  };
  Bytes unmarked = FileOf({"a"});
  PutU32(unmarked, 8, 0);
  Bytes tooBig = FileOf({"a"});
  PutU32(tooBig, 4, 0xFFFFFFF0u);
  Bytes pastEnd = FileOf({"a"});
  PutU32(pastEnd, 4, 7);  // one byte more than the file holds
  Bytes openEntry = FileOf({"ab", "cd"});
  // "ab" takes bytes 64 to 69, so byte 64 + 6 is the low byte of cd's count.
  openEntry[64 + 6] = 9;  // "cd" claims 9 units
  Bytes oddTail = FileOf({"ab"});
  oddTail.push_back(1);
  // FileOf({"ab"}) has a payload of 6; the extra byte makes it 7, which is half a unit past the
  // last entry.
  PutU32(oddTail, 4, 7);
  // Forty characters, more than an add would keep.
  Bytes longEntry = FileOf({std::string(40, 'q')});
  const Bytes header = FreshHeader();
  const Case cases[] = {
      {"interrupted save", unmarked, false, {}},
      {"short header", Bytes(header.begin(), header.begin() + 63), false, {}},
      {"empty file", Bytes(), false, {}},
      {"size far past the end", tooBig, false, {}},
      {"size one past the end", pastEnd, false, {}},
      {"entry past the payload", openEntry, true, {"ab"}},
      {"odd byte at the end", oddTail, true, {"ab"}},
      {"entry longer than 32", longEntry, true, {std::string(40, 'q')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(file_, c.file);
    ZMHistoryKeyWords h;
    h.AddHotKeywords("kept");  // in memory only: the file is there, so it is saved over
    // The file is written again after the add saved over it, so the load sees the damaged bytes.
    WriteAll(file_, c.file);
    // A file that fails to load leaves only "kept" in the list. A file that loads appends its
    // readable entries, and the 40-character entry stays whole.
    EXPECT_EQ(h.LoadKeyWordsHisMan(), c.loads);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(List(h), expected);
    EXPECT_EQ(ReadAll(file_), c.file);  // loading repairs nothing
  }

  // The next save rewrites a file that did not load, and it loads again.
  WriteAll(file_, unmarked);
  ZMHistoryKeyWords h;
  EXPECT_FALSE(h.LoadKeyWordsHisMan());
  // The add's save rewrites the whole file, header included, and the next instance loads it.
  ASSERT_TRUE(h.AddHotKeywords("b"));
  ZMHistoryKeyWords after;
  ASSERT_TRUE(after.LoadKeyWordsHisMan());
  EXPECT_EQ(List(after), (std::vector<std::string>{"b"}));
}

TEST_F(HistoryKeyWordsTest, ASaveKeepsTheBytesItDoesNotOwn) {
  Bytes old = FileOf({"abcdef", "gh"});
  // Byte 0 and header bytes 12 to 63 hold values no save writes, which shows what a save leaves
  // alone.
  for (int i = 12; i < 64; ++i) old[i] = static_cast<unsigned char>(i);
  old[0] = 0x7F;
  ZMHistoryKeyWords h;
  WriteAll(file_, old);
  ASSERT_TRUE(h.LoadKeyWordsHisMan());
  ASSERT_TRUE(h.CleanHotKeywords());
  ASSERT_TRUE(h.AddHotKeywords("z"));
  Bytes expected = old;
  // Only the size and the four payload bytes change. The old payload was (2 + 12) + (2 + 4) = 20
  // bytes, so its bytes 68 to 83 stay behind the new one.
  PutU32(expected, 4, 4);
  expected[64] = 1, expected[65] = 0, expected[66] = 'z', expected[67] = 0;
  EXPECT_EQ(ReadAll(file_), expected);
  ZMHistoryKeyWords reread;
  ASSERT_TRUE(reread.LoadKeyWordsHisMan());
  EXPECT_EQ(List(reread), (std::vector<std::string>{"z"}));
}

TEST_F(HistoryKeyWordsTest, WithoutAFileASaveFailsAndTheListChangesInMemoryOnly) {
  ZMHistoryKeyWords h;
  // Without a load no file exists, and a save does not create one.
  EXPECT_FALSE(h.SaveKeyWordsHisMan());
  // The add still succeeds in memory. Clearing reports failure, yet the list holds one entry
  // either way.
  EXPECT_TRUE(h.AddHotKeywords("only here"));
  EXPECT_FALSE(h.CleanHotKeywords());
  EXPECT_TRUE(h.AddHotKeywords("only here"));
  EXPECT_EQ(List(h), (std::vector<std::string>{"only here"}));
  // Neither the file nor a .tmp beside it appears.
  EXPECT_EQ(::access(file_.c_str(), F_OK), -1);
  EXPECT_EQ(::access((file_ + ".tmp").c_str(), F_OK), -1);
}

// Exits 0 when a save cut short by a full disk left the old history whole.
void CutShortSave(const std::string& file) {
  // Each failing step exits with its own code, so the test output names the step.
  ZMHistoryKeyWords h;
  if (!h.LoadKeyWordsHisMan()) _exit(2);
  for (int i = 0; i < 20; ++i)
    if (!h.AddHotKeywords("keyword" + std::to_string(i))) _exit(3);
  const Bytes before = ReadAll(file);
  // Ignoring SIGXFSZ makes a write past the size limit fail instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  rlimit small = lim;
  // This leaves 8 bytes of room, while the added entry alone needs 2 + 2 × 16 = 34.
  small.rlim_cur = before.size() + 8;  // the next save needs more
  setrlimit(RLIMIT_FSIZE, &small);
  if (!h.AddHotKeywords("one more keyword")) _exit(4);  // yes, whatever the save gave
  if (h.SaveKeyWordsHisMan()) _exit(5);
  // The limit is restored before the checks. The old file must be unchanged byte for byte, with no
  // .tmp left beside it.
  setrlimit(RLIMIT_FSIZE, &lim);
  if (ReadAll(file) != before) _exit(6);
  if (::access((file + ".tmp").c_str(), F_OK) == 0) _exit(7);
  ZMHistoryKeyWords reread;
  if (!reread.LoadKeyWordsHisMan() || reread.keywords().GetSize() != 20) _exit(8);
  // With room again the next save goes through.
  if (!h.SaveKeyWordsHisMan()) _exit(9);
  ZMHistoryKeyWords last;
  if (!last.LoadKeyWordsHisMan() || last.keywords().GetSize() != 21) _exit(10);
  _exit(0);
}

TEST_F(HistoryKeyWordsTest, ASaveCutShortLeavesTheOldHistoryLoadable) {
  // Runs in a child process because it lowers the process's file-size limit and changes its signal
  // handling.
  EXPECT_EXIT(CutShortSave(file_), ::testing::ExitedWithCode(0), "");
}

}  // namespace history_test
