/*
 * Checks the application manager singleton against a temporary data root. Init fills the common
 * URL parameters from a device description, and Start and Stop switch the HTTP service. The
 * resource install and repair copy the bundled pack, the styles and the per-scale configuration
 * files into the documents folder. The fixture points the settings at a fresh directory and builds
 * a test bundle before each test. Afterwards it releases the singleton and reloads the settings.
 */
#include "engine/map/core/CAppMan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/Settings.h"
#include "tests/support/ResourceBundle.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

using _zerva_framework::CAppMan;
using _zerva_framework::CAppManDevice;
using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;
namespace fs = std::filesystem;

namespace {

class AppManTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are set first because mapBundlePath and documentsPath are read from them
    // afterwards and so fall under the temporary root.
    PlatformSettings s;
    s.dataRoot = dir.path();
    Settings::Set(s);
    // files is used as a prefix (files + name), so it names the bundle folder with its separator.
    files = test_bundle::Make(Settings::Get().mapBundlePath);
    docs = Settings::Get().documentsPath + "/";
    // Scale 2 selects the Retina configurations, which are installed under "cfg/h/".
    UseScale(2);
  }
  void TearDown() override {
    // The singleton is released here so that the next test's Init and InstallResources start from
    // nothing.
    CAppMan::GetInstance()->Release();
    Settings::Reload();
  }
  // The screen is given in points. At scale 2 the parameters report 320×2 by 568×2 = (640,1136)
  // with dpi (326,326); at scale 1 they report (320,568) with dpi (163,163).
  void UseScale(double scale) {
    CAppManDevice d;
    d.channel = "faild";
    d.machine = "iPhone5,2";
    d.systemVersion = "7.1";
    d.bundleId = "com.zerva.permitmap";
    d.cuid = "0123456789abcdef0123456789abcdef";
    d.screenWidth = 320;
    d.screenHeight = 568;
    d.screenScale = scale;
    d.retinaScale = scale;
    CAppMan::GetInstance()->SetDevice(d);
  }
  std::string Param(const char16_t* key) {
    CVString v;
    CAppMan::GetInstance()->CommonParams()->GetString(CVString(key), v);
    return U8(v);
  }

  TempDir dir;
  std::string files, docs;
};

}  // namespace

TEST_F(AppManTest, InitFillsTheCommonParametersOfTheDevice) {
  CAppMan* app = CAppMan::GetInstance();
  // The manager holds this owner after Init (HoldsManager), and Release drops it again.
  auto owner = std::make_shared<int>(7);
  ASSERT_EQ(app->Init(owner), 1);
  EXPECT_TRUE(app->HoldsManager());
  EXPECT_GE(_zerva_vi::VosGlobalInitCount(), 1);

  CVString tail;
  ASSERT_EQ(app->CommonParams()->GetUrlParams(tail, 0, 0), 1);
  const std::string t = U8(tail);
  // Each expected part is bracketed by '&' so that it matches a whole key and value rather than a
  // prefix of a longer value.
  for (const char* part : {"&sv=2.6.0&", "&resid=02&", "&channel=faild&", "&net=0&", "&appid=-1",
                           "&screen=(640,1136)&dpi=(326,326)&", "&os=iphone7.1&", "&mb=iPhone5,2&"})
    EXPECT_NE(t.find(part), std::string::npos) << part << " in " << t;
  EXPECT_EQ(Param(u"cpu"), "ARMv7");
  EXPECT_EQ(Param(u"glr"), "Adreno");
  EXPECT_EQ(Param(u"glv"), "OpenGLES");
  EXPECT_EQ(Param(u"pcn"), "com.zerva.permitmap");
  EXPECT_EQ(Param(u"cuid"), "0123456789abcdef0123456789abcdef");

  // Network state changes land in the same parameters; a second Init refills them.
  EXPECT_EQ(app->SetParam(CVString(u"net"), CVString(u"1")), 1);
  EXPECT_EQ(Param(u"net"), "1");
  // A second Init rebuilds the parameters from the device, so the "net" value set above returns to
  // "0".
  EXPECT_EQ(app->Init(owner), 1);
  EXPECT_EQ(Param(u"net"), "0");

  app->Release();
  EXPECT_FALSE(app->HoldsManager());
  // Release also drops the parameter component.
  EXPECT_EQ(app->CommonParams(), nullptr);
}

TEST_F(AppManTest, ScaleOneKeepsThePointSizes) {
  UseScale(1);
  ASSERT_EQ(CAppMan::GetInstance()->Init(nullptr), 1);
  CVString tail;
  CAppMan::GetInstance()->CommonParams()->GetUrlParams(tail, 0, 0);
  EXPECT_NE(U8(tail).find("&screen=(320,568)&dpi=(163,163)&"), std::string::npos) << U8(tail);
}

TEST_F(AppManTest, SetParamBeforeInitMakesTheParameterComponent) {
  CAppMan* app = CAppMan::GetInstance();
  // Without Init, the base library and the component registry must be set up by hand before
  // SetParam can create the parameter component.
  _zerva_vi::VosGlobalInit();
  _zerva_vi::CVComponentRegistry::Init();
  EXPECT_EQ(app->SetParam(CVString(u"net"), CVString(u"2")), 1);
  ASSERT_NE(app->CommonParams(), nullptr);
  EXPECT_EQ(Param(u"net"), "2");
}

TEST_F(AppManTest, StartAndStopSwitchTheHttpService) {
  CAppMan* app = CAppMan::GetInstance();
  ASSERT_EQ(app->Init(nullptr), 1);
  EXPECT_EQ(app->Start(), 1);
  EXPECT_EQ(app->Stop(), 1);
  EXPECT_EQ(app->Start(), 1);
  EXPECT_EQ(app->Stop(), 1);
}

TEST_F(AppManTest, InstallCopiesThePackStylesAndTheScalesConfigurations) {
  struct Case {
    double scale;
    const char* folder;
    const char* suffix;
  } cases[] = {{2, "cfg/h/", "_Retina"}, {1, "cfg/l/", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    // The folder is cleared on each pass so the check below can tell which folder the scale 1 pass
    // wrote.
    fs::remove_all(docs + "cfg");
    UseScale(c.scale);
    // Leftover ".rs_new" and ".rs_svc" files must be gone after the install.
    test_bundle::Write(docs + "cfg/a/ResPack.rs_new", "old update");
    test_bundle::Write(docs + "cfg/a/ResPack.rs_svc", "old download");
    // The counter records install progress and ends at kInstallDone.
    int counter = 0;
    EXPECT_EQ(CAppMan::GetInstance()->InstallResources(counter), 1);
    EXPECT_EQ(counter, CAppMan::kInstallDone);
    for (const char* f : {"ResPack.rs", "mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty"})
      EXPECT_EQ(test_bundle::Read(docs + "cfg/a/" + f), test_bundle::Read(files + f)) << f;
    for (const char* name : test_bundle::kConfigs)
      EXPECT_EQ(test_bundle::Read(docs + c.folder + name + ".cfg"),
                test_bundle::Read(files + name + c.suffix + ".cfg"))
          << name;
    EXPECT_FALSE(fs::exists(docs + "cfg/a/ResPack.rs_new"));
    EXPECT_FALSE(fs::exists(docs + "cfg/a/ResPack.rs_svc"));
  }
  EXPECT_FALSE(fs::exists(docs + "cfg/h/DVDirectory.cfg"));  // the scale 1 run used "l"

  // A finished counter copies nothing.
  test_bundle::Write(docs + "cfg/a/mapstyle.sty", "kept");
  // A counter already at kInstallDone returns 1 and overwrites nothing.
  int done = CAppMan::kInstallDone;
  EXPECT_EQ(CAppMan::GetInstance()->InstallResources(done), 1);
  EXPECT_EQ(test_bundle::Read(docs + "cfg/a/mapstyle.sty"), "kept");
}

TEST_F(AppManTest, MissingSourceFailsTheInstallAndKeepsTheOldTarget) {
  test_bundle::Write(docs + "cfg/a/trafficstyle.sty", "previous");
  // With one source missing, the install returns 0 and keeps that old target, yet it still copies
  // every other file.
  fs::remove(files + "trafficstyle.sty");
  int counter = 0;
  EXPECT_EQ(CAppMan::GetInstance()->InstallResources(counter), 0);
  EXPECT_EQ(test_bundle::Read(docs + "cfg/a/trafficstyle.sty"), "previous");
  // The other files are installed all the same.
  EXPECT_EQ(test_bundle::Read(docs + "cfg/a/ResPack.rs"), test_bundle::Read(files + "ResPack.rs"));

  EXPECT_EQ(CAppMan::CopyResourceFile(CVString(u"/nonexistent/source"), CVString((docs + "x").c_str())), 0);
  EXPECT_FALSE(fs::exists(docs + "x"));

  // A copy that cannot be written fails the install as well.
  test_bundle::Make(Settings::Get().mapBundlePath);
  fs::remove(docs + "cfg/h/DVVersion.cfg");
  // A non-empty directory at the target path of DVVersion.cfg stops that file from being written.
  fs::create_directories(docs + "cfg/h/DVVersion.cfg/blocked");
  counter = 0;
  EXPECT_EQ(CAppMan::GetInstance()->InstallResources(counter), 0);
  EXPECT_EQ(test_bundle::Read(docs + "cfg/a/trafficstyle.sty"), test_bundle::Read(files + "trafficstyle.sty"));
}

TEST_F(AppManTest, RepairCopiesOnlyMissingOrDamagedFiles) {
  int counter = 0;
  ASSERT_EQ(CAppMan::GetInstance()->InstallResources(counter), 1);
  // An updated configuration file is sound and stays; damaged ones come back.
  test_bundle::Write(docs + "cfg/h/DVVersion.cfg", "{\"d\":5}");
  test_bundle::Write(docs + "cfg/a/ResPack.rs", "RS");
  test_bundle::Write(docs + "cfg/a/mapstyle.sty", std::string(100, 'x'));
  fs::remove(docs + "cfg/h/DVHotcity.cfg");
  EXPECT_EQ(CAppMan::GetInstance()->RepairResources(), 1);
  EXPECT_EQ(test_bundle::Read(docs + "cfg/h/DVVersion.cfg"), "{\"d\":5}");
  for (const char* f : {"cfg/a/ResPack.rs", "cfg/a/mapstyle.sty"})
    EXPECT_EQ(test_bundle::Read(docs + f), test_bundle::Read(files + fs::path(f).filename().string())) << f;
  // At the default scale 2, the missing file is restored from its Retina source.
  EXPECT_EQ(test_bundle::Read(docs + "cfg/h/DVHotcity.cfg"), test_bundle::Read(files + "DVHotcity_Retina.cfg"));
}

TEST(AppManFiles, SoundnessOfInstalledFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool sound;
  } cases[] = {
      {"ResPack.rs", test_bundle::Pack("x"), true},
      {"ResPack.rs", "", false},
      {"ResPack.rs", "RS" + std::string(50, '\0'), true},
      {"ResPack.rs", "XX" + std::string(50, '\0'), false},
      {"ResPack.rs", "RS" + test_bundle::U32(1) + test_bundle::U32(1) + test_bundle::U32(1000) + std::string(40, '0'),
       false},  // index runs past the end
      {"mapstyle.sty", test_bundle::Style(102, "m"), true},
      {"trafficstyle.sty", test_bundle::Style(103, "t"), true},
      {"mapstyle.sty", test_bundle::Style(7, "m"), false},
      {"mapstyle.sty", std::string(72, 'h'), false},
      {"DVDirectory.cfg", "{}", true},
      {"DVDirectory.cfg", "{", false},
      {"DVDirectory.cfg", "", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    test_bundle::Write(path, c.bytes);
    EXPECT_EQ(CAppMan::IsInstalledFileSound(path), c.sound) << c.name << " " << c.bytes.size();
  }
  // A file that does not exist is never sound.
  EXPECT_FALSE(CAppMan::IsInstalledFileSound(dir / "missing.cfg"));
}
