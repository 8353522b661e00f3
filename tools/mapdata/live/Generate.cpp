/*
 * Writes the live-data files for a data set under one folder: two offline traffic files, then
 * satellite JPEG and heat-map PNG tiles covering the data set's bound at each level. Every file
 * goes through Write, which counts files and bytes in stats; the first failed write stops the run.
 */
#include "tools/mapdata/live/Generate.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "tools/mapdata/live/Grid.h"
#include "tools/mapdata/live/HeatTiles.h"
#include "tools/mapdata/live/SatelliteTiles.h"
#include "tools/mapdata/live/TrafficTiles.h"

namespace mapdata {
namespace live {

namespace {

// stats and error are used without a null check; a failure to create folders is ignored and shows
// up as the write failing.
bool Write(const std::filesystem::path& p, const std::string& bytes, GenerateStats* stats, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  f.close();
  // Checked after close so a failed open, write or flush all end here.
  if (!f) {
    *error = "cannot write " + p.string();
    return false;
  }
  ++stats->files;
  stats->bytes += bytes.size();
  return true;
}

}  // namespace

bool GenerateLiveData(const Dataset& data, const std::string& outDir, int maxLevel, GenerateStats* stats,
                      std::string* error) {
  const std::filesystem::path root(outDir);
  TrafficModel traffic(data);
  if (!Write(root / "traffic" / "131.dat", traffic.OfflineFile(131), stats, error)) return false;
  if (!Write(root / "traffic" / "0.dat", traffic.OfflineFile(0), stats, error)) return false;

  SatelliteRenderer satellite(data);
  HeatRenderer heat(data);
  const MapRect& b = data.bound();
  // A maxLevel under 3 writes only the traffic files; levels above 19 are cut off.
  for (int level = 3; level <= std::min(maxLevel, 19); ++level) {
    const int64_t sat = SatelliteTileSize(level);
    // FloorDiv gives inclusive tile indices: with 1000-unit tiles and a bottom edge of -1500 the
    // first row is -2, covering the partial tile.
    for (int64_t y = FloorDiv(int64_t(std::floor(b.bottom)), sat); y <= FloorDiv(int64_t(std::floor(b.top)), sat); ++y) {
      for (int64_t x = FloorDiv(int64_t(std::floor(b.left)), sat); x <= FloorDiv(int64_t(std::floor(b.right)), sat);
           ++x) {
        const std::string jpg = satellite.Tile(level, int(x), int(y), true);
        const std::string name = std::to_string(x) + "_" + std::to_string(y);
        // Empty tiles are skipped, not written.
        if (!jpg.empty() &&
            !Write(root / "satellite" / std::to_string(level) / (name + ".jpg"), jpg, stats, error)) {
          return false;
        }
      }
    }
    const int64_t hs = HeatTileSize(level);
    for (int64_t y = FloorDiv(int64_t(std::floor(b.bottom)), hs); y <= FloorDiv(int64_t(std::floor(b.top)), hs); ++y) {
      for (int64_t x = FloorDiv(int64_t(std::floor(b.left)), hs); x <= FloorDiv(int64_t(std::floor(b.right)), hs);
           ++x) {
        const std::string png = heat.Tile(level, int(x), int(y), 0);
        const std::string name = std::to_string(x) + "_" + std::to_string(y);
        if (!png.empty() && !Write(root / "heatmap" / std::to_string(level) / (name + ".png"), png, stats, error)) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace live
}  // namespace mapdata
