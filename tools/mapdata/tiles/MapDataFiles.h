#pragma once
// The files of the local map service's data folder: the Beijing package
// "131.dat" (levels 11-22), the national package "1.dat" (levels 3-10) and
// "version.json", the versions the service announces with the packages'
// sizes. Written from the data set; the same bytes every run.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"

namespace zerva_mapdata {

constexpr uint32_t kMapDataVersion = 20261201;
constexpr uint32_t kBeijingCityId = 131;
constexpr uint32_t kNationalCityId = 1;
constexpr const char* kVersionFile = "version.json";

struct MapPackageFile {
  uint32_t cityId;
  std::string name;  // "131.dat"
  std::vector<uint8_t> bytes;
};

// Both packages in memory.
bool BuildPackages(const mapdata::Dataset& data, std::vector<MapPackageFile>* out, std::string* error);
// The version JSON for these packages.
std::string VersionJson(const std::vector<MapPackageFile>& packages);
// Writes the packages and the version JSON into dir (created when missing).
bool WriteMapData(const mapdata::Dataset& data, const std::string& dir, std::string* error);

}  // namespace zerva_mapdata
