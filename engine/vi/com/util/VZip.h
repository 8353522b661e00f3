#pragma once
// Reader of ZIP archives (offline map packages): lists entries and inflates
// them. Local headers may carry the signature 0xBBBBBBBB as well as the
// standard one; ZIP64 records and data prepended to the archive are
// understood. Stored and deflated entries only; no encryption, no writing.
#include <cstdint>

namespace _zerva_vi {

constexpr int UNZ_OK = 0;
constexpr int UNZ_EOF = 0;
constexpr int UNZ_ERRNO = -1;
constexpr int UNZ_END_OF_LIST_OF_FILE = -100;
constexpr int UNZ_PARAMERROR = -102;
constexpr int UNZ_BADZIPFILE = -103;
constexpr int UNZ_INTERNALERROR = -104;
constexpr int UNZ_CRCERROR = -105;

struct unz64_s;
typedef unz64_s* unzFile;

struct unz_global_info64 {
  uint64_t number_entry;    // entries in the central directory
  unsigned long size_comment;  // archive comment length (0 for ZIP64 archives)
};

struct tm_unz {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;
  int tm_mon;   // 0 = January
  int tm_year;  // full year
};

struct unz_file_info64 {
  uint16_t version;
  uint16_t version_needed;
  uint16_t flag;                // bit 3: sizes and CRC in a data descriptor
  uint16_t compression_method;  // 0 stored, 8 deflate, 12 bzip2 (not read)
  uint32_t dosDate;
  uint32_t crc;
  uint64_t compressed_size;
  uint64_t uncompressed_size;
  uint16_t size_filename;
  uint16_t size_file_extra;
  uint16_t size_file_comment;
  uint16_t disk_num_start;
  uint16_t internal_fa;
  uint32_t external_fa;
  tm_unz tmu_date;
};

// Opens an existing archive and makes its first entry current; null when the
// file is missing or is not an archive.
unzFile unzOpen64(const char* path);
int unzClose(unzFile file);
int unzGetGlobalInfo64(unzFile file, unz_global_info64* info);
int unzGoToFirstFile(unzFile file);
// UNZ_END_OF_LIST_OF_FILE after the last entry.
int unzGoToNextFile(unzFile file);
// Fills the outputs that are not null from the current entry. The name is
// returned as stored (no path checks) and always zero-terminated: a name that
// does not fit nameSize - 1 bytes gives UNZ_PARAMERROR and an empty name.
int unzGetCurrentFileInfo64(unzFile file, unz_file_info64* info, char* name, unsigned long nameSize,
                            void* extra, unsigned long extraSize, char* comment,
                            unsigned long commentSize);
// Opens the current entry for reading. Entries that are neither stored nor
// deflated are refused with UNZ_BADZIPFILE.
int unzOpenCurrentFile(unzFile file);
// Bytes read into buffer, 0 at the end of the entry, or a negative code.
int unzReadCurrentFile(unzFile file, void* buffer, unsigned int length);
// UNZ_CRCERROR when the entry's content was read to its end and its CRC-32
// differs, or when the data ended before the size the directory gives.
int unzCloseCurrentFile(unzFile file);

}  // namespace _zerva_vi
