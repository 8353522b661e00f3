// The base-map frame benchmark's peer: the same Beijing data drawn by
// Mapnik's AGG renderer into a picture of the same size and view. The data
// set goes out as GeoJSON in map units (one file per kind, lowest rank
// first), so the peer reads the geometry the engine's tiles are made from.
// Built only when libmapnik-dev is found.
#include "bench/BasemapFramePeer.h"

#include <mapnik/agg_renderer.hpp>
#include <mapnik/box2d.hpp>
#include <mapnik/datasource_cache.hpp>
#include <mapnik/image.hpp>
#include <mapnik/load_map.hpp>
#include <mapnik/map.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/mapdata/dataset/Dataset.h"

namespace {

// Ring writes one coordinate list as a JSON array of [x,y] pairs with two decimals each, putting a
// comma before every pair after the first. For example, points (1,2) and (3.456,4) give
// [[1.00,2.00],[3.46,4.00]]. An empty ring gives [].
void Ring(std::ostream& out, const mapdata::Ring& ring) {
  out << '[';
  char buf[64];
  for (size_t i = 0; i < ring.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s[%.2f,%.2f]", i ? "," : "", ring[i].x, ring[i].y);
    out << buf;
  }
  out << ']';
}

// Features of one kind, lowest rank first, with their class's levels.
bool Export(const mapdata::Dataset& data, mapdata::Kind kind, const std::string& path) {
  // The sort below is stable, so features of equal rank keep the data set's order. A feature whose
  // class is not found sorts as rank 0, but the loop then skips it.
  std::vector<const mapdata::Feature*> fs = data.ofKind(kind);
  auto rank = [&](const mapdata::Feature* f) {
    const mapdata::FeatureClass* c = data.findClass(f->cls);
    return c ? c->rank : 0;
  };
  std::stable_sort(fs.begin(), fs.end(), [&](auto* a, auto* b) { return rank(a) < rank(b); });
  std::ofstream out(path);
  out << R"({"type":"FeatureCollection","features":[)";
  bool first = true;
  for (const mapdata::Feature* f : fs) {
    const mapdata::FeatureClass* c = data.findClass(f->cls);
    // Without its class a feature has no minz/maxz, which every style filter needs, so it is left
    // out of the file.
    if (!c) continue;
    // cls, minz, maxz and h are the attributes the filters in Style read; h feeds the extrusion
    // height of buildings.
    out << (first ? "" : ",") << R"({"type":"Feature","properties":{"cls":")" << f->cls << R"(","minz":)"
        << c->minLevel << R"(,"maxz":)" << c->maxLevel << R"(,"h":)" << f->height << R"(},"geometry":)";
    first = false;
    // Only lines become a MultiLineString; areas and buildings both become a MultiPolygon, each
    // polygon written as a list of rings.
    if (kind == mapdata::Kind::Line) {
      out << R"({"type":"MultiLineString","coordinates":[)";
      for (size_t i = 0; i < f->lines.size(); ++i) {
        if (i) out << ',';
        Ring(out, f->lines[i]);
      }
    } else {
      out << R"({"type":"MultiPolygon","coordinates":[)";
      for (size_t p = 0; p < f->polygons.size(); ++p) {
        out << (p ? ",[" : "[");
        for (size_t r = 0; r < f->polygons[p].size(); ++r) {
          if (r) out << ',';
          Ring(out, f->polygons[p][r]);
        }
        out << ']';
      }
    }
    // This closes the coordinates array, the geometry object and the feature object, in that
    // order.
    out << "]}}";
  }
  out << "]}\n";
  // The stream's state turns a failed open or a failed write into false, which Start reports as an
  // error.
  return bool(out);
}

// Road widths in pixels at a level, about as the engine draws them.
double RoadWidth(const std::string& cls, int level) {
  // The width doubles every two levels from 14 px at level 18. An expressway at 18 gives 14; an
  // arterial at 16 gives 0.7*14*0.5 = 4.9; an arterial at 10 gives 0.6125, which is raised to 1.
  const double main = cls == "road_arterial" ? 0.7 : 1.0;
  return std::max(1.0, main * 14.0 * std::pow(2.0, (level - 18) / 2.0));
}

std::string Style(int level) {
  std::ostringstream x;
  // A feature passes the filter only when minz <= level <= maxz. The comparison signs are escaped
  // because the text becomes XML.
  const std::string in = "[minz] &lt;= " + std::to_string(level) + " and [maxz] &gt;= " + std::to_string(level);
  // The map uses spherical Mercator in metres. The background has the same colour as the district
  // fill, so districts do not show against it.
  x << R"(<Map srs="+proj=merc +a=6378137 +b=6378137 +units=m +no_defs" background-color="#f4f1ea">)";
  x << R"(<Style name="areas"><Rule><Filter>)" << in << R"( and [cls] = 'district'</Filter>)"
    << R"(<PolygonSymbolizer fill="#f4f1ea"/></Rule>)"
    << R"(<Rule><Filter>)" << in << R"( and [cls] = 'park'</Filter><PolygonSymbolizer fill="#cde6b4"/></Rule>)"
    << R"(<Rule><Filter>)" << in
    << R"( and [cls] = 'water_lake'</Filter><PolygonSymbolizer fill="#aacbee"/></Rule></Style>)";
  // Casings are 2 px wider than the fills. The lines layer lists this style before "fills", so the
  // wider stroke stays visible as an outline on both sides.
  x << R"(<Style name="casings">)";
  for (const char* cls : {"road_arterial", "road_expressway", "road_ring"}) {
    x << R"(<Rule><Filter>)" << in << " and [cls] = '" << cls << "'</Filter><LineSymbolizer stroke=\"#d69a2e\" "
      << "stroke-width=\"" << RoadWidth(cls, level) + 2 << R"(" stroke-linecap="round"/></Rule>)";
  }
  x << "</Style>";
  x << R"(<Style name="fills">)";
  x << R"(<Rule><Filter>)" << in
    << R"( and [cls] = 'river'</Filter><LineSymbolizer stroke="#aacbee" stroke-width="2"/></Rule>)";
  for (const char* cls : {"road_arterial", "road_expressway", "road_ring"}) {
    const char* colour = std::string(cls) == "road_arterial" ? "#ffeca0" : "#fcc456";
    x << R"(<Rule><Filter>)" << in << " and [cls] = '" << cls << "'</Filter><LineSymbolizer stroke=\"" << colour
      << "\" stroke-width=\"" << RoadWidth(cls, level) << R"(" stroke-linecap="round"/></Rule>)";
  }
  x << "</Style>";
  x << R"(<Style name="buildings"><Rule><Filter>)" << in << "</Filter>";
  // From level 18 up, buildings are extruded with a height of h*0.25; below that they are drawn as
  // flat polygons of the same colour.
  if (level >= 18) x << R"(<BuildingSymbolizer fill="#e1dcd5" height="[h] * 0.25"/>)";
  else x << R"(<PolygonSymbolizer fill="#e1dcd5"/>)";
  x << "</Rule></Style>";
  return x.str();
}

// The style names are emitted in the given order, which is the order the layer applies them. The
// datasource is the GeoJSON file that Start wrote.
std::string Layer(const std::string& name, const std::string& file, std::initializer_list<const char*> styles) {
  std::string s = "<Layer name=\"" + name + "\" srs=\"+proj=merc +a=6378137 +b=6378137 +units=m +no_defs\">";
  for (const char* st : styles) s += std::string("<StyleName>") + st + "</StyleName>";
  return s + "<Datasource><Parameter name=\"type\">geojson</Parameter><Parameter name=\"file\">" + file +
         "</Parameter></Datasource></Layer>";
}

}  // namespace

// dir is the scratch folder Start wrote the three files into. maps holds one parsed map per level,
// because the style text depends on the level.
struct BasemapFramePeer::Impl {
  std::string dir;
  std::map<int, std::unique_ptr<mapnik::Map>> maps;  // one per level
};

BasemapFramePeer::BasemapFramePeer() : impl_(std::make_unique<Impl>()) {}
BasemapFramePeer::~BasemapFramePeer() = default;

// Start must succeed before Draw, since Draw reads the files under dir. A load failure leaves
// error as set by Dataset::Load.
bool BasemapFramePeer::Start(const std::string& dataDir, const std::string& scratch, std::string* error) {
  mapdata::Dataset data;
  if (!data.Load(dataDir, error)) return false;
  impl_->dir = scratch;
  if (!Export(data, mapdata::Kind::Area, scratch + "/areas.geojson") ||
      !Export(data, mapdata::Kind::Line, scratch + "/lines.geojson") ||
      !Export(data, mapdata::Kind::Building, scratch + "/buildings.geojson")) {
    *error = "cannot write the GeoJSON under " + scratch;
    return false;
  }
  // Registering the input plugins lets the "geojson" datasource type in each Layer resolve when
  // the map is loaded.
  mapnik::datasource_cache::instance().register_datasources(ZERVA_MAPNIK_INPUT_PLUGINS);
  return true;
}

bool BasemapFramePeer::Draw(double cx, double cy, double pixelsPerUnit, int level, int width, int height,
                            std::string* error) {
  // operator[] creates an empty entry on the first Draw at a level. The map is then built once and
  // reused by later calls at that level.
  std::unique_ptr<mapnik::Map>& map = impl_->maps[level];
  try {
    if (!map) {
      map = std::make_unique<mapnik::Map>(width, height);
      const std::string& d = impl_->dir;
      const std::string xml = Style(level) + Layer("areas", d + "/areas.geojson", {"areas"}) +
                              Layer("lines", d + "/lines.geojson", {"casings", "fills"}) +
                              Layer("buildings", d + "/buildings.geojson", {"buildings"}) + "</Map>";
      mapnik::load_map_string(*map, xml);
    }
    // These are half the view's extent in map units; for example, width 640 at 0.125 pixels per
    // unit gives hw = 2560.
    const double hw = width / 2.0 / pixelsPerUnit, hh = height / 2.0 / pixelsPerUnit;
    map->zoom_to_box(mapnik::box2d<double>(cx - hw, cy - hh, cx + hw, cy + hh));
    // The picture is not read afterwards; only the rendering into it matters here.
    mapnik::image_rgba8 picture(width, height);
    mapnik::agg_renderer<mapnik::image_rgba8> renderer(*map, picture);
    renderer.apply();
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}
