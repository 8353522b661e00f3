// An imagery answer cut at points chosen from the input, parsed and stored
// as it arrives: only blocks inside the received bytes are ever ready, the
// ready count never falls, and every stored block is then read back.
#include <cstdint>
#include <cstdlib>

#include "engine/map/data/ZVDDPackage.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: how many tiles were asked; second: the cut step.
  const int asked = 1 + data[0] % 40;
  const size_t step = 1 + data[1] % 64;
  data += 2;
  size -= 2;
  CZVDDPackage p;
  for (int i = 0; i < asked; ++i) {
    CZVDBID id;
    id.m_nTileX = i;
    p.m_arrIDs.Add(id);
  }
  p.m_nExpected = asked;
  int ready = 0;
  for (size_t len = step < size ? step : size;; len = len + step < size ? len + step : size) {
    p.Parse(data, unsigned(len));
    if (p.m_nReady < ready || p.m_nReady > asked) std::abort();
    if (p.HasNewBlocks()) {
      for (int i = p.m_nProcessed; i < p.m_nReady; ++i) {
        const int32_t s = p.m_nBlockSize[i];
        if (s <= 0) continue;
        if (p.m_nBlockAt[i] == 0xFFFFFFFFu || uint64_t(p.m_nBlockAt[i]) + uint64_t(s) > len) std::abort();
        // Touch the block's ends: ASan checks they lie in the input.
        volatile uint8_t first = data[p.m_nBlockAt[i]], last = data[p.m_nBlockAt[i] + uint32_t(s) - 1];
        (void)first;
        (void)last;
      }
    }
    ready = p.m_nReady;
    if (len == size) break;
  }
  return 0;
}
