// Opens the input as an archive and reads every entry it lists.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "engine/vi/com/util/VZip.h"

using namespace _zerva_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // memfd_create makes an in-memory file once for all runs; unzOpen64 wants a path, so the file is
  // reached through /proc/self/fd.
  static int fd = memfd_create("zip_fuzzer", 0);
  if (fd < 0) return 0;
  // Truncating first drops bytes left by a longer earlier input; a short write skips this input.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  unzFile f = unzOpen64(path);
  if (!f) return 0;
  unz_global_info64 gi;
  unzGetGlobalInfo64(f, &gi);
  int entries = 0;
  // The loop ends on any result other than UNZ_OK or after 64 entries.
  for (int r = unzGoToFirstFile(f); r == UNZ_OK && entries < 64; r = unzGoToNextFile(f), ++entries) {
    unz_file_info64 info;
    char name[64];
    unsigned char extra[32];
    char comment[16];
    unzGetCurrentFileInfo64(f, &info, name, sizeof name, extra, sizeof extra, comment, sizeof comment);
    // An entry that will not open is skipped; the loop step still moves on to the next one.
    if (unzOpenCurrentFile(f) != UNZ_OK) continue;
    unsigned char buf[4096];
    // Bounded: a tiny deflate stream can claim gigabytes.
    for (int i = 0; i < 256 && unzReadCurrentFile(f, buf, sizeof buf) > 0; ++i) {
    }
    unzCloseCurrentFile(f);
  }
  unzClose(f);
  return 0;
}
