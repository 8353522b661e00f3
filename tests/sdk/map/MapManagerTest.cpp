/*
 * Tests the map manager's start-up install, which copies the resource pack, style files and
 * per-scale configs from the app bundle into the documents folder and records the pack version in
 * the settings plist. They also cover the common URL parameters and their updates on reachability
 * changes, and show that stop ends the HTTP service and the engine's threads. Each Launch first
 * drops the previous manager, the engine's app instance and the settings model singleton, so every
 * launch behaves like a fresh app start that reads the plist again. TearDown undoes the global
 * state of reachability, the main loop and settings, so one test's state cannot reach the next.
 */
#include "sdk/map/ZMKMapManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/map/core/VMapControl.h"
#include "engine/vi/com/http/VHttpClient.h"
#include "engine/vi/com/util/VCommonMemCache.h"
#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VDns.h"
#include "engine/vi/vsi/VThread.h"
#include "engine/vi/vsi/VTimer.h"
#include "engine/vi/vsi/ZMKNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/reachability/Reachability.h"
#include "sdk/map/systemConfigModel.h"
#include "tests/support/ResourceBundle.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

using _zerva_framework::CAppMan;
using _zerva_vi::CVCMMap;
using _zerva_vi::CVString;
namespace fs = std::filesystem;

namespace {

class MapManagerTest : public ::testing::Test {
 protected:
  // Scale 2 sends configs to cfg/h from the _Retina sources; a test wanting scale 1 calls Use
  // again before building the bundle.
  void SetUp() override { Use(2); }
  void TearDown() override {
    // Dropping first ends the manager and engine singletons before reachability and the main loop
    // are reset; discarding queued work keeps a leftover notice from reaching the next test.
    Drop();
    Reachability::Reset();
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }
  // The documents and bundle paths are read back after Set, so docs and files follow the new
  // dataRoot; Make and Launch must come after any later Use.
  void Use(double scale) {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenWidth = 320;
    s.screenHeight = 568;
    s.screenScale = scale;
    Settings::Set(s);
    docs = Settings::Get().documentsPath + "/";
    files = Settings::Get().mapBundlePath + "/files/";
  }
  // One launch of the app: a manager made, the settings file read afresh.
  std::shared_ptr<ZMKMapManager> Launch() {
    // Without releasing the engine instance and the settings model, a second launch would see the
    // previous launch's cached state instead of the plist on disk.
    Drop();
    return manager = ZMKMapManager::create();
  }
  void Drop() {
    manager.reset();
    CAppMan::GetInstance()->Release();  // the engine's reference ends the manager
    systemConfigModel::releaseInstance();
  }
  // Returns a float; the tests treat 0 as the value of an unset, unreadable or non-numeric entry.
  float Version() { return systemConfigModel::getInstance()->getStringValuebyKey("respackversion"); }
  std::string Param(const char16_t* key) {
    CVString v;
    // With no common parameters, v stays as constructed and that is what is returned.
    if (auto* p = CAppMan::GetInstance()->CommonParams()) p->GetString(CVString(key), v);
    return U8(v);
  }

  TempDir dir;
  std::string docs, files;
  std::shared_ptr<ZMKMapManager> manager;
};

}  // namespace

// The version, 1.2, is written to the plist as the string 1.200000.
TEST_F(MapManagerTest, FirstLaunchInstallsAndRecordsTheVersion) {
  test_bundle::Make(Settings::Get().mapBundlePath);
  Launch();
  EXPECT_FLOAT_EQ(Version(), 1.2f);
  EXPECT_NE(test_bundle::Read(docs + "zervaplist/config_zervamapsdk.plist").find("<string>1.200000</string>"),
            std::string::npos);
  for (const char* f : {"ResPack.rs", "mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty"})
    EXPECT_EQ(test_bundle::Read(docs + "cfg/a/" + f), test_bundle::Read(files + f)) << f;
  for (const char* name : test_bundle::kConfigs)
    EXPECT_EQ(test_bundle::Read(docs + "cfg/h/" + name + ".cfg"), test_bundle::Read(files + name + "_Retina.cfg"));

  // The second launch copies nothing: a file changed since stays as it is.
  test_bundle::Write(docs + "cfg/h/DVVersion.cfg", "{\"d\":9}");
  // The recorded version makes this launch skip the copy, so the edited DVVersion.cfg survives.
  Launch();
  EXPECT_EQ(test_bundle::Read(docs + "cfg/h/DVVersion.cfg"), "{\"d\":9}");

  // Without the pack the next launch installs everything again.
  fs::remove(docs + "cfg/a/ResPack.rs");
  // The _svc and _new leftovers must be deleted by the reinstall that the missing pack triggers.
  test_bundle::Write(docs + "cfg/a/ResPack.rs_svc", "stale");
  test_bundle::Write(docs + "cfg/a/ResPack.rs_new", "stale");
  Launch();
  EXPECT_EQ(test_bundle::Read(docs + "cfg/a/ResPack.rs"), test_bundle::Read(files + "ResPack.rs"));
  EXPECT_EQ(test_bundle::Read(docs + "cfg/h/DVVersion.cfg"), test_bundle::Read(files + "DVVersion_Retina.cfg"));
  EXPECT_FALSE(fs::exists(docs + "cfg/a/ResPack.rs_svc"));
  EXPECT_FALSE(fs::exists(docs + "cfg/a/ResPack.rs_new"));
}

TEST_F(MapManagerTest, ScaleOneInstallsThePlainConfigurationIntoL) {
  Use(1);
  test_bundle::Make(Settings::Get().mapBundlePath);
  Launch();
  EXPECT_FLOAT_EQ(Version(), 1.2f);
  for (const char* name : test_bundle::kConfigs)
    EXPECT_EQ(test_bundle::Read(docs + "cfg/l/" + name + ".cfg"), test_bundle::Read(files + name + ".cfg"));
  EXPECT_FALSE(fs::exists(docs + "cfg/h"));
}

TEST_F(MapManagerTest, MissingSourceLeavesTheVersionUnset) {
  test_bundle::Make(Settings::Get().mapBundlePath);
  // With one config source gone the install is incomplete: the pack is still copied, but the
  // version stays 0 so the next launch installs again.
  fs::remove(files + "DVHotMap_Retina.cfg");
  Launch();
  EXPECT_EQ(Version(), 0.0f);
  EXPECT_TRUE(fs::exists(docs + "cfg/a/ResPack.rs"));
  // Once the bundle is whole again the next launch finishes the install.
  test_bundle::Make(Settings::Get().mapBundlePath);
  Launch();
  EXPECT_FLOAT_EQ(Version(), 1.2f);
  EXPECT_TRUE(fs::exists(docs + "cfg/h/DVHotMap.cfg"));
}

TEST_F(MapManagerTest, DamagedSettingsOrResourceFilesAreReplacedFromTheBundle) {
  test_bundle::Make(Settings::Get().mapBundlePath);
  Launch();
  // Each case damages one file after the previous launch restored everything, so the cases do not
  // depend on one another; every one must end with version 1.2 and the files equal to the
  // bundle's.
  const std::string plist = docs + "zervaplist/config_zervamapsdk.plist";
  struct Case {
    const char* what;
    std::string path;
    std::string bytes;
  } cases[] = {
      {"plist garbage", plist, "\x01\x02 not a property list"},
      {"plist array", plist, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
      {"plist cut", plist, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>respackversion</key><str"},
      {"plist empty", plist, ""},
      {"empty pack", docs + "cfg/a/ResPack.rs", ""},
      {"cut pack", docs + "cfg/a/ResPack.rs", test_bundle::Pack("x").substr(0, 50)},
      {"empty style", docs + "cfg/a/trafficstyle.sty", ""},
      {"empty directory", docs + "cfg/h/DVDirectory.cfg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_bundle::Write(c.path, c.bytes);
    Launch();
    EXPECT_FLOAT_EQ(Version(), 1.2f);
    for (const char* f : {"ResPack.rs", "trafficstyle.sty"})
      EXPECT_EQ(test_bundle::Read(docs + "cfg/a/" + f), test_bundle::Read(files + f));
    EXPECT_EQ(test_bundle::Read(docs + "cfg/h/DVDirectory.cfg"), test_bundle::Read(files + "DVDirectory_Retina.cfg"));
  }
}

TEST_F(MapManagerTest, CommonParametersAtLaunchAndReachability) {
  test_bundle::Make(Settings::Get().mapBundlePath);
  Launch();  // no channel file in the app bundle
  CVString tail;
  ASSERT_NE(CAppMan::GetInstance()->CommonParams(), nullptr);
  CAppMan::GetInstance()->CommonParams()->GetUrlParams(tail, 0, 0);
  const std::string t = U8(tail);
  // Screen 640x1136 is the 320x568 set in Use times scale 2; channel reads faild because the
  // bundle has no channel file.
  for (const char* part :
       {"&sv=2.6.0&", "&resid=02&", "&channel=faild&", "&net=0&", "&appid=-1", "&screen=(640,1136)&dpi=(326,326)&"})
    EXPECT_NE(t.find(part), std::string::npos) << part << " in " << t;

  struct Case {
    int status;
    const char* net;
  } cases[] = {{2, "2"}, {1, "1"}, {7, "0"}, {0, "0"}, {-3, "0"}};
  for (const Case& c : cases) {
    Reachability::SetStatus(c.status);
    // The reachability notice reaches the manager only when the main loop runs, so the parameter
    // changes here and not in SetStatus.
    RunLoop::Main().RunPending();
    EXPECT_EQ(Param(u"net"), c.net) << c.status;
  }

  // The manager's end stops its notices.
  Drop();
  // Net is set to 5 so that a handler still registered would overwrite it with 1 and fail the
  // check.
  CAppMan::GetInstance()->SetParam(CVString(u"net"), CVString(u"5"));
  Reachability::SetStatus(1);
  RunLoop::Main().RunPending();
  EXPECT_EQ(Param(u"net"), "5");
}

TEST_F(MapManagerTest, StartKeepsTheDelegateAndStopEndsTheHttpService) {
  test_bundle::Make(Settings::Get().mapBundlePath);
  Launch();
  auto delegate = std::make_shared<ZMKGeneralDelegate>();
  EXPECT_TRUE(manager->start("unused", delegate));
  EXPECT_EQ(manager->delegate(), delegate);
  // The engine's HTTP requests go while started and are refused after stop.
  _zerva_vi::CVHttpClient client;
  ASSERT_EQ(client.Init(1, 4096), 1);
  const CVString url(u"http://127.0.0.1:1/");
  // Port 1 on loopback: only whether the request is accepted (1) or refused (0) is checked, not
  // whether it connects.
  EXPECT_EQ(client.RequestGet(url, 1, 0, 1), 1);
  manager->stop();
  EXPECT_EQ(client.RequestGet(url, 2, 0, 1), 0);
}

// A do-nothing callback, so only the timer's existence matters to the stop check.
void NoTick(unsigned int, void*) {}

// Whatever the engine has running at stop (a timer, a name lookup, the map
// data thread, the socket thread) has ended when stop returns.
TEST_F(MapManagerTest, StopEndsEveryEngineThread) {
  test_bundle::Make(Settings::Get().mapBundlePath);
  Launch();
  ASSERT_TRUE(manager->start("unused", std::make_shared<ZMKGeneralDelegate>()));
  _zerva_vi::CVHttpClient client;
  ASSERT_EQ(client.Init(1, 4096), 1);
  EXPECT_EQ(client.RequestGet(CVString(u"http://127.0.0.1:1/"), 1, 0, 1), 1);
  // A 60-second period keeps the timer from firing during the test.
  ASSERT_EQ(_zerva_vi::CVTimer::SetTimer(4711, NoTick, nullptr, 60000, 60000, 0), 0);
  _zerva_vi::tag_DomainParam lookup{};
  std::snprintf(lookup.host, sizeof lookup.host, "localhost");
  _zerva_vi::CVDNSParser::GetInstance()->Enqueue(&lookup);
  {
    // The control lives in its own scope so stop runs while it still exists; OnResume starts the
    // map data thread.
    _zerva_framework::CVMapControl control;
    control.OnResume();
    EXPECT_EQ(_zerva_framework::CVMapControl::IsDataThreadRunning(), 1);
    EXPECT_GE(_zerva_vi::CVThread::RunningCount(), 3);
    manager->stop();
    EXPECT_EQ(_zerva_vi::CVThread::RunningCount(), 0);
    EXPECT_EQ(_zerva_framework::CVMapControl::IsDataThreadRunning(), 0);
  }
  EXPECT_EQ(_zerva_vi::CVTimer::IsRunning(), 0);
  EXPECT_EQ(_zerva_vi::CVDNSParser::GetInstance()->IsRunning(), 0);
}

// Without the fixture, this test sets dataRoot itself and releases the model and reloads settings
// at the end.
TEST(SystemConfigModel, SettingsFileValues) {
  TempDir dir;
  PlatformSettings s;
  s.dataRoot = dir.path();
  Settings::Set(s);
  auto model = systemConfigModel::getInstance();
  // getInstance creates the plist on first use, with respackversion stored as a real 0.
  EXPECT_TRUE(fs::exists(model->path()));
  EXPECT_EQ(model->getStringValuebyKey("respackversion"), 0.0f);
  EXPECT_NE(test_bundle::Read(model->path()).find("<real>0"), std::string::npos);

  // Writing keeps only the key written.
  ASSERT_TRUE(model->setStringValue(ZMKPlistValue(std::string("3.5")), "other"));
  // Every user of the model sees what one of them wrote.
  EXPECT_FLOAT_EQ(systemConfigModel::getInstance()->getStringValuebyKey("other"), 3.5f);
  EXPECT_EQ(model->getStringValuebyKey("respackversion"), 0.0f);
  ASSERT_TRUE(model->setStringValue(ZMKPlistValue(1.25), "respackversion"));
  EXPECT_FLOAT_EQ(model->getStringValuebyKey("respackversion"), 1.25f);
  EXPECT_EQ(model->getStringValuebyKey("other"), 0.0f);
  // A value that does not parse as a number reads back as 0.
  ASSERT_TRUE(model->setStringValue(ZMKPlistValue(std::string("no number")), "respackversion"));
  EXPECT_EQ(model->getStringValuebyKey("respackversion"), 0.0f);

  fs::remove(model->path());
  // Getting 0 after removal shows that reads go back to the file rather than to a copy held in
  // memory.
  EXPECT_EQ(model->getStringValuebyKey("respackversion"), 0.0f);
  systemConfigModel::releaseInstance();
  Settings::Reload();
}
