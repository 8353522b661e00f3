// Opens the input as a resource pack and reads every member, merges it as an
// update into a small full pack, and merges a small update into it as the
// full pack; each merged pack is opened and read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/map/core/style/ResPack.h"
#include "engine/vi/vos/VCMMap.h"

using _zerva_framework::CResPack;
using _zerva_vi::CVString;

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/respack-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

CVString Path(const std::string& s) { return _zerva_vi::CVCMMap::Utf8ToUnicode(s.c_str(), int(s.size())); }

void Write(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void ReadAll(const CResPack& pack) {
  std::vector<char> buf;
  _zerva_vi::VPOSITION pos = pack.Index().GetStartPosition();
  while (pos) {
    CVString name;
    void* entry = nullptr;
    pack.Index().GetNextAssoc(pos, name, entry);
    const int len = pack.GetFileLength(name);
    buf.resize(size_t(len > 0 ? len : 1));
    pack.ReadFile(name, buf.data(), len);
  }
}

// A full pack of version 1, kind 1, with members "a" and "b".
const uint8_t kFull[] = "RS\x01\0\0\0\x01\0\0\0\x3e\0\0\0"
                        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                        "{\"ua\":0,\"files\":[{\"n\":\"a\",\"p\":0,\"l\":2},{\"n\":\"b\",\"p\":2,\"l\":3}]}"
                        "aabbb";

// An update of version 9, kind 1, with member "b".
const uint8_t kPart[] = "RS\x09\0\0\0\x01\0\0\0\x28\0\0\0"
                        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                        "{\"ua\":1,\"files\":[{\"n\":\"b\",\"p\":0,\"l\":2}]}"
                        "BB";

void MergeAndRead(const std::string& full, const std::string& part, const std::string& out) {
  std::remove(out.c_str());
  if (CResPack::MergeUpdate(Path(full), Path(part), Path(out))) {
    CResPack merged;
    if (merged.Open(Path(out)) == 0) ReadAll(merged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string part = Dir() + "/part", full = Dir() + "/full", out = Dir() + "/out";
  Write(part, data, size);
  CResPack pack;
  if (pack.Open(Path(part)) == 0) ReadAll(pack);

  Write(full, kFull, sizeof(kFull) - 1);
  MergeAndRead(full, part, out);

  Write(full, data, size);
  Write(part, kPart, sizeof(kPart) - 1);
  MergeAndRead(full, part, out);
  return 0;
}
