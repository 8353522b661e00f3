// Archives come from tools/gen/make_zip_fixtures.py; the contents below are
// the formulas that generator writes.
#include "engine/vi/com/util/VZip.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace _zerva_vi;

namespace {

std::string Fixture(const std::string& name) { return std::string(ZERVA_FIXTURES) + "/zip/" + name; }

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<unsigned char> Lines() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i) + "\n";
  return Bytes(s);
}

// Deterministic pseudo-random bytes from a linear congruential step seeded with 1; each byte is
// bits 16 to 23 of the state. Because the sequence depends only on position, Noise(20000) is
// exactly the first half of Noise(40000), which the partial-read test relies on.
std::vector<unsigned char> Noise(size_t n) {
  std::vector<unsigned char> out;
  uint32_t x = 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<unsigned char>(x >> 16));
  }
  return out;
}

// One entry as the fixtures hold it: its name, its compression method (0 stored, 8 deflated in ZIP
// terms) and its uncompressed bytes.
struct Expected {
  const char* name;
  uint16_t method;
  std::vector<unsigned char> content;
};

// Listed in archive order, because ListsAndReadsEveryEntry matches entries by index. The
// function-local static builds the 40000 noise bytes once, on first call.
const std::vector<Expected>& Entries() {
  static const std::vector<Expected> e = {
      {"hello.txt", 0, Bytes("hello, zip\n")}, {"dir/lines.txt", 8, Lines()}, {"big.bin", 8, Noise(40000)}};
  return e;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files go to a folder of this process: suites of several builds may run at once.
std::string WriteTemp(const std::string& name, const std::vector<unsigned char>& data) {
  // One directory for the whole process. Writing the same name again overwrites the earlier file,
  // so corrupt.zip is rewritten for each flipped byte.
  static TempDir dir;
  const std::string path = dir / name;
  // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
  // the file closed before the path is handed to unzOpen64.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  return path;
}

// Reads the open entry in odd-sized pieces; returns the first negative code
// in *err (0 when the read ended normally).
std::vector<unsigned char> ReadAll(unzFile f, int* err) {
  std::vector<unsigned char> out;
  unsigned char buf[1000];
  *err = 0;
  for (;;) {
    // A positive n is the count of bytes delivered, 0 means the entry's end, and a negative value
    // is an error code.
    const int n = unzReadCurrentFile(f, buf, sizeof buf);
    if (n < 0) {
      *err = n;
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Scans from the first entry and leaves the matching entry current. A name of 256 bytes or more
// makes the info call fail (see NameThatDoesNotFitIsRefusedNotCut), so such an entry never
// matches. Returns false once the list runs out.
bool GoTo(unzFile f, const char* wanted) {
  for (int r = unzGoToFirstFile(f); r == UNZ_OK; r = unzGoToNextFile(f)) {
    char name[256];
    if (unzGetCurrentFileInfo64(f, nullptr, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
        std::string(name) == wanted)
      return true;
  }
  return false;
}

}  // namespace

// Parameter: fixture file name, and the archive comment length its global info must report.
class ZipArchiveKinds : public testing::TestWithParam<std::pair<const char*, unsigned long>> {};

TEST_P(ZipArchiveKinds, ListsAndReadsEveryEntry) {
  unzFile f = unzOpen64(Fixture(GetParam().first).c_str());
  ASSERT_NE(f, nullptr);
  unz_global_info64 gi{};
  ASSERT_EQ(unzGetGlobalInfo64(f, &gi), UNZ_OK);
  EXPECT_EQ(gi.number_entry, 3u);
  EXPECT_EQ(gi.size_comment, GetParam().second);

  size_t i = 0;
  // i counts the entries visited; the ASSERT_LT below stops a fourth entry from indexing past
  // Entries().
  for (int r = unzGoToFirstFile(f); r == UNZ_OK; r = unzGoToNextFile(f), ++i) {
    ASSERT_LT(i, Entries().size());
    const Expected& e = Entries()[i];
    unz_file_info64 info{};
    char name[64];
    ASSERT_EQ(unzGetCurrentFileInfo64(f, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_STREQ(name, e.name);
    EXPECT_EQ(info.compression_method, e.method);
    EXPECT_EQ(info.uncompressed_size, e.content.size());
    // The generator stamps every entry with one time, so a single set of expected fields serves
    // every archive kind, the ZIP64 and data-descriptor ones included.
    EXPECT_EQ(info.tmu_date.tm_year, 2014);
    EXPECT_EQ(info.tmu_date.tm_mon, 6);
    EXPECT_EQ(info.tmu_date.tm_mday, 9);
    EXPECT_EQ(info.tmu_date.tm_hour, 14);
    EXPECT_EQ(info.tmu_date.tm_min, 30);
    EXPECT_EQ(info.tmu_date.tm_sec, 20);

    ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK) << e.name;
    int err = 0;
    EXPECT_EQ(ReadAll(f, &err), e.content) << e.name;
    EXPECT_EQ(err, 0);
    // Once ReadAll has seen 0, another read still returns 0 rather than an error.
    EXPECT_EQ(unzReadCurrentFile(f, name, sizeof name), 0) << "past the end";
    EXPECT_EQ(unzCloseCurrentFile(f), UNZ_OK) << e.name;
  }
  // Exactly three entries were visited, and stepping past the last one keeps reporting end of
  // list.
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(unzGoToNextFile(f), UNZ_END_OF_LIST_OF_FILE);
  EXPECT_EQ(unzClose(f), UNZ_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZipArchiveKinds,
                         testing::Values(std::make_pair("standard.zip", 0ul), std::make_pair("bb_local.zip", 0ul),
                                         std::make_pair("prepended.zip", 0ul),
                                         std::make_pair("comment.zip", 200ul),
                                         std::make_pair("long_comment.zip", 65535ul), std::make_pair("zip64.zip", 0ul),
                                         std::make_pair("descriptor.zip", 0ul)),
                         [](const auto& info) {
                           // Cuts the name at its first '.', e.g. "long_comment.zip" becomes the
                           // test suffix "long_comment".
                           std::string n = info.param.first;
                           return n.substr(0, n.find('.'));
                         });

// An archive of n empty stored entries named "e", with a comment of
// commentSize bytes; too large to keep as a fixture.
std::vector<unsigned char> ManyEntries(unsigned n, unsigned commentSize) {
  std::vector<unsigned char> out;
  // Appends v little-endian in the given number of bytes, e.g. put(20, 2) writes 14 00 and
  // put(0x04034B50, 4) writes 50 4B 03 04.
  auto put = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  for (unsigned i = 0; i < n; ++i) {
    // Local header signature. Then: version 20, flags, method 0 (stored), time and date, CRC, both
    // sizes 0, name length 1, extra length 0, and the name 'e'. That is 30 + 1 = 31 bytes per
    // entry, which is why entry i's header lies at 31 * i.
    put(0x04034B50, 4);
    put(20, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4), put(0, 4), put(0, 4), put(1, 2), put(0, 2);
    out.push_back('e');
  }
  const size_t cdOffset = out.size();
  for (unsigned i = 0; i < n; ++i) {
    // Central directory header: versions made by and needed, flags, method, time and date, CRC and
    // sizes; then name length 1, no extra or comment, disk 0, attributes 0, and the local header
    // offset 31 * i.
    put(0x02014B50, 4);
    put(20, 2), put(20, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    put(1, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 4), put(31ull * i, 4);
    out.push_back('e');
  }
  const size_t cdSize = out.size() - cdOffset;
  // End record: disk numbers 0, entry counts on this disk and in total cut to 16 bits (65535 is
  // written as FF FF), directory size and offset, then the comment length.
  put(0x06054B50, 4);
  put(0, 2), put(0, 2), put(n & 0xFFFF, 2), put(n & 0xFFFF, 2), put(cdSize, 4), put(cdOffset, 4);
  put(commentSize, 2);
  // The comment follows the fixed part of the end record, so a non-zero commentSize moves that
  // record away from the file's last 22 bytes.
  out.insert(out.end(), commentSize, 'c');
  return out;
}

// The cases sit at the 16-bit count limit: one below it, at it, and at it with a 10-byte comment
// trailing the end record.
TEST(Zip, ListEndsAfterTheLastOfManyEntries) {
  struct Case {
    unsigned entries;
    unsigned comment;
  } cases[] = {{65534, 0}, {65535, 0}, {65535, 10}};
  for (const Case& c : cases) {
    const std::string path = WriteTemp("many.zip", ManyEntries(c.entries, c.comment));
    unzFile f = unzOpen64(path.c_str());
    ASSERT_NE(f, nullptr) << c.entries;
    unsigned seen = 0;
    int r = unzGoToFirstFile(f);
    // Counts every entry reached; the loop stops at the first result that is not UNZ_OK, which
    // must be end of list.
    for (; r == UNZ_OK; r = unzGoToNextFile(f)) ++seen;
    EXPECT_EQ(r, UNZ_END_OF_LIST_OF_FILE) << c.entries << " entries, comment " << c.comment;
    EXPECT_EQ(seen, c.entries);
    ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK);  // the last entry stays current
    char buf[4];
    // Every entry here is stored with zero bytes, so the first read already returns 0.
    EXPECT_EQ(unzReadCurrentFile(f, buf, sizeof buf), 0);
    EXPECT_EQ(unzCloseCurrentFile(f), UNZ_OK);
    unzClose(f);
    std::remove(path.c_str());
  }
}

TEST(Zip, NameThatDoesNotFitIsRefusedNotCut) {
  unzFile f = unzOpen64(Fixture("standard.zip").c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(unzGoToNextFile(f), UNZ_OK);  // "dir/lines.txt", 13 bytes
  char name[14];
  std::memset(name, 'x', sizeof name);
  unz_file_info64 info{};
  // "dir/lines.txt" is 13 bytes and needs 14 with its terminator. A 13-byte buffer is refused with
  // UNZ_PARAMERROR and emptied to "" rather than holding a cut name.
  EXPECT_EQ(unzGetCurrentFileInfo64(f, &info, name, 13, nullptr, 0, nullptr, 0), UNZ_PARAMERROR);
  EXPECT_EQ(name[0], '\0');
  // Fourteen bytes fit the name and its terminator exactly.
  EXPECT_EQ(unzGetCurrentFileInfo64(f, &info, name, 14, nullptr, 0, nullptr, 0), UNZ_OK);
  EXPECT_STREQ(name, "dir/lines.txt");
  unzClose(f);
}

TEST(Zip, LocatorBytesInsideAnEntryDoNotHideTheEndRecord) {
  unzFile f = unzOpen64(Fixture("locator_bytes.zip").c_str());
  ASSERT_NE(f, nullptr);
  unz_global_info64 gi{};
  ASSERT_EQ(unzGetGlobalInfo64(f, &gi), UNZ_OK);
  EXPECT_EQ(gi.number_entry, 2u);
  ASSERT_TRUE(GoTo(f, "tail.bin"));
  ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK);
  int err = 0;
  // The entry's own data holds bytes matching a ZIP64 locator signature followed by zeros;
  // locating the end record must not stop at them.
  static const char kWant[] = "before PK\x06\x07\0\0\0\0 after\n";
  // sizeof - 1 drops only the literal's terminator and keeps the embedded zeros, which a C-string
  // constructor would stop at.
  const std::string want(kWant, sizeof kWant - 1);
  EXPECT_EQ(ReadAll(f, &err), Bytes(want));
  EXPECT_EQ(unzCloseCurrentFile(f), UNZ_OK);
  unzClose(f);
}

TEST(Zip, Bzip2EntryIsRefusedAndTheArchiveStaysUsable) {
  unzFile f = unzOpen64(Fixture("bzip2.zip").c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(GoTo(f, "packed.bz2"));
  // The entry uses a method the reader does not take, so opening it fails and no entry is left
  // open.
  EXPECT_EQ(unzOpenCurrentFile(f), UNZ_BADZIPFILE);
  char buf[16];
  // With nothing open, a read is refused as a parameter error.
  EXPECT_EQ(unzReadCurrentFile(f, buf, sizeof buf), UNZ_PARAMERROR);
  // The same handle can still move to another entry and read it in full.
  ASSERT_TRUE(GoTo(f, "hello.txt"));
  ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK);
  int err = 0;
  EXPECT_EQ(ReadAll(f, &err), Bytes("hello, zip\n"));
  EXPECT_EQ(unzCloseCurrentFile(f), UNZ_OK);
  unzClose(f);
}

TEST(Zip, RefusedInputsAndCalls) {
  EXPECT_EQ(unzOpen64(Fixture("missing.zip").c_str()), nullptr);
  EXPECT_EQ(unzOpen64(WriteTemp("notzip.bin", Bytes("just some text, no archive")).c_str()), nullptr);
  std::vector<unsigned char> cut = ReadFile(Fixture("standard.zip"));
  // Dropping the last 10 bytes cuts into the end record, so opening must fail.
  cut.resize(cut.size() - 10);  // end record cut short
  EXPECT_EQ(unzOpen64(WriteTemp("cut.zip", cut).c_str()), nullptr);
  // The ZIP64 end record's offset does not count the prefix, and the ordinary
  // end record behind it cannot tell the prefix either.
  EXPECT_EQ(unzOpen64(Fixture("zip64_prepended.zip").c_str()), nullptr);

  // Each call taking a null handle returns UNZ_PARAMERROR.
  EXPECT_EQ(unzClose(nullptr), UNZ_PARAMERROR);
  EXPECT_EQ(unzGoToNextFile(nullptr), UNZ_PARAMERROR);
  EXPECT_EQ(unzOpenCurrentFile(nullptr), UNZ_PARAMERROR);

  // An archive with no entries opens, but it has no current entry, so opening or closing one is
  // refused.
  unzFile f = unzOpen64(Fixture("empty.zip").c_str());
  ASSERT_NE(f, nullptr);
  unz_global_info64 gi{};
  unzGetGlobalInfo64(f, &gi);
  EXPECT_EQ(gi.number_entry, 0u);
  EXPECT_EQ(unzGoToFirstFile(f), UNZ_END_OF_LIST_OF_FILE);
  EXPECT_EQ(unzOpenCurrentFile(f), UNZ_PARAMERROR);
  EXPECT_EQ(unzCloseCurrentFile(f), UNZ_PARAMERROR);
  unzClose(f);
}

TEST(Zip, PartlyReadEntryClosesWithoutVerdictAndReopens) {
  unzFile f = unzOpen64(Fixture("standard.zip").c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(GoTo(f, "big.bin"));
  ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK);
  std::vector<unsigned char> head(20000);
  // Reads the first half of big.bin in one call and checks it against the same prefix of Noise.
  ASSERT_EQ(unzReadCurrentFile(f, head.data(), 20000), 20000);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), Noise(20000).begin()));
  ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK);  // closes the open one first
  int err = 0;
  // The reopened entry starts again from its first byte and yields all 40000 bytes.
  EXPECT_EQ(ReadAll(f, &err), Noise(40000));
  ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK);
  ASSERT_EQ(unzReadCurrentFile(f, head.data(), 100), 100);
  // Closing after 100 of 40000 bytes still returns UNZ_OK: a partly read entry gets no CRC
  // verdict.
  EXPECT_EQ(unzCloseCurrentFile(f), UNZ_OK);
  EXPECT_EQ(unzClose(f), UNZ_OK);
}

// One flipped byte anywhere in an entry's data is either reported (by the read
// or by the close) or changes nothing that was read: wrong content never
// passes as good.
TEST(Zip, CorruptedByteIsReportedOnReadOrClose) {
  // Kept unchanged; each trial flips one byte in its own copy.
  const std::vector<unsigned char> original = ReadFile(Fixture("standard.zip"));
  // Entries lie one after the other, each behind a 30-byte header and its
  // name (the fixtures carry no local extra field).
  std::vector<uint64_t> packedSizes;
  unzFile f = unzOpen64(Fixture("standard.zip").c_str());
  // Collects each entry's compressed size in archive order; these sizes locate the data of the
  // entries that follow.
  for (int r = unzGoToFirstFile(f); r == UNZ_OK; r = unzGoToNextFile(f)) {
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(f, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    packedSizes.push_back(info.compressed_size);
  }
  unzClose(f);
  ASSERT_EQ(packedSizes.size(), Entries().size());

  // Walks the local headers. hello.txt's header is at 0 and its data at 0 + 30 + 9 = 39; stored,
  // it packs 11 bytes, so the next header is at 50 and dir/lines.txt's data begins at 50 + 30 + 13
  // = 93.
  size_t headerPos = 0;
  for (size_t i = 0; i < Entries().size(); ++i) {
    const Expected& e = Entries()[i];
    const size_t dataPos = headerPos + 30 + std::strlen(e.name);
    headerPos = dataPos + packedSizes[i];
    int reported = 0;
    // Entries packed into more than 2000 bytes get every 97th byte flipped, to bound the number of
    // trials; smaller ones get every byte.
    const size_t step = packedSizes[i] > 2000 ? 97 : 1;
    for (size_t k = 0; k < packedSizes[i]; k += step) {
      std::vector<unsigned char> bad = original;
      // XOR with 0x5A flips four bits, so the byte always changes.
      bad[dataPos + k] ^= 0x5A;
      f = unzOpen64(WriteTemp("corrupt.zip", bad).c_str());
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(GoTo(f, e.name));
      ASSERT_EQ(unzOpenCurrentFile(f), UNZ_OK);
      int err = 0;
      const std::vector<unsigned char> got = ReadAll(f, &err);
      const int closeErr = unzCloseCurrentFile(f);
      // A negative read code or a CRC error at close counts as reported. Any other outcome must
      // have produced exactly the expected content.
      if (err < 0 || closeErr == UNZ_CRCERROR)
        ++reported;
      else
        EXPECT_EQ(got, e.content) << e.name << " byte " << k << " passed unnoticed";
      unzClose(f);
    }
    // Each entry must have at least one flip that was detected.
    EXPECT_GT(reported, 0) << e.name;
  }
}
