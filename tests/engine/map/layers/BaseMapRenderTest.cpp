// Render tests of the base map: views of Beijing drawn by the real engine
// from the local map service on llvmpipe, each against its expected picture
// in tests/fixtures/render/, plus probe pixels by meaning, so that a
// regenerated expectation cannot hide a blank or wrong map.
//
// ZERVA_UPDATE_EXPECTED=1 rewrites the expected pictures (look at them
// before committing); a failure writes NAME.actual.png and NAME.diff.png
// next to the expected one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "engine/map/core/MapCamera.h"
#include "engine/map/layers/GridLayer.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/RenderHarness.h"
#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/tiles/VectorGrid.h"

namespace {

// Colours of the map style (day set).
constexpr uint32_t kRingFill = 0xFFC65C;
constexpr uint32_t kRingCasing = 0xD69A2E;
constexpr uint32_t kWater = 0xA9CDEB;
constexpr uint32_t kLand = 0xF4F1EA;
constexpr uint32_t kBuildingRoof = 0xE6E2DC;

class BaseMapRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness = new RenderHarness();
    std::string error;
    data = new mapdata::Dataset();
    if (!data->Load(ZERVA_BEIJING_DIR, &error)) dataError = error;
  }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
    delete data;
    data = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(harness->ok()) << harness->error();
    ASSERT_TRUE(dataError.empty()) << dataError;
  }

  static PixelImage Shot(const RenderView& view) {
    PixelImage shot = harness->Render(view);
    EXPECT_EQ(shot.width, 750) << harness->error();
    return shot;
  }
  static void Compare(const PixelImage& shot, const std::string& name) {
    const std::string expected = std::string(ZERVA_FIXTURES) + "/render/" + name + ".png";
    const ImageMatch m =
        CompareWithExpectedPNG(shot, expected, ImageTolerance{kRenderChannelTolerance, kRenderDifferingShare});
    EXPECT_TRUE(m.matches) << name << ": " << m.message;
  }
  // The points of a feature's lines that show at least margin pixels inside
  // the frame.
  static std::vector<std::pair<int, int>> OnScreen(const mapdata::Feature& f, int margin) {
    std::vector<std::pair<int, int>> out;
    for (const mapdata::Ring& line : f.lines)
      for (const mapdata::MapPoint& p : line) {
        int x = 0, y = 0;
        if (harness->Project(p.x, p.y, &x, &y) && x >= margin && y >= margin && x < harness->width() - margin &&
            y < harness->height() - margin)
          out.push_back({x, y});
      }
    return out;
  }
  static const mapdata::Feature* Named(const std::string& name) {
    for (const mapdata::Feature& f : data->features())
      if (f.name == name) return &f;
    return nullptr;
  }
  // The ring road shows in road colours at its vertices in view (its fill
  // or, where the line is thin, its casing), nearly everywhere.
  static void ExpectRoad(const PixelImage& shot, const std::string& name) {
    const mapdata::Feature* road = Named(name);
    ASSERT_NE(road, nullptr) << name;
    const auto points = OnScreen(*road, 8);
    ASSERT_GE(points.size(), 3u) << name << " is not in view";
    size_t coloured = 0;
    for (auto [x, y] : points)
      coloured += NearestColourDistance(shot, x, y, kRingFill, 2) <= 24 ||
                  NearestColourDistance(shot, x, y, kRingCasing, 2) <= 24;
    EXPECT_GE(coloured * 10, points.size() * 9) << name << ": " << coloured << " of " << points.size();
  }
  // A lake's inside shows in water colour; and no longer once the lake is
  // painted over in the land colour.
  static void ExpectWater(const PixelImage& shot, const std::string& name) {
    const mapdata::Feature* lake = Named(name);
    ASSERT_NE(lake, nullptr) << name;
    ASSERT_FALSE(lake->polygons.empty());
    const mapdata::Ring& ring = lake->polygons[0][0];
    mapdata::MapPoint c{0, 0};
    for (const mapdata::MapPoint& p : ring) c.x += p.x / double(ring.size()), c.y += p.y / double(ring.size());
    ASSERT_TRUE(mapdata::RingContains(ring, c)) << name << ": pick another point";
    int x = 0, y = 0;
    ASSERT_TRUE(harness->Project(c.x, c.y, &x, &y)) << name << " is not in view";
    auto probe = [&](const PixelImage& img) { return ColourDistance(img, x, y, kWater) <= 8; };
    EXPECT_TRUE(probe(shot)) << name << " at " << x << "," << y;
    PixelImage dry = shot;
    for (int py = std::max(0, y - 3); py <= std::min(shot.height - 1, y + 3); ++py)
      for (int px = std::max(0, x - 3); px <= std::min(shot.width - 1, x + 3); ++px) {
        uint8_t* p = dry.at(px, py);
        p[0] = uint8_t(kLand >> 16), p[1] = uint8_t(kLand >> 8), p[2] = uint8_t(kLand);
      }
    EXPECT_FALSE(probe(dry)) << name;
  }
  static size_t PixelsNear(const PixelImage& shot, uint32_t rgb, int tolerance) {
    size_t n = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) n += ColourDistance(shot, x, y, rgb) <= tolerance;
    return n;
  }

  static RenderHarness* harness;
  static mapdata::Dataset* data;
  static std::string dataError;
};

RenderHarness* BaseMapRenderTest::harness = nullptr;
mapdata::Dataset* BaseMapRenderTest::data = nullptr;
std::string BaseMapRenderTest::dataError;

TEST_F(BaseMapRenderTest, CityAtLevel11) {
  const PixelImage shot = Shot({12958162, 4825907, 11});
  ASSERT_GT(shot.width, 0);
  Compare(shot, "beijing_l11");
  for (const char* road : {"二环路", "三环路", "四环路"}) ExpectRoad(shot, road);
  // Lakes large enough to show at this level.
  for (const char* lake : {"昆明湖", "十三陵水库"}) ExpectWater(shot, lake);
  // Mostly land, with roads, water and districts drawn over it.
  EXPECT_GT(PixelsNear(shot, kLand, 4), size_t(shot.width) * shot.height / 3);
}

TEST_F(BaseMapRenderTest, CentreAtLevel14) {
  const PixelImage shot = Shot({12958162, 4825907, 14});
  ASSERT_GT(shot.width, 0);
  Compare(shot, "beijing_l14");
  ExpectRoad(shot, "二环路");
  for (const char* lake : {"北海", "中南海"}) ExpectWater(shot, lake);
}

TEST_F(BaseMapRenderTest, CbdAtLevel18RotatedAndTiltedWithRisenBuildings) {
  const mapdata::MapPoint cbd = mapdata::Gcj02ToMapUnits(116.4615, 39.909);
  RenderView view{cbd.x, cbd.y, 18, 30, -30};
  const PixelImage shot = Shot(view);
  ASSERT_GT(shot.width, 0);
  Compare(shot, "beijing_cbd_l18");
  // The blocks have risen: their roofs cover a good part of the view. The
  // roof colour lies within the comparison's tolerance of the land colour,
  // so only a probe can tell roofs from land: roof pixels at 6, where land
  // is 15 away.
  EXPECT_GT(PixelsNear(shot, kBuildingRoof, 6), size_t(shot.width) * shot.height / 100)
      << PixelsNear(shot, kBuildingRoof, 6) << " roof pixels";
  _zerva_framework::CGridData* current = harness->gridLayer()->GetCurrentData();
  ASSERT_NE(current, nullptr);
  int buildings = 0;
  for (int i = 0; i < current->m_tiles.GetSize(); ++i) {
    const _zerva_framework::GridDrawLayerMan* h = current->m_tiles[i];
    for (int k = 0; k < h->GetDrawObjCount(); ++k)
      if (h->GetDrawObj(k) && h->GetDrawObj(k)->m_type == 8 && h->GetDrawObj(k)->m_buildingItems.GetSize()) {
        ++buildings;
        EXPECT_EQ(h->m_heightFraction, 1.0f);
      }
  }
  EXPECT_GT(buildings, 0);
}

// Where a ring road crosses a tile edge, its fill runs on across the edge: no
// arc cuts it (a neighbour's casing drawn after this tile's fill, or the
// dark fringe of a fill cap lying over the neighbour's fill). Views centred
// on crossings of the third ring with tile edges, the CBD's among them; the
// ring's centre line is probed pixel by pixel for 24 pixels on either side
// of the edge.
TEST_F(BaseMapRenderTest, ThirdRingRunsUnbrokenAcrossTileEdges) {
  const mapdata::Feature* ring = Named("三环路");
  ASSERT_NE(ring, nullptr);
  const mapdata::Ring& line = ring->lines[0];
  for (int level : {14, 16}) {
    const int row = zerva_mapdata::RowOfLevel(level);
    const double size = double(zerva_mapdata::RowTileSize(row));
    const double pixel = std::ldexp(1.0, 18 - level);  // map units
    // Crossings of tile edges: the point and the segment it lies on.
    struct Crossing {
      mapdata::MapPoint at;
      size_t segment;
    };
    std::vector<Crossing> crossings;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const mapdata::MapPoint a = line[i], b = line[i + 1];
      for (int axis = 0; axis < 2; ++axis) {
        const double origin = double(axis == 0 ? zerva_mapdata::kWorldLeft : zerva_mapdata::kWorldBottom);
        const double va = axis == 0 ? a.x : a.y, vb = axis == 0 ? b.x : b.y;
        const double lo = std::min(va, vb), hi = std::max(va, vb);
        for (double e = origin + std::ceil((lo - origin) / size) * size; e < hi; e += size) {
          const double t = (e - va) / (vb - va);
          crossings.push_back({{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}, i});
        }
      }
    }
    ASSERT_GE(crossings.size(), 8u) << level;
    // Six crossings spread around the ring, and the one nearest the CBD,
    // whose tiles have buildings as well.
    std::vector<Crossing> probed;
    for (size_t n = 0; n < 6; ++n) probed.push_back(crossings[n * crossings.size() / 6]);
    const mapdata::MapPoint cbd = mapdata::Gcj02ToMapUnits(116.4615, 39.909);
    probed.push_back(*std::min_element(crossings.begin(), crossings.end(), [&](const Crossing& a, const Crossing& b) {
      return std::hypot(a.at.x - cbd.x, a.at.y - cbd.y) < std::hypot(b.at.x - cbd.x, b.at.y - cbd.y);
    }));
    for (const Crossing& c : probed) {
      const PixelImage shot = Shot({c.at.x, c.at.y, float(level)});
      ASSERT_GT(shot.width, 0);
      // Points along the line, one pixel apart, from the crossing both ways.
      std::vector<mapdata::MapPoint> probes{c.at};
      for (int dir : {-1, 1}) {
        mapdata::MapPoint p = c.at;
        size_t next = dir > 0 ? c.segment + 1 : c.segment;
        for (int k = 0; k < 24; ++k) {
          double step = pixel;
          while (step > 0) {
            const mapdata::MapPoint q = line[next];
            const double d = std::hypot(q.x - p.x, q.y - p.y);
            if (d >= step) {
              p = {p.x + (q.x - p.x) * step / d, p.y + (q.y - p.y) * step / d};
              step = 0;
            } else {
              p = q;
              step -= d;
              if (dir > 0 ? next + 1 >= line.size() : next == 0) break;
              next += dir;
            }
          }
          probes.push_back(p);
        }
      }
      int broken = 0;
      std::string where;
      int cx = 0, cy = 0;
      ASSERT_TRUE(harness->Project(c.at.x, c.at.y, &cx, &cy));
      for (const mapdata::MapPoint& p : probes) {
        int x = 0, y = 0;
        if (!harness->Project(p.x, p.y, &x, &y)) continue;
        // The fill is solid along the centre line: a faint arc there is a
        // seam as well.
        if (ColourDistance(shot, x, y, kRingFill) > 6) {
          ++broken;
          where += " " + std::to_string(x) + "," + std::to_string(y);
        }
      }
      EXPECT_EQ(broken, 0) << "level " << level << ", crossing at " << cx << "," << cy << ": not fill at" << where;
    }
  }
}

// Roofs where the CBD's blocks stand, seen from straight above at 18: the
// roof colour (within the comparison's tolerance of the land colour, so
// only probes can tell them apart) at the footprints' centres; none of it
// once they are painted over in the land colour.
TEST_F(BaseMapRenderTest, CbdRoofsStandOnTheirFootprintsAtLevel18) {
  const mapdata::MapPoint cbd = mapdata::Gcj02ToMapUnits(116.4615, 39.909);
  RenderView view{cbd.x, cbd.y, 18};
  const PixelImage shot = Shot(view);
  ASSERT_GT(shot.width, 0);
  // Footprint centres that lie inside their footprints, in view.
  std::vector<std::pair<int, int>> centres;
  for (const mapdata::Feature* f : data->ofClass("building")) {
    const mapdata::Ring& ring = f->polygons[0][0];
    mapdata::MapPoint c{0, 0};
    for (size_t i = 0; i + 1 < ring.size(); ++i)
      c.x += ring[i].x / double(ring.size() - 1), c.y += ring[i].y / double(ring.size() - 1);
    int x = 0, y = 0;
    if (!mapdata::RingContains(ring, c) || !harness->Project(c.x, c.y, &x, &y)) continue;
    if (x >= 30 && y >= 30 && x < shot.width - 30 && y < shot.height - 30) centres.push_back({x, y});
  }
  ASSERT_GE(centres.size(), 3u);
  auto roofs = [&](const PixelImage& img) {
    size_t n = 0;
    for (auto [x, y] : centres) n += ColourDistance(img, x, y, kBuildingRoof) <= 4;
    return n;
  };
  // Seen in perspective, a tall block's roof may lie beside its footprint.
  EXPECT_GE(roofs(shot) * 4, centres.size() * 3) << roofs(shot) << " of " << centres.size();
  // Painted over in the land colour, as a map without roofs would show.
  PixelImage bare = shot;
  for (auto [x, y] : centres)
    for (int py = y - 2; py <= y + 2; ++py)
      for (int px = x - 2; px <= x + 2; ++px) {
        uint8_t* p = bare.at(px, py);
        p[0] = uint8_t(kLand >> 16), p[1] = uint8_t(kLand >> 8), p[2] = uint8_t(kLand);
      }
  EXPECT_EQ(roofs(bare), 0u);
}

}  // namespace

namespace {

// The same view from client arrays (a GL that answers as version 1.0): the
// same picture as from vertex buffers.
TEST(BaseMapClientArrayRenderTest, ClientArraysDrawTheSamePicture) {
  RenderHarness::Options o;
  o.vertexBuffers = false;
  RenderHarness h(o);
  ASSERT_TRUE(h.ok()) << h.error();
  ASSERT_EQ(h.control()->GetCamera()->IsVBOSupported(), 0);
  const PixelImage shot = h.Render({12958162, 4825907, 14});
  ASSERT_EQ(shot.width, 750) << h.error();
  const auto expected = ReadImageFile(std::string(ZERVA_FIXTURES) + "/render/beijing_l14.png");
  ASSERT_TRUE(expected.has_value());
  const ImageMatch m = ComparePixels(shot, *expected, {kRenderChannelTolerance, kRenderDifferingShare});
  EXPECT_TRUE(m.matches) << m.message;
}

}  // namespace
