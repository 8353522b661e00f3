// A tile package answer cut at points chosen from the input: the splitter
// must only report blocks that lie wholly inside the bytes received, each
// once; every reported block is then decoded as a stored record.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/map/data/ZVMDDataTMP.h"
#include "engine/map/data/ZVMDPackage.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: how many tiles were asked; second: the cut step.
  const int expected = 1 + data[0] % 40;
  const size_t step = 1 + data[1] % 64;
  data += 2;
  size -= 2;
  CZVMDPackage p;
  CZVDBID id;
  for (int i = 0; i < expected; ++i) {
    id.m_nAddr[0] = i;
    p.m_arrIDs.Add(id);
  }
  p.m_nExpected = expected;
  int stored = 0;
  for (size_t len = step < size ? step : size;; len = len + step < size ? len + step : size) {
    p.Parse(data, unsigned(len));
    if (p.HasNewBlocks()) {
      for (int i = p.m_nPrevComplete; i < p.m_nComplete; ++i) {
        if (i != stored++) std::abort();
        const int32_t s = p.m_nBlockSize[i];
        if (s <= 0) continue;
        if (uint64_t(p.m_nBlockStart[i]) + uint64_t(s) > len) std::abort();
        CZVDBEntiy* e = nullptr;
        CZVMDDataTMP::DecodeRecord(data + p.m_nBlockStart[i], s, p.m_arrIDs[i], &e);
        _zerva_vi::VDelete(e);
      }
    }
    if (len == size) break;
  }
  // Finished with no new bytes: nothing new.
  p.Parse(data, unsigned(size));
  if (p.HasNewBlocks()) std::abort();
  return 0;
}
