#include "engine/vi/com/util/VZip.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

constexpr uint32_t kSigLocal = 0x04034B50;
constexpr uint32_t kSigLocalAlt = 0xBBBBBBBB;  // our own packages
constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigZip64End = 0x06064B50;
constexpr unsigned kCentralRecordSize = 46;
constexpr unsigned kLocalHeaderSize = 30;
constexpr unsigned kReadBufferSize = 16384;
constexpr unsigned kScanWindow = 1024;
// How far from the end the records can start: the end record (22 bytes)
// followed by a comment of up to 0xFFFF bytes, and the ZIP64 locator (20
// bytes) right before it.
constexpr uint64_t kEndScanBack = 0xFFFF + 22;
constexpr uint64_t kLocatorScanBack = kEndScanBack + 20;

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

}  // namespace

struct ReadState {
  unsigned char* buffer;
  z_stream stream;
  bool inflating;
  uint16_t method;
  uint32_t crc;
  uint32_t expectedCrc;
  uint64_t compressedLeft;
  uint64_t uncompressedLeft;
  uint64_t filePos;  // next compressed byte in the file
  bool inputEnded;   // the data (or the deflate stream) is exhausted
};

struct unz64_s {
  FILE* fp;
  unz_global_info64 gi;
  uint64_t byteBefore;  // bytes in front of the archive proper
  uint64_t cdOffset;
  uint64_t cdSize;
  uint64_t recordPos;  // file position of the current central record
  uint64_t fileIndex;
  bool hasCurrent;
  unz_file_info64 cur;
  uint64_t curLocalOffset;
  ReadState* rs;
};

namespace {

// Reads exactly n bytes at pos; false on a failed seek or a short read.
bool ReadAt(FILE* fp, uint64_t pos, void* out, size_t n) {
  if (pos > static_cast<uint64_t>(INT64_MAX)) return false;
  if (fseeko(fp, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  return n == 0 || fread(out, 1, n, fp) == n;
}

bool FileSize(FILE* fp, uint64_t* size) {
  if (fseeko(fp, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(fp);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

// Finds the last occurrence of sig that starts within the final scanBack
// bytes, scanning backwards in overlapping windows.
bool FindBackwards(FILE* fp, uint64_t size, uint64_t scanBack, const unsigned char sig[4], uint64_t* found) {
  const uint64_t maxBack = size < scanBack ? size : scanBack;
  unsigned char buf[kScanWindow + 4];
  uint64_t back = 4;
  while (back < maxBack) {
    back = back + kScanWindow > maxBack ? maxBack : back + kScanWindow;
    const uint64_t readPos = size - back;
    const uint64_t avail = size - readPos;
    const size_t readSize = static_cast<size_t>(avail < sizeof buf ? avail : sizeof buf);
    if (!ReadAt(fp, readPos, buf, readSize)) return false;
    for (size_t i = readSize - 3; i-- > 0;) {
      if (std::memcmp(buf + i, sig, 4) == 0) {
        *found = readPos + i;
        return true;
      }
    }
  }
  return false;
}

// Reads the ZIP64 end record that the locator at pos points to; false when
// the locator or the record does not hold up.
bool ReadZip64End(unz64_s* h, uint64_t pos, uint64_t* recordPos) {
  unsigned char loc[20];
  if (!ReadAt(h->fp, pos, loc, sizeof loc)) return false;
  if (Get32(loc + 4) != 0 || Get32(loc + 16) != 1) return false;
  *recordPos = Get64(loc + 8);
  unsigned char rec[56];
  if (!ReadAt(h->fp, *recordPos, rec, sizeof rec)) return false;
  if (Get32(rec) != kSigZip64End) return false;
  h->gi.number_entry = Get64(rec + 32);
  h->cdSize = Get64(rec + 40);
  h->cdOffset = Get64(rec + 48);
  h->gi.size_comment = 0;
  return true;
}

// Locates the central directory. Returns false when the file is no archive.
bool ReadEndRecords(unz64_s* h) {
  uint64_t size = 0;
  if (!FileSize(h->fp, &size)) return false;

  static const unsigned char kLocator[4] = {0x50, 0x4B, 0x06, 0x07};
  static const unsigned char kEnd[4] = {0x50, 0x4B, 0x05, 0x06};
  uint64_t recordPos = 0;
  uint64_t pos = 0;
  // The locator's bytes can turn up in the last entry's data or in the
  // comment of an ordinary archive: one that does not hold up is no locator.
  // A real one that does not (it sits right before the end record) leaves
  // the ZIP64 records between directory and end record, so the end record
  // cannot tell the prefix: that archive stays refused.
  const bool locator = FindBackwards(h->fp, size, kLocatorScanBack, kLocator, &pos);
  const uint64_t locatorPos = pos;
  const bool zip64 = locator && ReadZip64End(h, pos, &recordPos);
  if (!zip64) {
    if (!FindBackwards(h->fp, size, kEndScanBack, kEnd, &pos)) return false;
    if (locator && locatorPos + 20 == pos) return false;
    unsigned char rec[22];
    if (!ReadAt(h->fp, pos, rec, sizeof rec)) return false;
    if (Get16(rec + 4) != 0 || Get16(rec + 6) != 0) return false;
    if (Get16(rec + 8) != Get16(rec + 10)) return false;
    recordPos = pos;
    h->gi.number_entry = Get16(rec + 10);
    h->cdSize = Get32(rec + 12);
    h->cdOffset = Get32(rec + 16);
    h->gi.size_comment = Get16(rec + 20);
  }
  if (h->cdOffset > recordPos || h->cdSize > recordPos - h->cdOffset) return false;
  h->byteBefore = recordPos - (h->cdOffset + h->cdSize);
  return true;
}

void DecodeDosDate(uint32_t d, tm_unz* t) {
  t->tm_sec = static_cast<int>((d & 0x1F) * 2);
  t->tm_min = static_cast<int>((d >> 5) & 0x3F);
  t->tm_hour = static_cast<int>((d >> 11) & 0x1F);
  t->tm_mday = static_cast<int>((d >> 16) & 0x1F);
  t->tm_mon = static_cast<int>((d >> 21) & 0x0F) - 1;
  t->tm_year = static_cast<int>(d >> 25) + 1980;
}

// Takes the values that the record left at 0xFFFFFFFF from a ZIP64 block.
void ApplyZip64Extra(const unsigned char* extra, size_t len, bool bigU, bool bigC, bool bigOff,
                     unz_file_info64* info, uint64_t* localOffset) {
  size_t p = 0;
  while (p + 4 <= len) {
    const uint16_t id = Get16(extra + p);
    const uint16_t blockLen = Get16(extra + p + 2);
    p += 4;
    if (blockLen > len - p) return;
    if (id == 1) {
      const unsigned char* b = extra + p;
      size_t q = 0;
      if (bigU) {
        if (q + 8 > blockLen) return;
        info->uncompressed_size = Get64(b + q);
        q += 8;
      }
      if (bigC) {
        if (q + 8 > blockLen) return;
        info->compressed_size = Get64(b + q);
        q += 8;
      }
      if (bigOff && q + 8 <= blockLen) *localOffset = Get64(b + q);
      return;
    }
    p += blockLen;
  }
}

// Reads the central record at h->recordPos into info and localOffset, and
// copies the name, extra field and comment into the buffers that are given.
int ReadRecord(unz64_s* h, unz_file_info64* info, uint64_t* localOffset, char* name,
               unsigned long nameSize, void* extra, unsigned long extraSize, char* comment,
               unsigned long commentSize) {
  unsigned char r[kCentralRecordSize];
  if (!ReadAt(h->fp, h->recordPos, r, sizeof r)) return UNZ_ERRNO;
  if (Get32(r) != kSigCentral) return UNZ_BADZIPFILE;
  unz_file_info64 fi;
  fi.version = Get16(r + 4);
  fi.version_needed = Get16(r + 6);
  fi.flag = Get16(r + 8);
  fi.compression_method = Get16(r + 10);
  fi.dosDate = Get32(r + 12);
  fi.crc = Get32(r + 16);
  fi.compressed_size = Get32(r + 20);
  fi.uncompressed_size = Get32(r + 24);
  fi.size_filename = Get16(r + 28);
  fi.size_file_extra = Get16(r + 30);
  fi.size_file_comment = Get16(r + 32);
  fi.disk_num_start = Get16(r + 34);
  fi.internal_fa = Get16(r + 36);
  fi.external_fa = Get32(r + 38);
  DecodeDosDate(fi.dosDate, &fi.tmu_date);
  uint64_t offset = Get32(r + 42);

  int err = UNZ_OK;
  uint64_t pos = h->recordPos + kCentralRecordSize;
  if (name) {
    if (fi.size_filename >= nameSize) {
      // A cut name without its terminator would be taken for another path.
      if (nameSize > 0) name[0] = '\0';
      err = UNZ_PARAMERROR;
    } else {
      if (!ReadAt(h->fp, pos, name, fi.size_filename)) return UNZ_ERRNO;
      name[fi.size_filename] = '\0';
    }
  }
  pos += fi.size_filename;

  const bool bigU = fi.uncompressed_size == 0xFFFFFFFFu;
  const bool bigC = fi.compressed_size == 0xFFFFFFFFu;
  const bool bigOff = offset == 0xFFFFFFFFu;
  if (fi.size_file_extra > 0 && (bigU || bigC || bigOff || (extra && extraSize > 0))) {
    unsigned char* buf = static_cast<unsigned char*>(CVMem::Allocate(fi.size_file_extra, __FILE__, __LINE__));
    if (!buf) return UNZ_INTERNALERROR;
    if (!ReadAt(h->fp, pos, buf, fi.size_file_extra)) {
      CVMem::Deallocate(buf);
      return UNZ_ERRNO;
    }
    if (extra && extraSize > 0)
      std::memcpy(extra, buf, fi.size_file_extra < extraSize ? fi.size_file_extra : extraSize);
    if (bigU || bigC || bigOff) ApplyZip64Extra(buf, fi.size_file_extra, bigU, bigC, bigOff, &fi, &offset);
    CVMem::Deallocate(buf);
  }
  pos += fi.size_file_extra;

  if (comment && commentSize > 0) {
    const unsigned long n = fi.size_file_comment < commentSize ? fi.size_file_comment : commentSize;
    if (!ReadAt(h->fp, pos, comment, n)) return UNZ_ERRNO;
    if (n < commentSize) comment[n] = '\0';
  }

  if (info) *info = fi;
  if (localOffset) *localOffset = offset;
  return err;
}

void FreeReadState(unz64_s* h) {
  ReadState* rs = h->rs;
  if (!rs) return;
  if (rs->inflating) inflateEnd(&rs->stream);
  CVMem::Deallocate(rs->buffer);
  VDelete(rs);
  h->rs = nullptr;
}

}  // namespace

unzFile unzOpen64(const char* path) {
  if (!path) return nullptr;
  FILE* fp = std::fopen(path, "rb");
  if (!fp) return nullptr;
  unz64_s* h = VNew<unz64_s>(1, __FILE__, __LINE__);
  if (!h) {
    std::fclose(fp);
    return nullptr;
  }
  h->fp = fp;
  if (!ReadEndRecords(h)) {
    std::fclose(fp);
    VDelete(h);
    return nullptr;
  }
  unzGoToFirstFile(h);
  return h;
}

int unzClose(unzFile file) {
  if (!file) return UNZ_PARAMERROR;
  if (file->rs) unzCloseCurrentFile(file);
  std::fclose(file->fp);
  VDelete(file);
  return UNZ_OK;
}

int unzGetGlobalInfo64(unzFile file, unz_global_info64* info) {
  if (!file || !info) return UNZ_PARAMERROR;
  *info = file->gi;
  return UNZ_OK;
}

int unzGoToFirstFile(unzFile file) {
  if (!file) return UNZ_PARAMERROR;
  file->recordPos = file->byteBefore + file->cdOffset;
  file->fileIndex = 0;
  if (file->gi.number_entry == 0) {
    file->hasCurrent = false;
    return UNZ_END_OF_LIST_OF_FILE;
  }
  const int err = ReadRecord(file, &file->cur, &file->curLocalOffset, nullptr, 0, nullptr, 0, nullptr, 0);
  file->hasCurrent = err == UNZ_OK;
  return err;
}

int unzGoToNextFile(unzFile file) {
  if (!file) return UNZ_PARAMERROR;
  if (!file->hasCurrent) return UNZ_END_OF_LIST_OF_FILE;
  if (file->gi.number_entry != 0xFFFF && file->fileIndex + 1 == file->gi.number_entry)
    return UNZ_END_OF_LIST_OF_FILE;
  const uint64_t next = file->recordPos + kCentralRecordSize + file->cur.size_filename +
                        file->cur.size_file_extra + file->cur.size_file_comment;
  // A count of 0xFFFF may stand for more entries than the field holds: the
  // list then ends where the directory does.
  if (file->gi.number_entry == 0xFFFF && next >= file->byteBefore + file->cdOffset + file->cdSize)
    return UNZ_END_OF_LIST_OF_FILE;
  file->recordPos = next;
  file->fileIndex++;
  const int err = ReadRecord(file, &file->cur, &file->curLocalOffset, nullptr, 0, nullptr, 0, nullptr, 0);
  file->hasCurrent = err == UNZ_OK;
  return err;
}

int unzGetCurrentFileInfo64(unzFile file, unz_file_info64* info, char* name, unsigned long nameSize,
                            void* extra, unsigned long extraSize, char* comment,
                            unsigned long commentSize) {
  if (!file || !file->hasCurrent) return UNZ_PARAMERROR;
  return ReadRecord(file, info, nullptr, name, nameSize, extra, extraSize, comment, commentSize);
}

int unzOpenCurrentFile(unzFile file) {
  if (!file || !file->hasCurrent) return UNZ_PARAMERROR;
  if (file->rs) unzCloseCurrentFile(file);

  const unz_file_info64& ci = file->cur;
  const uint64_t headerPos = file->byteBefore + file->curLocalOffset;
  if (headerPos < file->curLocalOffset) return UNZ_BADZIPFILE;
  unsigned char l[kLocalHeaderSize];
  if (!ReadAt(file->fp, headerPos, l, sizeof l)) return UNZ_ERRNO;
  const uint32_t sig = Get32(l);
  if (sig != kSigLocal && sig != kSigLocalAlt) return UNZ_BADZIPFILE;
  const uint16_t flag = Get16(l + 6);
  const uint16_t method = Get16(l + 8);
  // Other methods (bzip2 among them) are refused: their raw bytes are no content.
  if (method != ci.compression_method || (method != 0 && method != 8)) return UNZ_BADZIPFILE;
  if ((flag & 8) == 0) {
    const uint32_t crc = Get32(l + 14);
    const uint32_t csize = Get32(l + 18);
    const uint32_t usize = Get32(l + 22);
    if (crc != ci.crc) return UNZ_BADZIPFILE;
    if (csize != ci.compressed_size && csize != 0xFFFFFFFFu) return UNZ_BADZIPFILE;
    if (usize != ci.uncompressed_size && usize != 0xFFFFFFFFu) return UNZ_BADZIPFILE;
  }
  if (Get16(l + 26) != ci.size_filename) return UNZ_BADZIPFILE;
  const uint16_t extraLen = Get16(l + 28);

  ReadState* rs = VNew<ReadState>(1, __FILE__, __LINE__);
  if (!rs) return UNZ_INTERNALERROR;
  rs->buffer = static_cast<unsigned char*>(CVMem::Allocate(kReadBufferSize, __FILE__, __LINE__));
  if (!rs->buffer) {
    VDelete(rs);
    return UNZ_INTERNALERROR;
  }
  rs->method = method;
  if (method == 8) {
    const int zerr = inflateInit2(&rs->stream, -MAX_WBITS);
    if (zerr != Z_OK) {
      CVMem::Deallocate(rs->buffer);
      VDelete(rs);
      return zerr;
    }
    rs->inflating = true;
  }
  rs->crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  rs->expectedCrc = ci.crc;
  rs->compressedLeft = ci.compressed_size;
  rs->uncompressedLeft = ci.uncompressed_size;
  rs->filePos = headerPos + kLocalHeaderSize + ci.size_filename + extraLen;
  file->rs = rs;
  return UNZ_OK;
}

int unzReadCurrentFile(unzFile file, void* buffer, unsigned int length) {
  if (!file || !file->rs) return UNZ_PARAMERROR;
  ReadState* rs = file->rs;
  if (!rs->buffer) return UNZ_END_OF_LIST_OF_FILE;
  if (length == 0) return 0;
  if (!buffer) return UNZ_PARAMERROR;

  uint64_t want = length;
  if (want > 0x7FFFFFFF) want = 0x7FFFFFFF;  // the count must stay a positive int
  if (want > rs->uncompressedLeft) want = rs->uncompressedLeft;

  z_stream& z = rs->stream;
  z.next_out = static_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(want);
  int read = 0;
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && rs->compressedLeft > 0) {
      const uInt n = static_cast<uInt>(rs->compressedLeft < kReadBufferSize ? rs->compressedLeft : kReadBufferSize);
      if (!ReadAt(file->fp, rs->filePos, rs->buffer, n)) return UNZ_ERRNO;
      rs->filePos += n;
      rs->compressedLeft -= n;
      z.next_in = rs->buffer;
      z.avail_in = n;
    }
    Bytef* const outStart = z.next_out;
    int err = Z_OK;
    if (rs->method == 0) {
      if (z.avail_in == 0) {
        rs->inputEnded = true;
        break;
      }
      const uInt n = z.avail_in < z.avail_out ? z.avail_in : z.avail_out;
      std::memcpy(z.next_out, z.next_in, n);
      z.next_in += n;
      z.avail_in -= n;
      z.next_out += n;
      z.avail_out -= n;
    } else {
      err = inflate(&z, Z_SYNC_FLUSH);
      if (err >= 0 && z.msg) err = Z_DATA_ERROR;
    }
    const uInt produced = static_cast<uInt>(z.next_out - outStart);
    rs->crc = static_cast<uint32_t>(crc32(rs->crc, outStart, produced));
    rs->uncompressedLeft -= produced;
    read += static_cast<int>(produced);
    if (rs->method == 0) continue;
    if (err == Z_STREAM_END) {
      rs->inputEnded = true;
      break;
    }
    const bool dry = z.avail_in == 0 && rs->compressedLeft == 0;
    if (err == Z_BUF_ERROR && dry) {
      rs->inputEnded = true;
      break;
    }
    if (err != Z_OK) return err;
    if (produced == 0 && dry) {
      rs->inputEnded = true;
      break;
    }
  }
  return read;
}

int unzCloseCurrentFile(unzFile file) {
  if (!file || !file->rs) return UNZ_PARAMERROR;
  ReadState* rs = file->rs;
  int err = UNZ_OK;
  // Data that ends short of the directory's size is as wrong as a bad CRC.
  if (rs->uncompressedLeft == 0) {
    if (rs->crc != rs->expectedCrc) err = UNZ_CRCERROR;
  } else if (rs->inputEnded) {
    err = UNZ_CRCERROR;
  }
  FreeReadState(file);
  return err;
}

}  // namespace _zerva_vi
