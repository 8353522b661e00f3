/*
 * Parses and holds map tile entity data, organised as entity, then layers, then object sets of one
 * kind, then geometry objects. CZVDBEntiy::Read checks the layer headers and set directory first.
 * It then passes each set's byte range to CZVDBGeoObjSet::Read, which places the records into one
 * block of objects and resolves label arcs against the whole entity buffer. After a read,
 * FilterAndSimplify drops the objects whose level mask misses the display bit and simplifies the
 * rest, and SortPointLables orders point labels. Each level owns its objects either in one block
 * or as singles, while its pointer arrays only reference them. Copy assignment and the Add*Copy
 * methods rebuild that split. CZVDBEntiySet gathers entities and their union bound.
 */
#include "engine/map/data/ZVDBEntity.h"

#include <cmath>
#include <vector>

#include "engine/map/core/geometry/QSorter.h"
#include "engine/vi/vos/VSaturate.h"

namespace _zerva_framework {

using _zerva_vi::CVArray;
using _zerva_vi::CVBuffer;
using _zerva_vi::CVRect;

namespace {
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
bool IsLabelKind(int kind) { return kind == kGeoArcLabel || kind == kGeoArc3DLabel; }
}  // namespace

// Gives each read error code a short name; any code not listed gives "unknown".
const char* ZVDBReadErrorName(int error) {
  switch (error) {
    case kZVDBReadOk: return "ok";
    case kZVDBReadNoData: return "no-data";
    case kZVDBReadShortHeader: return "short-header";
    case kZVDBReadBadLayerKind: return "bad-layer-kind";
    case kZVDBReadBadDirectory: return "bad-directory";
    case kZVDBReadBadOffset: return "bad-offset";
    case kZVDBReadBadSetRange: return "bad-set-range";
    case kZVDBReadShortSet: return "short-set";
    case kZVDBReadRecordPastEnd: return "record-past-end";
    case kZVDBReadBadRecord: return "bad-record";
    case kZVDBReadSetLength: return "set-length";
    case kZVDBReadNoMemory: return "no-memory";
    default: return "unknown";
  }
}

uint8_t ZVDBLevelBit(int displayLevel, int baseLevel) {
  // Higher display levels map to lower bits: with base 12, level 12 gives bit 7 (0x80) and level
  // 19 gives bit 0; level 20 or above, or a level below the base, gives 0.
  const int pos = 7 - displayLevel + baseLevel;
  return (pos >= 0 && pos <= 7) ? static_cast<uint8_t>(1u << pos) : 0;
}

uint8_t ZVDBFallbackBit(int baseLevel) {
  // Base level 12 gives bit 0 and 19 gives bit 7; any base outside 12..19 gives 0.
  const int pos = baseLevel - 12;
  return (pos >= 0 && pos <= 7) ? static_cast<uint8_t>(1u << pos) : 0;
}

int ZVDBSimplifyTolerance(int displayLevel, int coordLevel) {
  // The tolerance is the squared reciprocal of 2^(display - coord). For display 10 and coord 12, t
  // = 4, so the tolerance is 16; equal levels give 1. The square is taken in 64 bits and capped at
  // INT32_MAX.
  const float t = 1.0f / std::ldexp(1.0f, displayLevel - coordLevel);
  const int64_t ti = _zerva_vi::SaturateCast<int32_t>(t);
  const int64_t tol = ti * ti;
  return tol > INT32_MAX ? INT32_MAX : static_cast<int>(tol);
}

// --- object sets --------------------------------------------------------------------

void CZVDBGeoObjSet::Release() {
  // Objects that were only referenced through AddObject or MergePointLables are not freed here;
  // they stay owned by their source.
  m_arrObjs.RemoveAll();
  ZVDBDeleteObjBlock(m_pBlock);
  m_pBlock = nullptr;
  for (int i = 0; i < m_arrSingles.GetSize(); ++i) ZVDBDeleteObjBlock(m_arrSingles[i]);
  m_arrSingles.RemoveAll();
}

int CZVDBGeoObjSet::SetKind(int kind) {
  // Changing the kind drops every object the set held.
  Release();
  m_nKind = kind;
  return 1;
}

CZVDBGeoObjSet& CZVDBGeoObjSet::operator=(const CZVDBGeoObjSet& o) {
  if (this == &o) return *this;
  Release();
  m_nKind = o.m_nKind;
  m_nStyle = o.m_nStyle;
  // Objects of the set's kind go into one block, others into single blocks.
  unsigned int same = 0;
  for (int i = 0; i < o.m_arrObjs.GetSize(); ++i)
    if (o.m_arrObjs[i] && o.m_arrObjs[i]->GetKind() == m_nKind) ++same;
  // Only counted objects share the block. If the block cannot be made, the set is left empty,
  // except for joined and event labels, whose objects all fall through to AddObjectCopy.
  if (same) {
    m_pBlock = ZVDBNewObjBlock(m_nKind, same);
    if (m_pBlock == nullptr && m_nKind != kGeoJoinedLabel && m_nKind != kGeoEventLabel) return *this;
  }
  unsigned int next = 0;
  for (int i = 0; i < o.m_arrObjs.GetSize(); ++i) {
    const CZVDBGeoObj* src = o.m_arrObjs[i];
    if (src == nullptr) continue;
    // Block slots are filled by typed assignment for the listed kinds. For any other kind the slot
    // stays default but is still listed.
    if (m_pBlock && src->GetKind() == m_nKind) {
      CZVDBGeoObj* dst = ZVDBObjAt(m_pBlock, next++);
      switch (m_nKind) {
#define ZVDB_ASSIGN(K, T) \
  case K: *static_cast<T*>(dst) = *static_cast<const T*>(src); break;
        ZVDB_ASSIGN(kGeoPointLabel, CZVDBGeoMPointLable)
        ZVDB_ASSIGN(kGeoArc, CZVDBGeoBArc)
        ZVDB_ASSIGN(kGeoArcLabel, CZVDBGeoBArcLable)
        ZVDB_ASSIGN(kGeoRegion, CZVDBGeoBRegion2D)
        ZVDB_ASSIGN(kGeoRegion3D, CZVDBGeoBRegion3D)
        ZVDB_ASSIGN(kGeoImage, CZVDBGeoImage)
        ZVDB_ASSIGN(kGeoArc3D, CZVDBGeoBArc3D)
        ZVDB_ASSIGN(kGeoArc3DLabel, CZVDBGeoBArc3DLable)
#undef ZVDB_ASSIGN
        default: break;
      }
      m_arrObjs.Add(dst);
    } else {
      // Objects of a foreign kind, and every object when there is no block, become owned single
      // copies.
      AddObjectCopy(src);
    }
  }
  return *this;
}

// Set layout: a u16 count m, then m u16 record lengths, then the records. Example: m = 2 with
// lengths 5 and 7 starts at pos 6 and ends at 18, which is the value returned.
unsigned int CZVDBGeoObjSet::Read(const uint8_t* data, unsigned int length, unsigned int version) {
  m_nReadError = kZVDBReadNoData;
  // A set whose kind is still -1 reads nothing; the error stays no-data.
  if (data == nullptr || length == 0 || m_nKind == -1) return 0;
  Release();
  m_nReadError = kZVDBReadShortSet;
  if (length < 2) return 0;
  const unsigned int m = Get16(data);
  // An empty set consumes exactly its 2-byte count.
  if (m == 0) {
    m_nReadError = kZVDBReadOk;
    return 2;
  }
  if (length < 2 + 2 * m) return 0;
  m_nReadError = kZVDBReadBadRecord;
  m_pBlock = ZVDBNewObjBlock(m_nKind, m);
  if (m_pBlock == nullptr) return 0;
  if (!m_arrObjs.SetSize(0, int(m))) {
    m_nReadError = kZVDBReadNoMemory;
    Release();
    return 0;
  }
  unsigned int pos = 2 + 2 * m;
  for (unsigned int i = 0; i < m; ++i) {
    const unsigned int len = Get16(data + 2 + 2 * i);
    // Since pos never exceeds length, length - pos cannot wrap; a record running past the end
    // fails before it is read.
    if (len > length - pos) {
      m_nReadError = kZVDBReadRecordPastEnd;
      Release();
      return 0;
    }
    CZVDBGeoObj* obj = ZVDBObjAt(m_pBlock, i);
    // Each record must consume exactly its stated length, otherwise the whole set is released.
    if (obj->Read(data + pos, len, version) != len) {
      m_nReadError = kZVDBReadBadRecord;
      Release();
      return 0;
    }
    pos += len;
    // Point labels of class 255 are read into the block but never listed.
    if (m_nKind == kGeoPointLabel && static_cast<CZVDBGeoMPointLable*>(obj)->m_nClass == 255) continue;
    m_arrObjs.Add(obj);
  }
  if (m_nKind == kGeoPointLabel)
    for (unsigned int i = 0; i < m; ++i) static_cast<CZVDBGeoMPointLable*>(ZVDBObjAt(m_pBlock, i))->m_nStyle = m_nStyle;
  m_nReadError = kZVDBReadOk;
  return pos;
}

int CZVDBGeoObjSet::FilterAndSimplify(uint8_t mask, int, int tolerance, CVBuffer* scratch) {
  // Dropped objects are nulled in place so the indices stay fixed; SortByRank later squeezes the
  // nulls out.
  for (int i = m_arrObjs.GetSize() - 1; i >= 0; --i) {
    CZVDBGeoObj* obj = m_arrObjs[i];
    if (obj == nullptr) continue;
    if ((obj->GetLevelMask() & mask) == 0) {
      m_arrObjs[i] = nullptr;
    } else if (obj->GetKind() != kGeoImage && tolerance >= 1) {
      obj->Simplify(tolerance, scratch);
    }
  }
  return 1;
}

int CZVDBGeoObjSet::AddObject(CZVDBGeoObj* obj) {
  // The object is only referenced, not owned: Release will not free it.
  if (obj == nullptr) return 0;
  m_arrObjs.Add(obj);
  return 1;
}

int CZVDBGeoObjSet::AddObjectCopy(const CZVDBGeoObj* obj) {
  if (obj == nullptr) return 0;
  // The copy is owned through m_arrSingles and freed by Release.
  CZVDBGeoObj* copy = ZVDBCopyObj(*obj);
  if (copy == nullptr) return 0;
  m_arrSingles.Add(copy);
  m_arrObjs.Add(copy);
  return 1;
}

int CZVDBGeoObjSet::SortByRank() {
  // Sets of other kinds are left untouched. Point label sets drop their nulls first, then are
  // sorted by CompareGeoObjSortKey.
  if (m_nKind != kGeoPointLabel) return 1;
  int kept = 0;
  for (int i = 0; i < m_arrObjs.GetSize(); ++i)
    if (m_arrObjs[i]) m_arrObjs[kept++] = m_arrObjs[i];
  m_arrObjs.SetSize(kept);
  if (kept > 1)
    CZVBTQSorter().QSort(m_arrObjs.GetData(), unsigned(kept), sizeof(CZVDBGeoObj*),
                         CompareGeoObjSortKey<CZVDBGeoMPointLable>);
  return 1;
}

// --- layers ------------------------------------------------------------------------------

bool CZVDBGeoLayer::IsValidKind(int kind) {
  // A valid kind lies in 3..13, excluding the joined label, event label and 11.
  return kind >= 3 && kind <= 13 && kind != kGeoJoinedLabel && kind != kGeoEventLabel && kind != 11;
}

void CZVDBGeoLayer::Release() {
  m_arrSets.RemoveAll();
  _zerva_vi::VDelete(m_pBlock);
  m_pBlock = nullptr;
  for (int i = 0; i < m_arrSingles.GetSize(); ++i) _zerva_vi::VDelete(m_arrSingles[i]);
  m_arrSingles.RemoveAll();
  // Kind -1 marks a released layer; its sets then refuse to read.
  m_nKind = -1;
  m_nSetCount = 0;
}

CZVDBGeoLayer& CZVDBGeoLayer::operator=(const CZVDBGeoLayer& o) {
  if (this == &o) return *this;
  Release();
  m_nKind = o.m_nKind;
  const int n = o.m_arrSets.GetSize();
  if (n > 0) {
    m_pBlock = _zerva_vi::VNew<CZVDBGeoObjSet>(unsigned(n), __FILE__, __LINE__);
    if (m_pBlock == nullptr) return *this;
    for (int i = 0; i < n; ++i) {
      // A null slot in the source still gets a listed set, left as constructed.
      if (o.m_arrSets[i]) m_pBlock[i] = *o.m_arrSets[i];
      m_arrSets.Add(m_pBlock + i);
    }
  }
  m_nSetCount = unsigned(m_arrSets.GetSize());
  return *this;
}

unsigned int CZVDBGeoLayer::ReadHeader(const uint8_t* data, unsigned int length) {
  // Layer header is three bytes: a signed u16 set count, then the kind byte. A count of zero or
  // below gives a layer with no sets, which still consumes 3 bytes.
  if (data == nullptr || length <= 2) return 0;
  Release();
  const int count = static_cast<int16_t>(Get16(data));
  const int kind = data[2];
  if (!IsValidKind(kind)) return 0;
  m_nKind = kind;
  if (count > 0) {
    m_pBlock = _zerva_vi::VNew<CZVDBGeoObjSet>(unsigned(count), __FILE__, __LINE__);
    if (m_pBlock == nullptr || !m_arrSets.SetSize(0, count)) {
      Release();
      return 0;
    }
    for (int i = 0; i < count; ++i) {
      m_pBlock[i].SetKind(kind);
      m_arrSets.Add(m_pBlock + i);
    }
    m_nSetCount = unsigned(count);
  }
  return 3;
}

int CZVDBGeoLayer::FilterAndSimplify(uint8_t mask, int spare, int tolerance, CVBuffer* scratch) {
  for (int i = m_arrSets.GetSize() - 1; i >= 0; --i)
    if (m_arrSets[i]) m_arrSets[i]->FilterAndSimplify(mask, spare, tolerance, scratch);
  return 1;
}

CZVDBGeoObjSet* CZVDBGeoLayer::FindSet(int kind, uint32_t style, bool create) {
  // Search is linear on kind and style. A newly created set is owned through m_arrSingles and
  // counted in m_nSetCount.
  for (int i = 0; i < m_arrSets.GetSize(); ++i) {
    CZVDBGeoObjSet* s = m_arrSets[i];
    if (s && s->GetKind() == kind && s->GetStyle() == style) return s;
  }
  if (!create) return nullptr;
  CZVDBGeoObjSet* s = _zerva_vi::VNew<CZVDBGeoObjSet>(1, __FILE__, __LINE__);
  if (s == nullptr) return nullptr;
  s->SetKind(kind);
  s->SetStyle(style);
  m_arrSingles.Add(s);
  m_arrSets.Add(s);
  ++m_nSetCount;
  return s;
}

int CZVDBGeoLayer::AddObject(int kind, uint32_t style, CZVDBGeoObj* obj) {
  if (obj == nullptr) return 0;
  CZVDBGeoObjSet* s = FindSet(kind, style, true);
  return s ? s->AddObject(obj) : 0;
}

int CZVDBGeoLayer::AddObjectCopy(int kind, uint32_t style, const CZVDBGeoObj* obj) {
  if (obj == nullptr) return 0;
  CZVDBGeoObjSet* s = FindSet(kind, style, true);
  return s ? s->AddObjectCopy(obj) : 0;
}

int CZVDBGeoLayer::AddSetCopy(const CZVDBGeoObjSet* set) {
  if (set == nullptr) return 0;
  CZVDBGeoObjSet* s = _zerva_vi::VNew<CZVDBGeoObjSet>(1, __FILE__, __LINE__);
  if (s == nullptr) return 0;
  *s = *set;
  m_arrSingles.Add(s);
  m_arrSets.Add(s);
  ++m_nSetCount;
  return 1;
}

int CZVDBGeoLayer::MergePointLables(const CZVDBGeoObjSet* set) {
  if (set == nullptr || m_nKind != kGeoPointLabel) return 0;
  // Merges into the first existing set whatever its style; a set with the given style is created
  // only when the layer has none.
  CZVDBGeoObjSet* first = m_arrSets.GetSize() > 0 ? m_arrSets[0] : FindSet(kGeoPointLabel, set->GetStyle(), true);
  if (first == nullptr) return 0;
  const CVArray<CZVDBGeoObj*>& objs = set->GetData();
  // The same object pointers are added, not copies, so they stay owned by the source set's block
  // or singles.
  for (int i = 0; i < objs.GetSize(); ++i) first->AddObject(objs[i]);
  return 1;
}

int CZVDBGeoLayer::GetData(CVArray<CZVDBGeoObjSet*>** out) {
  if (out) *out = &m_arrSets;
  return m_arrSets.GetSize();
}

int CZVDBGeoLayer::SortPointLables() {
  if (m_nKind != kGeoPointLabel) return 1;
  for (int i = 0; i < m_arrSets.GetSize(); ++i)
    if (m_arrSets[i]) m_arrSets[i]->SortByRank();
  return 1;
}

// --- entities ----------------------------------------------------------------------------

void CZVDBEntiy::Release() {
  m_arrLayers.RemoveAll();
  _zerva_vi::VDelete(m_pBlock);
  m_pBlock = nullptr;
  for (int i = 0; i < m_arrSingles.GetSize(); ++i) _zerva_vi::VDelete(m_arrSingles[i]);
  m_arrSingles.RemoveAll();
}

unsigned int CZVDBEntiy::Read(const uint8_t* data, unsigned int length, unsigned int version) {
  // Every failure records its error and releases whatever was already built.
  auto fail = [this](int error) -> unsigned int {
    m_nReadError = error;
    Release();
    return 0;
  };
  if (data == nullptr || length == 0) return fail(kZVDBReadNoData);
  Release();
  const unsigned int n = data[0];
  // Entity layout: a layer count byte n, then n 3-byte layer headers, then one 8-byte directory
  // entry per set, then the set data. With n = 2, at least 7 bytes are needed.
  if (length < 1 + 3 * n) return fail(kZVDBReadShortHeader);
  if (n == 0) {
    m_nReadError = kZVDBReadOk;
    return length;
  }
  // Every header first: the set counts must fit the directory into the block
  // before any set is allocated for them.
  uint64_t sets = 0;
  for (unsigned int i = 0; i < n; ++i) {
    const uint8_t* h = data + 1 + 3 * i;
    if (!CZVDBGeoLayer::IsValidKind(h[2])) return fail(kZVDBReadBadLayerKind);
    const int count = static_cast<int16_t>(Get16(h));
    // Negative counts add no sets, matching ReadHeader.
    if (count > 0) sets += unsigned(count);
  }
  const uint64_t dirStart = 1 + 3 * uint64_t(n);
  // The check is done in 64 bits. Example: one layer with 2 sets needs 4 + 16 = 20 bytes before
  // the first set.
  if (dirStart + 8 * sets > length) return fail(kZVDBReadBadDirectory);

  m_pBlock = _zerva_vi::VNew<CZVDBGeoLayer>(n, __FILE__, __LINE__);
  if (m_pBlock == nullptr || !m_arrLayers.SetSize(0, int(n))) return fail(kZVDBReadNoMemory);
  for (unsigned int i = 0; i < n; ++i) {
    // Kinds were already checked and at least 3 bytes remain, so a failure here can only be an
    // allocation failure.
    if (m_pBlock[i].ReadHeader(data + 1 + 3 * i, length - 1 - 3 * i) != 3) return fail(kZVDBReadNoMemory);
    m_arrLayers.Add(m_pBlock + i);
  }

  // Directory: style into the set, offset into the list; the list ends with L.
  std::vector<uint32_t> offsets;
  offsets.reserve(size_t(sets) + 1);
  const uint8_t* dir = data + dirStart;
  for (unsigned int i = 0; i < n; ++i) {
    CVArray<CZVDBGeoObjSet*>& layerSets = m_pBlock[i].GetSets();
    for (int k = 0; k < layerSets.GetSize(); ++k) {
      // Directory entries follow layer order, then set order, each holding a style u32 and an
      // absolute offset u32.
      layerSets[k]->SetStyle(Get32(dir));
      const uint32_t offset = Get32(dir + 4);
      if (offset > length) return fail(kZVDBReadBadOffset);
      offsets.push_back(offset);
      dir += 8;
    }
  }
  // The sentinel makes the last set end at length, so each set's size is the next offset minus its
  // own.
  offsets.push_back(length);

  size_t next = 0;
  for (unsigned int i = 0; i < n; ++i) {
    CVArray<CZVDBGeoObjSet*>& layerSets = m_pBlock[i].GetSets();
    for (int k = 0; k < layerSets.GetSize(); ++k, ++next) {
      const uint32_t offset = offsets[next];
      const uint32_t size = offsets[next + 1] - offset;  // wraps when offsets decrease
      // Decreasing offsets give a wrapped size that this 64-bit sum exposes. For example, offsets
      // 30 then 20 yield 2^32 - 10, which fails here.
      if (uint64_t(offset) + size > length) return fail(kZVDBReadBadSetRange);
      // A set is at least its 2-byte count: a set with no bytes is a cut block.
      if (size == 0) return fail(kZVDBReadShortSet);
      CZVDBGeoObjSet* set = layerSets[k];
      const unsigned int used = set->Read(data + offset, size, version);
      // A set must consume its whole range; a short read that still consumed something is reported
      // as set-length.
      if (used != size) return fail(used == 0 ? set->GetReadError() : kZVDBReadSetLength);
      // Arc labels point into the entity's arcs, so they are resolved against the whole buffer
      // rather than the set's own range.
      if (IsLabelKind(set->GetKind())) {
        CVArray<CZVDBGeoObj*>& objs = set->GetData();
        for (int j = objs.GetSize() - 1; j >= 0; --j) {
          if (set->GetKind() == kGeoArcLabel)
            static_cast<CZVDBGeoBArcLable*>(objs[j])->ResolveArcs(data, length);
          else
            static_cast<CZVDBGeoBArc3DLable*>(objs[j])->ResolveArcs(data, length);
        }
      }
    }
  }
  m_nReadError = kZVDBReadOk;
  return length;
}

int CZVDBEntiy::AddLayerCopy(const CZVDBGeoLayer* layer) {
  if (layer == nullptr) return 0;
  CZVDBGeoLayer* l = _zerva_vi::VNew<CZVDBGeoLayer>(1, __FILE__, __LINE__);
  if (l == nullptr) return 0;
  *l = *layer;
  m_arrSingles.Add(l);
  m_arrLayers.Add(l);
  return 1;
}

int CZVDBEntiy::GetShapeLayers(CVArray<CZVDBGeoLayer*>& out) const {
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) {
    const int kind = m_arrLayers[i]->GetKind();
    // A layer is kept when its kind's bit is set in kZVDBShapeMask; kinds 32 and above never
    // match.
    if (kind >= 0 && kind < 32 && (kZVDBShapeMask >> kind) & 1u) out.Add(m_arrLayers[i]);
  }
  return out.GetSize();
}

int CZVDBEntiy::GetArcLayers(CVArray<CZVDBGeoLayer*>& out) const {
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) {
    const int kind = m_arrLayers[i]->GetKind();
    if (kind == kGeoArc || kind == kGeoArc3D) out.Add(m_arrLayers[i]);
  }
  return out.GetSize();
}

int CZVDBEntiy::GetLayer(int kind, CZVDBGeoLayer** out) const {
  // Only kinds in kZVDBLabelMask are searched, and the first layer of that kind wins.
  if (kind < 0 || kind >= 32 || ((kZVDBLabelMask >> kind) & 1u) == 0) return 0;
  for (int i = 0; i < m_arrLayers.GetSize(); ++i)
    if (m_arrLayers[i]->GetKind() == kind) {
      if (out) *out = m_arrLayers[i];
      return 1;
    }
  return 0;
}

int CZVDBEntiy::GetLableObjSets(int kind, CVArray<CZVDBGeoObjSet*>** out) const {
  CZVDBGeoLayer* layer = nullptr;
  if (!GetLayer(kind, &layer)) return 0;
  return layer->GetData(out);
}

int CZVDBEntiy::FilterAndSimplify(CVBuffer* scratch) {
  if (scratch == nullptr) return 0;
  const int b = m_id.m_nBaseLevel, k = m_id.m_nCoordLevel, d = m_id.m_nLevel;
  // Display level, coordinate level and base level all come from the entity's id.
  uint8_t mask = ZVDBLevelBit(d, b);
  // At display level 20 or above, the level bit falls back to the base-level bit when no object
  // anywhere carries it.
  if (d >= 20) {
    bool any = false;
    for (int i = 0; i < m_arrLayers.GetSize() && !any; ++i) {
      const CVArray<CZVDBGeoObjSet*>& sets = m_arrLayers[i]->GetSets();
      for (int s = 0; s < sets.GetSize() && !any; ++s) {
        const CVArray<CZVDBGeoObj*>& objs = sets[s]->GetData();
        for (int o = 0; o < objs.GetSize(); ++o)
          if (objs[o] && (objs[o]->GetLevelMask() & mask)) {
            any = true;
            break;
          }
      }
    }
    if (!any) mask = ZVDBFallbackBit(b);
  }
  const int tolerance = ZVDBSimplifyTolerance(d, k);
  for (int i = m_arrLayers.GetSize() - 1; i >= 0; --i) m_arrLayers[i]->FilterAndSimplify(mask, 0, tolerance, scratch);
  return 1;
}

int CZVDBEntiy::SortPointLables() {
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) m_arrLayers[i]->SortPointLables();
  return 1;
}

// --- entity sets ------------------------------------------------------------------------------

int CZVDBEntiySet::UnionBound(const CVRect& r) {
  // An empty rect is refused, so AddEntity rejects an entity whose bound is empty.
  if (r.IsRectEmpty()) return 0;
  if (m_rcBound.IsRectEmpty()) {
    m_rcBound = r;
    return 1;
  }
  // Left and bottom take the smaller value, right and top the larger one.
  if (r.left < m_rcBound.left) m_rcBound.left = r.left;
  if (r.bottom < m_rcBound.bottom) m_rcBound.bottom = r.bottom;
  if (r.right > m_rcBound.right) m_rcBound.right = r.right;
  if (r.top > m_rcBound.top) m_rcBound.top = r.top;
  return 1;
}

int CZVDBEntiySet::AddEntity(CZVDBEntiy* entity) {
  // The entity is referenced only; entities from NewOwnedEntity are the ones freed by Release.
  if (entity == nullptr || !UnionBound(entity->GetID().m_rcBound)) return 0;
  m_arrEntities.Add(entity);
  return 1;
}

CZVDBEntiy* CZVDBEntiySet::NewOwnedEntity() {
  // The new entity is owned but not listed; the caller still has to pass it to AddEntity.
  CZVDBEntiy* e = _zerva_vi::VNew<CZVDBEntiy>(1, __FILE__, __LINE__);
  if (e) m_arrOwned.Add(e);
  return e;
}

void CZVDBEntiySet::Release() {
  m_nLevel = 0;
  m_rcBound.SetRectEmpty();
  m_arrEntities.RemoveAll();
  // Listed entities are only forgotten, while owned ones are deleted.
  for (int i = 0; i < m_arrOwned.GetSize(); ++i) _zerva_vi::VDelete(m_arrOwned[i]);
  m_arrOwned.RemoveAll();
}

}  // namespace _zerva_framework
