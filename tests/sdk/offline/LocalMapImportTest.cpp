// The package importer over a private Documents folder. Archives come from
// tools/gen/make_zip_fixtures.py --offline; package bytes follow its
// formula. The import thread polls on a ManualClock that the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Clock.h"
#include "sdk/offline/LocalMapImport.h"
#include "tests/sdk/offline/FakeOfflineControl.h"

namespace fs = std::filesystem;

namespace {

// Fixture archives are copied into Documents rather than used in place, because the importer
// deletes the archives it has handled.
const fs::path kFixtures = fs::path(ZERVA_FIXTURES) / "offline_zip";

// Expected content of an unpacked package: byte i is (city + 7*i) cut to 8 bits, so city 131
// begins 131, 138, 145. Comparing whole strings checks both the length and every byte.
std::string Package(int city, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = char((city + i * 7) & 0xFF);
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing package fails the comparison
// instead of throwing.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Packs a progress post with the phase in the upper 16 bits and the value in the lower 16, e.g.
// Phase(1, 3) = 65536 + 3 = 65539; a value of 65536 or more would run into the phase bits.
int Phase(int phase, int value) { return (phase << 16) | value; }

// Everything below root except the Documents folder itself.
std::vector<std::string> Outside(const fs::path& root) {
  // Anything listed here was written beside Documents instead of inside it.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename() != "Documents") out.push_back(e.path().filename().string());
  return out;
}

// Only the extension is checked, so a directory named *.zip is listed too; sorting makes
// comparisons independent of directory iteration order.
std::vector<std::string> Zips(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zip") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class LocalMapImportTest : public ::testing::Test {
 protected:
  // Each test gets its own mkdtemp root, and the hooks read fixture fields, so a test can change
  // scale, free space or control between runs.
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    char tmpl[] = "/tmp/local_map_import.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    documents = root / "Documents";
    fs::create_directories(documents);
    LocalMapImport::Hooks h;
    h.documents = [this] { return documents.string(); };
    h.screenScale = [this] { return scale; };
    // Atomic because the import thread reads it while the test thread may change it between cases.
    h.freeSpace = [this] { return freeBytes.load(); };
    // Called on the import thread; the mutex keeps it apart from Posts() and the clearing done on
    // the test thread.
    h.post = [this](int arg) {
      std::lock_guard<std::mutex> lock(mutex);
      posts.push_back(arg);
    };
    h.control = [this] { return &control; };
    importer->setHooks(h);
  }
  // The thread is joined before root is removed so that it never works in a deleted folder.
  void TearDown() override {
    if (thread.joinable()) thread.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // copy_file with default options fails if the target exists, so looping tests recreate Documents
  // before putting archives again.
  void Put(const char* fixture, const std::string& as = std::string()) {
    fs::copy_file(kFixtures / fixture, documents / (as.empty() ? std::string(fixture) : as));
  }
  // The previous thread must already be joined (Finish or TearDown), because assigning to a
  // joinable std::thread terminates the program.
  void Run() {
    thread = std::thread([this] { importer->importLocalMap(); });
  }
  std::vector<int> Posts() {
    std::lock_guard<std::mutex> lock(mutex);
    return posts;
  }
  // Gives an answer once the import thread sleeps waiting for one.
  void Answer(int state) {
    // The sleep count is taken as the baseline for WaitNextSleep, and the state is stored before
    // the clock moves so the woken poll reads the new answer.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    sleeps = clock.SleepCount();
    importer->threadState = state;
    clock.Advance(std::chrono::milliseconds(500));
  }
  // The import thread went to sleep again after the last answer.
  bool WaitNextSleep() { return clock.WaitForSleepCount(sleeps + 1); }
  void Finish() {
    if (thread.joinable()) thread.join();
  }

  fs::path root, documents;
  // At this scale the tests expect the h_ archives to be unpacked and l_only.zip to be left alone.
  double scale = 2.0;
  // 1 GiB by default, so space checks pass unless a test lowers it.
  std::atomic<int64_t> freeBytes{int64_t(1) << 30};
  FakeControl control;
  // Tests read the importer's atomic threadState and errUnzipfileCount directly from the test
  // thread.
  std::shared_ptr<LocalMapImport> importer = std::make_shared<LocalMapImport>();
  ManualClock clock;
  ScopedClock useClock{clock};
  std::mutex mutex;
  std::vector<int> posts;
  std::thread thread;
  uint64_t sleeps = 0;
};

// With no archive the importer posts Phase(0, 0) once and returns without sleeping, so Run
// followed by Finish cannot hang.
TEST_F(LocalMapImportTest, EmptyDocumentsTellsOnceAndNeverWaits) {
  fs::create_directories(documents / "folder.zip");  // a folder is no archive
  Run();
  Finish();
  EXPECT_EQ(Posts(), std::vector<int>{Phase(0, 0)});
  EXPECT_EQ(clock.SleepCount(), 0u);
  EXPECT_EQ(control.imports.load(), 0);
  EXPECT_EQ(importer->threadState.load(), 0);
}

TEST_F(LocalMapImportTest, UnpacksTheArchivesForTheScreenThenDeletesOrKeepsTheRest) {
  // Answer 5 deletes the archives left over after the import and 6 keeps them, as the expected
  // listings below show.
  for (int answer : {6, 5}) {
    SCOPED_TRACE(answer);
    // Documents, posts and the import count are reset so the second pass starts like the first.
    fs::remove_all(documents);
    fs::create_directories(documents);
    {
      std::lock_guard<std::mutex> lock(mutex);
      posts.clear();
    }
    control.imports = 0;
    Put("h_131.zip");
    Put("h_132_bb.zip");  // local headers signed 0xBBBBBBBB
    Put("l_only.zip");
    Run();
    // 3 accepts the import; DeclinedImportLeavesEverything shows that 4 declines it.
    Answer(3);
    // The unpacking runs, then the hand-over and the delete-or-keep wait.
    ASSERT_TRUE(WaitNextSleep());
    // One of the three archives is counted as failed while both h packages are unpacked, and
    // threadState 1 marks the wait for delete-or-keep.
    EXPECT_EQ(importer->errUnzipfileCount.load(), 1);
    EXPECT_EQ(importer->threadState.load(), 1);
    EXPECT_EQ(control.imports.load(), 1);
    EXPECT_EQ(control.lastImport.load(), 1);  // OnRecordImport(0, 1)
    // Smallest first: 132 unpacks to 3000 bytes, 131 to 5000.
    EXPECT_EQ(Posts(), (std::vector<int>{Phase(1, 3), Phase(2, 1), Phase(2, 2), Phase(3, 0)}));
    EXPECT_EQ(Read(documents / "ZervaMap/vmp/h/131.dat_svc"), Package(131, 5000));
    EXPECT_EQ(Read(documents / "ZervaMap/vmp/h/132.dat_svc"), Package(132, 3000));
    EXPECT_FALSE(fs::exists(documents / "ZervaMap/vmp/l"));
    // The unpacked archives are already gone before the answer; only the one that was not unpacked
    // waits on it.
    EXPECT_EQ(Zips(documents), std::vector<std::string>{"l_only.zip"});
    // An archive that arrives meanwhile is not this scan's to delete.
    Put("h_131.zip", "late.zip");
    // late.zip survives both answers, since deletion covers only the archives this scan found.
    Answer(answer);
    Finish();
    EXPECT_EQ(importer->threadState.load(), 0);
    const std::vector<std::string> left =
        answer == 5 ? std::vector<std::string>{"late.zip"} : std::vector<std::string>{"l_only.zip", "late.zip"};
    EXPECT_EQ(Zips(documents), left);
  }
}

TEST_F(LocalMapImportTest, FreeSpaceDecidesBeforeEachArchive) {
  const int64_t mib = 1 << 20;
  struct Case {
    int64_t free;
    int unpacked;
  } cases[] = {
      {6 * mib, 0},      // 2 MiB + 5 MiB spare does not fit
      {7 * mib - 1, 0},
      {7 * mib, 3},
      {-1, 3},           // an unreadable volume is taken as room enough
  };
  // The free-space hook returns a constant, so all three copies pass or all fail: 7 MiB = 7340032
  // bytes fits, 7340031 does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    fs::remove_all(documents);
    fs::create_directories(documents);
    {
      std::lock_guard<std::mutex> lock(mutex);
      posts.clear();
    }
    // All three copies unpack to the same 140.dat_svc, so the size check holds however many of
    // them wrote it.
    for (const char* n : {"a.zip", "b.zip", "c.zip"}) Put("h_2mib.zip", n);
    freeBytes = c.free;
    Run();
    Answer(3);
    // Even when nothing is unpacked the importer waits for delete-or-keep; answer 6 keeps all
    // three copies.
    if (c.unpacked == 0) {
      ASSERT_TRUE(WaitNextSleep());  // waits for delete-or-keep
      EXPECT_EQ(importer->errUnzipfileCount.load(), 3);
      EXPECT_EQ(Posts(), std::vector<int>{Phase(1, 3)});  // no unpacking, no phase 3
      Answer(6);
      Finish();
      EXPECT_EQ(Zips(documents).size(), 3u);
    } else {
      // With no failures there is no second wait, so Finish alone ends the run.
      Finish();
      EXPECT_EQ(importer->errUnzipfileCount.load(), 0);
      EXPECT_EQ(Posts().back(), Phase(3, 0));
      EXPECT_TRUE(Zips(documents).empty());
      EXPECT_EQ(fs::file_size(documents / "ZervaMap/vmp/h/140.dat_svc"), uintmax_t(2 * mib));
    }
    EXPECT_EQ(importer->threadState.load(), 0);
  }
}

// Declining ends the import after the count post: nothing is unpacked, handed over or deleted.
TEST_F(LocalMapImportTest, DeclinedImportLeavesEverything) {
  Put("h_131.zip");
  Run();
  Answer(4);
  Finish();
  EXPECT_EQ(importer->threadState.load(), 0);
  EXPECT_EQ(Posts(), std::vector<int>{Phase(1, 1)});
  EXPECT_EQ(Zips(documents), std::vector<std::string>{"h_131.zip"});
  EXPECT_EQ(control.imports.load(), 0);
}

// Without a control the packages are still unpacked and the archive removed; no failure means no
// delete-or-keep wait.
TEST_F(LocalMapImportTest, WithoutAMapControlTheUnpackedPackagesStayForLater) {
  LocalMapImport::Hooks h;
  h.documents = [this] { return documents.string(); };
  h.screenScale = [] { return 2.0; };
  h.freeSpace = [] { return int64_t(1) << 30; };
  h.post = [](int) {};
  // The cast gives the lambda a pointer return type instead of std::nullptr_t.
  h.control = [] { return static_cast<_zerva_framework::IVMapbaseInterface*>(nullptr); };
  importer->setHooks(h);
  Put("h_131.zip");
  Run();
  Answer(3);
  Finish();
  EXPECT_EQ(importer->threadState.load(), 0);
  EXPECT_EQ(Read(documents / "ZervaMap/vmp/h/131.dat_svc"), Package(131, 5000));
  EXPECT_TRUE(Zips(documents).empty());
}

// Each fixture counts as one failure, so the importer waits, and answer 5 then deletes it even
// though it was refused.
TEST_F(LocalMapImportTest, FailedArchivesCountAndWaitForTheAnswer) {
  struct Case {
    const char* fixture;
    std::vector<int> posts;
  } cases[] = {
      // No entries: passed over in the scan.
      {"empty.zip", {Phase(1, 1), Phase(3, 0)}},
      // Accepted, then refused while unpacking: nothing leaves Documents.
      {"slip_dotdot.zip", {Phase(1, 1), Phase(2, 1), Phase(3, 0)}},
      {"slip_absolute.zip", {Phase(1, 1), Phase(2, 1), Phase(3, 0)}},
      {"short_data.zip", {Phase(1, 1), Phase(2, 1), Phase(3, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    fs::remove_all(documents);
    fs::create_directories(documents);
    {
      std::lock_guard<std::mutex> lock(mutex);
      posts.clear();
    }
    Put(c.fixture);
    Run();
    Answer(3);
    ASSERT_TRUE(WaitNextSleep());
    EXPECT_EQ(importer->errUnzipfileCount.load(), 1);
    EXPECT_EQ(Posts(), c.posts);
    Answer(5);
    Finish();
    EXPECT_TRUE(Zips(documents).empty());
    EXPECT_TRUE(Outside(root).empty());
    EXPECT_EQ(importer->threadState.load(), 0);
  }
  // Checked once after every case has run.
  EXPECT_FALSE(fs::exists("/tmp/zerva_slip"));
}

// After counting two archives the import stops with no unpacking, no hand-over and no wait,
// keeping both archives.
TEST_F(LocalMapImportTest, AnArchiveThatBreaksTheScanEndsTheImportIdle) {
  Put("h_131.zip");
  Put("long_name.zip");
  Run();
  Answer(3);
  Finish();
  EXPECT_EQ(Posts(), std::vector<int>{Phase(1, 2)});
  EXPECT_EQ(control.imports.load(), 0);
  EXPECT_EQ(importer->threadState.load(), 0);
  EXPECT_EQ(Zips(documents).size(), 2u);
}

// unzipFile is called directly; a false result may still leave entries written earlier in the
// archive, as the slip and short_data cases show.
TEST(LocalMapUnzip, WritesEntriesBelowTheTargetOnly) {
  _zerva_vi::VosGlobalInit();
  char tmpl[] = "/tmp/local_map_unzip.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl, target = root / "Documents";
  struct Case {
    const char* fixture;
    bool ok;
    std::vector<std::string> files;  // regular files below target afterwards
  } cases[] = {
      {"h_131.zip", true, {"ZervaMap/vmp/h/131.dat_svc"}},
      {"h_132_bb.zip", true, {"ZervaMap/vmp/h/132.dat_svc"}},
      {"folder.zip", true, {}},
      {"empty.zip", true, {}},
      {"slip_dotdot.zip", false, {"ZervaMap/vmp/h/131.dat_svc"}},
      {"slip_absolute.zip", false, {"ZervaMap/vmp/h/131.dat_svc"}},
      {"slip_backslash.zip", false, {"ZervaMap/vmp/h/131.dat_svc"}},
      {"truncated.zip", false, {}},
      {"short_data.zip", false, {"ZervaMap/vmp/h/131.dat_svc"}},
      {"missing.zip", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Removing target per case makes the listing reflect only this archive.
    fs::remove_all(target);
    EXPECT_EQ(LocalMapImport::unzipFile((kFixtures / c.fixture).string(), target.string()), c.ok);
    std::vector<std::string> files;
    // The target may not exist after an empty or failing case, and recursive_directory_iterator
    // throws on a missing path.
    if (fs::exists(target))
      for (const auto& e : fs::recursive_directory_iterator(target))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), target).string());
    EXPECT_EQ(files, c.files);
    EXPECT_TRUE(Outside(root).empty());
    // folder.zip writes no file but must still create its directory entry.
    if (std::string(c.fixture) == "folder.zip") {
      EXPECT_TRUE(fs::is_directory(target / "ZervaMap/vmp/h"));
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/zerva_slip"));
  fs::remove_all(root);
}

}  // namespace
