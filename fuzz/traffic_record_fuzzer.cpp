// Two traffic tile records from the input: the first read for its road
// geometry, the second laid on it as congestion states. Readers must stay
// inside the bytes and either succeed whole or leave the entity empty.
#include <cstdint>
#include <cstdlib>

#include "engine/map/data/ZVIDDataTMP.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = (size_t(data[0]) << 8 | data[1]) % (size - 1);
  data += 2;
  size -= 2;
  CZVIDDataTMPEntity e;
  if (e.ReadStatic(data, unsigned(split)) != 0) {
    if (e.m_arrElements.GetSize() != 0) std::abort();
    return 0;
  }
  const int total = e.m_arrElements.GetSize();
  if (total == 0) std::abort();
  if (e.ApplyDynamic(data + split, unsigned(size - split)) != 0) {
    if (e.m_arrElements.GetSize() != 0) std::abort();
    return 0;
  }
  // Own states of the first record too (it may carry them).
  e.ApplyDynamic(data, unsigned(split));
  return 0;
}
