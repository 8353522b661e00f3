// An offline traffic file from the input: opening, verifying and reading
// blocks by keys around its index must stay inside the file and hand out
// only blocks that lie in it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/map/data/ZVIDDataVMP.h"
#include "engine/vi/vsi/VGlobal.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder = [] {
    _zerva_vi::VosGlobalInit();
    const auto dir = std::filesystem::temp_directory_path() / ("traffic_offline_fuzzer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string() + "/";
  }();
  {
    std::ofstream out(folder + "5.dat_svc", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  ZVIDVerifyOfflineFile(CVString((folder + "5.dat_svc").c_str()));
  CTrafficOfflineDataFileReader reader;
  if (!reader.Open(CVString(folder.c_str()), 5)) return 0;
  const _OfflineFileHeader_& h = reader.Header();
  for (int level = h.minLevel - 1; level <= h.minLevel + 8; ++level) {
    for (int dx = -1; dx < 3; ++dx) {
      for (int dy = -1; dy < 3; ++dy) {
        CVString key;
        key.Format(u"%d_%d_%d", level, dx + (size > 153 ? data[152] | data[153] << 8 : 0),
                   dy + (size > 155 ? data[154] | data[155] << 8 : 0));
        uint8_t* bytes = nullptr;
        unsigned int length = 0;
        if (reader.ReadBlock(key, &bytes, &length)) {
          if (!bytes || length == 0 || length > size) std::abort();
          _zerva_vi::CVMem::Deallocate(bytes);
        }
      }
    }
  }
  return 0;
}
