// A finished package (".dat_svc") of arbitrary bytes as the folder scan
// reads it: header, format and sampled checksum. Nothing read may pass the
// file's end, whatever its length.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/map/data/ZVMDDataVMP.h"
#include "engine/vi/vsi/VGlobal.h"

using namespace _zerva_framework;

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/offline_scan_fuzzer.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    _zerva_vi::VosGlobalInit();
    return std::string(d);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte stretches the file past the whole-file checksum limit,
  // so that the sampled form is read too.
  const size_t pad = size > 0 && (data[0] & 1) ? 1100000 : 0;
  const std::string path = Folder() + "/x.dat_svc";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  for (size_t i = 0; i < pad; ++i) std::fputc(int(i & 0xFF), f);
  std::fclose(f);
  tagZVMDPackageCheck check;
  const int state = CZVMDDataVMP::CheckPackage(_zerva_vi::CVString(path.c_str()), check);
  if (state < kPackageUnreadable || state > kPackageSound) std::abort();
  if (state != kPackageUnreadable && check.length != size + pad) std::abort();
  return 0;
}
