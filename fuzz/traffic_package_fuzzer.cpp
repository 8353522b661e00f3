// A traffic package answer cut at points chosen from the input, stored by
// the temp store as it arrives: only whole records inside the received
// bytes are reported, each once; every tile asked for is then rebuilt from
// what was stored.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVIDDataTMP.h"
#include "engine/vi/com/util/VDataStorage.h"
#include "engine/vi/vsi/VComponent.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

namespace {

CZVIDDataTMP* Store() {
  static CZVDCConfig config;
  static _zerva_vi::CVBuffer buffer;
  static CZVIDCache cache;
  static CZVIDDataTMP* store = [] {
    _zerva_vi::VosGlobalInit();
    _zerva_vi::CVComponentRegistry::Init();
    _zerva_vi::CVComponentRegistry::Register(CVString(kDataStorageComponent), &CVDataStorage::CreateInstance);
    const std::string root = (std::filesystem::temp_directory_path() / "traffic_package_fuzzer").string();
    CZVIDDataTMP* s = new CZVIDDataTMP();
    // Memory only: nothing of it outlives the run.
    s->Init(CVString(root.c_str()), CVString(), &config, &buffer, &cache, 50, 0, 0);
    return s;
  }();
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: how many tiles were asked; second: the cut step.
  const int asked = 1 + data[0] % 40;
  const size_t step = 1 + data[1] % 64;
  data += 2;
  size -= 2;
  CZVIDDataTMP* store = Store();
  CZVIDPackage& p = store->Package();
  p.Reset();
  for (int i = 0; i < asked; ++i) {
    CZVDBID id;
    id.m_nDataType = kZVDataTraffic;
    id.m_nBaseLevel = 14;
    id.m_nTileX = i;
    id.m_rcBound.SetRect(i * 16384, 16384, (i + 1) * 16384, 0);
    p.m_arrIDs.Add(id);
  }
  p.m_nRequested = asked;
  int seen = 0;
  for (size_t len = step < size ? step : size;; len = len + step < size ? len + step : size) {
    const int before = p.m_nParsed;
    store->StorePackage(data, unsigned(len));
    if (p.m_nParsed < before || p.m_nParsed > asked) std::abort();
    for (int i = 0; i < p.m_nParsed; ++i)
      if (uint64_t(p.m_nRecordAt[i]) + p.m_nTotal[i] > len) std::abort();
    seen = p.m_nParsed;
    if (len == size) break;
  }
  (void)seen;
  _zerva_vi::CVArray<CZVDBID> ids;
  ids.Copy(p.m_arrIDs);
  for (int i = 0; i < ids.GetSize(); ++i) _zerva_vi::VDelete(store->GetEntity(ids[i]));
  // Delivered (to nobody), which frees the message records.
  while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  return 0;
}
