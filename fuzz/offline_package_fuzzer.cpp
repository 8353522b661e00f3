// A local vector data file of arbitrary bytes: opening it, listing the tiles
// of every level over the whole world and reading each of them must refuse
// what is damaged without reading or allocating past what the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/map/data/ZVMDFrame.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"

using namespace _zerva_framework;

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/offline_package_fuzzer.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    return std::string(d);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/f.dat";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  _zerva_vi::CVBuffer scratch;
  CZVMDFrame frame;
  if (!frame.Init(_zerva_vi::CVString(Folder().c_str()), 16, &scratch, nullptr)) std::abort();
  frame.m_bEnabled = 1;
  const _zerva_vi::CVString name(u"f");
  if (!frame.OpenFile(name, 0)) return 0;
  _zerva_vi::CVRect world;
  world.SetRect(-33554432, 33554432, 33554432, -33554432);
  for (int level = 0; level <= 23; ++level) {
    _zerva_vi::CVArray<CZVDBID> ids;
    if (!frame.FindTiles(level, &world, ids)) continue;
    for (int i = 0; i < ids.GetSize() && i < 24; ++i) {
      frame.HasTile(name, 0, level, ids[i].m_rcBound, nullptr);
      _zerva_vi::VDelete(frame.ReadTile(name, 0, level, ids[i].m_rcBound));
    }
  }
  return 0;
}
