// The layer base: the update decision on the test clock, the data exchange
// between the data thread and drawing, the resource caches and the label
// size estimate.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "engine/map/core/BaseLayer.h"
#include "engine/map/core/DpiScale.h"
#include "engine/map/core/style/VStyle.h"
#include "platform/gl/EAGL.h"
#include "platform/gl/GLES.h"
#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/support/GLRecorder.h"

using namespace mapctl_test;

namespace {

// A data object that counts what the exchange does with it.
class CountingData : public CBaseLayerData {
 public:
  using CBaseLayerData::CBaseLayerData;
  void MergeFrom(CBaseLayerData* previous, const CMapStatus&) override {
    ++merges;
    mergedFrom = previous;
  }
  void OnRetired() override {
    ++retired;
    CBaseLayerData::OnRetired();
  }
  void Clear() override {}
  int merges = 0;
  int retired = 0;
  CBaseLayerData* mergedFrom = nullptr;
};

CMapStatus At(double x, double y, float level = 15) {
  CMapStatus s;
  s.ptCenter = {x, y};
  s.fLevel = level;
  s.winRound.SetRect(0, 0, 640, 960);
  return s;
}

class BaseLayerTest : public MapControlEnv {
 protected:
  void TearDown() override {
    holder.reset();
    MapControlEnv::TearDown();
  }
  std::unique_ptr<FakeLayer> holder{new FakeLayer()};
  FakeLayer& layer = *holder;
};

TEST_F(BaseLayerTest, HiddenLayerAndPendingSwapKeepTheLastStatus) {
  layer.SetUpdateType(2, 0);
  CMapStatus a = At(1, 1), b = At(500, 500);
  EXPECT_EQ(layer.CheckUpdate(a), 2);
  layer.SetUpdateCode(0);
  EXPECT_EQ(layer.CheckUpdate(a), 0);

  layer.SetShow(0);
  layer.SetUpdateCode(8);
  EXPECT_EQ(layer.CheckUpdate(b), 8);
  EXPECT_EQ(layer.GetLastStatus().ptCenter.x, 1);
  layer.SetShow(1);

  CountingData d0(&layer), d1(&layer);
  layer.DataControl().InitDataControl(&d0, &d1);
  layer.DataControl().SwapBuffers();
  EXPECT_EQ(layer.CheckUpdate(b), 16);
  EXPECT_EQ(layer.GetLastStatus().ptCenter.x, 1);
  EXPECT_EQ(layer.GetUpdateCode(), 8);
}

TEST_F(BaseLayerTest, SettledBoundGivesFourOnceAfterTheInterval) {
  layer.SetUpdateType(4, 100);
  CMapStatus a = At(1, 1), b = At(2, 1);
  EXPECT_EQ(layer.CheckUpdate(a), 0);  // differs from the default: timer starts
  AdvanceMs(80);
  EXPECT_EQ(layer.CheckUpdate(b), 0);  // moved: timer restarts
  AdvanceMs(100);
  EXPECT_EQ(layer.CheckUpdate(b), 0);  // exactly the interval is not more
  AdvanceMs(1);
  EXPECT_EQ(layer.CheckUpdate(b), 4);
  layer.SetUpdateCode(0);
  AdvanceMs(500);
  EXPECT_EQ(layer.CheckUpdate(b), 0);  // the timer stopped with the load
  // Within 1e-8 the status counts as equal; any level change as different.
  CMapStatus nearB = At(2 + 1e-8, 1);
  EXPECT_EQ(layer.CheckUpdate(nearB), 0);
  layer.SetUpdateType(2, 0);
  CMapStatus higher = At(2, 1, 15.0001f);
  EXPECT_EQ(layer.CheckUpdate(higher), 2);
}

TEST_F(BaseLayerTest, PeriodicMaskCountsFromTheLastStart) {
  layer.SetUpdateType(10, 180000);
  CMapStatus a = At(1, 1), b = At(9, 9);
  layer.SetUpdateCode(1);
  EXPECT_EQ(layer.CheckUpdate(a), 1);  // forced: the timer starts
  layer.SetUpdateCode(0);
  AdvanceMs(100000);
  EXPECT_EQ(layer.CheckUpdate(b), 2);  // a bound change leaves the timer alone
  layer.SetUpdateCode(0);
  AdvanceMs(80000);
  EXPECT_EQ(layer.CheckUpdate(b), 0);
  AdvanceMs(1);
  EXPECT_EQ(layer.CheckUpdate(b), 8);
  layer.SetUpdateCode(0);
  AdvanceMs(180000);
  EXPECT_EQ(layer.CheckUpdate(b), 0);
  AdvanceMs(1);
  EXPECT_EQ(layer.CheckUpdate(b), 8);
}

TEST_F(BaseLayerTest, ThreeSlotSwapRetiresTheOldCurrentOnce) {
  CVMapControl* owner = NewControl();
  layer.SetOwner(owner);
  CountingData cur(&layer), ready(&layer), spare(&layer);
  CDataControl& dc = layer.DataControl();
  dc.InitDataControl(&cur, &ready, &spare);
  CMapStatus s;

  dc.SwapDrawData(s, 0);  // nothing pending: nothing moves
  EXPECT_EQ(dc.GetBufferData(0), &cur);
  EXPECT_EQ(dc.GetBufferData(3), nullptr);
  EXPECT_EQ(dc.GetBufferData(-1), nullptr);

  dc.CancelSwap();
  dc.SwapBuffers();  // spare was filled: it becomes ready
  EXPECT_EQ(dc.GetBufferData(1), &spare);
  EXPECT_EQ(dc.IsSwapPending(), 1);
  int wait = 0;
  EXPECT_EQ(dc.GetDrawData(s, &wait), &spare);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(dc.GetBufferData(1), &cur);
  EXPECT_EQ(spare.merges, 1);
  EXPECT_EQ(spare.mergedFrom, &cur);
  EXPECT_EQ(cur.retired, 1);
  EXPECT_EQ(ready.retired + spare.retired, 0);
  EXPECT_EQ(log->Take(true), (std::vector<std::string>{"1/10000"}));  // the commit's 39/1000
}

TEST_F(BaseLayerTest, DrawingDoesNotWaitForATwoSlotBuild) {
  CVMapControl* owner = NewControl();
  layer.SetOwner(owner);
  CountingData cur(&layer), ready(&layer);
  CDataControl& dc = layer.DataControl();
  dc.InitDataControl(&cur, &ready);
  CMapStatus s;
  // Two slots: the commit moves nothing.
  dc.SwapBuffers();
  log->Take();
  EXPECT_EQ(dc.GetBufferData(0), &cur);
  EXPECT_EQ(dc.GetBufferData(1), &ready);

  // The data thread holds the exchange while it builds.
  std::atomic<int> phase{0};
  std::thread builder([&] {
    dc.Mutex().Lock();
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    dc.Mutex().Unlock();
  });
  while (phase != 1) std::this_thread::yield();
  AdvanceMs(20);
  owner->OnRenderRequest(39, 3, 1);  // a frame starts: the latch is armed
  int wait = 0;
  EXPECT_EQ(dc.GetDrawData(s, &wait), &cur);
  EXPECT_EQ(wait, 1);
  EXPECT_EQ(dc.IsSwapPending(), 1);
  EXPECT_EQ(cur.retired, 0);
  // The failed try asked for another frame (39/102 sets the latch running
  // and posts nothing), so the frame end wants one more.
  EXPECT_EQ(owner->OnRenderRequest(39, 3, 0), 1);
  EXPECT_TRUE(log->Take().empty());
  phase = 2;
  builder.join();
  // The next frame takes the data.
  wait = 0;
  EXPECT_EQ(dc.GetDrawData(s, &wait), &ready);
  EXPECT_EQ(cur.retired, 1);
}

TEST_F(BaseLayerTest, TextureCountsAndRevival) {
  const CVString key(u"label");
  tagTextureSize small{10, 10, 16, 16}, big{20, 20, 32, 32};
  tagLayerResource* e = layer.AddTexture(key, &small);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(layer.AddTexture(key, &big), e);
  EXPECT_EQ(e->refCount, 2);
  EXPECT_EQ(e->width, 10u);
  layer.ReleaseTexture(key);
  layer.ReleaseTexture(key);
  layer.ReleaseTexture(key);
  EXPECT_EQ(e->refCount, 0);
  EXPECT_EQ(layer.GetTexture(key), nullptr);
  EXPECT_EQ(layer.AddTexture(key, &big), e);  // count 0 revives with the new size
  EXPECT_EQ(e->refCount, 1);
  EXPECT_EQ(e->width, 20u);
  layer.ReleaseTexture(key);
  layer.ClearUnusedRes();
  EXPECT_EQ(layer.GetTexture(key), nullptr);
  EXPECT_EQ(layer.AddTexture(CVString(), &big), nullptr);
  EXPECT_EQ(layer.AddTexture(key, nullptr), nullptr);
}

TEST_F(BaseLayerTest, VertexBuffersAreRemadeAfterAContextLoss) {
  auto ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  ASSERT_TRUE(ctx) << EAGLContext::lastError();
  ASSERT_TRUE(EAGLContext::setCurrentContext(ctx));
  const float data[6] = {0, 1, 2, 3, 4, 5};
  const CVString key(u"tile");
  const uint32_t name = layer.AddVertexBuffer(key, data, sizeof(data));
  ASSERT_NE(name, 0u);
  EXPECT_EQ(layer.AddVertexBuffer(key, data, sizeof(data)), name);
  EXPECT_EQ(layer.AddVertexBuffer(key, data, 0), 0u);
  layer.ResetGLResources();
  EXPECT_EQ(layer.GetVertexBuffer(key), 0u);
  const uint32_t again = layer.AddVertexBuffer(key, data, sizeof(data));
  EXPECT_NE(again, 0u);
  layer.ReleaseVertexBuffer(key);
  EXPECT_EQ(layer.GetVertexBuffer(key), 0u);  // count 1 -> 0
  layer.ClearUnusedRes();
  EXPECT_EQ(glIsBuffer(again), GL_FALSE);
  EAGLContext::setCurrentContext(nullptr);
}

TEST_F(BaseLayerTest, LabelEstimateMeasuresEveryLine) {
  const struct {
    const char16_t* text;
    int font;
    uint32_t width, height;
  } cases[] = {
      {u"abcd", 10, 40, 10},          // one line: f x length
      {u"a\\bc", 10, 25, 25},         // the last line is the longest
      {u"abc\\d", 10, 35, 25},        // the first line
      {u"a\\bcd\\e", 10, 45, 35},     // a middle line counts its separator
      {u"\\", 9, 4, 22},              // two empty lines
  };
  for (const auto& k : cases) {
    const CVString t(k.text);
    uint32_t w = 0, h = 0;
    CBaseLayer::EstimateLabelSize(t.GetData(), t.GetLength(), k.font, &w, &h);
    EXPECT_EQ(w, k.width) << FakeDataEngine::Utf(t);
    EXPECT_EQ(h, k.height) << FakeDataEngine::Utf(t);
  }
}

TEST_F(BaseLayerTest, StyleTexturesReserveEntries) {
  std::unique_ptr<FakeStyle> style(new FakeStyle());
  layer.SetStyleEngine(style.get());
  tagTextStyleItem text;
  text.type = 4;
  text.fontSize = 10;
  const CVString key(u"a\\bc");
  tagLayerResource* e = layer.AddStyleTexture(key, &text, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->width, 25u);
  EXPECT_EQ(e->height, 25u);
  EXPECT_EQ(layer.AddStyleTexture(key, nullptr, nullptr), e);  // a user gets it without an item
  EXPECT_EQ(e->refCount, 2);

  tagIconStyleItem icon;
  icon.type = 0;
  tagLayerResource* i = layer.AddStyleTexture(CVString(u"icon"), &icon, nullptr);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->texWidth, 32u);
  style->imageLoads = false;
  EXPECT_EQ(layer.AddStyleTexture(CVString(u"icon2"), &icon, nullptr), nullptr);
  EXPECT_EQ(layer.AddStyleTexture(CVString(), &icon, nullptr), nullptr);
}

TEST_F(BaseLayerTest, StyleTexturesAreMadeForReservedEntriesOnly) {
  GLRecorder gl;
  ScopedGLDispatch use{&gl};
  std::unique_ptr<FakeStyle> style(new FakeStyle());
  layer.SetStyleEngine(style.get());
  SetDpiScale(2.0f);
  tagTextStyleItem text;
  text.type = 4;
  text.fontSize = 12;
  const CVString key(u"长安街");
  EXPECT_EQ(layer.CreateStyleTexture(key, &text, nullptr), nullptr);  // nothing reserved
  ASSERT_NE(layer.AddStyleTexture(key, &text, nullptr), nullptr);
  tagLayerResource* label = layer.CreateStyleTexture(key, &text, nullptr);
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(gl.textures.count(label->glName), 1u);
  // Sizes in points: the drawn pixels halved at scale 2.
  EXPECT_GT(label->width, 0u);
  EXPECT_LE(label->width, label->texWidth);
  const uint32_t texPixels = label->texWidth * 2;
  EXPECT_EQ(texPixels & (texPixels - 1), 0u) << texPixels;
  const GLuint first = label->glName;
  EXPECT_EQ(layer.CreateStyleTexture(key, &text, nullptr), label);  // remade, the old name given back
  EXPECT_EQ(gl.textures.count(first), label->glName == first ? 1u : 0u);
  gl.genFailures = 1;
  EXPECT_EQ(layer.CreateStyleTexture(key, &text, nullptr), nullptr);
  EXPECT_EQ(label->glName, 0u);

  tagIconStyleItem icon;
  icon.type = 0;
  const CVString iconKey(u"icon");
  ASSERT_NE(layer.AddStyleTexture(iconKey, &icon, nullptr), nullptr);
  EXPECT_EQ(layer.CreateStyleTexture(iconKey, &icon, nullptr), nullptr);  // the fake image has no pixels

  tagImageRes image;
  image.width = 20;
  image.height = 12;
  image.texWidth = 32;
  image.texHeight = 16;
  image.bitsPerPixel = 32;
  std::vector<unsigned char> pixels(32 * 16 * 4, 0xFF);
  image.pixels = pixels.data();
  // The record frees its pixels: give it back the vector's before it goes.
  std::unique_ptr<tagImageRes, void (*)(tagImageRes*)> unown(&image, [](tagImageRes* r) { r->pixels = nullptr; });
  tagLayerResource* attached = layer.AttachTextureImage(iconKey, &image);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(gl.textures.count(attached->glName), 1u);
  EXPECT_EQ(attached->texWidth, 32u);
  EXPECT_EQ(layer.AttachTextureImage(CVString(u"unknown"), &image), nullptr);
  EXPECT_EQ(layer.AttachTextureImage(CVString(), &image), nullptr);
  image.pixels = nullptr;
  EXPECT_EQ(layer.AttachTextureImage(iconKey, &image), nullptr);
  SetDpiScale(1.0f);
}

}  // namespace
