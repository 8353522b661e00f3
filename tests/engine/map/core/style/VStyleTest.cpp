#include "engine/map/core/style/VStyle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/core/style/StyleFixtures.h"
#include "tests/support/TempDir.h"

using namespace _zerva_framework;
using namespace _zerva_vi;
using namespace style_test;

namespace {

// Stands in for the map control: records the engine's completion messages
// and swaps the style data on (65289, 13, 1) as the control does.
struct Control : CVMsgObserver {
  explicit Control(CVStyle* s) : style(s) { CVMsg::AttachMsgObserver(kStyleMsgId, this); }
  ~Control() override { CVMsg::DetachAllMsgsObserver(this); }
  int Update(void* data, unsigned int, int code, unsigned long arg) override {
    if (arg != 1 || data) return 0;
    completions.push_back(std::to_string(code) + "/" + std::to_string(arg));
    if (beforeSwap) beforeSwap();
    if (swap) style->SwapStyleData();
    return 1;
  }
  CVStyle* style;
  bool swap = true;
  std::function<void()> beforeSwap;
  std::vector<std::string> completions;
};

class VStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VosGlobalInit();
    RunLoop::Main().DiscardAll();
    ASSERT_EQ(CVStyle::Create(CVString(CVStyle::kInterfaceName), reinterpret_cast<IVInterface**>(&iface)), 0);
    style = static_cast<CVStyle*>(iface);
    folder = Path(dir.path() + "/");
  }
  void TearDown() override {
    if (!style) return;  // released by the test
    // Let a running loader end before the engine goes.
    RunLoop::Main().RunUntil([&] { return !style->IsLoading(); });
    RunLoop::Main().DiscardAll();
    style->Release();
  }
  // Installs a pack and the map style and initialises as the map control does.
  void Install(const Members& extra = {}) {
    Members m = CustomMembers();
    m.insert(m.end(), extra.begin(), extra.end());
    WritePack(dir / "ResPack.rs", 1, 1, 0, m);
    WriteBytes(dir / "mapstyle.sty", Style(OneSet({{{"id", 8}, {"region", {{"colour", "#0000FF"}}}}})));
    style->SetReloadId(1);
    ASSERT_EQ(style->Init(folder, "ResPack.rs"), 1);
    ASSERT_EQ(style->LoadCustomStyles(), 1);
    ASSERT_EQ(style->SetStyleParams(folder, 326, 0, 1.0f), 1);
  }
  bool PostReload(unsigned int data) {
    return CVMsg::PostMessage(kStyleMsgId, kStyleReloadCode, 0, reinterpret_cast<void*>(uintptr_t(data))) == 1;
  }
  std::string Member(const char* name) {
    tagIconStyleItem item;
    item.name = name;
    if (!style->LoadStyleImage(&item)) return "<none>";
    return std::to_string(item.image.width) + "x" + std::to_string(item.image.height);
  }

  TempDir dir;
  IVStyleInterface* iface = nullptr;
  CVStyle* style = nullptr;
  CVString folder;
};

TEST_F(VStyleTest, ComponentAndLookupsWithoutStyles) {
  IVInterface* other = nullptr;
  EXPECT_EQ(style->QueryInterface(CVString(CVStyle::kInterfaceName), nullptr), kVNoInterface);
  EXPECT_EQ(style->QueryInterface(CVString(u"zerva_map_style_control"), reinterpret_cast<void**>(&other)), kVNoInterface);
  EXPECT_EQ(CVStyle::Create(CVString(u"zerva_map_style_control"), &other), kVNoInterface);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(style->AddRef(), 2);
  EXPECT_EQ(style->Release(), 1);

  CVComponentRegistry::Init();
  EXPECT_EQ(CVStyle::Register(), kVOk);
  EXPECT_EQ(CVStyle::Register(), kVUnexpected);
  IVInterface* made = nullptr;
  ASSERT_EQ(CVComponentRegistry::CreateInstance(CVString(u"zerva_map_style_0"), CVString(CVStyle::kInterfaceName), &made),
            kVOk);
  EXPECT_EQ(made->Release(), 0);

  float bg[4] = {9, 9, 9, 9};
  style->GetBackgroundColor(0, bg);
  EXPECT_EQ(bg[0] + bg[1] + bg[2] + bg[3], 0.0f);
  EXPECT_EQ(style->GetStyle(8, 1, kStyleRegion, 0), nullptr);
  EXPECT_EQ(style->GetLineStyle(60), nullptr);
  unsigned tw = 0, th = 0;
  style->GetTextureSize(100, 64, &tw, &th);
  EXPECT_EQ(tw, 128u);
  EXPECT_EQ(th, 64u);
  style->GetTextureSize(0, 1, &tw, &th);
  EXPECT_EQ(tw, 0u);
  EXPECT_EQ(th, 1u);
  EXPECT_EQ(style->SwapStyleData(), 0);
}

TEST_F(VStyleTest, InstalledStylesAreServed) {
  Install();
  auto* region = static_cast<tagRegionStyleItem*>(style->GetStyle(8, 1, kStyleRegion, 0));
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->color, 0xFFFF0000u);
  float bg[4];
  style->GetBackgroundColor(4, bg);
  EXPECT_EQ(bg[3], 0.0f);
  style->GetBackgroundColor(0, bg);
  EXPECT_FLOAT_EQ(bg[3], 1.0f);
  ASSERT_NE(style->GetLineStyle(60), nullptr);
  EXPECT_EQ(style->GetLineStyle(60)->id, 60);
  EXPECT_EQ(style->GetLineStyle(59), nullptr);
  EXPECT_EQ(style->GetLineStyle(63), nullptr);
  EXPECT_EQ(style->GetTextStyle(30), nullptr);
  EXPECT_NE(style->GetPointImage(1), nullptr);
}

TEST_F(VStyleTest, AReloadMessageLoadsAndAnnouncesTheNewStyles) {
  Install();
  Control control(style);
  control.swap = false;
  WritePack(dir / "ResPack.rs_svc", 2, 1, 1, {{"MapRes/new.png", Png(3, 2)}});

  // Another reload id: not handled, nothing starts.
  ASSERT_TRUE(PostReload(2));
  RunLoop::Main().RunPending();
  EXPECT_EQ(style->IsLoading(), 0);
  EXPECT_FALSE(style->HasLoadedData());
  EXPECT_TRUE(Exists(dir / "ResPack.rs_svc"));

  ASSERT_TRUE(PostReload(1));
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !control.completions.empty(); }));
  EXPECT_EQ(control.completions, std::vector<std::string>{"13/1"});
  EXPECT_TRUE(style->HasLoadedData());
  EXPECT_FALSE(Exists(dir / "ResPack.rs_svc"));
  EXPECT_EQ(Member("MapRes/new.png"), "<none>");  // not swapped yet
  style->SwapStyleData();
  EXPECT_FALSE(style->HasLoadedData());
  EXPECT_EQ(Member("MapRes/new.png"), "3x2");
  EXPECT_NE(style->GetStyle(8, 1, kStyleRegion, 0), nullptr);
  EXPECT_NE(style->GetLineStyle(62), nullptr);
}

TEST_F(VStyleTest, ReloadIdTwoAnnouncesWithCode14) {
  Install();
  Control control(style);
  style->SetReloadId(2);
  ASSERT_TRUE(PostReload(2));
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !control.completions.empty(); }));
  EXPECT_EQ(control.completions, std::vector<std::string>{"14/1"});
}

TEST_F(VStyleTest, TwoUpdatesInARowBothEndLoaded) {
  Install({{"MapRes/base.png", Png(1, 1)}});
  Control control(style);
  // Before each swap the data in use still reads its own pack.
  std::vector<std::string> seenBeforeSwap;
  control.beforeSwap = [&] { seenBeforeSwap.push_back(Member("MapRes/base.png") + " " + Member("MapRes/u1.png")); };

  WritePack(dir / "ResPack.rs_svc", 2, 1, 1, {{"MapRes/u1.png", Png(2, 2)}});
  ASSERT_TRUE(PostReload(1));
  RunLoop::Main().RunPending();
  // The second download lands while the first still loads or waits for its swap.
  WritePack(dir / "ResPack.rs_svc", 3, 1, 1, {{"MapRes/u2.png", Png(3, 3)}});
  ASSERT_TRUE(PostReload(1));
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return control.completions.size() == 2 && !style->IsLoading(); }));
  EXPECT_EQ(seenBeforeSwap, (std::vector<std::string>{"1x1 <none>", "1x1 2x2"}));
  EXPECT_EQ(Member("MapRes/base.png"), "1x1");
  EXPECT_EQ(Member("MapRes/u1.png"), "2x2");
  EXPECT_EQ(Member("MapRes/u2.png"), "3x3");
  EXPECT_FALSE(Exists(dir / "ResPack.rs_svc"));
}

// Two updates in a row: the second load starts from the first one's swap
// while the first loader is still on its way out. Once the first has ended,
// a release must still wait for the second.
TEST_F(VStyleTest, ReleaseWaitsForALoadStartedBeforeThePreviousLoaderEnded) {
  Install();
  Control control(style);
  const int threadsBefore = CVThread::RunningCount();
  // Holds each loader at its last lines: the first until the second is
  // there too, the second until the release has had its chance.
  std::mutex m;
  std::condition_variable cv;
  int atEnd = 0;
  bool firstGo = false, secondGo = false;
  bool secondLeft = false;
  style->SetLoaderEndHook([&] {
    std::unique_lock<std::mutex> lk(m);
    const int k = ++atEnd;
    cv.notify_all();
    cv.wait(lk, [&] { return k == 1 ? firstGo : secondGo; });
    if (k == 2) secondLeft = true;
  });
  auto locked = [&](auto f) {
    std::lock_guard<std::mutex> lk(m);
    return f();
  };
  // A failed step must not leave the loaders held for the teardown.
  struct OpenGates {
    std::function<void()> open;
    ~OpenGates() { open(); }
  } openAtEnd{[&] {
    locked([&] { return firstGo = secondGo = true; });
    cv.notify_all();
  }};

  WritePack(dir / "ResPack.rs_svc", 2, 1, 1, {{"MapRes/u1.png", Png(2, 2)}});
  ASSERT_TRUE(PostReload(1));
  RunLoop::Main().RunPending();
  WritePack(dir / "ResPack.rs_svc", 3, 1, 1, {{"MapRes/u2.png", Png(3, 3)}});
  ASSERT_TRUE(PostReload(1));
  // The first load's swap starts the second; both loaders reach their ends.
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return locked([&] { return atEnd == 2; }); }));
  locked([&] { return firstGo = true; });
  cv.notify_all();
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return CVThread::RunningCount() == threadsBefore + 1; }));

  control.swap = false;
  std::atomic<bool> released{false};
  bool secondHadLeft = false;
  std::thread releaser([&] {
    style->Release();
    secondHadLeft = locked([&] { return secondLeft; });
    released = true;
  });
  // Without the wait the release returns at once; give it the chance.
  for (int i = 0; i < 20 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  locked([&] { return secondGo = true; });
  cv.notify_all();
  releaser.join();
  style = nullptr;
  EXPECT_TRUE(secondHadLeft);
  // Nothing of this test may be in use once it ends.
  EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return CVThread::RunningCount() == threadsBefore; }));
}

TEST_F(VStyleTest, AFailedLoadLeavesTheCurrentStylesWorking) {
  Install({{"MapRes/base.png", Png(1, 1)}});
  Control control(style);
  // An update that drops the line styles: the new data cannot load them.
  WritePack(dir / "ResPack.rs_svc", 2, 1, 1, {{"line.sty", Text("not json")}});
  ASSERT_TRUE(PostReload(1));
  RunLoop::Main().RunPending();
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !style->IsLoading(); }));
  RunLoop::Main().RunPending();
  EXPECT_TRUE(control.completions.empty());
  EXPECT_FALSE(style->HasLoadedData());
  EXPECT_FALSE(Exists(dir / "ResPack.rs_new"));  // never installed at the next start
  EXPECT_EQ(Member("MapRes/base.png"), "1x1");
  EXPECT_NE(style->GetLineStyle(60), nullptr);

  // A later, good update still loads.
  WritePack(dir / "ResPack.rs_svc", 3, 1, 1, {{"line.sty", Text(R"([{"id":60}])")}});
  ASSERT_TRUE(PostReload(1));
  ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !control.completions.empty(); }));
  EXPECT_EQ(style->GetLineStyle(61), nullptr);
}

// Releasing the engine while its loader runs waits for the loader, on the
// releasing thread: the engine is never destroyed under a running load or on
// the loader thread while the main thread delivers messages to it.
TEST(VStyleLifetimeTest, ReleasingTheEngineWhileItLoadsIsSafe) {
  struct ProbeStyle : CVStyle {
    ~ProbeStyle() override { gone->store(true); }
    std::atomic<bool>* gone = nullptr;
  };
  VosGlobalInit();
  RunLoop::Main().DiscardAll();
  TempDir dir;
  WritePack(dir / "ResPack.rs", 1, 1, 0, CustomMembers());
  std::atomic<bool> gone{false};
  auto* style = VNew<ProbeStyle>();
  style->gone = &gone;
  void* out = nullptr;
  ASSERT_EQ(style->QueryInterface(CVString(CVStyle::kInterfaceName), &out), kVOk);
  style->SetReloadId(1);
  ASSERT_EQ(style->Init(Path(dir.path() + "/"), "ResPack.rs"), 1);
  CVMsg::PostMessage(kStyleMsgId, kStyleReloadCode, 0, reinterpret_cast<void*>(uintptr_t(1)));
  RunLoop::Main().RunPending();
  const bool started = style->IsLoading() || style->HasLoadedData();
  EXPECT_EQ(style->Release(), 0);
  EXPECT_TRUE(started);
  EXPECT_TRUE(gone.load());
  RunLoop::Main().RunPending();  // the completion reaches no engine any more
}

}  // namespace
