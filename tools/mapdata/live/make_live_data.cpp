// Writes the imagery, heat-map and traffic files of the local map service
// into a data folder:
//   traffic/131.dat, traffic/0.dat   offline traffic files
//   satellite/L/X_Y.jpg              imagery of levels 3..MAXLEVEL (default 12)
//   heatmap/L/X_Y.png                heat tiles of the same levels
// Usage: make_live_data OUT_DIR [DATA_DIR] [MAXLEVEL]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/mapdata/live/Generate.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [DATA_DIR] [MAXLEVEL]\n", argv[0]);
    return 2;
  }
  const std::string dataDir = argc > 2 ? argv[2] : ZERVA_BEIJING_DATA_DIR;
  const int maxLevel = argc > 3 ? std::atoi(argv[3]) : 12;
  mapdata::Dataset data;
  std::string error;
  if (!data.Load(dataDir, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  mapdata::live::GenerateStats stats;
  if (!mapdata::live::GenerateLiveData(data, argv[1], maxLevel, &stats, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%zu files, %zu bytes\n", stats.files, stats.bytes);
  return 0;
}
