/*
 * Checks how UIImage picks a file for a name and a screen scale, that missing or unreadable
 * sources give null, how a stretchable image spreads its middle, and how an image context maps
 * points to pixels. The fixture writes solid-colour PNGs of known pixel sizes into a fresh
 * temporary directory for each test and removes it afterwards. Each file's width is distinct, so a
 * case can tell which file was chosen.
 */
#include "platform/ui/UIImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Fills every pixel with one opaque colour; the bytes are in RGBA order.
PixelImage solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  PixelImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  return img;
}

class UIImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the unique directory name afterwards.
    char tmpl[] = "/tmp/uiimage_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    fs::create_directories(dir / "images");
    // pin is 10 x 12 pixels and pin@2x is 20 x 24, so both are 10 x 12 points; only@2x has no
    // scale-1 partner.
    ASSERT_TRUE(WritePNG(dir / "pin.png", solid(10, 12, 255, 0, 0)));
    ASSERT_TRUE(WritePNG(dir / "pin@2x.png", solid(20, 24, 0, 255, 0)));
    ASSERT_TRUE(WritePNG(dir / "only@2x.png", solid(8, 8, 0, 0, 255)));
    ASSERT_TRUE(WritePNG(dir / "images" / "lineDashTexture.png", solid(4, 2, 9, 9, 9)));
    // Writes content that is not a complete PNG, for the broken-file case.
    std::ofstream(dir / "broken.png") << "\x89PNG\r\n\x1a\n truncated";
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_F(UIImageTest, NameResolvesToTheFileOfTheScreenScale) {
  struct Case {
    const char* name;
    double screenScale;
    const char* file;
    double scale;
    int pixelWidth;
  } cases[] = {
      {"pin", 2, "pin@2x.png", 2, 20},
      {"pin", 1, "pin.png", 1, 10},
      {"pin.png", 2, "pin@2x.png", 2, 20},
      {"pin", 3, "pin@2x.png", 2, 20},       // no @3x file: the next best
      {"only", 1, "only@2x.png", 2, 8},      // only the @2x file exists
      {"only@2x.png", 1, "only@2x.png", 2, 8},
      {"images/lineDashTexture.png", 2, "images/lineDashTexture.png", 1, 4},
  };
  // Screen scale 3 falls back to the @2x file. A path with no @ suffix loads at scale 1 even on a
  // scale-2 screen.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(k.screenScale));
    auto img = UIImage::imageNamed(k.name, dir.string(), k.screenScale);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->filePath(), (dir / k.file).string());
    EXPECT_EQ(img->scale(), k.scale);
    EXPECT_EQ(img->pixelWidth(), k.pixelWidth);
    // Point width is pixel width over the chosen file's scale; only@2x gives 8 / 2 = 4, even on a
    // scale-1 screen.
    EXPECT_EQ(img->size().width, k.pixelWidth / k.scale);
  }
  // Both pin files are the same size in points.
  EXPECT_EQ(UIImage::imageNamed("pin", dir.string(), 2)->size(), CGSizeMake(10, 12));
  EXPECT_EQ(UIImage::imageNamed("pin", dir.string(), 1)->size(), CGSizeMake(10, 12));
  // By path, the same choice.
  EXPECT_EQ(UIImage::imageWithContentsOfFile((dir / "pin.png").string(), 2)->scale(), 2);
}

TEST_F(UIImageTest, MissingOrBrokenFilesGiveNoImage) {
  EXPECT_EQ(UIImage::imageNamed("nothing", dir.string(), 2), nullptr);
  EXPECT_EQ(UIImage::imageNamed("broken", dir.string(), 1), nullptr);
  EXPECT_EQ(UIImage::imageNamed("", dir.string(), 1), nullptr);
  // A directory path gives no image.
  EXPECT_EQ(UIImage::imageWithContentsOfFile((dir / "images").string(), 1), nullptr);
  EXPECT_EQ(UIImage::imageWithData({1, 2, 3}), nullptr);
}

TEST_F(UIImageTest, StretchableCapsKeepTheirSizeAndTheMiddleStretches) {
  // 3 x 1 pixels: red, green, blue; left cap 1 stretches the green column.
  PixelImage strip(3, 1);
  const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int x = 0; x < 3; ++x) {
    uint8_t* p = strip.at(x, 0);
    p[0] = colours[x][0], p[1] = colours[x][1], p[2] = colours[x][2], p[3] = 255;
  }
  // Left cap 1 and top cap 0 on a 3-pixel strip leave a right cap of 3 - 1 - 1 = 1, so only the
  // green column stretches.
  auto img = UIImage::imageWithCGImage(CGImage::fromPixels(strip), 1)->stretchableImageWithLeftCapWidth(1, 0);
  EXPECT_EQ(img->leftCapWidth(), 1);
  EXPECT_EQ(img->topCapHeight(), 0);
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(10, 2), false, 1);
  // Nearest-neighbour sampling keeps column colours pure, so each pixel can be checked exactly.
  UIGraphicsGetCurrentContext()->setInterpolationQuality(kCGInterpolationNone);
  img->drawInRect(CGRectMake(0, 0, 10, 2));
  auto out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  ASSERT_TRUE(out);
  PixelImage px = out->CGImage()->toPixels();
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(px.at(0, y)[0], 255);
    // In 10 pixels of width, column 0 is red, columns 1..8 are green and column 9 is blue.
    for (int x = 1; x < 9; ++x) EXPECT_EQ(px.at(x, y)[1], 255) << x;
    EXPECT_EQ(px.at(9, y)[2], 255);
  }
  // Caps that leave nothing to stretch are dropped.
  EXPECT_EQ(img->stretchableImageWithLeftCapWidth(3, 0)->leftCapWidth(), 0);
}

TEST_F(UIImageTest, ImageContextHasPointSizeAtItsScale) {
  // Opens a context of 10 x 5 points at scale 2 that is not opaque.
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(10, 5), false, 2);
  UIGraphicsGetCurrentContext()->fillRect(CGRectMake(0, 0, 5, 5));  // left half, in points
  auto img = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(img);
  EXPECT_EQ(img->size(), CGSizeMake(10, 5));
  EXPECT_EQ(img->pixelWidth(), 20);
  EXPECT_EQ(img->pixelHeight(), 10);
  PixelImage px = img->CGImage()->toPixels();
  // The 5-point fill covers pixel columns 0..9, so (9, 9) is filled and (10, 0) stays transparent.
  EXPECT_EQ(px.at(9, 9)[3], 255);
  EXPECT_EQ(px.at(10, 0)[3], 0);
}

}  // namespace
