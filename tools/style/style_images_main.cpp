// style_images IMAGES.json OUTDIR
// Draws the resource pack's images from their descriptions: simple filled
// shapes, 4 x 4 samples per pixel, composited in order over a transparent
// image (transparent black, or the image's "background" colour). Mip chains are stacked top to bottom, each level half the size of
// the one above (width w, height 2w), with the shapes given in units of the
// level's side. PNG files are RGBA; ".jpeg" files are baseline JFIF.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/graphics/ImageCodec.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

using json = nlohmann::json;

namespace {

struct Rgba {
  double r, g, b, a;
};

Rgba Colour(const json& v) {
  const std::string s = v.get<std::string>();
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') throw std::runtime_error("bad colour " + s);
  double c[4] = {0, 0, 0, 255};
  for (size_t i = 0; i + 1 < s.size(); i += 2) c[i / 2] = double(std::stoul(s.substr(i + 1, 2), nullptr, 16));
  return {c[0] / 255, c[1] / 255, c[2] / 255, c[3] / 255};
}

bool InPolygon(const std::vector<double>& p, double x, double y) {
  bool in = false;
  const size_t n = p.size() / 2;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Whether the point (in shape units) lies inside the shape.
bool Inside(const json& s, double x, double y) {
  if (s.contains("circle")) {
    const auto c = s["circle"].get<std::vector<double>>();
    return std::hypot(x - c[0], y - c[1]) <= c[2];
  }
  if (s.contains("ring")) {
    const auto c = s["ring"].get<std::vector<double>>();
    const double d = std::hypot(x - c[0], y - c[1]);
    return d <= c[2] && d >= c[2] - c[3];
  }
  if (s.contains("rect")) {
    const auto r = s["rect"].get<std::vector<double>>();
    return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
  }
  if (s.contains("roundrect")) {
    const auto r = s["roundrect"].get<std::vector<double>>();
    if (x < r[0] || x >= r[0] + r[2] || y < r[1] || y >= r[1] + r[3]) return false;
    const double cx = std::min(std::max(x, r[0] + r[4]), r[0] + r[2] - r[4]);
    const double cy = std::min(std::max(y, r[1] + r[4]), r[1] + r[3] - r[4]);
    return std::hypot(x - cx, y - cy) <= r[4];
  }
  if (s.contains("polygon")) return InPolygon(s["polygon"].get<std::vector<double>>(), x, y);
  if (s.contains("hlines")) {  // [period, width]: lines across, every period
    const auto g = s["hlines"].get<std::vector<double>>();
    return std::fmod(y, g[0]) < g[1];
  }
  if (s.contains("vlines")) {
    const auto g = s["vlines"].get<std::vector<double>>();
    return std::fmod(x, g[0]) < g[1];
  }
  return true;  // {"fill": ..} alone covers everything
}

void Over(uint8_t* px, const Rgba& c, double coverage) {
  const double sa = c.a * coverage;
  if (sa <= 0) return;
  const double da = px[3] / 255.0;
  const double oa = sa + da * (1 - sa);
  const double src[3] = {c.r, c.g, c.b};
  for (int k = 0; k < 3; ++k) {
    const double v = (src[k] * sa + px[k] / 255.0 * da * (1 - sa)) / oa;
    px[k] = uint8_t(std::lround(v * 255));
  }
  px[3] = uint8_t(std::lround(oa * 255));
}

// Draws the shapes into the w x h area at (x0, y0); one shape unit is `unit` pixels.
void Draw(PixelImage& img, const json& shapes, int x0, int y0, int w, int h, double unit) {
  for (const json& s : shapes) {
    const Rgba c = Colour(s.at("fill"));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            hits += Inside(s, (x + (sx + 0.5) / 4) / unit, (y + (sy + 0.5) / 4) / unit);
        Over(img.at(x0 + x, y0 + y), c, hits / 16.0);
      }
  }
}

// The colour of the uncovered pixels: transparent black unless the image
// names a "background". A texture that the GL filters and tints (road caps)
// wants white there, so that its edges fade out instead of darkening.
void Clear(PixelImage& img, const json& d) {
  if (!d.contains("background")) return;
  const Rgba c = Colour(d["background"]);
  const uint8_t v[4] = {uint8_t(std::lround(c.r * 255)), uint8_t(std::lround(c.g * 255)),
                        uint8_t(std::lround(c.b * 255)), uint8_t(std::lround(c.a * 255))};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int k = 0; k < 4; ++k) img.at(x, y)[k] = v[k];
}

void WriteJpeg(const std::string& path, const PixelImage& img, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = JDIMENSION(img.width);
  cinfo.image_height = JDIMENSION(img.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(img.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < img.width; ++x)
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = img.at(x, y)[k];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(mem), std::streamsize(size));
  free(mem);
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: style_images IMAGES.json OUTDIR\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error("cannot read the image list");
    const json list = json::parse(in, nullptr, true, /*ignore_comments=*/true);
    std::filesystem::create_directories(argv[2]);
    for (const json& d : list.at("images")) {
      const std::string file = d.at("file").get<std::string>();
      PixelImage img;
      if (d.contains("mipchain")) {
        const int side = d["mipchain"].get<int>();
        img = PixelImage(side, side * 2);
        Clear(img, d);
        for (int level = 0; (side >> level) > 0; ++level) {
          const int s = side >> level;
          Draw(img, d.at("shapes"), 0, img.height - (img.height >> level), s, s, s);
        }
      } else {
        const auto size = d.at("size").get<std::vector<int>>();
        img = PixelImage(size.at(0), size.at(1));
        Clear(img, d);
        Draw(img, d.at("shapes"), 0, 0, img.width, img.height, 1.0);
      }
      const std::string path = (std::filesystem::path(argv[2]) / file).string();
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      if (file.size() > 5 && file.substr(file.size() - 5) == ".jpeg") {
        WriteJpeg(path, img, d.value("quality", 85));
      } else {
        std::string error;
        if (!WritePNG(path, img, &error)) throw std::runtime_error(file + ": " + error);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
