// The committed pictures of mapapi.bundle: every name the package loads is
// there at both scales, at twice the size in "@2x", and looks like what it
// stands for at a few probe pixels.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Settings.h"
#include "platform/graphics/ImageCodec.h"
#include "sdk/util/BundleUtil.h"

namespace {

const std::string kImages = std::string(ZERVA_MAP_BUNDLE) + "/images/";

PixelImage Load(const std::string& file) {
  std::string error;
  auto image = ReadImageFile(kImages + file, &error);
  EXPECT_TRUE(image) << file << ": " << error;
  return image ? *image : PixelImage();
}

}  // namespace

TEST(BundleImages, EveryNameAtBothScales) {
  struct Case {
    const char* name;
    int width, height;  // points; mip chains: w x 2w
  } cases[] = {
      {"pin_red", 32, 39}, {"pin_green", 32, 39}, {"pin_purple", 32, 39},
      {"icon_paopao_middle_left", 20, 50}, {"icon_paopao_middle_left_highlighted", 20, 50},
      {"icon_paopao_middle_right", 20, 50}, {"icon_paopao_middle_right_highlighted", 20, 50},
      {"icon_compass", 39, 39}, {"icon_compass_background", 39, 39},
      {"icon_center_point", 22, 22}, {"znavi_icon_location_fixed", 26, 26},
      {"icon_cellphone", 34, 34}, {"icon_cellphone2", 34, 34}, {"direction_wheel", 60, 60},
      {"lineDashTexture", 16, 4}, {"zervamap_logo", 64, 18},
      {"background_grid", 64, 128}, {"road", 64, 128}, {"roadhalo", 64, 128}, {"roadhat", 64, 128},
      {"roadhalohat", 64, 128},
  };
  for (const Case& c : cases) {
    const PixelImage one = Load(std::string(c.name) + ".png");
    const PixelImage two = Load(std::string(c.name) + "@2x.png");
    EXPECT_EQ(one.width, c.width) << c.name;
    EXPECT_EQ(one.height, c.height) << c.name;
    EXPECT_EQ(two.width, 2 * c.width) << c.name;
    EXPECT_EQ(two.height, 2 * c.height) << c.name;
  }
}

TEST(BundleImages, ProbesByMeaning) {
  // Pins in their colours, just below the white dot of the head.
  struct Pin {
    const char* file;
    int channel;  // the strongest of R, G, B
  } pins[] = {{"pin_red@2x.png", 0}, {"pin_green@2x.png", 1}, {"pin_purple@2x.png", 2}};
  for (const Pin& p : pins) {
    const PixelImage img = Load(p.file);
    ASSERT_EQ(img.width, 64);
    const uint8_t* px = img.at(32, 44);
    EXPECT_EQ(px[3], 255) << p.file;
    for (int c = 0; c < 3; ++c) {
      if (c == p.channel) continue;
      EXPECT_GT(px[p.channel], px[c]) << p.file;
    }
    EXPECT_EQ(img.at(0, 0)[3], 0) << p.file;  // transparent around the pin
  }
  // The compass needle points up in red.
  const PixelImage needle = Load("icon_compass@2x.png");
  const uint8_t* north = needle.at(39, 24);
  EXPECT_GT(north[0], 180);
  EXPECT_LT(north[1], 120);
  // The callout halves meet with opaque body edges.
  const PixelImage left = Load("icon_paopao_middle_left.png");
  const PixelImage right = Load("icon_paopao_middle_right.png");
  EXPECT_EQ(left.at(19, 20)[3], 255);
  EXPECT_EQ(right.at(0, 20)[3], 255);
  // Mip chains: level 0 fills the top square, level 1 starts below it at the left.
  const PixelImage grid = Load("background_grid.png");
  EXPECT_EQ(grid.at(5, 5)[3], 255);
  EXPECT_EQ(grid.at(5, 64 + 5)[3], 255);
  EXPECT_EQ(grid.at(40, 64 + 5)[3], 0);
  const PixelImage road = Load("road.png");
  EXPECT_LT(road.at(0, 10)[3], 64);     // soft edge
  EXPECT_EQ(road.at(32, 10)[3], 255);   // opaque middle
}

TEST(BundleImages, PackageLooksThemUpByScale) {
  PlatformSettings s;
  s.mapBundlePath = ZERVA_MAP_BUNDLE;
  s.screenScale = 2;
  Settings::Set(s);
  EXPECT_NE(BundleUtil::getImageSource("pin_red"), nullptr);
  EXPECT_NE(BundleUtil::getImageSource("icon_compass_background"), nullptr);
  EXPECT_EQ(BundleUtil::getImageSource("pin_blue"), nullptr);
  Settings::Reload();
}
