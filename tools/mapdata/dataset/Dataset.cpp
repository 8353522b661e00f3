/*
 * Loads a folder of hand-made map data into one Dataset: a class table, district polygons, five
 * GeoJSON layers and a list of permit offices. Every GCJ-02 coordinate is converted to map units
 * as it is read. A Loader holds references to the Dataset's containers and fills them in a fixed
 * order. The classes come first, because each feature's class decides which geometry it may have.
 * A Loader failure throws LoadError, and Load catches it, empties everything and returns the text.
 * After a successful load, DerivePoiFields gives each point a stable uid, a district and a road,
 * and Load computes the bound. The free geometry functions serve that derivation and later
 * queries.
 */
#include "tools/mapdata/dataset/Dataset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <queue>
#include <set>
#include <sstream>

#include "engine/map/core/geometry/CoordSystems.h"

namespace mapdata {

// The category a permit-office feature receives: the first for offices whose kind is 办证, the
// second for those whose kind is 续证.
const char* const kIssuingCategory = "进京证办证点";
const char* const kRenewalCategory = "进京证续证点";

namespace {

using nlohmann::json;

// The hand-made layers, read in this order after the districts.
const char* const kLayerFiles[] = {"roads.geojson", "water.geojson", "parks.geojson", "buildings.geojson",
                                   "pois.geojson"};
const char* const kDistrictsFile = "districts.geojson";
const char* const kClassesFile = "classes.json";
const char* const kOfficesFile = "permit_offices.json";
const char* const kDistrictClass = "district";
const char* const kOfficeClass = "poi_permit_office";

// Display levels of the engine: national 3-10, city 11-22.
constexpr int kMinLevel = 3;
// Both ends are inclusive and apply to every class's minLevel and maxLevel.
constexpr int kMaxLevel = 22;

// Thrown inside the loader only; Load turns it into its error text.
struct LoadError {
  std::string text;
};

// Unwinds the whole load at once; partial results are not kept, because Load clears every
// container when it catches this.
[[noreturn]] void Fail(const std::string& text) { throw LoadError{text}; }

json ReadJson(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) Fail(name + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  // Parses with exceptions off; bad text comes back as a discarded value and is turned into a
  // LoadError naming the file.
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) Fail(name + ": not valid JSON");
  return doc;
}

std::string StringMember(const json& obj, const char* key, const std::string& where, bool required) {
  auto it = obj.find(key);
  // A JSON null counts as absent. A required member must also be non-empty, while an optional one
  // yields an empty string when absent.
  if (it == obj.end() || it->is_null()) {
    if (required) Fail(where + ": missing \"" + key + "\"");
    return {};
  }
  if (!it->is_string()) Fail(where + ": \"" + key + "\" is not a string");
  std::string value = it->get<std::string>();
  if (required && value.empty()) Fail(where + ": empty \"" + key + "\"");
  return value;
}

double NumberMember(const json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) Fail(where + ": \"" + key + "\" is not a number");
  const double v = it->get<double>();
  if (!std::isfinite(v)) Fail(where + ": \"" + key + "\" is not finite");
  return v;
}

int IntMember(const json& obj, const char* key, const std::string& where, int lo, int hi) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) Fail(where + ": \"" + key + "\" is not an integer");
  // Read as 64 bits before the range check, so a value beyond int's range fails the check instead
  // of being truncated.
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) Fail(where + ": \"" + key + "\" out of range");
  return static_cast<int>(v);
}

void CheckLonLat(double lon, double lat, const std::string& where) {
  // Latitude is held to ±85 degrees, a little inside the poles, which the Mercator projection used
  // later cannot reach; values such as 89 are refused.
  if (!std::isfinite(lon) || !std::isfinite(lat) || lon < -180 || lon > 180 || lat < -85 || lat > 85) {
    Fail(where + ": coordinate out of range");
  }
}

struct Position {
  double lon;
  double lat;
};

Position ReadPosition(const json& pos, const std::string& where) {
  // Elements beyond the first two, such as an altitude, are accepted and ignored.
  if (!pos.is_array() || pos.size() < 2 || !pos[0].is_number() || !pos[1].is_number()) {
    Fail(where + ": bad position");
  }
  const Position p{pos[0].get<double>(), pos[1].get<double>()};
  CheckLonLat(p.lon, p.lat, where);
  return p;
}

Ring ReadPath(const json& coords, const std::string& where, bool ring) {
  if (!coords.is_array()) Fail(where + ": bad coordinates");
  const size_t need = ring ? 4 : 2;
  // A ring needs at least four positions because its first and last must be equal, e.g. a triangle
  // A, B, C, A.
  if (coords.size() < need) Fail(where + (ring ? ": ring of fewer than 4 points" : ": line of fewer than 2 points"));
  Ring out;
  out.reserve(coords.size());
  Position first{0, 0}, last{0, 0};
  for (size_t i = 0; i < coords.size(); ++i) {
    last = ReadPosition(coords[i], where);
    if (i == 0) first = last;
    // Every position is converted, including a ring's closing duplicate, so stored rings stay
    // closed in map units.
    out.push_back(Gcj02ToMapUnits(last.lon, last.lat));
  }
  // Closure is checked exactly on the degree values before conversion, so a last point that
  // differs by any amount is refused.
  if (ring && (first.lon != last.lon || first.lat != last.lat)) Fail(where + ": ring not closed");
  return out;
}

std::vector<Ring> ReadPolygon(const json& coords, const std::string& where) {
  if (!coords.is_array() || coords.empty()) Fail(where + ": polygon without rings");
  std::vector<Ring> rings;
  // Rings keep GeoJSON order, so index 0 is the outer ring and later rings are holes; districtAt
  // and PoleOfInaccessibility rely on that.
  for (const json& r : coords) rings.push_back(ReadPath(r, where, true));
  return rings;
}

// Fills the geometry of f from a GeoJSON geometry object, by the class's kind.
void ReadGeometry(const json& geom, Feature& f, const std::string& where) {
  if (!geom.is_object()) Fail(where + ": no geometry");
  const std::string type = StringMember(geom, "type", where, true);
  auto c = geom.find("coordinates");
  if (c == geom.end()) Fail(where + ": geometry without coordinates");
  // The class's kind, set before this call, decides which GeoJSON types are accepted; for example,
  // a Polygon on a line class fails.
  switch (f.kind) {
    case Kind::Point: {
      if (type != "Point") Fail(where + ": " + type + " for a point class");
      const Position p = ReadPosition(*c, where);
      f.lon = p.lon;
      f.lat = p.lat;
      f.point = Gcj02ToMapUnits(p.lon, p.lat);
      return;
    }
    case Kind::Line:
      if (type == "LineString") {
        f.lines.push_back(ReadPath(*c, where, false));
      } else if (type == "MultiLineString" && c->is_array() && !c->empty()) {
        for (const json& l : *c) f.lines.push_back(ReadPath(l, where, false));
      } else {
        Fail(where + ": " + type + " for a line class");
      }
      return;
    case Kind::Area:
    case Kind::Building:
      if (type == "Polygon") {
        f.polygons.push_back(ReadPolygon(*c, where));
      } else if (type == "MultiPolygon" && c->is_array() && !c->empty()) {
        for (const json& p : *c) f.polygons.push_back(ReadPolygon(p, where));
      } else {
        Fail(where + ": " + type + " for an area class");
      }
      return;
  }
}

Kind KindFromName(const std::string& name, const std::string& where) {
  if (name == "point") return Kind::Point;
  if (name == "line") return Kind::Line;
  if (name == "area") return Kind::Area;
  if (name == "building") return Kind::Building;
  // Fail never returns, so no value is needed after it.
  Fail(where + ": unknown kind \"" + name + "\"");
}

const json& Features(const json& doc, const std::string& file) {
  auto it = doc.find("features");
  // is_object is tested first, so StringMember is never reached for a document that is not an
  // object.
  if (!doc.is_object() || StringMember(doc, "type", file, true) != "FeatureCollection" || it == doc.end() ||
      !it->is_array()) {
    Fail(file + ": not a FeatureCollection");
  }
  return *it;
}

void Grow(MapRect& r, bool& empty, const MapPoint& p) {
  if (empty) {
    // The first point sets all four sides; after that each side only widens. Top takes the largest
    // y because map y grows northward.
    r = {p.x, p.y, p.x, p.y};
    empty = false;
    return;
  }
  r.left = std::min(r.left, p.x);
  r.right = std::max(r.right, p.x);
  r.bottom = std::min(r.bottom, p.y);
  r.top = std::max(r.top, p.y);
}

class Loader {
 public:
  Loader(const std::string& dir, std::map<std::string, FeatureClass>& classes, std::vector<Feature>& features,
         std::map<std::string, size_t>& byId, std::vector<PermitOffice>& offices)
      : dir_(dir), classes_(classes), features_(features), byId_(byId), offices_(offices) {}

  // Classes must be read before any features, since ClassFor looks them up. Districts come before
  // the layers, and offices come last.
  void Run() {
    ReadClasses();
    ReadDistricts();
    for (const char* file : kLayerFiles) ReadLayer(file);
    ReadOffices();
  }

 private:
  void ReadClasses() {
    const json doc = ReadJson(dir_, kClassesFile);
    auto it = doc.find("classes");
    if (!doc.is_object() || it == doc.end() || !it->is_object() || it->empty()) {
      Fail(std::string(kClassesFile) + ": no \"classes\" object");
    }
    std::set<uint32_t> styles;
    // nlohmann::json keeps object members sorted by key, so classes are read in alphabetical
    // order, and a repeated style is blamed on the later name.
    for (auto c = it->begin(); c != it->end(); ++c) {
      const std::string where = std::string(kClassesFile) + ": class " + c.key();
      if (!c->is_object()) Fail(where + ": not an object");
      FeatureClass fc;
      fc.name = c.key();
      fc.style = static_cast<uint32_t>(IntMember(*c, "style", where, 1, std::numeric_limits<int>::max()));
      fc.kind = KindFromName(StringMember(*c, "kind", where, true), where);
      fc.minLevel = IntMember(*c, "minLevel", where, kMinLevel, kMaxLevel);
      fc.maxLevel = IntMember(*c, "maxLevel", where, kMinLevel, kMaxLevel);
      if (fc.minLevel > fc.maxLevel) Fail(where + ": minLevel above maxLevel");
      fc.rank = IntMember(*c, "rank", where, 0, 0xFFFF);
      // Defaults to rank when absent, so a label ranks with its feature unless the class says
      // otherwise.
      fc.labelRank = c->contains("labelRank") ? IntMember(*c, "labelRank", where, 0, 0xFFFF) : fc.rank;
      auto t = c->find("traffic");
      if (t != c->end()) {
        if (!t->is_boolean()) Fail(where + ": \"traffic\" is not a boolean");
        fc.traffic = t->get<bool>();
      }
      // Two classes on one style could never be told apart by the style source.
      if (!styles.insert(fc.style).second) Fail(where + ": style id used twice");
      classes_[fc.name] = fc;
    }
  }

  const FeatureClass& ClassFor(const std::string& name, const std::string& where) {
    auto it = classes_.find(name);
    if (it == classes_.end()) Fail(where + ": class \"" + name + "\" is not in " + kClassesFile);
    // Traffic classes are states and may not carry features of their own, so any feature naming
    // one is refused.
    if (it->second.traffic) Fail(where + ": class \"" + name + "\" is a traffic state");
    return it->second;
  }

  void Add(Feature&& f, const std::string& where) {
    // Ids must be unique across every file. The stored value is the feature's index in features_,
    // valid because features are only appended.
    if (!byId_.emplace(f.id, features_.size()).second) Fail(where + ": id used twice");
    features_.push_back(std::move(f));
  }

  void ReadDistricts() {
    const json doc = ReadJson(dir_, kDistrictsFile);
    size_t index = 0;
    for (const json& jf : Features(doc, kDistrictsFile)) {
      std::string where = std::string(kDistrictsFile) + ": feature " + std::to_string(index++);
      if (!jf.is_object()) Fail(where + ": not an object");
      // The package keeps the administrative code beside the properties.
      auto id = jf.find("id");
      if (id == jf.end() || !id->is_string()) Fail(where + ": no id");
      auto props = jf.find("properties");
      if (props == jf.end() || !props->is_object()) Fail(where + ": no properties");
      Feature f;
      // The "district-" prefix keeps administrative codes apart from layer ids, e.g. code 110101
      // becomes "district-110101".
      f.id = "district-" + id->get<std::string>();
      f.cls = kDistrictClass;
      f.name = StringMember(*props, "name", where, true);
      where += " (" + f.id + ")";
      f.kind = ClassFor(f.cls, where).kind;
      if (f.kind != Kind::Area) Fail(where + ": class district is not an area");
      // A feature without geometry passes a null value, which ReadGeometry refuses as "no
      // geometry".
      ReadGeometry(jf.value("geometry", json()), f, where);
      // The district seat, where the geocoder places the district.
      auto cp = props->find("cp");
      // The seat is optional and used only when it is a two-number array; it sets the district's
      // lon, lat and point.
      if (cp != props->end() && cp->is_array() && cp->size() == 2 && (*cp)[0].is_number() && (*cp)[1].is_number()) {
        f.lon = (*cp)[0].get<double>();
        f.lat = (*cp)[1].get<double>();
        f.point = Gcj02ToMapUnits(f.lon, f.lat);
      }
      Add(std::move(f), where);
    }
  }

  void ReadLayer(const char* file) {
    const json doc = ReadJson(dir_, file);
    size_t index = 0;
    for (const json& jf : Features(doc, file)) {
      std::string where = std::string(file) + ": feature " + std::to_string(index++);
      if (!jf.is_object()) Fail(where + ": not an object");
      auto props = jf.find("properties");
      if (props == jf.end() || !props->is_object()) Fail(where + ": no properties");
      Feature f;
      f.id = StringMember(*props, "id", where, true);
      where = std::string(file) + ": feature " + f.id;
      f.cls = StringMember(*props, "class", where, true);
      const FeatureClass& fc = ClassFor(f.cls, where);
      f.kind = fc.kind;
      // Points and lines are labelled; areas and buildings may be unnamed.
      const bool labelled = f.kind == Kind::Point || f.kind == Kind::Line;
      // Points and lines must carry a non-empty name; for areas and buildings an absent name stays
      // empty.
      f.name = StringMember(*props, "name", where, labelled);
      ReadGeometry(jf.value("geometry", json()), f, where);
      if (f.kind == Kind::Point) {
        f.category = StringMember(*props, "category", where, true);
        f.address = StringMember(*props, "address", where, true);
        f.phone = StringMember(*props, "phone", where, true);
        // District is optional here; DerivePoiFields fills it from the district polygons when it
        // is empty.
        f.district = StringMember(*props, "district", where, false);
      }
      if (f.kind == Kind::Building) {
        f.height = NumberMember(*props, "height", where);
        // The height must be above zero, so 0 and negative heights are refused.
        if (f.height <= 0) Fail(where + ": height not above 0");
      }
      Add(std::move(f), where);
    }
  }

  void ReadOffices() {
    const json doc = ReadJson(dir_, kOfficesFile);
    if (!doc.is_array()) Fail(std::string(kOfficesFile) + ": not an array");
    const std::string poiWhere = std::string(kOfficesFile) + ": offices";
    // Checked once before the loop, so a class table without this point class fails even when the
    // office list is empty.
    const FeatureClass& fc = ClassFor(kOfficeClass, poiWhere);
    if (fc.kind != Kind::Point) Fail(poiWhere + ": class " + kOfficeClass + " is not a point class");
    size_t index = 0;
    for (const json& jo : doc) {
      std::string where = std::string(kOfficesFile) + ": office " + std::to_string(index++);
      if (!jo.is_object()) Fail(where + ": not an object");
      PermitOffice o;
      o.id = StringMember(jo, "id", where, true);
      where = std::string(kOfficesFile) + ": office " + o.id;
      o.name = StringMember(jo, "name", where, true);
      const std::string kind = StringMember(jo, "kind", where, true);
      if (kind == "办证") {
        o.kind = OfficeKind::Issuing;
      } else if (kind == "续证") {
        o.kind = OfficeKind::Renewal;
      } else {
        Fail(where + ": kind is neither 办证 nor 续证");
      }
      o.address = StringMember(jo, "address", where, true);
      o.phone = StringMember(jo, "phone", where, true);
      o.lon = NumberMember(jo, "lon", where);
      o.lat = NumberMember(jo, "lat", where);
      CheckLonLat(o.lon, o.lat, where);
      o.at = Gcj02ToMapUnits(o.lon, o.lat);

      // Each office also becomes an ordinary point feature with the same id, so it is searched,
      // given a uid and counted in the bound like any other point.
      Feature f;
      f.id = o.id;
      f.cls = kOfficeClass;
      f.name = o.name;
      f.kind = Kind::Point;
      f.lon = o.lon;
      f.lat = o.lat;
      f.point = o.at;
      // Copies everything from o before o is moved below; moving first would leave these fields
      // empty.
      f.category = o.kind == OfficeKind::Issuing ? kIssuingCategory : kRenewalCategory;
      f.address = o.address;
      f.phone = o.phone;
      offices_.push_back(std::move(o));
      Add(std::move(f), where);
    }
  }

  const std::string& dir_;
  std::map<std::string, FeatureClass>& classes_;
  std::vector<Feature>& features_;
  std::map<std::string, size_t>& byId_;
  std::vector<PermitOffice>& offices_;
};

}  // namespace

MapPoint Gcj02ToMapUnits(double lon, double lat) {
  _zerva_vi::_VDPoint zv{0, 0};
  // Two steps: the GCJ-02 degrees are first shifted to the engine's own degrees, then projected to
  // Mercator map units.
  _zerva_vi::Gcj02LLToZv09LL({lon, lat}, &zv);
  const _zerva_vi::_VDPoint mc = _zerva_vi::LLToMercator(zv);
  return {mc.x, mc.y};
}

bool RingContains(const Ring& ring, const MapPoint& p) {
  bool inside = false;
  const size_t n = ring.size();
  // Even-odd ray casting; j starts at the last point, so the first edge tested is the one that
  // closes the ring. An empty ring skips the loop and is never inside.
  for (size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
    const MapPoint& a = ring[i];
    const MapPoint& b = ring[j];
    // The division runs only when a.y and b.y lie on opposite sides of p.y, so b.y - a.y is never
    // zero there.
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

namespace {

// Distance from p to the polygon's outline, negative outside it.
double SignedDistance(const std::vector<Ring>& polygon, const MapPoint& p) {
  bool inside = false;
  double best = 1e300;
  for (const Ring& ring : polygon) {
    // Parity over all rings, so a point inside a hole counts as outside. The distance is to the
    // nearest edge of any ring, including holes.
    if (RingContains(ring, p)) inside = !inside;
    best = std::min(best, DistanceToLine(ring, p));
  }
  return inside ? best : -best;
}

}  // namespace

MapPoint PoleOfInaccessibility(const std::vector<Ring>& polygon, double precision) {
  if (polygon.empty() || polygon[0].empty()) return MapPoint{0, 0};
  const Ring& outer = polygon[0];
  // A ring of fewer than four points cannot enclose an area here, so its first point is returned
  // as it is.
  if (outer.size() < 4) return outer.front();
  double left = 1e300, bottom = 1e300, right = -1e300, top = -1e300;
  for (const MapPoint& p : outer) {
    left = std::min(left, p.x), right = std::max(right, p.x);
    bottom = std::min(bottom, p.y), top = std::max(top, p.y);
  }
  // Square cells, best first by the most any point in them could reach;
  // a cell is split while it could still beat the best point by precision.
  struct Cell {
    MapPoint c;
    double half, d, reach;
  };
  auto make = [&](double x, double y, double half) {
    const double d = SignedDistance(polygon, MapPoint{x, y});
    // Reach is the distance at the centre plus the half-diagonal, the most any point of the cell
    // could have; e.g. d = 50 and half = 50 give 50 + 70.7 = 120.7.
    return Cell{{x, y}, half, d, d + half * std::sqrt(2.0)};
  };
  auto worse = [](const Cell& a, const Cell& b) { return a.reach < b.reach; };
  std::priority_queue<Cell, std::vector<Cell>, decltype(worse)> queue(worse);
  // Cells use the shorter side of the outer ring's box, so a 300 × 100 box is covered by three
  // 100-unit squares.
  const double side = std::min(right - left, top - bottom);
  if (side <= 0) return outer.front();
  for (double x = left; x < right; x += side)
    for (double y = bottom; y < top; y += side) queue.push(make(x + side / 2, y + side / 2, side / 2));
  // The box centre gives a first best point with zero size, so every cell has something to beat.
  Cell best = make((left + right) / 2, (bottom + top) / 2, 0);
  while (!queue.empty()) {
    const Cell cell = queue.top();
    queue.pop();
    if (cell.d > best.d) best = cell;
    // With a 100-unit square, the first cell reaches 120.7 against a best of 50 and splits into
    // four 25-unit cells with d = 25 and reach 60.4, which split again while they can still gain
    // more than precision.
    if (cell.reach - best.d <= precision) continue;
    const double h = cell.half / 2;
    for (int dx : {-1, 1})
      for (int dy : {-1, 1}) queue.push(make(cell.c.x + dx * h, cell.c.y + dy * h, h));
  }
  // The centre of the best cell found, not of the last cell popped.
  return best.c;
}

double DistanceToLine(const Ring& line, const MapPoint& p) {
  double best = 1e300;
  for (size_t i = 0; i < line.size(); ++i) {
    const MapPoint& a = line[i];
    // The last point pairs with itself, so it adds the distance to that point; a single point
    // gives the distance to it, and an empty line gives 1e300.
    const MapPoint& b = i + 1 < line.size() ? line[i + 1] : line[i];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // Projects p onto the segment and clamps t to [0, 1], so the nearest point is the segment's
    // closest end when the projection falls outside it.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    best = std::min(best, std::sqrt(ex * ex + ey * ey));
  }
  return best;
}

const Feature* Dataset::districtAt(const MapPoint& p) const {
  for (const Feature& f : features_) {
    // Districts are scanned in load order and the first whose outer ring holds p, outside all its
    // holes, wins.
    if (f.cls != kDistrictClass) continue;
    for (const auto& poly : f.polygons) {
      if (poly.empty() || !RingContains(poly[0], p)) continue;
      bool inHole = false;
      for (size_t h = 1; h < poly.size(); ++h) inHole = inHole || RingContains(poly[h], p);
      if (!inHole) return &f;
    }
  }
  return nullptr;
}

const Feature* Dataset::nearestRoad(const MapPoint& p, double reach, double* distance) const {
  const Feature* best = nullptr;
  // Starting at reach means only roads within reach count. The <= test lets a later road at an
  // equal distance replace an earlier one.
  double bestDist = reach;
  for (const Feature* r : roads()) {
    for (const Ring& line : r->lines) {
      const double d = DistanceToLine(line, p);
      if (d <= bestDist) {
        bestDist = d;
        best = r;
      }
    }
  }
  // *distance is written only when a road was found, and only when the caller passed somewhere to
  // write it.
  if (best && distance) *distance = bestDist;
  return best;
}

void Dataset::DerivePoiFields() {
  const std::vector<const Feature*> allRoads = roads();
  for (Feature& f : features_) {
    if (f.kind != Kind::Point) continue;
    // FNV-1a over the id, twice with different seeds: stable across loads.
    uint64_t h1 = 1469598103934665603ull, h2 = 1099511628211ull * 31;
    for (unsigned char c : f.id) {
      h1 = (h1 ^ c) * 1099511628211ull;
      h2 = (h2 ^ c) * 1099511628211ull + 7;
    }
    char uid[25];
    // Sixteen hex digits of h1 plus eight of the low 32 bits of h2 make 24 characters, which with
    // the terminator fill the 25-byte buffer.
    std::snprintf(uid, sizeof uid, "%016llx%08llx", static_cast<unsigned long long>(h1),
                  static_cast<unsigned long long>(h2 & 0xFFFFFFFFull));
    f.uid = uid;
    if (f.district.empty()) {
      if (const Feature* d = districtAt(f.point)) f.district = d->name;
    }
    // Cleared first, so a derived road is never carried over. A road name found in the address
    // wins over nearness, and the longest match is taken, so a longer name containing a shorter
    // one beats it.
    f.road.clear();
    size_t longest = 0;
    for (const Feature* r : allRoads) {
      if (!r->name.empty() && r->name.size() > longest && f.address.find(r->name) != std::string::npos) {
        f.road = r->name;
        longest = r->name.size();
      }
    }
    if (f.road.empty()) {
      // Falls back to the nearest named or unnamed road within kPoiRoadReach; if none lies within
      // it, road stays empty.
      if (const Feature* r = nearestRoad(f.point, kPoiRoadReach)) f.road = r->name;
    }
  }
}

bool Dataset::Load(const std::string& dir, std::string* error) {
  classes_.clear();
  features_.clear();
  byId_.clear();
  offices_.clear();
  // Reset before loading, so a failed load leaves an empty bound alongside the emptied containers.
  bound_ = {};
  std::string text;
  try {
    Loader(dir, classes_, features_, byId_, offices_).Run();
  } catch (const LoadError& e) {
    text = e.text;
  } catch (const json::exception& e) {
    text = std::string("unexpected JSON: ") + e.what();
  }
  if (!text.empty()) {
    classes_.clear();
    features_.clear();
    byId_.clear();
    offices_.clear();
    if (error) *error = text;
    return false;
  }
  // Runs only after every file has loaded, since a point's district and road come from features in
  // other files.
  DerivePoiFields();
  bool empty = true;
  for (const Feature& f : features_) {
    // Only point features add their single point; district seats on area features are left out,
    // since their rings already count.
    if (f.kind == Kind::Point) Grow(bound_, empty, f.point);
    for (const Ring& l : f.lines) {
      for (const MapPoint& p : l) Grow(bound_, empty, p);
    }
    for (const auto& poly : f.polygons) {
      for (const Ring& r : poly) {
        for (const MapPoint& p : r) Grow(bound_, empty, p);
      }
    }
  }
  return true;
}

const FeatureClass* Dataset::findClass(const std::string& name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : &it->second;
}

const Feature* Dataset::find(const std::string& id) const {
  auto it = byId_.find(id);
  // The pointer indexes into features_ and stays valid only until the next Load clears or refills
  // it.
  return it == byId_.end() ? nullptr : &features_[it->second];
}

std::vector<const Feature*> Dataset::ofClass(const std::string& cls) const {
  std::vector<const Feature*> out;
  for (const Feature& f : features_) {
    if (f.cls == cls) out.push_back(&f);
  }
  return out;
}

std::vector<const Feature*> Dataset::ofKind(Kind kind) const {
  std::vector<const Feature*> out;
  for (const Feature& f : features_) {
    if (f.kind == kind) out.push_back(&f);
  }
  return out;
}

std::vector<const Feature*> Dataset::roads() const {
  std::vector<const Feature*> out;
  for (const Feature& f : features_) {
    // compare(0, 5, ...) is also safe for class names shorter than five characters; they simply
    // fail to match.
    if (f.kind == Kind::Line && f.cls.compare(0, 5, "road_") == 0) out.push_back(&f);
  }
  return out;
}

}  // namespace mapdata
