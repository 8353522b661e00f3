// Draws the map package's bundle images from their readable description:
//   make_bundle_images IMAGES.json OUTDIR
// writes OUTDIR/<name>.png (scale 1) and OUTDIR/<name>@2x.png (scale 2) for
// every image. Output is a pure function of the description (no time stamps,
// fixed compression), so a second run gives the same bytes.
//
// Description: {"images": [image...]}; an image is
//   {"name": "pin_red", "size": [w, h], "draw": [op...]}
// in points, or a mip chain of square levels stacked top to bottom, each
// level drawn from the same ops scaled to its size (as the engine uploads
// hand-made mip levels):
//   {"name": "road", "mipchain": w, "design": d, "draw": [op...]}
// whose ops use a d x d design square; the image is w x 2w (levels w, w/2 ... 1).
// Ops (coordinates in points or design units):
//   {"rect": [x, y, w, h], "radius": r}     {"circle": [cx, cy, r]}
//   {"path": "M x y L x y C x1 y1 x2 y2 x y Z ..."}
//   {"ticks": [cx, cy, r0, r1, count]}      (radial strokes, the first pointing up)
// each with optional "fill" and "stroke" paints, "width" (stroke width),
// "cap" ("butt", "round", "square") and "join" ("miter", "round", "bevel").
// A paint is "#RRGGBB", "#RRGGBBAA", {"linear": [x0, y0, x1, y1], "stops":
// [[offset, colour]...]} or {"radial": [cx, cy, r0, r1], "stops": [...]}.
#include <cairo.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Rgba {
  double r, g, b, a;
};

Rgba Colour(const json& v) {
  if (!v.is_string()) throw Failure("a colour must be a text \"#RRGGBB\" or \"#RRGGBBAA\"");
  const std::string s = v.get<std::string>();
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#' ||
      s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    throw Failure("bad colour " + s);
  auto byte = [&](size_t at) { return std::stoi(s.substr(at, 2), nullptr, 16) / 255.0; };
  return {byte(1), byte(3), byte(5), s.size() == 9 ? byte(7) : 1.0};
}

std::vector<double> Numbers(const json& v, size_t count, const char* what) {
  if (!v.is_array() || v.size() != count)
    throw Failure(std::string(what) + " needs " + std::to_string(count) + " numbers");
  std::vector<double> out;
  for (const json& n : v) {
    if (!n.is_number()) throw Failure(std::string(what) + " holds a non-number");
    out.push_back(n.get<double>());
  }
  return out;
}

// Sets the source of cr to the paint; gradients in the ops' coordinates.
void SetPaint(cairo_t* cr, const json& paint) {
  if (paint.is_string()) {
    const Rgba c = Colour(paint);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    return;
  }
  if (!paint.is_object() || !paint.contains("stops")) throw Failure("a paint is a colour or a gradient with \"stops\"");
  cairo_pattern_t* p = nullptr;
  if (paint.contains("linear")) {
    const auto g = Numbers(paint["linear"], 4, "\"linear\"");
    p = cairo_pattern_create_linear(g[0], g[1], g[2], g[3]);
  } else if (paint.contains("radial")) {
    const auto g = Numbers(paint["radial"], 4, "\"radial\"");
    p = cairo_pattern_create_radial(g[0], g[1], g[2], g[0], g[1], g[3]);
  } else {
    throw Failure("a gradient is \"linear\" or \"radial\"");
  }
  for (const json& stop : paint["stops"]) {
    if (!stop.is_array() || stop.size() != 2 || !stop[0].is_number()) throw Failure("a stop is [offset, colour]");
    const Rgba c = Colour(stop[1]);
    cairo_pattern_add_color_stop_rgba(p, stop[0].get<double>(), c.r, c.g, c.b, c.a);
  }
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

void AddPathText(cairo_t* cr, const std::string& text) {
  std::istringstream in(text);
  std::string cmd;
  auto num = [&]() {
    double v;
    if (!(in >> v)) throw Failure("path \"" + text + "\": a number is missing after " + cmd);
    return v;
  };
  while (in >> cmd) {
    if (cmd == "M") {
      const double x = num(), y = num();
      cairo_move_to(cr, x, y);
    } else if (cmd == "L") {
      const double x = num(), y = num();
      cairo_line_to(cr, x, y);
    } else if (cmd == "C") {
      const double x1 = num(), y1 = num(), x2 = num(), y2 = num(), x = num(), y = num();
      cairo_curve_to(cr, x1, y1, x2, y2, x, y);
    } else if (cmd == "Z") {
      cairo_close_path(cr);
    } else {
      throw Failure("path \"" + text + "\": unknown command " + cmd + " (M, L, C, Z)");
    }
  }
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min(r, std::min(w, h) / 2);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void Draw(cairo_t* cr, const json& op) {
  if (!op.is_object()) throw Failure("an op is an object");
  cairo_new_path(cr);
  if (op.contains("rect")) {
    const auto r = Numbers(op["rect"], 4, "\"rect\"");
    RoundedRect(cr, r[0], r[1], r[2], r[3], op.value("radius", 0.0));
  } else if (op.contains("circle")) {
    const auto c = Numbers(op["circle"], 3, "\"circle\"");
    cairo_new_sub_path(cr);
    cairo_arc(cr, c[0], c[1], c[2], 0, 2 * M_PI);
    cairo_close_path(cr);
  } else if (op.contains("path")) {
    if (!op["path"].is_string()) throw Failure("\"path\" is a text");
    AddPathText(cr, op["path"].get<std::string>());
  } else if (op.contains("ticks")) {
    const auto t = Numbers(op["ticks"], 5, "\"ticks\"");
    const int count = static_cast<int>(t[4]);
    if (count < 1 || count > 360) throw Failure("\"ticks\" count must be 1 to 360");
    for (int i = 0; i < count; ++i) {
      const double a = 2 * M_PI * i / count;
      cairo_move_to(cr, t[0] + t[2] * std::sin(a), t[1] - t[2] * std::cos(a));
      cairo_line_to(cr, t[0] + t[3] * std::sin(a), t[1] - t[3] * std::cos(a));
    }
  } else {
    throw Failure("an op needs \"rect\", \"circle\", \"path\" or \"ticks\"");
  }
  const std::string cap = op.value("cap", std::string("butt"));
  cairo_set_line_cap(cr, cap == "round" ? CAIRO_LINE_CAP_ROUND : cap == "square" ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
  const std::string join = op.value("join", std::string("miter"));
  cairo_set_line_join(cr, join == "round" ? CAIRO_LINE_JOIN_ROUND : join == "bevel" ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
  cairo_set_line_width(cr, op.value("width", 1.0));
  if (op.contains("fill")) {
    SetPaint(cr, op["fill"]);
    if (op.contains("stroke"))
      cairo_fill_preserve(cr);
    else
      cairo_fill(cr);
  }
  if (op.contains("stroke")) {
    SetPaint(cr, op["stroke"]);
    cairo_stroke(cr);
  }
}

// Renders ops into a w x h pixel area at (0, y) of the surface, scaled by k.
void Render(cairo_surface_t* surface, int y, int w, int h, double k, const json& ops) {
  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, 0, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, 0, y);
  cairo_scale(cr, k, k);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  for (const json& op : ops) Draw(cr, op);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw Failure(cairo_status_to_string(status));
}

// RGBA PNG of the premultiplied surface, with no chunk that varies by run.
void WritePng(cairo_surface_t* surface, const std::string& path) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> rows(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t px;
      std::memcpy(&px, data + static_cast<size_t>(y) * stride + x * 4, 4);
      const unsigned a = px >> 24;
      unsigned char* o = &rows[(static_cast<size_t>(y) * w + x) * 4];
      auto un = [a](unsigned c) { return a ? static_cast<unsigned char>((c * 255 + a / 2) / a) : 0; };
      o[0] = un(px >> 16 & 0xFF);
      o[1] = un(px >> 8 & 0xFF);
      o[2] = un(px & 0xFF);
      o[3] = static_cast<unsigned char>(a);
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Failure("cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw Failure("PNG encoding failed for " + path);
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, &rows[static_cast<size_t>(y) * w * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) throw Failure("cannot write " + path);
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

SurfacePtr NewSurface(int w, int h) {
  if (w < 1 || h < 1 || w > 4096 || h > 4096) throw Failure("image size out of range");
  return SurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
}

void MakeImage(const json& image, const std::string& out) {
  if (!image.is_object() || !image.contains("name") || !image["name"].is_string() || !image.contains("draw"))
    throw Failure("an image needs \"name\" and \"draw\"");
  const std::string name = image["name"].get<std::string>();
  if (name.empty() || name.find('/') != std::string::npos) throw Failure("bad image name " + name);
  const json& ops = image["draw"];
  try {
    for (int scale : {1, 2}) {
      const std::string path = out + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
      if (image.contains("mipchain")) {
        const int w = image["mipchain"].get<int>() * scale;
        const double design = image.value("design", 0.0);
        if (w < 1 || (w & (w - 1)) != 0 || design <= 0) throw Failure("a mip chain is a power of two with a design size");
        SurfacePtr s = NewSurface(w, 2 * w);
        int y = 0;
        for (int level = w; level >= 1; level >>= 1) {
          Render(s.get(), y, level, level, level / design, ops);
          y += level;
        }
        WritePng(s.get(), path);
      } else {
        const auto size = Numbers(image["size"], 2, "\"size\"");
        SurfacePtr s = NewSurface(static_cast<int>(std::lround(size[0] * scale)), static_cast<int>(std::lround(size[1] * scale)));
        Render(s.get(), 0, cairo_image_surface_get_width(s.get()), cairo_image_surface_get_height(s.get()), scale, ops);
        WritePng(s.get(), path);
      }
    }
  } catch (const json::exception& e) {
    throw Failure(name + ": " + e.what());
  } catch (const Failure& e) {
    throw Failure(name + ": " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGES.json OUTDIR\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json root = json::parse(text, nullptr, false);
  if (!in || root.is_discarded() || !root.is_object() || !root.contains("images") || !root["images"].is_array()) {
    std::fprintf(stderr, "%s: not an image description ({\"images\": [...]})\n", argv[1]);
    return 1;
  }
  try {
    for (const json& image : root["images"]) MakeImage(image, argv[2]);
  } catch (const Failure& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
