// Draws the app bundle's sharing pictures:
//   make_share_images OUTDIR
// OUTDIR/icon.png (the thumbnail of shared messages, 120 × 120) and
// OUTDIR/erweima.jpg (the maker's messenger QR code, 600 × 600: a QR code of
// a placeholder account address). Same input, same bytes.
#include <cairo.h>
#include <qrencode.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>


#include "tools/gen/CairoJpeg.h"

namespace {

// The messenger account the QR code names; not a real one.
constexpr const char* kAccountAddress = "https://messenger.invalid/account/velmora-permitmap";

// A blue rounded square with a white map pin.
void WriteIcon(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 120);
  cairo_t* cr = cairo_create(s);
  const double r = 24;
  cairo_new_path(cr);
  cairo_arc(cr, 120 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 120 - r, 120 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 120 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, M_PI * 1.5);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.2, 0.55, 0.85);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_arc(cr, 60, 48, 24, M_PI * 0.8, M_PI * 2.2);
  cairo_line_to(cr, 60, 100);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.2, 0.55, 0.85);
  cairo_arc(cr, 60, 48, 9, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path);
  cairo_surface_destroy(s);
}

void WriteQr(const std::string& path) {
  QRcode* code = QRcode_encodeString(kAccountAddress, 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) throw std::runtime_error("cannot encode the QR code");
  const int size = 600, quiet = 4, modules = code->width + 2 * quiet;
  const double m = double(size) / modules;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1) {
        const double x0 = std::round((x + quiet) * m), y0 = std::round((y + quiet) * m);
        cairo_rectangle(cr, x0, y0, std::round((x + quiet + 1) * m) - x0, std::round((y + quiet + 1) * m) - y0);
      }
  cairo_fill(cr);
  cairo_destroy(cr);
  QRcode_free(code);
  WriteCairoJpeg(path, s, 95);
  cairo_surface_destroy(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_share_images OUTDIR\n";
    return 2;
  }
  try {
    const std::string out = argv[1];
    WriteIcon(out + "/icon.png");
    WriteQr(out + "/erweima.jpg");
  } catch (const std::exception& e) {
    std::cerr << "make_share_images: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
