// Imports arbitrary bytes as an older configuration file (the fixed record
// or JSON). The import must never crash, and must always delete the file it
// read, whatever it held.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/map/core/CVSysConfig.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Settings.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

struct Setup {
  std::string dir;
  IVSysConfigInterface* config = nullptr;
  Setup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zerva-fuzz-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    PlatformSettings s;
    s.dataRoot = dir;
    Settings::Set(s);
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    IVInterface* obj = nullptr;
    CVSysConfig::CreateComponent(CVString(kSysConfigInterface), &obj);
    config = static_cast<IVSysConfigInterface*>(obj);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (!setup.config || size > (1u << 16)) return 0;
  const std::string legacy = setup.dir + "/legacy.cfg";
  FILE* f = std::fopen(legacy.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  setup.config->Init(CVString((setup.dir + "/").c_str()), CVString(u"sysconfig"), CVString(u"fifo"), 0, 100, 1 << 20,
                     CVString(legacy.c_str()));
  if (::access(legacy.c_str(), F_OK) == 0) std::abort();  // the import leaves no file behind
  int v = 0;
  setup.config->GetInt(CVString(u"level"), v);
  return 0;
}
