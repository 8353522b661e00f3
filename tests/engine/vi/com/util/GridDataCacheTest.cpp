/*
 * Tests CGridDataCache, a key-value cache with a fixed number of memory slots backed by an index
 * file and a data file of 2048-byte blocks. Values go in through SetData and come out through
 * GetData, and some tests also read the raw files. The fixture keeps both files in a scratch
 * folder, and Release closes them so the next Init has to read everything back from disk. The raw
 * checks rely on this layout: a 64-byte index header, 104-byte records, a free list after the
 * records, and value chains after one header block. Damaged, read-only and half-written files must
 * reopen either intact or as an empty, working cache.
 */
#include "engine/vi/com/util/GridDataCache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "engine/vi/vos/VMem.h"
#include "tests/engine/vi/com/util/StorageTestUtil.h"

using namespace _zerva_framework;
using _zerva_vi::CVMem;
using _zerva_vi::CVString;
using storage_test::Get32;
using storage_test::Pattern;
using storage_test::Put32;
using storage_test::ReadAll;
using storage_test::TempDir;
using storage_test::WriteAll;

namespace {

// Keys are written as ASCII and widened unit by unit into CVString.
CVString K(const char* s) { return TempDir::Wide(s); }

class GridCacheTest : public ::testing::Test {
 protected:
  std::string idx() const { return dir.file("c.idx"); }
  std::string dat() const { return dir.file("c.dat"); }
  // The arguments go straight to Init: memory slot count, file record count, and the byte limit of
  // the data file; Init returns 1 on success.
  int Open(int mem, int files, int maxSize) {
    return cache.Init(TempDir::Wide(idx()), TempDir::Wide(dat()), mem, files, maxSize);
  }
  bool Put(const char* key, const std::vector<uint8_t>& v) {
    return cache.SetData(K(key), v.data(), static_cast<uint32_t>(v.size()), true) == 1;
  }
  // The value under key, or an empty vector.
  std::vector<uint8_t> Get(const char* key) {
    uint32_t n = 0;
    // GetData sets n and returns a buffer the caller frees with CVMem::Deallocate; a missing key
    // leaves n at 0, so the copied range is empty even when p is null.
    unsigned char* p = cache.GetData(K(key), n);
    std::vector<uint8_t> out(p, p + n);
    CVMem::Deallocate(p);
    return out;
  }
  // Whole 2048-byte blocks in the data file, header block included.
  size_t DatBlocks() const { return ReadAll(dat()).size() / 2048; }

  TempDir dir;
  CGridDataCache cache;
};

TEST_F(GridCacheTest, ValueLengthDecidesTheNumberOfBlocks) {
  // The first block carries 1976 bytes and each later block 2040, so 1977 needs two blocks and
  // 4017 = 1976 + 2040 + 1 needs three.
  const struct { uint32_t len, blocks; } cases[] = {{1, 1}, {1976, 1}, {1977, 2}, {4016, 2}, {4017, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    EXPECT_EQ(c.blocks, GridBlocksFor(c.len));
    ASSERT_EQ(1, Open(2, 10, 1 << 20));
    // The files persist across iterations, so RemoveAll starts each case from an empty cache.
    ASSERT_EQ(1, cache.RemoveAll());
    const auto v = Pattern(c.len, c.len);
    ASSERT_TRUE(Put("k", v));
    EXPECT_EQ(1 + c.blocks, DatBlocks());  // header block + chain
    cache.Release();                       // the value must now come from the file
    ASSERT_EQ(1, Open(2, 10, 1 << 20));
    EXPECT_EQ(v, Get("k"));
    cache.Release();
  }
}

TEST_F(GridCacheTest, LeastRecentlyUsedSlotIsEvicted) {
  // Empty paths and zero file counts give a memory-only cache with two slots.
  ASSERT_EQ(1, cache.Init(CVString(), CVString(), 2, 0, 0));
  ASSERT_TRUE(Put("a", {1}));
  ASSERT_TRUE(Put("b", {2}));
  // Reading a makes it the most recent, so storing c evicts b instead.
  EXPECT_EQ(std::vector<uint8_t>{1}, Get("a"));
  ASSERT_TRUE(Put("c", {3}));
  EXPECT_EQ(1, cache.IsExist(K("a")));
  EXPECT_EQ(0, cache.IsExist(K("b")));
  EXPECT_EQ(1, cache.IsExist(K("c")));
}

// A key string may carry units after a 0 unit; the key ends at the 0, as it
// does in the records, so eviction finds it and no other key's slot is hit.
TEST_F(GridCacheTest, KeyEndsAtItsFirstZeroUnit) {
  ASSERT_EQ(1, cache.Init(CVString(), CVString(), 2, 0, 0));
  CVString inner(u"azc");
  // Unit 1 becomes 0, so the key is just "a" even though the string still holds "c" after it.
  inner.SetAt(1, 0);
  ASSERT_EQ(1, cache.SetData(inner, (const unsigned char*)"\x01", 1, true));
  EXPECT_EQ(1, cache.IsExist(K("a")));
  ASSERT_TRUE(Put("x", {2}));
  ASSERT_TRUE(Put("y", {3}));  // evicts the first key
  uint32_t n = 0;
  // After eviction the cut key is found by neither GetData nor Remove, and the later keys are
  // untouched.
  EXPECT_EQ(nullptr, cache.GetData(inner, n));
  EXPECT_EQ(0, cache.Remove(inner, true));
  EXPECT_EQ(std::vector<uint8_t>{3}, Get("y"));
  EXPECT_EQ(std::vector<uint8_t>{2}, Get("x"));
}

TEST_F(GridCacheTest, SmallCountsStillGiveTwoSlotsAndTwoRecords) {
  // Memory counts of 0 and 1 are raised to two slots, so only the oldest of three keys is lost.
  for (int mem : {0, 1}) {
    ASSERT_EQ(1, cache.Init(CVString(), CVString(), mem, 0, 0));
    Put("a", {1});
    Put("b", {2});
    Put("c", {3});
    EXPECT_EQ(0, cache.IsExist(K("a")));
    EXPECT_EQ(1, cache.IsExist(K("b")));
    EXPECT_EQ(1, cache.IsExist(K("c")));
  }
  // A file record count of 1 is raised to two, and after reopening GetKeys lists the kept keys
  // most recent first.
  ASSERT_EQ(1, Open(2, 1, 1 << 20));
  Put("a", {1});
  Put("b", {2});
  Put("c", {3});
  cache.Release();
  ASSERT_EQ(1, Open(2, 1, 1 << 20));
  _zerva_vi::CVArray<CVString> keys;
  cache.GetKeys(keys);
  ASSERT_EQ(2, keys.GetSize());
  EXPECT_TRUE(keys[0] == K("c"));
  EXPECT_TRUE(keys[1] == K("b"));
  // A negative memory count makes Init fail.
  EXPECT_EQ(0, Open(-1, 2, 10));
}

TEST_F(GridCacheTest, FirstValueOfAKeyStays) {
  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  ASSERT_TRUE(Put("k", {1, 1}));
  // A second store under an existing key reports success but keeps the first value.
  ASSERT_TRUE(Put("k", {2, 2, 2}));
  EXPECT_EQ((std::vector<uint8_t>{1, 1}), Get("k"));
  ASSERT_TRUE(Put("x", {0}));
  ASSERT_TRUE(Put("y", {0}));  // k now lives in the file only
  // Even when memory no longer holds k, the value in the file wins over the new one.
  ASSERT_TRUE(Put("k", {3}));
  EXPECT_EQ((std::vector<uint8_t>{1, 1}), Get("k"));
  cache.Release();
  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  EXPECT_EQ((std::vector<uint8_t>{1, 1}), Get("k"));
}

// Memory may hold a key the files have dropped; storing it again must not
// put a different value in the files than memory answers with.
TEST_F(GridCacheTest, KeyHeldOnlyInMemoryKeepsItsValueInTheFiles) {
  // Four memory slots but only two file records, so a stays in memory after the files drop it.
  ASSERT_EQ(1, Open(4, 2, 1 << 20));
  ASSERT_TRUE(Put("a", {1}));
  ASSERT_TRUE(Put("b", {2}));
  ASSERT_TRUE(Put("c", {3}));  // the two file records now hold b and c
  ASSERT_TRUE(Put("a", {9}));
  EXPECT_EQ(std::vector<uint8_t>{1}, Get("a"));
  cache.Release();
  ASSERT_EQ(1, Open(4, 2, 1 << 20));
  EXPECT_EQ(std::vector<uint8_t>{1}, Get("a"));
}

TEST_F(GridCacheTest, CloseAndReopenKeepEntriesAndFreeList) {
  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  const auto a = Pattern(3000, 1), b = Pattern(5000, 2), c = Pattern(100, 3);
  ASSERT_TRUE(Put("a", a));
  ASSERT_TRUE(Put("b", b));  // 3 blocks
  ASSERT_TRUE(Put("c", c));
  ASSERT_EQ(1, cache.Remove(K("b"), true));
  // The file size is taken with b's three blocks free, to show later that d reuses them.
  const size_t blocks = DatBlocks();
  cache.Release();

  const auto index = ReadAll(idx());
  // Offset 4 of the header reads 1010 after a clean close and 0 while the cache is open; offset 8
  // holds the record count, two once b is removed.
  EXPECT_EQ(1010u, Get32(index, 4));
  EXPECT_EQ(2u, Get32(index, 8));
  // The free list starts right after the last 104-byte record with its entry count.
  EXPECT_EQ(3u, Get32(index, 64 + 2 * 104));  // the three blocks of b are free

  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  EXPECT_EQ(0u, Get32(ReadAll(idx()), 4));  // marked open
  EXPECT_EQ(a, Get("a"));
  EXPECT_EQ(c, Get("c"));
  EXPECT_EQ(0, cache.IsExist(K("b")));
  // 6000 bytes need three blocks (1976 + 2040 + 2040 = 6056), exactly b's freed ones, so the file
  // does not grow.
  ASSERT_TRUE(Put("d", Pattern(6000, 4)));  // fits the freed blocks
  EXPECT_EQ(blocks, DatBlocks());
  EXPECT_EQ(Pattern(6000, 4), Get("d"));
}

TEST_F(GridCacheTest, CrashLeavesVersionZeroAndReopensEmpty) {
  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  ASSERT_TRUE(Put("a", {1}));
  // Copies taken while the cache is open carry the open mark, 0 at offset 4.
  const auto openIndex = ReadAll(idx());
  const auto openData = ReadAll(dat());
  cache.Release();
  // What a process that died while the cache was open leaves behind.
  WriteAll(idx(), openIndex);
  WriteAll(dat(), openData);
  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  EXPECT_EQ(0, cache.IsExist(K("a")));
  // The untrusted data file is cut back to its single header block.
  EXPECT_EQ(2048u, ReadAll(dat()).size());
}

TEST_F(GridCacheTest, FullFileDropsLeastRecentlyUsedValues) {
  ASSERT_EQ(1, Open(2, 10, 6 * 2048));  // header + 5 value blocks
  ASSERT_TRUE(Put("a", Pattern(3000, 1)));
  ASSERT_TRUE(Put("b", Pattern(3000, 2)));
  // Each 3000-byte value needs two blocks; a and b fill four of the five, so c forces out the
  // least recently used a.
  ASSERT_TRUE(Put("c", Pattern(3000, 3)));
  EXPECT_EQ(0, cache.IsExist(K("a")));
  EXPECT_EQ(Pattern(3000, 2), Get("b"));
  EXPECT_EQ(Pattern(3000, 3), Get("c"));
  EXPECT_LE(DatBlocks(), 6u);
}

TEST_F(GridCacheTest, ValueTooLargeForTheFileIsRefusedWithoutEvicting) {
  ASSERT_EQ(1, Open(2, 10, 6 * 2048));
  ASSERT_TRUE(Put("a", Pattern(3000, 1)));
  ASSERT_TRUE(Put("b", Pattern(3000, 2)));
  // The five value blocks hold 5 * 2040 - 64 bytes; one byte more is refused before anything is
  // evicted.
  EXPECT_FALSE(Put("big", Pattern(5 * 2040 - 64 + 1, 9)));
  EXPECT_EQ(0, cache.IsExist(K("big")));
  EXPECT_EQ(Pattern(3000, 1), Get("a"));
  EXPECT_EQ(Pattern(3000, 2), Get("b"));
  EXPECT_TRUE(Put("fits", Pattern(5 * 2040 - 64, 9)));  // exactly the whole file
}

TEST_F(GridCacheTest, FullLengthKeyFillsTheFieldAndSurvivesReopen) {
  // 32 units fill the 64-byte key field exactly.
  const char* key = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  ASSERT_TRUE(Put(key, {7}));
  // A 33-unit key does not fit, and SetData returns 0.
  EXPECT_EQ(0, cache.SetData(K("0123456789abcdef0123456789abcdefX"), (const unsigned char*)"x", 1, true));
  cache.Release();
  const auto index = ReadAll(idx());
  EXPECT_EQ('f', index[64 + 62]);  // no room for a terminator
  ASSERT_EQ(1, Open(2, 10, 1 << 20));
  EXPECT_EQ(std::vector<uint8_t>{7}, Get(key));
}

// Damaged pairs must reopen as an empty, working cache.
TEST_F(GridCacheTest, DamagedFilesAreResetNotTrusted) {
  using Mutate = std::function<void(std::vector<uint8_t>& index, std::vector<uint8_t>& data)>;
  // Records start at 64, and with three records the free list starts at 64 + 3 * 104; within a
  // record, +64 holds the first block and +80 the length.
  const size_t rec0 = 64, freeAt = 64 + 3 * 104;
  const struct {
    const char* what;
    Mutate mutate;
  } cases[] = {
      {"index cut inside the header", [](auto& i, auto&) { i.resize(30); }},
      {"index cut inside the records", [](auto& i, auto&) { i.resize(64 + 104 + 10); }},
      {"index cut before the free list", [&](auto& i, auto&) { i.resize(freeAt + 2); }},
      {"index of garbage", [](auto& i, auto&) { i = Pattern(i.size(), 77); }},
      {"record count far too large", [](auto& i, auto&) { Put32(i, 8, 0xFFFFFFF0u); }},
      {"first block past the file", [&](auto& i, auto&) { Put32(i, rec0 + 64, 5000); }},
      {"first block zero", [&](auto& i, auto&) { Put32(i, rec0 + 64, 0); }},
      {"length zero", [&](auto& i, auto&) { Put32(i, rec0 + 80, 0); }},
      {"length longer than the chain", [&](auto& i, auto&) { Put32(i, rec0 + 80, 9000); }},
      {"two records share a key", [&](auto& i, auto&) { std::copy(i.begin() + 64, i.begin() + 128, i.begin() + 168); }},
      {"free count far too large", [&](auto& i, auto&) { Put32(i, freeAt, 0x7FFFFFFFu); }},
      {"free block owned by a value", [&](auto& i, auto&) { Put32(i, freeAt + 4, Get32(i, rec0 + 64)); }},
      {"free block past the file", [&](auto& i, auto&) { Put32(i, freeAt + 4, 99999); }},
      {"data file cut", [](auto&, auto& d) { d.resize(2048 + 100); }},
      {"data file empty", [](auto&, auto& d) { d.clear(); }},
      {"chain loops onto itself", [](auto&, auto& d) {
         // Every block after the header whose link at offset 4 is not 0xFFFFFFFF is made to point
         // at itself.
         for (size_t b = 1; b < d.size() / 2048; ++b)
           if (Get32(d, b * 2048 + 4) != 0xFFFFFFFFu) Put32(d, b * 2048 + 4, static_cast<uint32_t>(b));
       }},
      {"chain points past the file", [](auto&, auto& d) {
         for (size_t b = 1; b < d.size() / 2048; ++b)
           if (Get32(d, b * 2048 + 4) != 0xFFFFFFFFu) Put32(d, b * 2048 + 4, 0x7FFFFFFEu);
       }},
      {"stored length differs", [](auto&, auto& d) { Put32(d, 2048, Get32(d, 2048) + 1); }},
      {"data of garbage", [](auto&, auto& d) { d = Pattern(d.size(), 5); }},
  };
  // Each case rebuilds the same files: a in three blocks, b in two, c in one, and x's block on the
  // free list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(1, Open(2, 10, 1 << 20));
    cache.RemoveAll();
    ASSERT_TRUE(Put("a", Pattern(5000, 1)));  // 3 blocks, so chains have links
    ASSERT_TRUE(Put("b", Pattern(3000, 2)));
    ASSERT_TRUE(Put("x", Pattern(10, 3)));
    ASSERT_TRUE(Put("c", Pattern(100, 4)));
    ASSERT_EQ(1, cache.Remove(K("x"), true));  // one entry on the free list
    cache.Release();
    auto index = ReadAll(idx());
    auto data = ReadAll(dat());
    // Three records confirm the offsets the mutations use.
    ASSERT_EQ(3u, Get32(index, 8));
    c.mutate(index, data);
    WriteAll(idx(), index);
    WriteAll(dat(), data);

    ASSERT_EQ(1, Open(2, 10, 1 << 20));
    for (const char* k : {"a", "b", "c"}) EXPECT_EQ(0, cache.IsExist(K(k))) << k;
    // 4500 bytes take three blocks, so the write and the reopen show the reset files work.
    ASSERT_TRUE(Put("new", Pattern(4500, 8)));
    EXPECT_EQ(Pattern(4500, 8), Get("new"));
    cache.Release();
    ASSERT_EQ(1, Open(2, 10, 1 << 20));
    EXPECT_EQ(Pattern(4500, 8), Get("new"));
    cache.Release();
  }
}

// Files that may not be written are neither trusted for writing nor deleted.
// Runs as an unprivileged user in a child, since root may write anything.
void ReadOnlyScenario() {
  // If running as root, the child switches to an unprivileged user id; each exit code marks the
  // step that failed.
  if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
  TempDir own;
  const CVString i = TempDir::Wide(own.file("c.idx")), d = TempDir::Wide(own.file("c.dat"));
  {
    CGridDataCache c;
    c.Init(i, d, 2, 10, 1 << 20);
    const auto v = Pattern(3000, 1);
    if (c.SetData(K("a"), v.data(), 3000, true) != 1) _exit(4);
  }
  const auto before = ReadAll(own.file("c.dat"));
  // Files and folder become read-only, so the second Init can neither write nor replace them.
  chmod(own.file("c.idx").c_str(), 0444);
  chmod(own.file("c.dat").c_str(), 0444);
  chmod(own.str().c_str(), 0555);
  {
    CGridDataCache c;
    c.Init(i, d, 2, 10, 1 << 20);
    const auto v = Pattern(10, 2);
    if (c.SetData(K("b"), v.data(), 10, true) != 0) _exit(5);
  }
  // The refused store must leave the data file byte for byte as it was.
  if (ReadAll(own.file("c.dat")) != before) _exit(6);
  chmod(own.str().c_str(), 0755);
  chmod(own.file("c.idx").c_str(), 0644);
  chmod(own.file("c.dat").c_str(), 0644);
  // With permissions restored, a must still read back, so the read-only open neither reset nor
  // deleted the files.
  CGridDataCache c;
  c.Init(i, d, 2, 10, 1 << 20);
  uint32_t n = 0;
  unsigned char* p = c.GetData(K("a"), n);
  const bool ok = p && n == 3000 && std::vector<uint8_t>(p, p + n) == Pattern(3000, 1);
  CVMem::Deallocate(p);
  _exit(ok ? 0 : 7);
}

TEST_F(GridCacheTest, ReadOnlyFilesAreLeftIntact) {
  EXPECT_EXIT(ReadOnlyScenario(), ::testing::ExitedWithCode(0), "");
}


// A write that fails half way (a full disk) must not leave blocks that do not
// exist on the free list, or the next close would write an index that
// cannot be trusted and every entry would be lost on the next open.
void FullDiskScenario() {
  TempDir dir;
  const CVString i = TempDir::Wide(dir.file("c.idx")), d = TempDir::Wide(dir.file("c.dat"));
  CGridDataCache c;
  c.Init(i, d, 2, 10, 1 << 20);
  const auto a = Pattern(3000, 1);
  if (c.SetData(K("a"), a.data(), 3000, true) != 1) _exit(3);
  // Ignoring SIGXFSZ turns writes past the size limit into failed writes instead of killing the
  // child.
  signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  rlimit small = lim;
  small.rlim_cur = 5 * 2048;  // room for two more blocks only
  setrlimit(RLIMIT_FSIZE, &small);
  // 9000 bytes need five blocks (1976 + 3 * 2040 = 8096 is too few), more than the two allowed, so
  // the write fails part way.
  const auto big = Pattern(9000, 2);
  if (c.SetData(K("big"), big.data(), 9000, true) != 0) _exit(4);
  // With the limit lifted, b is stored and the close writes an index that the reopen must accept
  // with both a and b.
  setrlimit(RLIMIT_FSIZE, &lim);
  const auto b = Pattern(100, 3);
  if (c.SetData(K("b"), b.data(), 100, true) != 1) _exit(5);
  c.Release();
  c.Init(i, d, 2, 10, 1 << 20);
  uint32_t n = 0;
  unsigned char* p = c.GetData(K("a"), n);
  const bool ok = p && std::vector<uint8_t>(p, p + n) == a;
  CVMem::Deallocate(p);
  p = c.GetData(K("b"), n);
  const bool okB = p && std::vector<uint8_t>(p, p + n) == b;
  CVMem::Deallocate(p);
  _exit(ok && okB ? 0 : 6);
}

TEST_F(GridCacheTest, FailedWriteLosesNothingElse) {
  EXPECT_EXIT(FullDiskScenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
