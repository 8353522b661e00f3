/*
 * Turns POI density into 256-pixel heat tiles and frames finished tiles into an answer package.
 * The constructor turns each POI once into a weighted Spot. Intensity keeps the spots near a tile
 * and sums Gaussian kernels on a coarse lattice sampled every 4 pixels. It then fills in each
 * pixel from the four lattice points around it and quantises the result. Tile colours pixels of at
 * least 0.05 through a five-stop ramp and passes the RGBA rows to EncodePng, which writes through
 * libpng into a string.
 */
#include "tools/mapdata/live/HeatTiles.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/mapdata/live/Bytes.h"

namespace mapdata {
namespace live {

namespace {

// Tile side in pixels, used both for the lattice spacing and for the output size.
constexpr int kPx = 256;
// kPx divides by kStep, so the lattice of kPx / kStep + 1 points per side ends exactly on the
// tile's far edge.
constexpr int kStep = 4;  // density is sampled every 4 pixels and interpolated

// Multiplier for a spot's kernel; unknown classes count 1.0, so an airport adds 2.5 times what an
// ordinary POI at the same distance adds.
double WeightOf(const Feature& f) {
  if (f.cls == "poi_subway" || f.cls == "poi_railway_station") return 1.6;
  if (f.cls == "poi_shopping" || f.cls == "poi_landmark") return 2.0;
  if (f.cls == "poi_airport") return 2.5;
  if (f.cls == "poi_hospital") return 1.3;
  return 1.0;
}

// v is clamped to 0..1 and scaled to 0..4; the integer part picks the segment (capped at 3 so v =
// 1 ends the last one) and the fraction blends. Example: v = 0.6 gives t = 2.4, segment 2, f =
// 0.4, red 102, green 224. Alpha rises from 60 to 230 with v, so weak heat stays translucent.
void Ramp(float v, uint8_t* px) {
  // Blue, cyan, green, yellow, red.
  static const float stops[5][3] = {{0, 0, 255}, {0, 200, 255}, {0, 220, 0}, {255, 230, 0}, {255, 0, 0}};
  const float t = std::min(std::max(v, 0.f), 1.f) * 4.f;
  const int i = std::min(int(t), 3);
  const float f = t - float(i);
  for (int k = 0; k < 3; ++k) px[k] = uint8_t(std::lround(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f));
  px[3] = uint8_t(std::lround(60 + 170 * std::min(v, 1.f)));
}

// libpng write callback: the io pointer is the string passed to png_set_write_fn, so every
// compressed byte is appended there; flushing has nothing to do.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void PngFlush(png_structp) {}

}  // namespace

// Each POI keeps its point, its class weight and whether it is a permit office or checkpoint, the
// only spots a non-zero type counts.
HeatRenderer::HeatRenderer(const Dataset& data) {
  for (const Feature* f : data.pois()) {
    const bool permit = f->cls == "poi_permit_office" || f->cls == "poi_checkpoint";
    spots_.push_back({f->point, WeightOf(*f), permit});
  }
}

std::vector<float> HeatRenderer::Intensity(int level, int x, int y, uint32_t type) const {
  std::vector<float> out;
  // Levels outside 3..20 give size 0 and the same empty result as a tile without heat.
  const int64_t size = HeatTileSize(level);
  if (size == 0) return out;
  const TileBound b = TileAt(x, y, size);
  const double unitsPerPx = double(size) / kPx;
  // Kernel width is ten pixels in map units but at least 300 units. At level 17 a pixel is 2
  // units, so sigma stays 300. At level 3 a pixel is 32768 units, so sigma is 327680. The reach
  // box drops spots too far away to matter before the per-sample loop.
  const double sigma = std::max(10 * unitsPerPx, 300.0);
  const double reach = 3.5 * sigma;
  std::vector<const Spot*> near;
  for (const Spot& s : spots_) {
    if (type != 0 && !s.permit) continue;
    if (s.at.x < b.left - reach || s.at.x > b.right + reach || s.at.y < b.bottom - reach || s.at.y > b.top + reach) {
      continue;
    }
    near.push_back(&s);
  }
  if (near.empty()) return out;
  // Wider kernels at coarse levels gather more POIs each; damp them so that
  // only the densest districts saturate at every level.
  const double norm = 1.0 / (4.0 * std::pow(sigma / 300.0, 1.4));
  // 65 samples per side with the last on the tile's right and bottom edge, so every pixel has four
  // lattice neighbours.
  const int n = kPx / kStep + 1;
  std::vector<double> grid(size_t(n) * n);
  for (int j = 0; j < n; ++j) {
    // Lattice rows run down from the tile's top edge because output rows are top first.
    const double my = double(b.top) - j * kStep * unitsPerPx;
    for (int i = 0; i < n; ++i) {
      const double mx = double(b.left) + i * kStep * unitsPerPx;
      double d = 0;
      for (const Spot* s : near) {
        const double dx = s->at.x - mx, dy = s->at.y - my;
        const double q = (dx * dx + dy * dy) / (2 * sigma * sigma);
        // Terms with q of 8 or more, beyond 4 sigma, are skipped.
        if (q < 8) d += s->weight * std::exp(-q);
      }
      grid[size_t(j) * n + i] = d * norm;
    }
  }
  out.resize(kPx * kPx);
  bool any = false;
  for (int j = 0; j < kPx; ++j) {
    // Pixel row j lies between lattice rows gj and gj + 1 at fraction fy; for example j = 5 gives
    // gj = 1, fy = 0.25.
    const int gj = j / kStep;
    const double fy = double(j % kStep) / kStep;
    for (int i = 0; i < kPx; ++i) {
      const int gi = i / kStep;
      const double fx = double(i % kStep) / kStep;
      const double a = grid[size_t(gj) * n + gi], c = grid[size_t(gj) * n + gi + 1];
      const double e = grid[size_t(gj + 1) * n + gi], g = grid[size_t(gj + 1) * n + gi + 1];
      const double v = (a * (1 - fx) + c * fx) * (1 - fy) + (e * (1 - fx) + g * fx) * fy;
      // Quantised so that floating-point noise cannot change a byte.
      const float q = float(std::lround(std::min(v, 1.0) * 4096)) / 4096.f;
      out[size_t(j) * kPx + i] = q;
      // Same 0.05 threshold Tile draws with, so a tile that would be fully transparent comes back
      // empty instead.
      if (q >= 0.05f) any = true;
    }
  }
  if (!any) out.clear();
  return out;
}

std::string HeatRenderer::Tile(int level, int x, int y, uint32_t type) const {
  const std::vector<float> heat = Intensity(level, x, y, type);
  // An empty intensity (unknown level, no spots near, or nothing at 0.05) becomes an empty tile.
  if (heat.empty()) return std::string();
  // Pixels under the threshold stay all zero, that is, fully transparent.
  std::vector<uint8_t> rgba(size_t(kPx) * kPx * 4, 0);
  for (size_t p = 0; p < heat.size(); ++p) {
    if (heat[p] >= 0.05f) Ramp(heat[p], &rgba[p * 4]);
  }
  return EncodePng(rgba.data(), kPx, kPx);
}

std::string BuildHeatPackage(uint32_t dataVersion, uint32_t lifetime, const std::vector<std::string>& blocks) {
  ByteWriter w;
  // Four 32-bit header fields take 16 bytes and each table entry takes 8; with 3 blocks the data
  // starts at 40.
  const uint32_t dataOffset = 16 + 8 * uint32_t(blocks.size());
  w.U32(dataOffset);
  w.U32(dataVersion);
  w.U32(lifetime);
  w.I32(int32_t(blocks.size()));
  WriteBlocks(w, blocks);
  return w.Take();
}

std::string EncodePng(const uint8_t* rgba, int width, int height) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here; the structs are freed and an empty string is
  // returned, discarding any partial output.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::string();
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Fast compression with one fixed filter, so the bytes depend only on the pixels and these
  // settings.
  png_set_compression_level(png, 2);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int j = 0; j < height; ++j) png_write_row(png, const_cast<png_bytep>(rgba + size_t(j) * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace live
}  // namespace mapdata
