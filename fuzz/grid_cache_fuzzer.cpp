// Opens a crafted index/data file pair as a grid cache and works with it.
// Input: a 2-byte little-endian index length, the index bytes, then the data
// file bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/vi/com/util/GridDataCache.h"
#include "engine/vi/vos/VMem.h"

using _zerva_framework::CGridDataCache;
using _zerva_vi::CVArray;
using _zerva_vi::CVString;

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    // A memory file system keeps the syncs of every close cheap.
    char shm[] = "/dev/shm/grid-cache-fuzz-XXXXXX";
    if (const char* d = mkdtemp(shm)) return std::string(d);
    char tmpl[] = "/tmp/grid-cache-fuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

void WriteFile(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

CVString Wide(const std::string& s) {
  std::u16string u(s.begin(), s.end());
  return CVString(u.c_str());
}

void Exercise(CGridDataCache& cache) {
  CVArray<CVString> keys;
  cache.GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    uint32_t n = 0;
    _zerva_vi::CVMem::Deallocate(cache.GetData(keys[i], n));
  }
  static const unsigned char value[5000] = {1, 2, 3};
  cache.SetData(CVString(u"fuzz-new"), value, sizeof(value), true);
  cache.SetData(CVString(u"fuzz-small"), value, 10, true);
  if (keys.GetSize() > 0) cache.Remove(keys[0], true);
  cache.GetSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t idxLen = size >= 2 ? (data[0] | data[1] << 8) : 0;
  const uint8_t* rest = size >= 2 ? data + 2 : data;
  const size_t restLen = size >= 2 ? size - 2 : 0;
  if (idxLen > restLen) idxLen = restLen;
  const std::string idx = Folder() + "/f.idx", dat = Folder() + "/f.dat";
  WriteFile(idx, rest, idxLen);
  WriteFile(dat, rest + idxLen, restLen - idxLen);

  CGridDataCache cache;
  cache.Init(Wide(idx), Wide(dat), 2, 8, 16 * 2048);
  Exercise(cache);
  cache.Release();  // writes the index back
  cache.Init(Wide(idx), Wide(dat), 2, 8, 16 * 2048);
  Exercise(cache);
  cache.Release();
  return 0;
}
