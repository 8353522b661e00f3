// Reads the input as a style file (style set indexes 0 and 1, the second
// often beyond the sets) and looks up every item type of a range of ids at
// every level it has and one past.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/map/core/style/StyleData.h"
#include "engine/vi/vos/VCMMap.h"

using namespace _zerva_framework;

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/style-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string path = Dir() + "/mapstyle.sty";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const std::string folder = Dir() + "/";
  CStyleData style;
  for (int set = 0; set < 2; ++set) {
    style.SetStyleParams(_zerva_vi::CVCMMap::Utf8ToUnicode(folder.c_str(), int(folder.size())), 163 + 163 * set, set,
                         1.0f + set);
    style.GetStyle(0, 1, 0, 0);
    const int levels = style.LevelCount(0);
    for (int level = 0; level <= levels + 1; ++level)
      for (unsigned id = 0; id <= 320; id += (id < 96 ? 1 : 7))
        for (int type = 0; type < 6; ++type) style.GetStyle(id, unsigned(level), type, 0);
  }
  return 0;
}
