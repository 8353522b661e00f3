/*
 * Tests the device-facing static calls of CVDeviceAPI: folder paths, screen size and type, disk
 * and memory figures, and the GPS life cycle. SetUp points PlatformSettings at a fresh TempDir and
 * routes CVErrorInfo reports into g_deviceReports, so failures can be checked as text. GPS sources
 * come from a factory installed with SetGpsSourceFactory, and the API builds the instance itself,
 * so FakeSource keeps its counters and last-seen values in static members. Source start and stop
 * run on the main RunLoop, so tests call RunPending before checking what the source saw.
 */
#include "engine/vi/vsi/VDeviceAPI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/vi/vos/VCMMap.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

using namespace _zerva_vi;

namespace {

// Records calls in static members because the API creates and owns the instance through the
// factory, so the test never holds it.
class FakeSource : public IVGpsSource {
 public:
  static int made;
  static std::vector<std::string> calls;
  static CVGpsDetailInfo best;
  static const CVLocationOptions* lastOptions;
  bool initializeLocation() override {
    calls.push_back("init");
    return true;
  }
  bool unInitializeLocation() override {
    calls.push_back("uninit");
    return true;
  }
  // Copies whatever the test put in best, so GetLastLocation can be steered from the test body.
  bool getLastLocation(CVGpsDetailInfo* info) override {
    *info = best;
    return true;
  }
  // Keeps the pointer rather than a copy, so a test can check that the caller's own options object
  // was passed through.
  bool setLocUserOption(const CVLocationOptions* options) override {
    lastOptions = options;
    return true;
  }
};
int FakeSource::made = 0;
std::vector<std::string> FakeSource::calls;
CVGpsDetailInfo FakeSource::best{};
const CVLocationOptions* FakeSource::lastOptions = nullptr;

std::shared_ptr<IVGpsSource> MakeFake() {
  ++FakeSource::made;
  return std::make_shared<FakeSource>();
}
// A factory that yields no source, used to drive StartLocation's failure path.
std::shared_ptr<IVGpsSource> MakeNothing() { return nullptr; }

class Counter : public CVGpsObserver {
 public:
  void Update(const CVGpsDetailInfo* info) override {
    ++count;
    last = *info;
  }
  int count = 0;
  CVGpsDetailInfo last{};
};

// Builds a fix that sets position, accuracy, nState, dTime and nFinal, with only the position and
// accuracy taken from the arguments.
CVGpsDetailInfo Fix(float lon, float lat, float accuracy) {
  CVGpsDetailInfo info{};
  info.nState = 3;
  info.fLongitude = lon;
  info.fLatitude = lat;
  info.fAccuracy = accuracy;
  info.dTime = 1.5e9;
  info.nFinal = 1;
  return info;
}

std::vector<std::string> g_deviceReports;

class DeviceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSettings s;
    s.dataRoot = dir.path();
    Settings::Set(s);
    FakeSource::made = 0;
    FakeSource::calls.clear();
    g_deviceReports.clear();
    CVErrorInfo::SetReportSink([](const CVString& m, const char* category, const char*, int) {
      g_deviceReports.push_back(std::string(category) + ": " + U8(m));
    });
  }
  // Stops location and drains the main loop first, so the source's uninit runs while the factory
  // is still set. It then clears the global hooks and reloads settings so the next test starts
  // clean.
  void TearDown() override {
    CVDeviceAPI::StopLocation();
    RunLoop::Main().RunPending();
    CVDeviceAPI::SetGpsSourceFactory(nullptr);
    CVErrorInfo::SetReportSink(nullptr);
    Settings::Reload();
  }
  TempDir dir;
};

}  // namespace

TEST_F(DeviceApiTest, FoldersAndScreenComeFromTheSettings) {
  PlatformSettings s;
  s.dataRoot = dir.path();
  s.bundlePath = dir / "App.app";
  s.screenWidth = 320;
  s.screenHeight = 568;
  s.screenScale = 2;
  s.systemVersion = "7.1.2";
  Settings::Set(s);

  CVString out;
  EXPECT_EQ(CVDeviceAPI::GetDocumentsPath(out), 1);
  EXPECT_EQ(U8(out), dir / "Documents/");
  CVDeviceAPI::GetCachesPath(out);
  EXPECT_EQ(U8(out), dir / "Library/Caches/");
  CVDeviceAPI::GetBundlePath(out);
  EXPECT_EQ(U8(out), dir / "App.app/");
  CVDeviceAPI::GetResourcePath(out);
  EXPECT_EQ(U8(out), dir / "App.app/mapapi.bundle/files/");
  CVDeviceAPI::GetOSVersion(out);
  EXPECT_EQ(U8(out), "7.1.2");

  int w = 0, h = 0;
  float scale = 0;
  EXPECT_EQ(CVDeviceAPI::GetScreenSize(&w, &h), 1);
  EXPECT_EQ(CVDeviceAPI::GetScreenScale(&scale), 1);
  // Pixel size is point size times scale: 320*2 = 640 and 568*2 = 1136.
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 1136);
  EXPECT_EQ(scale, 2.0f);

  // Pixels are truncated; a missing scale counts as 1.
  s.screenWidth = 414;
  s.screenHeight = 736;
  s.screenScale = 2.61;
  Settings::Set(s);
  CVDeviceAPI::GetScreenSize(&w, &h);
  // 414*2.61 = 1080.54 and 736*2.61 = 1920.96, both truncated rather than rounded.
  EXPECT_EQ(w, 1080);
  EXPECT_EQ(h, 1920);
  s.screenScale = 0;
  Settings::Set(s);
  CVDeviceAPI::GetScreenSize(&w, &h);
  CVDeviceAPI::GetScreenScale(&scale);
  EXPECT_EQ(w, 414);
  EXPECT_EQ(scale, 1.0f);

  // A settings file with sizes beyond an int gives the nearest int.
  s.screenWidth = 1e12;
  s.screenHeight = -1e12;
  Settings::Set(s);
  CVDeviceAPI::GetScreenSize(&w, &h);
  // 1e12 clamps to INT_MAX and -1e12 to INT_MIN instead of wrapping.
  EXPECT_EQ(w, 2147483647);
  EXPECT_EQ(h, -2147483647 - 1);
}

TEST_F(DeviceApiTest, ScreenType) {
  struct Case {
    const char* model;
    double height, scale;
    int type;
  } cases[] = {
      {"iPhone", 568, 2, 3}, {"iPhone", 480, 2, 2}, {"iPhone", 480, 1, 1}, {"iPod touch", 667, 2, 3},
      {"iPad", 1024, 2, 5},  {"iPad", 1024, 0, 4},  {"AppleTV", 1080, 1, 2},
  };
  // Each case rewrites the whole settings, so model, height and scale are the only inputs, and the
  // streamed message names the failing case.
  for (const Case& c : cases) {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.model = c.model;
    s.screenHeight = c.height;
    s.screenScale = c.scale;
    Settings::Set(s);
    EXPECT_EQ(UIDeviceScreen::currentScreenType(), c.type) << c.model << " " << c.height << "@" << c.scale;
  }
}

TEST_F(DeviceApiTest, DiskAndMemoryFacts) {
  EXPECT_GT(UIDeviceHelper::availableMemory(), 0.0);
  // The upper bound is 2^63, which keeps the value within a signed 64-bit range.
  EXPECT_LT(UIDeviceHelper::availableMemory(), 9223372036854775808.0);
  // The folders need not exist yet: the volume that will hold them counts.
  EXPECT_GT(UIDeviceHelper::availableDiskSpace(), 0);
  // Total space must be at least the available space; subtracting one lets equality pass through
  // the double conversion.
  EXPECT_GT(UIDeviceHelper::totalDiskSpace(), static_cast<double>(UIDeviceHelper::availableDiskSpace()) - 1);
}

TEST_F(DeviceApiTest, StartAndStopLocation) {
  // No source can be made.
  EXPECT_EQ(CVDeviceAPI::StartLocation(), 0);
  CVDeviceAPI::SetGpsSourceFactory(MakeNothing);
  EXPECT_EQ(CVDeviceAPI::StartLocation(), 0);
  EXPECT_EQ(g_deviceReports, (std::vector<std::string>(2, "vi/vos/vsi/CVDeviceAPI: Error:cannot create IphoneGPSMan")));

  CVLocationOptions options{{"kDistanceFilter", 50}};
  // Options are refused while no source is running.
  EXPECT_EQ(CVDeviceAPI::SetLocationUserOption(&options), 0);

  CVDeviceAPI::SetGpsSourceFactory(MakeFake);
  EXPECT_EQ(CVDeviceAPI::StartLocation(), 1);
  EXPECT_EQ(CVDeviceAPI::StartLocation(), 1);
  // A second StartLocation while running keeps the existing source, so the factory ran only once.
  EXPECT_EQ(FakeSource::made, 1);
  // The source starts on the main loop, not inside the call.
  EXPECT_TRUE(FakeSource::calls.empty());
  RunLoop::Main().RunPending();
  EXPECT_EQ(FakeSource::calls, std::vector<std::string>{"init"});

  EXPECT_EQ(CVDeviceAPI::SetLocationUserOption(&options), 1);
  EXPECT_EQ(FakeSource::lastOptions, &options);

  FakeSource::best = Fix(116.4f, 39.9f, 20);
  // GetLastLocation asks the running source, which hands back best.
  CVGpsDetailInfo last = CVDeviceAPI::GetLastLocation();
  EXPECT_EQ(last.nState, 3);
  EXPECT_EQ(last.fLongitude, 116.4f);

  EXPECT_EQ(CVDeviceAPI::StopLocation(), 1);
  RunLoop::Main().RunPending();
  EXPECT_EQ(FakeSource::calls, (std::vector<std::string>{"init", "uninit"}));
  // The stored record survives the stop.
  EXPECT_EQ(CVDeviceAPI::GetLastLocation().fLatitude, 39.9f);
}

TEST_F(DeviceApiTest, UpdatesReachObserversOnlyWhenACompareFieldChanged) {
  Counter counter;
  // Updates before StartLocation are dropped, and attaching is refused then too.
  CVDeviceAPI::OnGpsUpdate(Fix(1, 2, 3));  // not started: ignored
  EXPECT_EQ(CVDeviceAPI::AttachGpsObserver(&counter), 0);

  CVDeviceAPI::SetGpsSourceFactory(MakeFake);
  ASSERT_EQ(CVDeviceAPI::StartLocation(), 1);
  ASSERT_EQ(CVDeviceAPI::AttachGpsObserver(&counter), 1);
  // Attaching the same observer twice is refused.
  EXPECT_EQ(CVDeviceAPI::AttachGpsObserver(&counter), 0);

  CVDeviceAPI::OnGpsUpdate(Fix(116.5f, 40.0f, 10));
  EXPECT_EQ(counter.count, 1);
  // Accuracy, altitude and the fix time are not compared.
  CVGpsDetailInfo same = Fix(116.5f, 40.0f, 80);
  same.fAltitude = 12;
  same.dTime = 2e9;
  same.wReserved = 7;
  // Only accuracy, altitude, fix time and wReserved differ from the last fix, so no observer is
  // called.
  CVDeviceAPI::OnGpsUpdate(same);
  EXPECT_EQ(counter.count, 1);
  // The satellite count and the position are.
  CVGpsDetailInfo sats = same;
  sats.wSatellites = 5;
  CVDeviceAPI::OnGpsUpdate(sats);
  EXPECT_EQ(counter.count, 2);
  EXPECT_EQ(counter.last.wSatellites, 5);
  // Accuracy is never stored.
  EXPECT_NE(counter.last.fAccuracy, 10.0f);
  EXPECT_NE(counter.last.fAccuracy, 80.0f);
  CVDeviceAPI::OnGpsUpdate(Fix(116.6f, 40.0f, 10));
  EXPECT_EQ(counter.count, 3);

  // A stop drops the observers.
  CVDeviceAPI::StopLocation();
  CVDeviceAPI::StartLocation();
  // After the restart the fix reaches no one, and the detach fails because the stop already
  // removed Counter.
  CVDeviceAPI::OnGpsUpdate(Fix(117, 41, 10));
  EXPECT_EQ(counter.count, 3);
  EXPECT_EQ(CVDeviceAPI::DetachGpsObserver(&counter), 0);
}
