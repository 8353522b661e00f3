// The engine's heat-map layer over a scripted data engine: which heat tiles
// it asks for and builds per pass, its tile cache, how it draws real and
// placeholder tiles, and that clearing it gives back every texture.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/map/layers/HeatmapLayer.h"
#include "engine/map/layers/MapLayers.h"
#include "platform/gl/EAGL.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"
#include "tests/support/GLRecorder.h"

namespace {

using namespace _zerva_framework;
using _zerva_vi::CVRect;
using _zerva_vi::CVString;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

constexpr int kTile15 = 8192;  // map units across a level-15 tile of the fake grid
constexpr uint32_t kHeat = kZVDataHeatmap;
constexpr uint32_t kPlaceholder = 0xFFFFFFFFu;

CMapStatus View(double left, double bottom, double right, double top, float level) {
  CMapStatus s;
  s.fLevel = level;
  s.ptCenter.x = (left + right) / 2.0;
  s.ptCenter.y = (bottom + top) / 2.0;
  const int l = int(left), b = int(bottom), r = int(right), t = int(top);
  s.mapRound.lb = {l, b};
  s.mapRound.lt = {l, t};
  s.mapRound.rt = {r, t};
  s.mapRound.rb = {r, b};
  return s;
}

// Exactly tiles x0..x1, y0..y1 of level 15.
CMapStatus Tiles15(int x0, int y0, int x1, int y1) {
  return View(x0 * kTile15 + 1, y0 * kTile15 + 1, (x1 + 1) * kTile15 - 1, (y1 + 1) * kTile15 - 1, 15.0f);
}

// A heat tile as the store hands it out: grid position, coordinate level 17
// (512 map units across), data type, and the version and expiry it writes.
CZVDBID HeatTile17(int x, int y, uint32_t type) {
  CZVDBID id;
  id.m_nDataType = type;
  id.m_nLevel = id.m_nCoordLevel = id.m_nReqLevel = 17;
  id.m_nTileX = x;
  id.m_nTileY = y;
  id.m_rcBound = CVRect(x * 512, (y + 1) * 512, (x + 1) * 512, y * 512);
  return id;
}

// Records the corners of every quad drawn.
class QuadRecorder : public GLRecorder {
 public:
  using GLRecorder::GLRecorder;
  void VertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) override {
    if (size == 3 && type == GL_FLOAT && pointer) {
      std::array<float, 12> q;
      std::memcpy(q.data(), pointer, sizeof(q));
      quads.push_back(q);
    }
    GLRecorder::VertexPointer(size, type, stride, pointer);
  }
  std::vector<std::array<float, 12>> quads;
};

class HeatmapLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IVInterface* obj = nullptr;
    ASSERT_EQ(CreateHeatMapLayer(CVString(kHeatMapLayerInterface), &obj), 0);
    layer = static_cast<CHeatmapLayer*>(static_cast<CBaseLayer*>(obj));
    engine = new FakeDataEngine();
    engine->AddRef();
    engine->viewIds = [](uint32_t type, int level, const CVRect& b) { return FakeDataEngine::Grid(type, level, b); };
    FakeDataEngine::TileData any;
    any.layerKinds = {9};
    any.imageSide = 8;
    engine->anyTile = any;
    layer->SetDataEngine(engine);
    layer->SetUpdateType(kUpdateBoundChanged | kUpdatePeriodic, 180000);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    layer->SetUpdateCode(kUpdateForced);  // as the heat-map switch leaves it
  }
  void TearDown() override {
    layer->Release();
    engine->Release();
  }

  int Pass(const CMapStatus& status) {
    CMapStatus copy = status;
    return layer->Update(copy);
  }
  // What drawing does first: makes a waiting result current.
  CHeatmapData* Take() {
    int wait = 0;
    CMapStatus s;
    return static_cast<CHeatmapData*>(layer->DataControl().GetDrawData(s, &wait));
  }
  size_t Fetches() { return engine->Calls("GetEntiy").size(); }
  // First pass, then passes until the view is built; the passes made.
  int Complete(const CMapStatus& status) {
    int passes = 0;
    for (; passes < 20; ++passes) {
      if (!Pass(status)) break;
      Take();
    }
    return passes;
  }

  CHeatmapLayer* layer = nullptr;
  FakeDataEngine* engine = nullptr;
  FakeMapOwner owner;
};

TEST_F(HeatmapLayerTest, IsTheHeatmapComponentAndAnswersNoClicks) {
  IVInterface* other = nullptr;
  EXPECT_EQ(CreateHeatMapLayer(CVString(u"zerva_map_vbaselayer_control"), &other), _zerva_vi::kVNoInterface);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(layer->IsShow(), 1);
  _zerva_vi::CVBundle result;
  EXPECT_EQ(layer->HitTest(&result, _zerva_vi::CVPoint(1, 1), 10), 0);
}

TEST_F(HeatmapLayerTest, BelowLevelElevenNothingIsAskedOrDrawn) {
  GLRecorder gl;
  ScopedGLDispatch use(&gl);
  CMapStatus low = Tiles15(0, 0, 1, 1);
  low.fLevel = 10.9f;
  EXPECT_EQ(Pass(low), 0);
  EXPECT_TRUE(engine->log.empty());
  EXPECT_EQ(layer->Draw(low, 0), 0);
  EXPECT_TRUE(gl.calls.empty());
  CMapStatus eleven = low;
  eleven.fLevel = 11.0f;
  EXPECT_EQ(Pass(eleven), 1);
  EXPECT_EQ(engine->Calls("QueryIDs"), std::vector<std::string>{"QueryIDs 16777217 11 load 1"});
}

TEST_F(HeatmapLayerTest, ThirtyStoredTilesAreBuiltFiveAPassOverSixPasses) {
  const CMapStatus view = Tiles15(0, 0, 5, 4);  // 6 x 5 tiles
  EXPECT_EQ(Complete(view), 6);
  EXPECT_EQ(engine->loadFlags, (std::vector<int>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Fetches(), 30u);
  CHeatmapData* current = layer->GetCurrentData();
  EXPECT_EQ(current->m_tiles.GetSize(), 30);
  EXPECT_EQ(current->m_missing.GetSize(), 0);
  EXPECT_EQ(current->m_drawObjCount, 1);
  EXPECT_EQ(layer->GetCache().GetSize(), 30);
  EXPECT_EQ(layer->GetCacheCapacity(), 60);  // 2 x the view's ids, at least 40
  // Each pass published once: the sixth one had nothing left to build.
  EXPECT_EQ(owner.Requests("39/1000").size(), 6u);
}

TEST_F(HeatmapLayerTest, MissingTilesAreAskedAgainWithoutLoadAndDuePassesLoad) {
  const CMapStatus view = Tiles15(0, 0, 1, 0);
  FakeDataEngine::TileData& late = engine->AddTile(FakeDataEngine::TileId(kHeat, 15, 1, 0));
  late.layerKinds = {9};
  late.imageSide = 8;
  late.ready = false;
  EXPECT_EQ(Pass(view), 1);
  Take();
  EXPECT_EQ(layer->GetCurrentData()->m_tiles.GetSize(), 1);
  ASSERT_EQ(layer->GetCurrentData()->m_missing.GetSize(), 1);
  engine->ClearLog();
  EXPECT_EQ(Pass(view), 1);  // nothing due, but a tile is missing
  Take();
  EXPECT_EQ(engine->loadFlags, std::vector<int>{0});
  EXPECT_EQ(engine->Calls("GetEntiy"), std::vector<std::string>{"GetEntiy 16777217 16777217/15/1/0"});
  late.ready = true;
  EXPECT_EQ(Pass(view), 1);
  Take();
  EXPECT_EQ(layer->GetCurrentData()->m_tiles.GetSize(), 2);
  EXPECT_EQ(Pass(view), 0);  // complete: nothing to do
  // A clear of the data version's arg 0 (or a pan, or the period) loads.
  engine->ClearLog();
  layer->SetUpdateCode(kUpdateForced);
  EXPECT_EQ(Pass(view), 1);
  EXPECT_EQ(engine->loadFlags, std::vector<int>{1});
  EXPECT_EQ(layer->GetUpdateCode(), 0);
}

TEST_F(HeatmapLayerTest, AWaitingResultReturnsOneAndBuildsNothing) {
  const CMapStatus view = Tiles15(0, 0, 1, 1);
  EXPECT_EQ(Pass(view), 1);
  engine->ClearLog();
  EXPECT_EQ(Pass(view), 1);
  EXPECT_TRUE(engine->log.empty());
}

TEST_F(HeatmapLayerTest, CachedTilesAreReusedAfterAPan) {
  // The store writes version, expiry and the placeholder type into the ids
  // it hands out; the view's ids never carry them.
  for (int x = 0; x <= 2; ++x) {
    CZVDBID stored = FakeDataEngine::TileId(kHeat, 15, x, 0);
    stored.m_nVersion = 7;
    stored.m_nNum2 = 1700000000u;
    if (x == 1) stored.m_nDataType = kPlaceholder;
    FakeDataEngine::TileData& t = engine->AddTile(FakeDataEngine::TileId(kHeat, 15, x, 0));
    t.id = stored;
    t.layerKinds = {9};
    t.imageSide = 8;
  }
  Complete(Tiles15(0, 0, 1, 0));
  engine->ClearLog();
  Complete(Tiles15(1, 0, 2, 0));  // pan by one tile
  EXPECT_EQ(engine->Calls("GetEntiy"), std::vector<std::string>{"GetEntiy 16777217 16777217/15/2/0"});
  ASSERT_EQ(layer->GetCache().GetSize(), 3);
  // The tile used again moved to the front, ahead of the new one's insertion.
  EXPECT_EQ(layer->GetCache()[0]->m_id.m_nTileX, 2);
  EXPECT_EQ(layer->GetCache()[1]->m_id.m_nTileX, 1);
  EXPECT_EQ(layer->GetCurrentData()->m_tiles.GetSize(), 2);
}

TEST_F(HeatmapLayerTest, TrimmingKeepsListedTilesAndDropsUnusedOnes) {
  Complete(Tiles15(0, 0, 4, 4));  // 25 tiles, capacity 50
  for (int row = 1; row <= 8; ++row) Complete(Tiles15(0, row * 5, 4, row * 5 + 4));
  // Capacity 50: tiles listed by a data object stay, unused ones went.
  std::set<GridDrawLayerMan*> listed;
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < layer->GetDataSlot(s)->m_tiles.GetSize(); ++i) listed.insert(layer->GetDataSlot(s)->m_tiles[i]);
  for (int c = 0; c < layer->GetCache().GetSize(); ++c) {
    GridDrawLayerMan* t = layer->GetCache()[c];
    int count = 0;
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < layer->GetDataSlot(s)->m_tiles.GetSize(); ++i) count += layer->GetDataSlot(s)->m_tiles[i] == t;
    EXPECT_EQ(t->GetUseCount(), count);
  }
  for (GridDrawLayerMan* t : listed) {
    bool cached = false;
    for (int c = 0; c < layer->GetCache().GetSize(); ++c) cached = cached || layer->GetCache()[c] == t;
    EXPECT_TRUE(cached);
  }
  EXPECT_LE(size_t(layer->GetCache().GetSize()), 50 + listed.size());
}

TEST_F(HeatmapLayerTest, ClearDataEmptiesTheCacheAndTheNextPassesRebuildEveryTile) {
  const CMapStatus view = Tiles15(0, 0, 2, 1);
  Complete(view);
  ASSERT_EQ(layer->GetCache().GetSize(), 6);
  layer->ClearData();
  EXPECT_EQ(layer->GetCache().GetSize(), 0);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(layer->GetDataSlot(s)->m_tiles.GetSize(), 0);
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
  engine->ClearLog();
  Complete(view);
  EXPECT_EQ(Fetches(), 6u);
  EXPECT_EQ(engine->loadFlags.front(), 1);
  EXPECT_EQ(layer->GetCurrentData()->m_tiles.GetSize(), 6);
}

// --------------------------------------------------------------- drawing

class HeatmapDrawTest : public HeatmapLayerTest {
 protected:
  // One tile in the view; built and handed to drawing at the level given.
  void Show(const CZVDBID& id, float level, uint32_t empty = 0, int side = 256) {
    FakeDataEngine::TileData& t = engine->AddTile(id);
    t.layerKinds = {9};
    t.imageSide = side;
    t.empty = empty;
    engine->viewIds = [id](uint32_t, int, const CVRect&) { return std::vector<CZVDBID>{id}; };
    const CVRect& b = id.m_rcBound;
    status = View(b.left, b.bottom, b.right, b.top, level);
    ASSERT_EQ(Pass(status), 1);
  }
  // The translations of the quads drawn, in pixels.
  std::vector<std::pair<double, double>> Offsets() {
    std::vector<std::pair<double, double>> out;
    for (const GLRecorder::Call& c : gl.CallsOf("Translatef")) out.emplace_back(c.args[0], c.args[1]);
    return out;
  }

  QuadRecorder gl;
  CMapStatus status;
};

TEST_F(HeatmapDrawTest, APlaceholderRepeatsAtItsOwnPixelSize) {
  Show(HeatTile17(100, 200, kPlaceholder), 19.0f);
  ScopedGLDispatch use(&gl);
  EXPECT_EQ(layer->Draw(status, 0), 0);
  ASSERT_EQ(gl.Count("DrawArrays"), 16u);
  ASSERT_EQ(gl.quads.size(), 16u);
  for (const auto& q : gl.quads) {
    EXPECT_FLOAT_EQ(q[6] - q[0], 256.0f);  // far corner minus near corner
    EXPECT_FLOAT_EQ(q[7] - q[1], 256.0f);
  }
  // A 4 x 4 grid of 256-pixel steps from the tile's corner (the view's
  // centre is the tile's: 512 pixels to each side at level 19).
  std::set<std::pair<double, double>> cells;
  for (const auto& o : Offsets()) cells.insert(o);
  std::set<std::pair<double, double>> want;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) want.insert({-512.0 + 256 * c, -512.0 + 256 * r});
  EXPECT_EQ(cells, want);
  EXPECT_EQ(gl.maxMatrixDepth, 2);
  EXPECT_EQ(gl.matrixDepth[0], 1);
}

TEST_F(HeatmapDrawTest, ARealTileIsDrawnOnceScaledByItsLevelDifference) {
  Show(HeatTile17(100, 200, kHeat), 20.0f);
  ScopedGLDispatch use(&gl);
  layer->Draw(status, 0);
  ASSERT_EQ(gl.quads.size(), 1u);
  EXPECT_FLOAT_EQ(gl.quads[0][6], 2048.0f);  // 256 pixels x 8
  EXPECT_FLOAT_EQ(gl.quads[0][7], 2048.0f);
  EXPECT_EQ(Offsets(), (std::vector<std::pair<double, double>>{{-1024.0, -1024.0}}));
  // Uploaded once, pixels freed; blended with the image's own alpha.
  GridDrawObj* obj = layer->GetCurrentData()->m_tiles[0]->GetDrawObj(0);
  EXPECT_EQ(obj->m_images[0]->pixels, nullptr);
  EXPECT_EQ(gl.Count("TexImage2D"), 1u);
  EXPECT_EQ(gl.CallsOf("BlendFunc")[0].args, (std::vector<double>{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}));
  const std::vector<double> overlook = gl.CallsOf("Rotatef")[0].args;
  EXPECT_EQ(overlook[1], 1.0);  // overlook about x first
  gl.Clear();
  layer->Draw(status, 0);
  EXPECT_EQ(gl.Count("TexImage2D"), 0u);
  EXPECT_EQ(gl.Count("DrawArrays"), 1u);
}

TEST_F(HeatmapDrawTest, EmptyTilesAndLowLevelsDrawNothing) {
  Show(HeatTile17(100, 200, kHeat), 18.0f, 1);
  ScopedGLDispatch use(&gl);
  layer->Draw(status, 0);
  EXPECT_EQ(gl.Count("DrawArrays"), 0u);
  EXPECT_EQ(layer->GetCurrentData()->m_tiles.GetSize(), 1);  // listed, not drawn
  layer->SetShow(0);
  gl.Clear();
  layer->Draw(status, 0);
  EXPECT_TRUE(gl.calls.empty());
}

// ------------------------------------------------- textures on real GL

class HeatmapTextureTest : public HeatmapLayerTest {
 protected:
  void SetUp() override {
    HeatmapLayerTest::SetUp();
    ctx = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
    ASSERT_TRUE(ctx) << EAGLContext::lastError();
    ASSERT_TRUE(EAGLContext::setCurrentContext(ctx));
    // Drawing needs a complete framebuffer, or GL reports errors that the
    // next upload would take for its own.
    glGenFramebuffersOES(1, &fbo);
    glBindFramebufferOES(GL_FRAMEBUFFER_OES, fbo);
    glGenRenderbuffersOES(1, &colour);
    glBindRenderbufferOES(GL_RENDERBUFFER_OES, colour);
    glRenderbufferStorageOES(GL_RENDERBUFFER_OES, GL_RGBA8_OES, 64, 64);
    glFramebufferRenderbufferOES(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, colour);
    ASSERT_EQ(glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES), GLenum(GL_FRAMEBUFFER_COMPLETE_OES));
    glViewport(0, 0, 64, 64);
  }
  void TearDown() override {
    HeatmapLayerTest::TearDown();  // the layer's textures go with GL current
    glDeleteRenderbuffersOES(1, &colour);
    glDeleteFramebuffersOES(1, &fbo);
    EAGLContext::setCurrentContext(nullptr);
  }
  // Passes and frames until the view is built and drawn.
  void Settle(const CMapStatus& view) {
    for (int i = 0; i < 20; ++i) {
      CMapStatus s = view;
      layer->Draw(s, 0);
      if (!Pass(view)) break;
    }
    CMapStatus s = view;
    layer->Draw(s, 0);
  }
  std::set<GLuint> Live() {
    std::set<GLuint> out;
    for (const auto& t : gl.textures) out.insert(t.first);
    return out;
  }

  GLRecorder gl{true};
  EAGLContextRef ctx;
  GLuint fbo = 0, colour = 0;
};

TEST_F(HeatmapTextureTest, ClearedTilesGiveTheirTexturesBackAtTheNextHandOver) {
  ScopedGLDispatch use(&gl);
  const CMapStatus view = Tiles15(0, 0, 5, 4);
  Settle(view);
  const std::set<GLuint> before = Live();
  ASSERT_EQ(before.size(), 30u) << gl.Count("GenTextures") << " " << gl.Count("DeleteTextures") << " " << gl.Count("TexImage2D");
  for (GLuint name : before) ASSERT_EQ(glIsTexture(name), GL_TRUE);

  layer->ClearData();
  EXPECT_EQ(layer->GetCache().GetSize(), 0);
  // Nothing is deleted off the drawing thread's hand-over...
  EXPECT_EQ(gl.Count("DeleteTextures"), 0u);
  ASSERT_EQ(Pass(view), 1);
  CMapStatus s = view;
  layer->Draw(s, 0);
  // ...which deletes every old texture before the rebuilt tiles upload.
  const std::set<GLuint> now = Live();
  EXPECT_EQ(now.size(), 5u);
  for (GLuint name : before) {
    if (!now.count(name)) {
      EXPECT_EQ(glIsTexture(name), GL_FALSE) << name;
    }
  }

  // Twenty data-version changes: each clears, the view is built again.
  Settle(view);
  for (int change = 0; change < 20; ++change) {
    layer->ClearData();
    Settle(view);
  }
  EXPECT_EQ(Live().size(), before.size());
  EXPECT_EQ(layer->TextureEntryCount(), before.size());
}

}  // namespace
