// Writes the local map service's data folder from the Beijing data set:
//   make_map_data OUT_DIR [DATA_SET_DIR] [--seed SEED.json] [--copy FILE]...
// --seed adds the city directory and hot cities made from the configuration
// seed source; --copy puts further files (styles, resource pack) into the
// folder as they are.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/mapdata/tiles/MapDataFiles.h"

int main(int argc, char** argv) {
  std::string out, dataDir = ZERVA_BEIJING_DATA_DIR;
  std::vector<std::string> copies;
  std::string seedPath;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--copy") && i + 1 < argc) copies.push_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seedPath = argv[++i];
    else if (positional == 0) out = argv[i], ++positional;
    else if (positional == 1) dataDir = argv[i], ++positional;
    else out.clear();
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: %s OUT_DIR [DATA_SET_DIR] [--seed SEED.json] [--copy FILE]...\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  mapdata::Dataset data;
  std::string error;
  std::string seed;
  if (!seedPath.empty()) {
    std::ifstream in(seedPath, std::ios::binary);
    seed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) seed.clear();
    if (seed.empty()) {
      std::fprintf(stderr, "make_map_data: cannot read %s\n", seedPath.c_str());
      return 1;
    }
  }
  if (!data.Load(dataDir, &error) || !zerva_mapdata::WriteMapData(data, out, &error, seed)) {
    std::fprintf(stderr, "make_map_data: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& c : copies) {
    std::error_code ec;
    std::filesystem::copy_file(c, out + "/" + std::filesystem::path(c).filename().string(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "make_map_data: cannot copy %s\n", c.c_str());
      return 1;
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("map data written to %s in %lld ms\n", out.c_str(), static_cast<long long>(ms.count()));
  return 0;
}
