// The Beijing tiles and packages, read back with the engine's tile readers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/map/data/ZVDBEntity.h"
#include "tests/support/TempDir.h"
#include "engine/map/data/ZVDTLableTable.h"
#include "tools/mapdata/blockwriter/TileBlockWriter.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/tiles/MapDataFiles.h"
#include "tools/mapdata/tiles/Package.h"
#include "tools/mapdata/tiles/VectorGrid.h"
#include "tools/mapdata/tiles/VectorTiles.h"

using namespace _zerva_framework;
using namespace zerva_mapdata;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::u16string Utf16Of(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(char16_t(cp));  // the data set's names are all in the BMP
    i += n;
  }
  return out;
}

std::u16string NameOf(const uint16_t* name) {
  std::u16string s;
  for (int i = 0; i < kZVDBNameUnits && name[i]; ++i) s.push_back(char16_t(name[i]));
  return s;
}

class BeijingTiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    data_ = new mapdata::Dataset;
    ASSERT_TRUE(data_->Load(ZERVA_BEIJING_DATA_DIR, &error)) << error;
    city_ = new PackageFile;
    national_ = new PackageFile;
    ASSERT_TRUE(city_->Parse(ReadAll(std::string(ZERVA_MAP_DATA_DIR) + "/131.dat"), &error)) << error;
    ASSERT_TRUE(national_->Parse(ReadAll(std::string(ZERVA_MAP_DATA_DIR) + "/1.dat"), &error)) << error;
  }
  static void TearDownTestSuite() {
    delete data_;
    delete city_;
    delete national_;
  }

  static TileRef TileAt(int row, const mapdata::MapPoint& p) {
    const int64_t size = RowTileSize(row);
    return TileRef{row, int64_t((p.x - kWorldLeft) / size), int64_t((p.y - kWorldBottom) / size)};
  }

  // The tile's block read into an entity shown at level, or null.
  static std::unique_ptr<CZVDBEntiy> Read(const PackageFile& pkg, const TileRef& t, int level) {
    const uint8_t* block = nullptr;
    size_t length = 0;
    if (pkg.Find(t, &block, &length) != PackageFile::Tile::Block) return nullptr;
    EXPECT_EQ(kMapDataVersion, Le32(block));
    EXPECT_EQ(1000u, Le32(block + 4));
    const uint32_t u = Le32(block + 8), p = Le32(block + 12);
    EXPECT_TRUE(p == 0 || p < u);
    EXPECT_EQ(length, 16 + (p ? p : u));
    std::vector<uint8_t> payload(u);
    if (p) {
      uLongf n = u;
      EXPECT_EQ(Z_OK, uncompress(payload.data(), &n, block + 16, p));
      EXPECT_EQ(u, n);
    } else {
      payload.assign(block + 16, block + 16 + u);
    }
    auto e = std::make_unique<CZVDBEntiy>();
    if (e->Read(payload.data(), u, kZVDBRecordVersion) != u) return nullptr;
    CZVDBID id;
    const VectorRow& row = kVectorRowTable[t.row];
    id.m_nDataType = 1;
    id.m_nFormat = 4;
    id.m_nGroup = int8_t(t.row);
    id.m_nBaseLevel = int8_t(row.lowest);
    id.m_nCoordLevel = int8_t(row.coordLevel);
    id.m_nLevel = int8_t(level);
    const int64_t size = RowTileSize(t.row);
    id.m_rcBound = _zerva_vi::CVRect(int(t.Left()), int(t.Bottom() + size), int(t.Left() + size), int(t.Bottom()));
    e->SetID(id);
    return e;
  }

  static std::vector<std::u16string> LabelNames(const CZVDBEntiy& e, int kind) {
    std::vector<std::u16string> out;
    CZVDBGeoLayer* layer = nullptr;
    if (!e.GetLayer(kind, &layer)) return out;
    auto& sets = layer->GetSets();
    for (int si = 0; si < sets.GetSize(); ++si)
      for (int oi = 0; oi < sets[si]->GetData().GetSize(); ++oi) {
        CZVDBGeoObj* o = sets[si]->GetData()[oi];
        if (!o) continue;
        if (kind == kGeoPointLabel) out.push_back(NameOf(static_cast<CZVDBGeoMPointLable*>(o)->m_szName));
        else if (static_cast<CZVDBGeoBArcLable*>(o)->GetArcCount() > 0)
          out.push_back(NameOf(static_cast<CZVDBGeoBArcLable*>(o)->GetName()));
      }
    return out;
  }

  static bool Holds(const std::vector<std::u16string>& names, const std::u16string& name) {
    for (const auto& n : names)
      if (n == name) return true;
    return false;
  }

  static mapdata::Dataset* data_;
  static PackageFile* city_;
  static PackageFile* national_;
};

mapdata::Dataset* BeijingTiles::data_ = nullptr;
PackageFile* BeijingTiles::city_ = nullptr;
PackageFile* BeijingTiles::national_ = nullptr;

TEST_F(BeijingTiles, TiananmenTileHoldsItsNameAndChangAnJie) {
  const mapdata::Feature* tam = data_->find("P0001");
  ASSERT_NE(nullptr, tam);
  auto e = Read(*city_, TileAt(RowOfLevel(16), tam->point), 16);
  ASSERT_TRUE(e);
  EXPECT_TRUE(Holds(LabelNames(*e, kGeoPointLabel), u"天安门"));
  EXPECT_TRUE(Holds(LabelNames(*e, kGeoArcLabel), u"长安街"));

  // The point label carries its class's style, rank and display class, and
  // shows from level 16 (the row's first) to 22.
  CZVDBGeoLayer* points = nullptr;
  ASSERT_EQ(1, e->GetLayer(kGeoPointLabel, &points));
  bool seen = false;
  auto& sets = points->GetSets();
  for (int si = 0; si < sets.GetSize(); ++si)
    for (int oi = 0; oi < sets[si]->GetData().GetSize(); ++oi) {
      CZVDBGeoObjSet* set = sets[si];
      auto* l = static_cast<CZVDBGeoMPointLable*>(set->GetData()[oi]);
      if (NameOf(l->m_szName) != u"天安门") continue;
      seen = true;
      EXPECT_EQ(101u, set->GetStyle());
      EXPECT_EQ(900, l->m_nRank);
      // Beside its icon, on the side placement finds free.
      EXPECT_EQ(5, l->m_nClass);
      EXPECT_EQ(LevelMask(16, 16, 22), l->GetLevelMask());
      // In map units, where the POI layer projects it.
      EXPECT_EQ(uint32_t(std::llround(tam->point.x)), l->m_nX);
      EXPECT_EQ(uint32_t(std::llround(tam->point.y)), l->m_nY);
    }
  EXPECT_TRUE(seen);
  // The filter of level 16 keeps it.
  _zerva_vi::CVBuffer scratch;
  ASSERT_EQ(1, e->FilterAndSimplify(&scratch));
  EXPECT_TRUE(Holds(LabelNames(*e, kGeoPointLabel), u"天安门"));
}

// Every POI's name goes beside its icon: the label field is the text's
// direction for the engine, and 4 (over the icon, untested), 6 and 7 (never
// drawn) must not come from a class's rank.
TEST_F(BeijingTiles, PoiNamesSitBesideTheirIconsInEveryClass) {
  for (const char* cls : {"poi_landmark", "poi_subway", "poi_university", "poi_hotel", "poi_shopping"}) {
    const auto pois = data_->ofClass(cls);
    ASSERT_FALSE(pois.empty()) << cls;
    const mapdata::Feature* f = pois.front();
    auto e = Read(*city_, TileAt(RowOfLevel(19), f->point), 19);
    ASSERT_TRUE(e) << cls;
    CZVDBGeoLayer* points = nullptr;
    ASSERT_EQ(1, e->GetLayer(kGeoPointLabel, &points));
    int seen = 0;
    auto& sets = points->GetSets();
    for (int si = 0; si < sets.GetSize(); ++si)
      for (int oi = 0; oi < sets[si]->GetData().GetSize(); ++oi) {
        auto* l = static_cast<CZVDBGeoMPointLable*>(sets[si]->GetData()[oi]);
        ++seen;
        EXPECT_EQ(5, l->m_nClass) << cls << " " << std::string(f->name);
      }
    EXPECT_GT(seen, 0) << cls;
  }
}

// A district's name is a point label well inside the district, at the levels
// of its class.
TEST_F(BeijingTiles, DistrictNamesLieWellInsideTheirDistricts) {
  const auto districts = data_->ofClass("district");
  ASSERT_EQ(16u, districts.size());
  for (const mapdata::Feature* d : districts) {
    bool found = false;
    // The label's tile is not known: look through the level-12 tiles of the
    // district's box.
    mapdata::MapRect box{1e18, 1e18, -1e18, -1e18};
    for (const auto& poly : d->polygons)
      for (const mapdata::MapPoint& p : poly[0]) {
        box.left = std::min(box.left, p.x), box.right = std::max(box.right, p.x);
        box.bottom = std::min(box.bottom, p.y), box.top = std::max(box.top, p.y);
      }
    const TileRange r = RangeOf(RowOfLevel(12), box);
    for (int64_t c = r.col0; c <= r.col1 && !found; ++c)
      for (int64_t l = r.line0; l <= r.line1 && !found; ++l) {
        auto e = Read(*city_, TileRef{r.row, c, l}, 12);
        CZVDBGeoLayer* points = nullptr;
        if (!e || !e->GetLayer(kGeoPointLabel, &points)) continue;
        auto& sets = points->GetSets();
        for (int si = 0; si < sets.GetSize(); ++si)
          for (int oi = 0; oi < sets[si]->GetData().GetSize(); ++oi) {
            CZVDBGeoObjSet* set = sets[si];
            auto* lab = static_cast<CZVDBGeoMPointLable*>(set->GetData()[oi]);
            if (set->GetStyle() != 301 || NameOf(lab->m_szName) != Utf16Of(d->name)) continue;
            found = true;
            const mapdata::MapPoint at{double(lab->m_nX), double(lab->m_nY)};
            double inside = 0;
            for (const auto& poly : d->polygons)
              if (mapdata::RingContains(poly[0], at)) inside = mapdata::DistanceToLine(poly[0], at);
            // Over a kilometre from the outline (the narrowest, Dongcheng,
            // is about 5 km across).
            EXPECT_GT(inside, 1000) << d->name;
          }
      }
    EXPECT_TRUE(found) << d->name;
  }
}

// The pole of a shape lies where the most room is, not at its centre: in the
// corner of an L (arms 10 wide), where a circle also touches the inner
// corner, and beside a square hole in a square.
TEST(PoleOfInaccessibility, FindsTheWidestPlaceOfAnLAndBesideAHole) {
  const double k = std::sqrt(2.0) / (1 + std::sqrt(2.0));  // t = k (corner distance)
  const mapdata::Ring l = {{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}, {0, 0}};
  const mapdata::MapPoint p = mapdata::PoleOfInaccessibility({l}, 0.01);
  EXPECT_TRUE(p.x < 10 && p.y < 10) << p.x << "," << p.y;
  EXPECT_NEAR(10 * k, mapdata::DistanceToLine(l, p), 0.02);
  const mapdata::Ring square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
  const mapdata::Ring hole = {{30, 30}, {70, 30}, {70, 70}, {30, 70}, {30, 30}};
  const mapdata::MapPoint q = mapdata::PoleOfInaccessibility({square, hole}, 0.01);
  EXPECT_FALSE(mapdata::RingContains(hole, q));
  EXPECT_NEAR(30 * k, std::min(mapdata::DistanceToLine(square, q), mapdata::DistanceToLine(hole, q)), 0.02);
}

// Drawing pairs road casings and fills by shape-layer index across tiles: in
// every tile the areas come first and the lines second, whether a tile has
// areas or not, so no tile's casing lands on a neighbour's fill.
TEST_F(BeijingTiles, LinesHaveTheSameLayerIndexInEveryTile) {
  // The tiles of the third ring's box.
  mapdata::MapRect box{1e18, 1e18, -1e18, -1e18};
  for (const mapdata::Feature* f : data_->ofClass("road_ring"))
    if (f->name == "三环路")
      for (const mapdata::MapPoint& p : f->lines[0]) {
        box.left = std::min(box.left, p.x), box.right = std::max(box.right, p.x);
        box.bottom = std::min(box.bottom, p.y), box.top = std::max(box.top, p.y);
      }
  ASSERT_LT(box.left, box.right);
  for (int level : {12, 14, 16}) {
    const int row = RowOfLevel(level);
    const TileRange r = RangeOf(row, box);
    int tiles = 0;
    for (int64_t c = r.col0; c <= r.col1; ++c)
      for (int64_t l = r.line0; l <= r.line1; ++l) {
        auto e = Read(*city_, TileRef{row, c, l}, level);
        if (!e) continue;
        _zerva_vi::CVArray<CZVDBGeoLayer*> shapes;
        const int n = e->GetShapeLayers(shapes);
        ASSERT_GE(n, 2) << level << ": " << c << "," << l;
        EXPECT_EQ(kGeoRegion, shapes[0]->GetKind()) << level << ": " << c << "," << l;
        EXPECT_EQ(kGeoArc, shapes[1]->GetKind()) << level << ": " << c << "," << l;
        ++tiles;
      }
    EXPECT_GE(tiles, 4) << level;
  }
}

// The engine raises buildings from level 18: the CBD's blocks are flat
// footprints at 16 and 17 and extruded blocks from 18.
TEST_F(BeijingTiles, BuildingsAreFootprintsBelowEighteenAndBlocksFrom) {
  const auto buildings = data_->ofClass("building");
  ASSERT_FALSE(buildings.empty());
  const mapdata::Feature* b = buildings.front();
  auto e = Read(*city_, TileAt(RowOfLevel(16), b->polygons[0][0][0]), 16);
  ASSERT_TRUE(e);
  uint8_t flat = 0, risen = 0;
  auto& layers = e->GetLayers();
  for (int li = 0; li < layers.GetSize(); ++li)
    for (int si = 0; si < layers[li]->GetSets().GetSize(); ++si)
      for (int oi = 0; oi < layers[li]->GetSets()[si]->GetData().GetSize(); ++oi) {
        CZVDBGeoLayer* layer = layers[li];
        CZVDBGeoObjSet* set = layer->GetSets()[si];
        CZVDBGeoObj* o = set->GetData()[oi];
        if (set->GetStyle() != 401) continue;
        (layer->GetKind() == kGeoRegion ? flat : risen) |= o->GetLevelMask();
        EXPECT_TRUE(layer->GetKind() == kGeoRegion || layer->GetKind() == kGeoRegion3D);
      }
  EXPECT_EQ(LevelMask(16, 16, 17), flat);
  EXPECT_EQ(LevelMask(16, 18, 22), risen);
}

TEST_F(BeijingTiles, SecondRingPiecesOfAdjacentTilesJoinIntoOneLabel) {
  // Every level-18 tile the ring passes through, collected as a view would.
  const mapdata::Feature* ring = nullptr;
  for (const mapdata::Feature* f : data_->ofClass("road_ring"))
    if (f->name == "二环路") ring = f;
  ASSERT_NE(nullptr, ring);
  std::set<TileRef> tiles;
  for (const mapdata::Ring& line : ring->lines)
    for (size_t i = 0; i + 1 < line.size(); ++i)
      for (int s = 0; s <= 64; ++s) {
        const double t = s / 64.0;
        tiles.insert(TileAt(0, {line[i].x + t * (line[i + 1].x - line[i].x), line[i].y + t * (line[i + 1].y - line[i].y)}));
      }
  std::vector<std::unique_ptr<CZVDBEntiy>> entities;
  CZVDTLableTableSet table;
  _zerva_vi::CVBuffer scratch;
  int pieces = 0;
  for (const TileRef& t : tiles) {
    auto e = Read(*city_, t, 18);
    ASSERT_TRUE(e);
    CZVDBGeoLayer* labels = nullptr;
    ASSERT_EQ(1, e->GetLayer(kGeoArcLabel, &labels));
    for (const auto& n : LabelNames(*e, kGeoArcLabel)) pieces += n == u"二环路";
    table.CollectLabels(e->GetID(), labels, &scratch);
    entities.push_back(std::move(e));
  }
  ASSERT_GT(pieces, 10);
  ASSERT_LT(table.GetRecordCount(), 800);
  CZVDBEntiy out;
  CZVDBID target;
  target.m_nCoordLevel = 18;
  target.m_nLevel = 18;
  out.SetID(target);
  ASSERT_EQ(1, table.BuildJoinedLabels(&out, &scratch));
  int joined = 0, points = 0;
  for (int i = 0; i < table.GetJoinedCount(); ++i)
    if (NameOf(table.GetJoined(i)->GetName()) == u"二环路") {
      ++joined;
      points = table.GetJoined(i)->GetPointCount();
    }
  EXPECT_EQ(1, joined);
  EXPECT_GT(points, pieces);
}

TEST_F(BeijingTiles, LevelElevenTilesHoldAllFiveRings) {
  std::set<std::u16string> names;
  const TileRange r = RangeOf(RowOfLevel(11), data_->bound());
  int read = 0;
  for (int64_t line = r.line0; line <= r.line1; ++line)
    for (int64_t col = r.col0; col <= r.col1; ++col) {
      auto e = Read(*city_, TileRef{r.row, col, line}, 11);
      if (!e) continue;
      ++read;
      _zerva_vi::CVBuffer scratch;
      e->FilterAndSimplify(&scratch);
      for (const auto& n : LabelNames(*e, kGeoArcLabel)) names.insert(n);
    }
  EXPECT_GT(read, 0);
  for (const char16_t* ring : {u"二环路", u"三环路", u"四环路", u"五环路", u"六环路"})
    EXPECT_TRUE(names.count(ring)) << "missing ring";
}

TEST_F(BeijingTiles, NationalPackageServesCoarseLevelsOnly) {
  const mapdata::Feature* tam = data_->find("P0001");
  for (int level = 3; level <= 10; ++level) {
    const TileRef t = TileAt(RowOfLevel(level), tam->point);
    const uint8_t* b = nullptr;
    size_t n = 0;
    // No class shows below level 8: those tiles are known to be empty.
    EXPECT_EQ(level >= 8 ? PackageFile::Tile::Block : PackageFile::Tile::Empty, national_->Find(t, &b, &n)) << level;
    EXPECT_EQ(PackageFile::Tile::None, city_->Find(t, &b, &n)) << level;
  }
  auto e = Read(*national_, TileAt(RowOfLevel(8), tam->point), 8);
  ASSERT_TRUE(e);
  EXPECT_TRUE(Holds(LabelNames(*e, kGeoArcLabel), u"二环路"));
}

TEST_F(BeijingTiles, PackageFieldsAndTileTable) {
  const std::vector<uint8_t>& f = city_->bytes();
  ASSERT_GT(f.size(), 256u);
  EXPECT_EQ(std::string("ZERVA"), std::string(reinterpret_cast<const char*>(&f[64])));
  EXPECT_EQ(131u, Le32(&f[52]));
  EXPECT_EQ(1000u, Le32(&f[56]));
  EXPECT_EQ(kMapDataVersion, Le32(&f[60]));
  EXPECT_EQ(11, f[128] | f[129] << 8);
  EXPECT_EQ(22, f[130] | f[131] << 8);
  ASSERT_EQ(4u, Le32(&f[132]));
  // Layer entries fine to coarse: base level and levels covered; the last
  // covers the lowest level.
  const int bases[4] = {16, 13, 12, 11}, counts[4] = {7, 3, 1, 1};
  const int64_t left = int32_t(Le32(&f[112])), bottom = int32_t(Le32(&f[116]));
  const int64_t right = int32_t(Le32(&f[120])), top = int32_t(Le32(&f[124]));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bases[i], f[140 + 8 * i] | f[141 + 8 * i] << 8);
    EXPECT_EQ(counts[i], f[142 + 8 * i] | f[143 + 8 * i] << 8);
    const uint8_t* rec = &f[Le32(&f[136 + 8 * i])];
    // The divisions make each package tile an online tile of the row.
    const int64_t across = int64_t(int8_t(rec[0])) * int8_t(rec[2]) * int8_t(rec[4]) * int8_t(rec[6]);
    EXPECT_EQ(right - left, across * RowTileSize(i));
    EXPECT_EQ(uint32_t(int8_t(rec[0]) * int8_t(rec[1])), Le32(rec + 12));
  }
  // The bound is the data's bound snapped to the level-11 grid.
  const int64_t big = RowTileSize(3);
  EXPECT_EQ(0, (left - kWorldLeft) % big);
  EXPECT_EQ(0, (top - kWorldBottom) % big);
  EXPECT_LE(left, data_->bound().left);
  EXPECT_GE(top, data_->bound().top);
  // A tile inside the bound without objects is the stage-3 entry 0; outside
  // the bound there is nothing.
  const uint8_t* b = nullptr;
  size_t n = 0;
  int empty = 0;
  const TileRange r{0, (left - kWorldLeft) / 1024, (left - kWorldLeft) / 1024 + 40, (bottom - kWorldBottom) / 1024,
                    (bottom - kWorldBottom) / 1024 + 40};
  for (int64_t c = r.col0; c <= r.col1; ++c) empty += city_->Find(TileRef{0, c, r.line0}, &b, &n) == PackageFile::Tile::Empty;
  EXPECT_GT(empty, 0);
  EXPECT_EQ(PackageFile::Tile::None, city_->Find(TileRef{0, r.col0 - 1, r.line0}, &b, &n));
}

TEST_F(BeijingTiles, ChecksumSamplesLargePackagesAndRefusesChanges) {
  std::vector<uint8_t> big = city_->bytes();
  ASSERT_GT(big.size() - 32, 1048576u);
  const std::string sum(big.begin(), big.begin() + 32);
  // A byte between the samples is not covered; one in the middle sample is.
  big[32 + 204800 + 10] ^= 1;
  EXPECT_EQ(sum, PackageChecksum(big.data(), big.size()));
  big[big.size() / 2 + 10] ^= 1;
  EXPECT_NE(sum, PackageChecksum(big.data(), big.size()));
  PackageFile broken;
  std::string error;
  EXPECT_FALSE(broken.Parse(big, &error));
  // Small packages are hashed whole.
  std::vector<uint8_t> small = national_->bytes();
  ASSERT_LE(small.size() - 32, 1048576u);
  small[small.size() - 1] ^= 1;
  EXPECT_FALSE(broken.Parse(small, &error));
}

TEST_F(BeijingTiles, GenerationIsByteIdenticalToTheBuildTree) {
  std::ifstream in(ZERVA_SEED_CONFIG, std::ios::binary);
  const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteMapData(*data_, dir.path(), &error, seed)) << error;
  for (const char* f : {"131.dat", "1.dat", "version.json", "DVDirectory.cfg", "DVHotcity.cfg"}) {
    const std::vector<uint8_t> again = ReadAll(dir / f);
    EXPECT_FALSE(again.empty()) << f;
    EXPECT_TRUE(again == ReadAll(std::string(ZERVA_MAP_DATA_DIR) + "/" + f)) << f;
  }
}

TEST(VectorGrid, KeysAndAddressesRoundTrip) {
  TileAddress a;
  a.a[0] = 35, a.a[1] = 7, a.a[2] = 3, a.a[3] = 0;
  EXPECT_EQ("1120035070300", VectorKey(12, a));
  EXPECT_EQ(VectorKey(20, a), VectorKey(22, a));
  a.a[0] = 16383;
  VectorKeyParts p;
  ASSERT_TRUE(ParseVectorKey(VectorKey(16, a), &p));
  EXPECT_EQ(16, p.level);
  EXPECT_EQ(16383, p.addr.a[0]);
  for (const char* bad : {"", "2120035070300", "11200350703", "112003507030x", "112003507030000"})
    EXPECT_FALSE(ParseVectorKey(bad, &p)) << bad;
  // Every row: a tile's address leads back to the tile.
  for (int row = 0; row < kVectorRows; ++row) {
    const TileRef t{row, RowTilesAcross(row) - 1, RowTilesAcross(row) / 3};
    TileRef back;
    ASSERT_TRUE(TileOfAddress(row, AddressOf(t), &back));
    EXPECT_TRUE(back == t) << row;
  }
  EXPECT_EQ(1024, RowTileSize(0));
  EXPECT_EQ(8192, RowTileSize(1));
  EXPECT_EQ(8388608, RowTileSize(11));
}

}  // namespace
