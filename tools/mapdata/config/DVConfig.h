#pragma once
// Writers of the data engine's configuration files: the city directory and
// the hot-city list ("DVDirectory.cfg", "DVHotcity.cfg", GBK JSON), the
// version file ("DVVersion.cfg", one GBK line) and the heat-map city list
// ("DVHotMap.cfg", UTF-8 JSON), plus a reader of the readable seed source from
// which the map package's first copies are made.
//
// Every writer gives the file's bytes; the same input always gives the same
// bytes (members in a fixed order, no white space, integers only).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mapdata {

// One region of the directory; texts are UTF-8 here and GBK in the file.
struct Region {
  uint32_t id = 0;                // "i"
  std::string name;               // "n"
  std::string secondName;         // "p": prefix-matched in searches, package base name
  std::string thirdName;          // "h": substring-matched in searches
  int32_t level = 0;              // "l"
  int32_t x = 0, y = 0;           // "x", "y": centre, map units
  int32_t version = 0;            // "v"
  int32_t size = -1;              // "s"
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // "bl", "bt", "br", "bb"
  int32_t traffic = 0;            // "its": bit 0 real-time traffic, bit 1 events
  int32_t satellite = 0;          // "dom"
  int32_t cls = -1;               // "cl": 0 country, 2 city, others group children
  std::optional<int32_t> backupVersion;  // "vbak"
  std::optional<int32_t> labelVersion;   // "vlab"
  std::vector<Region> children;   // "c"
};

// "DVDirectory.cfg" and "DVHotcity.cfg" share this form.
struct DirectoryFile {
  uint32_t formatVersion = 1;     // "fver"
  uint32_t listVersion = 0;       // "dver"
  std::vector<Region> cities;     // "cities"
};

// "DVVersion.cfg": the versions the package holds.
struct VersionFile {
  int32_t data = 0, note = 0, mapStyle = 0, trafficStyle = 0, satelliteStyle = 0, directory = 0, resource = 0,
          hotcity = 0;
};

struct HotMapCity {
  int32_t code = -1;              // "i"
  std::string name;               // "n"
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// "DVHotMap.cfg".
struct HotMapFile {
  int32_t version = 0;            // "ver"
  std::vector<HotMapCity> cities;
};

// The bytes of each file. Directory texts must be representable in GBK:
// false (with a message naming the text) otherwise.
bool WriteDirectory(const DirectoryFile& file, std::string* bytes, std::string* error);
std::string WriteVersion(const VersionFile& file);
std::string WriteHotMap(const HotMapFile& file);

// The seed source: a UTF-8 JSON object with "directory" and "hotcity"
// ({"version", "cities"}), "versions" and "hotmap" ({"version", "cities"}).
// Regions give their centre and bound in degrees of the service's own
// longitude and latitude ("center": [lon, lat], "bound": [west, south,
// east, north]), converted here to map units.
struct SeedSet {
  DirectoryFile directory;
  DirectoryFile hotcity;
  VersionFile version;
  HotMapFile hotmap;
};
bool ParseSeed(const std::string& json, SeedSet* seed, std::string* error);

// File name -> bytes for one screen kind: the plain names, or with
// "_Retina" before ".cfg" when retina is set.
bool SeedFiles(const SeedSet& seed, bool retina, std::map<std::string, std::string>* files, std::string* error);

}  // namespace mapdata
