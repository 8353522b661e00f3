/*
 * Draws imagery tiles with cairo and compresses them to JPEG. The constructor records each
 * non-point feature with its bounding box and keeps the first line of the two named ring roads as
 * the urban and old-city outlines. Tile rejects unknown levels and tiles outside the data set's
 * bound. Pixels then paints through Draw: a base colour, district tints, city fills, Patches, then
 * features class by class. Pixels adds grain keyed to world pixel coordinates, so neighbouring
 * tiles join, and EncodeJpeg compresses the result. Noise comes only from Mix64 of cell or pixel
 * coordinates and level, not from a random source.
 */
#include "tools/mapdata/live/SatelliteTiles.h"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/mapdata/live/Bytes.h"

namespace mapdata {
namespace live {

namespace {

constexpr int kPx = 256;

// Channels in 0..1, as cairo takes them.
struct Rgb {
  double r, g, b;
};

// Starts at plus and minus 1e18, so the first point sets all four sides. The box covers f.point as
// well as every line and polygon-ring point.
MapRect BoxOf(const Feature& f) {
  MapRect box{1e18, 1e18, -1e18, -1e18};
  auto add = [&box](const MapPoint& p) {
    box.left = std::min(box.left, p.x);
    box.right = std::max(box.right, p.x);
    box.bottom = std::min(box.bottom, p.y);
    box.top = std::max(box.top, p.y);
  };
  add(f.point);
  for (const Ring& l : f.lines) for (const MapPoint& p : l) add(p);
  for (const auto& poly : f.polygons) for (const Ring& r : poly) for (const MapPoint& p : r) add(p);
  return box;
}

// Overlap test against the tile grown by margin. Draw uses 60 units, so road casings (at most 53
// units wide) whose centreline lies just outside the tile are still drawn.
bool Meets(const MapRect& a, const TileBound& b, double margin) {
  return a.right >= b.left - margin && a.left <= b.right + margin && a.top >= b.bottom - margin &&
         a.bottom <= b.top + margin;
}

// Starts a new subpath at the first point; an empty ring adds nothing.
void PathRing(cairo_t* cr, const Ring& r) {
  if (r.empty()) return;
  cairo_move_to(cr, r[0].x, r[0].y);
  for (size_t i = 1; i < r.size(); ++i) cairo_line_to(cr, r[i].x, r[i].y);
}

// All rings of all polygons go into one path and are filled even-odd, so inner rings cut holes.
void Fill(cairo_t* cr, const std::vector<std::vector<Ring>>& polygons, Rgb c) {
  cairo_new_path(cr);
  for (const auto& poly : polygons) {
    for (const Ring& r : poly) {
      PathRing(cr, r);
      cairo_close_path(cr);
    }
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_fill(cr);
}

// Polylines stay open. Round caps and joins make consecutive segments meet without notches.
void Stroke(cairo_t* cr, const std::vector<Ring>& lines, Rgb c, double width) {
  cairo_new_path(cr);
  for (const Ring& l : lines) PathRing(cr, l);
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// Splits 0xRRGGBB into 0..1 channels; for example 0x5b6648 gives 91/255, 102/255, 72/255.
Rgb Hex(unsigned v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

// Road widths in metres (map units) by class.
double RoadWidth(const std::string& cls) {
  // Widths are in map units because Draw's matrix maps map units to pixels.
  if (cls == "road_ring") return 45;
  if (cls == "road_expressway") return 38;
  return 26;
}

// Smooth value noise in -1..1 on an 8-pixel lattice: fields and roofs vary
// in patches rather than pixel by pixel.
double Lattice(int64_t gx, int64_t gy, int level) {
  // The hash modulo 2001 gives 0..2000, mapped to -1..1 in steps of 0.001.
  return double(Mix64((uint64_t(gx) << 32) ^ uint64_t(gy & 0xffffffff) ^ (uint64_t(level) << 58) ^ 0x5a5a) % 2001) / 1000.0 - 1.0;
}
double Blotch(int64_t gx, int64_t gy, int level) {
  constexpr int kCell = 8;
  // FloorDiv puts negative pixel coordinates in the right cell: gx = -1 gives cx = -1, fx = 7/8.
  const int64_t cx = FloorDiv(gx, kCell), cy = FloorDiv(gy, kCell);
  const double fx = double(gx - cx * kCell) / kCell, fy = double(gy - cy * kCell) / kCell;
  // Smoothstep flattens the blend at cell corners, so the noise shows no creases along lattice
  // lines.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = Lattice(cx, cy, level), b = Lattice(cx + 1, cy, level);
  const double c = Lattice(cx, cy + 1, level), d = Lattice(cx + 1, cy + 1, level);
  return (a * (1 - sx) + b * sx) * (1 - sy) + (c * (1 - sx) + d * sx) * sy;
}

}  // namespace

SatelliteRenderer::SatelliteRenderer(const Dataset& data) : data_(data), bound_(data.bound()) {
  for (const Feature& f : data.features()) {
    if (f.kind == Kind::Point) continue;
    shapes_.push_back({&f, BoxOf(f)});
    // If a name occurs more than once, the last match wins. If neither matches, the rings stay
    // empty, and the size > 2 checks skip the city fills and roofs.
    if (f.cls == "road_ring" && !f.lines.empty()) {
      if (f.name == "五环路") urban_ = f.lines[0];
      if (f.name == "二环路") oldCity_ = f.lines[0];
    }
  }
}

void SatelliteRenderer::Draw(void* cairo, const TileBound& b) const {
  cairo_t* cr = static_cast<cairo_t*>(cairo);
  // Pixels per map unit: a level-19 tile is 128 units, so scale is 2 and onePx is 0.5 units.
  const double scale = double(kPx) / double(b.right - b.left);
  const double onePx = 1.0 / scale;
  cairo_matrix_t m;
  // Flips y so that pixel x = (mapX - left) * scale and pixel y = (top - mapY) * scale, putting
  // the tile's top edge in row 0.
  cairo_matrix_init(&m, scale, 0, 0, -scale, -double(b.left) * scale, double(b.top) * scale);
  cairo_set_matrix(cr, &m);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);

  // Farmland and hills, a different tint per district.
  cairo_set_source_rgb(cr, 0.36, 0.40, 0.29);
  cairo_paint(cr);
  // Counts every district in shapes_ order, including off-tile ones, so a district's tint is the
  // same in every tile that shows it.
  int district = 0;
  for (const Shape& s : shapes_) {
    const Feature& f = *s.feature;
    if (f.cls != "district") continue;
    ++district;
    if (!Meets(s.box, b, 0)) continue;
    const Rgb tints[4] = {Hex(0x5b6648), Hex(0x636a4c), Hex(0x566040), Hex(0x6a6a50)};
    Fill(cr, f.polygons, tints[district % 4]);
  }
  // Built-up city: the 5th ring, the old city inside the 2nd ring.
  if (urban_.size() > 2) Fill(cr, {{urban_}}, Hex(0x8a867c));
  if (oldCity_.size() > 2) Fill(cr, {{oldCity_}}, Hex(0x7b7166));

  // Patches go over the city fills but under parks, water, buildings and roads.
  Patches(cr, b, scale);

  // Drawing order: each class paints over the ones before it.
  const char* order[] = {"park", "water_lake", "river", "building", "road_arterial", "road_expressway",
                         "road_ring"};
  for (const char* cls : order) {
    for (const Shape& s : shapes_) {
      const Feature& f = *s.feature;
      if (f.cls != cls || !Meets(s.box, b, 60)) continue;
      if (f.cls == "park") {
        Fill(cr, f.polygons, Hex(0x3d5632));
      } else if (f.cls == "water_lake") {
        Fill(cr, f.polygons, Hex(0x2f4a50));
      } else if (f.cls == "river") {
        // Never thinner than one pixel, so rivers stay visible at coarse levels.
        Stroke(cr, f.lines, Hex(0x344e52), std::max(30.0, onePx));
      } else if (f.cls == "building") {
        // Shadow to the north-east, then the roof.
        cairo_save(cr);
        // Shifts the shadow by fractions of the building height in map units; save and restore
        // drop the shift before the roof.
        cairo_translate(cr, f.height * 0.25, f.height * 0.2);
        Fill(cr, f.polygons, Hex(0x3b3a38));
        cairo_restore(cr);
        Fill(cr, f.polygons, Hex(0xbdbab2));
      } else {
        // A casing 8 units wider (at least 1.5 px) goes down first, and the road on top leaves a
        // 4-unit edge each side.
        Stroke(cr, f.lines, Hex(0x5e5a54), std::max(RoadWidth(f.cls) + 8, 1.5 * onePx));
        Stroke(cr, f.lines, Hex(0xaaa69c), std::max(RoadWidth(f.cls), onePx));
      }
    }
  }
}

// Fields outside the city and roofs of blocks inside it, on a grid fixed
// to the world so that tiles and levels agree; too fine to show below 2 px.
void SatelliteRenderer::Patches(void* cairo, const TileBound& b, double scale) const {
  cairo_t* cr = static_cast<cairo_t*>(cairo);
  // Two world grids: 400-unit field cells and 90-unit roof blocks, each skipped when a cell is
  // under 4 px. At level 19 (scale 2) both are drawn. At level 12 (scale 1/64) fields are 6.25 px
  // and drawn, while roofs are about 1.4 px and skipped.
  for (const double cell : {400.0, 90.0}) {
    if (cell * scale < 4) continue;
    const bool roofs = cell < 100;
    // Cell ranges come from FloorDiv, so cells straddling a tile edge are drawn identically on
    // both sides.
    const int64_t c0 = FloorDiv(b.left, int64_t(cell)), c1 = FloorDiv(b.right, int64_t(cell));
    const int64_t r0 = FloorDiv(b.bottom, int64_t(cell)), r1 = FloorDiv(b.top, int64_t(cell));
    for (int64_t r = r0; r <= r1; ++r) {
      for (int64_t c = c0; c <= c1; ++c) {
        const MapPoint centre{(double(c) + 0.5) * cell, (double(r) + 0.5) * cell};
        // Each cell's centre decides whether it is a roof block (inside urban_) or a field
        // (outside); a cell is never both.
        const bool inCity = urban_.size() > 2 && RingContains(urban_, centre);
        if (roofs != inCity) continue;
        // Hash of column, row and cell size, so a cell looks the same in every tile and level that
        // draws it.
        const uint64_t h = Mix64((uint64_t(c) << 32) ^ uint64_t(r & 0xffffffff) ^ uint64_t(cell));
        if (roofs) {
          // One to three buildings in the block, grey to brown roofs.
          const int n = 1 + int(h % 3);
          for (int i = 0; i < n; ++i) {
            const uint64_t q = Mix64(h + uint64_t(i));
            // Width is 20-69% and depth 20-59% of the cell. The offsets use at most 99% of the
            // leftover room, so each rectangle stays within its cell.
            const double w = cell * (0.2 + double(q % 50) / 100.0), d = cell * (0.2 + double((q >> 8) % 40) / 100.0);
            const double x = double(c) * cell + double((q >> 16) % 100) / 100.0 * (cell - w);
            const double y = double(r) * cell + double((q >> 24) % 100) / 100.0 * (cell - d);
            const double tone = 0.55 + double((q >> 32) % 30) / 100.0;
            // The shadow is the same rectangle moved 4 units east and 4 south, filled before the
            // roof.
            cairo_rectangle(cr, x + 4, y - 4, w, d);
            cairo_set_source_rgb(cr, 0.30, 0.29, 0.28);
            cairo_fill(cr);
            cairo_rectangle(cr, x, y, w, d);
            cairo_set_source_rgb(cr, tone, tone * 0.97, tone * 0.92);
            cairo_fill(cr);
          }
        } else {
          const double t = double(h % 100) / 100.0;
          cairo_rectangle(cr, double(c) * cell, double(r) * cell, cell, cell);
          // Alpha 0.45 lets the district or base tint show through.
          cairo_set_source_rgba(cr, 0.30 + 0.18 * t, 0.36 + 0.10 * t, 0.22 + 0.08 * t, 0.45);
          cairo_fill(cr);
        }
      }
    }
  }
}

std::vector<uint8_t> SatelliteRenderer::Pixels(int level, int x, int y) const {
  std::vector<uint8_t> rgb;
  const int64_t size = SatelliteTileSize(level);
  if (size == 0) return rgb;
  const TileBound b = TileAt(x, y, size);
  // RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16-23 and the top byte
  // unused, which the read loop relies on.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPx, kPx);
  cairo_t* cr = cairo_create(surface);
  Draw(cr, b);
  cairo_destroy(cr);
  // Flushed before reading the pixel memory directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  rgb.resize(kPx * kPx * 3);
  // Grain: fine per-pixel noise and coarser blotches, fixed to the world
  // pixel so that neighbouring tiles continue each other.
  for (int j = 0; j < kPx; ++j) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + j * stride);
    // World pixel rows count upward, so the tile's top row is (y + 1) * 256 and its bottom row is
    // y * 256 + 1, continuing the next tile's rows without a gap.
    const int64_t gy = (int64_t(y) + 1) * kPx - j;
    for (int i = 0; i < kPx; ++i) {
      const int64_t gx = int64_t(x) * kPx + i;
      const uint64_t fine = Mix64((uint64_t(gx) << 32) ^ uint64_t(gy) ^ (uint64_t(level) << 58));
      // Shared grain is -7..7 from the hash plus -10..10 from the blotches. Each channel then adds
      // -2..2 from further hash bits and is clamped to 0..255.
      const int grain = int(fine % 15) - 7 + int(std::lround(Blotch(gx, gy, level) * 10));
      const uint32_t p = row[i];
      const int c[3] = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
      for (int k = 0; k < 3; ++k) {
        rgb[(j * kPx + i) * 3 + k] = static_cast<uint8_t>(std::clamp(c[k] + grain + int((fine >> (8 * k + 8)) % 5) - 2, 0, 255));
      }
    }
  }
  cairo_surface_destroy(surface);
  return rgb;
}

std::string SatelliteRenderer::Tile(int level, int x, int y, bool high) const {
  const int64_t size = SatelliteTileSize(level);
  if (size == 0) return std::string();
  const TileBound b = TileAt(x, y, size);
  // Tiles that only touch the bound's edge count as outside and return empty.
  if (b.right <= bound_.left || b.left >= bound_.right || b.top <= bound_.bottom || b.bottom >= bound_.top) {
    return std::string();
  }
  const std::vector<uint8_t> rgb = Pixels(level, x, y);
  // Quality 88 when high is set, otherwise 70.
  return EncodeJpeg(rgb.data(), kPx, kPx, high ? 88 : 70);
}

std::string BuildSatellitePackage(const std::vector<std::string>& blocks) {
  ByteWriter w;
  // Two 32-bit header fields plus 8 bytes per table entry; with 2 blocks the data starts at 24.
  const uint32_t dataOffset = 8 + 8 * uint32_t(blocks.size());
  w.U32(dataOffset);
  w.I32(int32_t(blocks.size()));
  WriteBlocks(w, blocks);
  return w.Take();
}

std::string EncodeJpeg(const uint8_t* rgb, int width, int height, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // With libjpeg's standard error manager, a compression error ends the program instead of
  // returning.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  // libjpeg allocates the output buffer; it is copied into the string and freed with free.
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(mem), memSize);
  jpeg_destroy_compress(&cinfo);
  free(mem);
  return out;
}

}  // namespace live
}  // namespace mapdata
