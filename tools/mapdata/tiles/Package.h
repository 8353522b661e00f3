#pragma once
// Offline vector packages (".dat"): a 256-byte header, one 64-byte record per
// layer (one row of the vector grid), four stages of offset tables and the
// tile blocks. The package bound is the data's area snapped to the coarsest
// layer's tile grid, and each layer's divisions make its tiles the online
// tiles of its levels, so a package block is byte for byte the block the
// service answers. PackageFile reads such a file back for the service.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"
#include "tools/mapdata/tiles/VectorGrid.h"

namespace zerva_mapdata {

constexpr uint32_t kPackageFormat = 1000;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

struct PackageParams {
  uint32_t cityId = 0;
  uint32_t dataVersion = 0;
  int finestRow = 0;    // rows finestRow..coarsestRow, fine to coarse
  int coarsestRow = 0;
  mapdata::MapRect area;
};

// The whole file, checksum included.
bool WritePackage(const mapdata::Dataset& data, const PackageParams& params, std::vector<uint8_t>* out,
                  std::string* error);

// 32 lower-case hex digits of the MD5 over the bytes after the first 32: all
// of them up to 1 MB, else three 204800-byte samples (from offset 32, from
// the middle, and the last ones) hashed as one run.
std::string PackageChecksum(const uint8_t* data, size_t length);

class PackageFile {
 public:
  // Checks the header, the layers and the checksum; false with a reason.
  bool Parse(std::vector<uint8_t> bytes, std::string* error);

  uint32_t cityId() const { return cityId_; }
  uint32_t dataVersion() const { return version_; }
  int lowestLevel() const { return lowest_; }
  int highestLevel() const { return highest_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  enum class Tile { None, Empty, Block };
  // The block of an online tile: None outside the package or its levels,
  // Empty for a tile without objects, else Block with its bytes.
  Tile Find(const TileRef& t, const uint8_t** block, size_t* length) const;

 private:
  struct Layer {
    int row = -1;
    int div[8] = {};
    uint32_t n = 0;
    uint32_t table = 0;
  };
  bool Entry(uint32_t table, uint32_t count, uint32_t index, uint32_t* out) const;

  std::vector<uint8_t> bytes_;
  uint32_t cityId_ = 0, version_ = 0;
  int lowest_ = 0, highest_ = 0;
  int64_t left_ = 0, bottom_ = 0, right_ = 0, top_ = 0;
  std::vector<Layer> layers_;
};

}  // namespace zerva_mapdata
