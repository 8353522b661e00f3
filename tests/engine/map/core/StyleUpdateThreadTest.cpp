// A style update with two map controls: the data thread makes its passes
// over both controls, and each pass reads style items of the current style
// data, while the style engine's reload finishes and the first control that
// hears of it swaps the style data. The swap must wait for every control's
// pass, not only for its own (a freed item read is caught by
// AddressSanitizer, a race by ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/map/core/style/StyleData.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/engine/map/core/style/StyleFixtures.h"
#include "tests/support/TempDir.h"

using namespace mapctl_test;

namespace {

// A base-map layer whose every pass holds a region style item for a while,
// as building draw objects does.
class StyleReadingLayer : public FakeLayer {
 public:
  static inline std::atomic<int> reads{0};

  int Update(CMapStatus&) override {
    IVStyleInterface* style = CVMapControl::GetStyleEngine();
    const auto* item = style ? static_cast<const tagRegionStyleItem*>(style->GetStyle(8, 10, kStyleRegion, 0)) : nullptr;
    if (!item) return 0;
    uint32_t seen = 0;
    for (int k = 0; k < 64; ++k) {
      seen |= static_cast<const volatile uint32_t&>(item->color);
      std::this_thread::yield();
    }
    if (seen != 0) ++reads;
    return 0;
  }
};

int CreateStyleReadingLayer(const CVString& iid, IVInterface** out) {
  if (!out) return _zerva_vi::kVNoInterface;
  StyleReadingLayer* layer = _zerva_vi::VNew<StyleReadingLayer>();
  return layer->QueryInterface(iid, reinterpret_cast<void**>(out));
}

class StyleUpdateThreadTest : public MapControlEnv {
 protected:
  void SetUp() override {
    MapControlEnv::SetUp();
    CVMapControl::SetStyleEngineCreator(&CVStyle::Create);
    CVMapControl::SetDataEngineCreator(&ImageOwningDataEngine::Create);
    CVMapControl::SetLayerCreator(CVString(u"map"), &CreateStyleReadingLayer);
    using namespace style_test;
    WritePack(dir.path() + "/ResPack.rs", 1, 1, 0, CustomMembers());
    WriteBytes(dir.path() + "/mapstyle.sty", Style(OneSet({{{"id", 8}, {"region", {{"colour", "#0000FF"}}}}})));
    clock.SetAutoAdvance(true);
  }
  CVMapControl* StyledControl() {
    CVMapControl* c = NewControl();
    CVBundle settings = Settings();
    settings.SetString(CVString(u"stylerespath"), style_test::Path(dir.path() + "/"));
    EXPECT_EQ(c->Init(settings), 1);
    c->AddLayer(nullptr, 6, 500, CVString(u"map"));
    return c;
  }

  TempDir dir;
};

TEST_F(StyleUpdateThreadTest, SwapWaitsForThePassesOfEveryControl) {
  CVMapControl* a = StyledControl();
  CVMapControl* b = StyledControl();
  a->OnResume();
  b->OnResume();
  auto* style = static_cast<CVStyle*>(CVMapControl::GetStyleEngine());
  ASSERT_NE(style, nullptr);
  StyleReadingLayer::reads = 0;
  for (int round = 0; round < 40; ++round) {
    const int before = StyleReadingLayer::reads.load();
    // What the data engine posts when a style update has been downloaded;
    // the loader answers with (65289, 13, 1), which the controls take.
    ASSERT_EQ(_zerva_vi::CVMsg::PostMessage(kStyleMsgId, kStyleReloadCode, 0, reinterpret_cast<void*>(uintptr_t(1))), 1);
    ASSERT_TRUE(RunLoop::Main().RunUntil(
        [&] { return style->IsLoading() == 0 && !style->HasLoadedData(); },
        std::chrono::seconds(20)))
        << round;
    // Passes go on over the new style data.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (StyleReadingLayer::reads.load() < before + 4 && std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
    ASSERT_GE(StyleReadingLayer::reads.load(), before + 4) << round;
    log->Take();
  }
  // Each control's GL side was left for its next frame.
  for (CVMapControl* c : {a, b}) {
    const int clears = Layer(c, u"map")->clears;
    c->Draw();
    EXPECT_EQ(Layer(c, u"map")->clears, clears + 1);
  }
}

}  // namespace
