#pragma once
// The Beijing data set (tools/mapdata/beijing/) in memory: its classes, its
// features with their geometry in map units, the POIs and the permit offices.
// The writers and the tests load it once on one thread and only read it
// afterwards; nothing here is shared or locked.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mapdata {

enum class Kind { Point, Line, Area, Building };

// Map units: the engine's Mercator metres.
struct MapPoint {
  double x;
  double y;
};
inline bool operator==(const MapPoint& a, const MapPoint& b) { return a.x == b.x && a.y == b.y; }

struct MapRect {
  double left = 0;
  double bottom = 0;
  double right = 0;
  double top = 0;
  bool Contains(const MapPoint& p) const { return p.x >= left && p.x <= right && p.y >= bottom && p.y <= top; }
};

// A GCJ-02 longitude/latitude in map units.
MapPoint Gcj02ToMapUnits(double lon, double lat);

// A polyline, or a closed ring (first point repeated at the end).
using Ring = std::vector<MapPoint>;

// Even-odd test of a point against one closed ring.
bool RingContains(const Ring& ring, const MapPoint& p);

struct FeatureClass {
  std::string name;
  uint32_t style = 0;
  Kind kind = Kind::Point;
  int minLevel = 0;
  int maxLevel = 0;
  int rank = 0;
  // Priority of the class's names among point labels (larger wins): an
  // area's rank orders its fill, its name may need another.
  int labelRank = 0;
  // A traffic state: no features of its own, laid on road polylines.
  bool traffic = false;
};

struct Feature {
  std::string id;
  std::string cls;
  std::string name;
  Kind kind = Kind::Point;
  // Point: the position, also as GCJ-02 longitude/latitude. District: its
  // seat.
  MapPoint point{0, 0};
  double lon = 0;
  double lat = 0;
  // Line: its polylines.
  std::vector<Ring> lines;
  // Area and building: polygons, each the outer ring then its holes.
  std::vector<std::vector<Ring>> polygons;
  // Building: height in metres.
  double height = 0;
  // POI: search fields.
  std::string category;
  std::string address;
  std::string phone;
  std::string district;
  // Derived by the loader for every POI: a stable 24-hex-digit uid from the
  // id, the district by position where the file names none (permit offices),
  // and the road: the data set's road named in the address, else the nearest
  // road within kPoiRoadReach.
  std::string uid;
  std::string road;
};

// How far a POI's road may lie when its address names none (map units).
constexpr double kPoiRoadReach = 2000;

// The point of a polygon (outer ring, then holes, all closed) farthest from
// its outline, to within precision map units: where a name fits best. The
// outer ring's first point for a ring of fewer than four points.
MapPoint PoleOfInaccessibility(const std::vector<Ring>& polygon, double precision);

// Distance from p to a polyline (map units); a huge value for an empty one.
double DistanceToLine(const Ring& line, const MapPoint& p);

enum class OfficeKind { Issuing, Renewal };

struct PermitOffice {
  std::string id;
  std::string name;
  OfficeKind kind = OfficeKind::Issuing;
  std::string address;
  std::string phone;
  double lon = 0;  // GCJ-02
  double lat = 0;
  MapPoint at{0, 0};
};

// Category text of the POIs made from the permit offices.
extern const char* const kIssuingCategory;
extern const char* const kRenewalCategory;

class Dataset {
 public:
  // Reads every file of the data set folder. On the first fault returns false
  // and sets error to a message naming the file and the feature; the data set
  // is then empty.
  bool Load(const std::string& dir, std::string* error);

  const std::map<std::string, FeatureClass>& classes() const { return classes_; }
  const FeatureClass* findClass(const std::string& name) const;

  // Every feature in file order: districts, roads, water, parks, buildings,
  // POIs, then one POI per permit office.
  const std::vector<Feature>& features() const { return features_; }
  const Feature* find(const std::string& id) const;
  std::vector<const Feature*> ofClass(const std::string& cls) const;
  std::vector<const Feature*> ofKind(Kind kind) const;
  // Roads are the line classes named "road_...".
  std::vector<const Feature*> roads() const;
  std::vector<const Feature*> pois() const { return ofKind(Kind::Point); }

  const std::vector<PermitOffice>& permitOffices() const { return offices_; }

  // The district whose polygon holds p; null outside every district.
  const Feature* districtAt(const MapPoint& p) const;
  // The road nearest to p within reach (map units); null when none is.
  // distance, when given, receives its distance.
  const Feature* nearestRoad(const MapPoint& p, double reach, double* distance = nullptr) const;

  // Bound of every point of every feature, in map units.
  const MapRect& bound() const { return bound_; }

 private:
  std::map<std::string, FeatureClass> classes_;
  std::vector<Feature> features_;
  std::map<std::string, size_t> byId_;
  std::vector<PermitOffice> offices_;
  MapRect bound_;

  void DerivePoiFields();
};

}  // namespace mapdata
