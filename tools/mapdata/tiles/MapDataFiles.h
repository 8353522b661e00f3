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
// The versions the service announces.
struct AnnouncedVersions {
  int32_t note = 1, directory = 1, hotcity = 1, mapStyle = 1, trafficStyle = 1, satelliteStyle = 1, resource = 1;
};

// The version JSON for these packages.
std::string VersionJson(const std::vector<MapPackageFile>& packages, const AnnouncedVersions& v = {});

// Writes the packages and the version JSON into dir (created when missing).
// With the seed source of the bundle's configuration files (seedJson not
// empty), also the service's city directory and hot cities
// ("DVDirectory.cfg", "DVHotcity.cfg"): the seed's lists one version newer,
// carrying the packages' versions and sizes; the style and resource
// versions announced are then the seed's.
bool WriteMapData(const mapdata::Dataset& data, const std::string& dir, std::string* error,
                  const std::string& seedJson = std::string());

}  // namespace zerva_mapdata
