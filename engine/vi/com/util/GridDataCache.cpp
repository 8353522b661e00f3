/*
 * Keeps byte values under keys of up to 32 UTF-16 units in two LRU layers: CGridDataCache holds
 * copies in a fixed array of memory slots, and an optional CGridDataFileCache stores them in a
 * data file of fixed-size blocks plus an index file listing each record's key, first block and
 * length, and the free blocks. Both layers link their slot arrays into a doubly linked recency
 * list, newest at the front, reuse the back slot for a new key, and find entries through a hash
 * map from key to slot. A memory miss reads through to the files and caches the result, and writes
 * can go to the files as well. The index is marked open (version 0) while loaded and is written
 * back in full by Close, so after a crash the next Open rejects it and starts with empty files.
 */
#include "engine/vi/com/util/GridDataCache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vos/VMem.h"

namespace _zerva_framework {

using _zerva_vi::CVCMMap;
using _zerva_vi::CVMem;

namespace {

// Reads four bytes as a little-endian value: bytes 01 02 00 00 give 0x0201, which is 513. Index
// records and block heads both use this layout.
uint32_t Get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of Get32: 513 is stored as 01 02 00 00.
void Put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

// open, stat and unlink receive this UTF-8 form for both file paths.
std::string GridUtf8Path(const CVString& s) {
  return CVCMMap::ToUtf8String(s);
}

namespace {

// Loops until all n bytes are read, retrying on EINTR and moving the offset past each partial
// read. End of file (a 0 return) or any other error gives false, so a read past the end of the
// data file fails instead of returning short data.
bool ReadAt(int fd, void* buf, size_t n, uint64_t off) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return true;
}

// The same loop for writes: a partial write continues at the new offset, EINTR retries, and a 0 or
// negative return gives false.
bool WriteAt(int fd, const void* buf, size_t n, uint64_t off) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (n > 0) {
    const ssize_t r = pwrite(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return true;
}

// Computed in 64 bits because block numbers go up to 0x7FFFFFFF, and that times the block size
// does not fit in 32 bits.
uint64_t BlockOffset(uint32_t block) { return uint64_t(block) * GRID_BLOCK_SIZE; }

// These errors mean the file exists but cannot be opened for writing; LoadFiles then marks the
// cache locked instead of replacing the files.
bool IsDenied(int err) { return err == EACCES || err == EROFS || err == EPERM; }

// The key ends at its first 0 unit, as it does in a record; a longer map key
// would never be found again when its slot is evicted.
std::u16string KeyOf(const CVString& s) {
  const unsigned short* p = s.GetData();
  if (!p) return std::u16string();
  size_t n = 0;
  const size_t len = static_cast<size_t>(s.GetLength());
  while (n < len && p[n]) ++n;
  return std::u16string(reinterpret_cast<const char16_t*>(p), n);
}

// Reads at most 32 units, so a record key that fills all 32 with no 0 after them still ends at the
// right place.
std::u16string KeyOf(const unsigned short* p) {
  size_t n = 0;
  while (n < GRID_KEY_UNITS && p[n]) ++n;
  return std::u16string(reinterpret_cast<const char16_t*>(p), n);
}

// Copies a key of at most 32 units into a record, zero-padded.
void SetKey(tagGridRecord* r, const std::u16string& key) {
  std::memset(r->key, 0, sizeof(r->key));
  for (size_t i = 0; i < key.size() && i < GRID_KEY_UNITS; ++i) r->key[i] = key[i];
}

// Always writes all 32 units as 64 little-endian bytes, so key must point to a zero-padded buffer
// of at least 32 units. The result is compared byte for byte with a first block's key field at
// offset 8.
void EncodeKey(unsigned char* p, const unsigned short* key) {
  for (uint32_t i = 0; i < GRID_KEY_UNITS; ++i) {
    p[2 * i] = static_cast<unsigned char>(key[i]);
    p[2 * i + 1] = static_cast<unsigned char>(key[i] >> 8);
  }
}

// A key field is valid when it holds 1 to 32 units and only zeros after them.
bool DecodeKey(const unsigned char* p, unsigned short* key) {
  bool ended = false;
  for (uint32_t i = 0; i < GRID_KEY_UNITS; ++i) {
    const unsigned short u = static_cast<unsigned short>(p[2 * i] | p[2 * i + 1] << 8);
    if (ended && u != 0) return false;
    if (u == 0) ended = true;
    key[i] = u;
  }
  // Unit 32 is set to 0 so the decoded key is terminated even when all 32 units are used, which
  // means the buffer needs room for 33 units. Example: 'a','b',0,... decodes to "ab"; 'a',0,'b'
  // fails, and so does a leading 0.
  key[GRID_KEY_UNITS] = 0;
  return key[0] != 0;
}

// Returns a CVMem buffer that the caller frees with CVMem::Deallocate, or nullptr if allocation
// fails.
unsigned char* CopyBytes(const unsigned char* src, uint32_t n) {
  auto* p = static_cast<unsigned char*>(CVMem::Allocate(n, __FILE__, __LINE__));
  if (p) std::memcpy(p, src, n);
  return p;
}

// Links the slots in array order, with index 0 at the front. The list and the maps store pointers
// into the vector, so it must not be resized while they are in use; Open and Init size it only
// once.
void LinkArray(std::vector<tagGridRecord>& recs, tagGridRecord*& front, tagGridRecord*& back) {
  front = back = nullptr;
  const size_t n = recs.size();
  for (size_t i = 0; i < n; ++i) {
    recs[i].prev = i ? &recs[i - 1] : nullptr;
    recs[i].next = i + 1 < n ? &recs[i + 1] : nullptr;
  }
  if (n) {
    front = &recs[0];
    back = &recs[n - 1];
  }
}

// r must already be in this list. Its neighbours are joined to each other, front or back is fixed
// when r was at an end, and r's own links are cleared.
void Detach(tagGridRecord* r, tagGridRecord*& front, tagGridRecord*& back) {
  if (r->prev) r->prev->next = r->next; else front = r->next;
  if (r->next) r->next->prev = r->prev; else back = r->prev;
  r->prev = r->next = nullptr;
}

// Also works on an empty list, where r becomes both front and back.
void AttachFront(tagGridRecord* r, tagGridRecord*& front, tagGridRecord*& back) {
  r->prev = nullptr;
  r->next = front;
  if (front) front->prev = r; else back = r;
  front = r;
}

void AttachBack(tagGridRecord* r, tagGridRecord*& front, tagGridRecord*& back) {
  r->next = nullptr;
  r->prev = back;
  if (back) back->next = r; else front = r;
  back = r;
}

}  // namespace

// ---- CGridDataFileCache -----------------------------------------------------

CGridDataFileCache::~CGridDataFileCache() { Close(); }

// Sizes the slot array, then loads the existing files or replaces them. An open cache is closed
// first, which writes out its index. Returns false when recordCount is below 1, when allocation
// fails, or when the files can be neither loaded, left locked nor reset.
bool CGridDataFileCache::Open(const CVString& indexPath, const CVString& dataPath, int recordCount, int maxSize) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (m_bOpen) Close();
  if (recordCount < 1) return false;
  if (recordCount == 1) recordCount = 2;
  m_indexPath = indexPath;
  m_dataPath = dataPath;
  m_indexUtf8 = GridUtf8Path(indexPath);
  m_dataUtf8 = GridUtf8Path(dataPath);
  try {
    m_records.assign(static_cast<size_t>(recordCount), tagGridRecord{});
    m_map.clear();
    m_map.reserve(static_cast<size_t>(recordCount));
    m_freeList.clear();
    m_freeList.reserve(static_cast<size_t>(recordCount / 2));
  } catch (const std::bad_alloc&) {
    m_records.clear();
    return false;
  }
  m_nHeld = 0;
  // maxSize is rounded down to whole blocks. Below one block it gives 0, and then only the current
  // file size limits Allocate and CanHold.
  m_nMaxBlocks = maxSize > 0 ? static_cast<uint32_t>(maxSize) / GRID_BLOCK_SIZE : 0;
  m_bLocked = false;
  m_bOpen = true;
  // There are three outcomes. The files load; or they exist but are write-protected, in which case
  // they stay untouched, the cache opens with no records and OpenDataFile refuses every read and
  // write; or new empty files are made. Of these, only a failed reset makes Open fail.
  if (!LoadFiles() && !m_bLocked && !ResetFiles()) {
    m_records.clear();
    m_records.shrink_to_fit();
    m_bOpen = false;
    return false;
  }
  // Records loaded into slots 0..n-1 end up at the front in index order, which Close wrote newest
  // first, so recency survives a restart; the empty slots come after them.
  LinkInOrder();
  return true;
}

// Reads both files into the slots, the map and the free list, checks every chain, and then marks
// the index open. Any failure ends with empty state and no data descriptor, and returns false.
bool CGridDataFileCache::LoadFiles() {
  ClearState();
  struct stat st;
  int fd = open(m_indexUtf8.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Files that exist but may not be written stay as they are.
    if (IsDenied(errno) && stat(m_indexUtf8.c_str(), &st) == 0) m_bLocked = true;
    return false;
  }
  const int dfd = open(m_dataUtf8.c_str(), O_RDWR | O_CLOEXEC);
  if (dfd < 0) {
    if (IsDenied(errno) && stat(m_dataUtf8.c_str(), &st) == 0) m_bLocked = true;
    close(fd);
    return false;
  }
  m_dataFd = dfd;

  bool ok = false;
  do {
    if (fstat(dfd, &st) != 0) break;
    const uint64_t dataLen = static_cast<uint64_t>(st.st_size);
    // Block counts above 0x7FFFFFFF are refused, so every block number fits in 31 bits.
    if (dataLen / GRID_BLOCK_SIZE > 0x7FFFFFFFu) break;
    m_nFileBlocks = static_cast<uint32_t>(dataLen / GRID_BLOCK_SIZE);
    // A data file shorter than one block lacks the reserved block 0 and is rejected.
    if (m_nFileBlocks == 0) break;

    unsigned char head[GRID_INDEX_HEADER];
    if (!ReadAt(fd, head, sizeof(head), 0)) break;
    if (Get32(head + 4) != GRID_INDEX_VERSION) break;
    const uint32_t count = Get32(head + 8);
    // Records beyond the slot count are not read. With 100 in the index and 60 slots, only the
    // first 60, which are the newest, are kept.
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(m_records.size()));

    std::vector<unsigned char> raw(size_t(n) * GRID_RECORD_SIZE);
    if (n && !ReadAt(fd, raw.data(), raw.size(), GRID_INDEX_HEADER)) break;
    bool good = true;
    for (uint32_t i = 0; i < n && good; ++i) {
      const unsigned char* p = raw.data() + size_t(i) * GRID_RECORD_SIZE;
      tagGridRecord& r = m_records[i];
      r = tagGridRecord{};
      good = DecodeKey(p, r.key);
      r.firstBlock = Get32(p + 64);  // only the low word of the 8-byte field counts
      r.length = Get32(p + 80);
      // Block 0 is reserved. A first block of 0 or past the end of the file, a zero length, a bad
      // key field or a repeated key rejects the whole index.
      if (!good || r.length == 0 || r.firstBlock == 0 || r.firstBlock >= m_nFileBlocks) good = false;
      else if (!m_map.emplace(KeyOf(r.key), &r).second) good = false;  // duplicate key
    }
    if (!good) break;
    m_nHeld = n;

    // The free list follows every record the file holds, read or not.
    const uint64_t freeAt = GRID_INDEX_HEADER + uint64_t(count) * GRID_RECORD_SIZE;
    unsigned char word[4];
    if (!ReadAt(fd, word, 4, freeAt)) break;
    const uint32_t nFree = Get32(word);
    // Block 0 can never be free, so at most fileBlocks - 1 entries are possible.
    if (nFree >= m_nFileBlocks) break;
    std::vector<unsigned char> rawFree(size_t(nFree) * 4);
    if (nFree && !ReadAt(fd, rawFree.data(), rawFree.size(), freeAt + 4)) break;
    m_freeList.resize(nFree);
    for (uint32_t i = 0; i < nFree; ++i) m_freeList[i] = Get32(rawFree.data() + size_t(i) * 4);

    if (!CheckChains(m_nFileBlocks)) break;

    // Mark the files open: a crash from here on leaves version 0 behind.
    unsigned char zero[8] = {0};
    // The eight zero bytes clear both the version at offset 4 and the record count at offset 8.
    // Close writes the index only while this version is 0.
    if (!WriteAt(fd, zero, sizeof(zero), 4) || fdatasync(fd) != 0) break;
    ok = true;
  } while (false);

  // The index descriptor is closed in every case; Close later reopens the index by its path.
  close(fd);
  if (!ok) {
    ClearState();
    CloseFds();
  }
  return ok;
}

// Every block may belong to one chain or to the free list only, and every
// chain must have exactly the length its value needs.
bool CGridDataFileCache::CheckChains(uint32_t fileBlocks) {
  // One byte per block marks it as used, and block 0 is marked from the start. First blocks are
  // read for 72 bytes (length, next, key) and later blocks for 8. For a 3-block record the heads
  // must read length/b2, 0/b3 and 0/GRID_CHAIN_END, and the first block's key must equal the
  // record's key.
  std::vector<unsigned char> used(fileBlocks, 0);
  used[0] = 1;
  for (uint32_t b : m_freeList) {
    if (b == 0 || b >= fileBlocks || used[b]) return false;
    used[b] = 1;
  }
  unsigned char head[8 + GRID_KEY_UNITS * 2];
  unsigned char key[GRID_KEY_UNITS * 2];
  for (uint32_t i = 0; i < m_nHeld; ++i) {
    const tagGridRecord& r = m_records[i];
    const uint32_t k = GridBlocksFor(r.length);
    if (k == 0 || k >= fileBlocks) return false;
    EncodeKey(key, r.key);
    uint32_t b = r.firstBlock;
    for (uint32_t j = 0; j < k; ++j) {
      if (b == 0 || b >= fileBlocks || used[b]) return false;
      used[b] = 1;
      const size_t n = j == 0 ? sizeof(head) : 8;
      if (!ReadAt(m_dataFd, head, n, BlockOffset(b))) return false;
      if (Get32(head) != (j == 0 ? r.length : 0u)) return false;
      if (j == 0 && std::memcmp(head + 8, key, sizeof(key)) != 0) return false;
      const uint32_t next = Get32(head + 4);
      // GRID_CHAIN_END must appear at the k-th block exactly: earlier means the chain is too
      // short, later means it is too long.
      if ((j + 1 == k) != (next == GRID_CHAIN_END)) return false;
      b = next;
    }
  }
  return true;
}

// Deletes both files and writes new ones: a data file of one zeroed block (the reserved block 0)
// and an index of zeros sized for every slot. Its version 0 and count 0 read as an open, empty
// index that Close will fill in.
bool CGridDataFileCache::ResetFiles() {
  ClearState();
  CloseFds();
  unlink(m_dataUtf8.c_str());
  unlink(m_indexUtf8.c_str());
  std::memset(m_block, 0, sizeof(m_block));
  int dfd = open(m_dataUtf8.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dfd >= 0) {
    if (WriteAt(dfd, m_block, GRID_BLOCK_SIZE, 0)) {
      m_dataFd = dfd;
      m_nFileBlocks = 1;
    } else {
      close(dfd);
    }
  }
  bool indexWritten = false;
  int ifd = open(m_indexUtf8.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ifd >= 0) {
    std::vector<unsigned char> zeros(GRID_INDEX_HEADER + m_records.size() * GRID_RECORD_SIZE, 0);
    indexWritten = WriteAt(ifd, zeros.data(), zeros.size(), 0);
    close(ifd);
  }
  if (m_dataFd >= 0 && indexWritten) return true;
  // A pair that is not whole would refuse every value: give the space back.
  CloseFds();
  unlink(m_dataUtf8.c_str());
  unlink(m_indexUtf8.c_str());
  return false;
}

// Empties every slot, the map and the free list, but does not relink the list; callers relink with
// LinkInOrder, or, in Close, drop the list altogether.
void CGridDataFileCache::ClearState() {
  for (auto& r : m_records) r = tagGridRecord{};
  m_map.clear();
  m_freeList.clear();
  m_nHeld = 0;
}

void CGridDataFileCache::CloseFds() {
  if (m_dataFd >= 0) close(m_dataFd);
  m_dataFd = -1;
  m_nFileBlocks = 0;
}

void CGridDataFileCache::LinkInOrder() { LinkArray(m_records, m_pFront, m_pBack); }

void CGridDataFileCache::MoveToFront(tagGridRecord* r) {
  Detach(r, m_pFront, m_pBack);
  AttachFront(r, m_pFront, m_pBack);
}

void CGridDataFileCache::MoveToBack(tagGridRecord* r) {
  Detach(r, m_pFront, m_pBack);
  AttachBack(r, m_pFront, m_pBack);
}

// Writes the index back only when the cache is not locked and the index on disk still carries
// version 0, then closes the data file and frees all slots. A second call returns at once.
void CGridDataFileCache::Close() {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bOpen) return;
  if (!m_bLocked) {
    const int fd = open(m_indexUtf8.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      unsigned char head[8];
      // Written only while marked open; a cleanly closed index is kept.
      if (ReadAt(fd, head, sizeof(head), 0) && Get32(head + 4) == 0) {
        std::vector<unsigned char> out(GRID_INDEX_HEADER + size_t(m_nHeld) * GRID_RECORD_SIZE + 4 +
                                       m_freeList.size() * 4, 0);
        Put32(out.data() + 8, m_nHeld);
        unsigned char* p = out.data() + GRID_INDEX_HEADER;
        uint32_t written = 0;
        // Walks front to back so the index lists records newest first. Empty slots are skipped,
        // and at most m_nHeld records are written, which is the count already stored at offset 8.
        for (tagGridRecord* r = m_pFront; r && written < m_nHeld; r = r->next) {
          if (!r->key[0]) continue;
          EncodeKey(p, r->key);
          Put32(p + 64, r->firstBlock);
          Put32(p + 80, r->length);
          p += GRID_RECORD_SIZE;
          ++written;
        }
        Put32(p, static_cast<uint32_t>(m_freeList.size()));
        p += 4;
        for (uint32_t b : m_freeList) {
          Put32(p, b);
          p += 4;
        }
        // Data and index reach the disk before the version says "clean".
        if (m_dataFd >= 0) fdatasync(m_dataFd);
        unsigned char version[4];
        Put32(version, GRID_INDEX_VERSION);
        // The body goes in with its version field still 0. Only after the body is synced is the
        // version written, so a failure at any step leaves 0 and the next Open resets the files.
        if (ftruncate(fd, 0) == 0 && WriteAt(fd, out.data(), out.size(), 0) && fdatasync(fd) == 0)
          WriteAt(fd, version, 4, 4);
      }
      close(fd);
    }
  }
  CloseFds();
  ClearState();
  m_records.clear();
  m_records.shrink_to_fit();
  m_pFront = m_pBack = nullptr;
  m_bOpen = false;
  m_bLocked = false;
}

// Returns 1 when a data descriptor is open, and reopens the file by path when none is. Returns 0
// when the cache is locked or closed or the file cannot be opened. A reopened file's block count
// comes from its size, capped at 31 bits.
int CGridDataFileCache::OpenDataFile() {
  if (m_dataFd >= 0) return 1;
  if (m_bLocked || !m_bOpen) return 0;
  const int fd = open(m_dataUtf8.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return 0;
  }
  m_dataFd = fd;
  m_nFileBlocks = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(st.st_size) / GRID_BLOCK_SIZE, 0x7FFFFFFFu));
  return 1;
}

// True for blocks 1 to m_nFileBlocks - 1; block 0 and blocks past the end never belong to a chain.
bool CGridDataFileCache::BlockInFile(uint32_t block) const { return block != 0 && block < m_nFileBlocks; }

bool CGridDataFileCache::ReadBlock(uint32_t block) {
  return ReadAt(m_dataFd, m_block, GRID_BLOCK_SIZE, BlockOffset(block));
}

// A write at or past the end raises the known block count, so blocks that Allocate claimed beyond
// the file become real.
bool CGridDataFileCache::WriteBlock(uint32_t block) {
  if (!WriteAt(m_dataFd, m_block, GRID_BLOCK_SIZE, BlockOffset(block))) return false;
  if (block >= m_nFileBlocks) m_nFileBlocks = block + 1;
  return true;
}

// After a failed write (a full disk) blocks claimed past the end of the file
// do not exist: they must not stay on the free list.
void CGridDataFileCache::DropUnwrittenBlocks() {
  struct stat st;
  if (m_dataFd < 0 || fstat(m_dataFd, &st) != 0) return;
  // Example: with a 12-block file, claims that raised m_nFileBlocks to 15, and a failed write,
  // only free blocks below 12 are kept, and m_nFileBlocks drops back to 12.
  const uint32_t real = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(st.st_size) / GRID_BLOCK_SIZE, 0x7FFFFFFFu));
  m_freeList.erase(std::remove_if(m_freeList.begin(), m_freeList.end(), [&](uint32_t b) { return b >= real; }),
                   m_freeList.end());
  m_nFileBlocks = real;
}

// Block 0 never holds data, so with a limit or file size of 10 blocks a value may need at most 9.
// When both are 0 or 1 block, every value is refused.
bool CGridDataFileCache::CanHold(uint32_t length) const {
  const uint32_t blocks = std::max(m_nMaxBlocks, m_nFileBlocks);
  return length > 0 && blocks > 1 && GridBlocksFor(length) <= blocks - 1;
}

// Frees a record's chain into `into`; the record leaves the cache.
bool CGridDataFileCache::ReleaseRecord(tagGridRecord* r, std::vector<uint32_t>& into) {
  const unsigned char zero[4] = {0, 0, 0, 0};
  // The first block's length word is zeroed before anything else, so the chain no longer matches a
  // record; if that write fails, nothing is freed. The walk follows next links for at most
  // GridBlocksFor(length) blocks and stops early at GRID_CHAIN_END or at a link outside the file.
  // The slot keeps its place in the list.
  if (!BlockInFile(r->firstBlock) || !WriteAt(m_dataFd, zero, 4, BlockOffset(r->firstBlock))) return false;
  const uint32_t k = GridBlocksFor(r->length);
  uint32_t b = r->firstBlock;
  for (uint32_t j = 0; j < k; ++j) {
    into.push_back(b);
    unsigned char word[4];
    if (!ReadAt(m_dataFd, word, 4, BlockOffset(b) + 4)) return false;
    const uint32_t next = Get32(word);
    if (next == GRID_CHAIN_END || !BlockInFile(next)) break;
    b = next;
  }
  m_map.erase(KeyOf(r->key));
  std::memset(r->key, 0, sizeof(r->key));
  r->firstBlock = 0;
  r->length = 0;
  if (m_nHeld) --m_nHeld;
  return true;
}

// Makes at least k blocks free and leaves the back slot empty for SetData. It first releases the
// back record, then claims new blocks past the end of the file up to m_nMaxBlocks, then releases
// more records from the back toward the front. Example: with k = 3, one free block, a one-block
// back record, 10 file blocks and a limit of 20, releasing gives 2 blocks, claiming block 10 gives
// 3, and m_nFileBlocks becomes 11.
bool CGridDataFileCache::Allocate(uint32_t k) {
  std::vector<uint32_t> gathered;
  if (m_pBack && m_pBack->key[0] && !ReleaseRecord(m_pBack, gathered)) return false;
  auto enough = [&] { return gathered.size() + m_freeList.size() >= k; };
  if (!enough()) {
    uint32_t b = m_nFileBlocks;
    if (b == 0) return false;
    while (b < m_nMaxBlocks && !enough()) gathered.push_back(b++);
    m_nFileBlocks = b;  // claimed now, written by the caller
    for (tagGridRecord* r = m_pBack; r && !enough(); r = r->prev) {
      if (r->key[0] && !ReleaseRecord(r, gathered)) return false;
    }
  }
  // Released and claimed blocks join the end of the free list, while SetData takes blocks from its
  // front, so the older free blocks are used first.
  m_freeList.insert(m_freeList.end(), gathered.begin(), gathered.end());
  return m_freeList.size() >= k;
}

// A key the files already hold returns 1 without being rewritten. Unlike Open, Close, Remove and
// RemoveAll, this takes no lock of its own.
int CGridDataFileCache::SetData(const unsigned short* key, const unsigned char* bytes, uint32_t length) {
  if (!m_bOpen || m_records.empty() || !key || !key[0] || !bytes || length == 0) return 0;
  const std::u16string k16 = KeyOf(key);
  if (m_map.count(k16)) return 1;
  // Refused before anything is evicted for it.
  if (!OpenDataFile() || !CanHold(length)) return 0;
  const uint32_t k = GridBlocksFor(length);
  if (!Allocate(k)) return 0;

  // Allocate left the back slot empty. The chain is written before the slot gets the key, so a
  // failed write leaves the slot free.
  tagGridRecord* slot = m_pBack;
  if (!slot || slot->key[0]) return 0;
  unsigned short keyUnits[GRID_KEY_UNITS + 1] = {0};
  for (size_t i = 0; i < k16.size(); ++i) keyUnits[i] = k16[i];

  uint32_t done = 0;
  // Each block links to the next free-list entry, or to GRID_CHAIN_END for the last one. The first
  // block carries the key at offset 8 and data from offset 72; the rest carry data from offset 8.
  // Every length word stays 0 during this loop.
  for (uint32_t j = 0; j < k; ++j) {
    const uint32_t b = m_freeList[j];
    std::memset(m_block, 0, sizeof(m_block));
    Put32(m_block + 4, j + 1 < k ? m_freeList[j + 1] : GRID_CHAIN_END);
    uint32_t off = 8;
    if (j == 0) {
      EncodeKey(m_block + 8, keyUnits);
      off = 72;
    }
    const uint32_t n = std::min(length - done, GRID_BLOCK_SIZE - off);
    std::memcpy(m_block + off, bytes + done, n);
    done += n;
    if (!WriteBlock(b)) {
      DropUnwrittenBlocks();
      return 0;
    }
  }
  // The length goes into the first block only after every block is written; until then the chain
  // cannot pass the length check in CheckChains or GetData.
  unsigned char word[4];
  Put32(word, length);
  if (!WriteAt(m_dataFd, word, 4, BlockOffset(m_freeList[0]))) {
    DropUnwrittenBlocks();
    return 0;
  }

  const uint32_t first = m_freeList[0];
  // The first k free-list entries are exactly the chain that was just written.
  m_freeList.erase(m_freeList.begin(), m_freeList.begin() + k);
  MoveToFront(slot);
  std::memcpy(slot->key, keyUnits, sizeof(slot->key));
  slot->firstBlock = first;
  slot->length = length;
  slot->value = nullptr;
  m_map[k16] = slot;
  if (m_nHeld < m_records.size()) ++m_nHeld;
  return 1;
}

// Returns a CVMem buffer the caller owns, along with the value's length and first block. The first
// block must carry the record's length and key. A broken chain drops the record from the map and
// moves its slot to the back for reuse.
unsigned char* CGridDataFileCache::GetData(const unsigned short* key, uint32_t& length, uint32_t& firstBlock) {
  length = 0;
  firstBlock = 0;
  if (!m_bOpen || !key || !key[0]) return nullptr;
  auto it = m_map.find(KeyOf(key));
  if (it == m_map.end()) return nullptr;
  tagGridRecord* r = it->second;
  const uint32_t len = r->length;
  auto* out = static_cast<unsigned char*>(CVMem::Allocate(len, __FILE__, __LINE__));
  if (!out) return nullptr;

  bool ok = OpenDataFile() && BlockInFile(r->firstBlock) && ReadBlock(r->firstBlock);
  if (ok) {
    unsigned char k[GRID_KEY_UNITS * 2];
    EncodeKey(k, r->key);
    ok = Get32(m_block) == len && std::memcmp(m_block + 8, k, sizeof(k)) == 0;
  }
  uint32_t done = 0;
  uint32_t off = 72;
  // Counts down the blocks the length allows, so a cycle of next links ends the read instead of
  // looping forever.
  uint32_t blocksLeft = GridBlocksFor(len);
  while (ok) {
    const uint32_t n = std::min(len - done, GRID_BLOCK_SIZE - off);
    std::memcpy(out + done, m_block + off, n);
    done += n;
    if (done == len) break;
    const uint32_t next = Get32(m_block + 4);
    // A chain that ends early, leaves the file or runs too long is broken.
    if (next == GRID_CHAIN_END || !BlockInFile(next) || --blocksLeft == 0 || !ReadBlock(next)) ok = false;
    off = 8;
  }
  if (!ok) {
    CVMem::Deallocate(out);
    m_map.erase(it);
    std::memset(r->key, 0, sizeof(r->key));
    r->firstBlock = 0;
    r->length = 0;
    MoveToBack(r);
    if (m_nHeld) --m_nHeld;
    return nullptr;
  }
  MoveToFront(r);
  length = len;
  firstBlock = r->firstBlock;
  return out;
}

// Unlike ReleaseRecord, this forgets the key and moves the slot to the back before touching the
// file, so the key is gone even when the data file cannot be written. Only then are the blocks
// zeroed and returned to the free list. Returns 1 whenever the key was held.
int CGridDataFileCache::Remove(const unsigned short* key) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bOpen || !key || !key[0]) return 0;
  auto it = m_map.find(KeyOf(key));
  if (it == m_map.end()) return 0;
  tagGridRecord* r = it->second;
  m_map.erase(it);
  if (m_nHeld) --m_nHeld;
  MoveToBack(r);
  if (OpenDataFile() && BlockInFile(r->firstBlock)) {
    const unsigned char zero[4] = {0, 0, 0, 0};
    uint32_t b = r->firstBlock;
    if (WriteAt(m_dataFd, zero, 4, BlockOffset(b))) {
      const uint32_t k = GridBlocksFor(r->length);
      for (uint32_t j = 0; j < k; ++j) {
        m_freeList.push_back(b);
        unsigned char word[4];
        if (!ReadAt(m_dataFd, word, 4, BlockOffset(b) + 4)) break;
        const uint32_t next = Get32(word);
        if (next == GRID_CHAIN_END || !BlockInFile(next)) break;
        b = next;
      }
    }
  }
  std::memset(r->key, 0, sizeof(r->key));
  r->firstBlock = 0;
  r->length = 0;
  return 1;
}

// Clears m_bLocked so that files left alone are replaced as well. The slots are relinked because
// ResetFiles empties them without relinking. The cache stays open even when the reset fails.
int CGridDataFileCache::RemoveAll() {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bOpen) return 0;
  m_bLocked = false;
  const bool reset = ResetFiles();
  LinkInOrder();
  return reset ? 1 : 0;
}

// Looks only at the map; the files are not read.
int CGridDataFileCache::IsExist(const unsigned short* key) const {
  return key && key[0] && m_map.count(KeyOf(key)) ? 1 : 0;
}

// Fills an empty array with keys, newest first. Returns 0 when keys already has entries or when
// nothing is held.
int CGridDataFileCache::GetKeys(CVArray<CVString>& keys) const {
  if (keys.GetSize() != 0 || m_nHeld == 0) return 0;
  for (const tagGridRecord* r = m_pFront; r; r = r->next)
    if (r->key[0]) keys.Add(CVString(r->key));
  return 1;
}

// The size of the data file on disk, found by path, with block 0 included and capped at
// 0xFFFFFFFF; 0 when stat fails.
unsigned int CGridDataFileCache::GetSize() {
  struct stat st;
  if (m_dataUtf8.empty() || stat(m_dataUtf8.c_str(), &st) != 0) return 0;
  return static_cast<unsigned int>(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFFu));
}

// ---- CGridDataCache ---------------------------------------------------------

CGridDataCache::~CGridDataCache() { Release(); }

// Rebuilds the cache from nothing. Release closes any previous files, then memCount slots (at
// least 2) are linked, and the file layer is opened when fileCount and maxSize are both at least
// 1. A failed file open releases everything and returns 0.
int CGridDataCache::Init(const CVString& indexPath, const CVString& dataPath, int memCount, int fileCount,
                         int maxSize) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (memCount < 0 || fileCount < 0 || maxSize < 0) return 0;
  Release();
  try {
    m_slots.assign(static_cast<size_t>(std::max(memCount, 2)), tagGridRecord{});
    m_map.reserve(m_slots.size());
  } catch (const std::bad_alloc&) {
    m_slots.clear();
    return 0;
  }
  LinkInOrder();
  if (fileCount == 1) fileCount = 2;
  if (fileCount >= 1 && maxSize >= 1) {
    m_pFile = new (std::nothrow) CGridDataFileCache();
    if (!m_pFile || !m_pFile->Open(indexPath, dataPath, fileCount, maxSize)) {
      Release();
      return 0;
    }
  }
  m_bInit = true;
  return 1;
}

void CGridDataCache::LinkInOrder() { LinkArray(m_slots, m_pFront, m_pBack); }

void CGridDataCache::Unlink(tagGridRecord* r) { Detach(r, m_pFront, m_pBack); }

// Finds a key and moves its slot to the front; returns nullptr for an empty or unknown key.
tagGridRecord* CGridDataCache::Touch(const std::u16string& key) {
  if (key.empty()) return nullptr;
  auto it = m_map.find(key);
  if (it == m_map.end()) return nullptr;
  tagGridRecord* r = it->second;
  Unlink(r);
  AttachFront(r, m_pFront, m_pBack);
  return r;
}

// Takes ownership of value. A key already held keeps its value.
void CGridDataCache::PushFront(const std::u16string& key, unsigned char* value, uint32_t length,
                               uint32_t firstBlock) {
  if (m_map.count(key) || !m_pBack) {
    CVMem::Deallocate(value);
    return;
  }
  // The least recent slot is reused: its old key leaves the map and its value is freed before the
  // new one moves in at the front.
  tagGridRecord* r = m_pBack;
  if (r->key[0]) {
    m_map.erase(KeyOf(r->key));
    CVMem::Deallocate(r->value);
  }
  Unlink(r);
  AttachFront(r, m_pFront, m_pBack);
  SetKey(r, key);
  r->value = value;
  r->length = length;
  r->firstBlock = firstBlock;
  m_map[key] = r;
}

// Returns 1 when the key ends up stored. Returns 0 on bad input, a key longer than 32 units, a
// value the data file cannot hold, or a failed copy. With writeThrough, the file layer's result is
// the return value.
int CGridDataCache::SetData(const CVString& key, const unsigned char* bytes, uint32_t length, bool writeThrough) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bInit || !bytes || length == 0) return 0;
  const std::u16string k = KeyOf(key);
  if (k.empty() || k.size() > GRID_KEY_UNITS) return 0;
  const bool toFile = writeThrough && m_pFile;
  unsigned short units[GRID_KEY_UNITS + 1] = {0};
  for (size_t i = 0; i < k.size(); ++i) units[i] = k[i];
  // A key memory holds keeps that value, and the files get the same one,
  // so that a later start does not answer with a different value.
  if (toFile) {
    const auto held = m_map.find(k);
    if (held != m_map.end()) return m_pFile->SetData(units, held->second->value, held->second->length);
  }
  // A value the data file can never hold is refused outright.
  if (toFile && !m_pFile->CanHold(length)) return 0;
  // The first value of a key stays: one the files hold already must not be
  // shadowed by a newer copy in memory.
  if (toFile && !m_map.count(k) && m_pFile->IsExist(units)) return 1;
  // The slot owns this copy. If the key is already in memory, PushFront frees it and the older
  // value stays.
  unsigned char* copy = CopyBytes(bytes, length);
  if (!copy) return 0;
  PushFront(k, copy, length, 0);
  if (toFile) return m_pFile->SetData(units, bytes, length);
  return 1;
}

// Returns a new CVMem copy that the caller frees, on a memory hit and on a file hit alike. On a
// file hit, the buffer from the file layer moves into a memory slot and the caller gets a second
// copy; if that copy fails, the value stays cached and nullptr is returned.
unsigned char* CGridDataCache::GetData(const CVString& key, uint32_t& length) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  length = 0;
  if (!m_bInit) return nullptr;
  const std::u16string k = KeyOf(key);
  if (k.empty() || k.size() > GRID_KEY_UNITS) return nullptr;
  if (tagGridRecord* r = Touch(k)) {
    unsigned char* copy = CopyBytes(r->value, r->length);
    if (copy) length = r->length;
    return copy;
  }
  if (!m_pFile) return nullptr;
  unsigned short units[GRID_KEY_UNITS + 1] = {0};
  for (size_t i = 0; i < k.size(); ++i) units[i] = k[i];
  uint32_t len = 0, first = 0;
  unsigned char* value = m_pFile->GetData(units, len, first);
  if (!value) return nullptr;
  unsigned char* copy = CopyBytes(value, len);
  PushFront(k, value, len, first);
  if (copy) length = len;
  return copy;
}

// Checks memory first, then the files. A key longer than 32 units is never passed to the file
// layer.
int CGridDataCache::IsExist(const CVString& key) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bInit) return 0;
  const std::u16string k = KeyOf(key);
  if (k.empty()) return 0;
  if (m_map.count(k)) return 1;
  if (!m_pFile || k.size() > GRID_KEY_UNITS) return 0;
  unsigned short units[GRID_KEY_UNITS + 1] = {0};
  for (size_t i = 0; i < k.size(); ++i) units[i] = k[i];
  return m_pFile->IsExist(units);
}

// Touch finds the slot; its value is then freed, the slot is cleared and moved to the back so it
// is reused first. With withFiles, the file record is removed too. Returns 1 if either layer held
// the key.
int CGridDataCache::Remove(const CVString& key, bool withFiles) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bInit) return 0;
  const std::u16string k = KeyOf(key);
  int removed = 0;
  if (tagGridRecord* r = Touch(k)) {
    Unlink(r);
    CVMem::Deallocate(r->value);
    m_map.erase(k);
    *r = tagGridRecord{};
    AttachBack(r, m_pFront, m_pBack);
    removed = 1;
  }
  if (withFiles && m_pFile && !k.empty() && k.size() <= GRID_KEY_UNITS) {
    unsigned short units[GRID_KEY_UNITS + 1] = {0};
    for (size_t i = 0; i < k.size(); ++i) units[i] = k[i];
    if (m_pFile->Remove(units)) removed = 1;
  }
  return removed;
}

// Empties every memory slot and resets the files. The result is the file reset's result, or 1 when
// there is no file layer.
int CGridDataCache::RemoveAll() {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bInit) return 0;
  m_map.clear();
  for (auto& s : m_slots) {
    CVMem::Deallocate(s.value);
    s = tagGridRecord{};
  }
  LinkInOrder();
  return m_pFile ? m_pFile->RemoveAll() : 1;
}

unsigned int CGridDataCache::GetSize() {
  _zerva_vi::CVMutexLock lock(m_mutex);
  return m_pFile ? m_pFile->GetSize() : 0;
}

// Lists file keys first, newest first, then the memory keys the files do not hold. When the files
// hold records, a non-empty array is refused before any memory key is added. Returns 1 if memory
// holds any key, and otherwise the file layer's result.
int CGridDataCache::GetKeys(CVArray<CVString>& keys) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  if (!m_bInit) return 0;
  int fileResult = 0;
  if (m_pFile) {
    if (m_pFile->GetCount() > 0 && keys.GetSize() != 0) return 0;
    fileResult = m_pFile->GetKeys(keys);
  }
  bool memHeld = false;
  for (tagGridRecord* r = m_pFront; r; r = r->next) {
    if (!r->key[0]) continue;
    memHeld = true;
    if (m_pFile && m_pFile->IsExist(r->key)) continue;
    keys.Add(CVString(r->key));
  }
  return memHeld ? 1 : fileResult;
}

// True for any nonzero length when there is no file layer; otherwise the data file's CanHold
// decides.
bool CGridDataCache::CanStore(uint32_t length) {
  _zerva_vi::CVMutexLock lock(m_mutex);
  return length > 0 && (!m_pFile || m_pFile->CanHold(length));
}

// Frees every slot value, then closes and deletes the file layer, which writes its index. Both
// Init and the destructor call this.
void CGridDataCache::Release() {
  _zerva_vi::CVMutexLock lock(m_mutex);
  for (auto& s : m_slots) CVMem::Deallocate(s.value);
  m_slots.clear();
  m_map.clear();
  m_pFront = m_pBack = nullptr;
  if (m_pFile) {
    m_pFile->Close();
    delete m_pFile;
    m_pFile = nullptr;
  }
  m_bInit = false;
}

}  // namespace _zerva_framework
