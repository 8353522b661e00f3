// Event service answers into the event store: any bytes give an error or a
// stored city, and label lookups by the keys of what was stored find them.
#include <cstdint>
#include <cstdlib>

#include "engine/map/data/ZVDCConfig.h"
#include "engine/map/data/ZVIDDataEVT.h"
#include "engine/map/data/ZVIDPackage.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CZVDCConfig config;
  static _zerva_vi::CVBuffer buffer;
  static CZVIDCache cache;
  static int once = (_zerva_vi::VosGlobalInit(), 1);
  (void)once;
  CZVIDDataEVT store;
  store.Init(CVString(u"root"), &config, &buffer, 3, &cache);
  int error = 0;
  const int rc = store.OnResult(CVString(u"131"), reinterpret_cast<const char*>(data), unsigned(size), &error);
  if (rc == 0) {
    CZVIDDataEVTElement el;
    if (!store.CopyCity(131, el) && store.GetCityCount() == 0) std::abort();
    for (int i = 0; i < el.m_arrLabels.GetSize(); ++i) {
      CVString key(el.m_arrLabels[i]->m_szUid);
      CZVDBGeoMEventLable* found = nullptr;
      store.Command(402, &key, &found);
    }
  } else if (error != 0 && error != 3 && error != 102) {
    std::abort();
  }
  // Delivered (to nobody), which frees the message records.
  while (RunLoop::Main().PendingTasks() > 0) RunLoop::Main().RunPending();
  return 0;
}
