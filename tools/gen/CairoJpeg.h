/*
 * Flushes a cairo image surface and streams it through libjpeg's compressor into a file, one
 * scanline at a time. Each 32-bit pixel is split into R, G and B bytes in a single reused row
 * buffer, and the top byte of every pixel is dropped.
 */
#pragma once
// A cairo image surface (RGB24/ARGB32) to a baseline JPEG file, for the
// generators of committed pictures. Throws std::runtime_error when the file
// cannot be written.
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

inline void WriteCairoJpeg(const std::string& path, cairo_surface_t* surface, int quality) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // One row of packed RGB: w pixels × 3 bytes, refilled for each scanline.
  std::vector<unsigned char> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    // Rows are addressed by the surface's stride rather than w*4, because cairo may pad each row.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(data + size_t(c.next_scanline) * size_t(stride));
    for (int x = 0; x < w; ++x) {
      // Cairo keeps each pixel as a native-endian 32-bit word with red in bits 16–23, so shifts
      // read the channels on any byte order.
      row[size_t(x) * 3] = uint8_t(px[x] >> 16);
      row[size_t(x) * 3 + 1] = uint8_t(px[x] >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(px[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // A close failure is reported too, since buffered output may only reach the file here.
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}
