/*
 * Reads, copies and thins the geo object kinds held in tile sets. Each kind's Read takes one
 * record and returns the bytes it used, or 0 after resetting the object. Point lists live in CVMem
 * buffers as 6-byte points, or 12-byte points for joined labels, and their byte size tracks their
 * count. Arc labels of kinds 5 and 13 keep a borrowed table of arc references that ResolveArcs
 * must turn into owned arcs while the tile block is still alive. The block helpers at the end
 * allocate, index, free and copy objects by their runtime kind, so callers can hold arrays of one
 * concrete type through a base pointer.
 */
#include "engine/map/data/ZVDBGeoObj.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/map/core/geometry/GeoSimplifier.h"
#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMD5.h"
#include "engine/vi/vos/VSaturate.h"
#include "engine/vi/vos/cJSON.h"

namespace _zerva_framework {

using _zerva_vi::CVBuffer;
using _zerva_vi::CVMem;
using _zerva_vi::CVString;

namespace {

// Set once by the data engine's start-up, read on the data thread.
std::atomic<int> g_qualityMode{1};

// Little-endian reads and writes with the low byte first: bytes 0x34 0x12 give 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Map units of a tile point: edge + 2^(18 - coordinate level) * unit, in
// 32-bit floats, truncated.
int32_t TileToMap(int edge, int8_t coordLevel, uint16_t unit) {
  // The scale is a power of two set by the coordinate level: at level 16, s = 2^2 = 4, so unit 100
  // above edge 1000 maps to 1400.
  const float s = std::ldexp(1.0f, 18 - int(coordLevel));
  const float v = static_cast<float>(edge) + s * static_cast<float>(unit);
  return _zerva_vi::SaturateCast<int32_t>(v);
}

// All Simplify methods below share one const simplifier, and each call passes its own scratch
// buffer.
const CGeoSimplifier g_simplifier;

}  // namespace

// The mode picks which nibble of a point label's class byte is read (see
// CZVDBGeoMPointLable::Read); it only affects records read after it changes.
void SetMapQualityMode(int mode) { g_qualityMode = mode; }
int GetMapQualityMode() { return g_qualityMode; }

// Compares up to kZVDBNameUnits units and stops at the first zero both names share; names that
// fill every unit without a zero are equal when all units match.
int ZVDBNameEquals(const uint16_t* a, const uint16_t* b) {
  for (int i = 0; i < kZVDBNameUnits; ++i) {
    if (a[i] != b[i]) return 0;
    if (a[i] == 0) return 1;
  }
  return 1;
}

// Copies into a zeroed buffer one unit longer than a name, so the text always ends in a zero, even
// when the name fills every unit.
CVString ZVDBNameText(const uint16_t* name) {
  unsigned short units[kZVDBNameUnits + 1] = {};
  for (int i = 0; i < kZVDBNameUnits && name[i] != 0; ++i) units[i] = name[i];
  return CVString(units);
}

// --- base ------------------------------------------------------------------

unsigned int CZVDBGeoObj::Read(const uint8_t*, unsigned int, unsigned int) { return 0; }
// Like the base Read just above, the base Simplify does nothing and returns 0.
int CZVDBGeoObj::Simplify(int, CVBuffer*) { return 0; }

// --- point lists ---------------------------------------------------------------

void ZVDBPointList::Free() {
  if (points) CVMem::Deallocate(points);
  points = nullptr;
  count = 0;
  byteSize = 0;
}

// Replaces any points with n records of recordSize bytes, left uninitialised; n = 3 with
// recordSize 6 gives an 18-byte buffer. Zero points succeed with a null buffer, and more than
// 0xFFFF fail because the count is 16 bits.
bool ZVDBPointList::Allocate(unsigned int n, unsigned int recordSize) {
  Free();
  if (n == 0) return true;
  if (n > 0xFFFF) return false;
  points = static_cast<uint8_t*>(CVMem::Allocate(n * recordSize, __FILE__, __LINE__));
  if (!points) return false;
  count = static_cast<uint16_t>(n);
  byteSize = n * recordSize;
  return true;
}

// Deep copy of another list. A source with points but zero byte size keeps its count without a
// buffer, and a null source copies as empty. On allocation failure the list is left empty and
// false is returned.
bool ZVDBPointList::CopyFrom(const ZVDBPointList& o) {
  if (&o == this) return true;
  Free();
  if (!o.points || o.byteSize == 0) {
    count = o.points ? o.count : 0;
    return true;
  }
  points = static_cast<uint8_t*>(CVMem::Allocate(o.byteSize, __FILE__, __LINE__));
  if (!points) return false;
  std::memcpy(points, o.points, o.byteSize);
  count = o.count;
  byteSize = o.byteSize;
  return true;
}

// --- kind 3 ----------------------------------------------------------------------

CZVDBGeoMPoint& CZVDBGeoMPoint::operator=(const CZVDBGeoMPoint& o) {
  if (this == &o) return *this;
  CopyCommon(o);
  m_nX = o.m_nX;
  m_nY = o.m_nY;
  return *this;
}

// A point is the level mask byte, then x and y as little-endian 32-bit values, 9 bytes in all.
// Shorter input zeroes x and y, leaves the mask untouched and returns 0.
unsigned int CZVDBGeoMPoint::ReadPoint(const uint8_t* data, unsigned int length) {
  if (data == nullptr || length < 9) {
    m_nX = m_nY = 0;
    return 0;
  }
  m_nLevelMask = data[0];
  m_nX = Get32(data + 1);
  m_nY = Get32(data + 5);
  return 9;
}

// Class 255 is also the value Read gives when the class bit is clear. The name is zeroed so that a
// short name read later stays terminated.
void CZVDBGeoMPointLable::Clear() {
  m_nX = m_nY = 0;
  m_nStyle = m_nAttrA = m_nAttrB = 0;
  m_nRank = 0;
  m_nClass = 255;
  m_nSpareWord = 0;
  m_nFactor = 1000;
  std::memset(m_szName, 0, sizeof(m_szName));
}

CZVDBGeoMPointLable& CZVDBGeoMPointLable::operator=(const CZVDBGeoMPointLable& o) {
  if (this == &o) return *this;
  CZVDBGeoMPoint::operator=(o);
  m_nStyle = o.m_nStyle;
  m_nAttrA = o.m_nAttrA;
  m_nAttrB = o.m_nAttrB;
  m_nRank = o.m_nRank;
  m_nClass = o.m_nClass;
  m_nSpareWord = o.m_nSpareWord;
  m_nFactor = o.m_nFactor;
  std::memcpy(m_szName, o.m_szName, sizeof(m_szName));
  return *this;
}

// Layout: the 9-byte point, attributes B and A as 32-bit words, a 16-bit rank, the class byte,
// then name bytes up to the record end. Only the current record version is read, and the whole
// length is consumed even when the name is cut.
unsigned int CZVDBGeoMPointLable::Read(const uint8_t* data, unsigned int length, unsigned int version) {
  Clear();
  if (data == nullptr || version != kZVDBRecordVersion || length < 20) return 0;
  if (ReadPoint(data, length) == 0) return 0;
  m_nAttrB = Get32(data + 9);
  m_nAttrA = Get32(data + 13);
  m_nRank = Get16(data + 17);
  const uint8_t classByte = data[19];
  // Quality mode 1 takes the low nibble of the class byte and any other mode the high nibble; bit
  // 0x08 of that nibble marks a class held in its low three bits. Byte 0x9C gives nibble 0xC and
  // class 4 in mode 1, and nibble 0x9 and class 1 otherwise.
  const uint8_t field = GetMapQualityMode() == 1 ? (classByte & 0x0F) : (classByte >> 4);
  m_nClass = (field & 0x08) ? (field & 0x07) : 255;
  m_nSpareWord = 0;
  m_nFactor = 1000;
  const unsigned int nameBytes = length - 20;
  // Names of 46 bytes or more are cut to 44 bytes and element 22 of the name is zeroed; shorter
  // names are copied whole into the name Clear zeroed.
  if (nameBytes >= 46) {
    std::memcpy(m_szName, data + 20, 44);
    m_szName[22] = 0;
  } else {
    std::memcpy(m_szName, data + 20, nameBytes);
  }
  return length;
}

// --- kind 4 ----------------------------------------------------------------------

CZVDBGeoBArc& CZVDBGeoBArc::operator=(const CZVDBGeoBArc& o) {
  if (this == &o) return *this;
  CopyCommon(o);
  m_nSpareWord = o.m_nSpareWord;
  m_list.CopyFrom(o.m_list);
  return *this;
}

namespace {
// N points of u16 x, y into 6-byte points with third word 0.
bool ReadXY(ZVDBPointList& list, const uint8_t* src, unsigned int n) {
  // Allocate frees the old points first, so a failed call leaves the list empty; n = 0 succeeds
  // with no buffer.
  if (!list.Allocate(n, 6)) return false;
  for (unsigned int i = 0; i < n; ++i) {
    uint8_t* d = list.points + 6 * i;
    std::memcpy(d, src + 4 * i, 4);
    d[4] = d[5] = 0;
  }
  return true;
}
}  // namespace

// A kind-4 record is the level mask byte followed by 4-byte points. Trailing bytes that do not
// make a whole point are not consumed: length 11 gives n = 2 and returns 9, not 11. Length 1 reads
// only the mask and leaves an empty list.
unsigned int CZVDBGeoBArc::Read(const uint8_t* data, unsigned int length, unsigned int) {
  Clear();
  if (data == nullptr || length == 0) return 0;
  m_nLevelMask = data[0];
  const unsigned int n = (length - 1) / 4;
  if (!ReadXY(m_list, data + 1, n)) {
    Clear();
    return 0;
  }
  return 1 + 4 * n;
}

// Reads bare points with no mask byte. At least one whole point is needed, and a remainder under 4
// bytes is left out of the return.
unsigned int CZVDBGeoBArc::ReadPoints(const uint8_t* data, unsigned int length) {
  Clear();
  if (data == nullptr) return 0;
  const unsigned int n = length / 4;
  if (n == 0 || !ReadXY(m_list, data, n)) {
    Clear();
    return 0;
  }
  return 4 * n;
}

// Thins the 16-bit points in place; the simplifier updates byte size and count together through
// the pointers. A list with no buffer is left alone and gives 0.
int CZVDBGeoBArc::Simplify(int tolerance, CVBuffer* scratch) {
  if (!m_list.points) return 0;
  return g_simplifier.SimplifyPoints16(m_list.points, &m_list.byteSize, &m_list.count, tolerance, scratch);
}

// --- kind 12 ---------------------------------------------------------------------

CZVDBGeoBArc3D& CZVDBGeoBArc3D::operator=(const CZVDBGeoBArc3D& o) {
  if (this == &o) return *this;
  CopyCommon(o);
  m_list.CopyFrom(o.m_list);
  return *this;
}

// A kind-12 record is the level mask byte, then 6-byte points of x, y and a height word. Plain
// reads clear the height and label arcs keep it. Length 1 reads the mask and an empty list.
unsigned int CZVDBGeoBArc3D::ReadRecord(const uint8_t* data, unsigned int length, bool keepHeights) {
  Clear();
  if (data == nullptr || length == 0) return 0;
  m_nLevelMask = data[0];
  // Bytes past the last whole point are consumed but not kept, so that the
  // byte size always matches the count.
  const unsigned int n = (length - 1) / 6;
  if (!m_list.Allocate(n, 6)) {
    Clear();
    return 0;
  }
  // Skipped for n == 0, where Allocate left the points null.
  if (n) std::memcpy(m_list.points, data + 1, 6 * n);
  if (!keepHeights)
    for (unsigned int i = 0; i < n; ++i) m_list.points[6 * i + 4] = m_list.points[6 * i + 5] = 0;
  return length;
}

unsigned int CZVDBGeoBArc3D::Read(const uint8_t* data, unsigned int length, unsigned int) {
  return ReadRecord(data, length, false);
}

// Arc labels of kind 13 read their arcs through this entry, so the third word of each point
// survives.
unsigned int CZVDBGeoBArc3D::ReadKeepHeights(const uint8_t* data, unsigned int length) {
  return ReadRecord(data, length, true);
}

int CZVDBGeoBArc3D::Simplify(int tolerance, CVBuffer* scratch) {
  if (!m_list.points) return 0;
  return g_simplifier.SimplifyPoints16(m_list.points, &m_list.byteSize, &m_list.count, tolerance, scratch);
}

// --- kinds 5 and 13 --------------------------------------------------------------

namespace {
// These overloads let the label template read each arc kind its own way: plain arcs through Read,
// 3D arcs keeping their heights.
unsigned int ReadLabelArc(CZVDBGeoBArc& arc, const uint8_t* data, unsigned int length) {
  return arc.Read(data, length, kZVDBRecordVersion);
}
unsigned int ReadLabelArc(CZVDBGeoBArc3D& arc, const uint8_t* data, unsigned int length) {
  return arc.ReadKeepHeights(data, length);
}
}  // namespace

// Frees the owned arc block and drops the reference table. The table pointer is only forgotten and
// never freed, because it points into the tile block.
template <class Arc, int Kind>
void CZVDBGeoArcLableT<Arc, Kind>::Clear() {
  m_arrArcs.RemoveAll();
  _zerva_vi::VDelete(m_pArcBlock);
  m_pArcBlock = nullptr;
  std::memset(m_szName, 0, sizeof(m_szName));
  m_nAttr = 0;
  m_nArcCount = 0;
  m_nSpareByte = 0;
  m_nRefSize = 0;
  m_pRefs = nullptr;
}

// Copies the owned arcs into a fresh block of the same type, one element per source slot; a null
// source slot leaves a default arc. The reference pointer is copied as it is, so an unresolved
// copy still points into the source's block. If the block cannot be allocated, the copy has no
// arcs.
template <class Arc, int Kind>
CZVDBGeoArcLableT<Arc, Kind>& CZVDBGeoArcLableT<Arc, Kind>::operator=(const CZVDBGeoArcLableT& o) {
  if (this == &o) return *this;
  Clear();
  CopyCommon(o);
  std::memcpy(m_szName, o.m_szName, sizeof(m_szName));
  m_nAttr = o.m_nAttr;
  m_nArcCount = o.m_nArcCount;
  m_nSpareByte = o.m_nSpareByte;
  m_nRefSize = o.m_nRefSize;
  m_pRefs = o.m_pRefs;
  const int n = o.m_arrArcs.GetSize();
  if (n > 0) {
    m_pArcBlock = _zerva_vi::VNew<Arc>(static_cast<unsigned int>(n), __FILE__, __LINE__);
    if (m_pArcBlock) {
      m_arrArcs.SetSize(n);
      for (int i = 0; i < n; ++i) {
        if (o.m_arrArcs[i]) m_pArcBlock[i] = *o.m_arrArcs[i];
        m_arrArcs[i] = m_pArcBlock + i;
      }
    }
  }
  return *this;
}

// Record: level mask, a 16-bit attribute, a signed arc count k, name bytes, and last k 6-byte
// references. Length 30 with k = 2 leaves 30 - 4 - 12 = 14 name bytes and puts the table at byte
// 18. A negative k, or a table past the end, gives 0.
template <class Arc, int Kind>
unsigned int CZVDBGeoArcLableT<Arc, Kind>::Read(const uint8_t* data, unsigned int length, unsigned int) {
  Clear();
  if (data == nullptr || length < 4) return 0;
  const int k = static_cast<int8_t>(data[3]);
  if (k < 0 || 4u + 6u * unsigned(k) > length) return 0;
  m_nLevelMask = data[0];
  m_nAttr = Get16(data + 1);
  m_nArcCount = static_cast<int8_t>(k);
  const unsigned int nameBytes = length - 4 - 6 * unsigned(k);
  std::memcpy(m_szName, data + 4, nameBytes >= 46 ? 46 : nameBytes);
  m_pRefs = data + 4 + nameBytes;
  m_nRefSize = 6 * unsigned(k);
  return length;
}

// Turns each reference, a 32-bit offset and a 16-bit length into the block, into an owned arc read
// from those bytes, and each arc must use its whole length. Any bad reference clears the whole
// label. A label already resolved, or one with no arcs, returns 0 unchanged.
template <class Arc, int Kind>
unsigned int CZVDBGeoArcLableT<Arc, Kind>::ResolveArcs(const uint8_t* block, unsigned int blockLength) {
  if (m_arrArcs.GetSize() > 0 || m_nArcCount < 1 || m_pRefs == nullptr) return 0;
  const unsigned int k = unsigned(m_nArcCount);
  // The table is borrowed from the block it was read from; a label copied
  // away from that block has nothing to resolve against.
  const uintptr_t b = reinterpret_cast<uintptr_t>(block), r = reinterpret_cast<uintptr_t>(m_pRefs);
  // The table must lie inside the block: with refs at b + 18 and k = 2, blockLength must be at
  // least 30.
  if (block == nullptr || r < b || r - b > blockLength || blockLength - (r - b) < 6 * k) {
    Clear();
    return 0;
  }
  m_pArcBlock = _zerva_vi::VNew<Arc>(k, __FILE__, __LINE__);
  if (!m_pArcBlock || !m_arrArcs.SetSize(int(k))) {
    Clear();
    return 0;
  }
  for (unsigned int i = 0; i < k; ++i) {
    const uint8_t* ref = m_pRefs + 6 * i;
    // Widening the offset to 64 bits keeps offset + len from wrapping before the bound check.
    const uint64_t offset = Get32(ref);
    const unsigned int len = Get16(ref + 4);
    m_arrArcs[int(i)] = m_pArcBlock + i;
    if (offset + len > blockLength || ReadLabelArc(m_pArcBlock[i], block + offset, len) != len) {
      Clear();
      return 0;
    }
  }
  // Once resolved, the label no longer refers to the block, and success is reported as the full
  // block length.
  m_pRefs = nullptr;
  m_nRefSize = 0;
  return blockLength;
}

template <class Arc, int Kind>
int CZVDBGeoArcLableT<Arc, Kind>::Simplify(int tolerance, CVBuffer* scratch) {
  // Simplifies each resolved arc and returns 1 even when there are none.
  for (int i = m_arrArcs.GetSize() - 1; i >= 0; --i)
    if (m_arrArcs[i]) m_arrArcs[i]->Simplify(tolerance, scratch);
  return 1;
}

// Kind 5 labels hold plain arcs; kind 13 labels hold arcs whose heights are kept.
template class CZVDBGeoArcLableT<CZVDBGeoBArc, kGeoArcLabel>;
template class CZVDBGeoArcLableT<CZVDBGeoBArc3D, kGeoArc3DLabel>;

// --- kind 6 ----------------------------------------------------------------------

void CZVDBGeoMArcLable::Clear() {
  std::memset(m_szName, 0, sizeof(m_szName));
  m_list.Free();
  m_arrPieces.RemoveAll();
  m_arrPieceTiles.RemoveAll();
}

// Pieces are copied as pointers, not objects, so the copy shares the source's arcs and tile
// identifiers until Join.
CZVDBGeoMArcLable& CZVDBGeoMArcLable::operator=(const CZVDBGeoMArcLable& o) {
  if (this == &o) return *this;
  CopyCommon(o);
  std::memcpy(m_szName, o.m_szName, sizeof(m_szName));
  m_list.CopyFrom(o.m_list);
  m_arrPieces.Copy(o.m_arrPieces);
  m_arrPieceTiles.Copy(o.m_arrPieceTiles);
  return *this;
}

// Pieces are borrowed: the label keeps the arc and tile pointers until Join drops them, and the
// two arrays grow together.
int CZVDBGeoMArcLable::AddPiece(const CZVDBID* tile, CZVDBGeoObj* arc) {
  if (tile == nullptr || arc == nullptr) return 0;
  m_arrPieces.Add(arc);
  m_arrPieceTiles.Add(tile);
  return 1;
}

namespace {
// The 6-byte point list of a piece, or null for another kind.
const ZVDBPointList* PieceList(const CZVDBGeoObj* arc) {
  if (arc == nullptr) return nullptr;
  if (arc->GetKind() == kGeoArc) return &static_cast<const CZVDBGeoBArc*>(arc)->m_list;
  if (arc->GetKind() == kGeoArc3D) return &static_cast<const CZVDBGeoBArc3D*>(arc)->m_list;
  return nullptr;
}
}  // namespace

// Builds one list of 12-byte map-unit points from the pieces in order, skipping any piece with no
// points or no tile. Pieces of 5 and 4 points give 5 + 3 = 8 points. With no usable piece the list
// ends empty and 1 is returned. A total above 0xFFFF, or a failed allocation, returns 0 with the
// list empty and the pieces kept.
int CZVDBGeoMArcLable::Join() {
  const int n = m_arrPieces.GetSize();
  if (n < 1 || n != m_arrPieceTiles.GetSize()) return 0;
  // Every piece after the first that has points shares its first point with
  // the end of the list so far.
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    const ZVDBPointList* l = PieceList(m_arrPieces[i]);
    if (l == nullptr || l->count == 0 || l->points == nullptr || m_arrPieceTiles[i] == nullptr) continue;
    total += total ? l->count - 1u : l->count;
  }
  m_list.Free();
  if (total > 0xFFFF) return 0;
  if (total > 0 && !m_list.Allocate(static_cast<unsigned int>(total), 12)) return 0;
  auto* out = reinterpret_cast<uint8_t*>(m_list.points);
  unsigned int used = 0;
  for (int i = 0; i < n; ++i) {
    const ZVDBPointList* l = PieceList(m_arrPieces[i]);
    const CZVDBID* tile = m_arrPieceTiles[i];
    if (l == nullptr || l->count == 0 || l->points == nullptr || tile == nullptr) continue;
    if (used > 0) --used;  // the joint is stored once
    for (unsigned int p = 0; p < l->count; ++p) {
      const uint8_t* src = l->points + 6 * p;
      // Each 16-bit x and y becomes a 32-bit map value measured from the tile's left and bottom
      // edges at its coordinate level; the third value is 0.
      const int32_t v[3] = {TileToMap(tile->m_rcBound.left, tile->m_nCoordLevel, Get16(src)),
                            TileToMap(tile->m_rcBound.bottom, tile->m_nCoordLevel, Get16(src + 2)), 0};
      std::memcpy(out + 12 * used, v, 12);
      ++used;
    }
  }
  // Removing the pieces frees nothing, since they were only borrowed.
  m_arrPieces.RemoveAll();
  m_arrPieceTiles.RemoveAll();
  return 1;
}

int CZVDBGeoMArcLable::Simplify(int tolerance, CVBuffer* scratch) {
  if (!m_list.points) return 0;
  // Joined labels hold 32-bit points, so they use the 32-bit simplifier.
  return g_simplifier.SimplifyPoints32(m_list.points, &m_list.byteSize, &m_list.count, tolerance, scratch);
}

// --- kinds 7 and 8 ---------------------------------------------------------------

CZVDBGeoBRegion2D& CZVDBGeoBRegion2D::operator=(const CZVDBGeoBRegion2D& o) {
  if (this == &o) return *this;
  CopyCommon(o);
  m_nHeight = o.m_nHeight;
  m_list.CopyFrom(o.m_list);
  return *this;
}

// A kind-7 record is the level mask followed by 4-byte x, y points. An open ring, whose last point
// differs from its first, gets the first point added again, so a, b, c becomes a, b, c, a. Each
// point's third word carries the height. Lengths 1 to 4 read only the mask and return 1.
unsigned int CZVDBGeoBRegion2D::ReadRing(const uint8_t* data, unsigned int length) {
  m_list.Free();
  if (data == nullptr || length == 0) return 0;
  m_nLevelMask = data[0];
  const unsigned int n = (length - 1) / 4;
  if (n == 0) return 1;
  const uint8_t* src = data + 1;
  const bool open = std::memcmp(src, src + 4 * (n - 1), 4) != 0;
  if (!m_list.Allocate(n + (open ? 1 : 0), 6)) {
    m_list.Free();
    return 0;
  }
  for (unsigned int i = 0; i < m_list.count; ++i) {
    uint8_t* d = m_list.points + 6 * i;
    // For the added closing point i == n, which reads source point 0.
    std::memcpy(d, src + 4 * (i < n ? i : 0), 4);
    Put16(d + 4, m_nHeight);
  }
  return 1 + 4 * n;
}

// Plain regions carry height 0.
unsigned int CZVDBGeoBRegion2D::Read(const uint8_t* data, unsigned int length, unsigned int) {
  m_nHeight = 0;
  return ReadRing(data, length);
}

// A kind-8 record is a 16-bit height followed by a ring record as for kind 7. The ring must use
// every remaining byte, so stray trailing bytes fail the read.
unsigned int CZVDBGeoBRegion3D::Read(const uint8_t* data, unsigned int length, unsigned int) {
  m_list.Free();
  m_nHeight = 0;
  if (data == nullptr || length < 2) return 0;
  m_nHeight = Get16(data);
  if (ReadRing(data + 2, length - 2) != length - 2) {
    m_list.Free();
    m_nHeight = 0;
    return 0;
  }
  return length;
}

int CZVDBGeoBRegion2D::Simplify(int tolerance, CVBuffer* scratch) {
  if (!m_list.points) return 0;
  return g_simplifier.SimplifyPoints16(m_list.points, &m_list.byteSize, &m_list.count, tolerance, scratch);
}

// --- kind 9 ----------------------------------------------------------------------

void CZVDBGeoImage::Clear() {
  if (m_pPixels) CVMem::Deallocate(m_pPixels);
  m_pPixels = nullptr;
  m_nPixelBytes = m_nWidth = m_nHeight = m_nBpp = 0;
  m_nWordA = m_nWordB = 0;
  m_nPacked = 0;
}

// Pixels are copied deeply. If that allocation fails, the copy keeps the header words and name but
// has no pixels and zero size.
CZVDBGeoImage& CZVDBGeoImage::operator=(const CZVDBGeoImage& o) {
  if (this == &o) return *this;
  Clear();
  CopyCommon(o);
  m_nWordA = o.m_nWordA;
  m_nWordB = o.m_nWordB;
  m_nPacked = o.m_nPacked;
  m_strName = o.m_strName;
  if (o.m_pPixels && o.m_nPixelBytes) {
    m_pPixels = static_cast<uint8_t*>(CVMem::Allocate(o.m_nPixelBytes, __FILE__, __LINE__));
    if (m_pPixels) {
      std::memcpy(m_pPixels, o.m_pPixels, o.m_nPixelBytes);
      m_nPixelBytes = o.m_nPixelBytes;
      m_nWidth = o.m_nWidth;
      m_nHeight = o.m_nHeight;
      m_nBpp = o.m_nBpp;
    }
  }
  return *this;
}

// A kind-9 record is the level mask, two 16-bit words, a 32-bit packed word whose top 28 bits give
// the PNG byte count, then the PNG. Packed 0x00000A53 gives 0xA5 = 165 bytes, so the record uses 9
// + 165 bytes.
unsigned int CZVDBGeoImage::Read(const uint8_t* data, unsigned int length, unsigned int) {
  Clear();
  if (data == nullptr || length < 9) return 0;
  const uint32_t packed = Get32(data + 5);
  const unsigned int pngBytes = packed >> 4;
  // Written as a difference, with length at least 9, so a large count cannot wrap past the check.
  if (length - 9 < pngBytes) return 0;
  const uint8_t* png = data + 9;
  // The picture's size stands in its header chunk: refuse large ones before
  // their pixels are allocated.
  if (pngBytes >= 24) {
    // Width and height are big-endian words at bytes 16 to 23 of the PNG.
    const uint32_t w = (uint32_t(png[16]) << 24) | (uint32_t(png[17]) << 16) | (uint32_t(png[18]) << 8) | png[19];
    const uint32_t h = (uint32_t(png[20]) << 24) | (uint32_t(png[21]) << 16) | (uint32_t(png[22]) << 8) | png[23];
    if (w > kZVDBMaxImageSide || h > kZVDBMaxImageSide) return 0;
  }
  unsigned int bytes = pngBytes;
  uint32_t w = 0, h = 0, bpp = 0;
  // An empty picture fails the read. bytes goes in as the PNG size and is afterwards stored as the
  // pixel byte count.
  uint8_t* pixels = pngBytes ? _zerva_vi::DecodePngToPixels(png, &bytes, &w, &h, &bpp) : nullptr;
  if (pixels == nullptr) return 0;
  // Checked again after decoding, because a picture under 24 bytes skipped the early check.
  if (w > kZVDBMaxImageSide || h > kZVDBMaxImageSide) {
    CVMem::Deallocate(pixels);
    return 0;
  }
  // Fields are set only on success, so a failed read leaves the image cleared.
  m_nLevelMask = data[0];
  m_nWordA = Get16(data + 1);
  m_nWordB = Get16(data + 3);
  m_nPacked = packed;
  m_pPixels = pixels;
  m_nPixelBytes = bytes;
  m_nWidth = w;
  m_nHeight = h;
  m_nBpp = bpp;
  return 9 + pngBytes;
}

// Returns the owned pixels without copying. They stay valid until the image is cleared, read again
// or given new pixels. A null out pointer gives null and nothing is written.
const uint8_t* CZVDBGeoImage::GetImage(uint32_t* width, uint32_t* height, uint32_t* bitsPerPixel) const {
  if (width == nullptr || height == nullptr || bitsPerPixel == nullptr) return nullptr;
  *width = m_nWidth;
  *height = m_nHeight;
  *bitsPerPixel = m_nBpp;
  return m_pPixels;
}

// Takes ownership of pixels and frees any earlier buffer unless it is the same one. Null or zero
// bytes leave the image unchanged and return 0.
int CZVDBGeoImage::SetImage(uint8_t* pixels, uint32_t byteCount, uint32_t width, uint32_t height,
                            uint32_t bitsPerPixel) {
  if (pixels == nullptr || byteCount == 0) return 0;
  if (m_pPixels && m_pPixels != pixels) CVMem::Deallocate(m_pPixels);
  m_pPixels = pixels;
  m_nPixelBytes = byteCount;
  m_nWidth = width;
  m_nHeight = height;
  m_nBpp = bitsPerPixel;
  return 1;
}

// --- kind 10 ---------------------------------------------------------------------

void CZVDBGeoMEventLable::FreePoints() {
  if (m_pPoints) CVMem::Deallocate(m_pPoints);
  m_pPoints = nullptr;
  m_nPointCount = 0;
}

// Copies the point array deeply. On allocation failure the copy has no points, but every other
// field is still copied.
CZVDBGeoMEventLable& CZVDBGeoMEventLable::operator=(const CZVDBGeoMEventLable& o) {
  if (this == &o) return *this;
  CopyCommon(o);
  m_nEvent = o.m_nEvent;
  m_nSecond = o.m_nSecond;
  m_strTitle = o.m_strTitle;
  m_strDesc = o.m_strDesc;
  m_nX = o.m_nX;
  m_nY = o.m_nY;
  m_nWord = o.m_nWord;
  FreePoints();
  if (o.m_pPoints && o.m_nPointCount) {
    const unsigned int bytes = o.m_nPointCount * unsigned(sizeof(_zerva_vi::_VPoint));
    m_pPoints = static_cast<_zerva_vi::_VPoint*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
    if (m_pPoints) {
      std::memcpy(m_pPoints, o.m_pPoints, bytes);
      m_nPointCount = o.m_nPointCount;
    }
  }
  m_nType = o.m_nType;
  m_nStyle = o.m_nStyle;
  m_nStartTime = o.m_nStartTime;
  m_nEndTime = o.m_nEndTime;
  std::memcpy(m_szUid, o.m_szUid, sizeof(m_szUid));
  return *this;
}

namespace {
// A decimal number of at most 31 characters, the whole text.
bool ParseGeoNumber(const std::string& s, double* out) {
  // strtod must consume all of s, so "12a" fails, and an infinite or NaN result is refused too.
  if (s.empty() || s.size() > 31) return false;
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(*out);
}
}  // namespace

// Fills the label from a JSON object with string fields title, des, geo and type and number fields
// style, starttime and endtime, then derives the uid. A missing or wrongly typed field returns -1
// with code 3 and changes nothing; 0 means success.
int CZVDBGeoMEventLable::LoadFromJson(const _zerva_vi::cJSON* object, int* error) {
  using namespace _zerva_vi;
  auto fail = [error](int code) {
    if (error) *error = code;
    return -1;
  };
  if (object == nullptr || object->type != cJSON_Object) return fail(3);
  const cJSON* title = cJSON_GetObjectItem(object, "title");
  const cJSON* des = cJSON_GetObjectItem(object, "des");
  const cJSON* geo = cJSON_GetObjectItem(object, "geo");
  const cJSON* type = cJSON_GetObjectItem(object, "type");
  const cJSON* style = cJSON_GetObjectItem(object, "style");
  const cJSON* start = cJSON_GetObjectItem(object, "starttime");
  const cJSON* end = cJSON_GetObjectItem(object, "endtime");
  for (const cJSON* s : {title, des, geo, type})
    if (s == nullptr || s->type != cJSON_String || s->valuestring == nullptr) return fail(3);
  for (const cJSON* n : {style, start, end})
    if (n == nullptr || n->type != cJSON_Number) return fail(3);

  // "kind|x,y": both separators are required.
  const std::string g = geo->valuestring;
  // geo "1|120.5,30.25" splits into kind text "1", x text "120.5" and y text "30.25".
  const size_t bar = g.find('|');
  const size_t comma = bar == std::string::npos ? std::string::npos : g.find(',', bar + 1);
  if (comma == std::string::npos) return fail(3);
  const std::string kindText = g.substr(0, bar);
  const std::string xText = g.substr(bar + 1, comma - bar - 1), yText = g.substr(comma + 1);
  double kind = 0, x = 0, y = 0;
  if (!ParseGeoNumber(kindText, &kind) || xText.size() > 31 || yText.size() > 31) return fail(3);
  int32_t px = 0, py = 0;
  // Coordinates are parsed and stored only for kind 1. Other kinds keep 0, 0, though their x and y
  // texts must still be at most 31 characters.
  if (kind == 1) {
    if (!ParseGeoNumber(xText, &x) || !ParseGeoNumber(yText, &y)) return fail(3);
    px = SaturateRound(x);
    py = SaturateRound(y);
  }

  m_strTitle = CVString(title->valuestring);
  m_strDesc = CVString(des->valuestring);
  m_nX = px;
  m_nY = py;
  // The type arrives as text holding a number.
  m_nType = static_cast<int32_t>(std::clamp<long long>(std::strtoll(type->valuestring, nullptr, 10), INT32_MIN, INT32_MAX));
  m_nStyle = style->valueint;
  m_nStartTime = start->valueint;
  m_nEndTime = end->valueint;

  // The uid is the event number and an underscore followed by the 32 hex digits of the MD5 of the
  // fields below; event 7 gives "7_" then the digest.
  CVString head, body;
  head.Format(u"%d_", int(m_nEvent));
  // This method does not set m_nPointCount or m_nEvent, so both enter the digest with the values
  // they already hold.
  body.Format(u"%d,%d,%d,%d,%d,%d,%d", m_nX, m_nY, int(m_nPointCount), m_nType, m_nStyle, m_nStartTime,
              m_nEndTime);
  body += m_strTitle;
  body += m_strDesc;
  const int units = body.GetLength();
  // The text is hashed as 16-bit units, two bytes per unit with the low byte first.
  std::string bytes(static_cast<size_t>(units) * 2, '\0');
  for (int i = 0; i < units; ++i) {
    const unsigned short u = body.GetAt(i);
    bytes[2 * i] = static_cast<char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(u >> 8);
  }
  char digest[33] = {};
  MD5().HexDigest(digest, reinterpret_cast<const unsigned char*>(bytes.data()), unsigned(bytes.size()));
  // A digest that is not 32 characters returns code 102, after the fields above have already been
  // set.
  if (std::strlen(digest) != 32) return fail(102);
  std::memset(m_szUid, 0, sizeof(m_szUid));
  int n = 0;
  // The head is cut to 31 characters, so head and digest together take at most 63.
  for (; n < head.GetLength() && n < 31; ++n) m_szUid[n] = static_cast<char>(head.GetAt(n));
  std::memcpy(m_szUid + n, digest, 32);
  return 0;
}

// --- blocks by kind ---------------------------------------------------------------


CZVDBGeoObj* ZVDBNewObjBlock(int kind, unsigned int n) {
  // Joined and event labels have no block form and give null. Each block holds one concrete type,
  // so ZVDBObjAt can step through it by that type's size.
  if (kind == kGeoJoinedLabel || kind == kGeoEventLabel) return nullptr;
  switch (kind) {
    case kGeoPointLabel: return _zerva_vi::VNew<CZVDBGeoMPointLable>(n, __FILE__, __LINE__);
    case kGeoArc: return _zerva_vi::VNew<CZVDBGeoBArc>(n, __FILE__, __LINE__);
    case kGeoArcLabel: return _zerva_vi::VNew<CZVDBGeoBArcLable>(n, __FILE__, __LINE__);
    case kGeoRegion: return _zerva_vi::VNew<CZVDBGeoBRegion2D>(n, __FILE__, __LINE__);
    case kGeoRegion3D: return _zerva_vi::VNew<CZVDBGeoBRegion3D>(n, __FILE__, __LINE__);
    case kGeoImage: return _zerva_vi::VNew<CZVDBGeoImage>(n, __FILE__, __LINE__);
    case kGeoArc3D: return _zerva_vi::VNew<CZVDBGeoBArc3D>(n, __FILE__, __LINE__);
    case kGeoArc3DLabel: return _zerva_vi::VNew<CZVDBGeoBArc3DLable>(n, __FILE__, __LINE__);
    default: return nullptr;
  }
}

// Steps by the concrete size of the kind read from the block's first element, because base-pointer
// arithmetic would land inside an object. i must be below the count the block was made with.
CZVDBGeoObj* ZVDBObjAt(CZVDBGeoObj* block, unsigned int i) {
  if (block == nullptr) return nullptr;
  switch (block->GetKind()) {
    case kGeoPointLabel: return static_cast<CZVDBGeoMPointLable*>(block) + i;
    case kGeoArc: return static_cast<CZVDBGeoBArc*>(block) + i;
    case kGeoArcLabel: return static_cast<CZVDBGeoBArcLable*>(block) + i;
    case kGeoJoinedLabel: return static_cast<CZVDBGeoMArcLable*>(block) + i;
    case kGeoRegion: return static_cast<CZVDBGeoBRegion2D*>(block) + i;
    case kGeoRegion3D: return static_cast<CZVDBGeoBRegion3D*>(block) + i;
    case kGeoImage: return static_cast<CZVDBGeoImage*>(block) + i;
    case kGeoEventLabel: return static_cast<CZVDBGeoMEventLable*>(block) + i;
    case kGeoArc3D: return static_cast<CZVDBGeoBArc3D*>(block) + i;
    case kGeoArc3DLabel: return static_cast<CZVDBGeoBArc3DLable*>(block) + i;
    default: return nullptr;
  }
}

// Frees the block as the concrete type it was allocated with; an unknown kind frees nothing.
void ZVDBDeleteObjBlock(CZVDBGeoObj* block) {
  if (block == nullptr) return;
  switch (block->GetKind()) {
    case kGeoPointLabel: return _zerva_vi::VDelete(static_cast<CZVDBGeoMPointLable*>(block));
    case kGeoArc: return _zerva_vi::VDelete(static_cast<CZVDBGeoBArc*>(block));
    case kGeoArcLabel: return _zerva_vi::VDelete(static_cast<CZVDBGeoBArcLable*>(block));
    case kGeoJoinedLabel: return _zerva_vi::VDelete(static_cast<CZVDBGeoMArcLable*>(block));
    case kGeoRegion: return _zerva_vi::VDelete(static_cast<CZVDBGeoBRegion2D*>(block));
    case kGeoRegion3D: return _zerva_vi::VDelete(static_cast<CZVDBGeoBRegion3D*>(block));
    case kGeoImage: return _zerva_vi::VDelete(static_cast<CZVDBGeoImage*>(block));
    case kGeoEventLabel: return _zerva_vi::VDelete(static_cast<CZVDBGeoMEventLable*>(block));
    case kGeoArc3D: return _zerva_vi::VDelete(static_cast<CZVDBGeoBArc3D*>(block));
    case kGeoArc3DLabel: return _zerva_vi::VDelete(static_cast<CZVDBGeoBArc3DLable*>(block));
    default: return;
  }
}

// Makes one heap copy through the kind's own assignment, so copies are deep or shallow as that
// assignment is. An unknown kind or a failed allocation gives null.
CZVDBGeoObj* ZVDBCopyObj(const CZVDBGeoObj& obj) {
  auto copy = [](const auto& src) -> CZVDBGeoObj* {
    using T = typename std::decay<decltype(src)>::type;
    T* p = _zerva_vi::VNew<T>(1, __FILE__, __LINE__);
    if (p) *p = src;
    return p;
  };
  switch (obj.GetKind()) {
    case kGeoPointLabel: return copy(static_cast<const CZVDBGeoMPointLable&>(obj));
    case kGeoArc: return copy(static_cast<const CZVDBGeoBArc&>(obj));
    case kGeoArcLabel: return copy(static_cast<const CZVDBGeoBArcLable&>(obj));
    case kGeoJoinedLabel: return copy(static_cast<const CZVDBGeoMArcLable&>(obj));
    case kGeoRegion: return copy(static_cast<const CZVDBGeoBRegion2D&>(obj));
    case kGeoRegion3D: return copy(static_cast<const CZVDBGeoBRegion3D&>(obj));
    case kGeoImage: return copy(static_cast<const CZVDBGeoImage&>(obj));
    case kGeoEventLabel: return copy(static_cast<const CZVDBGeoMEventLable&>(obj));
    case kGeoArc3D: return copy(static_cast<const CZVDBGeoBArc3D&>(obj));
    case kGeoArc3DLabel: return copy(static_cast<const CZVDBGeoBArc3DLable&>(obj));
    default: return nullptr;
  }
}

}  // namespace _zerva_framework
