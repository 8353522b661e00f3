#include "platform/foundation/Settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Device.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempDir.h"

namespace {

// Sets environment variables for the lifetime of the object.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    names_.push_back(name);
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    for (const char* n : names_) ::unsetenv(n);
    Settings::Reload();
  }

 private:
  std::vector<const char*> names_;
};

}  // namespace

TEST(SettingsTest, DefaultsFileAndEnvironment) {
  TempDir dir;
  Env env;
  env.set("PERMITMAP_DATA_ROOT", dir.path() + "/");

  PlatformSettings s = Settings::Load();
  EXPECT_EQ(s.dataRoot, dir.path());
  EXPECT_EQ(s.documentsPath, dir / "Documents");
  EXPECT_EQ(s.cachesPath, dir / "Library/Caches");
  EXPECT_EQ(s.privatePath, dir / "Library/Private");
  EXPECT_EQ(s.bundlePath, dir / "permitmap.app");
  EXPECT_EQ(s.mapBundlePath, dir / "permitmap.app/mapapi.bundle");
  EXPECT_EQ(s.screenWidth, 375);
  EXPECT_EQ(s.screenHeight, 667);
  EXPECT_EQ(s.screenScale, 2);

  // The file in the data root; the environment wins over it.
  std::ofstream(dir / "settings.json") << R"({"bundle": "/opt/app.app/", "screenWidth": 320, "screenScale": 3,
      "machine": "iPhone5,2", "mapServiceHost": "http://127.0.0.1:9000", "screenHeight": "tall"})";
  env.set("PERMITMAP_SCREEN_SCALE", "1.5");
  env.set("PERMITMAP_SYSTEM_VERSION", "7.0.4");
  env.set("PERMITMAP_SCREEN_WIDTH", "wide");
  std::vector<std::string> notes;
  SystemLog::SetSink([&](const std::string& line) { notes.push_back(line); });
  s = Settings::Load();
  SystemLog::SetSink(nullptr);
  EXPECT_EQ(s.bundlePath, "/opt/app.app");
  EXPECT_EQ(s.mapBundlePath, "/opt/app.app/mapapi.bundle");
  EXPECT_EQ(s.screenWidth, 320);   // the environment's value is no number
  EXPECT_EQ(s.screenHeight, 667);  // the file's value is no number
  EXPECT_EQ(s.screenScale, 1.5);
  EXPECT_EQ(s.machine, "iPhone5,2");
  EXPECT_EQ(s.systemVersion, "7.0.4");
  EXPECT_EQ(s.mapServiceHost, "http://127.0.0.1:9000");
  // The search hosts follow the map service unless given.
  EXPECT_EQ(s.placeApiHost, "http://127.0.0.1:9000");
  EXPECT_EQ(s.suggestionHost, "http://127.0.0.1:9000");
  EXPECT_EQ(notes.size(), 2u);

  // An explicit file that is not there is reported; a broken one is skipped.
  env.set("PERMITMAP_SETTINGS", dir / "missing.json");
  notes.clear();
  SystemLog::SetSink([&](const std::string& line) { notes.push_back(line); });
  s = Settings::Load();
  std::ofstream(dir / "broken.json") << "{ not json";
  env.set("PERMITMAP_SETTINGS", dir / "broken.json");
  s = Settings::Load();
  SystemLog::SetSink(nullptr);
  // Each load also notes the width that is no number.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_NE(notes[0].find("missing.json"), std::string::npos);
  EXPECT_NE(notes[2].find("broken.json"), std::string::npos);
  EXPECT_EQ(s.bundlePath, dir / "permitmap.app");

  // Set() replaces the settings in force and derives the folders left empty.
  PlatformSettings mine;
  mine.dataRoot = dir / "other";
  mine.cachesPath = "/var/tmp/caches/";
  Settings::Set(mine);
  EXPECT_EQ(Settings::Get().documentsPath, dir / "other/Documents");
  EXPECT_EQ(Settings::Get().cachesPath, "/var/tmp/caches");
}

// A host without a scheme is an http one, and the range proxy follows the
// map service unless set, from the environment as from Set(); the data site
// keeps its own https default.
TEST(SettingsTest, HostsWithoutSchemeAndHostsThatFollowTheMapService) {
  TempDir dir;
  Env env;
  env.set("PERMITMAP_DATA_ROOT", dir.path());
  env.set("PERMITMAP_MAP_SERVICE_HOST", "127.0.0.1:8765");
  env.set("PERMITMAP_TRAFFIC_HOST", "127.0.0.1:8003/");
  PlatformSettings s = Settings::Load();
  EXPECT_EQ(s.mapServiceHost, "http://127.0.0.1:8765");
  EXPECT_EQ(s.trafficHost, "http://127.0.0.1:8003/");
  for (const std::string* h : {&s.rangeProxyHost, &s.placeApiHost, &s.suggestionHost})
    EXPECT_EQ(*h, "http://127.0.0.1:8765");
  EXPECT_EQ(s.dataSiteHost, "https://127.0.0.1:8443");

  env.set("PERMITMAP_RANGE_PROXY_HOST", "http://127.0.0.1:9001");
  env.set("PERMITMAP_DATA_SITE_HOST", "localhost:9002");
  s = Settings::Load();
  EXPECT_EQ(s.rangeProxyHost, "http://127.0.0.1:9001");
  EXPECT_EQ(s.dataSiteHost, "http://localhost:9002");

  PlatformSettings mine;
  mine.dataRoot = dir.path();
  mine.mapServiceHost = "127.0.0.1:9100";
  Settings::Set(mine);
  EXPECT_EQ(Settings::Get().mapServiceHost, "http://127.0.0.1:9100");
  EXPECT_EQ(Settings::Get().rangeProxyHost, "http://127.0.0.1:9100");
  EXPECT_EQ(Settings::Get().dataSiteHost, "https://127.0.0.1:8443");
}

TEST(DeviceTest, VendorIdentifierIsKeptInThePrivateFolder) {
  TempDir dir;
  PlatformSettings s;
  s.dataRoot = dir.path();
  Settings::Set(s);
  const std::string id = Device::identifierForVendor();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Device::identifierForVendor(), id);
  struct stat st;
  ASSERT_EQ(::stat((dir / "Library/Private/vendor-identifier").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  s.vendorIdentifier = "none";
  Settings::Set(s);
  EXPECT_EQ(Device::identifierForVendor(), "");
  Settings::Reload();
}

TEST(DeviceTest, ExtendedAttributes) {
  TempDir dir;
  const std::string file = dir / "data";
  std::ofstream(file) << "x";
  const int rc = Device::setExtendedAttribute(file, "com.apple.MobileBackup", std::string(1, '\x01'));
  if (rc == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
  ASSERT_EQ(rc, 0);
  std::string value;
  ASSERT_TRUE(Device::getExtendedAttribute(file, "com.apple.MobileBackup", &value));
  EXPECT_EQ(value, std::string(1, '\x01'));
  // Folders too; a missing path reports its error.
  EXPECT_EQ(Device::setExtendedAttribute(dir.path(), "com.apple.MobileBackup", "\x01"), 0);
  EXPECT_EQ(Device::setExtendedAttribute(dir / "missing", "com.apple.MobileBackup", "\x01"), ENOENT);
  EXPECT_FALSE(Device::getExtendedAttribute(dir / "missing", "com.apple.MobileBackup", &value));
}
