#include "tools/mapdata/tiles/MapDataFiles.h"

#include <filesystem>
#include <fstream>

#include "tools/mapdata/tiles/Package.h"

namespace zerva_mapdata {

bool BuildPackages(const mapdata::Dataset& data, std::vector<MapPackageFile>* out, std::string* error) {
  out->clear();
  const struct {
    uint32_t city;
    int finest, coarsest;
  } kPackages[] = {{kBeijingCityId, 0, 3}, {kNationalCityId, 4, 11}};
  for (const auto& p : kPackages) {
    PackageSpec spec;
    spec.cityId = p.city;
    spec.dataVersion = kMapDataVersion;
    spec.finestRow = p.finest;
    spec.coarsestRow = p.coarsest;
    spec.area = data.bound();
    MapPackageFile f{p.city, std::to_string(p.city) + ".dat", {}};
    if (!WritePackage(data, spec, &f.bytes, error)) return false;
    out->push_back(std::move(f));
  }
  return true;
}

std::string VersionJson(const std::vector<MapPackageFile>& packages) {
  const std::string v = std::to_string(kMapDataVersion);
  std::string s = "{\"result\":{\"error\":0},\"content\":{\"v_dat\":" + v +
                  ",\"v_note\":1,\"v_cdx\":1,\"v_hot\":1,\"v_msty\":1,\"v_isty\":1,\"v_ssty\":1,\"v_rsc\":1,"
                  "\"v_date\":" + v + "},\"cities\":[";
  for (size_t i = 0; i < packages.size(); ++i) {
    if (i) s += ",";
    s += "{\"cityid\":" + std::to_string(packages[i].cityId) + ",\"file\":\"" + packages[i].name +
         "\",\"ver\":" + v + ",\"size\":" + std::to_string(packages[i].bytes.size()) + "}";
  }
  return s + "]}\n";
}

bool WriteMapData(const mapdata::Dataset& data, const std::string& dir, std::string* error) {
  std::vector<MapPackageFile> packages;
  if (!BuildPackages(data, &packages, error)) return false;
  std::error_code ec;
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
  const std::string json = VersionJson(packages);
  if (!write(kVersionFile, json.data(), json.size())) {
    if (error) *error = "cannot write " + dir + "/" + kVersionFile;
    return false;
  }
  return true;
}

}  // namespace zerva_mapdata
