/*
 * Tests the bundle path helpers and the log text buffer against a temporary data root. Before each
 * test the fixture installs settings with a fresh TempDir as data root and a screen scale of 2.
 * After each test it calls Settings::Reload, and Use switches the scale midway through a test. The
 * log test fixes ZMLogText's clock and rebuilds the expected stamp and file name with the same
 * strftime formats, so its expectations hold in any time zone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/Device.h"
#include "platform/foundation/Settings.h"
#include "sdk/util/BundleUtil.h"
#include "sdk/util/ZMLogService.h"
#include "tests/support/TempDir.h"

namespace {

class PackageUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { Use(2); }
  void TearDown() override { Settings::Reload(); }
  // Replaces the whole settings object, so any field other than the data root and the scale takes
  // its default.
  void Use(double scale) {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenScale = scale;
    Settings::Set(s);
  }
  TempDir dir;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(PackageUtilTest, BundlePaths) {
  // No bundle folder: nothing.
  EXPECT_EQ(BundleUtil::getMyBundlePath("pin_red"), "");
  EXPECT_EQ(getMapBundleResourcePath("images/icon_center_point.png"), "");

  const std::string bundle = dir / "permitmap.app/mapapi.bundle";
  std::filesystem::create_directories(bundle + "/images");
  // At scale 2 a bare image name maps to images/<name>@2x.png inside the bundle folder.
  EXPECT_EQ(BundleUtil::getMyBundlePath("pin_red"), bundle + "/images/pin_red@2x.png");
  EXPECT_EQ(getMapBundleImagePath("pin_red"), bundle + "/images/pin_red@2x.png");
  EXPECT_EQ(getMapBundleResourcePath("images/icon_center_point.png"), bundle + "/images/icon_center_point.png");
  EXPECT_EQ(BundleUtil::getMyBundlePath(""), "");
  EXPECT_EQ(BundleUtil::getImageSource("pin_red"), nullptr);
  Use(1);
  // At scale 1 the same name maps to the plain ".png" file.
  EXPECT_EQ(BundleUtil::getMyBundlePath("pin_red"), bundle + "/images/pin_red.png");
}

TEST_F(PackageUtilTest, LogTextLinesAndSaves) {
  EXPECT_EQ(ZMLogService::sharedInstance(), nullptr);
  EXPECT_EQ(ZMLogService::create(), nullptr);

  std::time_t now = 1700000000;
  ZMLogText log([&] { return now; });
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16], name[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S.txt", &local);

  log.log("first");
  EXPECT_EQ(log.text(), std::string(ZMLogText::kInitialText) + stamp + " first\n");

  const std::string path = log.save();
  EXPECT_EQ(path, dir / ("Documents/ZWLog/" + std::string(name)));
  EXPECT_EQ(ReadFile(path), std::string(ZMLogText::kInitialText) + stamp + " first\n");
  // Only the success line is left.
  EXPECT_EQ(log.text(), std::string(stamp) + " 文件保存成功,路径:" + path + "\n");

  // A second save in the same second replaces the file.
  log.log("second");
  // The clock gives the same second and so the same file name, so the file is rewritten with the
  // success line and the new entry.
  EXPECT_EQ(log.save(), path);
  EXPECT_EQ(ReadFile(path), std::string(stamp) + " 文件保存成功,路径:" + path + "\n" + stamp + " second\n");

  // A folder that cannot be made: reported, and the text stays.
  std::filesystem::remove_all(dir / "Documents");
  // A plain file named Documents makes the log folder impossible to create.
  std::ofstream(dir / "Documents") << "in the way";
  log.clear();
  log.log("keep");
  EXPECT_EQ(log.save(), "");
  EXPECT_EQ(log.text(), std::string(stamp) + " keep\n" + stamp + " 文件保存失败\n");
}
