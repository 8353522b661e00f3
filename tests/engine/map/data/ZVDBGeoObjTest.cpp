/*
 * Tests how single geo object records are read from little-endian byte records assembled in the
 * test. Covered are point labels, arc and region point lists, extruded regions, 3D arcs, bare
 * points, images, copying, arc label references, joining arc pieces across tiles, and event labels
 * loaded from JSON. Each Read returns the number of bytes consumed, or 0 on refusal. QualityMode
 * changes a global setting for one scope and restores mode 1 afterwards, so the class chosen by
 * later point-label reads does not depend on test order.
 */
#include "engine/map/data/ZVDBGeoObj.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/vi/vos/cJSON.h"
#include "tools/mapdata/blockwriter/TileBlockWriter.h"

using namespace _zerva_framework;
using Bytes = std::vector<uint8_t>;

namespace {

// Both helpers append little-endian, low byte first.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The layout is: mask byte 0x80, x, y, attribute B, attribute A (32 bits each), a 16-bit rank, a
// class byte, then the name as UTF-16 units with no terminator. The fixed part is 1+4+4+4+4+2+1 =
// 20 bytes, so a 19-byte record is refused.
Bytes PointLabel(uint8_t classByte, const std::u16string& name) {
  Bytes r = {0x80};
  Put32(r, 100);
  Put32(r, 200);
  Put32(r, 0xBBBB);  // attribute B
  Put32(r, 0xAAAA);  // attribute A
  Put16(r, 42);
  r.push_back(classByte);
  for (char16_t c : name) Put16(r, uint16_t(c));
  return r;
}

// A mask byte followed by 16-bit x,y pairs at 4 bytes per point, with no count; the reader works
// the count out from the length. For example, three points make 13 bytes.
Bytes Xy(uint8_t mask, std::initializer_list<std::pair<int, int>> pts) {
  Bytes r = {mask};
  for (auto p : pts) {
    Put16(r, uint16_t(p.first));
    Put16(r, uint16_t(p.second));
  }
  return r;
}

uint16_t P16(const uint8_t* points, int i, int word) {
  return uint16_t(points[6 * i + 2 * word] | (points[6 * i + 2 * word + 1] << 8));
}

// The destructor always restores mode 1, the mode the other tests read under, even when an
// assertion leaves the scope early.
struct QualityMode {
  explicit QualityMode(int m) { SetMapQualityMode(m); }
  ~QualityMode() { SetMapQualityMode(1); }
};

}  // namespace

TEST(ZVDBGeoObj, PointLabelNeedsVersion1000And20BytesAndPicksTheClassOfTheQualityMode) {
  const Bytes rec = PointLabel(0xA9, u"天安门");  // high nibble 0xA (class 2), low 0x9 (class 1)
  CZVDBGeoMPointLable p;
  EXPECT_EQ(0u, p.Read(rec.data(), unsigned(rec.size()), 999));
  EXPECT_EQ(0u, p.Read(rec.data(), 19, 1000));
  ASSERT_EQ(rec.size(), p.Read(rec.data(), unsigned(rec.size()), 1000));
  EXPECT_EQ(0x80, p.GetLevelMask());
  EXPECT_EQ(100u, p.m_nX);
  EXPECT_EQ(200u, p.m_nY);
  EXPECT_EQ(0xAAAAu, p.m_nAttrA);
  EXPECT_EQ(0xBBBBu, p.m_nAttrB);
  EXPECT_EQ(42, p.m_nRank);
  // In mode 1 the class comes from the low nibble: 0x9 has bit 3 set, and its low three bits give
  // 1. In mode 2 the high nibble 0xA gives 2. A nibble with bit 3 clear, as in 0x77, gives 255.
  EXPECT_EQ(1, p.m_nClass);
  EXPECT_EQ(1000, p.m_nFactor);
  EXPECT_TRUE(ZVDBNameText(p.m_szName) == _zerva_vi::CVString(u"天安门"));
  {
    QualityMode high(2);
    ASSERT_EQ(rec.size(), p.Read(rec.data(), unsigned(rec.size()), 1000));
    EXPECT_EQ(2, p.m_nClass);
  }
  const Bytes hidden = PointLabel(0x77, u"x");  // bit 3 clear in both nibbles
  ASSERT_EQ(hidden.size(), p.Read(hidden.data(), unsigned(hidden.size()), 1000));
  EXPECT_EQ(255, p.m_nClass);
}

TEST(ZVDBGeoObj, LongNamesAreCutToTheNameField) {
  const std::u16string longName(30, u'路');
  const Bytes rec = PointLabel(0x88, longName);
  CZVDBGeoMPointLable p;
  ASSERT_EQ(rec.size(), p.Read(rec.data(), unsigned(rec.size()), 1000));
  // A 30-character name keeps 22 characters in the point label. The arc label record below has a
  // count byte of 0, so all remaining bytes are name, and it keeps 23 characters.
  EXPECT_EQ(22, ZVDBNameText(p.m_szName).GetLength());

  CZVDBGeoBArcLable l;
  Bytes lr = {0xFF, 0, 0, 0};
  for (char16_t c : longName) Put16(lr, uint16_t(c));
  ASSERT_EQ(lr.size(), l.Read(lr.data(), unsigned(lr.size()), 1000));
  EXPECT_EQ(23, ZVDBNameText(l.GetName()).GetLength());  // the whole field, no terminator
}

// Stored points take 6 bytes each with a zero third word, hence byteSize is 6 × count. Two
// trailing bytes, too few for a point, are left unconsumed: 9 bytes are read instead of 11. A
// three-point region is closed to four points, while an already closed ring stays at four.
TEST(ZVDBGeoObj, ArcAndRegionRecords) {
  struct Case {
    int kind;
    Bytes rec;
    unsigned consumed;
    int count;
  } cases[] = {
      {kGeoArc, Xy(0x40, {{1, 2}, {3, 4}, {5, 6}}), 13, 3},
      {kGeoArc, [] { Bytes b = Xy(0x40, {{1, 2}, {3, 4}}); b.push_back(9); b.push_back(9); return b; }(), 9, 2},
      {kGeoRegion, Xy(0xFF, {{0, 0}, {10, 0}, {10, 10}}), 13, 4},           // closed by the reader
      {kGeoRegion, Xy(0xFF, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}), 17, 4},   // already closed
  };
  for (const Case& c : cases) {
    // Objects made by ZVDBNewObjBlock are freed with ZVDBDeleteObjBlock at the end of each case.
    CZVDBGeoObj* obj = ZVDBNewObjBlock(c.kind, 1);
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(c.consumed, obj->Read(c.rec.data(), unsigned(c.rec.size()), 1000)) << c.kind;
    const ZVDBPointList& l = c.kind == kGeoArc ? static_cast<CZVDBGeoBArc*>(obj)->m_list
                                               : static_cast<CZVDBGeoBRegion2D*>(obj)->m_list;
    EXPECT_EQ(c.count, l.count);
    EXPECT_EQ(6u * l.count, l.byteSize);
    EXPECT_EQ(0, P16(l.points, l.count - 1, 2));
    if (c.kind == kGeoRegion) {
      EXPECT_EQ(P16(l.points, 0, 0), P16(l.points, l.count - 1, 0));
      EXPECT_EQ(P16(l.points, 0, 1), P16(l.points, l.count - 1, 1));
    }
    ZVDBDeleteObjBlock(obj);
  }
}

// A 16-bit height precedes the ring. The ring's three points are closed to four, and each of them
// carries 75 in its third word.
TEST(ZVDBGeoObj, ExtrudedRegionCarriesItsHeightInEveryPoint) {
  Bytes rec;
  Put16(rec, 75);
  const Bytes ring = Xy(0x3F, {{0, 0}, {5, 0}, {5, 5}});
  rec.insert(rec.end(), ring.begin(), ring.end());
  CZVDBGeoBRegion3D r;
  ASSERT_EQ(rec.size(), r.Read(rec.data(), unsigned(rec.size()), 1000));
  EXPECT_EQ(4, r.GetPointCount());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(75, P16(r.GetPoints(), i, 2));
  rec.push_back(0);  // the ring part no longer reads exactly
  // The ring part must read exactly, so one extra byte makes the whole record fail, and the point
  // list is emptied as well.
  EXPECT_EQ(0u, r.Read(rec.data(), unsigned(rec.size()), 1000));
  EXPECT_EQ(0, r.GetPointCount());
  EXPECT_EQ(0u, r.Read(rec.data(), 1, 1000));
}

// Mask plus 12 bytes read as two points of three 16-bit words: (1,2,3) and (4,5,6). Read zeroes
// the third word, while ReadKeepHeights keeps 3 and 6.
TEST(ZVDBGeoObj, Arc3DClearsHeightsButLabelArcsKeepThem) {
  Bytes rec = {0xFF};
  for (int v : {1, 2, 3, 4, 5, 6}) Put16(rec, uint16_t(v));
  CZVDBGeoBArc3D a;
  ASSERT_EQ(rec.size(), a.Read(rec.data(), unsigned(rec.size()), 1000));
  EXPECT_EQ(2, a.GetPointCount());
  EXPECT_EQ(0, P16(a.GetPoints(), 0, 2));
  ASSERT_EQ(rec.size(), a.ReadKeepHeights(rec.data(), unsigned(rec.size())));
  EXPECT_EQ(3, P16(a.GetPoints(), 0, 2));
  EXPECT_EQ(6, P16(a.GetPoints(), 1, 2));
}

TEST(ZVDBGeoObj, ReadPointsTakesBarePoints) {
  const Bytes pts = {1, 0, 2, 0, 3, 0, 4, 0, 9};
  CZVDBGeoBArc a;
  // There is no mask byte here: 9 bytes give two 4-byte points, and the ninth byte is left over.
  // Three bytes, fewer than one point, and a null pointer both give 0.
  EXPECT_EQ(8u, a.ReadPoints(pts.data(), unsigned(pts.size())));
  EXPECT_EQ(2, a.GetPointCount());
  EXPECT_EQ(4, P16(a.GetPoints(), 1, 1));
  EXPECT_EQ(0u, a.ReadPoints(pts.data(), 3));
  EXPECT_EQ(0u, a.ReadPoints(nullptr, 8));
}

TEST(ZVDBGeoObj, ImageRecordsUseTheUpperBitsOfTheLengthAndAreCapped) {
  const Bytes png = zerva_mapdata::EncodePngRgba(3, 2, Bytes(24, 200));
  Bytes rec = {0xFF};
  Put16(rec, 11);
  Put16(rec, 22);
  // The record holds a mask, two 16-bit words and a 32-bit field, which makes a 9-byte header. The
  // length is the field shifted right by 4, so the 0xF in the low bits is ignored.
  Put32(rec, uint32_t(png.size() << 4) | 0xF);  // low bits are not part of the length
  rec.insert(rec.end(), png.begin(), png.end());
  rec.push_back(0xEE);  // not consumed
  CZVDBGeoImage img;
  ASSERT_EQ(9 + png.size(), img.Read(rec.data(), unsigned(rec.size()), 1000));
  uint32_t w = 0, h = 0, bpp = 0;
  ASSERT_NE(nullptr, img.GetImage(&w, &h, &bpp));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(2u, h);
  EXPECT_EQ(11, img.m_nWordA);
  EXPECT_EQ(22, img.m_nWordB);
  // GetImage returns null when any of its out-pointers is null.
  EXPECT_EQ(nullptr, img.GetImage(&w, nullptr, &bpp));

  EXPECT_EQ(0u, img.Read(rec.data(), unsigned(8 + png.size()), 1000));  // cut picture

  Bytes big = rec;
  // Offset 18 inside the PNG falls in the big-endian IHDR width, after the 8-byte signature and
  // the chunk's length and type. Setting it gives a width in the thousands, which is refused, and
  // no image is kept.
  big[9 + 18] = 0x08;  // width 2048 in the header chunk
  EXPECT_EQ(0u, img.Read(big.data(), unsigned(big.size()), 1000));
  EXPECT_EQ(nullptr, img.GetImage(&w, &h, &bpp));
}

TEST(ZVDBGeoObj, CopiesAreDeep) {
  CZVDBGeoBArc a;
  const Bytes rec = Xy(0x11, {{1, 1}, {2, 2}, {3, 3}});
  a.Read(rec.data(), unsigned(rec.size()), 1000);
  CZVDBGeoBArc b;
  // Assignment copies the points into a buffer of its own; assigning an object to itself keeps its
  // three points.
  b = a;
  ASSERT_NE(a.GetPoints(), b.GetPoints());
  EXPECT_EQ(0, std::memcmp(a.GetPoints(), b.GetPoints(), a.GetByteSize()));
  EXPECT_EQ(0x11, b.GetLevelMask());
  b = b;
  EXPECT_EQ(3, b.GetPointCount());

  // ZVDBCopyObj returns a new object of the same kind, with its own points, which must be freed
  // with ZVDBDeleteObjBlock.
  CZVDBGeoObj* copy = ZVDBCopyObj(a);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(kGeoArc, copy->GetKind());
  EXPECT_NE(a.GetPoints(), static_cast<CZVDBGeoBArc*>(copy)->GetPoints());
  ZVDBDeleteObjBlock(copy);
}

TEST(ZVDBGeoObj, ArcLabelRefusesBadCountsAndResolvesOnlyInsideTheBlock) {
  // Block: an arc record at offset 0, then the label record referring to it.
  Bytes block = Xy(0xFF, {{0, 0}, {4, 4}});
  const uint32_t arcLen = uint32_t(block.size());
  // The layout is: mask, attribute 7, a zero byte, reference count 1, the name "A" as one UTF-16
  // unit, then one reference made of a 32-bit offset (0) and a 16-bit length (9, the arc record's
  // size).
  Bytes label = {0xFF, 7, 0, 1, 'A', 0};
  Put32(label, 0);
  Put16(label, uint16_t(arcLen));
  const size_t labelAt = block.size();
  block.insert(block.end(), label.begin(), label.end());

  CZVDBGeoBArcLable l;
  ASSERT_EQ(label.size(), l.Read(block.data() + labelAt, unsigned(label.size()), 1000));
  EXPECT_EQ(7, l.m_nAttr);
  // On success ResolveArcs returns the block size; a label that is already resolved returns 0.
  EXPECT_EQ(block.size(), l.ResolveArcs(block.data(), unsigned(block.size())));
  ASSERT_EQ(1, l.GetArcCount());
  EXPECT_EQ(2, l.GetArc(0)->GetPointCount());
  EXPECT_EQ(0u, l.ResolveArcs(block.data(), unsigned(block.size())));  // already resolved

  // Reference reaching past the block end clears the label.
  Bytes bad = block;
  // Six bytes from the end is the low byte of the reference offset. Setting it to size − 3 makes
  // offset plus the length of 9 run past the block end.
  bad[bad.size() - 6] = uint8_t(bad.size() - 3);
  ASSERT_EQ(label.size(), l.Read(bad.data() + labelAt, unsigned(label.size()), 1000));
  EXPECT_EQ(0u, l.ResolveArcs(bad.data(), unsigned(bad.size())));
  EXPECT_EQ(0, l.GetArcCount());
  EXPECT_EQ(0, l.GetName()[0]);

  // A reference table outside the block it is resolved against.
  ASSERT_EQ(label.size(), l.Read(block.data() + labelAt, unsigned(label.size()), 1000));
  const Bytes other = block;
  // The label was read out of block, so its reference table lies outside the copy other, and
  // resolving against other is refused.
  EXPECT_EQ(0u, l.ResolveArcs(other.data(), unsigned(other.size())));

  const Bytes negative = {0xFF, 0, 0, 0xFF, 1, 2, 3, 4, 5, 6, 7};
  // A count byte of 0xFF is refused outright.
  EXPECT_EQ(0u, l.Read(negative.data(), unsigned(negative.size()), 1000));
  const Bytes tooMany = {0xFF, 0, 0, 2, 0, 0, 0, 0, 0, 0};  // 4 + 12 > 10
  EXPECT_EQ(0u, l.Read(tooMany.data(), unsigned(tooMany.size()), 1000));
}

TEST(ZVDBGeoObj, JoinChainsPiecesInMapUnits) {
  CZVDBID t1, t2;
  t1.m_nCoordLevel = 18;
  t1.m_rcBound = _zerva_vi::CVRect(1000, 3024, 2024, 2000);
  // Tile units scale by 2 to the power of (18 − coordinate level), then offset from the bound's
  // first and fourth values. For example, (10,10) in t2 becomes (1400 + 20, 3000 + 20) =
  // (1420,3020), and (100,50) in t1 becomes (1100,2050).
  t2.m_nCoordLevel = 17;  // 2 map units per tile unit
  t2.m_rcBound = _zerva_vi::CVRect(1400, 5000, 3000, 3000);
  CZVDBGeoBArc a, b;
  const Bytes ra = Xy(0xFF, {{0, 0}, {100, 50}, {400, 0}});
  const Bytes rb = Xy(0xFF, {{0, 0}, {10, 10}, {20, 0}});
  a.Read(ra.data(), unsigned(ra.size()), 1000);
  b.Read(rb.data(), unsigned(rb.size()), 1000);
  CZVDBGeoBRegion2D other;

  CZVDBGeoMArcLable j;
  // Join with no pieces returns 0, and a piece without a tile id is refused.
  EXPECT_EQ(0, j.Join());
  EXPECT_EQ(0, j.AddPiece(nullptr, &a));
  ASSERT_EQ(1, j.AddPiece(&t1, &a));
  ASSERT_EQ(1, j.AddPiece(&t1, &other));  // another kind adds nothing
  ASSERT_EQ(1, j.AddPiece(&t2, &b));
  ASSERT_EQ(1, j.Join());
  ASSERT_EQ(5, j.GetPointCount());
  const int32_t expect[5][2] = {{1000, 2000}, {1100, 2050}, {1400, 3000}, {1420, 3020}, {1440, 3000}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(expect[i][0], j.GetPoints()[3 * i]) << i;
    EXPECT_EQ(expect[i][1], j.GetPoints()[3 * i + 1]) << i;
    EXPECT_EQ(0, j.GetPoints()[3 * i + 2]);
  }
  // Each joined point takes three int32 values with the third set to 0, and Join empties the piece
  // list.
  EXPECT_EQ(0, j.m_arrPieces.GetSize());
}

// Each case sets event number 123456789 before loading. Missing title, a numeric type, a string
// style, a geo with no '|', a geo with a single coordinate and an over-long coordinate each give
// -1 with error 3. The upper-case TITLE case and the "2|x,y" geo both load.
TEST(ZVDBGeoObj, EventLabelFromJson) {
  struct Case {
    const char* json;
    int result, error;
  } cases[] = {
      {R"({"title":"T","des":"D","geo":"1|12.5,-7.5","type":"3","style":2,"starttime":10,"endtime":20})", 0, 0},
      {R"({"TITLE":"T","des":"D","geo":"2|x,y","type":"3","style":2,"starttime":10,"endtime":20})", 0, 0},
      {R"({"des":"D","geo":"1|1,2","type":"3","style":2,"starttime":10,"endtime":20})", -1, 3},
      {R"({"title":"T","des":"D","geo":"1|1,2","type":3,"style":2,"starttime":10,"endtime":20})", -1, 3},
      {R"({"title":"T","des":"D","geo":"1|1,2","type":"3","style":"2","starttime":10,"endtime":20})", -1, 3},
      {R"({"title":"T","des":"D","geo":"112","type":"3","style":2,"starttime":10,"endtime":20})", -1, 3},
      {R"({"title":"T","des":"D","geo":"1|12","type":"3","style":2,"starttime":10,"endtime":20})", -1, 3},
      {R"({"title":"T","des":"D","geo":"1|1234567890123456789012345678901234,2","type":"3","style":2,"starttime":10,"endtime":20})",
       -1, 3},
  };
  for (const Case& c : cases) {
    _zerva_vi::cJSON* json = _zerva_vi::cJSON_Parse(c.json);
    ASSERT_NE(nullptr, json) << c.json;
    CZVDBGeoMEventLable e;
    e.m_nEvent = 123456789;
    int error = 0;
    EXPECT_EQ(c.result, e.LoadFromJson(json, &error)) << c.json;
    EXPECT_EQ(c.error, error) << c.json;
    if (c.result == 0) {
      EXPECT_EQ(3, e.m_nType);
      EXPECT_EQ(2, e.m_nStyle);
      EXPECT_EQ(20, e.m_nEndTime);
      // The whole uid: event number, '_' and the 32-digit digest.
      EXPECT_EQ(std::string("123456789_"), std::string(e.m_szUid, 10));
      // 9 digits, the '_' and the 32-digit digest make 42 characters.
      EXPECT_EQ(42u, std::strlen(e.m_szUid));
    }
    _zerva_vi::cJSON_Delete(json);
  }
  _zerva_vi::cJSON* json = _zerva_vi::cJSON_Parse(cases[0].json);
  CZVDBGeoMEventLable e;
  int error = 0;
  ASSERT_EQ(0, e.LoadFromJson(json, &error));
  // 12.5 rounds to 13 and -7.5 to -8. This fresh label keeps event number 0, so its uid starts
  // with "0_".
  EXPECT_EQ(13, e.m_nX);  // half away from zero
  EXPECT_EQ(-8, e.m_nY);
  // The digest is that of "x,y,count,type,style,start,end" + title + description in UTF-16.
  EXPECT_STREQ("0_612c54852d743c378bb2d65b09f31f97", e.m_szUid);
  CZVDBGeoMEventLable copy;
  copy = e;
  // Copy assignment carries the uid over.
  EXPECT_STREQ(e.m_szUid, copy.m_szUid);
  _zerva_vi::cJSON_Delete(json);
}
