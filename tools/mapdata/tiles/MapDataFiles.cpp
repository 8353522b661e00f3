/*
 * Builds the two vector packages in memory from the data set, then publishes them in a folder with
 * a version JSON and, when a seed is given, the rewritten city directory and hot-city files.
 * BuildPackages calls WritePackage once for each entry of a fixed table. VersionJson and
 * SetPackages read the resulting byte sizes, so the packages must be built first. WriteMapData
 * writes each file under a ".tmp" name and renames it into place: packages first, then configs,
 * then version.json. The first failure stops the run and puts a message in error.
 */
#include "tools/mapdata/tiles/MapDataFiles.h"

#include <filesystem>
#include <fstream>

#include "tools/mapdata/config/DVConfig.h"
#include "tools/mapdata/tiles/Package.h"

namespace zerva_mapdata {

bool BuildPackages(const mapdata::Dataset& data, std::vector<MapPackageFile>* out, std::string* error) {
  out->clear();
  const struct {
    uint32_t city;
    int finest, coarsest;
  } kPackages[] = {{kBeijingCityId, 0, 3}, {kNationalCityId, 4, 11}};
  for (const auto& p : kPackages) {
    PackageParams params;
    params.cityId = p.city;
    params.dataVersion = kMapDataVersion;
    params.finestRow = p.finest;
    params.coarsestRow = p.coarsest;
    params.area = data.bound();
    MapPackageFile f{p.city, std::to_string(p.city) + ".dat", {}};
    // On failure out keeps only the packages pushed before this one, since it was cleared at the
    // start.
    if (!WritePackage(data, params, &f.bytes, error)) return false;
    out->push_back(std::move(f));
  }
  return true;
}

std::string VersionJson(const std::vector<MapPackageFile>& packages, const AnnouncedVersions& a) {
  const std::string v = std::to_string(kMapDataVersion);
  auto n = [](int32_t x) { return std::to_string(x); };
  // v_dat, v_date and each city's "ver" all carry kMapDataVersion. The other seven numbers come
  // from a, which defaults every field to 1.
  std::string s = "{\"result\":{\"error\":0},\"content\":{\"v_dat\":" + v + ",\"v_note\":" + n(a.note) +
                  ",\"v_cdx\":" + n(a.directory) + ",\"v_hot\":" + n(a.hotcity) + ",\"v_msty\":" + n(a.mapStyle) +
                  ",\"v_isty\":" + n(a.trafficStyle) + ",\"v_ssty\":" + n(a.satelliteStyle) +
                  ",\"v_rsc\":" + n(a.resource) + ",\"v_date\":" + v + "},\"cities\":[";
  for (size_t i = 0; i < packages.size(); ++i) {
    // A comma goes before every entry but the first, so the array stays valid JSON.
    if (i) s += ",";
    s += "{\"cityid\":" + std::to_string(packages[i].cityId) + ",\"file\":\"" + packages[i].name +
         "\",\"ver\":" + v + ",\"size\":" + std::to_string(packages[i].bytes.size()) + "}";
  }
  return s + "]}\n";
}

namespace {

// Recurses into children, so a matching city id anywhere in the tree is updated. Regions with no
// matching package keep their version and size.
void SetPackages(std::vector<mapdata::Region>& regions, const std::vector<MapPackageFile>& packages) {
  for (mapdata::Region& r : regions) {
    for (const MapPackageFile& p : packages)
      if (r.id == p.cityId) {
        r.version = int32_t(kMapDataVersion);
        r.size = int32_t(p.bytes.size());
      }
    SetPackages(r.children, packages);
  }
}

}  // namespace

bool WriteMapData(const mapdata::Dataset& data, const std::string& dir, std::string* error,
                  const std::string& seedJson) {
  std::vector<MapPackageFile> packages;
  if (!BuildPackages(data, &packages, error)) return false;
  AnnouncedVersions versions;
  std::vector<std::pair<std::string, std::string>> configs;
  // Without a seed no config files are written, and every announced version keeps its default of
  // 1.
  if (!seedJson.empty()) {
    mapdata::SeedSet seed;
    if (!mapdata::ParseSeed(seedJson, &seed, error)) return false;
    for (mapdata::DirectoryFile* f : {&seed.directory, &seed.hotcity}) {
      // Each list is announced one version above the seed's, and this bumped value is what the
      // version JSON reports.
      ++f->listVersion;
      SetPackages(f->cities, packages);
    }
    std::string dirBytes, hotBytes;
    if (!mapdata::WriteDirectory(seed.directory, &dirBytes, error) ||
        !mapdata::WriteDirectory(seed.hotcity, &hotBytes, error))
      return false;
    configs = {{"DVDirectory.cfg", dirBytes}, {"DVHotcity.cfg", hotBytes}};
    versions.note = seed.version.note;
    versions.directory = int32_t(seed.directory.listVersion);
    versions.hotcity = int32_t(seed.hotcity.listVersion);
    versions.mapStyle = seed.version.mapStyle;
    versions.trafficStyle = seed.version.trafficStyle;
    versions.satelliteStyle = seed.version.satelliteStyle;
    versions.resource = seed.version.resource;
  }
  std::error_code ec;
  // The error is ignored here. A folder that cannot be created shows up below as a write failure.
  std::filesystem::create_directories(dir, ec);
  auto write = [&](const std::string& name, const char* bytes, size_t n) {
    const std::string tmp = dir + "/" + name + ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o.write(bytes, std::streamsize(n));
      if (!o) return false;
    }
    std::filesystem::rename(tmp, dir + "/" + name, ec);
    return !ec;
  };
  for (const auto& p : packages)
    if (!write(p.name, reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size())) {
      if (error) *error = "cannot write " + dir + "/" + p.name;
      return false;
    }
  for (const auto& [name, bytes] : configs)
    if (!write(name, bytes.data(), bytes.size())) {
      if (error) *error = "cannot write " + dir + "/" + name;
      return false;
    }
  // version.json is written last, so the sizes it names belong to packages that are already in
  // place.
  const std::string json = VersionJson(packages, versions);
  if (!write(kVersionFile, json.data(), json.size())) {
    if (error) *error = "cannot write " + dir + "/" + kVersionFile;
    return false;
  }
  return true;
}

}  // namespace zerva_mapdata
