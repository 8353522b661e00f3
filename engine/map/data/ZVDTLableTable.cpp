/*
 * Gathers the name pieces of arc-label layers into fixed records, groups them by style into
 * tables, links pieces of one name whose ends meet, and builds one joined label per chain into an
 * entity. CollectLabels runs once per tile of the view and fills at most kMaxRecords records, and
 * tables point into them. BuildJoinedLabels then walks each chain from its head. Release empties
 * everything before the next query.
 */
#include "engine/map/data/ZVDTLableTable.h"

#include <cmath>

#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;

namespace {
// Gives the point list of a flat or 3D arc, or null for null input or any other kind.
const ZVDBPointList* ArcList(const CZVDBGeoObj* arc) {
  if (arc == nullptr) return nullptr;
  if (arc->GetKind() == kGeoArc) return &static_cast<const CZVDBGeoBArc*>(arc)->m_list;
  if (arc->GetKind() == kGeoArc3D) return &static_cast<const CZVDBGeoBArc3D*>(arc)->m_list;
  return nullptr;
}

// Reads a little-endian 16-bit offset, scales it by s and adds the tile edge, clamped to int32.
// For example, edge 1000, s 4 and bytes 0x10 0x00 give 1000 + 4·16 = 1064.
int32_t ToMap(int edge, float s, const uint8_t* p) {
  const uint16_t u = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return _zerva_vi::SaturateCast<int32_t>(static_cast<float>(edge) + s * static_cast<float>(u));
}

// Each arc of each label whose level mask meets mask becomes one record at area[used], filed in
// the table of its style, found by a linear search or appended.
template <class Label>
void CollectFrom(const CZVDBGeoLayer* layer, uint8_t mask, const CZVDBID& tile, CZVDTLableRecord* area,
                 uint32_t& used, CVArray<CZVDTLableTable>& tables, bool& full) {
  const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
  for (int s = 0; s < sets.GetSize(); ++s) {
    if (sets[s] == nullptr) continue;
    const uint32_t style = sets[s]->GetStyle();
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize(); ++o) {
      auto* label = static_cast<Label*>(objs[o]);
      if (label == nullptr || label->GetKind() != layer->GetKind()) continue;
      if ((label->GetLevelMask() & mask) == 0 || label->GetArcCount() < 1) continue;
      for (int a = 0; a < label->GetArcCount(); ++a) {
        // This is checked before writing, so area + used never passes the record array. Once full,
        // the remaining labels of this layer are dropped.
        if (used >= CZVDTLableTableSet::kMaxRecords) {
          full = true;
          return;
        }
        CZVDTLableRecord* r = area + used;
        r->Reset();
        r->m_pTile = &tile;
        r->m_nStyle = style;
        r->m_pName = label->GetName();
        r->m_pArc = label->GetArc(a);
        CZVDTLableTable* table = nullptr;
        for (int t = 0; t < tables.GetSize(); ++t)
          if (tables[t].m_nStyle == style) {
            table = &tables[t];
            break;
          }
        if (table == nullptr) {
          CZVDTLableTable fresh;
          fresh.m_nStyle = style;
          const int at = tables.Add(fresh);
          if (at >= tables.GetSize()) return;  // no memory
          table = &tables[at];
        }
        table->AddRecord(r);
        ++used;
      }
    }
  }
}

// True when any object of any set of the layer carries the bit.
template <class Label>
bool AnyWithBit(const CZVDBGeoLayer* layer, uint8_t bit) {
  const CVArray<CZVDBGeoObjSet*>& sets = layer->GetSets();
  for (int s = 0; s < sets.GetSize(); ++s) {
    if (sets[s] == nullptr) continue;
    const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize(); ++o)
      if (objs[o] && (objs[o]->GetLevelMask() & bit)) return true;
  }
  return false;
}
}  // namespace

int CZVDTLableRecord::ComputeEnds() {
  // Ends are computed once. Reset clears the flag.
  if (m_nEndsKnown) return 1;
  const ZVDBPointList* l = ArcList(m_pArc);
  // Each point takes 6 bytes, with x at offset 0 and y at offset 2. The byteSize check ensures the
  // last point lies inside the list.
  if (m_pTile == nullptr || l == nullptr || l->count < 2 || l->points == nullptr || l->byteSize != 6u * l->count)
    return 0;
  // s = 2^(18 − coordLevel). For example, coordLevel 16 gives s = 4 map units per step.
  const float s = std::ldexp(1.0f, 18 - int(m_pTile->m_nCoordLevel));
  const int left = m_pTile->m_rcBound.left, bottom = m_pTile->m_rcBound.bottom;
  const uint8_t* first = l->points;
  const uint8_t* last = l->points + 6 * (l->count - 1);
  m_ptStart = _zerva_vi::CVPoint(ToMap(left, s, first), ToMap(bottom, s, first + 2));
  m_ptEnd = _zerva_vi::CVPoint(ToMap(left, s, last), ToMap(bottom, s, last + 2));
  m_nEndsKnown = 1;
  return 1;
}

int CZVDTLableTable::AddRecord(CZVDTLableRecord* rec) {
  if (rec == nullptr) return 0;
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    CZVDTLableRecord* r = m_arrRecords[i];
    if (r->m_pName == nullptr || rec->m_pName == nullptr || !ZVDBNameEquals(r->m_pName, rec->m_pName)) continue;
    bool joined = false;
    // rec goes before r when rec's end meets r's start, and only if both of those links are still
    // free.
    if (r->m_pPrev == nullptr && rec->m_pNext == nullptr) {
      r->ComputeEnds();
      rec->ComputeEnds();
      if (r->m_ptStart == rec->m_ptEnd) {
        r->m_pPrev = rec;
        rec->m_pNext = r;
        joined = true;
      }
    }
    if (r->m_pNext == nullptr && rec->m_pPrev == nullptr) {
      r->ComputeEnds();
      rec->ComputeEnds();
      if (r->m_ptEnd == rec->m_ptStart) {
        if (joined) break;  // the new piece would close a ring
        r->m_pNext = rec;
        rec->m_pPrev = r;
      }
    }
  }
  // rec is kept whether or not it joined. Records left with no m_pPrev are the chain heads that
  // BuildJoinedLabels starts from.
  m_arrRecords.Add(rec);
  return 1;
}

void CZVDTLableTableSet::Release() {
  m_arrTables.RemoveAll();
  // Records are reset only when some were used.
  if (m_nRecords) {
    for (CZVDTLableRecord& r : m_records) r.Reset();
    m_nRecords = 0;
  }
  _zerva_vi::VDelete(m_pJoined);
  m_pJoined = nullptr;
}

int CZVDTLableTableSet::CollectLabels(const CZVDBID& tile, const CZVDBGeoLayer* layer, CVBuffer*) {
  if (layer == nullptr || (layer->GetKind() != kGeoArcLabel && layer->GetKind() != kGeoArc3DLabel))
    return m_arrTables.GetSize() > 0 ? 1 : 0;
  const int b = tile.m_nBaseLevel, d = tile.m_nLevel;
  uint8_t mask = ZVDBLevelBit(d, b);
  const bool flat = layer->GetKind() == kGeoArcLabel;
  // At level 20 and deeper, when no object carries the tile's level bit, the base level's fallback
  // bit is used instead.
  if (d >= 20 && !(flat ? AnyWithBit<CZVDBGeoBArcLable>(layer, mask) : AnyWithBit<CZVDBGeoBArc3DLable>(layer, mask)))
    mask = ZVDBFallbackBit(b);
  bool full = false;
  if (flat)
    CollectFrom<CZVDBGeoBArcLable>(layer, mask, tile, m_records, m_nRecords, m_arrTables, full);
  else
    CollectFrom<CZVDBGeoBArc3DLable>(layer, mask, tile, m_records, m_nRecords, m_arrTables, full);
  return m_arrTables.GetSize() > 0 ? 1 : 0;
}

int CZVDTLableTableSet::BuildJoinedLabels(CZVDBEntiy* entity, CVBuffer* scratch) {
  if (entity == nullptr) return 0;
  CZVDBGeoLayer fresh;
  fresh.SetKind(kGeoJoinedLabel);
  // The joined-label layer is added before any check, so the entity gains it even when no label
  // results.
  entity->AddLayerCopy(&fresh);
  if (m_arrTables.GetSize() == 0) return 0;
  const CZVDBID& id = entity->GetID();
  const int tolerance = ZVDBSimplifyTolerance(id.m_nLevel, id.m_nCoordLevel);

  // Counting heads sizes m_pJoined to exactly one label per chain.
  unsigned int heads = 0;
  for (int t = 0; t < m_arrTables.GetSize(); ++t) {
    const CVArray<CZVDTLableRecord*>& recs = m_arrTables[t].m_arrRecords;
    for (int i = 0; i < recs.GetSize(); ++i)
      if (recs[i]->m_pPrev == nullptr) ++heads;
  }
  if (heads == 0) return 0;
  _zerva_vi::VDelete(m_pJoined);
  m_pJoined = _zerva_vi::VNew<CZVDBGeoMArcLable>(heads, __FILE__, __LINE__);
  if (m_pJoined == nullptr) return 0;
  CZVDBGeoLayer* first = entity->GetLayers()[0];

  unsigned int next = 0;
  for (int t = 0; t < m_arrTables.GetSize(); ++t) {
    const CVArray<CZVDTLableRecord*>& recs = m_arrTables[t].m_arrRecords;
    for (int i = 0; i < recs.GetSize(); ++i) {
      CZVDTLableRecord* head = recs[i];
      if (head->m_pPrev != nullptr) continue;
      CZVDBGeoMArcLable* label = m_pJoined + next++;
      label->Clear();
      std::memcpy(label->m_szName, head->m_pName, sizeof(label->m_szName));
      label->AddPiece(head->m_pTile, head->m_pArc);
      int steps = 0;
      // The walk stops on returning to the head or after kMaxSuccessors steps. A chain thus adds
      // at most 258 pieces.
      for (CZVDTLableRecord* r = head->m_pNext; r != nullptr && r != head && steps < kMaxSuccessors;
           r = r->m_pNext, ++steps)
        label->AddPiece(r->m_pTile, r->m_pArc);
      label->Join();
      // Tolerances below 2 leave the joined points as they are.
      if (tolerance >= 2) label->Simplify(tolerance, scratch);
      // The layer keeps a pointer into m_pJoined, which the next BuildJoinedLabels or Release
      // frees.
      first->AddObject(kGeoJoinedLabel, m_arrTables[t].m_nStyle, label);
    }
  }
  return 1;
}

}  // namespace _zerva_framework
