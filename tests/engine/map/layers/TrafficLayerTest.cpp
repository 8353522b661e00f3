// The traffic line layer over a scripted data engine: which tiles each kind
// of pass asks for and builds, the history time, the style scene, and its
// frame against the GL recorder (casings before fills, levels, sizes).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/map/core/MapCamera.h"
#include "engine/map/layers/GridDrawPasses.h"
#include "engine/map/layers/TrafficLayer.h"
#include "engine/vi/vos/VMem.h"
#include "engine/vi/vsi/VGlobal.h"
#include "platform/foundation/RunLoop.h"
#include "tests/engine/map/layers/GridTestSupport.h"
#include "tests/support/FakeDataEngine.h"
#include "tests/support/FakeMapOwner.h"
#include "tests/support/GLRecorder.h"

namespace {

using namespace grid_test;
using _zerva_vi::CVRect;
using zerva_test::FakeDataEngine;
using zerva_test::FakeMapOwner;

constexpr double kCentreX = 12958162, kCentreY = 4825907;
const float kCasing[4] = {0.2f, 0.2f, 0.8f, 1};
const float kFill[4] = {0.3f, 0.7f, 0.3f, 1};
const float kHigh[4] = {0.9f, 0.1f, 0.1f, 1};

// A style table that remembers the style modes the builders asked for.
class ModeStyle : public TableStyle {
 public:
  tagStyleItem* GetStyle(unsigned id, unsigned level, int kind, unsigned mode) override {
    modes.push_back(mode);
    return TableStyle::GetStyle(id, level, kind, mode);
  }
  std::vector<unsigned> modes;
};

// A traffic tile block: a few arcs of the free-flow and congested styles.
std::vector<uint8_t> TrafficBlock() {
  zerva_mapdata::TileBlockWriter w;
  w.AddArc(501, 0xFF, {{100, 100}, {400, 120}, {800, 300}});
  w.AddArc(503, 0xFF, {{100, 600}, {900, 650}});
  std::vector<uint8_t> block;
  std::string error;
  EXPECT_TRUE(w.Build(&block, &error)) << error;
  return block;
}

class TrafficLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zerva_vi::VosGlobalInit();
    RunLoop::Main().DiscardAll();
    engine = new FakeDataEngine();
    engine->AddRef();
    engine->viewIds = [](uint32_t type, int level, const CVRect& b) { return FakeDataEngine::Grid(type, level, b); };
    // Plain bands, as the traffic style has them.
    style.Line(501, 6, 0xFF50AF4C)->byteA = 0x10;
    style.Line(503, 6, 0xFF3539E5)->byteA = 0x10;
    layer = _zerva_vi::VNew<CTrafficLayer>();
    layer->AddRef();
    layer->SetDataEngine(engine);
    layer->SetStyleEngine(&style);
    layer->SetCamera(&owner.camera);
    layer->SetOwner(&owner);
    owner.camera.SetViewport(256, 256);
  }
  void TearDown() override {
    layer->Release();
    engine->Release();
    while (RunLoop::Main().RunPending() > 0) {
    }
  }

  // A view of 2 x 2 tiles of level 14 around the centre.
  static CMapStatus View(float level = 14) {
    CMapStatus s;
    s.fLevel = level;
    s.ptCenter = {kCentreX, kCentreY};
    const int r = FakeDataEngine::TileSize(14) / 2;
    s.mapRound.lb = {int(kCentreX) - r, int(kCentreY) - r};
    s.mapRound.lt = {int(kCentreX) - r, int(kCentreY) + r};
    s.mapRound.rt = {int(kCentreX) + r, int(kCentreY) + r};
    s.mapRound.rb = {int(kCentreX) + r, int(kCentreY) - r};
    s.winRound = CVRect(0, 0, 256, 256);
    return s;
  }
  int Pass(int kind) {
    if (kind) layer->SetUpdateCode(kind);
    CMapStatus s = View();
    return layer->Update(s);
  }
  // The current data after drawing took the published one.
  CTrafficData* Drawn() {
    GLRecorder gl;
    ScopedGLDispatch use(&gl);
    CMapStatus s = View();
    layer->Draw(s, 0);
    return static_cast<CTrafficData*>(layer->DataControl().GetBufferData(0));
  }
  void GiveAllTilesData() {
    engine->anyTile = FakeDataEngine::TileData{};
    engine->anyTile->layerKinds = {};
    engine->anyTile->block = TrafficBlock();
  }

  ModeStyle style;
  FakeMapOwner owner;
  FakeDataEngine* engine = nullptr;
  CTrafficLayer* layer = nullptr;
};

TEST_F(TrafficLayerTest, TilesWithoutDataWaitAndAreBuiltFromLocalDataOnceTheyArrive) {
  // A due pass over a view without data: every tile asked with load 1,
  // nothing drawn, all ids kept waiting.
  EXPECT_EQ(Pass(kUpdateForced), 1);
  EXPECT_EQ(engine->Calls("QueryIDs"), (std::vector<std::string>{"QueryIDs 16 14 load 1"}));
  EXPECT_EQ(engine->Calls("GetEntiy").size(), 4u);
  CTrafficData* data = Drawn();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->m_tiles.GetSize(), 0);
  EXPECT_EQ(data->m_waiting.GetSize(), 4);
  EXPECT_EQ(layer->GetCacheCapacity(), 40u);

  // Nothing due, ids waiting but still no data: local data only, again,
  // and nothing new to publish (no frame asked for).
  engine->ClearLog();
  const size_t frames = owner.Requests("39/1000").size();
  EXPECT_EQ(Pass(0), 0);
  EXPECT_EQ(engine->loadFlags, (std::vector<int>{0}));
  EXPECT_EQ(owner.Requests("39/1000").size(), frames);
  EXPECT_EQ(Drawn()->m_waiting.GetSize(), 4);

  // The data arrives: the next quiet pass builds every tile without asking
  // the server.
  GiveAllTilesData();
  engine->ClearLog();
  EXPECT_EQ(Pass(0), 1);
  EXPECT_EQ(engine->loadFlags, (std::vector<int>{0}));
  data = Drawn();
  EXPECT_EQ(data->m_tiles.GetSize(), 4);
  EXPECT_EQ(data->m_waiting.GetSize(), 0);
  EXPECT_EQ(data->m_drawObjCount, 1);
  EXPECT_GT(data->m_tiles[0]->GetDrawObj(0)->m_roadFillItems.GetSize(), 0);

  // Complete: quiet passes do nothing.
  engine->ClearLog();
  EXPECT_EQ(Pass(0), 0);
  EXPECT_TRUE(engine->log.empty());

  // A due pass asks for every tile again and builds each anew.
  std::map<std::string, int> before = engine->fetched;
  EXPECT_EQ(Pass(kUpdatePeriodic), 1);
  EXPECT_EQ(engine->loadFlags, (std::vector<int>{1}));
  for (const auto& f : before) EXPECT_EQ(engine->fetched[f.first], f.second + 1) << f.first;
  EXPECT_EQ(layer->GetUpdateCode(), 0);
}

TEST_F(TrafficLayerTest, RebuiltTilesGetNewHoldersAndBufferKeysAndOldOnesAreEvicted) {
  {
    GLRecorder gl;
    ScopedGLDispatch use(&gl);
    owner.camera.SetViewport(256, 256);
  }
  ASSERT_TRUE(owner.camera.IsVBOSupported());
  GiveAllTilesData();
  std::vector<std::u16string> keys;
  for (int pass = 0; pass < 30; ++pass) {
    ASSERT_EQ(Pass(kUpdatePeriodic), 1);
    CTrafficData* data = Drawn();
    ASSERT_EQ(data->m_tiles.GetSize(), 4);
    keys.push_back(Text(data->m_tiles[0]->GetDrawObj(0)->m_roadVertexKey));
    ASSERT_FALSE(keys.back().empty());
    // Holders of the current data stay; the cache keeps at most its
    // capacity beyond what is listed.
    EXPECT_LE(layer->GetCache().GetSize(), int(layer->GetCacheCapacity()) + 8);
  }
  // A rebuilt tile is never drawn from the buffers of its earlier build.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
  layer->ClearData();
  EXPECT_EQ(layer->GetCache().GetSize(), 0);
  EXPECT_EQ(layer->GetUpdateCode(), kUpdateForced);
}

TEST_F(TrafficLayerTest, FailuresKeepWhatIsShown) {
  GiveAllTilesData();
  ASSERT_EQ(Pass(kUpdateForced), 1);
  ASSERT_EQ(Drawn()->m_tiles.GetSize(), 4);
  engine->failQueryIDs = true;
  EXPECT_EQ(Pass(kUpdatePeriodic), 0);
  EXPECT_EQ(Drawn()->m_tiles.GetSize(), 4);
  layer->SetDataEngine(nullptr);
  EXPECT_EQ(Pass(kUpdateForced), 0);
}

TEST_F(TrafficLayerTest, HistoryTimeGoesToTheTrafficQuery) {
  EXPECT_EQ(layer->SetHistoryTime(3, 8), 0);  // the engine has no traffic query
  engine->hasTrafficQuery = true;
  EXPECT_EQ(layer->SetHistoryTime(3, 8), 1);
  EXPECT_EQ(layer->SetPredictionTime(0, 0), 1);  // live again
  EXPECT_EQ(engine->trafficQuery.times, (std::vector<std::string>{"3/8", "0/0"}));
  layer->SetDataEngine(nullptr);
  EXPECT_EQ(layer->SetHistoryTime(3, 8), 0);
}

TEST_F(TrafficLayerTest, MapModesSelectTheStyleSceneOfTheBuilders) {
  GiveAllTilesData();
  struct Case {
    int mode;
    int scene;
  } cases[] = {{2, 7}, {4, 7}, {3, 10}, {0, 10}, {1, 1}};
  for (const Case& c : cases) {
    layer->SetMapMode(c.mode);
    EXPECT_EQ(layer->GetScene(), c.scene) << c.mode;
    style.modes.clear();
    ASSERT_EQ(Pass(kUpdatePeriodic), 1);
    ASSERT_FALSE(style.modes.empty());
    for (unsigned m : style.modes) EXPECT_EQ(m, unsigned(c.scene)) << "mode " << c.mode;
    Drawn();
  }
}

// The frame: hand-made holders with one casing and one fill item each.
class TrafficDrawTest : public TrafficLayerTest {
 protected:
  // A recorder that notes the colour of each draw call and, at each one,
  // the pass state of a watched object.
  class Recorder : public GLRecorder {
   public:
    void DrawArrays(GLenum mode, GLint first, GLsizei count) override {
      GLRecorder::DrawArrays(mode, first, count);
      Note(mode);
    }
    void DrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) override {
      GLRecorder::DrawElements(mode, count, type, indices);
      Note(mode);
    }
    void Note(GLenum mode) {
      modes.push_back(mode);
      colours.push_back({color[0], color[1], color[2], color[3]});
      watchedStates.push_back(watched ? watched->m_roadPassState : 0);
    }
    std::vector<GLenum> modes;
    std::vector<std::vector<float>> colours;
    std::vector<int> watchedStates;
    const GridDrawObj* watched = nullptr;
  };

  static tagDrawKey Item(const float c[4], uint32_t count) {
    tagDrawKey k;
    std::copy(c, c + 4, k.color);
    k.count = count;
    return k;
  }
  // A tile of level 18 dx tiles right of the centre, requested at level req.
  static CZVDBID Tile(int dx, int req) {
    CZVDBID id;
    id.m_nDataType = kZVDataTraffic;
    id.m_nCoordLevel = 20;
    id.m_nLevel = 18;
    id.m_nReqLevel = static_cast<int8_t>(req);
    const int left = int(kCentreX) + 256 * dx;
    id.m_rcBound = CVRect(left, int(kCentreY) + 256, left + 256, int(kCentreY));
    return id;
  }
  GridDrawObj* Road(int vertices, const float fill[4], bool arrow = false) {
    auto* o = _zerva_vi::VNew<GridDrawObj>();
    o->m_owner = layer;
    o->m_type = 4;
    o->m_roadVertices.SetSize(vertices);
    o->m_roadTexCoords.SetSize(2 * vertices);
    o->m_roadIndices.SetSize(6);
    o->m_roadCasingItems.Add(Item(kCasing, 4));
    o->m_roadFillItems.Add(Item(fill, 4));
    // Thin lines and arrows the traffic layer never draws.
    o->m_vertices.SetSize(2);
    o->m_indices.SetSize(2);
    o->m_lineItems.Add(Item(kHigh, 2));
    if (arrow) {
      tagDrawKey a = Item(kHigh, 4);
      a.textureKey = CVString(u"arrow");
      const tagTextureSize size{4, 4, 4, 4};
      layer->AddTexture(a.textureKey, &size);
      o->m_arrowItems.Add(a);
    }
    return o;
  }
  void List(const CZVDBID& id, std::vector<GridDrawObj*> objs) {
    auto* h = _zerva_vi::VNew<GridDrawLayerMan>();
    h->m_id = id;
    for (GridDrawObj* o : objs) h->m_drawObjs.Add(o);
    layer->AddToCache(h);
    CTrafficData* spare = static_cast<CTrafficData*>(layer->DataControl().GetBufferData(2));
    spare->m_tiles.Add(h);
    spare->m_drawObjCount = std::max(spare->m_drawObjCount, int32_t(objs.size()));
  }
  // The listed holders become the data drawing takes next.
  void Publish() { layer->DataControl().SwapBuffers(); }
  void Draw(float level) {
    CMapStatus s = View(level);
    layer->Draw(s, 0);
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    for (const auto& c : gl.colours) {
      if (c == std::vector<float>(kCasing, kCasing + 4)) out.push_back("casing");
      else if (c == std::vector<float>(kFill, kFill + 4)) out.push_back("fill");
      else out.push_back("other");
    }
    return out;
  }

  Recorder gl;
  ScopedGLDispatch use{&gl};
};

TEST_F(TrafficDrawTest, CasingsOfAllTilesBeforeFillsWithoutLinesArrowsOrTooFineTiles) {
  GridDrawObj* a0 = Road(8, kFill, true);
  GridDrawObj* b0 = Road(8, kFill);
  GridDrawObj* fine = Road(8, kHigh);
  List(Tile(0, 15), {a0, Road(8, kFill)});
  List(Tile(1, 14), {b0});
  List(Tile(2, 16), {fine});  // requested above the rounded level 15
  Publish();
  for (int frame = 0; frame < 2; ++frame) {
    gl.modes.clear();
    gl.colours.clear();
    Draw(15.4f);
    EXPECT_EQ(Order(), (std::vector<std::string>{"casing", "casing", "fill", "fill", "casing", "fill"}))
        << "frame " << frame;
    EXPECT_EQ(std::count(gl.modes.begin(), gl.modes.end(), GLenum(GL_LINES)), 0);
    for (GridDrawObj* o : {a0, b0, fine}) EXPECT_EQ(o->m_roadPassState, 21);
  }
  EXPECT_EQ(layer->GetTexture(CVString(u"arrow"))->glName, 0u);  // never made
  EXPECT_EQ(gl.color[0], 1.0f);
  EXPECT_EQ(gl.color[3], 1.0f);
}

TEST_F(TrafficDrawTest, ObjectsWithoutDrawableRoadVerticesStillRunThroughBothStates) {
  GridDrawObj* huge = Road(65535, kHigh);
  GridDrawObj* none = Road(0, kHigh);
  GridDrawObj* normal = Road(8, kFill);
  List(Tile(0, 14), {huge});
  List(Tile(1, 14), {none});
  List(Tile(2, 14), {normal});
  Publish();
  gl.watched = huge;
  Draw(14);
  EXPECT_EQ(Order(), (std::vector<std::string>{"casing", "fill"}));
  // While the third tile drew, the huge object had passed its casing run
  // (20), then its fill run put it back to 21.
  EXPECT_EQ(gl.watchedStates, (std::vector<int>{20, 21}));
  for (GridDrawObj* o : {huge, none, normal}) EXPECT_EQ(o->m_roadPassState, 21);
}

TEST_F(TrafficDrawTest, HiddenLayerDrawsNothing) {
  List(Tile(0, 14), {Road(8, kFill)});
  Publish();
  layer->SetShow(0);
  Draw(14);
  EXPECT_TRUE(gl.modes.empty());
}

}  // namespace
