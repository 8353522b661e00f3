// A damaged temp-store record: decoded into a tile entity or refused, never
// read past its end nor sized by its length words beyond the limit.
#include <cstdint>

#include "engine/map/data/ZVMDDataTMP.h"

using namespace _zerva_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CZVDBID id;
  id.m_nDataType = 1;
  id.m_nFormat = 4;
  id.m_nBaseLevel = 16;
  id.m_nCoordLevel = 18;
  id.m_nLevel = 17;
  id.m_nReqLevel = 17;
  id.m_rcBound.SetRect(0, 1024, 1024, 0);
  CZVDBEntiy* e = nullptr;
  if (CZVMDDataTMP::DecodeRecord(data, int(size), id, &e) == CZVMDDataTMP::kRecordOk && e) {
    _zerva_vi::CVBuffer scratch;
    e->FilterAndSimplify(&scratch);
  }
  _zerva_vi::VDelete(e);
  return 0;
}
