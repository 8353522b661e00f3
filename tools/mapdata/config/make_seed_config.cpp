// Writes the map package's first copies of the data engine's configuration
// files from the readable seed source:
//   make_seed_config SEED.json OUTDIR
// OUTDIR receives DVDirectory, DVHotcity, DVVersion and DVHotMap, each as
// ".cfg" and "_Retina.cfg".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tools/mapdata/config/DVConfig.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED.json OUTDIR\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mapdata::SeedSet seed;
  std::string error;
  if (!mapdata::ParseSeed(text, &seed, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  for (bool retina : {false, true}) {
    std::map<std::string, std::string> files;
    if (!mapdata::SeedFiles(seed, retina, &files, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
      return 1;
    }
    for (const auto& [name, bytes] : files) {
      const std::string path = std::string(argv[2]) + "/" + name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
