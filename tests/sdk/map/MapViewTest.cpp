// The internal map view and the map view manager on the headless GL ES
// stand-in, with the test clock: the engine is the real map control with
// stand-in data engine and layers and the real style engine over the
// shipped resource pack.
#include "sdk/map/MapView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/vi/vos/VCMMap.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"
#include "sdk/map/ZMMapViewManager.h"
#include "sdk/util/ZMAppTools.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/Utf8.h"

namespace fs = std::filesystem;
using namespace mapctl_test;

namespace {

class CountingDelegate : public MapViewDelegate {
 public:
  void onDrawFrame() override { ++frames; }
  void onMapLoadFinish(MapView*) override { ++loaded; }
  int frames = 0;
  int loaded = 0;
};

class CountingOverlay : public BaseOverlay {
 public:
  bool isShow() const override { return shown; }
  void draw() override { ++draws; }
  bool shown = true;
  int draws = 0;
};

class MapViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseScreen(2, "iPhone7,2");
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    _zerva_vi::CVComponentRegistry::Init();
    CVMapControl::SetDataEngineCreator(&ImageOwningDataEngine::Create);
    CVMapControl::SetStyleEngineCreator(&CVStyle::Create);
    for (const char16_t* n : {u"map", u"mappoi", u"its", u"itsevent", u"heatmap"})
      CVMapControl::SetLayerCreator(CVString(n), &CreateFakeLayer);
    _zerva_vi::CVComponentRegistry::Register(CVString(CVHttpClientPool::ComponentName()),
                                             &CVHttpClientPool::CreateComponent);
    _zerva_vi::CVComponentRegistry::Register(CVString(kCommonMemCacheComponent),
                                             &CVCommonMemCacheEngine::CreateComponent);
    // The style files and pack where the start-up install puts them.
    const std::string styles = Settings::Get().documentsPath + "/cfg/a";
    fs::create_directories(styles);
    for (const char* f : {"ResPack.rs", "mapstyle.sty", "trafficstyle.sty", "satellitestyle.sty"})
      fs::copy_file(std::string(ZERVA_MAP_BUNDLE) + "/files/" + f, styles + "/" + f);
    manager()->ResetForTesting();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 160, 120));
  }
  void TearDown() override {
    // The last control waits for the data thread in steps of the clock.
    clock.SetAutoAdvance(true);
    for (auto& v : views) v->deleteMapView();
    views.clear();
    window.reset();
    manager()->ResetForTesting();
    // Messages still queued are delivered (and their records freed).
    while (RunLoop::Main().RunPending() > 0) {
    }
    RunLoop::Main().DiscardAll();
    Settings::Reload();
  }
  void UseScreen(double scale, const std::string& machine) {
    PlatformSettings s;
    s.dataRoot = dir.path();
    s.screenWidth = 160;
    s.screenHeight = 140;
    s.screenScale = scale;
    s.machine = machine;
    Settings::Set(s);
  }
  static ZMMapViewManager* manager() { return ZMMapViewManager::sharedInstance(); }
  std::shared_ptr<MapView> NewView() {
    auto v = MapView::create(CGRectMake(0, 0, 160, 120));
    window->addSubview(v);
    views.push_back(v);
    return v;
  }
  static CVMapControl* Control(const std::shared_ptr<MapView>& v) {
    return static_cast<CVMapControl*>(v->controller()->getCMapControl());
  }
  // Runs the main loop over `seconds` of test clock, one screen refresh at
  // a time.
  void Pump(double seconds) {
    for (int i = 0; i < int(seconds * 60 + 0.5); ++i) {
      clock.Advance(CADisplayLink::kRefreshPeriod);
      while (RunLoop::Main().RunPending() > 0) {
      }
    }
  }

  // The data thread is a real thread: besides test-clock time it needs wall
  // time, which a loaded machine may hand out late.
  bool PumpUntil(const std::function<bool()>& done, double wallSeconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wallSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TempDir dir;
  ManualClock clock;
  ScopedClock useClock{clock};
  std::shared_ptr<UIWindow> window;
  std::vector<std::shared_ptr<MapView>> views;
};

TEST_F(MapViewTest, EmptyMapDrawsTheBackgroundThenTheIdleViewStopsDrawing) {
  auto view = NewView();
  auto delegate = std::make_shared<CountingDelegate>();
  view->setDelegate(delegate);
  ASSERT_NE(Control(view), nullptr);
  manager()->OnResume();  // starts drawing through the render request
  Pump(0.1);
  ASSERT_TRUE(PumpUntil([&] { return delegate->frames >= 1; }));
  EXPECT_EQ(view->controller()->drawFlag(), 0);  // the quiet frame cleared it

  const PixelImage& shown = view->eaglmapview()->presentedImage();
  ASSERT_EQ(shown.width, 320);
  ASSERT_EQ(shown.height, 240);
  const uint8_t* p = shown.at(160, 120);
  EXPECT_NEAR(p[0], 245, 1);
  EXPECT_NEAR(p[1], 242, 1);
  EXPECT_NEAR(p[2], 240, 1);
  const ZMMapStatus status = view->getMapStatus();
  EXPECT_EQ(status.winRound.right, 320);
  EXPECT_EQ(status.winRound.bottom, 240);

  // The data thread finds nothing to do and asks to stop.
  Pump(2.0);
  EXPECT_TRUE(PumpUntil([&] { return manager()->displayLink() == nullptr; }));
  EXPECT_EQ(delegate->loaded, 1);  // reported with the stop request
  const int frames = delegate->frames;
  const uint64_t presents = view->eaglmapview()->presentCount();
  Pump(2.0);
  EXPECT_EQ(delegate->frames, frames);
  EXPECT_EQ(view->eaglmapview()->presentCount(), presents);
}

TEST_F(MapViewTest, CaptureOfTheWholeWindowDrawsAFrameAndReadsItBack) {
  auto view = NewView();
  manager()->OnResume();
  Pump(0.1);
  CVMapControl* control = Control(view);
  control->RequestScreenCapture(CVString(u"shot"), nullptr);
  Pump(0.1);
  ASSERT_NE(control->GetScreenCapturePixels(), nullptr);
  EXPECT_EQ(control->GetScreenCaptureWidth(), 320);
  EXPECT_EQ(control->GetScreenCaptureHeight(), 240);
  const unsigned char* px = control->GetScreenCapturePixels() + (120 * 320 + 160) * 4;
  EXPECT_NEAR(px[0], 245, 1);
  EXPECT_NEAR(px[2], 240, 1);
  // The background textures came with the first frame.
  for (int i = 0; i < CVMapControl::kBackgroundTextureCount; ++i) EXPECT_NE(control->GetBackgroundTexture(i), 0u);
}

TEST_F(MapViewTest, OverlaysDrawInEveryFrameEvenWithoutTheMap) {
  auto view = NewView();
  auto overlay = std::make_shared<CountingOverlay>();
  auto hidden = std::make_shared<CountingOverlay>();
  hidden->shown = false;
  view->addOverLay(overlay);
  view->addOverLay(hidden);
  EXPECT_FALSE(view->removeOverLay(std::make_shared<CountingOverlay>()));
  view->controller()->setDrawFlag(0);
  manager()->drawStart();
  Pump(0.1);
  EXPECT_GE(overlay->draws, 5);
  EXPECT_EQ(hidden->draws, 0);
  EXPECT_TRUE(view->removeOverLay(overlay));
}

TEST_F(MapViewTest, ZoomLimitsAndUnits) {
  auto view = NewView();
  struct Case {
    float in;
    int stored;
    float passed;
  } cases[] = {{1.5f, 3, 3.0f}, {21.0f, 19, 19.0f}, {12.7f, 12, 12.7f}};
  for (const Case& c : cases) {
    view->setMaxZoomLevel(c.in);
    EXPECT_EQ(view->maxZoomLevel(), c.stored);
    EXPECT_FLOAT_EQ(view->controller()->maxZoomLevel(), c.passed);
  }
  view->setMaxZoomLevel(19);
  for (auto levelUnits : {std::pair<double, double>{18, 1.0}, {10, 256.0}}) {
    ZMMapStatus s = view->getMapStatus();
    s.fLevel = levelUnits.first;
    view->setMapStatus(s);
    EXPECT_DOUBLE_EQ(view->getZoomUnits(), levelUnits.second);
  }
}

TEST_F(MapViewTest, SecondViewGetsItsOwnControlAndTheLinkFollowsTheDrawFlags) {
  auto a = NewView();
  auto b = NewView();
  ASSERT_NE(Control(b), nullptr);
  EXPECT_NE(Control(a), Control(b));
  EXPECT_EQ(manager()->getCMapControlWithMapView(b.get()), Control(b));
  EXPECT_EQ(manager()->getmapViewList().size(), 2u);

  struct Case {
    int flagA, flagB;
    bool keeps;
  } cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}};
  for (const Case& c : cases) {
    manager()->drawStart();
    ASSERT_NE(manager()->displayLink(), nullptr);
    a->controller()->setDrawFlag(c.flagA);
    b->controller()->setDrawFlag(c.flagB);
    manager()->drawStop();
    EXPECT_EQ(manager()->displayLink() != nullptr, c.keeps) << c.flagA << c.flagB;
    manager()->drawStop();
    a->controller()->setDrawFlag(0);
    b->controller()->setDrawFlag(0);
    manager()->drawStop();
  }
  // One view: the link stops whatever its flag.
  b->deleteMapView();
  manager()->drawStart();
  a->controller()->setDrawFlag(1);
  manager()->drawStop();
  EXPECT_EQ(manager()->displayLink(), nullptr);
  // Background: no link starts.
  manager()->setIsBackGround(true);
  manager()->drawStart();
  EXPECT_EQ(manager()->displayLink(), nullptr);
  manager()->setIsBackGround(false);
}

TEST_F(MapViewTest, SettingsFollowTheScreen) {
  struct Case {
    double scale;
    const char* folder;
    int ndpi;
    float fdpi;
    int cx, cy;
  } cases[] = {
      {1.0, "l/", 163, 160.0f, 160, 120},
      {2.0, "h/", 326, 320.0f, 320, 240},
      {3.0, "h/", 489, 320.0f, 480, 360},
      {3.5, "h/", 570, 401.0f, 560, 420},
  };
  for (const Case& c : cases) {
    UseScreen(c.scale, "iPhone7,2");
    CVBundle b;
    ZMMapViewManager::BuildSettings(b);
    const std::string docs = Settings::Get().documentsPath + "/";
    const std::string caches = Settings::Get().cachesPath + "/";
    EXPECT_EQ(U8(*b.GetString(CVString(u"cfgdataroot"))), docs + "cfg/" + c.folder) << c.scale;
    EXPECT_EQ(U8(*b.GetString(CVString(u"vmpdataroot"))), docs + "vmp/" + c.folder);
    EXPECT_EQ(U8(*b.GetString(CVString(u"tmpdataroot"))), caches + "OnlineMapCache/");
    EXPECT_EQ(U8(*b.GetString(CVString(u"tmpdatapast"))), caches + "vmp/" + c.folder);
    EXPECT_EQ(U8(*b.GetString(CVString(u"importroot"))), docs + "ZervaMap/vmp/" + c.folder);
    EXPECT_EQ(U8(*b.GetString(CVString(u"stylerespath"))), docs + "cfg/a/");
    EXPECT_EQ(b.GetInt(CVString(u"ndpi")), c.ndpi) << c.scale;
    EXPECT_FLOAT_EQ(b.GetFloat(CVString(u"fdpi")), c.fdpi) << c.scale;
    const CVBundle* size = b.GetBundle(CVString(u"viewsize"));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->GetInt(CVString(u"cx")), c.cx) << c.scale;
    EXPECT_EQ(size->GetInt(CVString(u"cy")), c.cy) << c.scale;
    EXPECT_EQ(b.GetInt(CVString(u"maptmpmax")), 20971520);
  }
}

TEST_F(MapViewTest, FrameIntervalByDeviceModel) {
  struct Case {
    const char* model;
    int64_t interval;
  } cases[] = {{"iPhone1,2", 2}, {"iPhone2,1", 2}, {"iPhone3,1", 2}, {"iPod4,1", 2},
               {"iPhone4,1", 1}, {"iPod5,1", 1},   {"iPhone1,3", 1}, {"x86_64", 1}};
  for (const Case& c : cases) EXPECT_EQ(ZMMapViewManager::FrameIntervalForModel(c.model), c.interval) << c.model;
  UseScreen(2, "iPhone3,1");
  manager()->initMapDrawFreshParam();
  EXPECT_EQ(manager()->animationFrameInterval(), 2);
  EXPECT_EQ(manager()->refreshMaxCount(), 10);
  UseScreen(2, "iPhone4,1");
  manager()->initMapDrawFreshParam();
  EXPECT_EQ(manager()->animationFrameInterval(), 1);
}

TEST_F(MapViewTest, FirstControlExcludesTheDataFoldersFromBackup) {
  const std::string docs = Settings::Get().documentsPath;
  for (const char* f : {"/cfg", "/vmp", "/ZervaMap"}) fs::create_directories(docs + f);
  NewView();
  for (const char* f : {"/cfg", "/vmp", "/ZervaMap"}) {
    std::string value;
    const bool set = Device::getExtendedAttribute(docs + f, ZMAppTools::kBackupAttribute, &value);
    if (!set) GTEST_SKIP() << "no extended attributes on this file system";
    EXPECT_EQ(value, std::string(1, '\x01')) << f;
  }
}

}  // namespace
