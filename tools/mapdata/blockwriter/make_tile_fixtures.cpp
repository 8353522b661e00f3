// Writes the tile block corpus: make_tile_fixtures OUT_DIR [SEED_DIR]
// OUT_DIR gets the numbered blocks and MANIFEST; SEED_DIR (the fuzz seeds)
// gets the blocks alone.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/mapdata/blockwriter/TileFixtures.h"

static bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(size));
  return bool(out);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [SEED_DIR]\n", argv[0]);
    return 2;
  }
  const auto fixtures = zerva_mapdata::BuildTileFixtures();
  for (const auto& f : fixtures) {
    for (int i = 1; i < argc && i < 3; ++i)
      if (!WriteFile(std::string(argv[i]) + "/" + f.name, f.bytes.data(), f.bytes.size())) {
        std::fprintf(stderr, "cannot write %s/%s\n", argv[i], f.name.c_str());
        return 1;
      }
  }
  const std::string manifest = zerva_mapdata::TileFixtureManifest(fixtures);
  if (!WriteFile(std::string(argv[1]) + "/MANIFEST", manifest.data(), manifest.size())) return 1;
  std::printf("wrote %zu blocks\n", fixtures.size());
  return 0;
}
