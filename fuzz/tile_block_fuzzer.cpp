// Reads the input as a tile block (then filters, copies and joins its labels)
// and as a single record of every object kind.
#include <cstdint>
#include <vector>

#include "engine/map/data/ZVDBEntity.h"
#include "engine/map/data/ZVDTLableTable.h"

using namespace _zerva_framework;

namespace {

// Reads the whole input as one record of each listed object kind; a kind whose factory gives null
// is skipped.
void ReadRecords(const uint8_t* data, unsigned int size) {
  for (int kind : {3, 4, 5, 6, 7, 8, 9, 10, 12, 13}) {
    CZVDBGeoObj* obj = ZVDBNewObjBlock(kind, 1);
    if (obj == nullptr) continue;
    // Only a positive read counts; then arc labels resolve their arcs from the same bytes, and a
    // copy is simplified and freed before the original.
    if (obj->Read(data, size, kZVDBRecordVersion) > 0) {
      if (kind == kGeoArcLabel) static_cast<CZVDBGeoBArcLable*>(obj)->ResolveArcs(data, size);
      if (kind == kGeoArc3DLabel) static_cast<CZVDBGeoBArc3DLable*>(obj)->ResolveArcs(data, size);
      CZVDBGeoObj* copy = ZVDBCopyObj(*obj);
      _zerva_vi::CVBuffer scratch;
      if (copy) copy->Simplify(4, &scratch);
      ZVDBDeleteObjBlock(copy);
    }
    ZVDBDeleteObjBlock(obj);
  }
}

void ReadBlock(const uint8_t* data, unsigned int size) {
  CZVDBEntiy e;
  // Only an input read to its last byte goes on; a shorter read returns at once.
  if (e.Read(data, size, kZVDBRecordVersion) != size) return;
  CZVDBID id;
  id.m_nBaseLevel = 16;
  id.m_nCoordLevel = 18;
  // The level follows the size, size % 8 + 15, so 15..22; a 100-byte input gives 19.
  id.m_nLevel = static_cast<int8_t>(size % 8 + 15);
  id.m_rcBound = _zerva_vi::CVRect(0, 1024, 1024, 0);
  e.SetID(id);

  CZVDBEntiy copy;
  copy.SetID(id);
  // The copy takes its layers before e is filtered, so it keeps them unfiltered.
  for (int i = 0; i < e.GetLayerCount(); ++i) copy.AddLayerCopy(e.GetLayers()[i]);

  _zerva_vi::CVBuffer scratch;
  e.FilterAndSimplify(&scratch);
  e.SortPointLables();

  CZVDTLableTableSet table;
  // Labels from the filtered original and the unfiltered copy go into one table.
  for (const CZVDBEntiy* src : {&e, &copy}) {
    CZVDBGeoLayer* layer = nullptr;
    if (src->GetLayer(kGeoArcLabel, &layer)) table.CollectLabels(src->GetID(), layer, &scratch);
    if (src->GetLayer(kGeoArc3DLabel, &layer)) table.CollectLabels(src->GetID(), layer, &scratch);
  }
  CZVDBEntiy joined;
  joined.SetID(id);
  table.BuildJoinedLabels(&joined, &scratch);
  table.Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A copy of exactly the input, so that reads past its end are caught.
  std::vector<uint8_t> in(data, data + size);
  // The same bytes are read first as a whole block, then as single records.
  ReadBlock(in.data(), unsigned(size));
  ReadRecords(in.data(), unsigned(size));
  return 0;
}
