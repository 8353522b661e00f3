/*
 * Checks the image decoder and the PNG encoder. A synthetic gradient must survive a PNG round trip
 * byte for byte. A JPEG written here with libjpeg must decode as opaque and close to its source.
 * Broken or impossible input must fail with an error message rather than crash.
 */
#include "platform/graphics/ImageCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

namespace {

// Every channel varies: red ramps across, green ramps down, blue is fixed and alpha drops by one
// per column. The exact PNG comparison therefore also covers alpha below 255.
PixelImage gradient(int w, int h) {
  PixelImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(x * 255 / (w - 1)), p[1] = uint8_t(y * 255 / (h - 1)), p[2] = 64,
      p[3] = uint8_t(255 - x);
    }
  return img;
}

std::vector<uint8_t> encodeJPEG(const PixelImage& img) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_mem_dest allocates the output buffer and grows it as needed, so it is released with free
  // only after its bytes are copied out.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(img.width);
  cinfo.image_height = JDIMENSION(img.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are passed straight from the image as four-byte RGBA pixels, matching the JCS_EXT_RGBA
    // input layout set above.
    JSAMPROW row = const_cast<uint8_t*>(img.at(0, int(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return out;
}

TEST(ImageCodec, PngRoundTripsExactly) {
  const PixelImage img = gradient(17, 9);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(EncodePNG(img, &bytes));
  std::optional<PixelImage> back = DecodeImage(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 17);
  EXPECT_EQ(back->height, 9);
  EXPECT_EQ(back->rgba, img.rgba);
}

TEST(ImageCodec, JpegDecodesOpaqueAndClose) {
  const PixelImage img = gradient(16, 16);
  const std::vector<uint8_t> bytes = encodeJPEG(img);
  std::optional<PixelImage> back = DecodeImage(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width, 16);
  for (int x : {0, 8, 15}) {
    // JPEG is lossy, so red may differ by up to 12. It also stores no alpha, so each decoded pixel
    // must be fully opaque even though the source alpha varies.
    EXPECT_NEAR(back->at(x, 5)[0], img.at(x, 5)[0], 12);
    EXPECT_EQ(back->at(x, 5)[3], 255);
  }
}

TEST(ImageCodec, BadInputGivesAnErrorNotACrash) {
  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodePNG(gradient(8, 8), &png));
  std::vector<uint8_t> jpeg = encodeJPEG(gradient(8, 8));
  // A PNG header claiming 100000 x 100000 pixels, with a valid checksum.
  std::vector<uint8_t> huge(png.begin(), png.begin() + 33);
  const uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  std::copy(dims, dims + 8, huge.begin() + 16);
  const uLong crc = crc32(0, huge.data() + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  huge.insert(huge.end(), png.begin() + 33, png.end());

  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {1, 2, 3},
      std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2),
      std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20),
      huge,
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::string error;
    EXPECT_FALSE(DecodeImage(cases[i].data(), cases[i].size(), &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(ReadImageFile("/nonexistent/x.png", &error));
  EXPECT_FALSE(WritePNG("/nonexistent/x.png", gradient(2, 2), &error));
}

}  // namespace
