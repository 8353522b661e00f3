// The map control's frame against the GL recorder: layers in draw order,
// the frame's result, screen capture, background textures from the shipped
// resource pack and the release of GL resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/map/core/MapControlTestSupport.h"
#include "tests/support/GLRecorder.h"

namespace mapctl_test {
namespace {

// One Draw call as seen by a DrawingLayer: the layer name, the draw argument, and the recorder's
// matrix depth for stack 0 at that moment.
struct DrawRecord {
  std::string layer;
  int arg;
  int matrixDepth;
};
// Global because layers are built by a free creator function with no access to the fixture. SetUp
// clears it for each test.
std::vector<DrawRecord> g_draws;
GLRecorder* g_gl = nullptr;

// Records its frames; asks for another frame while `requestDuringDraw`.
class DrawingLayer : public FakeLayer {
 public:
  // Narrows each character of the name to a char, which assumes names are plain ASCII. It records
  // a depth of 0 when no recorder is set. While `requestDuringDraw` and `owner` are set, it posts
  // render request 39 to the owner during the frame, then returns `result`.
  int Draw(CMapStatus&, int arg) override {
    std::string n;
    for (int i = 0; i < GetName().GetLength(); ++i) n += static_cast<char>(GetName()[i]);
    g_draws.push_back({n, arg, g_gl ? g_gl->matrixDepth[0] : 0});
    if (requestDuringDraw && owner) owner->OnRenderRequest(39, 1, 0);
    return result;
  }
  static inline bool requestDuringDraw = false;
  static inline CVMapControl* owner = nullptr;
  int result = 0;
};

// The iid is passed on to QueryInterface, which ignores it, so every name registered with this
// creator gets a DrawingLayer.
int CreateDrawingLayer(const CVString& iid, IVInterface** out) {
  DrawingLayer* layer = _zerva_vi::VNew<DrawingLayer>();
  return layer->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// Collects message 4000.
struct CaptureLog : _zerva_vi::CVMsgObserver {
  // Stores each message 4000 it receives and returns 1 from Update.
  CaptureLog() { _zerva_vi::CVMsg::AttachMsgObserver(4000, this); }
  ~CaptureLog() override { _zerva_vi::CVMsg::DetachAllMsgsObserver(this); }
  int Update(void* data, unsigned int, int code, unsigned long arg) override {
    seen.push_back({data, code, arg});
    return 1;
  }
  struct Entry {
    void* data;
    int code;
    unsigned long arg;
  };
  std::vector<Entry> seen;
};

class MapFrameTest : public MapControlEnv {
 protected:
  // Base SetUp runs first, then six names are re-registered to CreateDrawingLayer, overriding
  // CreateFakeLayer. "ground" keeps the plain FakeLayer.
  void SetUp() override {
    MapControlEnv::SetUp();
    for (const char16_t* n : {u"map", u"mappoi", u"its", u"itsevent", u"heatmap", u"tile"})
      CVMapControl::SetLayerCreator(CVString(n), &CreateDrawingLayer);
    g_draws.clear();
    g_gl = &gl;
    DrawingLayer::requestDuringDraw = false;
  }
  // Clears the globals before the base TearDown releases the controls, so that no later Draw uses
  // a stale recorder or owner.
  void TearDown() override {
    g_gl = nullptr;
    DrawingLayer::owner = nullptr;
    MapControlEnv::TearDown();
  }
  // Shows "its" and "heatmap", sets a 64x48 window at level 12 and resumes the control. It then
  // drains the log so tests see only their own requests, and sets `owner` last.
  CVMapControl* ShownControl() {
    CVMapControl* c = ReadyControl();
    for (const char16_t* n : {u"its", u"heatmap"}) c->ShowLayers(c->FindLayer(CVString(n)), 1);
    CMapStatus s = c->GetMapStatus();
    s.winRound = _zerva_vi::CVRect(0, 0, 64, 48);
    s.fLevel = 12;
    c->SetMapStatus(s, 0, 300, 0);
    c->OnResume();
    log->Take();
    DrawingLayer::owner = c;
    return c;
  }

  GLRecorder gl;
  ScopedGLDispatch use{&gl};
};

// Expected order comes from GetDrawList, skipping hidden layers. Each draw at depth 2 means one
// push over the frame's base of 1, which is restored afterwards, with exactly one PushMatrix per
// drawn layer.
TEST_F(MapFrameTest, LayersDrawInDrawListOrderEachInItsOwnMatrix) {
  CVMapControl* c = ShownControl();
  c->Draw();
  std::vector<std::string> expected;
  for (const CVMapControl::DrawElement& e : c->GetDrawList()) {
    if (!e.layer->IsShow()) continue;
    std::string n;
    for (int i = 0; i < e.layer->GetName().GetLength(); ++i) n += static_cast<char>(e.layer->GetName()[i]);
    expected.push_back(n + "/" + std::to_string(e.arg));
  }
  std::vector<std::string> drawn;
  for (const DrawRecord& d : g_draws) {
    drawn.push_back(d.layer + "/" + std::to_string(d.arg));
    EXPECT_EQ(d.matrixDepth, 2) << d.layer;
  }
  EXPECT_EQ(drawn, expected);
  EXPECT_GE(drawn.size(), 4u);
  EXPECT_EQ(gl.matrixDepth[0], 1);
  EXPECT_EQ(gl.Count("PushMatrix"), drawn.size());
}

// Cases run in order on one control: no request gives 0 and a request gives 1. The pause in the
// third case is never undone, and it gives 0 even with a request.
TEST_F(MapFrameTest, FrameAsksForMoreOnlyWhenSomethingRequestedItAndNeverWhenPaused) {
  CVMapControl* c = ShownControl();
  struct Case {
    bool request, paused;
    int expected;
  } cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 0}};
  for (const Case& k : cases) {
    if (k.paused) c->OnPause();
    DrawingLayer::requestDuringDraw = k.request;
    EXPECT_EQ(c->Draw(), k.expected) << k.request << k.paused;
    log->Take();
  }
}

// The read covers the whole 64x48 window set by ShownControl. The report carries code 0, arg 1 and
// the control's IVMapbaseInterface pointer as its data.
TEST_F(MapFrameTest, CaptureReadsTheWholeWindowAndReportsIt) {
  CVMapControl* c = ShownControl();
  CaptureLog captures;
  c->RequestScreenCapture(CVString(u"shot"), nullptr);
  EXPECT_EQ(c->Draw(), 1);  // whatever the latch says
  log->Take();
  ASSERT_EQ(gl.Count("ReadPixels"), 1u);
  EXPECT_EQ(gl.CallsOf("ReadPixels")[0].args, (std::vector<double>{0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE}));
  ASSERT_EQ(captures.seen.size(), 1u);
  EXPECT_EQ(captures.seen[0].code, 0);
  EXPECT_EQ(captures.seen[0].arg, 1u);
  EXPECT_EQ(captures.seen[0].data, static_cast<void*>(static_cast<IVMapbaseInterface*>(c)));
  EXPECT_NE(c->GetScreenCapturePixels(), nullptr);
  // The request is used up: the next frame reads nothing.
  EXPECT_EQ(c->Draw(), 0);
  EXPECT_EQ(gl.Count("ReadPixels"), 1u);
}

// Negative sizes and a 100000x100000 size each still produce one message 4000, with arg 0 every
// time, while no pixels are read or kept.
TEST_F(MapFrameTest, CaptureOfAnImpossibleSizeIsRefusedBeforeAllocation) {
  CVMapControl* c = ShownControl();
  CaptureLog captures;
  for (auto size : {std::pair<int, int>{-64, 48}, {100000, 100000}, {-2, -3}}) {
    CVBundle rect;
    rect.SetInt(CVString(u"width"), size.first);
    rect.SetInt(CVString(u"height"), size.second);
    c->RequestScreenCapture(CVString(u"shot"), &rect);
    EXPECT_EQ(c->Draw(), 0) << size.first;  // the frame goes on as usual
    log->Take();
  }
  EXPECT_EQ(gl.Count("ReadPixels"), 0u);
  ASSERT_EQ(captures.seen.size(), 3u);
  for (const auto& e : captures.seen) EXPECT_EQ(e.arg, 0u);
  EXPECT_EQ(c->GetScreenCapturePixels(), nullptr);
}

// The tile layer is cleared only by ClearGLResources, not by the style-reload frame. That frame
// clears "map" once and sets the update code of "its" back to 1.
TEST_F(MapFrameTest, StyleReloadSparesTheTileLayerOnceALostContextClearsIt) {
  CVMapControl* c = ShownControl();
  CBaseLayer* tile = c->AddLayer(nullptr, 10, 1000, CVString(u"tile"));
  ASSERT_NE(tile, nullptr);
  FakeLayer* map = Layer(c, u"map");
  FakeLayer* its = Layer(c, u"its");
  its->SetUpdateCode(0);
  const int mapClears = map->clears;
  c->Update(nullptr, 65289, 13, 1);  // style reload: swap
  EXPECT_EQ(map->clears, mapClears);  // GL work waits for the frame
  c->Draw();                          // which clears
  EXPECT_EQ(AsFake(tile)->tileClears, 0);
  EXPECT_EQ(map->clears, mapClears + 1);
  EXPECT_EQ(its->GetUpdateCode(), 1);
  c->ClearGLResources();  // context lost
  EXPECT_EQ(AsFake(tile)->tileClears, 1);
}

// Background textures come from the shipped resource pack through the real
// style engine.
class MapFrameStyleTest : public MapFrameTest {
 protected:
  // Runs after the base SetUp, so the real style engine and the image-owning data engine replace
  // the FakeStyle and FakeDataEngine creators.
  void SetUp() override {
    MapFrameTest::SetUp();
    CVMapControl::SetStyleEngineCreator(&CVStyle::Create);
    CVMapControl::SetDataEngineCreator(&ImageOwningDataEngine::Create);
  }
};

// GenTextures stays at 5 across two frames, so textures load once. The first ClearGLResources
// deletes exactly those names and a second one deletes nothing more. The next Draw generates a
// fresh set, bringing the total to 10.
TEST_F(MapFrameStyleTest, BackgroundTexturesLoadOnceAndAgainAfterEveryClear) {
  CVMapControl* c = NewControl();
  CVBundle settings = Settings();
  settings.SetString(CVString(u"stylerespath"), CVString(ZERVA_BUNDLE_FILES "/"));
  ASSERT_EQ(c->Init(settings), 1);
  c->OnResume();
  c->Draw();
  std::vector<unsigned int> names;
  for (int i = 0; i < CVMapControl::kBackgroundTextureCount; ++i) {
    const unsigned int t = c->GetBackgroundTexture(i);
    ASSERT_NE(t, 0u) << i;
    names.push_back(t);
    // Hand-made mip levels down to one pixel wide.
    const GLRecorder::Texture& tex = gl.textures.at(t);
    EXPECT_GT(tex.levels.size(), 3u) << i;
    EXPECT_EQ(tex.levels.rbegin()->second.width, 1) << i;
    EXPECT_FALSE(tex.generatedMipmaps);
  }
  c->Draw();
  EXPECT_EQ(gl.Count("GenTextures"), 5u);

  c->ClearGLResources();
  EXPECT_EQ(gl.Count("DeleteTextures"), 5u);
  for (unsigned int t : names) EXPECT_EQ(gl.deletedTextures.count(t), 1u);
  c->ClearGLResources();
  EXPECT_EQ(gl.Count("DeleteTextures"), 5u);
  c->Draw();
  EXPECT_EQ(gl.Count("GenTextures"), 10u);
  for (int i = 0; i < CVMapControl::kBackgroundTextureCount; ++i) EXPECT_NE(c->GetBackgroundTexture(i), 0u);
  log->Take();
}

}  // namespace
}  // namespace mapctl_test
