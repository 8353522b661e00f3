/*
 * Tests CVDataStorage as a parameterized suite run once on the file back-end and once on the
 * SQLite back-end, chosen by interface name, plus fixtures for behaviour that only one back-end
 * has. Each StorageTest case makes a store through CreateInstance in SetUp, opens it inside a
 * TempDir, and releases it in TearDown. The helpers turn narrow text into CVString keys and copy
 * values out of the buffers that GetData hands over. SQLite-only tests count committed rows
 * through a second CVDatabase connection. Permission and full-disk scenarios run in child
 * processes under EXPECT_EXIT, so setuid, file size limits and mount namespaces stay out of the
 * test runner, and each child reports its outcome as an exit code.
 */
#include "engine/vi/com/util/VDataStorage.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "engine/vi/com/util/VDatabase.h"
#include "engine/vi/vos/VMem.h"
#include "tests/engine/vi/com/util/StorageTestUtil.h"

using namespace _zerva_framework;
using _zerva_vi::CVArray;
using _zerva_vi::CVMem;
using _zerva_vi::CVString;
using storage_test::Pattern;
using storage_test::ReadAll;
using storage_test::TempDir;
using storage_test::WriteAll;

namespace {

// Builds a CVString key or path from narrow text through TempDir::Wide.
CVString W(const std::string& s) { return TempDir::Wide(s); }
// Mode name used by every Open that is meant to succeed; the first cases of OpenChecksItsArguments
// show that "FIFO", an empty mode and "lru" are refused.
const CVString kFifo(u"fifo");

// Narrows each UTF-16 unit to a char by a plain cast, so only ASCII keys compare meaningfully;
// used to check key pages against expected lists.
std::vector<std::string> Keys(const CVArray<CVString>& a) {
  std::vector<std::string> out;
  for (int i = 0; i < a.GetSize(); ++i) {
    std::string s;
    for (int j = 0; j < a[i].GetLength(); ++j) s += static_cast<char>(a[i][j]);
    out.push_back(s);
  }
  return out;
}

// Returns an empty vector when GetData fails, so a missing key and an empty value look the same
// here; the returned buffer is copied and then released with CVMem::Deallocate.
std::vector<uint8_t> Value(IVDataStorageInterface* s, const CVString& key) {
  unsigned char* p = nullptr;
  int n = 0;
  if (!s->GetData(key, p, n)) return {};
  std::vector<uint8_t> out(p, p + n);
  CVMem::Deallocate(p);
  return out;
}

// Runs every case on both back-ends.
class StorageTest : public ::testing::TestWithParam<const char16_t*> {
 protected:
  // The store is created but not opened; each test opens it with the arguments it needs.
  void SetUp() override { store = Make(); }
  void TearDown() override {
    // Null check because Make returns null when CreateInstance fails.
    if (store) store->Release();
  }
  IVDataStorageInterface* Make() {
    IVInterface* out = nullptr;
    // CreateInstance returns 0 on success; the interface name in the parameter picks the back-end.
    EXPECT_EQ(0, CVDataStorage::CreateInstance(CVString(GetParam()), &out));
    return static_cast<IVDataStorageInterface*>(out);
  }
  bool IsSqlite() const { return CVString(GetParam()).Compare(kDataStorageSqliteIID) == 0; }
  // Defaults: 2 memory slots, 100 files and a maximum size of 1 << 22 = 4194304 bytes; the name
  // "Tempdat" becomes the file name, Tempdat.sdb or Tempdat.idx, as ComponentTypesAndReferences
  // checks.
  int OpenOnDisk(int mem = 2, int files = 100, int maxSize = 1 << 22) {
    return store->Open(dir.slash(), CVString(u"Tempdat"), kFifo, mem, files, maxSize);
  }
  // True only when SetData returns exactly 1.
  bool Put(const char* key, const std::vector<uint8_t>& v) {
    return store->SetData(W(key), v.data(), static_cast<int>(v.size())) == 1;
  }

  TempDir dir;
  IVDataStorageInterface* store = nullptr;
};

// Opens the same store again for each case and expects SetData to give the same result as Open, so
// a refused Open leaves the store unable to write even after an earlier Open succeeded.
TEST_P(StorageTest, OpenChecksItsArguments) {
  const std::string nested = dir.file("a/b/");
  const struct {
    const char* what;
    std::string path;
    const char16_t* name;
    const char16_t* mode;
    int mem, files, maxSize, result;
  } cases[] = {
      {"capital mode", dir.str() + "/", u"s", u"FIFO", 20, 10, 4096 * 8, 0},
      {"empty mode", dir.str() + "/", u"s", u"", 20, 10, 4096 * 8, 0},
      {"another mode", dir.str() + "/", u"s", u"lru", 20, 10, 4096 * 8, 0},
      {"memory count too large", dir.str() + "/", u"s", u"fifo", 20481, 10, 4096 * 8, 0},
      {"file count too large", dir.str() + "/", u"s", u"fifo", 20, 20481, 4096 * 8, 0},
      {"memory only", "", u"", u"fifo", 20, 0, 0, 1},
      {"memory only without slots", "", u"", u"fifo", 0, 0, 0, 0},
      {"no file part and no slots", dir.str() + "/", u"s", u"fifo", 0, 0, 4096, 0},
      {"negative counts are maxima", dir.str() + "/", u"s", u"fifo", -1, -1, -1, 1},
      {"files only", dir.str() + "/", u"s", u"fifo", 0, 10, 4096 * 8, 1},
      {"missing folders are made", nested, u"s", u"fifo", 2, 10, 4096 * 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counts of 20481 are refused while negative counts are taken as the maxima; a memory-only
    // store needs an empty path and name and at least one memory slot, and a path with no memory
    // and no file slots is refused.
    EXPECT_EQ(c.result, store->Open(W(c.path), CVString(c.name), CVString(c.mode), c.mem, c.files, c.maxSize));
    EXPECT_EQ(c.result, store->SetData(W("k"), "v", 1));
  }
  // The nested "a/b/" folder exists only because the Open for that case created it.
  EXPECT_TRUE(std::filesystem::is_directory(nested));
}

// Before Open, every write fails and every read reports nothing.
TEST_P(StorageTest, NothingWorksBeforeOpen) {
  EXPECT_EQ(0, Put("k", {1}));
  EXPECT_TRUE(Value(store, W("k")).empty());
  EXPECT_EQ(0, store->IsExist(W("k")));
  EXPECT_EQ(0, store->GetCount());
}

// Pages over the keys a, b and c by offset and limit in both orders; for example offset 1 with
// limit 5 gives b, c ascending and b, a descending, and offset 3 gives an empty page.
TEST_P(StorageTest, KeyPagesRunBothWays) {
  ASSERT_EQ(1, OpenOnDisk());
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(Put(k, {1}));
  const struct {
    bool asc;
    int offset, limit;
    std::vector<std::string> keys;
  } cases[] = {
      {true, 0, 1, {"a"}},       {false, 0, 1, {"c"}},      {true, 1, 5, {"b", "c"}},
      {false, 1, 5, {"b", "a"}}, {true, 0, 3, {"a", "b", "c"}}, {true, 3, 1, {}},
      {false, 3, 1, {}},         {true, 1, INT_MAX, {"b", "c"}}, {false, 1, INT_MAX, {"b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asc << " " << c.offset << " " << c.limit);
    CVArray<CVString> page;
    // The return value must equal the number of keys placed in the page.
    const int n = c.asc ? store->GetKeysAsc(page, c.offset, c.limit) : store->GetKeysDesc(page, c.offset, c.limit);
    EXPECT_EQ(c.keys, Keys(page));
    EXPECT_EQ(static_cast<int>(c.keys.size()), n);
  }
  EXPECT_EQ(3, store->GetCount());
}

// Each typed setter and getter must round-trip its value, including a non-ASCII string.
TEST_P(StorageTest, TypedValuesRoundTrip) {
  ASSERT_EQ(1, OpenOnDisk());
  const CVString text(u"\u5317\u4eac\u8f66 permit");
  ASSERT_EQ(1, store->SetInt(W("i"), -7));
  ASSERT_EQ(1, store->SetUInt(W("u"), 0xFFFFFFF0u));
  ASSERT_EQ(1, store->SetShort(W("s"), -3));
  ASSERT_EQ(1, store->SetFloat(W("f"), 1.5f));
  ASSERT_EQ(1, store->SetDouble(W("d"), -2.25));
  ASSERT_EQ(1, store->SetString(W("t"), text));
  int i = 0;
  unsigned int u = 0;
  short s = 0;
  float f = 0;
  double d = 0;
  CVString t;
  EXPECT_TRUE(store->GetInt(W("i"), i) && i == -7);
  EXPECT_TRUE(store->GetUInt(W("u"), u) && u == 0xFFFFFFF0u);
  EXPECT_TRUE(store->GetShort(W("s"), s) && s == -3);
  EXPECT_TRUE(store->GetFloat(W("f"), f) && f == 1.5f);
  EXPECT_TRUE(store->GetDouble(W("d"), d) && d == -2.25);
  EXPECT_TRUE(store->GetString(W("t"), t) && t == text);
  ASSERT_EQ(1, store->SetData(W("odd"), "xyz", 3));  // the last byte is a unit of its own
  // The first two bytes form one UTF-16 unit with 'x' in the low byte and 'y' in the high byte;
  // the trailing 0 ends the CVString built from this array.
  const unsigned short oddUnits[] = {'x' | 'y' << 8, 'z', 0};
  EXPECT_TRUE(store->GetString(W("odd"), t) && t == CVString(oddUnits));

  // Missing keys and values shorter than the type leave the output alone.
  i = 42;
  // "s" holds a two-byte short, fewer bytes than an int, so GetInt refuses it.
  EXPECT_EQ(0, store->GetInt(W("s"), i));
  EXPECT_EQ(0, store->GetInt(W("missing"), i));
  EXPECT_EQ(42, i);
  // An empty string, a zero length and an empty key are all refused, and the zero-length write
  // creates no entry.
  EXPECT_EQ(0, store->SetString(W("e"), CVString()));
  EXPECT_EQ(0, store->SetData(W("z"), "x", 0));
  EXPECT_EQ(0, store->SetData(CVString(), "x", 1));
  EXPECT_EQ(0, store->IsExist(W("z")));
}

// Keys that contain quotes and SQL text must be stored and read back unchanged; no memory slots
// are opened, so every read reaches the back-end.
TEST_P(StorageTest, KeysAreBoundNotPasted) {
  ASSERT_EQ(1, OpenOnDisk(0));
  const char* keys[] = {"it's", "a' OR '1'='1", "x'); DROP TABLE Tempdat; --"};
  for (const char* k : keys) ASSERT_TRUE(Put(k, Pattern(50, k[0])));
  for (const char* k : keys) EXPECT_EQ(Pattern(50, k[0]), Value(store, W(k))) << k;
  EXPECT_EQ(1, store->Remove(W(keys[1])));
  EXPECT_EQ(0, store->IsExist(W(keys[1])));
  EXPECT_EQ(2, store->GetCount());
}

// NormalizeKey keeps keys of up to 31 units, replaces keys of 32 units or more with a 32-character
// digest, and leaves an empty key empty.
TEST_P(StorageTest, LongKeysAreStoredUnderTheirDigest) {
  ASSERT_EQ(1, OpenOnDisk(0));
  const std::string k40(40, 'k');
  const CVString digest = CVDataStorage::NormalizeKey(W(k40));
  ASSERT_EQ(32, digest.GetLength());
  EXPECT_EQ(W(std::string(31, 'k')), CVDataStorage::NormalizeKey(W(std::string(31, 'k'))));
  EXPECT_FALSE(CVDataStorage::NormalizeKey(W(std::string(32, 'k'))) == W(std::string(32, 'k')));
  EXPECT_TRUE(CVDataStorage::NormalizeKey(CVString()).IsEmpty());

  ASSERT_TRUE(Put(k40.c_str(), {1}));
  ASSERT_EQ(1, store->SetData(digest, "\x02", 1));  // the digest text is hashed again
  // The 40-character key and its digest text hold separate values, because the 32-character digest
  // is itself long enough to be hashed again.
  EXPECT_EQ(std::vector<uint8_t>{1}, Value(store, W(k40)));
  EXPECT_EQ(std::vector<uint8_t>{2}, Value(store, digest));
  CVArray<CVString> all;
  // GetAllKeys lists stored keys, so the digest appears in place of the long key.
  ASSERT_EQ(1, store->GetAllKeys(all));
  ASSERT_EQ(2, all.GetSize());
  EXPECT_TRUE(all[0] == digest || all[1] == digest);
  EXPECT_EQ(0, store->GetAllKeys(all));  // must start empty
}

// A 32-unit key is just past the limit, so its digest is compared with a fixed expected value; the
// test name states that the digest is taken over the key's UTF-16 bytes.
TEST(StorageKey, DigestIsTakenOverTheUtf16Bytes) {
  EXPECT_TRUE(CVDataStorage::NormalizeKey(W("0123456789abcdef0123456789abcdef")) ==
              W("c0db3e66bc49c86c9f9122911d6eb3a9"));
}

// Twenty values of 100 + i * 700 bytes (100 up to 13400) with k3 removed must survive Close and
// ReOpen, with the removal kept as well.
TEST_P(StorageTest, EntriesSurviveCloseAndReopen) {
  ASSERT_EQ(1, OpenOnDisk());
  std::vector<std::vector<uint8_t>> values;
  for (int i = 0; i < 20; ++i) {
    values.push_back(Pattern(100 + i * 700, i));
    ASSERT_TRUE(Put(("k" + std::to_string(i)).c_str(), values.back()));
  }
  ASSERT_EQ(1, store->Remove(W("k3")));
  ASSERT_EQ(1, store->Close());
  ASSERT_EQ(1, store->ReOpen());
  EXPECT_EQ(19, store->GetCount());
  EXPECT_EQ(0, store->IsExist(W("k3")));
  for (int i = 0; i < 20; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(values[i], Value(store, W("k" + std::to_string(i)))) << i;
  }
  EXPECT_GT(store->GetSize(), 0);

  store->Release();  // the last reference closes the store as well
  // A fresh instance opened on the same files must read what the first one wrote.
  store = Make();
  ASSERT_EQ(1, OpenOnDisk());
  EXPECT_EQ(values[19], Value(store, W("k19")));
}

// Update replaces a value; Remove returns 0 for an absent or already removed key; after RemoveAll
// the store is empty and still takes writes.
TEST_P(StorageTest, UpdateRemoveAndRemoveAll) {
  ASSERT_EQ(1, OpenOnDisk(0));
  ASSERT_TRUE(Put("a", {1}));
  ASSERT_TRUE(Put("b", {2}));
  EXPECT_EQ(1, store->Update(W("a"), "\x09\x09", 2));
  EXPECT_EQ((std::vector<uint8_t>{9, 9}), Value(store, W("a")));
  EXPECT_EQ(0, store->Remove(W("nope")));
  EXPECT_EQ(1, store->Remove(W("b")));
  EXPECT_EQ(0, store->Remove(W("b")));
  EXPECT_EQ(1, store->RemoveAll());
  EXPECT_EQ(0, store->GetCount());
  EXPECT_EQ(0, store->IsExist(W("a")));
  EXPECT_TRUE(Put("c", {3}));
  EXPECT_EQ(std::vector<uint8_t>{3}, Value(store, W("c")));
}

// With two memory slots, writing a and b, reading a and then writing c keeps a and drops b;
// nothing is written to disk, so GetSize and Commit return 0 and the folder stays empty.
TEST_P(StorageTest, MemoryOnlyStoreKeepsItsSlots) {
  ASSERT_EQ(1, store->Open(CVString(), CVString(), kFifo, 2, 0, 0));
  ASSERT_TRUE(Put("a", {1}));
  ASSERT_TRUE(Put("b", {2}));
  EXPECT_EQ(std::vector<uint8_t>{1}, Value(store, W("a")));
  ASSERT_TRUE(Put("c", {3}));
  EXPECT_EQ(1, store->IsExist(W("a")));
  EXPECT_EQ(0, store->IsExist(W("b")));
  EXPECT_EQ(0, store->GetSize());
  EXPECT_EQ(0, store->Commit());
  EXPECT_TRUE(std::filesystem::is_empty(dir.str()));
}

TEST_P(StorageTest, ComponentTypesAndReferences) {
  // A null output pointer gives kVNoInterface.
  EXPECT_EQ(_zerva_vi::kVNoInterface, store->QueryInterface(CVString(kDataStorageSqliteIID), nullptr));
  void* again = nullptr;
  // Asking for the file interface name succeeds on both back-ends and returns the store's own
  // IVInterface pointer.
  ASSERT_EQ(0, store->QueryInterface(CVString(kDataStorageFileIID), &again));
  EXPECT_EQ(static_cast<void*>(static_cast<IVInterface*>(store)), again);
  // Release returns 1 here, so the reference taken by QueryInterface is dropped and the fixture's
  // own remains for TearDown.
  EXPECT_EQ(1, store->Release());
  ASSERT_EQ(1, OpenOnDisk());
  // The back-end decides which file appears: Tempdat.sdb for SQLite, Tempdat.idx for the file
  // store.
  EXPECT_EQ(IsSqlite(), std::filesystem::exists(dir.file("Tempdat.sdb")));
  EXPECT_EQ(!IsSqlite(), std::filesystem::exists(dir.file("Tempdat.idx")));
}

// The name generator turns the two interface names into the readable test suffixes "file" and
// "sqlite".
INSTANTIATE_TEST_SUITE_P(BothBackEnds, StorageTest, ::testing::Values(kDataStorageFileIID, kDataStorageSqliteIID),
                         [](const auto& info) {
                           return CVString(info.param).Compare(kDataStorageFileIID) == 0 ? "file" : "sqlite";
                         });

TEST(StorageComponent, CreatorKnowsTwoInterfaceNames) {
  // Starts non-null so the check below shows that an unknown interface name clears the output
  // pointer.
  IVInterface* out = reinterpret_cast<IVInterface*>(1);
  EXPECT_EQ(_zerva_vi::kVNoInterface, CVDataStorage::CreateInstance(CVString(u"zerva_map_style_engine"), &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(_zerva_vi::kVNoInterface, CVDataStorage::CreateInstance(CVString(kDataStorageFileIID), nullptr));

  _zerva_vi::CVComponentRegistry::Init();
  // Registers the creator under the component name so the registry can build a SQLite store
  // through it.
  _zerva_vi::CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
  ASSERT_EQ(0, _zerva_vi::CVComponentRegistry::CreateInstance(CVString(kDataStorageComponent),
                                                              CVString(kDataStorageSqliteIID), &out));
  // Release returns 0 because this was the only reference.
  EXPECT_EQ(0, out->Release());
  CVDataStorage s;
  // SetEngineType is case-sensitive: "SQLITE" is refused, so the store has no engine and the Open
  // below fails.
  EXPECT_EQ(0, s.SetEngineType(CVString(u"SQLITE")));
  EXPECT_EQ(0, s.Open(CVString(), CVString(), kFifo, 2, 0, 0));  // no engine type
}

// ---- SQLite back-end -------------------------------------------------------------

class SqliteStoreTest : public ::testing::Test {
 protected:
  // SQLite-only fixture; stores are opened with 100 files and a 4194304-byte maximum.
  void SetUp() override {
    IVInterface* out = nullptr;
    ASSERT_EQ(0, CVDataStorage::CreateInstance(CVString(kDataStorageSqliteIID), &out));
    store = static_cast<IVDataStorageInterface*>(out);
  }
  void TearDown() override { store->Release(); }
  // The memory count defaults to 0, so there is no front cache unless a test asks for one.
  int Open(const char16_t* name = u"Tempdat", int mem = 0) {
    return store->Open(dir.slash(), CVString(name), kFifo, mem, 100, 1 << 22);
  }
  // Rows another connection sees: only committed ones.
  int CommittedRows() {
    // A second connection on the same .sdb file; returns -1 when the statement cannot be prepared
    // or yields no row.
    _zerva_vi::CVDatabase db;
    db.Open(W(dir.file("Tempdat.sdb")));
    _zerva_vi::CVStatement st;
    if (db.PrepareStatement(CVString(u"SELECT count(*) FROM Tempdat"), &st) != 0) return -1;
    _zerva_vi::CVResultSet rs;
    st.ExecQuery(&rs);
    return rs.Next() ? rs.GetInt(0) : -1;
  }
  TempDir dir;
  IVDataStorageInterface* store = nullptr;
};

// The SQLite store adds a row for each SetData, so one key can have two rows; GetCount counts both
// and the read returns the first value.
TEST_F(SqliteStoreTest, SameKeyTwiceLeavesTwoRowsAndReadsTheFirst) {
  ASSERT_EQ(1, Open());
  ASSERT_EQ(1, store->SetData(W("k"), "\x01", 1));
  ASSERT_EQ(1, store->SetData(W("k"), "\x02", 1));
  EXPECT_EQ(2, store->GetCount());
  EXPECT_EQ(std::vector<uint8_t>{1}, Value(store, W("k")));
}

// A memory-only SQLite store finds the key with IsExist, yet GetCount and the key pages report
// nothing.
TEST_F(SqliteStoreTest, MemoryOnlyStoreCountsNothing) {
  ASSERT_EQ(1, store->Open(CVString(), CVString(), kFifo, 20, 0, 0));
  ASSERT_EQ(1, store->SetData(W("k"), "\x01", 1));
  EXPECT_EQ(1, store->IsExist(W("k")));
  EXPECT_EQ(0, store->GetCount());
  CVArray<CVString> page;
  EXPECT_EQ(0, store->GetKeysAsc(page, 0, 10));
}

// After Destroy, SetData fails until RemoveAll makes the store writable again.
TEST_F(SqliteStoreTest, DestroyStopsWritesUntilRemoveAll) {
  ASSERT_EQ(1, Open());
  ASSERT_EQ(1, store->SetData(W("k"), "\x01", 1));
  EXPECT_EQ(1, store->Destroy());
  EXPECT_EQ(0, store->SetData(W("k"), "\x01", 1));
  EXPECT_EQ(1, store->RemoveAll());
  EXPECT_EQ(1, store->SetData(W("k"), "\x01", 1));
}

// Writes after Open stay in a transaction that only Commit or Close makes visible to other
// connections; ReOpen starts a new transaction.
TEST_F(SqliteStoreTest, InsertsWaitForCommitOrClose) {
  ASSERT_EQ(1, Open());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(1, store->SetData(W("k" + std::to_string(i)), "x", 1));
  EXPECT_EQ(0, CommittedRows());
  EXPECT_EQ(1, store->Commit());
  EXPECT_EQ(5, CommittedRows());
  ASSERT_EQ(1, store->SetData(W("late"), "x", 1));  // no transaction after a commit
  EXPECT_EQ(6, CommittedRows());
  ASSERT_EQ(1, store->ReOpen());
  ASSERT_EQ(1, store->SetData(W("in-tx"), "x", 1));
  EXPECT_EQ(6, CommittedRows());
  store->Close();
  EXPECT_EQ(7, CommittedRows());
}

TEST_F(SqliteStoreTest, TableNamesMustBePlainIdentifiers) {
  // Names with a space, a semicolon, a leading digit, a quote or a non-ASCII letter are all
  // refused.
  for (const char16_t* bad : {u"a b", u"t; DROP TABLE x", u"1abc", u"x'y", u"na\u00efve"}) {
    EXPECT_EQ(0, Open(bad));
  }
  // Letters, digits and an underscore after a leading letter are accepted.
  EXPECT_EQ(1, Open(u"DT_Temp2"));
}

// A file that is not a database makes Open fail, writes fail, and the file's bytes stay untouched.
TEST_F(SqliteStoreTest, FileThatIsNotADatabaseIsRefusedAndKept) {
  const auto junk = Pattern(5000, 3);
  WriteAll(dir.file("Tempdat.sdb"), junk);
  EXPECT_EQ(0, Open());
  EXPECT_EQ(0, store->SetData(W("k"), "x", 1));
  EXPECT_EQ(junk, ReadAll(dir.file("Tempdat.sdb")));
}

// With four memory slots, Update changes the table while the cached copy keeps answering;
// reopening without slots shows the updated value.
TEST_F(SqliteStoreTest, FrontCacheAnswersBeforeTheTable) {
  ASSERT_EQ(1, Open(u"Tempdat", 4));
  ASSERT_EQ(1, store->SetData(W("k"), "\x01", 1));
  EXPECT_EQ(1, store->Update(W("k"), "\x05", 1));
  EXPECT_EQ(std::vector<uint8_t>{1}, Value(store, W("k")));  // the cached copy still answers
  store->Close();
  ASSERT_EQ(1, Open());
  EXPECT_EQ(std::vector<uint8_t>{5}, Value(store, W("k")));
}

TEST(FileStore, RefusedUpdateKeepsTheOldValue) {
  TempDir dir;
  IVInterface* out = nullptr;
  ASSERT_EQ(0, CVDataStorage::CreateInstance(CVString(kDataStorageFileIID), &out));
  auto* s = static_cast<IVDataStorageInterface*>(out);
  // The maximum size is 4 * 2048 = 8192 bytes.
  ASSERT_EQ(1, s->Open(dir.slash(), CVString(u"s"), kFifo, 2, 10, 4 * 2048));  // 3 value blocks
  ASSERT_EQ(1, s->SetData(W("k"), "\x01", 1));
  const auto big = Pattern(3 * 2040, 1);  // one block too many
  // The refused Update returns 0 and must leave the earlier one-byte value in place.
  EXPECT_EQ(0, s->Update(W("k"), big.data(), static_cast<int>(big.size())));
  EXPECT_EQ(std::vector<uint8_t>{1}, Value(s, W("k")));
  s->Release();
}

// ---- damaged and unwritable stores ---------------------------------------------------

TEST(FileStore, GarbageFilesOpenAsAnEmptyUsableStore) {
  // Index and data files filled with patterned bytes must open as an empty store that takes new
  // entries.
  TempDir dir;
  WriteAll(dir.file("s.idx"), Pattern(700, 1));
  WriteAll(dir.file("s.dat"), Pattern(9000, 2));
  IVInterface* out = nullptr;
  ASSERT_EQ(0, CVDataStorage::CreateInstance(CVString(kDataStorageFileIID), &out));
  auto* s = static_cast<IVDataStorageInterface*>(out);
  ASSERT_EQ(1, s->Open(dir.slash(), CVString(u"s"), kFifo, 2, 10, 1 << 20));
  EXPECT_EQ(0, s->GetCount());
  EXPECT_EQ(1, s->SetData(W("k"), "x", 1));
  EXPECT_EQ(std::vector<uint8_t>{'x'}, Value(s, W("k")));
  s->Release();
}

// In a child as an unprivileged user, since root may write anything.
void ReadOnlyFolderScenario(const char16_t* iid) {
  // As root, drops to user 65534 and exits 3 if that fails; exit 4 means the first open failed, 5
  // the open after restoring permissions, 6 that the entry was lost.
  if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
  TempDir dir;
  auto make = [&] {
    IVInterface* out = nullptr;
    CVDataStorage::CreateInstance(CVString(iid), &out);
    return static_cast<IVDataStorageInterface*>(out);
  };
  auto* s = make();
  if (s->Open(dir.slash(), CVString(u"s"), kFifo, 2, 10, 1 << 20) != 1) _exit(4);
  s->SetData(W("a"), "\x07", 1);
  s->Release();
  // Files are made read-only before the folder, since a read-only folder would refuse the chmod
  // calls on its files.
  for (const auto& e : std::filesystem::directory_iterator(dir.str())) chmod(e.path().c_str(), 0444);
  chmod(dir.str().c_str(), 0555);

  s = make();
  const int opened = s->Open(dir.slash(), CVString(u"s"), kFifo, 2, 10, 1 << 20);
  // The second open may succeed or fail; a write is tried only when it succeeds, and either way
  // the entry "a" must survive.
  if (opened) s->SetData(W("b"), "\x08", 1);
  s->Release();
  // Permissions are restored so that the third open can write again.
  chmod(dir.str().c_str(), 0755);
  for (const auto& e : std::filesystem::directory_iterator(dir.str())) chmod(e.path().c_str(), 0644);

  s = make();
  if (s->Open(dir.slash(), CVString(u"s"), kFifo, 2, 10, 1 << 20) != 1) _exit(5);
  const bool kept = Value(s, W("a")) == std::vector<uint8_t>{7};
  s->Release();
  _exit(kept ? 0 : 6);
}

TEST(StoreFolder, ReadOnlyFolderLosesNoEntry) {
  EXPECT_EXIT(ReadOnlyFolderScenario(kDataStorageFileIID), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ReadOnlyFolderScenario(kDataStorageSqliteIID), ::testing::ExitedWithCode(0), "");
}

// A full disk, as a limit on the size of every file the child writes.
void LimitFileSize(rlim_t bytes) {
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  // Only the soft limit changes; the hard limit is kept.
  lim.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &lim);
}

enum class FullDisk { kSqliteCommit, kSqliteClose, kFileOpen };

// Exits 0 when the store reports the full disk.
void FullDiskScenario(FullDisk which) {
  TempDir dir;
  IVInterface* out = nullptr;
  CVDataStorage::CreateInstance(CVString(which == FullDisk::kFileOpen ? kDataStorageFileIID : kDataStorageSqliteIID),
                                &out);
  auto* s = static_cast<IVDataStorageInterface*>(out);
  if (which == FullDisk::kFileOpen) {
    // The index for 20480 records does not fit.
    LimitFileSize(64 * 1024);
    // The file store must refuse an Open whose index for 20480 records cannot fit in 64 KiB; exit
    // 3 means it opened.
    _exit(s->Open(dir.slash(), CVString(u"s"), kFifo, 2, 20480, 1 << 26) == 0 ? 0 : 3);
  }
  // No memory slots, so every value goes to the table; exit 4 or 5 marks a failure before the disk
  // is full.
  if (s->Open(dir.slash(), CVString(u"s"), kFifo, 0, 100, 1 << 26) != 1) _exit(4);
  const auto big = Pattern(200000, 1);
  for (const char* k : {"a", "b", "c"})
    if (s->SetData(W(k), big.data(), static_cast<int>(big.size())) != 1) _exit(5);  // held by the transaction
  // The limit is the database file's current size, so any growth during the commit or close fails.
  LimitFileSize(static_cast<rlim_t>(std::filesystem::file_size(dir.file("s.sdb"))));
  // Commit must return 0 (else exit 6); in the close case Close must return 0 (else exit 7).
  if (which == FullDisk::kSqliteCommit) _exit(s->Commit() == 0 ? 0 : 6);
  _exit(s->Close() == 0 ? 0 : 7);
}

TEST(StoreFolder, FullDiskIsReported) {
  EXPECT_EXIT(FullDiskScenario(FullDisk::kSqliteCommit), ::testing::ExitedWithCode(0), "") << "commit";
  EXPECT_EXIT(FullDiskScenario(FullDisk::kSqliteClose), ::testing::ExitedWithCode(0), "") << "close";
  EXPECT_EXIT(FullDiskScenario(FullDisk::kFileOpen), ::testing::ExitedWithCode(0), "") << "file open";
}

// A small file system of the child's own: a tmpfs mounted over the folder
// in a mount namespace (as root); elsewhere a limit on the size of every
// file the child writes plays the full disk.
class SmallDisk {
 public:
  // mounted_ is true only when running as root and all three steps succeed; the recursive private
  // remount keeps the 512 KiB tmpfs out of the parent's mount table.
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    mounted_ = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") == 0;
  }
  // Takes every free byte.
  void Fill(const std::string& biggest) {
    // Without the tmpfs, the size of the largest file becomes the limit, so any growth fails.
    if (!mounted_) {
      LimitFileSize(static_cast<rlim_t>(std::filesystem::file_size(biggest)));
      return;
    }
    const int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static char block[4096];
    // Writes 4096-byte blocks until one is short, then halves the size, 2048, 1024 and so on down
    // to 1, to take the last free bytes.
    for (size_t n = sizeof block; n > 0; n /= 2)
      while (write(fd, block, n) == static_cast<ssize_t>(n)) {
      }
    close(fd);
  }
  // Removes the filler, or lifts the limit when no tmpfs was mounted.
  void Free() {
    if (mounted_) {
      unlink((dir_ + "/filler").c_str());
    } else {
      LimitFileSize(RLIM_INFINITY);
    }
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

enum class DiskFault { kStatement, kCommit };

// Writes 60 values into the store's open transaction, fills the disk, makes
// a statement or the commit fail, frees the disk, tries the commit again and
// closes. Exits 0 unless a value that was acknowledged is missing while a
// commit or the close reported success (or the fault never came).
void AcknowledgedValuesScenario(DiskFault fault, int memCount) {
  // SmallDisk may fall back to a file size limit, so SIGXFSZ is ignored from the start.
  signal(SIGXFSZ, SIG_IGN);
  TempDir dir;
  SmallDisk disk(dir.str());
  auto open = [&] {
    IVInterface* out = nullptr;
    CVDataStorage::CreateInstance(CVString(kDataStorageSqliteIID), &out);
    auto* s = static_cast<IVDataStorageInterface*>(out);
    // Exit 10 means the store could not be opened, and exit 11 below means a write failed before
    // the disk was full.
    if (s->Open(dir.slash(), CVString(u"s"), kFifo, memCount, 100, 1 << 26) != 1) _exit(10);
    return s;
  };
  auto* s = open();
  std::vector<std::string> acknowledged;
  for (int i = 0; i < 60; ++i) {
    const std::string key = "k" + std::to_string(i);
    const auto v = Pattern(1000, i);
    if (s->SetData(W(key), v.data(), static_cast<int>(v.size())) != 1) _exit(11);
    acknowledged.push_back(key);
  }
  disk.Fill(dir.file("s.sdb"));
  if (fault == DiskFault::kStatement) {
    // Larger than SQLite's page cache: the statement must write, and fails.
    const auto big = Pattern(3 << 20, 99);
    if (s->SetData(W("big"), big.data(), static_cast<int>(big.size())) == 1) acknowledged.push_back("big");
  }
  const int commit = s->Commit();
  disk.Free();
  // Commit is tried again after the disk is freed.
  const int retry = s->Commit();
  const int closed = s->Close();
  s->Release();

  s = open();
  size_t kept = 0;
  for (const std::string& key : acknowledged) {
    // Rebuilds each expected value from its key, so "k12" expects Pattern(1000, 12).
    const auto want = key == "big" ? Pattern(3 << 20, 99) : Pattern(1000, std::stoi(key.substr(1)));
    if (Value(s, W(key)) == want) ++kept;
  }
  s->Release();
  // Exit 12 when the first commit passed on a full disk; 0 when every acknowledged value is back;
  // 13 or 14 when values are lost although the retry or the close reported success; lost values
  // with no success reported are accepted.
  if (commit == 1) _exit(12);  // the full disk went unnoticed
  if (kept == acknowledged.size()) _exit(0);
  _exit(retry == 1 ? 13 : closed == 1 ? 14 : 0);
}

TEST(StoreFolder, FullDiskNeverLosesAcknowledgedValuesSilently) {
  struct Case {
    const char* name;
    DiskFault fault;
    int memCount;
  };
  // One case uses 100 memory slots, so that values also pass through the front cache.
  const Case cases[] = {
      {"a statement fails", DiskFault::kStatement, 0},
      {"a statement fails, front cache", DiskFault::kStatement, 100},
      {"the commit fails", DiskFault::kCommit, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(AcknowledgedValuesScenario(c.fault, c.memCount), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

}  // namespace
