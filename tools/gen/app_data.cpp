// Writes the app bundle's data from the Beijing data set's permit offices:
//   make_app_data PERMIT_OFFICES.json OUTDIR
// OUTDIR/data.sqlite (the seed point store: issuing offices type "1"
// "办证点", renewal offices type "2" "续证点"), mapBanZheng.json and
// xuzheng.json (the office lists of the map screens) and the home list's
// pictures root_0.jpg .. root_5.jpg. Coordinates are those the map view
// places pins in: the data set's GCJ-02 points through Gcj02LLToZv09LL,
// written "%.6f". Same input, same bytes.
#include <cairo.h>
#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>


#include "engine/map/core/geometry/CoordSystems.h"

#include "tools/gen/CairoJpeg.h"

namespace {

using nlohmann::json;

// x and y are already formatted text, so the JSON lists and the SQLite rows carry identical
// strings.
struct Office {
  std::string name, address, phone, x, y;
  bool renewal = false;
};

// Fixed six decimals, e.g. 116.3971284 becomes "116.397128"; 64 bytes is ample for any coordinate.
std::string Fixed6(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", v);
  return buffer;
}

// Expects a JSON array. "kind", "name", "lon" and "lat" are required, and a missing one throws a
// json exception that main reports. "address" and "phone" default to empty text.
std::vector<Office> ReadOffices(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  const json list = json::parse(in);
  std::vector<Office> offices;
  for (const json& e : list) {
    const std::string kind = e.at("kind").get<std::string>();
    if (kind != "办证" && kind != "续证") throw std::runtime_error("unknown kind " + kind);
    // The input point is read as lon/lat and converted to the map view's system before formatting.
    _zerva_vi::_VDPoint ll{e.at("lon").get<double>(), e.at("lat").get<double>()}, out{0, 0};
    _zerva_vi::Gcj02LLToZv09LL(ll, &out);
    offices.push_back({e.at("name").get<std::string>(), e.value("address", ""), e.value("phone", ""), Fixed6(out.x),
                       Fixed6(out.y), kind == "续证"});
  }
  return offices;
}

// Keeps only offices whose renewal flag matches, in input order. dump(1) indents by one space, and
// binary mode stops newline translation so the bytes match on every platform.
void WriteList(const std::string& path, const std::vector<Office>& offices, bool renewal) {
  json list = json::array();
  for (const Office& o : offices)
    if (o.renewal == renewal)
      list.push_back({{"pathname", o.name}, {"pointx", o.x}, {"pointy", o.y}, {"subtitle", o.address}, {"phone", o.phone}});
  std::ofstream out(path, std::ios::binary);
  out << list.dump(1) << "\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Copies SQLite's message before freeing it and throws it, using "?" when none was given.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string why = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(why);
  }
}

void WriteStore(const std::string& path, const std::vector<Office>& offices) {
  // Deleting first lets a rerun build a fresh store; otherwise CREATE TABLE would fail on the
  // existing table.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot make " + path);
  // A rollback journal and no delete-time leftovers: the file is the store.
  Exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;");
  Exec(db,
       "CREATE TABLE favpoints(id INTEGER PRIMARY KEY AUTOINCREMENT, pathname TEXT, pointx TEXT, pointy TEXT, "
       "type TEXT NOT NULL DEFAULT '0', typename TEXT NOT NULL DEFAULT '我的标记')");
  // All inserts go in one transaction.
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO favpoints(pathname, pointx, pointy, type, typename) VALUES (?,?,?,?,?)", -1,
                     &insert, nullptr);
  // Issuing offices are inserted before renewal offices. With AUTOINCREMENT, n issuing offices get
  // ids 1..n and renewal offices follow.
  for (bool renewal : {false, true})
    for (const Office& o : offices) {
      if (o.renewal != renewal) continue;
      const std::string type = renewal ? "2" : "1", typeName = renewal ? "续证点" : "办证点";
      const std::string* values[] = {&o.name, &o.x, &o.y, &type, &typeName};
      // SQLITE_TRANSIENT makes SQLite copy each value, because type and typeName die at the end of
      // the iteration.
      for (int i = 0; i < 5; ++i) sqlite3_bind_text(insert, i + 1, values[i]->c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      // Reset lets the one prepared statement be stepped again; the next iteration's binds replace
      // these values.
      sqlite3_reset(insert);
    }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  // VACUUM runs after COMMIT, as it cannot run inside a transaction, and rewrites the file
  // compactly.
  Exec(db, "VACUUM");
  sqlite3_close(db);
}

// ---- pictures ----

struct Picture {
  // Background in cairo's 0–1 channel range. draw runs after this colour has been painted over the
  // whole 100×100 picture.
  double r, g, b;  // background
  void (*draw)(cairo_t*);
};

// Every Draw* starts here: white source, round caps and joins, and its own line width.
void White(cairo_t* cr, double width) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

// A map pin: head circle over a point.
void Pin(cairo_t* cr, double cx, double top, double r) {
  // Cairo's y grows downward, so the arc from 0.8π to 2.2π passes over the top (1.5π) and leaves a
  // gap at the bottom. The line then runs down to the tip. Pin(cr, 50, 34, 9) has its head centred
  // at (50, 43) and its tip at y = 60.1.
  cairo_new_path(cr);
  cairo_arc(cr, cx, top + r, r, M_PI * 0.8, M_PI * 2.2);
  cairo_line_to(cr, cx, top + r * 2.9);
  cairo_close_path(cr);
}

void DrawMap(cairo_t* cr) {  // folded map with a pin
  White(cr, 5);
  // The comma operator chains the path calls on one line.
  cairo_move_to(cr, 18, 30), cairo_line_to(cr, 40, 22), cairo_line_to(cr, 60, 30), cairo_line_to(cr, 82, 22);
  cairo_line_to(cr, 82, 72), cairo_line_to(cr, 60, 80), cairo_line_to(cr, 40, 72), cairo_line_to(cr, 18, 80);
  cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_move_to(cr, 40, 22), cairo_line_to(cr, 40, 72), cairo_move_to(cr, 60, 30), cairo_line_to(cr, 60, 80);
  cairo_stroke(cr);
  Pin(cr, 50, 34, 9);
  cairo_fill(cr);
}

void DrawPermit(cairo_t* cr) {  // a card with a stamp
  White(cr, 5);
  cairo_rectangle(cr, 22, 18, 56, 66);
  cairo_stroke(cr);
  for (double y : {34.0, 46.0, 58.0}) cairo_move_to(cr, 32, y), cairo_line_to(cr, 68, y);
  cairo_stroke(cr);
  cairo_arc(cr, 62, 70, 8, 0, 2 * M_PI);
  cairo_fill(cr);
}

void DrawRenewal(cairo_t* cr) {  // circular arrow
  White(cr, 7);
  cairo_arc(cr, 50, 52, 24, M_PI * 0.15, M_PI * 1.7);
  cairo_stroke(cr);
  // The arrowhead sits at the arc's end angle 1.7π: x ≈ 50 + 24·0.588 = 64.1, y ≈ 52 − 24·0.809 =
  // 32.6.
  const double a = M_PI * 1.7, x = 50 + 24 * std::cos(a), y = 52 + 24 * std::sin(a);
  cairo_move_to(cr, x + 12, y - 2), cairo_line_to(cr, x - 2, y - 10), cairo_line_to(cr, x - 2, y + 8);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void DrawAdd(cairo_t* cr) {  // pin with a plus
  White(cr, 6);
  Pin(cr, 44, 18, 18);
  cairo_fill(cr);
  cairo_move_to(cr, 74, 58), cairo_line_to(cr, 74, 84), cairo_move_to(cr, 61, 71), cairo_line_to(cr, 87, 71);
  cairo_stroke(cr);
}

void DrawList(cairo_t* cr) {  // a list with bullets
  White(cr, 6);
  for (double y : {30.0, 50.0, 70.0}) {
    cairo_arc(cr, 26, y, 5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 40, y), cairo_line_to(cr, 78, y);
    cairo_stroke(cr);
  }
}

void DrawGear(cairo_t* cr) {
  White(cr, 10);
  for (int i = 0; i < 8; ++i) {
    // Eight teeth at 45° steps are stroked from radius 22 to 32. The body disc of radius 23 then
    // covers their inner ends.
    const double a = i * M_PI / 4;
    cairo_move_to(cr, 50 + 22 * std::cos(a), 50 + 22 * std::sin(a));
    cairo_line_to(cr, 50 + 32 * std::cos(a), 50 + 32 * std::sin(a));
  }
  cairo_stroke(cr);
  cairo_arc(cr, 50, 50, 23, 0, 2 * M_PI);
  cairo_fill(cr);
  // The centre hole repeats the gear picture's own background colour, so it reads as a hole.
  cairo_set_source_rgb(cr, 0.45, 0.45, 0.5);
  cairo_arc(cr, 50, 50, 9, 0, 2 * M_PI);
  cairo_fill(cr);
}


void WritePictures(const std::string& dir) {
  // Array order fixes the file names: entry i becomes root_i.jpg.
  const Picture pictures[] = {
      {0.20, 0.55, 0.85, DrawMap},     {0.85, 0.35, 0.25, DrawPermit}, {0.25, 0.65, 0.45, DrawRenewal},
      {0.60, 0.35, 0.75, DrawAdd},     {0.95, 0.60, 0.15, DrawList},   {0.45, 0.45, 0.50, DrawGear},
  };
  for (int i = 0; i < 6; ++i) {
    // 100×100 RGB24, written at JPEG quality 92.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, pictures[i].r, pictures[i].g, pictures[i].b);
    cairo_paint(cr);
    pictures[i].draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    WriteCairoJpeg(dir + "/root_" + std::to_string(i) + ".jpg", surface, 92);
    cairo_surface_destroy(surface);
  }
}

}  // namespace

// Wrong arguments exit with 2 and any thrown failure exits with 1. The offices are read once and
// feed the store and both lists before the pictures are drawn.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_app_data PERMIT_OFFICES.json OUTDIR\n";
    return 2;
  }
  try {
    const std::string out = argv[2];
    const std::vector<Office> offices = ReadOffices(argv[1]);
    WriteStore(out + "/data.sqlite", offices);
    WriteList(out + "/mapBanZheng.json", offices, false);
    WriteList(out + "/xuzheng.json", offices, true);
    WritePictures(out);
  } catch (const std::exception& e) {
    std::cerr << "make_app_data: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
