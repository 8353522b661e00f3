// Heat-map answers cut at points chosen from the input (ready blocks only
// inside the received bytes, the ready count never falling) and the same
// bytes as a heat-map notice: any text is refused or handled without a
// request leaving the engine.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/map/data/ZVDHDataset.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"

using namespace _zerva_framework;
using _zerva_vi::CVString;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int once = (_zerva_vi::VosGlobalInit(), 1);
  (void)once;
  if (size < 2) return 0;
  const int asked = 1 + data[0] % 40;
  const size_t step = 1 + data[1] % 64;
  const uint8_t* body = data + 2;
  const size_t n = size - 2;
  CZVDHPackage p;
  for (int i = 0; i < asked; ++i) {
    CZVDBID id;
    id.m_nTileX = i;
    p.m_arrIDs.Add(id);
  }
  p.m_nExpected = asked;
  int ready = 0;
  for (size_t len = step < n ? step : n;; len = len + step < n ? len + step : n) {
    p.Parse(body, unsigned(len));
    if (p.m_nReady < ready || p.m_nReady > asked) std::abort();
    for (int i = 0; i < p.m_nReady; ++i) {
      const int32_t s = p.m_nBlockSize[i];
      if (s > 0 && uint64_t(p.m_nBlockAt[i]) + uint64_t(s) > len) std::abort();
    }
    ready = p.m_nReady;
    if (len == n) break;
  }
  // Without an aggregator a notice is only recognised.
  CZVDHDataTMP store;
  int handled = 0;
  const std::string text(reinterpret_cast<const char*>(body), n);
  store.OnNotice(_zerva_vi::CVCMMap::Utf8ToUnicode(text.c_str(), int(text.size())), &handled);
  return 0;
}
