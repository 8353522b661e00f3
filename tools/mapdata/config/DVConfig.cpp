/*
 * Reads the seed source into plain structs and turns those structs into the bytes of the data
 * engine's configuration files. ParseSeed walks the JSON with a Reader. The Reader carries the
 * error output and a "where" path, so every failure names the place it happened; degrees are
 * converted to rounded map units as they are read. SeedFiles then calls WriteDirectory twice, once
 * for the directory and once for the hot-city list. WriteDirectory recurses through WriteRegion,
 * and every text passes ToGbk and then Quote, which keeps GBK bytes as they are. WriteVersion and
 * WriteHotMap need no conversion: the first writes only numbers, and the second quotes its UTF-8
 * names directly.
 */
#include "tools/mapdata/config/DVConfig.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "engine/map/core/geometry/CoordSystems.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"

namespace mapdata {

namespace {

using nlohmann::json;
using _zerva_vi::CVCMMap;

// GBK bytes of UTF-8 text; false when a character has no GBK code.
bool ToGbk(const std::string& utf8, std::string* gbk) {
  // Called on every conversion, because the CVCMMap conversions below rely on the code-page tables
  // it sets up.
  _zerva_vi::VosGlobalInit();  // the code-page tables
  if (utf8.empty()) {
    gbk->clear();
    return true;
  }
  // Converts once to wide units; both the byte count and the round-trip comparison are measured
  // against this string.
  const _zerva_vi::CVString wide = CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
  // The first call passes no buffer and only measures the output size; the second call fills a
  // buffer of exactly that size.
  const int n = CVCMMap::WideCharToMultiByte(0, wide.GetData(), wide.GetLength(), nullptr);
  gbk->assign(static_cast<size_t>(n), '\0');
  CVCMMap::WideCharToMultiByte(0, wide.GetData(), wide.GetLength(), gbk->data(), n);
  // Unmappable characters are dropped by the conversion: a round trip shows them.
  std::vector<unsigned short> back(gbk->size() + 1, 0);
  const int units =
      CVCMMap::MultiByteToWideChar(0, gbk->data(), static_cast<int>(gbk->size()), back.data(), static_cast<int>(back.size()));
  // A dropped or replaced character shows up as a different unit count or a differing unit, e.g.
  // three characters coming back as two.
  return units == wide.GetLength() && std::equal(back.begin(), back.begin() + units, wide.GetData());
}

// A JSON string literal; only the quote, the backslash and control
// characters are escaped, so GBK bytes pass through unchanged.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string Num(long long v) { return std::to_string(v); }

bool WriteRegion(const Region& r, std::string* out, std::string* error) {
  std::string name, second, third;
  // All three names are converted before anything is appended, so a region that fails adds nothing
  // of its own to out.
  for (auto [from, to] : {std::pair{&r.name, &name}, std::pair{&r.secondName, &second}, std::pair{&r.thirdName, &third}}) {
    if (!ToGbk(*from, to)) {
      *error = "text without a GBK code: " + *from;
      return false;
    }
  }
  *out += "{\"i\":" + Num(r.id) + ",\"n\":" + Quote(name) + ",\"p\":" + Quote(second) + ",\"h\":" + Quote(third) +
          ",\"l\":" + Num(r.level) + ",\"x\":" + Num(r.x) + ",\"y\":" + Num(r.y) + ",\"v\":" + Num(r.version);
  // The optional versions are written only when set, so an explicit 0 appears in the output while
  // an absent value leaves no key at all.
  if (r.backupVersion) *out += ",\"vbak\":" + Num(*r.backupVersion);
  if (r.labelVersion) *out += ",\"vlab\":" + Num(*r.labelVersion);
  *out += ",\"s\":" + Num(r.size) + ",\"bl\":" + Num(r.left) + ",\"bt\":" + Num(r.top) + ",\"br\":" + Num(r.right) +
          ",\"bb\":" + Num(r.bottom) + ",\"its\":" + Num(r.traffic) + ",\"dom\":" + Num(r.satellite) +
          ",\"cl\":" + Num(r.cls);
  if (!r.children.empty()) {
    *out += ",\"c\":[";
    for (size_t i = 0; i < r.children.size(); ++i) {
      if (i) *out += ",";
      // Children are written depth-first inside the parent's object; a failure deep in the tree
      // stops at once and leaves out partly appended.
      if (!WriteRegion(r.children[i], out, error)) return false;
    }
    *out += "]";
  }
  *out += "}";
  return true;
}

// Map units of a point in the service's degrees, rounded to whole units.
std::pair<int32_t, int32_t> MapUnits(double lon, double lat) {
  // std::lround rounds halves away from zero, so 12.5 becomes 13 and -12.5 becomes -13.
  const _zerva_vi::_VDPoint p = _zerva_vi::LLToMercator({lon, lat});
  return {static_cast<int32_t>(std::lround(p.x)), static_cast<int32_t>(std::lround(p.y))};
}

// Holds the caller's error string and the path of the node being read; every failure goes through
// Fail, which prefixes the path.
struct Reader {
  std::string* error;
  std::string where;

  bool Fail(const std::string& what) {
    *error = where + ": " + what;
    return false;
  }
  // Reads into 64 bits first so an out-of-range value such as 3000000000 is refused instead of
  // wrapping; a missing optional key returns true and leaves *out untouched.
  bool Int(const json& obj, const char* key, int32_t* out, bool required = true) {
    auto it = obj.find(key);
    if (it == obj.end()) return required ? Fail(std::string("missing \"") + key + "\"") : true;
    if (!it->is_number_integer()) return Fail(std::string("\"") + key + "\" is not an integer");
    const long long v = it->get<long long>();
    if (v < INT32_MIN || v > INT32_MAX) return Fail(std::string("\"") + key + "\" is out of range");
    *out = static_cast<int32_t>(v);
    return true;
  }
  bool Text(const json& obj, const char* key, std::string* out, bool required = true) {
    auto it = obj.find(key);
    if (it == obj.end()) return required ? Fail(std::string("missing \"") + key + "\"") : true;
    if (!it->is_string()) return Fail(std::string("\"") + key + "\" is not a text");
    *out = it->get<std::string>();
    return true;
  }
  // The array length must match count exactly, so a position with a third element such as altitude
  // is refused.
  bool Degrees(const json& obj, const char* key, size_t count, std::vector<double>* out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array() || it->size() != count)
      return Fail(std::string("\"") + key + "\" must be an array of " + std::to_string(count) + " numbers");
    out->clear();
    for (const json& v : *it) {
      if (!v.is_number()) return Fail(std::string("\"") + key + "\" holds a non-number");
      out->push_back(v.get<double>());
    }
    return true;
  }
  // A bound in degrees [west, south, east, north] to map units.
  bool Bound(const json& obj, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    std::vector<double> b;
    if (!Degrees(obj, "bound", 4, &b)) return false;
    // Requires west < east and south < north, so a bound whose west is the larger longitude is
    // refused, and so is one of zero width.
    if (!(b[0] < b[2] && b[1] < b[3])) return Fail("\"bound\" must be [west, south, east, north]");
    const auto sw = MapUnits(b[0], b[1]);
    // Map y grows northward here, so the north-east corner gives the top and the south-west corner
    // gives the bottom.
    const auto ne = MapUnits(b[2], b[3]);
    *left = sw.first;
    *bottom = sw.second;
    *right = ne.first;
    *top = ne.second;
    return true;
  }

  bool Region(const json& obj, mapdata::Region* r) {
    if (!obj.is_object()) return Fail("a region is not an object");
    int32_t id = 0;
    // Replaces whatever message Int left, so a missing key, a non-integer and a negative id all
    // report this one text.
    if (!Int(obj, "id", &id) || id < 0) return Fail("\"id\" must be a non-negative integer");
    r->id = static_cast<uint32_t>(id);
    const std::string outer = where;
    where += "/" + std::to_string(id);
    std::vector<double> c;
    int32_t bak = 0, lab = 0;
    // Presence is taken from the object itself, not from the value Int reads, so "backupVersion":
    // 0 still becomes a set optional.
    const bool hasBak = obj.contains("backupVersion"), hasLab = obj.contains("labelVersion");
    if (!Text(obj, "name", &r->name) || !Text(obj, "pinyin", &r->secondName) ||
        !Text(obj, "short", &r->thirdName) || !Int(obj, "level", &r->level) || !Degrees(obj, "center", 2, &c) ||
        !Int(obj, "version", &r->version) || !Int(obj, "size", &r->size) ||
        !Bound(obj, &r->left, &r->top, &r->right, &r->bottom) || !Int(obj, "traffic", &r->traffic) ||
        !Int(obj, "satellite", &r->satellite) || !Int(obj, "class", &r->cls) ||
        !Int(obj, "backupVersion", &bak, false) || !Int(obj, "labelVersion", &lab, false))
      return false;
    if (hasBak) r->backupVersion = bak;
    if (hasLab) r->labelVersion = lab;
    // Degrees has already checked that c holds exactly two numbers, so both indices are in range.
    const auto centre = MapUnits(c[0], c[1]);
    r->x = centre.first;
    r->y = centre.second;
    if (auto it = obj.find("children"); it != obj.end()) {
      if (!it->is_array()) return Fail("\"children\" is not an array");
      for (const json& child : *it) {
        // The child is appended before it is read, so on failure the half-filled child stays in
        // the vector; ParseSeed reports false in that case anyway.
        r->children.emplace_back();
        if (!Region(child, &r->children.back())) return false;
      }
    }
    where = outer;
    return true;
  }

  bool List(const json& root, const char* key, DirectoryFile* file) {
    where = key;
    auto it = root.find(key);
    if (it == root.end() || !it->is_object()) return Fail("missing object");
    int32_t version = 0;
    // Read as a signed integer and checked to be non-negative before being stored in the unsigned
    // field.
    if (!Int(*it, "version", &version) || version < 0) return Fail("\"version\" must be a non-negative integer");
    file->listVersion = static_cast<uint32_t>(version);
    auto cities = it->find("cities");
    if (cities == it->end() || !cities->is_array()) return Fail("\"cities\" must be an array");
    for (const json& c : *cities) {
      file->cities.emplace_back();
      if (!Region(c, &file->cities.back())) return false;
    }
    return true;
  }
};

}  // namespace

// Builds the whole text in a local string and assigns *bytes only on success, so a GBK failure
// leaves the caller's buffer untouched.
bool WriteDirectory(const DirectoryFile& file, std::string* bytes, std::string* error) {
  std::string out = "{\"fver\":" + Num(file.formatVersion) + ",\"dver\":" + Num(file.listVersion) + ",\"cities\":[";
  for (size_t i = 0; i < file.cities.size(); ++i) {
    if (i) out += ",";
    if (!WriteRegion(file.cities[i], &out, error)) return false;
  }
  *bytes = out + "]}";
  return true;
}

std::string WriteVersion(const VersionFile& v) {
  // The exact line the data engine writes itself; digits and signs only, so GBK equals ASCII.
  char text[256];
  // Eight integers of at most 11 characters each, plus the fixed keys, stay well inside the
  // 256-byte buffer.
  std::snprintf(text, sizeof text, "{\"d\":%d,\"note\":%d,\"maps\":%d,\"itss\":%d,\"doms\":%d,\"c\":%d,\"v_rsc\":%d,\"h\":%d}",
                v.data, v.note, v.mapStyle, v.trafficStyle, v.satelliteStyle, v.directory, v.resource, v.hotcity);
  return text;
}

std::string WriteHotMap(const HotMapFile& file) {
  std::string out = "{\"ver\":" + Num(file.version) + ",\"cities\":[";
  for (size_t i = 0; i < file.cities.size(); ++i) {
    const HotMapCity& c = file.cities[i];
    if (i) out += ",";
    // The names are quoted as given, without ToGbk, so this file stays UTF-8.
    out += "{\"i\":" + Num(c.code) + ",\"n\":" + Quote(c.name) + ",\"bl\":" + Num(c.left) + ",\"bt\":" + Num(c.top) +
           ",\"br\":" + Num(c.right) + ",\"bb\":" + Num(c.bottom) + "}";
  }
  return out + "]}";
}

bool ParseSeed(const std::string& text, SeedSet* seed, std::string* error) {
  // Parses with exceptions off; malformed text comes back as a discarded value instead of
  // throwing.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    *error = "the seed is not a JSON object";
    return false;
  }
  Reader r{error, ""};
  *seed = SeedSet();
  // Sections are read in a fixed order and the first failure stops the parse, so only the first
  // problem is reported.
  if (!r.List(root, "directory", &seed->directory) || !r.List(root, "hotcity", &seed->hotcity)) return false;

  r.where = "versions";
  auto v = root.find("versions");
  if (v == root.end() || !v->is_object()) return r.Fail("missing object");
  VersionFile& ver = seed->version;
  if (!r.Int(*v, "data", &ver.data) || !r.Int(*v, "note", &ver.note) || !r.Int(*v, "mapStyle", &ver.mapStyle) ||
      !r.Int(*v, "trafficStyle", &ver.trafficStyle) || !r.Int(*v, "satelliteStyle", &ver.satelliteStyle) ||
      !r.Int(*v, "resource", &ver.resource))
    return false;
  // The held list versions are those of the lists shipped beside them.
  ver.directory = static_cast<int32_t>(seed->directory.listVersion);
  ver.hotcity = static_cast<int32_t>(seed->hotcity.listVersion);

  // City errors carry only "hotmap" as their path, since Reader::Region, which adds ids to the
  // path, is not used here.
  r.where = "hotmap";
  auto h = root.find("hotmap");
  if (h == root.end() || !h->is_object()) return r.Fail("missing object");
  if (!r.Int(*h, "version", &seed->hotmap.version)) return false;
  auto cities = h->find("cities");
  if (cities == h->end() || !cities->is_array()) return r.Fail("\"cities\" must be an array");
  for (const json& c : *cities) {
    HotMapCity city;
    if (!c.is_object()) return r.Fail("a city is not an object");
    if (!r.Int(c, "code", &city.code) || !r.Text(c, "name", &city.name) ||
        !r.Bound(c, &city.left, &city.top, &city.right, &city.bottom))
      return false;
    seed->hotmap.cities.push_back(city);
  }
  return true;
}

// Each call yields exactly four files. Calling it once per retina value gives the eight names the
// package ships.
bool SeedFiles(const SeedSet& seed, bool retina, std::map<std::string, std::string>* files, std::string* error) {
  const std::string suffix = retina ? "_Retina.cfg" : ".cfg";
  files->clear();
  std::string bytes;
  if (!WriteDirectory(seed.directory, &bytes, error)) return false;
  (*files)["DVDirectory" + suffix] = bytes;
  if (!WriteDirectory(seed.hotcity, &bytes, error)) return false;
  (*files)["DVHotcity" + suffix] = bytes;
  (*files)["DVVersion" + suffix] = WriteVersion(seed.version);
  (*files)["DVHotMap" + suffix] = WriteHotMap(seed.hotmap);
  return true;
}

}  // namespace mapdata
