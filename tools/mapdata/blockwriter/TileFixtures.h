#pragma once
// The numbered corpus of tile blocks: valid blocks and blocks broken in one
// way each, with the result a reader must give. make_tile_fixtures writes
// them to tests/fixtures/tiles/ with their manifest; tests rebuild them and
// compare with the files.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mapdata/blockwriter/TileBlockWriter.h"

namespace zerva_mapdata {

struct TileFixture {
  std::string name;          // NNN-short-name.bin
  std::vector<uint8_t> bytes;
  std::string expect;        // "valid" or "error <reason>"
};

std::vector<TileFixture> BuildTileFixtures();
// One manifest line per fixture: "<name> <expect>".
std::string TileFixtureManifest(const std::vector<TileFixture>& fixtures);

// What the every-kind block holds, for tests that read it back.
struct EveryKindContent {
  static constexpr uint32_t kPointStyle = 1001, kArcStyle = 2001, kArcLabelStyle = 2101, kRegionStyle = 3001,
                            kExtrudedStyle = 3101, kImageStyle = 4001, kArc3DStyle = 5001, kArc3DLabelStyle = 5101;
  static constexpr uint16_t kHeight = 60;
  static std::vector<TilePoint> Arc1() { return {{0, 100}, {200, 110}, {400, 100}}; }
  static std::vector<TilePoint> Arc2() { return {{400, 100}, {700, 120}, {1024, 100}}; }
  static std::vector<TilePoint> Region() { return {{100, 100}, {300, 100}, {300, 300}, {100, 300}}; }
  static std::vector<TilePoint> Extruded() { return {{600, 600}, {700, 600}, {700, 700}, {600, 700}, {600, 600}}; }
  static std::vector<TilePoint3> Arc3D() { return {{10, 10, 5}, {20, 20, 6}, {30, 10, 7}}; }
  static std::vector<uint8_t> ImagePixels() {  // 2 x 2 RGBA
    return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  }
};
std::vector<uint8_t> BuildEveryKindBlock();

}  // namespace zerva_mapdata
