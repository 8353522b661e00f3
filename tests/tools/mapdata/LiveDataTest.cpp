// Imagery, heat-map and traffic files of the local map service, read back
// field by field from their layouts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "engine/vi/com/gdi/VImageDecode.h"
#include "engine/vi/vos/VMem.h"
#include "tests/support/TempDir.h"
#include "tools/mapdata/live/Bytes.h"
#include "tools/mapdata/live/Generate.h"
#include "tools/mapdata/live/HeatTiles.h"
#include "tools/mapdata/live/KeyLists.h"
#include "tools/mapdata/live/SatelliteTiles.h"
#include "tools/mapdata/live/TrafficEvents.h"
#include "tools/mapdata/live/TrafficTiles.h"

namespace mapdata {
namespace live {
namespace {

// The signed readers reinterpret the same bits as their unsigned forms, so a stored 0xFFFFFFFF
// read through I32 comes back as -1.
uint32_t U32(const std::string& s, size_t at) { return ReadU32(s, at); }
int32_t I32(const std::string& s, size_t at) { return int32_t(ReadU32(s, at)); }
uint16_t U16(const std::string& s, size_t at) { return ReadU16(s, at); }
int16_t I16(const std::string& s, size_t at) { return int16_t(ReadU16(s, at)); }

class LiveData : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, so every test shares the same loaded dataset and
  // anchor point rather than loading the data per test.
  static void SetUpTestSuite() {
    data_ = new Dataset;
    std::string error;
    ASSERT_TRUE(data_->Load(ZERVA_BEIJING_DATA_DIR, &error)) << error;
    // The dataset must hold a feature with key P0001, because the result of find is dereferenced
    // here. Its point is the anchor from which every test picks its tile.
    tiananmen_ = data_->find("P0001")->point;
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  // Floors the coordinate to an integer and then divides by the tile size with FloorDiv. For
  // example, v = 1000.7 with size 256 floors to 1000 and gives tile 3.
  static int TileOf(double v, int64_t size) { return int(FloorDiv(int64_t(std::floor(v)), size)); }

  static Dataset* data_;
  static MapPoint tiananmen_;
};
Dataset* LiveData::data_ = nullptr;
// Stays at the origin until SetUpTestSuite replaces it with the P0001 point.
MapPoint LiveData::tiananmen_{0, 0};

// ---------------------------------------------------------------------------
// Imagery

TEST_F(LiveData, SatellitePackageFields) {
  // The three chunks hold 2, 0 and 3 bytes. The expected size is an 8-byte header, plus three
  // 8-byte table entries, plus 5 data bytes, which is 37.
  const std::string p = BuildSatellitePackage({"AB", "", "CDE"});
  ASSERT_EQ(p.size(), 8u + 24 + 5);
  // 32 is 8 header bytes plus 3 × 8 table bytes, so chunk data starts straight after the table.
  EXPECT_EQ(U32(p, 0), 32u);  // data offset
  EXPECT_EQ(I32(p, 4), 3);
  // Each entry is an (offset from data start, length) pair. The empty chunk still gets an offset,
  // 2, which is the running total after "AB", and "CDE" shares that offset.
  const int32_t table[3][2] = {{0, 2}, {2, 0}, {2, 3}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(I32(p, 8 + 8 * i), table[i][0]) << i;
    EXPECT_EQ(I32(p, 12 + 8 * i), table[i][1]) << i;
  }
  // "CDE" sits at the data start, 32, plus its entry offset of 2.
  EXPECT_EQ(p.substr(32 + 2, 3), "CDE");
  // With no chunks, the data offset is 8, the header alone, and the count is 0.
  EXPECT_EQ(BuildSatellitePackage({}), std::string("\x08\0\0\0\0\0\0\0", 8));
}

TEST_F(LiveData, SatelliteTilesDecodeAndRepeat) {
  SatelliteRenderer r(*data_);
  const int64_t size = SatelliteTileSize(15);
  // These are the column and row of the level-15 tile holding the anchor, computed with the grid
  // size for that level.
  const int x = TileOf(tiananmen_.x, size), y = TileOf(tiananmen_.y, size);
  // The last argument selects between two renderings of one tile. The test requires the two to
  // differ and requires a repeat call to return identical bytes.
  const std::string low = r.Tile(15, x, y, false), high = r.Tile(15, x, y, true);
  ASSERT_FALSE(low.empty());
  EXPECT_NE(low, high);
  EXPECT_EQ(r.Tile(15, x, y, false), low);
  for (const std::string* jpg : {&low, &high}) {
    int n = int(jpg->size());
    unsigned w = 0, h = 0, bpp = 0;
    // Both encodings must decode to 256 × 256 pixels at 24 bits. The pixel buffer is then released
    // through CVMem::Deallocate.
    unsigned char* px = _zerva_vi::DecodeJpegToPixels(reinterpret_cast<const unsigned char*>(jpg->data()), &n, &w,
                                                      &h, &bpp);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);
    EXPECT_EQ(bpp, 24u);
    _zerva_vi::CVMem::Deallocate(px);
  }
  // No imagery: outside the data, and levels without a grid.
  EXPECT_TRUE(r.Tile(15, 0, 0, true).empty());
  // Level 20 and level 2 give empty strings, and so does tile (0, 0) at level 15, which lies
  // outside the data.
  EXPECT_TRUE(r.Tile(20, x * 32, y * 32, true).empty());
  EXPECT_TRUE(r.Tile(2, 0, 0, true).empty());
}

TEST_F(LiveData, SatelliteTilesContinueAcrossEdges) {
  // Neighbouring tiles draw the same world: the last column of one and the
  // first of the next differ little compared with two unrelated columns.
  SatelliteRenderer r(*data_);
  const int64_t size = SatelliteTileSize(13);
  const int x = TileOf(tiananmen_.x, size), y = TileOf(tiananmen_.y, size);
  // Pixels returns rows of 256 RGB pixels, 3 bytes each, so the channel k of pixel (row j, column
  // c) sits at byte (j*256 + c)*3 + k. For example, row 1, column 255, channel 0 is byte 1533.
  const std::vector<uint8_t> a = r.Pixels(13, x, y), b = r.Pixels(13, x + 1, y);
  double edge = 0, apart = 0;
  for (int j = 0; j < 256; ++j) {
    for (int k = 0; k < 3; ++k) {
      // Compares column 255 of tile a with column 0 of its right-hand neighbour b, row by row.
      edge += std::abs(int(a[(j * 256 + 255) * 3 + k]) - int(b[(j * 256) * 3 + k]));
      // The baseline pairs column 128 of a with column 200 of b shifted 97 rows down, wrapping
      // modulo 256, so the two pixels are unrelated.
      apart += std::abs(int(a[(j * 256 + 128) * 3 + k]) - int(b[(((j + 97) % 256) * 256 + 200) * 3 + k]));
    }
  }
  // The sums cover 256 rows × 3 channels, 768 differences each. The seam total must be smaller
  // than the total for unrelated pixels.
  EXPECT_LT(edge, apart);
}

// ---------------------------------------------------------------------------
// Heat map

TEST_F(LiveData, HeatPackageFields) {
  // The header has four 32-bit fields: the data offset, 7, 300 and the count. With two entries and
  // 4 data bytes, the size is 16 + 16 + 4 = 36.
  const std::string p = BuildHeatPackage(7, 300, {"PNG1", ""});
  ASSERT_EQ(p.size(), 16u + 16 + 4);
  // The data offset is 32, which is 16 header bytes plus two 8-byte entries.
  EXPECT_EQ(U32(p, 0), 32u);
  EXPECT_EQ(U32(p, 4), 7u);
  EXPECT_EQ(U32(p, 8), 300u);
  EXPECT_EQ(I32(p, 12), 2);
  // The entries are (0, 4) for "PNG1" and (4, 0) for the empty chunk, whose offset is where the
  // first chunk ends.
  EXPECT_EQ(I32(p, 16), 0);
  EXPECT_EQ(I32(p, 20), 4);
  EXPECT_EQ(I32(p, 24), 4);
  EXPECT_EQ(I32(p, 28), 0);
  EXPECT_EQ(p.substr(32), "PNG1");
}

TEST_F(LiveData, HeatTilesAreDensity) {
  HeatRenderer r(*data_);
  for (int level : {11, 14, 17}) {
    const int64_t size = HeatTileSize(level);
    const int x = TileOf(tiananmen_.x, size), y = TileOf(tiananmen_.y, size);
    // The same anchor is used on three grids. Each tile must be a 256-wide, 32-bit PNG that
    // repeats byte for byte on a second call. The height is not checked.
    const std::string png = r.Tile(level, x, y, 0);
    ASSERT_FALSE(png.empty()) << level;
    unsigned n = unsigned(png.size()), w = 0, h = 0, bpp = 0;
    unsigned char* px = _zerva_vi::DecodePngToPixels(reinterpret_cast<const unsigned char*>(png.data()), &n, &w, &h,
                                                     &bpp);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(bpp, 32u);
    _zerva_vi::CVMem::Deallocate(px);
    EXPECT_EQ(r.Tile(level, x, y, 0), png);
  }
  // Levels above 17 share the level-17 tiles; far from every POI: no tile.
  const int64_t s17 = HeatTileSize(17);
  const int x = TileOf(tiananmen_.x, s17), y = TileOf(tiananmen_.y, s17);
  // Level 20, given the level-17 column and row, must give exactly the level-17 bytes, while level
  // 21 gives nothing.
  EXPECT_EQ(r.Tile(20, x, y, 0), r.Tile(17, x, y, 0));
  EXPECT_TRUE(r.Tile(14, 0, 0, 0).empty());
  EXPECT_TRUE(r.Tile(21, x, y, 0).empty());
  // Denser where the POIs are: the centre of Beijing against its outskirts.
  const std::vector<float> centre = r.Intensity(11, TileOf(tiananmen_.x, HeatTileSize(11)),
                                                TileOf(tiananmen_.y, HeatTileSize(11)), 0);
  ASSERT_FALSE(centre.empty());
  // Intensity values are floats per pixel, and at least one value in the centre tile must exceed
  // 0.5.
  EXPECT_GT(*std::max_element(centre.begin(), centre.end()), 0.5f);
}

// ---------------------------------------------------------------------------
// Traffic records: a reader written from the record layout.

struct ParsedRecord {
  // The fields follow the record's fixed header in order. Parse gives the byte offset of each.
  uint32_t tag1, tag2, time, dynLen, statLen;
  uint16_t bits, format, versions;
  int32_t left, bottom, right, top;
  int16_t validity;
  int16_t versionKey;
  uint32_t version;
  std::string dyn, stat;
};

// Parse reads a 44-byte fixed header and one 10-byte version entry, of which only the first 6
// bytes are read. The dynamic part follows, then the static part.
ParsedRecord Parse(const std::string& r) {
  ParsedRecord p{};
  EXPECT_GE(r.size(), 44u);
  p.tag1 = U32(r, 0);
  p.bits = U16(r, 4);
  p.tag2 = U32(r, 6);
  p.time = U32(r, 10);
  p.left = I32(r, 14);
  p.bottom = I32(r, 18);
  p.right = I32(r, 22);
  p.top = I32(r, 26);
  p.format = U16(r, 30);
  p.dynLen = U32(r, 32);
  p.statLen = U32(r, 36);
  p.validity = I16(r, 40);
  p.versions = U16(r, 42);
  EXPECT_EQ(p.versions, 1);
  p.versionKey = I16(r, 44);
  p.version = U32(r, 46);
  // The body starts after the version entries. With one version, that is byte 54.
  const size_t body = 44 + 10 * size_t(p.versions);
  // A length of 0xFFFFFFFF marks an absent part and takes no bytes. For example, dynLen 0xFFFFFFFF
  // with statLen 300 requires a 354-byte record, an empty dyn, and stat equal to bytes 54 to 353.
  const size_t dl = p.dynLen == 0xFFFFFFFFu ? 0 : p.dynLen, sl = p.statLen == 0xFFFFFFFFu ? 0 : p.statLen;
  EXPECT_EQ(r.size(), body + dl + sl);
  p.dyn = r.substr(body, dl);
  p.stat = r.substr(body + dl, sl);
  return p;
}

// A style and its points, each point being two 16-bit values. The tests expect these to be
// tile-local, at most row.step.
struct Polyline {
  uint32_t style;
  std::vector<std::pair<uint16_t, uint16_t>> pts;
};

// Static part -> elements of polylines; checks every offset on the way.
std::vector<std::vector<Polyline>> ReadStatic(const std::string& s) {
  std::vector<std::vector<Polyline>> out;
  // The layout is a u16 element count, then one u32 offset per element at byte 2 + 4e. Offsets are
  // measured from the start of s.
  const uint16_t n = U16(s, 0);
  for (uint16_t e = 0; e < n; ++e) {
    const uint32_t body = U32(s, 2 + 4 * e);
    EXPECT_LT(body, s.size());
    const uint32_t groups = U32(s, body);
    std::vector<Polyline> lines;
    for (uint32_t g = 0; g < groups; ++g) {
      // Group offsets are relative to the element's body. Each group holds a u32 style, an i16
      // count k, then k i16 byte lengths, then the point runs back to back.
      size_t at = body + U32(s, body + 4 + 4 * g);
      const uint32_t style = U32(s, at);
      const int16_t k = I16(s, at + 4);
      std::vector<int16_t> lengths;
      for (int i = 0; i < k; ++i) lengths.push_back(I16(s, at + 6 + 2 * i));
      at += 6 + 2 * size_t(k);
      for (int16_t len : lengths) {
        // Each point takes 4 bytes. For example, k = 2 with lengths 8 and 12 gives a 2-point and a
        // 3-point polyline after a 10-byte group header.
        EXPECT_EQ(len % 4, 0);
        Polyline pl{style, {}};
        for (int q = 0; q < len / 4; ++q) pl.pts.emplace_back(U16(s, at + 4 * q), U16(s, at + 4 * q + 2));
        // The next polyline starts directly after this one's bytes, since there is no padding.
        at += size_t(len);
        lines.push_back(pl);
      }
    }
    out.push_back(lines);
  }
  return out;
}

// Dynamic part -> states per element.
std::vector<std::vector<int>> ReadDynamic(const std::string& d, int bits) {
  std::vector<std::vector<int>> out;
  // The layout is a u16 element count, then one absolute u32 offset per element. Each element
  // holds a u16 state count followed by packed states.
  const uint16_t n = U16(d, 0);
  for (uint16_t e = 0; e < n; ++e) {
    const uint32_t at = U32(d, 2 + 4 * e);
    const uint16_t total = U16(d, at);
    std::vector<int> states;
    // bits must lie between 1 and 8, because a value of 0 would divide by zero here.
    const int per = 8 / bits;
    for (int i = 0; i < total; ++i) {
      const uint8_t byte = uint8_t(d[at + 2 + i / per]);
      // States are packed from the most significant bits down. With bits = 2, state 5 is in byte 1
      // and uses shift 8 − 2 × (1 + 1) = 4, masked with 3.
      states.push_back((byte >> (8 - bits * (i % per + 1))) & ((1 << bits) - 1));
    }
    // Packed states take ceil(total / per) bytes. For example, 5 states at 4 per byte need 2
    // bytes.
    EXPECT_LE(at + 2 + (size_t(total) + per - 1) / per, d.size());
    out.push_back(states);
  }
  return out;
}

// Every traffic test feeds the model this fixed clock, so states and periods repeat from run to
// run.
constexpr int64_t kMonday8am = 1767571200;  // 2026-01-05 08:00 Beijing time

TEST_F(LiveData, TrafficRecordFields) {
  TrafficModel m(*data_);
  // row.step is the tile size in map units for the row whose base level is 17. It gives both the
  // tile index and the record's bounds.
  const TrafficRow& row = *TrafficRowOfBase(17);
  TrafficKey k;
  k.level = 17;
  k.x = TileOf(tiananmen_.x, row.step);
  k.y = TileOf(tiananmen_.y, row.step);
  const ParsedRecord p = Parse(m.Record(k, kMonday8am));
  EXPECT_EQ(p.tag1, TrafficModel::kStaticTag);
  EXPECT_EQ(p.bits, 2);
  EXPECT_EQ(p.tag2, TrafficModel::Period(kMonday8am));
  // The record time may lag the request by at most 119 seconds and must not be later than it.
  EXPECT_LE(p.time, uint32_t(kMonday8am));
  EXPECT_GT(p.time + 120, uint32_t(kMonday8am));
  // The bounds are the tile's lower corner and that corner plus step, so each record covers
  // exactly one tile.
  EXPECT_EQ(p.left, k.x * row.step);
  EXPECT_EQ(p.bottom, k.y * row.step);
  EXPECT_EQ(p.right, p.left + row.step);
  EXPECT_EQ(p.top, p.bottom + row.step);
  EXPECT_EQ(p.format, 2);
  EXPECT_EQ(p.validity, 120);
  EXPECT_EQ(p.versionKey, 1);
  EXPECT_EQ(p.version, 1u);
  ASSERT_GT(p.dynLen, 0u);
  ASSERT_GT(p.statLen, 0u);

  // Every polyline inside the tile, drawn on the traffic styles, one state
  // each, and the states are those of the clock model in the same order.
  const auto elements = ReadStatic(p.stat);
  const auto states = ReadDynamic(p.dyn, p.bits);
  const auto geometry = m.Geometry(row, k.x, k.y);
  ASSERT_EQ(elements.size(), states.size());
  ASSERT_EQ(elements.size(), geometry.size());
  for (size_t e = 0; e < elements.size(); ++e) {
    ASSERT_EQ(elements[e].size(), states[e].size());
    for (size_t i = 0; i < elements[e].size(); ++i) {
      EXPECT_EQ(elements[e][i].style, TrafficModel::kStyleBase);
      EXPECT_GE(elements[e][i].pts.size(), 2u);
      for (const auto& pt : elements[e][i].pts) {
        EXPECT_LE(pt.first, row.step);
        EXPECT_LE(pt.second, row.step);
      }
      const auto& piece = geometry[e].pieces[i];
      EXPECT_EQ(states[e][i], m.State(piece.road, piece.line, piece.chunk, kMonday8am)) << e << " " << i;
    }
  }
}

TEST_F(LiveData, TrafficRecordParts) {
  TrafficModel m(*data_);
  const TrafficRow& row = *TrafficRowOfBase(14);
  TrafficKey k;
  k.level = 14;
  k.x = TileOf(tiananmen_.x, row.step);
  k.y = TileOf(tiananmen_.y, row.step);
  const uint32_t period = TrafficModel::Period(kMonday8am);
  // According to the table, a tag1 of 1 withholds the static part and a tag2 equal to the current
  // period withholds the dynamic part. Other values such as 2 or period − 1 send both parts.
  struct Case {
    uint32_t tag1, tag2;
    bool staticSent, dynamicSent;
  } cases[] = {{0, 0, true, true}, {1, 0, false, true}, {0, period, true, false}, {1, period, false, false},
               {2, period - 1, true, true}};
  for (const Case& c : cases) {
    k.tag1 = c.tag1;
    k.tag2 = c.tag2;
    const ParsedRecord p = Parse(m.Record(k, kMonday8am));
    EXPECT_EQ(p.statLen > 0, c.staticSent) << c.tag1 << " " << c.tag2;
    EXPECT_EQ(p.dynLen > 0, c.dynamicSent) << c.tag1 << " " << c.tag2;
    // A withheld part on a tile with roads has length 0, never the absent marker. The absent
    // marker appears only for the keys below.
    EXPECT_NE(p.statLen, 0xFFFFFFFFu);
  }
  // No roads, or not a base level: neither part.
  for (TrafficKey none : {TrafficKey{0, 0, 14, 0, 0}, TrafficKey{k.x, k.y, 18, 0, 0}}) {
    const ParsedRecord p = Parse(m.Record(none, kMonday8am));
    EXPECT_EQ(p.statLen, 0xFFFFFFFFu);
    EXPECT_EQ(p.dynLen, 0xFFFFFFFFu);
  }
}

TEST_F(LiveData, TrafficRingsAreWhole) {
  // The pieces of every tile of a level put together are as long as the
  // road: nothing is lost or drawn twice at tile edges.
  TrafficModel m(*data_);
  for (int base : {17, 10, 8}) {
    const TrafficRow& row = *TrafficRowOfBase(base);
    // This factor converts piece coordinates to map units. For example, a coordLevel of 15 gives
    // 2^3 = 8.
    const double unit = double(int64_t(1) << (18 - row.coordLevel));
    double source = 0;
    // This is the length of every road_ring line in map units, summed once for each base level
    // tested.
    for (const Feature* f : data_->ofClass("road_ring")) {
      for (const Ring& l : f->lines) {
        for (size_t i = 1; i < l.size(); ++i) source += std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
      }
    }
    double pieces = 0;
    const MapRect& b = data_->bound();
    for (int x = TileOf(b.left, row.step); x <= TileOf(b.right, row.step); ++x) {
      for (int y = TileOf(b.bottom, row.step); y <= TileOf(b.top, row.step); ++y) {
        for (const auto& e : m.Geometry(row, x, y)) {
          if (e.cls != "road_ring") continue;
          for (const auto& p : e.pieces) {
            // xy holds flat x, y pairs. Starting at i = 2, each step measures from the point at
            // (i−2, i−1) to the one at (i, i+1).
            for (size_t i = 2; i + 1 < p.xy.size(); i += 2) {
              pieces += unit * std::hypot(double(p.xy[i]) - p.xy[i - 2], double(p.xy[i + 1]) - p.xy[i - 1]);
            }
          }
        }
      }
    }
    // The allowed difference is 0.3% of the source length. For example, a 100000-unit total may
    // differ by 300.
    EXPECT_NEAR(pieces, source, source * 0.003) << base;
  }
}

TEST_F(LiveData, TrafficClockModel) {
  TrafficModel m(*data_);
  TrafficModel other(*data_, 99);
  // start is Period(t) × kValidity, the beginning of the window that holds kMonday8am.
  const int64_t start = TrafficModel::Period(kMonday8am) * int64_t(TrafficModel::kValidity);
  int rushJam = 0, nightJam = 0, changed = 0, seedDiffers = 0;
  for (size_t road = 0; road < 30; ++road) {
    for (size_t chunk = 0; chunk < 20; ++chunk) {
      const TrafficState s = m.State(road, 0, chunk, start);
      // The test treats the window as 120 seconds, matching the record's validity field. start +
      // 119 is still in the same window and start + 120 is in the next.
      EXPECT_EQ(m.State(road, 0, chunk, start + 119), s);  // held for the validity period
      // Across the 600 road/chunk samples, at least one state must change at the next window, and
      // the model built with 99 must differ somewhere.
      if (m.State(road, 0, chunk, start + 120) != s) ++changed;
      if (other.State(road, 0, chunk, start) != s) ++seedDiffers;
      rushJam += s == kCongested;
      // The offset is 6 × 3600 = 21600 seconds before start.
      nightJam += m.State(road, 0, chunk, start - 6 * 3600) == kCongested;  // 02:00
    }
  }
  EXPECT_GT(changed, 0);
  EXPECT_GT(seedDiffers, 0);
  // The rush-hour count must exceed three times the night count. For example, 10 night jams
  // require more than 30 at 8:00.
  EXPECT_GT(rushJam, 3 * nightJam);
  // History requests: a weekday and hour of a fixed week, Beijing time.
  EXPECT_EQ(TrafficModel::HistoryTime(1, 8), kMonday8am);
  // Weekday 8 gives the same time as weekday 1.
  EXPECT_EQ(TrafficModel::HistoryTime(8, 8), kMonday8am);
}

TEST_F(LiveData, TrafficPackageFields) {
  TrafficModel m(*data_);
  const TrafficRow& row = *TrafficRowOfBase(16);
  std::vector<TrafficKey> keys;
  for (int i = 0; i < 3; ++i) {
    TrafficKey k;
    k.level = 16;
    k.x = TileOf(tiananmen_.x, row.step) + i;
    k.y = TileOf(tiananmen_.y, row.step);
    keys.push_back(k);
  }
  // The fourth key lies at tile (0, 0), where no roads run, so its record carries absent parts.
  keys.push_back(TrafficKey{0, 0, 16, 0, 0});
  const std::string p = m.Package(keys, kMonday8am);
  // The header is 32 bytes: the text followed by zero padding.
  EXPECT_EQ(p.substr(0, 32), std::string("ZERVA") + std::string(27, '\0'));
  EXPECT_EQ(U16(p, 32), 12);
  EXPECT_EQ(I16(p, 34), 0);
  // The record count is at byte 36, followed by one i32 offset per record from byte 38.
  ASSERT_EQ(I16(p, 36), 4);
  // Record i runs from its offset to the next record's offset, or to the end of the package for
  // the last one.
  for (int i = 0; i < 4; ++i) {
    const size_t at = size_t(I32(p, 38 + 4 * i));
    const size_t end = i < 3 ? size_t(I32(p, 38 + 4 * (i + 1))) : p.size();
    // The first record starts right after the four offsets, at 38 + 16 = 54.
    EXPECT_EQ(at, i == 0 ? 38u + 16 : at);
    const std::string record = p.substr(at, end - at);
    EXPECT_EQ(record, m.Record(keys[i], kMonday8am)) << i;
    // Byte 14 of a record is its left bound, which ties each slice to its own key.
    EXPECT_EQ(I32(record, 14), keys[i].x * row.step);
  }
}

// ---------------------------------------------------------------------------
// Offline traffic files

// The block of (level, x, y) found as a reader of the layout finds it.
std::string FindBlock(const std::string& f, int level, int x, int y) {
  // Byte 68 holds the number of levels, 70 the first level, and 72 the total block count across
  // all levels.
  const uint16_t count = U16(f, 68);
  const int16_t minLevel = I16(f, 70);
  const int16_t blocks = I16(f, 72);
  const int i = level - minLevel;
  if (i < 0 || i >= count) return "";
  // Level entries are 12 bytes each from byte 152: u16 x0, y0, width and height, then a u32
  // position in the offset table.
  const size_t e = 152 + 12 * size_t(i);
  const int dx = x - U16(f, e), dy = y - U16(f, e + 2);
  if (dx < 0 || dy < 0 || dx >= U16(f, e + 4) || dy >= U16(f, e + 6)) return "";
  // Blocks within a level are ordered column by column. For example, if the first level is 3 × 2
  // cells, its cell (1, 1) is block 1 × 2 + 1 = 3, and the next level starts at table position
  // +24, which is block 6.
  const size_t block = (U32(f, e + 8) - U32(f, 152 + 8)) / 4 + size_t(dx) * U16(f, e + 6) + size_t(dy);
  if (block >= size_t(blocks)) return "";
  // The offset table follows the last level entry, with one i32 per block.
  const size_t table = 152 + 12 * size_t(count);
  const int32_t off = I32(f, table + 4 * block);
  // An offset of zero or less means the cell has no block.
  if (off <= 0) return "";
  // A block ends at the next positive offset. With none after it, the block runs to the end of the
  // body, which is the file size minus 152.
  size_t end = f.size() - 152;
  for (size_t b = block + 1; b < size_t(blocks); ++b) {
    if (I32(f, table + 4 * b) > 0) {
      end = size_t(I32(f, table + 4 * b));
      break;
    }
  }
  // Offsets are counted from byte 152.
  return f.substr(152 + size_t(off), end - size_t(off));
}

TEST_F(LiveData, OfflineTrafficFileFields) {
  TrafficModel m(*data_);
  // Each case gives a city code, its expected name bytes, the first level, and the number of
  // levels.
  struct Case {
    int city;
    std::string name;
    int minLevel, levels;
  } cases[] = {{131, "\xB1\xB1\xBE\xA9\xCA\xD0", 10, 8}, {0, "\xC8\xAB\xB9\xFA", 6, 4}};
  for (const Case& c : cases) {
    const std::string f = m.OfflineFile(c.city);
    ASSERT_GT(f.size(), 152u) << c.city;
    // The name starts at byte 32 and ends with a NUL.
    EXPECT_EQ(f.substr(32, c.name.size() + 1), c.name + '\0');
    EXPECT_EQ(I16(f, 64), 1);
    EXPECT_EQ(I16(f, 66), 1);
    EXPECT_EQ(U16(f, 68), c.levels);
    EXPECT_EQ(I16(f, 70), c.minLevel);
    // Block count = every cell of the index; table positions step by the cells.
    int cells = 0;
    for (int i = 0; i < c.levels; ++i) {
      const size_t e = 152 + 12 * size_t(i);
      // Each level's table position equals the first level's position plus 4 bytes for every cell
      // of the earlier levels, which is the same sum FindBlock relies on.
      EXPECT_EQ(U32(f, e + 8), U32(f, 152 + 8) + 4u * uint32_t(cells)) << i;
      cells += U16(f, e + 4) * U16(f, e + 6);
    }
    EXPECT_EQ(I16(f, 72), cells);
    // The bound holds the data set's bound on the coarsest grid.
    const MapRect& b = data_->bound();
    // Bytes 74, 78, 82 and 86 hold left, bottom, right and top.
    EXPECT_LE(I32(f, 74), b.left);
    EXPECT_LE(I32(f, 78), b.bottom);
    EXPECT_GE(I32(f, 82), b.right);
    EXPECT_GE(I32(f, 86), b.top);
    const int64_t coarse = TrafficRowOfBase(c.minLevel)->step;
    // Left and top must be multiples of the coarsest row's step.
    EXPECT_EQ(I32(f, 74) % coarse, 0);
    EXPECT_EQ(I32(f, 86) % coarse, 0);
    // Check text over the body (these files are shorter than the sampling size).
    ASSERT_LT(f.size(), 614553u);
    EXPECT_EQ(f.substr(120, 32), Md5Hex(f.substr(152)));
    // Blocks: static records without states; missing where no road runs.
    const TrafficRow& row = *TrafficRowOfBase(c.minLevel + c.levels - 1);
    TrafficKey k{TileOf(tiananmen_.x, row.step), TileOf(tiananmen_.y, row.step), row.minLevel, 0, 0};
    const std::string block = FindBlock(f, k.level, k.x, k.y);
    // Each offline block must equal Record with time 0 and the third argument set to true.
    EXPECT_EQ(block, m.Record(k, 0, true));
    const ParsedRecord p = Parse(block);
    // Offline blocks carry no dynamic part, and their time is kOfflineTime instead of the clock.
    EXPECT_EQ(p.dynLen, 0xFFFFFFFFu);
    EXPECT_GT(p.statLen, 0u);
    EXPECT_EQ(p.time, TrafficModel::kOfflineTime);
  }
  // The last block reaches the end of the file; outside the index: nothing.
  const std::string f = m.OfflineFile(131);
  // Entry index 7 is the eighth and last level of the city-131 file, which is level 10 + 7 = 17.
  const size_t lastEntry = 152 + 12 * 7;
  // These are the cell coordinates of the last column and last row of that level.
  const int lx = U16(f, lastEntry) + U16(f, lastEntry + 4) - 1, ly = U16(f, lastEntry + 2) + U16(f, lastEntry + 6) - 1;
  bool sawLast = false;
  // Scanning from the last cell backwards makes the first block found the last one in the table.
  // That block must reach the end of the file.
  for (int x = lx; x >= U16(f, lastEntry) && !sawLast; --x) {
    for (int y = ly; y >= U16(f, lastEntry + 2) && !sawLast; --y) {
      const std::string b = FindBlock(f, 17, x, y);
      if (b.empty()) continue;
      sawLast = true;
      EXPECT_EQ(f.substr(f.size() - b.size()), b);
      Parse(b);
    }
  }
  EXPECT_TRUE(sawLast);
  // Level 18 is past the last entry, so FindBlock returns an empty string.
  EXPECT_EQ(FindBlock(f, 18, lx, ly), "");
  EXPECT_TRUE(m.OfflineFile(2).empty());
}

TEST(OfflineTrafficCheck, SamplesLongFiles) {
  // Long bodies are checked over three 204800-byte samples.
  std::string file(700000, '\0');
  // Mix64 of the index fills the file with bytes that vary but are the same on every run.
  for (size_t i = 0; i < file.size(); ++i) file[i] = char(Mix64(i) & 0xff);
  const size_t n = file.size();
  // The three samples are taken at the body start, at a third of the way into the body, and at the
  // final 204800 bytes. For n = 700000, they start at 152, 233434 and 495200.
  const std::string joined = file.substr(152, 204800) + file.substr(152 + (n - 152) / 3, 204800) +
                             file.substr(n - 204800, 204800);
  EXPECT_EQ(OfflineCheckText(file), Md5Hex(joined));
  // A 614552-byte file has a body of 614400 bytes, exactly three samples, so it is hashed whole.
  const std::string shortFile = file.substr(0, 614552);
  EXPECT_EQ(OfflineCheckText(shortFile), Md5Hex(shortFile.substr(152)));
  const std::string atLimit = file.substr(0, 614553);
  // One more byte makes the body 614401 bytes, longer than three samples, so it is sampled and its
  // sum differs from the whole-body hash.
  EXPECT_NE(OfflineCheckText(atLimit), Md5Hex(atLimit.substr(152)));
}

// ---------------------------------------------------------------------------
// Events

TEST_F(LiveData, TrafficEventAnswer) {
  // The fourth argument is the client's held time. Empty means none is held.
  const std::string text = BuildTrafficEvents(*data_, 131, kMonday8am, "", 1);
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["result"], "0");
  ASSERT_TRUE(j["time"].is_number());
  // The answer's time is a multiple of kEventSlotSeconds.
  EXPECT_EQ(j["time"].get<int64_t>() % kEventSlotSeconds, 0);
  EXPECT_EQ(j["city_code"], "131");
  EXPECT_EQ(j["Interval"], "5");
  ASSERT_TRUE(j["content"].is_array());
  ASSERT_FALSE(j["content"].empty());
  const MapRect& b = data_->bound();
  for (const auto& e : j["content"]) {
    for (const char* k : {"title", "des", "geo", "type"}) EXPECT_TRUE(e[k].is_string()) << k;
    for (const char* k : {"style", "starttime", "endtime"}) EXPECT_TRUE(e[k].is_number()) << k;
    // The type and its icon in the traffic style agree.
    const int type = std::stoi(e["type"].get<std::string>());
    EXPECT_GE(type, 1);
    EXPECT_LE(type, kEventTypes);
    // The icon style is kEventStyleBase plus the event type, with types from 1 to kEventTypes.
    EXPECT_EQ(e["style"], kEventStyleBase + type);
    const std::string geo = e["geo"];
    ASSERT_EQ(geo.substr(0, 2), "1|");
    // The geo string has the form "1|x,y". stod on the text after "1|" stops at the comma, and y
    // is read after it.
    const double x = std::stod(geo.substr(2)), y = std::stod(geo.substr(geo.find(',') + 1));
    EXPECT_TRUE(b.Contains({x, y})) << geo;
    EXPECT_LE(e["starttime"].get<int64_t>(), kMonday8am);
    EXPECT_GT(e["endtime"].get<int64_t>(), kMonday8am);
  }
  // A request 60 seconds later must give the same text, so both times fall in one slot.
  EXPECT_EQ(BuildTrafficEvents(*data_, 131, kMonday8am + 60, "", 1), text);
  const std::string held = std::to_string(j["time"].get<int64_t>());
  // Sending back the held time of the current slot returns only {"result":"1"} with no content.
  EXPECT_EQ(nlohmann::json::parse(BuildTrafficEvents(*data_, 131, kMonday8am, held, 1)),
            nlohmann::json({{"result", "1"}}));
  // In the next slot, the same held time gets a fresh answer with a new time.
  EXPECT_NE(nlohmann::json::parse(BuildTrafficEvents(*data_, 131, kMonday8am + kEventSlotSeconds, held, 1))["time"],
            j["time"]);
  // City 289 gets an empty content array.
  EXPECT_TRUE(nlohmann::json::parse(BuildTrafficEvents(*data_, 289, kMonday8am, "", 1))["content"].empty());
}

// ---------------------------------------------------------------------------
// Request lists

TEST(LiveKeyLists, GridKeys) {
  // Keys have the form "x_y", separated by commas, and each value must fit in a signed 32-bit int.
  std::vector<std::pair<int, int>> keys;
  EXPECT_TRUE(ParseGridKeys("790_294,-3_12", &keys));
  EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{790, 294}, {-3, 12}}));
  std::string many;
  // This builds 501 keys, one more than ParseGridKeys accepts.
  for (int i = 0; i < 501; ++i) many += (i ? "," : "") + std::to_string(i) + "_0";
  for (const std::string& bad : std::vector<std::string>{"", "1_2,", "1_2_3", "1", "_1", "1_", "a_1", "1_2147483648", "1_-2147483649",
                                "1 _2", "--1_2", many}) {
    EXPECT_FALSE(ParseGridKeys(bad, &keys)) << bad;
    // Every failing parse also leaves the output vector empty.
    EXPECT_TRUE(keys.empty());
  }
  // The lowest int32 value is accepted, while 2147483648 and −2147483649 are rejected.
  EXPECT_TRUE(ParseGridKeys("1_-2147483648", &keys));
}

TEST(LiveKeyLists, TrafficKeys) {
  std::vector<TrafficKey> keys;
  // Keys have the form "x_y_level,tag1,tag2", separated by '|'. tags must fit in 32 unsigned bits,
  // so 4294967295 passes while −1 and 4294967296 fail.
  ASSERT_TRUE(ParseTrafficKeys("1581_589_17,1,4294967295|-2_3_10,0,0", &keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].x, 1581);
  EXPECT_EQ(keys[0].y, 589);
  EXPECT_EQ(keys[0].level, 17);
  EXPECT_EQ(keys[0].tag1, 1u);
  EXPECT_EQ(keys[0].tag2, 4294967295u);
  EXPECT_EQ(keys[1].x, -2);
  for (const std::string& bad : std::vector<std::string>{"", "1_2_3", "1_2_3,0", "1_2_3,0,0|", "1_2,0,0", "1_2_3,-1,0", "1_2_3,0,4294967296",
                                "1_2_3,0,0,0", "x_2_3,0,0"}) {
    EXPECT_FALSE(ParseTrafficKeys(bad, &keys)) << bad;
    EXPECT_TRUE(keys.empty());
  }
}

// ---------------------------------------------------------------------------
// The generated folder

std::map<std::string, std::string> ReadTree(const std::string& dir) {
  // Maps each regular file's path, relative to dir, to its full bytes. Directories are skipped.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[std::filesystem::relative(e.path(), dir).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

TEST_F(LiveData, GenerationIsRepeatable) {
  // Two separate folders are generated from the same data with the same argument, 9, and must
  // match file for file.
  TempDir a, b;
  GenerateStats sa, sb;
  std::string error;
  ASSERT_TRUE(GenerateLiveData(*data_, a.path(), 9, &sa, &error)) << error;
  ASSERT_TRUE(GenerateLiveData(*data_, b.path(), 9, &sb, &error)) << error;
  const auto ta = ReadTree(a.path()), tb = ReadTree(b.path());
  // The file count in the generated stats must equal the files on disk.
  EXPECT_EQ(ta.size(), sa.files);
  EXPECT_TRUE(ta == tb);
  TrafficModel m(*data_);
  // The written traffic files must equal OfflineFile for the same city.
  EXPECT_EQ(ta.at("traffic/131.dat"), m.OfflineFile(131));
  EXPECT_EQ(ta.at("traffic/0.dat"), m.OfflineFile(0));
  const int64_t s9 = SatelliteTileSize(9);
  const std::string name = "satellite/9/" + std::to_string(TileOf(tiananmen_.x, s9)) + "_" +
                           std::to_string(TileOf(tiananmen_.y, s9)) + ".jpg";
  ASSERT_EQ(ta.count(name), 1u);
  EXPECT_EQ(ta.at(name), SatelliteRenderer(*data_).Tile(9, TileOf(tiananmen_.x, s9), TileOf(tiananmen_.y, s9), true));
  // Generation into an unwritable directory must fail with an error containing "cannot write".
  EXPECT_FALSE(GenerateLiveData(*data_, "/proc/no-such-dir", 3, &sa, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace live
}  // namespace mapdata
