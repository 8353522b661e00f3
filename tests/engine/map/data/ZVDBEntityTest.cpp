/*
 * Tests the tile block reader and the writer that produces its test blocks. Blocks come either
 * from committed files under the fixtures tiles directory, listed with their expected verdict in a
 * MANIFEST, or from a TileBlockWriter filled in the test. CZVDBEntiy::Read returns the number of
 * bytes it consumed, or 0 on refusal. Results are reached through layers, then sets, then objects.
 * Later steps, such as SetID followed by FilterAndSimplify, or SortPointLables, act on what Read
 * built. The last tests cover entity sets, which grow a bound from their entities, and the size
 * and reference limits the writer refuses.
 */
#include "engine/map/data/ZVDBEntity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/mapdata/blockwriter/TileBlockWriter.h"
#include "tools/mapdata/blockwriter/TileFixtures.h"

using namespace _zerva_framework;
using zerva_mapdata::EveryKindContent;
using zerva_mapdata::LevelMask;
using zerva_mapdata::TileBlockWriter;
using zerva_mapdata::TilePoint;
using Bytes = std::vector<uint8_t>;

namespace {

// Ends with a slash, so file names are appended directly.
const std::string kDir = std::string(ZERVA_FIXTURES) + "/tiles/";

// A file that cannot be opened yields an empty vector, which the corpus test turns into a failure
// through its non-empty assertion.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uses EXPECT rather than ASSERT so that it can return a value; on failure the test goes on with
// whatever b holds.
Bytes Build(const TileBlockWriter& w) {
  Bytes b;
  std::string error;
  EXPECT_TRUE(w.Build(&b, &error)) << error;
  return b;
}

// Each stored point takes 6 bytes: three little-endian 16-bit words holding x, y and a third word
// that holds the height where a kind keeps one. For example, point 2, word 2 is read from bytes 16
// and 17.
uint16_t Read16(const uint8_t* points, int i, int word) {
  return uint16_t(points[6 * i + 2 * word] | (points[6 * i + 2 * word + 1] << 8));
}

void ExpectPoints(const std::vector<TilePoint>& want, const uint8_t* points, int count) {
  ASSERT_EQ(int(want.size()), count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(want[i].x, Read16(points, i, 0)) << i;
    EXPECT_EQ(want[i].y, Read16(points, i, 1)) << i;
  }
}

// Only the levels and the 1024-square bound are set; the filter tests vary just the view level,
// against base 16 and coordinate level 18.
CZVDBID Tile(int base, int coord, int level) {
  CZVDBID id;
  id.m_nBaseLevel = int8_t(base);
  id.m_nCoordLevel = int8_t(coord);
  id.m_nLevel = int8_t(level);
  id.m_rcBound = _zerva_vi::CVRect(0, 1024, 1024, 0);
  return id;
}

// Filtering and test code null out slots instead of removing them, so only non-null entries are
// counted.
int ListedCount(const CZVDBGeoObjSet* set) {
  int n = 0;
  for (int i = 0; i < set->GetData().GetSize(); ++i) n += set->GetData()[i] != nullptr;
  return n;
}

}  // namespace

// Each manifest line holds a file name, a verdict and the expected error name. A valid block must
// be consumed whole. Any other block must consume 0 bytes, report exactly the listed error name
// and leave no layers. Requiring at least 20 files keeps a cut-short manifest from passing
// quietly.
TEST(ZVDBCorpus, EveryBlockGivesTheResultItsManifestLineNames) {
  std::ifstream manifest(kDir + "MANIFEST");
  ASSERT_TRUE(manifest) << kDir;
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string name, verdict, reason;
    in >> name >> verdict >> reason;
    const Bytes b = ReadFile(kDir + name);
    ASSERT_FALSE(b.empty()) << name;
    CZVDBEntiy e;
    const unsigned int got = e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion);
    if (verdict == "valid") {
      EXPECT_EQ(b.size(), got) << name << ": " << ZVDBReadErrorName(e.GetReadError());
    } else {
      EXPECT_EQ(0u, got) << name;
      EXPECT_EQ(reason, ZVDBReadErrorName(e.GetReadError())) << name;
      EXPECT_EQ(0, e.GetLayerCount()) << name;
    }
    ++files;
  }
  EXPECT_GE(files, 20);
}

// Rebuilding every fixture from the writer must reproduce the committed files and the manifest
// text exactly, so a writer change that alters bytes fails here.
TEST(ZVDBCorpus, WriterRebuildsTheCommittedCorpusByteForByte) {
  const auto fixtures = zerva_mapdata::BuildTileFixtures();
  for (const auto& f : fixtures) EXPECT_EQ(f.bytes, ReadFile(kDir + f.name)) << f.name;
  const Bytes manifest = ReadFile(kDir + "MANIFEST");
  EXPECT_EQ(zerva_mapdata::TileFixtureManifest(fixtures), std::string(manifest.begin(), manifest.end()));
}

TEST(ZVDBEntity, EveryKindReadsBackAsWritten) {
  using C = EveryKindContent;
  const Bytes b = ReadFile(kDir + "003-every-kind.bin");
  CZVDBEntiy e;
  ASSERT_EQ(b.size(), e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion));
  // kinds and styles run in parallel: layer i must have kind kinds[i] and exactly one set, with
  // style styles[i].
  const int kinds[] = {3, 4, 5, 7, 8, 9, 12, 13};
  const uint32_t styles[] = {C::kPointStyle, C::kArcStyle, C::kArcLabelStyle, C::kRegionStyle,
                             C::kExtrudedStyle, C::kImageStyle, C::kArc3DStyle, C::kArc3DLabelStyle};
  ASSERT_EQ(8, e.GetLayerCount());
  for (int i = 0; i < 8; ++i) {
    const CZVDBGeoLayer* l = e.GetLayers()[i];
    EXPECT_EQ(kinds[i], l->GetKind());
    ASSERT_EQ(1, l->GetSets().GetSize());
    EXPECT_EQ(styles[i], l->GetSets()[0]->GetStyle());
  }
  // Every layer of this block has exactly one set, so this returns the object array of that set.
  auto objs = [&](int layer) -> _zerva_vi::CVArray<CZVDBGeoObj*>& { return e.GetLayers()[layer]->GetSets()[0]->GetData(); };

  // Point labels: the hidden one is left out of the list; the style is written in.
  ASSERT_EQ(2, objs(0).GetSize());
  // Layer 0 has kind 3, which holds the point labels, so this cast matches what the reader
  // created.
  auto* p = static_cast<CZVDBGeoMPointLable*>(objs(0)[0]);
  EXPECT_TRUE(ZVDBNameText(p->m_szName) == _zerva_vi::CVString(u"天安门"));
  EXPECT_EQ(512u, p->m_nX);
  EXPECT_EQ(300u, p->m_nY);
  EXPECT_EQ(900, p->m_nRank);
  EXPECT_EQ(2, p->m_nClass);
  EXPECT_EQ(0x11223344u, p->m_nAttrA);
  EXPECT_EQ(0x55667788u, p->m_nAttrB);
  EXPECT_EQ(C::kPointStyle, p->m_nStyle);
  EXPECT_EQ(0xC0, objs(0)[1]->GetLevelMask());

  ASSERT_EQ(2, objs(1).GetSize());
  auto* a1 = static_cast<CZVDBGeoBArc*>(objs(1)[0]);
  EXPECT_EQ(LevelMask(16, 16, 18), a1->GetLevelMask());
  ExpectPoints(C::Arc1(), a1->GetPoints(), a1->GetPointCount());
  auto* a2 = static_cast<CZVDBGeoBArc*>(objs(1)[1]);
  ExpectPoints(C::Arc2(), a2->GetPoints(), a2->GetPointCount());

  auto* label = static_cast<CZVDBGeoBArcLable*>(objs(2)[0]);
  EXPECT_TRUE(ZVDBNameText(label->GetName()) == _zerva_vi::CVString(u"长安街"));
  EXPECT_EQ(7, label->m_nAttr);
  ASSERT_EQ(2, label->GetArcCount());
  ExpectPoints(C::Arc1(), label->GetArc(0)->GetPoints(), label->GetArc(0)->GetPointCount());
  ExpectPoints(C::Arc2(), label->GetArc(1)->GetPoints(), label->GetArc(1)->GetPointCount());
  // After the entity read, the label's references have been resolved into the two arcs it lists,
  // and no reference table is left on the label.
  EXPECT_EQ(nullptr, label->m_pRefs);

  auto* region = static_cast<CZVDBGeoBRegion2D*>(objs(3)[0]);
  std::vector<TilePoint> closed = C::Region();
  // The region reader closes the ring by repeating its first point, so the expected list gets that
  // point appended.
  closed.push_back(closed.front());
  ExpectPoints(closed, region->GetPoints(), region->GetPointCount());

  auto* ext = static_cast<CZVDBGeoBRegion3D*>(objs(4)[0]);
  EXPECT_EQ(C::kHeight, ext->m_nHeight);
  EXPECT_EQ(0x3F, ext->GetLevelMask());
  ExpectPoints(C::Extruded(), ext->GetPoints(), ext->GetPointCount());
  // An extruded region stores its height in the third word of every point; point 2 is checked as a
  // sample.
  EXPECT_EQ(C::kHeight, Read16(ext->GetPoints(), 2, 2));

  auto* img = static_cast<CZVDBGeoImage*>(objs(5)[0]);
  uint32_t w, h, bpp;
  const uint8_t* px = img->GetImage(&w, &h, &bpp);
  ASSERT_NE(nullptr, px);
  EXPECT_EQ(2u, w);
  EXPECT_EQ(2u, h);
  EXPECT_EQ(32u, bpp);
  // A 2 by 2 image at 32 bits per pixel takes 16 bytes.
  EXPECT_EQ(C::ImagePixels(), Bytes(px, px + 16));
  EXPECT_EQ(512, img->m_nWordA);

  auto* arc3 = static_cast<CZVDBGeoBArc3D*>(objs(6)[0]);
  ASSERT_EQ(3, arc3->GetPointCount());
  // The 3D arc layer's points have their heights cleared, while the arcs of the 3D arc label keep
  // theirs.
  EXPECT_EQ(0, Read16(arc3->GetPoints(), 1, 2));
  auto* label3 = static_cast<CZVDBGeoBArc3DLable*>(objs(7)[0]);
  ASSERT_EQ(1, label3->GetArcCount());
  EXPECT_EQ(6, Read16(label3->GetArc(0)->GetPoints(), 1, 2));  // heights kept
}

TEST(ZVDBEntity, BrokenBlocksFailAndKeepNothing) {
  CZVDBEntiy e;
  const Bytes good = ReadFile(kDir + "003-every-kind.bin");
  ASSERT_EQ(good.size(), e.Read(good.data(), unsigned(good.size()), kZVDBRecordVersion));
  EXPECT_EQ(0u, e.Read(good.data(), unsigned(good.size()), 999));  // point labels need version 1000
  // The failed read also drops the layers that the previous successful read had built.
  EXPECT_EQ(0, e.GetLayerCount());
  EXPECT_EQ(0u, e.Read(nullptr, 5, kZVDBRecordVersion));
  EXPECT_EQ(0u, e.Read(good.data(), 0, kZVDBRecordVersion));
  // Every cut of a valid block fails cleanly or reads whole.
  for (size_t cut = 1; cut < good.size(); ++cut) {
    CZVDBEntiy c;
    // A fresh entity is used for each cut, so that one cut's result cannot leak into the next.
    EXPECT_EQ(0u, c.Read(good.data(), unsigned(cut), kZVDBRecordVersion)) << cut;
  }
  // A label whose arc reference passes the block end is cleared; the block reads.
  const Bytes lying = ReadFile(kDir + "007-arc-label-ref-past-end.bin");
  // The block as a whole is still accepted; only the label with the bad reference is emptied.
  ASSERT_EQ(lying.size(), e.Read(lying.data(), unsigned(lying.size()), kZVDBRecordVersion));
  CZVDBGeoLayer* labels = nullptr;
  ASSERT_EQ(1, e.GetLayer(kGeoArcLabel, &labels));
  auto* cleared = static_cast<CZVDBGeoBArcLable*>(labels->GetSets()[0]->GetData()[0]);
  EXPECT_EQ(0, cleared->GetArcCount());
  EXPECT_EQ(0, cleared->GetName()[0]);
  const Bytes none = {0x00, 0x01, 0x02};
  // These three bytes count as fully consumed yet give no layers, so a successful read does not by
  // itself mean any layer exists.
  EXPECT_EQ(3u, e.Read(none.data(), 3, kZVDBRecordVersion));
  EXPECT_EQ(0, e.GetLayerCount());
}

// The three arcs carry level masks for 16, 19 and 22. For each view level a fresh entity is read
// and filtered, and the arcs the filter drops become null slots. Level 15 matches none of the
// masks. Levels 20 and 21 keep arc 1, as the test name says for level 20. On an entity with no
// data and no scratch buffer, FilterAndSimplify returns 0.
TEST(ZVDBEntity, FilterKeepsTheLevelBitAndFallsBackToLevel19FromLevel20) {
  TileBlockWriter w;
  w.AddArc(1, LevelMask(16, 16, 16), {{0, 0}, {10, 0}});
  w.AddArc(1, LevelMask(16, 19, 19), {{0, 0}, {20, 0}});
  w.AddArc(1, LevelMask(16, 22, 22), {{0, 0}, {30, 0}});
  const Bytes b = Build(w);
  struct Case {
    int level;
    int onlyKept;  // index of the arc left, -1 for none
  } cases[] = {{16, 0}, {19, 1}, {20, 1}, {21, 1}, {22, 2}, {15, -1}, {24, 1}};  // 24: no bit of its own, level 19 stands in
  for (const Case& c : cases) {
    CZVDBEntiy e;
    ASSERT_EQ(b.size(), e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion));
    e.SetID(Tile(16, 18, c.level));
    _zerva_vi::CVBuffer scratch;
    ASSERT_EQ(1, e.FilterAndSimplify(&scratch));
    const auto& objs = e.GetLayers()[0]->GetSets()[0]->GetData();
    // At most one slot may stay non-null: exactly the one named by onlyKept, or none when it is
    // -1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i == c.onlyKept, objs[i] != nullptr) << "level " << c.level << " arc " << i;
  }
  CZVDBEntiy e;
  EXPECT_EQ(0, e.FilterAndSimplify(nullptr));
}

TEST(ZVDBEntity, SimplificationToleranceFollowsTheLevel) {
  struct Case {
    int level, tolerance;
  } cases[] = {{16, 16}, {17, 4}, {18, 1}, {19, 0}, {22, 0}};
  // With coordinate level 18, the table is 4 to the power of (18 − level) up to level 18, giving
  // 16, 4 and 1, and 0 above it.
  for (const Case& c : cases) EXPECT_EQ(c.tolerance, ZVDBSimplifyTolerance(c.level, 18)) << c.level;

  // A bump of 3 units (9 squared) goes at level 16 (16), stays at 17 (4).
  TileBlockWriter w;
  w.AddArc(1, 0xFF, {{0, 0}, {50, 3}, {100, 0}});
  w.AddRegion(2, 0xFF, {{0, 0}, {50, 3}, {100, 0}, {100, 100}});
  const Bytes b = Build(w);
  for (int level : {16, 17}) {
    CZVDBEntiy e;
    ASSERT_EQ(b.size(), e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion));
    e.SetID(Tile(16, 18, level));
    _zerva_vi::CVBuffer scratch;
    e.FilterAndSimplify(&scratch);
    auto* arc = static_cast<CZVDBGeoBArc*>(e.GetLayers()[0]->GetSets()[0]->GetData()[0]);
    EXPECT_EQ(level == 16 ? 2 : 3, arc->GetPointCount()) << level;
    auto* region = static_cast<CZVDBGeoBRegion2D*>(e.GetLayers()[1]->GetSets()[0]->GetData()[0]);
    // The region's four points read as five, because the reader closes the ring. Dropping the bump
    // at level 16 leaves four points; the arc goes from three points to two.
    EXPECT_EQ(level == 16 ? 4 : 5, region->GetPointCount()) << level;
  }
}

TEST(ZVDBEntity, LayerLookups) {
  const Bytes b = ReadFile(kDir + "003-every-kind.bin");
  CZVDBEntiy e;
  ASSERT_EQ(b.size(), e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion));
  CZVDBGeoLayer* layer = nullptr;
  // GetLayer only finds label layers, so kind 4 (arcs) gives 0 while kind 5 gives 1; likewise
  // GetLableObjSets finds kind 3 but not kind 7.
  EXPECT_EQ(0, e.GetLayer(4, &layer));  // arcs are not label layers
  EXPECT_EQ(1, e.GetLayer(5, &layer));
  EXPECT_EQ(5, layer->GetKind());
  _zerva_vi::CVArray<CZVDBGeoObjSet*>* sets = nullptr;
  EXPECT_EQ(1, e.GetLableObjSets(3, &sets));
  ASSERT_NE(nullptr, sets);
  EXPECT_EQ(0, e.GetLableObjSets(7, &sets));
  _zerva_vi::CVArray<CZVDBGeoLayer*> shapes, arcs;
  EXPECT_EQ(5, e.GetShapeLayers(shapes));  // 4, 7, 8, 9, 12
  EXPECT_EQ(2, e.GetArcLayers(arcs));
}

TEST(ZVDBEntity, SetsSortAndCopyDeeply) {
  TileBlockWriter w;
  // The ranks are 5, 90, 40, 90 and 1. After the slot holding 40 is nulled, sorting drops that
  // null and orders the rest by falling rank, giving 90, 90, 5 and 1 in four slots.
  for (uint16_t rank : {5, 90, 40, 90, 1}) w.AddPointLabel(7, 0xFF, rank, 0, u"p", rank, {1, 1});
  const Bytes b = Build(w);
  CZVDBEntiy e;
  ASSERT_EQ(b.size(), e.Read(b.data(), unsigned(b.size()), kZVDBRecordVersion));
  CZVDBGeoObjSet* set = e.GetLayers()[0]->GetSets()[0];
  set->GetData()[2] = nullptr;  // filtered out
  ASSERT_EQ(1, e.SortPointLables());
  ASSERT_EQ(4, set->GetData().GetSize());
  const int want[] = {90, 90, 5, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(want[i], static_cast<CZVDBGeoMPointLable*>(set->GetData()[i])->m_nRank);

  // The layer copy is deep: it gets its own object pointers, and its data stays readable after the
  // source entity is released.
  CZVDBGeoLayer copy = *e.GetLayers()[0];
  ASSERT_EQ(1, copy.GetSets().GetSize());
  CZVDBGeoObjSet* c = copy.GetSets()[0];
  EXPECT_EQ(7u, c->GetStyle());
  ASSERT_EQ(4, ListedCount(c));
  EXPECT_NE(set->GetData()[0], c->GetData()[0]);
  e.Release();  // the copy stands on its own
  EXPECT_EQ(90, static_cast<CZVDBGeoMPointLable*>(c->GetData()[0])->m_nRank);

  CZVDBGeoLayer labels;
  labels.SetKind(kGeoPointLabel);
  // Merging appends pointers without removing duplicates, so two merges of four labels give eight.
  // Merging into a layer whose kind is not point labels returns 0.
  EXPECT_EQ(1, labels.MergePointLables(c));
  EXPECT_EQ(1, labels.MergePointLables(c));
  EXPECT_EQ(8, ListedCount(labels.GetSets()[0]));
  EXPECT_EQ(c->GetData()[0], labels.GetSets()[0]->GetData()[0]);  // pointers, not copies
  CZVDBGeoLayer arcsLayer;
  arcsLayer.SetKind(kGeoArc);
  EXPECT_EQ(0, arcsLayer.MergePointLables(c));

  CZVDBGeoLayer built;
  built.SetKind(kGeoArc);
  CZVDBGeoBArc arc;
  // A null object is refused. Objects are grouped into sets by style: style 3 first gets a copy,
  // then the original pointer itself, and style 4 opens a second set.
  EXPECT_EQ(0, built.AddObjectCopy(kGeoArc, 3, nullptr));
  EXPECT_EQ(1, built.AddObjectCopy(kGeoArc, 3, &arc));
  EXPECT_EQ(1, built.AddObject(kGeoArc, 3, &arc));
  EXPECT_EQ(1, built.AddObject(kGeoArc, 4, &arc));
  EXPECT_EQ(2, built.GetSets().GetSize());
  EXPECT_EQ(2u, built.GetSetCount());
  EXPECT_EQ(2, built.GetSets()[0]->GetData().GetSize());
  EXPECT_NE(&arc, built.GetSets()[0]->GetData()[0]);
  EXPECT_EQ(&arc, built.GetSets()[0]->GetData()[1]);
}

// A null entity and one with an empty bound are both refused and leave the list unchanged. Release
// resets the level, the validity and the list, including the entity from NewOwnedEntity.
TEST(ZVDBEntitySet, BoundsGrowAndEmptyBoundsAreRefused) {
  CZVDBEntiySet set;
  CZVDBEntiy a, b, empty;
  a.GetID().m_rcBound = _zerva_vi::CVRect(0, 100, 100, 0);
  b.GetID().m_rcBound = _zerva_vi::CVRect(-50, 300, 50, 200);
  EXPECT_EQ(0, set.IsValid());
  EXPECT_EQ(0, set.AddEntity(nullptr));
  EXPECT_EQ(0, set.AddEntity(&empty));
  EXPECT_EQ(0, set.GetData().GetSize());
  EXPECT_EQ(1, set.AddEntity(&a));
  EXPECT_EQ(1, set.AddEntity(&b));
  EXPECT_EQ(1, set.IsValid());
  // The union of (0,100,100,0) and (-50,300,50,200) is (-50,300,100,0), taking the smaller first
  // and fourth values and the larger second and third.
  EXPECT_TRUE(set.GetBound() == _zerva_vi::CVRect(-50, 300, 100, 0));
  CZVDBEntiy* owned = set.NewOwnedEntity();
  ASSERT_NE(nullptr, owned);
  set.SetLevel(14);
  set.Release();
  EXPECT_EQ(0, set.GetLevel());
  EXPECT_EQ(0, set.IsValid());
  EXPECT_EQ(0, set.GetData().GetSize());
}

TEST(TileBlockWriter, RefusesWhatTheFormatCannotHold) {
  {
    TileBlockWriter w;
    // 20000 points at 4 bytes each, plus the mask byte, give the 80001 bytes, which is beyond the
    // 65535 that the error message names.
    std::vector<TilePoint> many(20000);
    w.AddArc(1, 0xFF, many);  // 80001-byte record
    Bytes b;
    std::string error;
    EXPECT_FALSE(w.Build(&b, &error));
    EXPECT_NE(std::string::npos, error.find("65535"));
  }
  {
    TileBlockWriter w;
    w.AddRegion(1, 0xFF, {{0, 0}, {1, 1}, {2, 0}});
    // The reference points at record 0, which is a region, while calling it an arc, so Build must
    // fail.
    TileBlockWriter::ArcRef notAnArc{0, zerva_mapdata::kTileArc};
    w.AddArcLabel(2, 0xFF, u"x", 0, {notAnArc});
    Bytes b;
    EXPECT_FALSE(w.Build(&b));
  }
  {
    TileBlockWriter w;
    const auto a = w.AddArc(1, 0xFF, {{0, 0}, {1, 1}});
    // A label with 128 references, all to the same valid arc, is refused.
    w.AddArcLabel(2, 0xFF, u"x", 0, std::vector<TileBlockWriter::ArcRef>(128, a));
    Bytes b;
    EXPECT_FALSE(w.Build(&b));
  }
}
