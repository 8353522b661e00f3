#pragma once
// The geo objects of a vector tile, one class per kind. Each reads its own
// record out of a tile block (little-endian, unaligned), deep-copies itself
// and thins its geometry for coarse levels. Objects are read and copied on
// one thread at a time (the data thread); finished objects are only read.
//
// Point lists in memory are packed 6-byte points (16-bit x, y, third word) in
// tile units, measured from the tile bound's left and bottom edges.
#include <cstdint>
#include <cstring>

#include "engine/map/data/ZVDBID.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_vi {
struct cJSON;
}

namespace _zerva_framework {

enum ZVDBGeoKind : int {
  kGeoPointLabel = 3,
  kGeoArc = 4,
  kGeoArcLabel = 5,
  kGeoJoinedLabel = 6,
  kGeoRegion = 7,
  kGeoRegion3D = 8,
  kGeoImage = 9,
  kGeoEventLabel = 10,
  kGeoArc3D = 12,
  kGeoArc3DLabel = 13,
};

// The only record version point labels are read with.
constexpr unsigned int kZVDBRecordVersion = 1000;

// Map quality mode of the process: 1 low (below 181 dpi), 2 high; 1 until set.
void SetMapQualityMode(int mode);
int GetMapQualityMode();

// Name fields: 23 UTF-16 units (46 bytes), not always 0-terminated; readers
// stop at the first 0 unit or at the end of the field.
constexpr int kZVDBNameUnits = 23;
// 1 when two name fields hold the same text.
int ZVDBNameEquals(const uint16_t* a, const uint16_t* b);
// The text of a name field.
_zerva_vi::CVString ZVDBNameText(const uint16_t* name);

class CZVDBGeoObj : public CZVDBBase {
 public:
  explicit CZVDBGeoObj(int kind = 0) : m_nKind(static_cast<uint16_t>(kind)) {}
  ~CZVDBGeoObj() override = default;
  // Bytes consumed, 0 on failure.
  virtual unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version);
  // 1 when the geometry was thinned.
  virtual int Simplify(int tolerance, _zerva_vi::CVBuffer* scratch);

  int GetKind() const { return m_nKind; }
  uint8_t GetLevelMask() const { return m_nLevelMask; }

  uint16_t m_nKind;
  uint8_t m_nLevelMask = 255;
  uint8_t m_nSpare = 0;

 protected:
  void CopyCommon(const CZVDBGeoObj& o) {
    m_nKind = o.m_nKind;
    m_nLevelMask = o.m_nLevelMask;
    m_nSpare = o.m_nSpare;
  }
};

class CZVDBGeoMPoint : public CZVDBGeoObj {
 public:
  explicit CZVDBGeoMPoint(int kind = 0) : CZVDBGeoObj(kind) {}
  CZVDBGeoMPoint& operator=(const CZVDBGeoMPoint& o);
  uint32_t m_nX = 0;
  uint32_t m_nY = 0;

 protected:
  // Mask, x, y: 9 bytes; 0 (x and y cleared) when fewer.
  unsigned int ReadPoint(const uint8_t* data, unsigned int length);
};

class CZVDBGeoMPointLable : public CZVDBGeoMPoint {
 public:
  CZVDBGeoMPointLable() : CZVDBGeoMPoint(kGeoPointLabel) { Clear(); }
  CZVDBGeoMPointLable(const CZVDBGeoMPointLable& o) : CZVDBGeoMPointLable() { *this = o; }
  CZVDBGeoMPointLable& operator=(const CZVDBGeoMPointLable& o);
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version) override;
  void Clear();
  uint16_t GetSortKey() const { return m_nRank; }

  uint32_t m_nStyle;
  uint32_t m_nAttrA;
  uint32_t m_nAttrB;
  uint16_t m_nRank;
  uint8_t m_nClass;  // 0..7, 255 none
  uint16_t m_nSpareWord;
  uint16_t m_nFactor;
  uint16_t m_szName[kZVDBNameUnits];
};

// Owned list of packed points, shared by the line and area kinds.
struct ZVDBPointList {
  uint16_t count = 0;
  uint32_t byteSize = 0;
  uint8_t* points = nullptr;

  ZVDBPointList() = default;
  ZVDBPointList(const ZVDBPointList&) = delete;
  ZVDBPointList& operator=(const ZVDBPointList&) = delete;
  ~ZVDBPointList() { Free(); }
  void Free();
  // Deep copy; false without memory (the list is then empty).
  bool CopyFrom(const ZVDBPointList& o);
  // Room for n points of recordSize bytes; false for n above 65535 or no memory.
  bool Allocate(unsigned int n, unsigned int recordSize);
};

class CZVDBGeoBArc : public CZVDBGeoObj {
 public:
  CZVDBGeoBArc() : CZVDBGeoObj(kGeoArc) {}
  CZVDBGeoBArc(const CZVDBGeoBArc& o) : CZVDBGeoBArc() { *this = o; }
  CZVDBGeoBArc& operator=(const CZVDBGeoBArc& o);
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version) override;
  int Simplify(int tolerance, _zerva_vi::CVBuffer* scratch) override;
  // Points without a mask byte: length / 4 points of x, y. 4N, or 0.
  unsigned int ReadPoints(const uint8_t* data, unsigned int length);
  void Clear() { m_list.Free(); }

  uint16_t GetPointCount() const { return m_list.count; }
  const uint8_t* GetPoints() const { return m_list.points; }
  uint32_t GetByteSize() const { return m_list.byteSize; }

  uint32_t m_nSpareWord = 0;
  ZVDBPointList m_list;
};

class CZVDBGeoBArc3D : public CZVDBGeoObj {
 public:
  CZVDBGeoBArc3D() : CZVDBGeoObj(kGeoArc3D) {}
  CZVDBGeoBArc3D(const CZVDBGeoBArc3D& o) : CZVDBGeoBArc3D() { *this = o; }
  CZVDBGeoBArc3D& operator=(const CZVDBGeoBArc3D& o);
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version) override;
  int Simplify(int tolerance, _zerva_vi::CVBuffer* scratch) override;
  // The record read of the arcs of 3D labels: third words are kept.
  unsigned int ReadKeepHeights(const uint8_t* data, unsigned int length);
  void Clear() { m_list.Free(); }

  uint16_t GetPointCount() const { return m_list.count; }
  const uint8_t* GetPoints() const { return m_list.points; }
  uint32_t GetByteSize() const { return m_list.byteSize; }

  ZVDBPointList m_list;

 private:
  unsigned int ReadRecord(const uint8_t* data, unsigned int length, bool keepHeights);
};

// Arc labels (kinds 5 and 13): a name along arcs that the record names by
// their offsets in the tile block; ResolveArcs reads them once the whole
// block is there.
template <class Arc, int Kind>
class CZVDBGeoArcLableT : public CZVDBGeoObj {
 public:
  CZVDBGeoArcLableT() : CZVDBGeoObj(Kind) { std::memset(m_szName, 0, sizeof(m_szName)); }
  CZVDBGeoArcLableT(const CZVDBGeoArcLableT& o) : CZVDBGeoArcLableT() { *this = o; }
  ~CZVDBGeoArcLableT() override { Clear(); }
  CZVDBGeoArcLableT& operator=(const CZVDBGeoArcLableT& o);
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version) override;
  int Simplify(int tolerance, _zerva_vi::CVBuffer* scratch) override;
  // Reads the referenced arcs out of the block. The block length on success;
  // 0 when there is nothing to resolve or a reference fails (the label is
  // then cleared).
  unsigned int ResolveArcs(const uint8_t* block, unsigned int blockLength);
  void Clear();

  int GetArcCount() const { return m_arrArcs.GetSize(); }
  Arc* GetArc(int i) const { return m_arrArcs[i]; }
  const uint16_t* GetName() const { return m_szName; }

  uint16_t m_szName[kZVDBNameUnits];
  uint16_t m_nAttr = 0;
  int8_t m_nArcCount = 0;
  uint8_t m_nSpareByte = 0;
  uint32_t m_nRefSize = 0;
  const uint8_t* m_pRefs = nullptr;  // borrowed from the block being read
  _zerva_vi::CVArray<Arc*> m_arrArcs;
  Arc* m_pArcBlock = nullptr;
};

class CZVDBGeoBArcLable : public CZVDBGeoArcLableT<CZVDBGeoBArc, kGeoArcLabel> {};
class CZVDBGeoBArc3DLable : public CZVDBGeoArcLableT<CZVDBGeoBArc3D, kGeoArc3DLabel> {};

// A line name joined across tiles, in map units (12-byte points).
class CZVDBGeoMArcLable : public CZVDBGeoObj {
 public:
  CZVDBGeoMArcLable() : CZVDBGeoObj(kGeoJoinedLabel) { std::memset(m_szName, 0, sizeof(m_szName)); }
  CZVDBGeoMArcLable(const CZVDBGeoMArcLable& o) : CZVDBGeoMArcLable() { *this = o; }
  CZVDBGeoMArcLable& operator=(const CZVDBGeoMArcLable& o);
  int Simplify(int tolerance, _zerva_vi::CVBuffer* scratch) override;
  int AddPiece(const CZVDBID* tile, CZVDBGeoObj* arc);
  // Turns the pieces into one point list; 1 on success.
  int Join();
  void Clear();

  uint16_t GetPointCount() const { return m_list.count; }
  const int32_t* GetPoints() const { return reinterpret_cast<const int32_t*>(m_list.points); }
  const uint16_t* GetName() const { return m_szName; }

  uint16_t m_szName[kZVDBNameUnits];
  ZVDBPointList m_list;
  _zerva_vi::CVArray<CZVDBGeoObj*> m_arrPieces;
  _zerva_vi::CVArray<const CZVDBID*> m_arrPieceTiles;
};

class CZVDBGeoBRegion2D : public CZVDBGeoObj {
 public:
  CZVDBGeoBRegion2D() : CZVDBGeoObj(kGeoRegion) {}
  CZVDBGeoBRegion2D(const CZVDBGeoBRegion2D& o) : CZVDBGeoBRegion2D() { *this = o; }
  CZVDBGeoBRegion2D& operator=(const CZVDBGeoBRegion2D& o);
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version) override;
  int Simplify(int tolerance, _zerva_vi::CVBuffer* scratch) override;
  void Clear() { m_list.Free(); }

  uint16_t GetPointCount() const { return m_list.count; }
  const uint8_t* GetPoints() const { return m_list.points; }
  uint32_t GetByteSize() const { return m_list.byteSize; }

  uint16_t m_nHeight = 0;
  ZVDBPointList m_list;

 protected:
  explicit CZVDBGeoBRegion2D(int kind) : CZVDBGeoObj(kind) {}
  unsigned int ReadRing(const uint8_t* data, unsigned int length);
};

class CZVDBGeoBRegion3D : public CZVDBGeoBRegion2D {
 public:
  CZVDBGeoBRegion3D() : CZVDBGeoBRegion2D(kGeoRegion3D) {}
  CZVDBGeoBRegion3D(const CZVDBGeoBRegion3D& o) : CZVDBGeoBRegion3D() { *this = o; }
  CZVDBGeoBRegion3D& operator=(const CZVDBGeoBRegion3D& o) {
    CZVDBGeoBRegion2D::operator=(o);
    return *this;
  }
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version) override;
};

// Largest image side a tile may carry; larger pictures are refused before
// their pixels are allocated.
constexpr unsigned int kZVDBMaxImageSide = 1024;

class CZVDBGeoImage : public CZVDBGeoObj {
 public:
  CZVDBGeoImage() : CZVDBGeoObj(kGeoImage) {}
  CZVDBGeoImage(const CZVDBGeoImage& o) : CZVDBGeoImage() { *this = o; }
  ~CZVDBGeoImage() override { Clear(); }
  CZVDBGeoImage& operator=(const CZVDBGeoImage& o);
  unsigned int Read(const uint8_t* data, unsigned int length, unsigned int version) override;
  const uint8_t* GetImage(uint32_t* width, uint32_t* height, uint32_t* bitsPerPixel) const;
  // Takes ownership of pixels (a CVMem block).
  int SetImage(uint8_t* pixels, uint32_t byteCount, uint32_t width, uint32_t height, uint32_t bitsPerPixel);
  void Clear();

  uint16_t m_nWordA = 0;
  uint16_t m_nWordB = 0;
  uint32_t m_nPacked = 0;
  uint8_t* m_pPixels = nullptr;
  uint32_t m_nPixelBytes = 0;
  uint32_t m_nWidth = 0;
  uint32_t m_nHeight = 0;
  uint32_t m_nBpp = 0;
  _zerva_vi::CVString m_strName;
};

// A traffic event, filled from the event service's JSON.
class CZVDBGeoMEventLable : public CZVDBGeoObj {
 public:
  CZVDBGeoMEventLable() : CZVDBGeoObj(kGeoEventLabel) { std::memset(m_szUid, 0, sizeof(m_szUid)); }
  CZVDBGeoMEventLable(const CZVDBGeoMEventLable& o) : CZVDBGeoMEventLable() { *this = o; }
  ~CZVDBGeoMEventLable() override { FreePoints(); }
  CZVDBGeoMEventLable& operator=(const CZVDBGeoMEventLable& o);
  // 0, or -1 with *error 3 (missing or mistyped member, bad "geo") or 102.
  int LoadFromJson(const _zerva_vi::cJSON* object, int* error);

  uint32_t m_nEvent = 0;
  uint32_t m_nSecond = 0;
  _zerva_vi::CVString m_strTitle;
  _zerva_vi::CVString m_strDesc;
  int32_t m_nX = 0;
  int32_t m_nY = 0;
  uint16_t m_nWord = 0;
  uint16_t m_nPointCount = 0;
  _zerva_vi::_VPoint* m_pPoints = nullptr;  // m_nPointCount points, owned
  int32_t m_nType = -1;
  int32_t m_nStyle = 0;
  int32_t m_nStartTime = 0;
  int32_t m_nEndTime = 0;
  // "<event>_" and 32 hex digits; room for the longest event number.
  char m_szUid[48];

 private:
  void FreePoints();
};

// Objects by kind, for the readers and copies of object sets.
// A block of n default objects of a kind with a record (null otherwise).
CZVDBGeoObj* ZVDBNewObjBlock(int kind, unsigned int n);
CZVDBGeoObj* ZVDBObjAt(CZVDBGeoObj* block, unsigned int i);
void ZVDBDeleteObjBlock(CZVDBGeoObj* block);
// A single-object block holding a deep copy of obj (any kind 3..13 but 11).
CZVDBGeoObj* ZVDBCopyObj(const CZVDBGeoObj& obj);

}  // namespace _zerva_framework
