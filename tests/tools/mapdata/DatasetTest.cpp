/*
 * Tests the map data set in two ways. BeijingData loads the committed Beijing data once per suite
 * and checks its content: class counts, known names, ring geometry, class declarations and permit
 * offices. DatasetFiles writes a small valid set into a temporary folder and breaks one file per
 * case. It then checks that Load names the file and feature in its error and leaves the Dataset
 * empty. Positions come from the files as longitude/latitude and are held in map units after Load,
 * so expected points are built with Gcj02ToMapUnits.
 */
#include "tools/mapdata/dataset/Dataset.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mapdata {
namespace {

// ---------------------------------------------------------------------------
// The committed Beijing data set.

class BeijingData : public ::testing::Test {
 protected:
  // Loaded once for all tests of the suite; a failure is not raised here but in SetUp, so every
  // test reports error_.
  static void SetUpTestSuite() {
    data_ = new Dataset;
    loaded_ = data_->Load(ZERVA_BEIJING_DATA_DIR, &error_);
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  // Stops each test at once when the shared load failed.
  void SetUp() override { ASSERT_TRUE(loaded_) << error_; }

  // Linear search within one class. When the feature is absent, it records a failure and returns a
  // static empty Feature, so the caller still gets a reference.
  static const Feature& Named(const std::string& cls, const std::string& name) {
    for (const Feature* f : data_->ofClass(cls)) {
      if (f->name == name) return *f;
    }
    ADD_FAILURE() << cls << " " << name << " missing";
    static const Feature none;
    return none;
  }

  // Bound of the districts' outlines: Beijing.
  static MapRect DistrictBound() {
    // Starts inverted so the first point sets all four edges. Only each polygon's outer ring
    // (poly[0]) is read, since holes lie inside it.
    MapRect r{1e300, 1e300, -1e300, -1e300};
    for (const Feature* d : data_->ofClass("district")) {
      for (const auto& poly : d->polygons) {
        for (const MapPoint& p : poly[0]) {
          r.left = std::min(r.left, p.x);
          r.right = std::max(r.right, p.x);
          r.bottom = std::min(r.bottom, p.y);
          r.top = std::max(r.top, p.y);
        }
      }
    }
    return r;
  }

  static Dataset* data_;
  static bool loaded_;
  static std::string error_;
};

Dataset* BeijingData::data_ = nullptr;
bool BeijingData::loaded_ = false;
std::string BeijingData::error_;

// Counts UTF-16 units of UTF-8 text. Each byte that is not a continuation (10xxxxxx) starts a code
// point, and a lead byte of 0xF0 or above starts a four-byte one, which needs a surrogate pair.
// For example, "天安门" is 9 bytes and 3 units, while one F0-led emoji is 2 units.
size_t Utf16Units(const std::string& s) {
  size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Each class must hold between min and max features, both inclusive; district and road_ring are
// pinned to exact counts.
TEST_F(BeijingData, HoldsWhatTheMapShows) {
  struct Count {
    const char* cls;
    size_t min;
    size_t max;
  } counts[] = {
      {"district", 16, 16}, {"road_ring", 5, 5},        {"road_expressway", 10, 40}, {"road_arterial", 8, 60},
      {"river", 3, 40},     {"water_lake", 6, 40},      {"park", 4, 60},             {"building", 20, 200},
      {"poi_subway", 100, 300}, {"poi_hospital", 20, 100}, {"poi_checkpoint", 10, 40}, {"poi_airport", 2, 10},
      {"poi_railway_station", 4, 20},
  };
  for (const Count& c : counts) {
    const size_t n = data_->ofClass(c.cls).size();
    EXPECT_GE(n, c.min) << c.cls;
    EXPECT_LE(n, c.max) << c.cls;
  }
  // Expressways and arterials together must give at least 20 roads, above either class's own
  // minimum.
  EXPECT_GE(data_->ofClass("road_expressway").size() + data_->ofClass("road_arterial").size(), 20u);
  const size_t pois = data_->pois().size();
  EXPECT_GE(pois, 300u);
  EXPECT_LE(pois, 500u);

  const std::pair<const char*, const char*> named[] = {
      {"road_arterial", "长安街"},     {"road_expressway", "机场高速"}, {"road_expressway", "京藏高速"},
      {"road_expressway", "京港澳高速"}, {"road_expressway", "京承高速"}, {"road_expressway", "京哈高速"},
      {"road_expressway", "京开高速"},  {"road_expressway", "京沪高速"}, {"river", "永定河"},
      {"river", "通惠河"},             {"river", "潮白河"},             {"water_lake", "昆明湖"},
      {"water_lake", "后海"},          {"water_lake", "前海"},          {"water_lake", "西海"},
      {"water_lake", "北海"},          {"water_lake", "中南海"},        {"park", "颐和园"},
      {"park", "天坛公园"},            {"park", "奥林匹克森林公园"},    {"park", "景山公园"},
      {"poi_landmark", "天安门"},      {"poi_airport", "北京首都国际机场"}, {"poi_airport", "北京大兴国际机场"},
      {"poi_railway_station", "北京西站"},
  };
  // Called only for the failure Named records when a feature is missing.
  for (const auto& [cls, name] : named) Named(cls, name);

  // Extruded blocks stand in the CBD, east of the third ring's Guomao bridge.
  const MapPoint guomao = Gcj02ToMapUnits(116.4615, 39.9088);
  // Each building is placed by the first vertex of its first outer ring, which must lie within
  // 2500 units of the Guomao point; its height must lie between 20 and 600.
  for (const Feature* b : data_->ofClass("building")) {
    const MapPoint& p = b->polygons[0][0][0];
    EXPECT_LT(std::hypot(p.x - guomao.x, p.y - guomao.y), 2500) << b->id;
    EXPECT_GT(b->height, 20) << b->id;
    EXPECT_LT(b->height, 600) << b->id;
  }
}

TEST_F(BeijingData, RingRoadsAreClosedNestedAndDetailed) {
  const char* const names[] = {"二环路", "三环路", "四环路", "五环路", "六环路"};
  std::vector<const Ring*> rings;
  // Each ring must be one closed line (first point equals last) of at least 40 points.
  for (const char* name : names) {
    const Feature& f = Named("road_ring", name);
    ASSERT_EQ(f.lines.size(), 1u) << name;
    const Ring& r = f.lines[0];
    EXPECT_GE(r.size(), 40u) << name;
    EXPECT_EQ(r.front(), r.back()) << name;
    rings.push_back(&r);
  }
  // Each ring lies wholly inside the next one out: no two rings cross.
  for (size_t i = 0; i + 1 < rings.size(); ++i) {
    // Only vertices are tested, not edges. ASSERT stops at the first stray point instead of
    // listing every one.
    for (const MapPoint& p : *rings[i]) {
      ASSERT_TRUE(RingContains(*rings[i + 1], p)) << names[i] << " leaves " << names[i + 1];
    }
  }
}

TEST_F(BeijingData, EveryFeatureLiesInsideBeijing) {
  // The districts' outline is the reference box that every other feature is held to.
  const MapRect beijing = DistrictBound();
  ASSERT_GT(beijing.right - beijing.left, 100000);  // about 180 km
  // EXPECT, not ASSERT, so every stray point is listed with its feature.
  auto inside = [&](const Feature& f, const MapPoint& p) {
    EXPECT_TRUE(beijing.Contains(p)) << f.id << " " << f.name << " at " << p.x << "," << p.y;
  };
  for (const Feature& f : data_->features()) {
    if (f.kind == Kind::Point) inside(f, f.point);
    for (const Ring& l : f.lines) {
      for (const MapPoint& p : l) inside(f, p);
    }
    for (const auto& poly : f.polygons) {
      for (const Ring& r : poly) {
        for (const MapPoint& p : r) inside(f, p);
      }
    }
  }
  // The data set's own bound must also lie within the districts' box.
  EXPECT_GE(data_->bound().left, beijing.left);
  EXPECT_LE(data_->bound().right, beijing.right);
  EXPECT_GE(data_->bound().bottom, beijing.bottom);
  EXPECT_LE(data_->bound().top, beijing.top);
}

TEST_F(BeijingData, PoisCarrySearchFieldsAndNamesFitTheTiles) {
  // Every POI needs a category, an address starting with "北京市" (rfind at 0 tests the prefix) and a
  // phone of only digits and dashes.
  for (const Feature* p : data_->pois()) {
    EXPECT_FALSE(p->category.empty()) << p->id;
    EXPECT_EQ(p->address.rfind("北京市", 0), 0u) << p->id << " " << p->address;
    EXPECT_FALSE(p->phone.empty()) << p->id;
    EXPECT_EQ(p->phone.find_first_not_of("0123456789-"), std::string::npos) << p->id << " " << p->phone;
  }
  // Tile labels keep at most 22 UTF-16 units of a name.
  for (const Feature& f : data_->features()) {
    EXPECT_LE(Utf16Units(f.name), 22u) << f.id << " " << f.name;
    // Areas may go unnamed; points and lines must carry a name.
    if (f.kind == Kind::Point || f.kind == Kind::Line) {
      EXPECT_FALSE(f.name.empty()) << f.id;
    }
  }
}

TEST_F(BeijingData, EveryClassIsDeclaredUsedAndOfItsKind) {
  std::set<std::string> used;
  // Every feature's class must be declared and of the same kind as the feature.
  for (const Feature& f : data_->features()) {
    const FeatureClass* c = data_->findClass(f.cls);
    ASSERT_NE(c, nullptr) << f.id;
    EXPECT_EQ(c->kind, f.kind) << f.id;
    used.insert(f.cls);
  }
  std::set<uint32_t> styles;
  for (const auto& [name, c] : data_->classes()) {
    // A declared class without features would be a style nobody draws.
    EXPECT_EQ(used.count(name), c.traffic ? 0u : 1u) << name;
    // Style ids are unique across all classes.
    EXPECT_TRUE(styles.insert(c.style).second) << name;
    // The hundreds digit of the style id is the kind.
    const uint32_t group = c.style / 100;
    const uint32_t expected = c.traffic ? 5 : c.kind == Kind::Point ? 1 : c.kind == Kind::Line ? 2
                                                                      : c.kind == Kind::Area   ? 3
                                                                                               : 4;
    EXPECT_EQ(group, expected) << name;
  }
  // Levels the map relies on: all five rings in the city package's coarsest
  // level, the gate and its avenue at street level.
  const std::pair<const char*, int> shownBy[] = {{"road_ring", 11}, {"poi_landmark", 16}, {"road_arterial", 16}};
  // Each listed class must start no later than its level and reach at least level 22.
  for (const auto& [cls, level] : shownBy) {
    const FeatureClass* c = data_->findClass(cls);
    ASSERT_NE(c, nullptr) << cls;
    EXPECT_LE(c->minLevel, level) << cls;
    EXPECT_GE(c->maxLevel, 22) << cls;
  }
}

TEST_F(BeijingData, TiananmenLiesInsideTheSecondRingInMapUnits) {
  const Feature& tiananmen = Named("poi_landmark", "天安门");
  // The service's map units of Tiananmen, after the GCJ-02 shift.
  EXPECT_NEAR(tiananmen.point.x, 12958160, 100);
  EXPECT_NEAR(tiananmen.point.y, 4825910, 100);
  const Ring& ring2 = Named("road_ring", "二环路").lines.at(0);
  // The gate must lie within the second ring.
  EXPECT_TRUE(RingContains(ring2, tiananmen.point));
  // 长安街 passes just south of the gate.
  const Ring& changan = Named("road_arterial", "长安街").lines.at(0);
  // Distance to the nearest vertex of the avenue, not to its segments, must be under 300 units.
  double nearest = 1e300;
  for (const MapPoint& p : changan) nearest = std::min(nearest, std::hypot(p.x - tiananmen.point.x, p.y - tiananmen.point.y));
  EXPECT_LT(nearest, 300);
  // The capital airport lies outside the fifth ring, inside the sixth.
  const MapPoint airport = Named("poi_airport", "北京首都国际机场").point;
  EXPECT_FALSE(RingContains(Named("road_ring", "五环路").lines.at(0), airport));
  EXPECT_TRUE(RingContains(Named("road_ring", "六环路").lines.at(0), airport));
}

TEST_F(BeijingData, PermitOfficesAreOneListAlsoShownAsPois) {
  // Each office must also appear as a POI of class poi_permit_office, with the same id, name,
  // address, phone and position. Its category follows its kind.
  const auto& offices = data_->permitOffices();
  ASSERT_FALSE(offices.empty());
  std::set<OfficeKind> kinds;
  for (const PermitOffice& o : offices) {
    kinds.insert(o.kind);
    const Feature* poi = data_->find(o.id);
    ASSERT_NE(poi, nullptr) << o.id;
    EXPECT_EQ(poi->cls, "poi_permit_office");
    EXPECT_EQ(poi->name, o.name);
    EXPECT_EQ(poi->address, o.address);
    EXPECT_EQ(poi->phone, o.phone);
    EXPECT_EQ(poi->point, o.at);
    EXPECT_EQ(poi->category, o.kind == OfficeKind::Issuing ? kIssuingCategory : kRenewalCategory);
  }
  // Both issuing and renewal offices must be present.
  EXPECT_EQ(kinds.size(), 2u) << "both issuing and renewal offices";
  // The office class holds the offices and nothing else.
  EXPECT_EQ(data_->ofClass("poi_permit_office").size(), offices.size());
  // Listed once: no hand-made POI repeats an office's name.
  std::map<std::string, int> names;
  // Names are counted over all POIs, so a hand-made POI with an office's name makes that count 2.
  for (const Feature* p : data_->pois()) ++names[p->name];
  for (const PermitOffice& o : offices) EXPECT_EQ(names[o.name], 1) << o.name;
}

// ---------------------------------------------------------------------------
// The loader on small, broken copies.

class DatasetFiles : public ::testing::Test {
 protected:
  // Empties the folder and restores the valid files, because the broken-files test calls SetUp
  // again for each case. traffic_slow is declared with no features, as the traffic rule requires.
  void SetUp() override {
    dir_ = tmp_.path();
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(entry.path());
    files_ = {
        {"classes.json",
         R"({"classes":{
              "district":{"style":301,"kind":"area","minLevel":8,"maxLevel":22,"rank":1},
              "road_ring":{"style":201,"kind":"line","minLevel":8,"maxLevel":22,"rank":2},
              "poi_landmark":{"style":101,"kind":"point","minLevel":12,"maxLevel":22,"rank":3},
              "poi_permit_office":{"style":104,"kind":"point","minLevel":11,"maxLevel":22,"rank":4},
              "traffic_slow":{"style":502,"kind":"line","minLevel":11,"maxLevel":22,"rank":5,"traffic":true}}})"},
        {"districts.geojson",
         R"({"type":"FeatureCollection","features":[{"id":"110101","type":"Feature","properties":{"name":"东城区"},
              "geometry":{"type":"MultiPolygon","coordinates":[[[[116.38,39.86],[116.45,39.86],[116.45,39.97],[116.38,39.86]]]]}}]})"},
        {"roads.geojson",
         R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"id":"r1","class":"road_ring","name":"二环路"},
              "geometry":{"type":"LineString","coordinates":[[116.39,39.90],[116.40,39.91]]}}]})"},
        {"water.geojson", R"({"type":"FeatureCollection","features":[]})"},
        {"parks.geojson", R"({"type":"FeatureCollection","features":[]})"},
        {"buildings.geojson", R"({"type":"FeatureCollection","features":[]})"},
        {"pois.geojson", Poi(R"("id":"P1","class":"poi_landmark","name":"天安门","category":"景点","address":"北京市","phone":"1")",
                             "[116.39747,39.908823]")},
        {"permit_offices.json",
         R"([{"id":"BZ01","name":"办证点","kind":"办证","address":"北京市","phone":"2","lon":116.4,"lat":39.9}])"},
    };
  }

  // A one-feature FeatureCollection with the given properties and coordinates; the geometry type
  // defaults to Point.
  static std::string Poi(const std::string& props, const std::string& coords, const std::string& type = "Point") {
    return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{)" + props +
           R"(},"geometry":{"type":")" + type + R"(","coordinates":)" + coords + "}}]}";
  }

  void Write() {
    for (const auto& [name, text] : files_) {
      // An empty text leaves the file unwritten, which the "file missing" case relies on.
      if (text.empty()) continue;  // left out
      std::ofstream(dir_ / name, std::ios::binary) << text;
    }
  }

  TempDir tmp_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> files_;
};

TEST_F(DatasetFiles, SmallSetLoadsWithOfficesAddedToThePois) {
  Write();
  Dataset d;
  std::string error;
  ASSERT_TRUE(d.Load(dir_.string(), &error)) << error;
  // Four features: the district, the ring road, the landmark and the office.
  EXPECT_EQ(d.features().size(), 4u);
  ASSERT_NE(d.find("district-110101"), nullptr);
  EXPECT_EQ(d.find("district-110101")->polygons.size(), 1u);
  // File POIs come first and offices are appended after them; the office kind "办证" gives
  // kIssuingCategory.
  ASSERT_EQ(d.pois().size(), 2u);
  EXPECT_EQ(d.pois()[1]->id, "BZ01");
  EXPECT_EQ(d.pois()[1]->category, kIssuingCategory);
  EXPECT_EQ(d.roads().size(), 1u);
  EXPECT_EQ(d.findClass("traffic_slow")->traffic, true);
  EXPECT_EQ(d.findClass("poi_landmark")->style, 101u);
  // The bound covers every point, here the district's corners; the shift
  // to map units is not a pure translation, so the south edge is the lower
  // of the two southern corners.
  const MapPoint sw = Gcj02ToMapUnits(116.38, 39.86);
  const MapPoint se = Gcj02ToMapUnits(116.45, 39.86);
  EXPECT_DOUBLE_EQ(d.bound().left, sw.x);
  EXPECT_DOUBLE_EQ(d.bound().right, se.x);
  EXPECT_DOUBLE_EQ(d.bound().bottom, std::min(sw.y, se.y));
}

// Each case replaces one file's text and names the fragment the error must contain. For "id
// twice", the clash is reported at pois.geojson, the later of the two files holding P1. For a
// district, the error gives the feature's index and its derived "district-" id.
TEST_F(DatasetFiles, BrokenFilesFailWithTheFileAndFeatureNamed) {
  const std::string landmark = R"("id":"P1","class":"poi_landmark","name":"天安门","category":"景点","address":"北京市")";
  struct Case {
    const char* what;
    const char* file;
    std::string text;
    const char* message;
  } cases[] = {
      {"not JSON", "classes.json", "{\"classes\":", "classes.json: not valid JSON"},
      {"file missing", "roads.geojson", "", "roads.geojson: cannot be opened"},
      {"class not declared", "pois.geojson",
       Poi(R"("id":"P1","class":"poi_zoo","name":"动物园","category":"c","address":"a","phone":"1")", "[116.4,39.9]"),
       "pois.geojson: feature P1: class \"poi_zoo\" is not in classes.json"},
      {"phone missing", "pois.geojson", Poi(landmark, "[116.4,39.9]"), "feature P1: missing \"phone\""},
      {"geometry of another kind", "pois.geojson", Poi(landmark + R"(,"phone":"1")", "[[116.4,39.9],[116.5,39.9]]", "LineString"),
       "feature P1: LineString for a point class"},
      {"latitude as text", "pois.geojson", Poi(landmark + R"(,"phone":"1")", R"([116.4,"39.9"])"), "feature P1: bad position"},
      {"latitude out of range", "pois.geojson", Poi(landmark + R"(,"phone":"1")", "[116.4,95]"),
       "feature P1: coordinate out of range"},
      {"ring not closed", "districts.geojson",
       R"({"type":"FeatureCollection","features":[{"id":"110101","properties":{"name":"东城区"},
           "geometry":{"type":"Polygon","coordinates":[[[116.38,39.86],[116.45,39.86],[116.45,39.97],[116.40,39.97]]]}}]})",
       "districts.geojson: feature 0 (district-110101): ring not closed"},
      {"short ring", "districts.geojson",
       R"({"type":"FeatureCollection","features":[{"id":"110101","properties":{"name":"东城区"},
           "geometry":{"type":"Polygon","coordinates":[[[116.38,39.86],[116.45,39.86],[116.38,39.86]]]}}]})",
       "ring of fewer than 4 points"},
      {"traffic state as a feature", "roads.geojson",
       Poi(R"("id":"t1","class":"traffic_slow","name":"x")", "[[116.4,39.9],[116.5,39.9]]", "LineString"),
       "feature t1: class \"traffic_slow\" is a traffic state"},
      {"id twice", "roads.geojson",
       Poi(R"("id":"P1","class":"road_ring","name":"二环路")", "[[116.4,39.9],[116.5,39.9]]", "LineString"),
       "pois.geojson: feature P1: id used twice"},
      {"office id clashes with a POI", "permit_offices.json",
       R"([{"id":"P1","name":"办证点","kind":"办证","address":"北京市","phone":"2","lon":116.4,"lat":39.9}])",
       "permit_offices.json: office P1: id used twice"},
      {"office of no known kind", "permit_offices.json",
       R"([{"id":"BZ01","name":"办证点","kind":"检查","address":"北京市","phone":"2","lon":116.4,"lat":39.9}])",
       "office BZ01: kind is neither"},
      {"office without position", "permit_offices.json",
       R"([{"id":"BZ01","name":"办证点","kind":"续证","address":"北京市","phone":"2","lon":116.4}])",
       "office BZ01: \"lat\" is not a number"},
      {"style id twice", "classes.json",
       R"({"classes":{"district":{"style":301,"kind":"area","minLevel":8,"maxLevel":22,"rank":1},
                      "road_ring":{"style":301,"kind":"line","minLevel":8,"maxLevel":22,"rank":2}}})",
       "style id used twice"},
      {"levels reversed", "classes.json",
       R"({"classes":{"district":{"style":301,"kind":"area","minLevel":12,"maxLevel":8,"rank":1}}})",
       "class district: minLevel above maxLevel"},
      {"kind unknown", "classes.json",
       R"({"classes":{"district":{"style":301,"kind":"volume","minLevel":8,"maxLevel":22,"rank":1}}})",
       "unknown kind \"volume\""},
      {"not a FeatureCollection", "water.geojson", R"({"type":"Feature"})", "water.geojson: not a FeatureCollection"},
  };
  // SetUp resets the folder for every case. A failed Load must leave features, classes and offices
  // all empty, with no partial result.
  for (const Case& c : cases) {
    SetUp();
    files_[c.file] = c.text;
    Write();
    Dataset d;
    std::string error;
    EXPECT_FALSE(d.Load(dir_.string(), &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(d.features().empty()) << c.what;
    EXPECT_TRUE(d.classes().empty()) << c.what;
    EXPECT_TRUE(d.permitOffices().empty()) << c.what;
  }
}

}  // namespace
}  // namespace mapdata
